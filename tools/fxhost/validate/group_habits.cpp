// The `habits` check group of `fxhost validate`.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#if defined(__GLIBC__) || defined(_WIN32)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <thread>

#include "gl_watch.h"
#include "groups_internal.h"
#include "image.h"
#include "session.h"

namespace fxhost::validate::groups {
namespace {

// What real hosts do, from their own code, and which kind of finding each shows:
//
//   habit                                                      hands over      finding kind
//   ---------------------------------------------------------  --------------  ------------
//   metadata before initialise; initialise with an instance    no GL call      contract
//   a folder scan: load, plugin information, unload, load      no GL call      contract
//   a pre-warmed idle 1920x1080 instance next to working ones  default state   contract
//   set-time never, backwards, repeated; beat information      default state   contract
//   set-time in milliseconds (57945, 58008 ...)                default state   contract
//   huge negative set-time (-6.3e66) on the first frames       default state   contract
//   every parameter re-sent every frame                        default state   contract
//   a parked instance reused: defaults re-sent, a resize       default state   contract
//   initialise (34) on an instance with a viewport pointer     default state   contract
//   de-initialise (2) with a live instance's id                default state   contract
//   buffer parameters through set element value (37)           default state   contract
//   the thumbnail query (42) with a real struct                default state   contract
//   parameter events (46) polled, then applied                 default state   contract
//   a GL error of the host pending at the call                 default state   contract
//   the frame record naming framebuffer 0 (the host's window)  default state   contract
//   an image smaller than its texture                          default state   contract
//   the input left bound on unit 0, another unit active,       the host's own  robustness
//     scissor with a box, blend, culling, polygon mode line,
//     sRGB writes, sampler objects on units (picture compared
//     with the default-state picture, the host's state back)
//   frame records that lie (names never made, deleted, of      default state   robustness
//     another context; sizes beyond GL's limit)
//
// Under the state contract a plugin hands default state back when it was handed default state;
// handed the host's own state, it may reset it to the defaults (see CallOptions).

// Puts every item of the state contract back at its default, whatever a plugin or a habit left,
// with no framebuffer bound, as Session::Frame leaves it.
void RestoreDefaultState() {
    const int viewport[4] = {0, 0, static_cast<int>(kStageWidth), static_cast<int>(kStageHeight)};
    ApplyContractState(0, viewport);
    DrainGlErrors();
}

// A state hosts leave at the call, set after the host bound and cleared its output.
struct HostHabit {
    std::string name;
    std::function<void()> set;
};

std::vector<HostHabit> HostHabits(const Session::Stage& stage, GLuint sampler) {
    const GLuint input = stage.inputs.empty() ? 0 : stage.inputs[0].Name();
    const auto w = static_cast<GLsizei>(stage.width), h = static_cast<GLsizei>(stage.height);
    std::vector<HostHabit> habits = {
        {"the input texture left bound on unit 0",
         [input] {
             glActiveTexture(GL_TEXTURE0);
             glBindTexture(GL_TEXTURE_2D, input);
         }},
        {"texture unit 5 active and a clear colour of the host's",
         [] {
             glActiveTexture(GL_TEXTURE5);
             glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
         }},
        {"scissor test on with a box",
         [w, h] {
             glEnable(GL_SCISSOR_TEST);
             glScissor(1, 1, std::max(w / 2, 1), std::max(h / 2, 1));
         }},
        {"blending on (source alpha, one minus source alpha)",
         [] {
             glEnable(GL_BLEND);
             glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
         }},
        {"face culling on with clockwise front faces",
         [] {
             glEnable(GL_CULL_FACE);
             glFrontFace(GL_CW);
         }},
        {"polygon mode line", [] { glPolygonMode(GL_FRONT_AND_BACK, GL_LINE); }},
        {"sRGB writes on", [] { glEnable(GL_FRAMEBUFFER_SRGB); }},
        {"nearest-filtering sampler objects bound on units 0-7",
         [sampler] {
             for (GLuint unit = 0; unit < 8; ++unit) glBindSampler(unit, sampler);
         }},
    };
    std::vector<std::function<void()>> each;
    for (const HostHabit& habit : habits) each.push_back(habit.set);
    habits.push_back({"all of these at once", [each] {
                          for (const auto& set : each) set();
                      }});
    return habits;
}

// Pixels of two pictures (RGBA floats) that differ in any channel, bit for bit.
size_t DifferingPixels(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return std::max(a.size(), b.size()) / 4;
    size_t n = 0;
    for (size_t i = 0; i + 3 < a.size(); i += 4) {
        if (std::memcmp(&a[i], &b[i], 4 * sizeof(float)) != 0) ++n;
    }
    return n;
}

// A folder scan as hosts do it: the file loaded, asked for its plugin information and unloaded,
// then loaded again and used. The session keeps its own copy of the library loaded for the life
// of the process, so the scan loads a copy of the file, which the loader takes for another
// library and really unloads.
void Scan(Session& s) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path original = fs::u8path(s.P().Path());
    char tag[32];
    std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(s.Rng()()));
    const fs::path copy = fs::temp_directory_path(ec) /
                          ("fxhost-scan-" + std::string(tag) + "-" + original.filename().string());
    if (ec || !fs::copy_file(original, copy, fs::copy_options::overwrite_existing, ec)) {
        s.Note("folder scan not tried: cannot copy the plugin to " + copy.string() + ": " +
               ec.message());
        return;
    }
    struct Remove {
        fs::path path;
        ~Remove() {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } remove{copy};
    std::vector<unsigned char> firstInfo;
    for (int round = 0; round < 2; ++round) {
        const Plugin library = Plugin::Open(copy.string());
        CallOptions through;
        through.library = &library;
        const FFMixed info = s.Call(
            ffgl::kGetInfo, MixedUInt(0), nullptr,
            round == 0 ? "(a folder scan: then unloaded)" : "(loaded again after a scan)", through);
        if (info.PointerValue == nullptr || IsFailure(info)) {
            s.Fail("protocol", round == 0 ? "no plugin information (0) at a folder scan"
                                          : "no plugin information (0) once loaded again");
            return;
        }
        const auto* bytes = static_cast<const unsigned char*>(info.PointerValue);
        std::vector<unsigned char> record(bytes, bytes + sizeof(ffgl::PluginInfo));
        if (round == 0) {
            firstInfo = record;
            continue;
        }
        if (record != firstInfo) {
            s.Fail("protocol", "the plugin information (0) differs once loaded again");
        }
        s.CallU(ffgl::kInitialise, MixedUInt(0), nullptr, "(loaded again after a scan)", through);
        s.CallU(ffgl::kGetNumParameters, MixedUInt(0), nullptr, "", through);
        s.CallU(ffgl::kDeinitialise, MixedUInt(0), nullptr, "(before the unload)", through);
    }
}

// Parameter events polled after a frame, then applied as hosts do: each named parameter read
// again with its visibility and display text.
void PollEvents(Session& s, void* id) {
    ffgl::ParamEventsStruct query{0, nullptr};
    if (s.CallU(ffgl::kGetParameterEvents, MixedPtr(&query), id, "NULL array: how many") !=
            ffgl::kSuccess ||
        query.numEvents == 0) {
        return;
    }
    std::vector<ffgl::ParamEvent> events(std::min<uint32_t>(query.numEvents, 4096));
    query.numEvents = static_cast<uint32_t>(events.size());
    query.events = events.data();
    if (s.CallU(ffgl::kGetParameterEvents, MixedPtr(&query), id,
                "array of " + std::to_string(events.size())) != ffgl::kSuccess) {
        return;
    }
    const uint32_t got = std::min<uint32_t>(query.numEvents, static_cast<uint32_t>(events.size()));
    for (uint32_t i = 0; i < got; ++i) {
        const uint32_t p = events[i].paramNumber;
        if (p >= s.Params().size()) {
            s.Fail("protocol", "parameter events (46) name parameter " + std::to_string(p) +
                                   " of " + std::to_string(s.Params().size()));
            continue;
        }
        const std::string what = "for an event of parameter " + std::to_string(p);
        s.Call(ffgl::kGetParameter, MixedUInt(p), id, what);
        s.Call(ffgl::kGetParameterVisibility, MixedUInt(p), id, what);
        CheckString(s, s.Call(ffgl::kGetParameterDisplay, MixedUInt(p), id, what),
                    "parameter display text (7) " + what);
    }
}

}  // namespace

void Habits(Session& s) {
    // Metadata before initialise, then initialise, then an instance.
    const uint32_t countBefore = s.CallU(ffgl::kGetNumParameters, MixedUInt(0), nullptr, "");
    if (!s.ReadPlugin()) return;
    if (countBefore != s.Params().size()) {
        s.Fail("protocol", "parameter count before initialise (" + std::to_string(countBefore) +
                               ") differs from the table (" + std::to_string(s.Params().size()) +
                               ")");
    }
    s.RunProbe("folder scan: load, plugin information, unload, load again", false,
               [&] { Scan(s); });
    s.CallU(ffgl::kInitialise, MixedUInt(0), nullptr, "");
    GLContext gl = s.MakeContext();
    // The host's window: framebuffer 0 of the size of the frames that name it.
    std::string noWindow;
    const bool window = gl.AttachDefaultFramebuffer(kStageWidth, kStageHeight, noWindow);
    if (!window) {
        s.Note("frame record naming framebuffer 0 not tried: no default framebuffer (" + noWindow +
               ")");
    }
    const Budget budget = s.GetBudget();
    std::vector<void*> instances;
    s.RunProbe("a pre-warmed idle 1920x1080 instance", false, [&] {
        // Made before any layer exists and never drawn with; it lives to the end of the group.
        void* warm = s.CreateInstance(1920, 1080);
        if (warm != nullptr) instances.push_back(warm);
    });
    auto stage = s.MakeStage(kStageWidth, kStageHeight);
    void* a = s.CreateInstance(kStageWidth, kStageHeight);
    if (a == nullptr) return;
    instances.push_back(a);
    // Initialise with an instance, as some hosts send it.
    s.CallU(ffgl::kInitialise, MixedUInt(0), a, "with an instance");
    ffgl::HostInfo info{"fxhost validate", "1.0"};
    s.Call(ffgl::kSetHostInfo, MixedPtr(&info), a, "");
    s.Call(ffgl::kSetSampleRate, MixedUInt(48000), a, "48000");

    // Times as hosts send them: never, repeated, backwards, negative, large.
    const double times[] = {0.0, 1.0 / 60, 1.0 / 60, 0.5, 0.25, -3.0, 4096.5, 1e9, 2.0};
    // Times and beats no host sends, for an instance of their own: what they leave behind in
    // the plugin shows on that instance only.
    const double oddTimes[] = {std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(), 1e300, 2.0};
    const ffgl::BeatInfo beats[] = {{120, 0.5f}, {0, 0}, {174, 0.999f}};
    const ffgl::BeatInfo oddBeats[] = {{kNaN, kInf}, {-1, 7}, {1e30f, -1e30f}, {120, 0.5f}};
    uint64_t frames = 0;
    auto frame = [&](void* id, Session::Stage& st, Session::FrameOptions o) {
        s.Frame(id, st, o);
        ++frames;
    };
    // Set-time, then a frame; times below 0 (and not numbers) are sent by hand, as the frame
    // helper sends only times of 0 and later.
    auto timed = [&](void* id, double t, bool outOfContract) {
        Session::FrameOptions o;
        o.call.outOfContract = outOfContract;
        o.seconds = std::isnan(t) || std::isinf(t) || t < 0 ? -1.0 : t;
        char text[48];
        std::snprintf(text, sizeof text, "%g s", t);
        if (outOfContract) o.what = std::string("after a set-time of ") + text;
        if (o.seconds < 0) {
            double sent = t;
            s.Call(ffgl::kSetTime, MixedPtr(&sent), id, text, o.call);
        }
        frame(id, *stage, o);
    };
    auto beat = [&](void* id, const ffgl::BeatInfo& b, bool outOfContract) {
        CallOptions call;
        call.outOfContract = outOfContract;
        const std::string text = "bpm " + FloatText(b.bpm) + ", phase " + FloatText(b.barPhase);
        s.Call(ffgl::kSetBeatInfo, MixedPtr(&b), id, text, call);
        Session::FrameOptions o;
        o.call = call;
        if (outOfContract) o.what = "after beat information of " + text;
        frame(id, *stage, o);
    };
    // A host that never sends the time.
    void* noTime = s.CreateInstance(kStageWidth, kStageHeight);
    if (noTime != nullptr) instances.push_back(noTime);
    void* odd = nullptr;
    if (s.RobustnessProbes()) {
        odd = s.CreateInstance(kStageWidth, kStageHeight);
        if (odd != nullptr) instances.push_back(odd);
    }
    while (frames < budget.frames) {
        for (double t : times) timed(a, t, false);
        if (noTime != nullptr) frame(noTime, *stage, {});
        for (const ffgl::BeatInfo& b : beats) beat(a, b, false);
        if (odd != nullptr) {
            s.RunProbe("times that are no numbers, infinite or huge; beats out of range", true,
                       [&] {
                           for (double t : oddTimes) timed(odd, t, true);
                           for (const ffgl::BeatInfo& b : oddBeats) beat(odd, b, true);
                       });
        }
        // A GL error pending at the call, the host's own.
        {
            Session::FrameOptions o;
            o.seconds = 3.0;
            o.call.hostLeavesError = true;
            o.what = "a GL error of the host pending";
            frame(a, *stage, o);
        }
        // The host draws into its window, framebuffer 0, and the frame record says so.
        if (window) {
            Session::FrameOptions o;
            o.recordFramebufferZero = true;
            o.what = "the host's window, framebuffer 0";
            frame(a, *stage, o);
        }
        // Textures larger than their image.
        {
            auto padded = s.MakeStage(100, 6, 128, 16);
            void* b = s.CreateInstance(100, 6);
            if (b != nullptr) {
                Session::FrameOptions o;
                o.what = "image 100x6 in a 128x16 texture";
                frame(b, *padded, o);
                frame(b, *padded, o);
                s.DestroyInstance(b);
            }
        }
        // Records that lie: never made, deleted, from another context, too large for GL. On an
        // instance of their own, as what they leave behind is out of contract too.
        if (odd != nullptr && s.InputCount() > 0) {
            s.RunProbe("frame records that lie", true, [&] {
                std::vector<std::pair<std::string, ffgl::TextureStruct>> lies;
                ffgl::TextureStruct base = stage->inputs[0].Describe();
                ffgl::TextureStruct never = base;
                never.handle = UnusedTextureName();
                lies.push_back({"texture name never made", never});
                GLuint deleted = 0;
                glGenTextures(1, &deleted);
                glDeleteTextures(1, &deleted);
                ffgl::TextureStruct gone = base;
                gone.handle = deleted;
                lies.push_back({"texture name deleted", gone});
                {
                    GLContext other = s.MakeContext();
                    std::vector<GLuint> names(64);
                    glGenTextures(64, names.data());
                    const GLuint foreign = names.back();
                    glDeleteTextures(64, names.data());
                    void* otherHandle = other.Handle();
                    other = GLContext{};
                    ForgetContext(otherHandle);
                    gl.MakeCurrent();
                    ffgl::TextureStruct t = base;
                    t.handle = foreign;
                    lies.push_back({"texture name of another context", t});
                }
                for (uint32_t beyond : {MaxTextureSize() + 1, 20000u, 0xFFFFFFFFu}) {
                    ffgl::TextureStruct huge = base;
                    huge.hardwareWidth = beyond;
                    huge.hardwareHeight = beyond;
                    lies.push_back({"hardware size " + std::to_string(beyond) +
                                        ", beyond the GL limit of " +
                                        std::to_string(MaxTextureSize()),
                                    huge});
                }
                ffgl::TextureStruct inverted = base;
                inverted.width = base.hardwareWidth * 2;
                lies.push_back({"image larger than its texture", inverted});
                ffgl::TextureStruct empty = base;
                empty.width = empty.height = empty.hardwareWidth = empty.hardwareHeight = 0;
                lies.push_back({"empty texture record", empty});
                // With the defaults, then in settings that reach more of the plugin.
                std::vector<std::pair<bool, Setting>> settings{{false, Setting::kRandom}};
                for (Setting setting : SettingsFor(s.Level())) settings.push_back({true, setting});
                for (const auto& [apply, setting] : settings) {
                    if (apply) Apply(s, odd, setting);
                    for (auto& [what, record] : lies) {
                        // A lie about the name (the size lies keep the real input's): a plugin
                        // names textures of its own as it goes (more settings, more targets), and
                        // one may since have taken the deleted or foreign name in this context,
                        // where GL can no longer tell it from the plugin's own: such a name is
                        // swapped for one never made.
                        if (record.handle != base.handle && glIsTexture(record.handle) == GL_TRUE) {
                            record.handle = UnusedTextureName();
                        }
                        std::vector<ffgl::TextureStruct> recs(s.InputCount(), record);
                        Session::FrameOptions o;
                        o.records = &recs;
                        o.expectSuccess = false;
                        // Such a frame may fail, and GL may say so: out of contract.
                        o.call.outOfContract = true;
                        o.what = what + (apply ? ", " + SettingName(setting) : std::string());
                        frame(odd, *stage, o);
                    }
                }
                Defaults(s, odd);
            });
        }
        // De-initialise with live instances; they keep working; initialise brings the
        // globals back and a new instance joins.
        s.CallU(ffgl::kDeinitialise, MixedUInt(0), nullptr, "with live instances");
        frame(a, *stage, {});
        s.Call(ffgl::kGetNumParameters, MixedUInt(0), a, "");
        s.Call(ffgl::kGetParameter, MixedUInt(0), a, "");
        s.CallU(ffgl::kInitialise, MixedUInt(0), nullptr, "again");
        void* c = s.CreateInstance(kStageWidth, kStageHeight);
        if (c != nullptr) {
            frame(c, *stage, {});
            frame(a, *stage, {});
            s.DestroyInstance(c);
        }
        // A pending host error at creation and destruction.
        {
            CallOptions pending;
            pending.hostLeavesError = true;
            void* d = s.CreateInstance(kStageWidth, kStageHeight, pending);
            s.DestroyInstance(d, pending);
        }
    }

    // Frames of a fresh instance at the given times (seconds as sent), each read back.
    auto run = [&](void* id, const std::vector<double>& at, const Session::FrameOptions& base) {
        std::vector<std::vector<float>> pictures;
        for (double t : at) {
            Session::FrameOptions o = base;
            o.seconds = t;
            s.Frame(id, *stage, o);
            pictures.push_back(stage->output.ReadFloat());
            RestoreDefaultState();
        }
        return pictures;
    };
    const std::vector<double> steady{0.5, 0.5 + 1.0 / 60, 0.5 + 2.0 / 60};

    s.RunProbe("set-time in milliseconds", false, [&] {
        void* id = s.CreateInstance(kStageWidth, kStageHeight);
        if (id == nullptr) return;
        Session::FrameOptions o;
        o.what = "set-time in milliseconds";
        run(id, {57945, 58008, 58101, 58163, 58230}, o);
        s.DestroyInstance(id);
    });
    s.RunProbe("huge negative set-time on the first frames", false, [&] {
        void* id = s.CreateInstance(kStageWidth, kStageHeight);
        if (id == nullptr) return;
        for (int i = 0; i < 2; ++i) {
            double uninitialised = -6.3e66;
            s.Call(ffgl::kSetTime, MixedPtr(&uninitialised), id, "-6.3e66 s (not yet set)");
            Session::FrameOptions o;
            o.what = "first frames, time not yet set";
            s.Frame(id, *stage, o);
        }
        Session::FrameOptions o;
        o.what = "set-time in milliseconds after -6.3e66";
        run(id, {61001, 61017, 61034}, o);
        s.DestroyInstance(id);
    });
    s.RunProbe("every parameter re-sent every frame", false, [&] {
        void* id = s.CreateInstance(kStageWidth, kStageHeight);
        if (id == nullptr) return;
        for (int i = 0; i < 6; ++i) {
            for (const ParamInfo& p : s.Params()) {
                if (p.type == ffgl::kParamText || p.type == ffgl::kParamFile) continue;
                ffgl::SetParameterStruct set{};
                set.parameterNumber = p.index;
                set.newParameterValue = MixedFloat(p.defaultValue);
                s.Call(ffgl::kSetParameter, MixedPtr(&set), id,
                       p.name + " = " + FloatText(p.defaultValue) + " (re-sent every frame)");
            }
            Session::FrameOptions o;
            o.seconds = 1.0 + i / 60.0;
            o.what = "every parameter re-sent";
            s.Frame(id, *stage, o);
        }
        s.DestroyInstance(id);
    });
    s.RunProbe("a parked instance reused with defaults re-sent and a resize", false, [&] {
        void* parked = s.CreateInstance(kStageWidth, kStageHeight);
        if (parked == nullptr) return;
        Session::FrameOptions o;
        o.what = "before it is parked";
        run(parked, {0.1, 0.1 + 1.0 / 60, 0.1 + 2.0 / 60}, o);
        // Parked: the host's layer is gone, another instance works meanwhile.
        o.what = "while another is parked";
        run(a, {0.2, 0.2 + 1.0 / 60, 0.2 + 2.0 / 60, 0.2 + 3.0 / 60}, o);
        Defaults(s, parked);
        constexpr uint32_t kW = 96, kH = 6;
        const ffgl::Viewport vp{0, 0, kW, kH};
        s.CallU(ffgl::kResize, MixedPtr(&vp), parked, "{0, 0, 96, 6} (reused after parking)");
        auto resized = s.MakeStage(kW, kH);
        for (int i = 0; i < 3; ++i) {
            Session::FrameOptions r;
            r.seconds = 0.3 + i / 60.0;
            r.what = "reused after parking, resized to 96x6";
            s.Frame(parked, *resized, r);
        }
        s.DestroyInstance(parked);
    });
    s.RunProbe("initialise (34) on an instance with a viewport pointer", false, [&] {
        const ffgl::Viewport vp{0, 0, kStageWidth, kStageHeight};
        s.CallU(ffgl::kInitialise, MixedPtr(&vp), a, "{0, 0, 128, 8}, on an instance");
        Session::FrameOptions o;
        o.what = "after initialise on an instance";
        run(a, {0.6, 0.6 + 1.0 / 60}, o);
    });
    s.RunProbe("de-initialise (2) with a live instance's id", false, [&] {
        s.CallU(ffgl::kDeinitialise, MixedUInt(0), a, "with a live instance's id");
        Session::FrameOptions o;
        o.what = "after de-initialise named it";
        run(a, {0.7, 0.7 + 1.0 / 60}, o);
        s.CallU(ffgl::kInitialise, MixedUInt(0), nullptr, "again");
    });
    s.RunProbe("buffer parameters through set element value (37)", false, [&] {
        for (const ParamInfo& p : s.Params()) {
            if (p.type != ffgl::kParamBuffer) continue;
            const uint32_t n =
                s.CallU(ffgl::kGetNumElements, MixedUInt(p.index), a, p.name + " (a buffer)");
            if (n == ffgl::kFailure || n == 0) continue;
            const uint32_t count = std::min<uint32_t>(n, 512);
            for (uint32_t e = 0; e < count; ++e) {
                ffgl::SetElementValueStruct set{};
                set.parameterNumber = p.index;
                set.elementNumber = e;
                const float v = p.min + (p.max - p.min) * static_cast<float>(e) / count;
                set.newParameterValue = MixedFloat(v);
                s.Call(ffgl::kSetElementValue, MixedPtr(&set), a,
                       p.name + "[" + std::to_string(e) + "] = " + FloatText(v));
            }
            Session::FrameOptions o;
            o.seconds = 0.8;
            o.what = "after " + p.name + " set through set element value";
            s.Frame(a, *stage, o);
        }
    });
    s.RunProbe("the thumbnail query (42) with a real struct", false, [&] {
        constexpr uint32_t kW = 64, kH = 36;
        std::vector<unsigned char> pixels(size_t{kW} * kH * 4);
        ffgl::ThumbnailStruct thumbnail{kW, kH, pixels.data()};
        s.Call(ffgl::kGetThumbnail, MixedPtr(&thumbnail), nullptr, "64x36, RGBA bytes");
    });
    s.RunProbe("parameter events (46) polled and applied", false, [&] {
        for (int i = 0; i < 4; ++i) {
            Session::FrameOptions o;
            o.seconds = 0.9 + i / 60.0;
            o.what = "parameter events polled after each frame";
            s.Frame(a, *stage, o);
            PollEvents(s, a);
        }
    });

    // The state hosts leave at the call, habit by habit: the picture must equal the one drawn
    // in default state (each on a fresh instance at the same times), and the host's own state
    // should come back.
    if (s.RobustnessProbes()) {
        GLuint sampler = 0;
        glGenSamplers(1, &sampler);
        glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_REPEAT);
        auto fresh = [&](const Session::FrameOptions& o) {
            std::vector<std::vector<float>> pictures;
            void* id = s.CreateInstance(kStageWidth, kStageHeight);
            if (id == nullptr) return pictures;
            pictures = run(id, steady, o);
            s.DestroyInstance(id);
            return pictures;
        };
        // Pixels of the frames of `run` that differ from those of `reference`, at the worst frame.
        auto differing = [](const std::vector<std::vector<float>>& run,
                            const std::vector<std::vector<float>>& reference) {
            size_t worst = run.size() == reference.size() ? 0 : std::numeric_limits<size_t>::max();
            for (size_t i = 0; i < run.size() && i < reference.size(); ++i) {
                worst = std::max(worst, DifferingPixels(run[i], reference[i]));
            }
            return worst;
        };
        // Plugins that animate by a clock of their own draw a little differently from run to run
        // (more so on a busy machine): a host-state picture counts as different only where two
        // runs of it each differ from all of several default-state runs in more pixels than
        // those differ among themselves.
        std::vector<std::vector<std::vector<float>>> references;
        {
            Session::FrameOptions o;
            o.what = "default state, the pictures to compare with";
            for (int i = 0; i < 3; ++i) references.push_back(fresh(o));
        }
        size_t margin = 0;
        for (size_t i = 0; i < references.size(); ++i) {
            for (size_t j = i + 1; j < references.size(); ++j) {
                margin = std::max(margin, differing(references[i], references[j]));
            }
        }
        const size_t pixels = size_t{kStageWidth} * kStageHeight;
        if (margin >= pixels) {
            s.Note(
                "pictures under host state not compared: fresh instances in default state drew "
                "different pictures at the same times");
        } else if (margin > 0) {
            s.Note("pictures under host state compared with a margin of " + std::to_string(margin) +
                   " pixels: fresh instances in default state drew that many differently at the "
                   "same times");
        }
        for (const HostHabit& habit : HostHabits(*stage, sampler)) {
            s.RunProbe("host state: " + habit.name, true, [&] {
                Session::FrameOptions o;
                o.what = "host state: " + habit.name;
                o.hostState = habit.set;
                size_t fewest = std::numeric_limits<size_t>::max();
                for (int attempt = 0; attempt < 2 && fewest > 0; ++attempt) {
                    const std::vector<std::vector<float>> pictures = fresh(o);
                    for (const auto& reference : references) {
                        fewest = std::min(fewest, differing(pictures, reference));
                    }
                }
                if (margin < pixels && fewest > margin && fewest <= pixels) {
                    s.Robust("output", "the picture differs from the default-state picture in " +
                                           std::to_string(fewest) + " of " +
                                           std::to_string(pixels) +
                                           " pixels with host state: " + habit.name);
                }
            });
        }
        RestoreDefaultState();
        glDeleteSamplers(1, &sampler);
    }
    Finish(s, instances, "after the host-habit calls");
}

}  // namespace fxhost::validate::groups
