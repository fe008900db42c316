// A coverage-guided fuzzer of the plugin's binary interface (libFuzzer). Each input is a
// program in the byte language of fuzz_program.h: a sequence of host calls through plugMain on
// two headless GL contexts. The plugin's objects are linked into this executable (built with
// the same sanitizers and coverage instrumentation), so the fuzzer is guided by the plugin's own
// branches. After every call the run stops with a message and the input is saved when:
//   - a GL error is left pending (other than the one error the host itself left at the call),
//   - the GL state the host handed over does not come back (fxhost's state snapshot: program,
//     active unit, textures and samplers on units, buffers, vertex array, blend / depth / cull /
//     scissor / stencil / sRGB, colour and depth masks, clear colour, polygon mode, the host's
//     framebuffer and viewport),
//   - a range parameter does not read back the value sent, bit for bit (the plugin keeps host
//     values unchanged), an option reads back no option, or a returned text is not terminated
//     within 256 characters;
// and of course on any crash or sanitizer report. At the end of every input all live instances
// are destroyed and the plugin de-initialised, so an input depends on the ones before it only
// through what the plugin keeps per process.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "abi/ffgl_abi.h"
#include "fuzz_gl.h"
#include "fuzz_program.h"
#include "tools/fxhost/gl_host.h"

// Declared by hand because the plugin is linked into this executable: calls go straight to its
// entry point, with no library to load.
extern "C" ffgl::FFMixed plugMain(uint32_t functionCode, ffgl::FFMixed inputValue,
                                  void* instanceID);
extern "C" void SetLogCallback(ffgl::LogFn fn);

namespace {

using namespace fxfuzz;
using ffgl::FFMixed;
using fxhost::GlStateSnapshot;

// These limits bound the cost of one input: live instances at a time, steps run, and frames drawn.
// Operations past the instance or frame limit still use up their operand bytes.
constexpr size_t kMaxInstances = 4;
constexpr int kMaxSteps = 160;
constexpr int kMaxFrames = 48;
// The host's framebuffer is at most this big per side (the default framebuffer's size).
constexpr int kOutputLimit = Context::kDefaultFramebufferSide;

// What the plugin reported about one parameter at startup. The defaults also serve for an index
// the plugin does not have, which is then sent values around 0..1.
struct Param {
    uint32_t type = 0;
    float min = 0, max = 1;
    uint32_t elements = 0;
};

// The host's record of one live plugin instance. Its calls are made on the context it was created
// on, width and height follow the last size the plugin accepted, and clock is the time sent before
// its next frame.
struct Instance {
    void* id = nullptr;
    int context = 0;
    uint32_t width = 0, height = 0;
    double clock = 0;
};

// The state that the steps share. contexts and host are parallel arrays, and current is the index
// into both, so it must change together with the GL context. live holds the instances still to be
// destroyed, stale the ids of destroyed ones, which are handed to the plugin again as bad
// operands.
struct World {
    Context contexts[2];
    HostObjects host[2];
    int current = 0;
    std::vector<Param> params;
    std::vector<Instance> live;
    std::vector<void*> stale;
    std::deque<std::string> journal;
    int frames = 0;
    double lastTime = 0;
};

World* gWorld = nullptr;

bool gTrace = false;  // FX_FUZZ_TRACE=1: every call on the standard error stream as it is made

// Keeps the last 48 calls: the 49th pushes out the first. With tracing on, the line is printed
// before the call is made, so the call that crashes is the last one shown.
void Note(const std::string& call) {
    if (gTrace) std::fprintf(stderr, "ffgl fuzz: %s\n", call.c_str());
    gWorld->journal.push_back(call);
    if (gWorld->journal.size() > 48) gWorld->journal.pop_front();
}

// Ends the process through abort, which libFuzzer treats as a crash and answers by saving the
// input. It reads gWorld, so it can only be used once that exists.
[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr,
                 "\n==== ffgl fuzz: %s\n==== the calls that led there, last first (every call of "
                 "the input: run it again with FX_FUZZ_TRACE=1):\n",
                 what.c_str());
    for (auto it = gWorld->journal.rbegin(); it != gWorld->journal.rend(); ++it) {
        std::fprintf(stderr, "  %s\n", it->c_str());
    }
    std::fflush(stderr);
    std::abort();
}

// Swallows the plugin's log messages, which would otherwise bury the fuzzer's own output.
void QuietLog(const char*) {}

// ---- reading the program ----------------------------------------------------------------

class Reader {
  public:
    // Borrows the bytes without copying them, so a Reader must not outlive the input buffer.
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Done() const { return at_ >= size_; }
    // Past the end it yields 0 instead of failing, so a step cut short by the end of the input
    // still runs, with zero operands.
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    // Little-endian whatever the machine: the bytes 01 02 00 00 give 0x0201, which is 513. Four
    // bytes are taken, with zeros standing in for those past the end.
    uint32_t U32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
        return v;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Copies the bits rather than converting the number, so NaN payloads and the sign of -0.0 survive
// and can be compared exactly.
uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
float BitsFloat(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
FFMixed Int(uint32_t v) {
    FFMixed m{};
    // The pointer member is cleared first because on a 64-bit platform it is wider than the
    // number, and its upper half should not hold leftovers.
    m.PointerValue = nullptr;
    m.UIntValue = v;
    return m;
}
FFMixed Ptr(const void* p) {
    FFMixed m{};
    m.PointerValue = const_cast<void*>(p);
    return m;
}
bool IsFailurePtr(const void* p) {
    // Failure comes in two forms: null, or 32 bits of ones in a pointer. On a 64-bit platform the
    // latter is 0x00000000FFFFFFFF, not a pointer of all ones.
    return p == nullptr || reinterpret_cast<uintptr_t>(p) == 0xFFFFFFFFu;
}

// ---- the checks after every call --------------------------------------------------------

void MakeCurrent(int context) {
    if (!gWorld->contexts[context].MakeCurrent()) Fail("cannot make a GL context current");
    // Set only after the switch has succeeded, since HostDefaults and Call use it to find the
    // matching host objects.
    gWorld->current = context;
}

// The host's default state on the current context: its framebuffer bound, viewport over it.
void HostDefaults() {
    // Picks the objects by the current context, so MakeCurrent has to come before this function,
    // not after it.
    HostObjects& h = gWorld->host[gWorld->current];
    glBindFramebuffer(GL_FRAMEBUFFER, h.framebuffer);
    glViewport(0, 0, h.fbWidth, h.fbHeight);
}

// Calls plugMain and checks the GL state and errors of the current context afterwards.
// `hostError` is a GL error the host left pending at the call, which may still be pending
// after it.
FFMixed Call(const std::string& what, uint32_t code, FFMixed input, void* instance,
             bool hostError = false) {
    // Recorded before the call, so that a failure report lists this call first.
    Note(what + " (code " + std::to_string(code) + ") on context " +
         std::to_string(gWorld->current));
    // The snapshot is the reference for the comparison below. Whatever state a step wants the
    // plugin to meet must therefore be set before Call and may be undone only after it.
    const GlStateSnapshot before = GlStateSnapshot::Capture();
    if (hostError) glEnable(GL_TEXTURE_2D);  // invalid in a core profile: GL_INVALID_ENUM
    const FFMixed result = plugMain(code, input, instance);
    // Errors are drained before the second snapshot is taken, so nothing that snapshot does can be
    // blamed on the plugin.
    std::vector<std::string> errors = DrainErrors();
    // Forgives one GL_INVALID_ENUM, and only at the front. With a planted error, the list
    // GL_INVALID_ENUM, GL_INVALID_VALUE still fails on the second entry, while an empty list,
    // where the plugin consumed the host's error, passes.
    if (hostError && !errors.empty() && errors.front() == "GL_INVALID_ENUM") {
        errors.erase(errors.begin());
    }
    if (!errors.empty()) {
        std::string list;
        for (const std::string& e : errors) list += " " + e;
        Fail("GL error left pending after " + what + ":" + list);
    }
    const std::vector<std::string> diff = before.Diff(GlStateSnapshot::Capture());
    if (!diff.empty()) {
        std::string list;
        for (const std::string& d : diff) list += "\n    " + d;
        Fail("GL state the host handed over did not come back after " + what + ":" + list);
    }
    return result;
}

void CheckText(const char* text, const std::string& what) {
    // A failure value is a permitted answer and must not be read as text.
    if (IsFailurePtr(text)) return;
    // strnlen stops at 256, so an unterminated text is not read further than that. 255 characters
    // and a terminator pass; 256 characters fail.
    if (strnlen(text, 256) >= 256) Fail(what + " returned a text not terminated in 256 bytes");
}

// ---- operands -----------------------------------------------------------------------------

void* PickInstance(uint8_t b, Instance** out = nullptr) {
    // Only the address matters: it is valid memory that the plugin never handed out as an
    // instance.
    static int foreign = 0;
    // Cleared before the early returns, so callers can take a null result to mean that no live
    // instance was picked, and skip the context switch and the bookkeeping.
    if (out) *out = nullptr;
    if (b == 0xFF) return nullptr;
    if (b == 0xFE) {
        // The most recently destroyed id is preferred; the foreign address stands in while nothing
        // has been destroyed yet.
        return gWorld->stale.empty() ? static_cast<void*>(&foreign) : gWorld->stale.back();
    }
    if (gWorld->live.empty()) return nullptr;
    // With 4 live instances, byte 10 picks number 2. The pointer given out points into the vector,
    // so it is good only until an instance is added or removed.
    Instance& inst = gWorld->live[b % gWorld->live.size()];
    if (out) *out = &inst;
    return inst.id;
}

std::string InstanceName(const void* id) {
    if (id == nullptr) return "no instance";
    for (size_t i = 0; i < gWorld->live.size(); ++i) {
        // Compares addresses without following them, so stale ids can be passed. The number is the
        // position in live, and it shifts down when an earlier instance is destroyed.
        if (gWorld->live[i].id == id) return "instance " + std::to_string(i);
    }
    return "a stale or foreign id";
}

uint32_t PickIndex(uint8_t b) {
    const uint32_t count = static_cast<uint32_t>(gWorld->params.size());
    // Three bad indices follow the valid ones. With 5 parameters the byte is taken modulo 8: 0 to
    // 4 are real, 5 is one past the end, 6 gives 0xFFFFFFFF and 7 gives 0x80000000. With no
    // parameters the modulus is 3, so there is no division by zero.
    const uint32_t k = b % (count + 3);
    if (k < count) return k;
    if (k == count) return count;
    if (k == count + 1) return 0xFFFFFFFFu;
    return 0x80000000u;
}

// A value for a parameter of range min..max, of kind `kind`, with `raw` for variety.
float Value(uint8_t kind, uint32_t raw, float min, float max) {
    // Spreads raw over 0 to 1: 0x80000000 gives 0.5. The largest values round up to exactly 1.0 in
    // float.
    const float frac = static_cast<float>(raw) / 4294967296.0f;
    switch (kind % 12) {
        case 0:
            return min + frac * (max - min);
        case 1:
            return min;
        case 2:
            return max;
        case 3:
            // Always outside the range by at least 1 for ranges of ordinary size: with min 0 and a
            // fraction of 0.5 the result is -501.
            return min - 1.0f - frac * 1000.0f;
        case 4:
            return max + 1.0f + frac * 1000.0f;
        case 5:
            return std::numeric_limits<float>::quiet_NaN();
        case 6:
            return std::numeric_limits<float>::infinity();
        case 7:
            return -std::numeric_limits<float>::infinity();
        case 8:
            return -0.0f;
        case 9:
            return std::numeric_limits<float>::denorm_min();
        case 10:
            return (raw & 1) ? 1e30f : -1e30f;
        default:
            // Takes raw as the bits of a float, which reaches values the named cases miss, such as
            // NaNs with other payloads.
            return BitsFloat(raw);
    }
}

ffgl::Viewport PickViewport(uint8_t w, uint8_t h, bool offset) {
    ffgl::Viewport vp{};
    vp.width = kSizes[w % kSizeCount];
    vp.height = kSizes[h % kSizeCount];
    if (offset) vp.x = vp.y = 3;
    return vp;
}

void SetOutputSize(Instance& inst) {
    // Caps only the host's framebuffer. The instance keeps the full size it was told, so an
    // oversized instance draws into a target smaller than its viewport.
    const auto side = [](uint32_t s) {
        return static_cast<int>(s > kOutputLimit ? kOutputLimit : s);
    };
    gWorld->host[inst.context].SizeFramebuffer(side(inst.width), side(inst.height));
}

// ---- the steps ------------------------------------------------------------------------------

void Instantiate(Reader& r) {
    // All three operand bytes are read before the instance limit is tested, so the bytes that
    // follow mean the same steps whether or not an instance is made.
    const uint8_t flags = r.Byte();
    const uint8_t w = r.Byte(), h = r.Byte();
    if (gWorld->live.size() >= kMaxInstances) return;
    MakeCurrent(flags & 1);
    ffgl::Viewport vp = PickViewport(w, h, (flags & 4) != 0);
    const bool nullViewport = (flags & 2) != 0;
    HostDefaults();
    const std::string what = "instantiate " + std::to_string(vp.width) + "x" +
                             std::to_string(vp.height) + (nullViewport ? " NULL viewport" : "") +
                             ((flags & 8) ? " with a host GL error pending" : "");
    const FFMixed made = Call(what, ffgl::kInstantiateGL, Ptr(nullViewport ? nullptr : &vp),
                              nullptr, (flags & 8) != 0);
    // Refusing to instantiate is a valid outcome here, for example for a NULL viewport; Call has
    // already checked that the refusal left no error or changed state behind.
    if (IsFailurePtr(made.PointerValue)) return;
    Instance inst;
    inst.id = made.PointerValue;
    inst.context = gWorld->current;
    inst.width = vp.width;
    inst.height = vp.height;
    gWorld->live.push_back(inst);
}

// Handles good and bad ids alike: a live one is destroyed on its own context and moved to stale,
// any other is passed to the plugin as it is, on whichever context is current.
void Destroy(void* id) {
    for (size_t i = 0; i < gWorld->live.size(); ++i) {
        if (gWorld->live[i].id != id) continue;
        MakeCurrent(gWorld->live[i].context);
        HostDefaults();
        Call("deinstantiate " + InstanceName(id), ffgl::kDeinstantiateGL, Int(0), id);
        // Removed only after the call, so that InstanceName could still find it. Erasing shifts
        // the vector, which is why the function returns instead of carrying on with the loop.
        gWorld->live.erase(gWorld->live.begin() + static_cast<long>(i));
        gWorld->stale.push_back(id);
        return;
    }
    // A stale, foreign or NULL id: the plugin must refuse it without harm.
    HostDefaults();
    Call("deinstantiate " + InstanceName(id), ffgl::kDeinstantiateGL, Int(0), id);
}

std::string StateName(uint8_t state) {
    // Listed in bit order, so the order has to match the kState constants that Frame tests on the
    // same byte. A state of 5, bits 0 and 2, reads "input on unit 0+scissor".
    static const char* names[] = {"input on unit 0", "unit 3 active", "scissor",
                                  "blend",           "host GL error", "sampler",
                                  "offset viewport", "depth and cull"};
    std::string out;
    for (int bit = 0; bit < 8; ++bit) {
        if (state & (1 << bit)) out += std::string(out.empty() ? "" : "+") + names[bit];
    }
    return out.empty() ? "default" : out;
}

void Frame(Reader& r) {
    Instance* inst = nullptr;
    // The four operands are read before the frame limit is tested: a frame step beyond the limit
    // consumes its bytes and does nothing else.
    void* id = PickInstance(r.Byte(), &inst);
    const uint8_t record = r.Byte();
    const uint8_t state = r.Byte();
    const uint8_t target = r.Byte();
    if (++gWorld->frames > kMaxFrames) return;
    // The context is switched before the host objects are looked up, because the lookup uses the
    // current index. A bad id leaves the current context in place.
    if (inst) MakeCurrent(inst->context);
    HostObjects& h = gWorld->host[gWorld->current];
    if (inst) SetOutputSize(*inst);

    // The record.
    const HostObjects::Input& real = h.inputs[record / kRecordKinds % h.inputs.size()];
    // These are copies of the host's sizes and names, so the cases below can falsify them without
    // touching the real texture or later frames.
    ffgl::TextureStruct tex{real.width, real.height, real.hwWidth, real.hwHeight, real.name};
    ffgl::TextureStruct second{h.inputs[0].width, h.inputs[0].height, h.inputs[0].hwWidth,
                               h.inputs[0].hwHeight, h.inputs[0].name};
    // Both entries are filled from the start, but the count of 1 hides the second until the
    // two-input case raises it.
    ffgl::TextureStruct* list[2] = {&tex, &second};
    ffgl::ProcessOpenGLStruct frame{1, list, h.framebuffer};
    std::string recordName;
    switch (record % kRecordKinds) {
        case kRecordWhole:
        case kRecordInside:
            recordName = "input " + std::to_string(tex.width) + "x" + std::to_string(tex.height) +
                         " in " + std::to_string(tex.hardwareWidth) + "x" +
                         std::to_string(tex.hardwareHeight);
            break;
        case kRecordHardwareSmall:
            tex.hardwareWidth = tex.width / 2;
            // A 16x16 image gets a hardware size of 8x15, and a height of 1 gets 0.
            tex.hardwareHeight = tex.height > 1 ? tex.height - 1 : 0;
            recordName = "hardware size smaller than the image";
            break;
        case kRecordNeverMade:
            tex.handle = h.neverMadeTexture;
            recordName = "a texture never made";
            break;
        case kRecordDeleted:
            tex.handle = h.deletedTexture;
            recordName = "a deleted texture";
            break;
        case kRecordZeroName:
            tex.handle = 0;
            recordName = "texture 0";
            break;
        case kRecordWrongSizes:
            // The top bit of the byte selects between an empty width with the true height and two
            // huge sizes, on which products of the sides can overflow 32 bits.
            tex.width = (record & 0x80) ? 0 : 0xFFFFFFF0u;
            tex.height = (record & 0x80) ? tex.height : 0x7FFFFFFFu;
            recordName = "sizes not the texture's";
            break;
        case kRecordNullArray:
            frame.inputTextures = nullptr;
            recordName = "NULL input array";
            break;
        case kRecordNullEntry:
            list[0] = nullptr;
            recordName = "NULL input entry";
            break;
        case kRecordNoInput:
            frame.numInputTextures = 0;
            recordName = "no input";
            break;
        case kRecordTwoInputs:
            frame.numInputTextures = 2;
            recordName = "two inputs";
            break;
        case kRecordOtherContext: {
            // With two contexts, 1 - current is the other one.
            const HostObjects& other = gWorld->host[1 - gWorld->current];
            tex.handle = other.inputs[record % other.inputs.size()].name;
            recordName = "a texture of the other context";
            break;
        }
    }

    // Framebuffer 0 (bound by the host too) where the context has one, as a real host's has.
    const bool zero =
        (target & 1) != 0 && gWorld->contexts[gWorld->current].HasDefaultFramebuffer();
    if (zero) frame.hostFbo = 0;

    // The state the host leaves at the call. It stays the host's: it must come back unchanged.
    glBindFramebuffer(GL_FRAMEBUFFER, frame.hostFbo);
    if (state & kStateOffsetViewport) {
        // Offset by (1, 2) and smaller than the target: a 64x48 framebuffer gets 62x45. Tiny
        // framebuffers fall back to a side of 1, so the size never becomes zero or negative.
        glViewport(1, 2, h.fbWidth > 2 ? h.fbWidth - 2 : 1, h.fbHeight > 3 ? h.fbHeight - 3 : 1);
    } else {
        glViewport(0, 0, h.fbWidth, h.fbHeight);
    }
    {
        // Cleared before the scissor test is switched on, because the scissor box limits glClear
        // too.
        glClearColor(0.f, 0.f, 0.f, 0.f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    if (state & kStateActiveUnit3) {
        glActiveTexture(GL_TEXTURE3);
        glBindTexture(GL_TEXTURE_2D, h.inputs[2].name);
        // Back to unit 0, so that the next bind puts the input there and not over the texture on
        // unit 3. Unit 3 is made active again only after that bind.
        glActiveTexture(GL_TEXTURE0);
    }
    if (state & kStateInputOnUnit0) glBindTexture(GL_TEXTURE_2D, real.name);
    if (state & kStateActiveUnit3) glActiveTexture(GL_TEXTURE3);
    if (state & kStateScissor) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(1, 1, 3, 2);
    }
    if (state & kStateBlend) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    }
    if (state & kStateSampler) glBindSampler(0, h.sampler);
    if (state & kStateDepthCull) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_NEVER);
        glEnable(GL_CULL_FACE);
        // Culling both faces discards every triangle, so a plugin that draws without setting its
        // own cull state would produce nothing.
        glCullFace(GL_FRONT_AND_BACK);
    }

    if (inst) {
        // The plugin gets the address of this copy, because the instance's clock moves on before
        // the call. The first frame is sent time 0, the second 1/60.
        const double t = inst->clock;
        inst->clock += 1.0 / 60.0;
        Call("set time " + std::to_string(t) + " " + InstanceName(id), ffgl::kSetTime, Ptr(&t), id);
    }
    const std::string what = "frame of " + InstanceName(id) +
                             (zero ? " into framebuffer 0, " : ", ") + recordName +
                             ", host state " + StateName(state);
    Call(what, ffgl::kProcessOpenGL, Ptr(&frame), id, (state & kStateErrorPending) != 0);

    // Back to the host's defaults for the next call.
    glBindSampler(0, 0);
    glDisable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDisable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glDisable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ZERO);
    glDisable(GL_SCISSOR_TEST);
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    HostDefaults();
}

void SetParameter(Reader& r) {
    Instance* inst = nullptr;
    void* id = PickInstance(r.Byte(), &inst);
    const uint32_t index = PickIndex(r.Byte());
    const uint8_t kind = r.Byte();
    const uint32_t raw = r.U32();
    if (inst) MakeCurrent(inst->context);
    HostDefaults();
    // An unknown index is still sent, with the default Param supplying the range, but nothing is
    // read back for it.
    const bool known = index < gWorld->params.size();
    const Param p = known ? gWorld->params[index] : Param{};
    ffgl::SetParameterStruct s{};
    s.parameterNumber = index;
    static const char kLong[] =
        "a text longer than any display: "
        "................................................................................"
        "................................................................................"
        "................................................................................";
    const char* texts[] = {nullptr, "", "abc", kLong};
    std::string shown;
    if (p.type == ffgl::kParamText || p.type == ffgl::kParamFile) {
        // Text parameters use kind modulo 4 to choose among null, empty, short and overlong text;
        // raw is read but not used for them.
        s.newParameterValue.PointerValue = const_cast<char*>(texts[kind % 4]);
        shown = texts[kind % 4] ? "a text" : "a NULL text";
    } else {
        const float v = Value(kind, raw, p.min, p.max);
        // The float travels as its bits in the integer member, the form in which it is compared
        // after reading back.
        s.newParameterValue.UIntValue = FloatBits(v);
        shown = std::to_string(v);
    }
    // A kind of 0xFF sends no record at all. The value named in the journal was then never sent,
    // so the read-back check below is skipped.
    const bool nullStruct = kind == 0xFF;
    Call("set parameter " + std::to_string(index) + " = " + shown + " on " + InstanceName(id),
         ffgl::kSetParameter, Ptr(nullStruct ? nullptr : &s), id);
    if (!known || inst == nullptr) return;

    // Range parameters keep what the host sent, bit for bit (shaders see exactly that); an
    // option keeps a value that names an option and turns anything else into the first.
    if (p.type != ffgl::kParamText && p.type != ffgl::kParamFile && !nullStruct) {
        const FFMixed got =
            Call("get parameter " + std::to_string(index), ffgl::kGetParameter, Int(index), id);
        const float v = BitsFloat(got.UIntValue);
        const float sent = BitsFloat(s.newParameterValue.UIntValue);
        if (p.type == ffgl::kParamOption) {
            // Written as a negated range test so that NaN, for which both comparisons are false,
            // counts as a failure too.
            if (!(v >= 0.0f && v < static_cast<float>(p.elements))) {
                Fail("option parameter " + std::to_string(index) + " reads back " +
                     std::to_string(v) + " after set to " + shown + ", not one of its " +
                     std::to_string(p.elements) + " options");
            }
            // Any sent value inside the range has to come back equal: with 3 options, 2.5 must
            // read back as 2.5. Comparing as floats lets -0.0 come back as 0.0.
            if (sent >= 0.0f && sent < static_cast<float>(p.elements) && v != sent) {
                Fail("option parameter " + std::to_string(index) + " reads back " +
                     std::to_string(v) + " after set to the valid " + shown);
            }
        } else if (got.UIntValue != s.newParameterValue.UIntValue) {
            Fail("parameter " + std::to_string(index) + " reads back " + std::to_string(v) +
                 " after set to " + shown);
        }
    }
    // Asked for after good, absurd and missing values alike, since formatting a huge number is
    // where a display text could outgrow its buffer.
    const FFMixed text =
        Call("display text " + std::to_string(index), ffgl::kGetParameterDisplay, Int(index), id);
    CheckText(static_cast<const char*>(text.PointerValue), "display text");
}

void SetTime(Reader& r) {
    Instance* inst = nullptr;
    void* id = PickInstance(r.Byte(), &inst);
    const uint8_t kind = r.Byte();
    const uint32_t raw = r.U32();
    if (inst) MakeCurrent(inst->context);
    HostDefaults();
    double t = 0;
    switch (kind % 11) {
        case 0:
            // Whole frames at 60 per second, up to 99999 / 60 = 1666.65.
            t = (raw % 100000) / 60.0;
            break;
        case 1:
            // Starts far from zero and moves in steps of 33, up to 57945 + 999 * 33 = 90912.
            t = 57945.0 + (raw % 1000) * 33.0;
            break;
        case 2:
            t = -static_cast<double>(raw % 100000) / 7.0;
            break;
        case 3:
            t = (raw & 1) ? 1e300 : 4e9;
            break;
        case 4:
            t = std::numeric_limits<double>::quiet_NaN();
            break;
        case 5:
            t = std::numeric_limits<double>::infinity();
            break;
        case 6:
            t = -std::numeric_limits<double>::infinity();
            break;
        case 7:
            t = -6.3e66;
            break;
        case 8:
            Call("set time NULL on " + InstanceName(id), ffgl::kSetTime, Ptr(nullptr), id);
            // Returns before lastTime is updated, since no time was sent.
            return;
        case 9:
            // The same time twice in a row, for code that divides by the time elapsed.
            t = gWorld->lastTime;
            break;
        default:
            // Steps back by 1 to 10. After an infinite or NaN time the result stays infinite or
            // NaN until another kind replaces it.
            t = gWorld->lastTime - 1.0 - raw % 10;
            break;
    }
    gWorld->lastTime = t;
    Call("set time " + std::to_string(t) + " on " + InstanceName(id), ffgl::kSetTime, Ptr(&t), id);
}

void Beat(Reader& r) {
    Instance* inst = nullptr;
    void* id = PickInstance(r.Byte(), &inst);
    const uint8_t a = r.Byte(), b = r.Byte();
    if (inst) MakeCurrent(inst->context);
    HostDefaults();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Two tables of eight, so that one byte each mixes ordinary tempos and phases with zero,
    // negative, out-of-range and non-finite ones.
    const float bpms[] = {120.f, 0.f, -60.f, nan, inf, 1e30f, 999.f, 60.5f};
    const float phases[] = {0.f, 0.5f, 0.999f, 1.f, -0.25f, 2.f, nan, -inf};
    ffgl::BeatInfo beat{bpms[a % 8], phases[b % 8]};
    // 0xFF passes a NULL record; the journal then still shows table entry 7, 60.5 bpm, followed by
    // "(NULL)".
    const bool null = a == 0xFF;
    Call("beat " + std::to_string(beat.bpm) + " bpm phase " + std::to_string(beat.barPhase) +
             (null ? " (NULL)" : "") + " on " + InstanceName(id),
         ffgl::kSetBeatInfo, Ptr(null ? nullptr : &beat), id);
}

void Resize(Reader& r) {
    Instance* inst = nullptr;
    void* id = PickInstance(r.Byte(), &inst);
    const uint8_t w = r.Byte(), h = r.Byte(), flags = r.Byte();
    if (inst) MakeCurrent(inst->context);
    HostDefaults();
    const ffgl::Viewport vp = PickViewport(w, h, (flags & 2) != 0);
    const bool null = (flags & 1) != 0;
    const FFMixed result = Call("resize " + InstanceName(id) + " to " + std::to_string(vp.width) +
                                    "x" + std::to_string(vp.height) + (null ? " (NULL)" : ""),
                                ffgl::kResize, Ptr(null ? nullptr : &vp), id);
    // The new size is taken over only when the plugin accepted it, because Frame sizes the host's
    // framebuffer from these fields.
    if (inst && !null && result.UIntValue == ffgl::kSuccess) {
        inst->width = vp.width;
        inst->height = vp.height;
    }
}

void Query(Reader& r) {
    static const uint32_t codes[] = {0,  13, 4,  5,  6,  15, 31, 32, 33, 35,
                                     36, 41, 45, 50, 51, 10, 16, 7,  9};
    // The byte wraps over the table's 19 entries: 20 lands on entry 1, code 13. Adding a code
    // changes what existing inputs mean.
    const uint32_t code = codes[r.Byte() % (sizeof(codes) / sizeof(codes[0]))];
    const uint32_t index = PickIndex(r.Byte());
    Instance* inst = nullptr;
    void* id = PickInstance(r.Byte(), &inst);
    const uint8_t extra = r.Byte();
    if (inst) MakeCurrent(inst->context);
    HostDefaults();
    const std::string what = "query " + std::to_string(index) + " on " + InstanceName(id);
    const bool nullStruct = (extra & 0x80) != 0;
    switch (code) {
        case 0: {
            const FFMixed m = Call("plugin information", code, Int(0), id);
            if (IsFailurePtr(m.PointerValue)) Fail("no plugin information");
            ffgl::PluginInfo info;
            // Copied out into a local record, so the check does not depend on the alignment of the
            // plugin's pointer.
            std::memcpy(&info, m.PointerValue, sizeof info);
            if (info.apiMajorVersion != 2) Fail("plugin information: API major not 2");
            break;
        }
        case 13: {
            const FFMixed m = Call("extended information", code, Int(0), id);
            if (!IsFailurePtr(m.PointerValue)) {
                const auto* e = static_cast<const ffgl::PluginExtendedInfo*>(m.PointerValue);
                CheckText(e->description, "extended information description");
                CheckText(e->about, "extended information about");
            }
            break;
        }
        case 5:
        case 33:
        case 7: {
            const FFMixed m = Call(what, code, Int(index), id);
            CheckText(static_cast<const char*>(m.PointerValue), "code " + std::to_string(code));
            break;
        }
        case 35:
        case 36: {
            // Bit 0x40 asks for an element number no list reaches; otherwise the low four bits
            // give 0 to 15, which may also lie past the end of a short list.
            ffgl::GetElementStruct q{index, (extra & 0x40) ? 0xFFFFFFFFu : extra % 16u};
            const FFMixed m = Call(what + " element " + std::to_string(q.elementNumber) +
                                       (nullStruct ? " (NULL)" : ""),
                                   code, Ptr(nullStruct ? nullptr : &q), id);
            if (code == 35) CheckText(static_cast<const char*>(m.PointerValue), "element name");
            break;
        }
        case 41: {
            ffgl::RangeStruct q{index, 0, 0};
            Call(what + (nullStruct ? " (NULL)" : ""), code, Ptr(nullStruct ? nullptr : &q), id);
            break;
        }
        case 50:
        case 51: {
            const uint32_t sizes[] = {0, 1, 3, 16, 255, 64, 2, 8};
            const uint32_t max = sizes[extra % 8];
            // Exactly `max` bytes: writing one more is a heap overflow the sanitizer reports.
            std::vector<char>* buffer = new std::vector<char>(max);
            ffgl::GetStringStruct q{};
            q.parameterNumber = index;
            // The null address keeps its stated size: an extra of 0x43 offers room for 16 bytes at
            // no address. An empty vector has no storage worth pointing at, so size 0 goes out as
            // null too.
            q.stringBuffer.address = (extra & 0x40) || max == 0 ? nullptr : buffer->data();
            q.stringBuffer.maxToWrite = max;
            Call(what + " string of " + std::to_string(max) + (nullStruct ? " (NULL)" : ""), code,
                 Ptr(nullStruct ? nullptr : &q), id);
            delete buffer;
            break;
        }
        default:
            Call(what, code, Int(index), id);
            break;
    }
}

void Other(Reader& r) {
    static const uint32_t codes[] = {39, 40, 21, 22, 46, 37, 42, 43, 44, 47,   48,
                                     49, 1,  3,  11, 12, 14, 24, 30, 52, 1000, 0xFFFFFFFF};
    const uint32_t code = codes[r.Byte() % (sizeof(codes) / sizeof(codes[0]))];
    Instance* inst = nullptr;
    void* id = PickInstance(r.Byte(), &inst);
    const uint32_t raw = r.U32();
    if (inst) MakeCurrent(inst->context);
    HostDefaults();
    const std::string what = "code " + std::to_string(code) + " on " + InstanceName(id);
    const bool nullStruct = (raw & 0x80000000u) != 0;
    // Zeroed and aligned to 16, so that a code reading a record from this address finds null
    // pointers and zero counts instead of stack leftovers.
    alignas(16) unsigned char zeroes[64] = {};
    switch (code) {
        case 39: {
            ffgl::HostInfo info{(raw & 1) ? nullptr : "fuzz host", (raw & 2) ? nullptr : "1.0"};
            Call("host information on " + InstanceName(id), code, Ptr(nullStruct ? nullptr : &info),
                 id);
            break;
        }
        case 40:
        case 43:
        case 47:
        case 49:
            Call(what + " with " + std::to_string(raw), code, Int(raw), id);
            break;
        case 46: {
            struct {
                uint32_t count;
                void* events;
            } q{raw % 8, nullptr};
            std::vector<unsigned char>* events = new std::vector<unsigned char>(16 * (raw % 8));
            // Odd values of raw supply a buffer and even ones leave it null. raw 5 offers room for
            // 5 events of 16 bytes, while raw 6 claims room for 6 with no buffer behind it.
            if (raw & 1) q.events = events->data();
            Call("parameter events, room for " + std::to_string(q.count), code,
                 Ptr(nullStruct ? nullptr : &q), id);
            // The plugin may change count, so it is compared with the room first offered,
            // recomputed from raw.
            if (q.events && q.count > raw % 8) Fail("parameter events: more written than room");
            delete events;
            break;
        }
        case 37: {
            ffgl::SetElementValueStruct s{};
            // One number supplies all the fields: the low byte picks the parameter, the next the
            // element, and the whole is the value's bits. 0x0201 gives selector 1 and element 2.
            s.parameterNumber = PickIndex(static_cast<uint8_t>(raw));
            s.elementNumber = (raw >> 8) & 0xFF;
            s.newParameterValue.UIntValue = raw;
            Call(what, code, Ptr(nullStruct ? nullptr : &s), id);
            break;
        }
        case 42: {
            // Exactly 16 by 16 pixels of 4 bytes, 1024 in all, so that one byte more is a heap
            // overflow the sanitizer can see.
            std::vector<unsigned char> pixels(4 * 16 * 16);
            ffgl::ThumbnailStruct t{16, 16, (raw & 1) ? nullptr : pixels.data()};
            Call(what, code, Ptr(nullStruct ? nullptr : &t), id);
            break;
        }
        default:
            // Codes that take a record get a zeroed one; the others see its address as a number.
            Call(what, code, Ptr(zeroes), id);
            break;
    }
}

void ReadParameters() {
    // Calls plugMain directly, since this runs once at startup, outside any input, and needs
    // neither the journal nor the state checks.
    const uint32_t count = plugMain(ffgl::kGetNumParameters, Int(0), nullptr).UIntValue;
    // Tested before the resize, so an absurd count stops the run with a message instead of a huge
    // allocation.
    if (count > 1000) Fail("parameter count " + std::to_string(count));
    gWorld->params.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        Param& p = gWorld->params[i];
        p.type = plugMain(ffgl::kGetParameterType, Int(i), nullptr).UIntValue;
        // Preset to 0..1. If the plugin refuses the request, Param keeps its own defaults of the
        // same range.
        ffgl::RangeStruct range{i, 0, 1};
        if (plugMain(ffgl::kGetRange, Ptr(&range), nullptr).UIntValue == ffgl::kSuccess) {
            p.min = range.min;
            p.max = range.max;
        }
        if (p.type == ffgl::kParamOption) {
            p.elements = plugMain(ffgl::kGetNumElements, Int(i), nullptr).UIntValue;
        }
    }
}

void Run(const uint8_t* data, size_t size) {
    Reader r(data, size);
    gWorld->frames = 0;
    gWorld->journal.clear();
    // Ends at the step limit or when the bytes run out. Each step takes one byte for the operation
    // and then whatever that operation reads, so the last step may run on zero operands.
    for (int step = 0; step < kMaxSteps && !r.Done(); ++step) {
        switch (r.Byte() % kOpCount) {
            case kInitialise:
                HostDefaults();
                Call("initialise", ffgl::kInitialise, Int(0), nullptr);
                break;
            case kDeinitialise: {
                void* id = PickInstance(r.Byte());
                HostDefaults();
                // Live instances stay in the list here, so the steps that follow go on calling
                // them after a de-initialise.
                Call("de-initialise naming " + InstanceName(id), ffgl::kDeinitialise, Int(0), id);
                break;
            }
            case kInstantiate:
                Instantiate(r);
                break;
            case kDeinstantiate:
                Destroy(PickInstance(r.Byte()));
                break;
            case kFrame:
                Frame(r);
                break;
            case kSetParameter:
                SetParameter(r);
                break;
            case kSetTime:
                SetTime(r);
                break;
            case kBeat:
                Beat(r);
                break;
            case kResize:
                Resize(r);
                break;
            case kQuery:
                Query(r);
                break;
            default:
                Other(r);
                break;
        }
    }
    // The host's teardown: every instance on its own context, then de-initialise.
    while (!gWorld->live.empty()) Destroy(gWorld->live.back().id);
    HostDefaults();
    Call("de-initialise at teardown", ffgl::kDeinitialise, Int(0), nullptr);
    if (gWorld->stale.size() > 64) gWorld->stale.erase(gWorld->stale.begin());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // llvmpipe rasterises on the calling thread: runs repeat exactly, and no texture of the
    // driver's is held only by its worker threads when LeakSanitizer looks (it then reports the
    // driver's textures in flight as lost).
    setenv("LP_NUM_THREADS", "0", 0);
    // Made before anything that can call Fail or HostDefaults, and kept until the process ends,
    // because libFuzzer calls the entry point below repeatedly with the same contexts.
    gWorld = new World;
    const char* trace = std::getenv("FX_FUZZ_TRACE");
    gTrace = trace != nullptr && trace[0] == '1';
    SetLogCallback(&QuietLog);
    for (int c = 0; c < 2; ++c) {
        std::string error;
        if (!gWorld->contexts[c].Create(error)) {
            std::fprintf(stderr, "ffgl fuzz: %s\n", error.c_str());
            std::exit(1);
        }
        // The second context's texture names differ from the first's.
        gWorld->host[c].Make(c == 1 ? 3 : 0);
        // HostDefaults works on the current index, so it is set before the call, once this
        // context's host objects exist.
        gWorld->current = c;
        HostDefaults();
    }
    plugMain(ffgl::kInitialise, Int(0), nullptr);
    // The parameters are read between an initialise and a de-initialise of their own, so the first
    // input starts with the plugin shut down, as later ones do after the teardown in Run.
    ReadParameters();
    plugMain(ffgl::kDeinitialise, Int(0), nullptr);
    // The loop above finished on the second context; inputs are meant to start from the first.
    MakeCurrent(0);
    return 0;
}

// Failures never come back as a return value: Fail aborts the process, so reaching the return
// means that the checks passed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Run(data, size);
    return 0;
}
