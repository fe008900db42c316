#define GL_GLEXT_PROTOTYPES 1
#include "session.h"

#include <GL/glcorearb.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cli.h"
#include "gl_context.h"
#include "gl_watch.h"
#include "image.h"
#include "validate_os.h"

namespace fxhost::validate {

// ---- Journal ---------------------------------------------------------------------------------

struct Journal::Shared {
    std::atomic<uint64_t> next;  // calls recorded so far
    uint64_t index[kSlots];
    char text[kSlots][kSlotBytes];
};

Journal::Journal() = default;

Journal::~Journal() {
    if (shared_ == nullptr) return;
    if (mapped_) {
        UnmapSharedFile(shared_, sizeof(Shared));
    } else {
        delete shared_;
    }
}

bool Journal::Create(const std::string& path, std::string& error) {
    return Map(path, error, true);
}

bool Journal::Map(const std::string& path, std::string& error, bool create) {
    void* p = MapSharedFile(path, sizeof(Shared), create, error);
    if (p == nullptr) {
        error = "the call journal: " + error;
        return false;
    }
    shared_ = static_cast<Shared*>(p);
    mapped_ = true;
    return true;
}

void Journal::Record(uint64_t index, const std::string& text) {
    if (shared_ == nullptr) {
        shared_ = new Shared{};
        mapped_ = false;
    }
    const uint64_t n = shared_->next.load(std::memory_order_relaxed);
    const int slot = static_cast<int>(n % kSlots);
    shared_->index[slot] = index;
    const size_t len = std::min(text.size(), size_t{kSlotBytes - 1});
    std::memcpy(shared_->text[slot], text.data(), len);
    shared_->text[slot][len] = '\0';
    shared_->next.store(n + 1, std::memory_order_release);
}

std::vector<std::string> Journal::Last(int n) const {
    std::vector<std::string> out;
    if (shared_ == nullptr) return out;
    const uint64_t next = shared_->next.load(std::memory_order_acquire);
    const uint64_t count = std::min<uint64_t>({next, uint64_t(n), uint64_t(kSlots)});
    for (uint64_t k = next - count; k < next; ++k) {
        const int slot = static_cast<int>(k % kSlots);
        char line[kSlotBytes + 32];
        std::snprintf(line, sizeof line, "#%llu %s",
                      static_cast<unsigned long long>(shared_->index[slot]), shared_->text[slot]);
        out.emplace_back(line);
    }
    return out;
}

// ---- Budgets ---------------------------------------------------------------------------------

const std::vector<std::string>& GroupNames() {
    return fxhost::ValidateGroupNames();
}

Budget GroupBudget(const std::string& group, int level) {
    // Frames cost the plugin's time, random calls little: level 10 makes well over 10,000 frames
    // and 100,000 calls; level 5 stays under a minute for a plugin of a few ms per small frame.
    static constexpr uint64_t kFrames[10] = {20, 40, 70, 100, 150, 400, 1000, 2500, 5000, 11000};
    static constexpr uint64_t kCalls[10] = {300,  600,   1200,  2000,  3000,
                                            8000, 16000, 32000, 60000, 110000};
    const int l = std::clamp(level, 1, 10) - 1;
    auto frames = [l](double part, uint64_t least) {
        return std::max<uint64_t>(least, static_cast<uint64_t>(std::llround(kFrames[l] * part)));
    };
    auto calls = [l](double part) { return static_cast<uint64_t>(std::llround(kCalls[l] * part)); };
    if (group == "protocol") return {frames(0.03, 2), calls(0.5)};
    if (group == "habits") return {frames(0.1, 12), 0};
    if (group == "parameters") return {frames(0.3, 8), calls(0.3)};
    if (group == "sizes") return {frames(0.07, 0), 0};
    if (group == "contexts") return {frames(0.1, 8), 0};
    if (group == "threads") return {frames(0.15, 8), calls(0.2)};
    if (group == "resources") return {frames(0.25, 24), 0};
    return {};
}

// ---- Session ---------------------------------------------------------------------------------

Session::Session(const std::string& pluginPath, const std::string& group, uint64_t seed, int level,
                 Journal& journal)
    : group_(group),
      seed_(seed),
      level_(level),
      journal_(journal),
      rng_(seed ^ std::hash<std::string>{}(group)),
      plugin_(Plugin::Open(pluginPath)) {
    // Hosts keep a plugin loaded for the life of the process, and so does the validator: what
    // the plugin keeps process-wide stays reachable for LeakSanitizer's look at exit.
    void* module = KeepLibraryLoaded(pluginPath);
    std::string why;
    watching_ = WatchLibrary(module, why);
    if (!watching_) Note("GL object counts skipped: " + why);
}

Session::~Session() = default;

namespace {

// Marks the calls and checks of an out-of-contract call or frame while it lasts.
class OutOfContractScope {
  public:
    OutOfContractScope(int& depth, bool on) : depth_(depth), on_(on) {
        if (on_) ++depth_;
    }
    ~OutOfContractScope() {
        if (on_) --depth_;
    }
    OutOfContractScope(const OutOfContractScope&) = delete;
    OutOfContractScope& operator=(const OutOfContractScope&) = delete;

  private:
    int& depth_;
    bool on_;
};

}  // namespace

void Session::Fail(const std::string& check, const std::string& message) {
    if (outOfContract_ > 0) {
        Robust(check, message);
        return;
    }
    for (Failure& f : result_.failures) {
        if (!f.robustness && f.check == check && f.message == message) {
            ++f.occurrences;
            return;
        }
    }
    if (result_.failures.size() >= 24) return;  // enough to read; the count says the rest
    result_.failures.push_back({check, message, journal_.Last(10), 1});
}

void Session::Robust(const std::string& check, const std::string& message) {
    for (Failure& f : result_.failures) {
        if (f.robustness && f.check == check && f.message == message) {
            ++f.occurrences;
            return;
        }
    }
    Failure f{check, message, journal_.Last(10), 1};
    f.robustness = true;
    result_.failures.push_back(std::move(f));
}

bool Session::RunProbe(const std::string&, bool, const std::function<void()>& body) {
    body();
    return true;
}

void Session::Note(const std::string& note) {
    if (std::find(result_.notes.begin(), result_.notes.end(), note) == result_.notes.end()) {
        result_.notes.push_back(note);
    }
}

ffgl::FFMixed Session::Call(uint32_t code, ffgl::FFMixed input, void* instance,
                            const std::string& args, const CallOptions& options) {
    const OutOfContractScope marked(outOfContract_, options.outOfContract);
    ++callIndex_;
    ++result_.calls;
    char head[96];
    std::snprintf(head, sizeof head, "%s (%u)%s", FunctionName(code), code,
                  instance != nullptr ? " on an instance" : "");
    journal_.Record(callIndex_, args.empty() ? std::string(head) : std::string(head) + " " + args);

    const bool gl = GLContext::AnyCurrent();
    GlStateSnapshot before;
    if (gl) {
        const uint32_t stale = DrainGlErrors();
        if (stale != 0) Fail("host", std::string("the validator left ") + GlErrorName(stale));
        if (options.checkState) before = GlStateSnapshot::Capture();
        if (options.hostLeavesError) glEnable(0xFFFF);  // GL_INVALID_ENUM, the host's own
    }
    ffgl::FFMixed r;
    {
        PluginCallScope scope;
        r = (options.library != nullptr ? *options.library : plugin_).Call(code, input, instance);
    }
    const std::string after = std::string("after ") + head;
    if (gl) {
        for (int i = 0; i < 16; ++i) {
            const GLenum e = glGetError();
            if (e == GL_NO_ERROR) break;
            if (options.hostLeavesError && e == GL_INVALID_ENUM) continue;
            Fail("gl-error", std::string(GlErrorName(e)) + " left pending " + after + options.what);
        }
        if (options.checkState) {
            bool broken = false;
            for (const StateChange& c : JudgeState(before, GlStateSnapshot::Capture())) {
                if (c.contract) {
                    broken = true;
                    Fail("state", c.text + " " + after + options.what);
                } else {
                    Robust("state",
                           "host's own " + c.text + " not given back " + after + options.what);
                }
            }
            // The host puts its state back before the next call, as hosts rebind their own: what
            // the plugin left is reported once, not taken for the host's state of later calls.
            if (broken) ApplyContractState(before.drawFbo, before.viewport);
        }
    }
    for (const std::string& d : TakeHostObjectsDeleted()) {
        Fail("gl-objects", "deleted " + d + " " + after);
    }
    return r;
}

bool Session::ReadPlugin() {
    const ffgl::FFMixed info = Call(ffgl::kGetInfo, ffgl::MixedUInt(0), nullptr, "");
    if (info.PointerValue == nullptr || ffgl::IsFailurePointer(info)) {
        Fail("protocol", "the plugin gives no plugin-information record (code 0)");
        return false;
    }
    try {
        record_ = plugin_.Record();
        // The parameter table through the library's reader; its own calls are not journalled.
        params_ = plugin_.Parameters();
    } catch (const HostError& e) {
        Fail("protocol", e.what());
        return false;
    }
    const uint32_t minIn = plugin_.Capability(ffgl::kCapMinInputFrames);
    const uint32_t maxIn = plugin_.Capability(ffgl::kCapMaxInputFrames);
    switch (record_.type) {
        case ffgl::kTypeSource:
            inputCount_ = 0;
            break;
        case ffgl::kTypeMixer:
            inputCount_ = 2;
            break;
        default:
            inputCount_ = 1;
    }
    if (minIn != ffgl::kFailure && minIn > inputCount_ && minIn <= 8) inputCount_ = minIn;
    if (maxIn != ffgl::kFailure && maxIn < inputCount_) inputCount_ = maxIn;
    return true;
}

GLContext Session::MakeContext() {
    GLContext gl;
    std::string error;
    if (!gl.Create(error)) throw HostError("no OpenGL 4.1 context: " + error);
    return gl;
}

void* Session::CreateInstance(uint32_t width, uint32_t height, const CallOptions& options) {
    const ffgl::Viewport vp{0, 0, width, height};
    const ffgl::FFMixed r =
        Call(ffgl::kInstantiateGL, ffgl::MixedPtr(&vp), nullptr,
             "{0, 0, " + std::to_string(width) + ", " + std::to_string(height) + "}", options);
    if (r.PointerValue == nullptr || ffgl::IsFailurePointer(r)) {
        Fail("instance", "no instance for a " + std::to_string(width) + "x" +
                             std::to_string(height) + " viewport");
        return nullptr;
    }
    return r.PointerValue;
}

void Session::DestroyInstance(void* instance, const CallOptions& options) {
    if (instance == nullptr) return;
    if (CallU(ffgl::kDeinstantiateGL, ffgl::MixedUInt(0), instance, "", options) !=
        ffgl::kSuccess) {
        Fail("instance", "deinstantiate (19) failed on a live instance");
    }
}

std::unique_ptr<Session::Stage> Session::MakeStage(uint32_t width, uint32_t height,
                                                   uint32_t hwWidth, uint32_t hwHeight) {
    auto stage = std::make_unique<Stage>();
    stage->width = width;
    stage->height = height;
    const uint32_t hw = std::max(hwWidth, width), hh = std::max(hwHeight, height);
    stage->inputs.resize(std::max<uint32_t>(inputCount_, 1));
    for (size_t i = 0; i < stage->inputs.size(); ++i) {
        stage->inputs[i].Allocate(width, height, hw, hh);
        stage->inputs[i].Upload(RenderFigure(width, height, 0.7 + 1.3 * static_cast<double>(i)));
    }
    stage->output.Allocate(width, height, true);
    DrainGlErrors();
    return stage;
}

uint32_t Session::Frame(void* instance, Stage& stage, const FrameOptions& o) {
    const OutOfContractScope marked(outOfContract_, o.call.outOfContract);
    if (o.seconds >= 0.0) {
        double t = o.seconds;
        char text[48];
        std::snprintf(text, sizeof text, "%.6g s", t);
        Call(ffgl::kSetTime, ffgl::MixedPtr(&t), instance, text, o.call);
    }
    // A moving picture: motion is what much of a video effect reacts to.
    if (o.seconds >= 0.0 && o.records == nullptr &&
        uint64_t{stage.width} * stage.height <= (uint64_t{1} << 20)) {
        for (size_t i = 0; i < stage.inputs.size(); ++i) {
            stage.inputs[i].Upload(RenderFigure(stage.width, stage.height,
                                                o.seconds + 0.7 + 1.3 * static_cast<double>(i)));
        }
    }
    const ffgl::Viewport vp{0, 0, stage.width, stage.height};
    if (o.recordFramebufferZero) {
        // The host draws into its window: framebuffer 0 is its own.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, static_cast<GLsizei>(stage.width), static_cast<GLsizei>(stage.height));
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    } else {
        stage.output.BindAndClear(vp);
    }
    std::vector<ffgl::TextureStruct> records;
    if (o.records != nullptr) {
        records = *o.records;
    } else {
        for (uint32_t i = 0; i < inputCount_ && i < stage.inputs.size(); ++i) {
            records.push_back(stage.inputs[i].Describe());
        }
    }
    std::vector<ffgl::TextureStruct*> pointers;
    for (ffgl::TextureStruct& r : records) pointers.push_back(&r);
    ffgl::ProcessOpenGLStruct frame{};
    frame.numInputTextures = static_cast<uint32_t>(records.size());
    frame.inputTextures = pointers.empty() ? nullptr : pointers.data();
    frame.hostFbo = o.recordFramebufferZero ? 0 : stage.output.Name();
    std::string args = std::to_string(records.size()) + " input(s)";
    if (!records.empty()) {
        const ffgl::TextureStruct& r = records[0];
        args += " [" + std::to_string(r.width) + "x" + std::to_string(r.height) + " in " +
                std::to_string(r.hardwareWidth) + "x" + std::to_string(r.hardwareHeight) +
                ", name " + std::to_string(r.handle) + "]";
    }
    args += ", host fbo " + std::to_string(frame.hostFbo);
    if (!o.what.empty()) args += " (" + o.what + ")";
    CallOptions call = o.call;
    if (!o.what.empty()) call.what = " (" + o.what + ")";
    if (o.hostState) o.hostState();
    const uint32_t r = CallU(ffgl::kProcessOpenGL, ffgl::MixedPtr(&frame), instance, args, call);
    ++result_.frames;
    // Handed the host's own state, the plugin is out of contract for what it draws (the state it
    // gives back was judged item by item in Call).
    const OutOfContractScope hostsOwnState(outOfContract_, static_cast<bool>(o.hostState));
    if (o.expectSuccess && r != ffgl::kSuccess) {
        Fail("frame", "process frame (17) failed at " + std::to_string(stage.width) + "x" +
                          std::to_string(stage.height) +
                          (o.what.empty() ? std::string() : " (" + o.what + ")"));
    }
    if (o.recordFramebufferZero && o.checkOutput && r == ffgl::kSuccess) {
        // What the plugin drew into the window, copied into the stage's output to be judged.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, stage.output.Name());
        const auto w = static_cast<GLint>(stage.width), h = static_cast<GLint>(stage.height);
        glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        DrainGlErrors();
    }
    if (o.checkOutput && r == ffgl::kSuccess) {
        CheckOutput(stage, "after process frame (17) at " + std::to_string(stage.width) + "x" +
                               std::to_string(stage.height) +
                               (o.what.empty() ? std::string() : " (" + o.what + ")"));
    }
    // The host unbinds its output before its own work, as a compositor would.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return r;
}

void Session::CheckOutput(const Stage& stage, const std::string& after) {
    const std::vector<float> px = stage.output.ReadFloat();
    DrainGlErrors();
    size_t nonFinite = 0, notPremultiplied = 0, negative = 0;
    constexpr float kTolerance = 1e-3f;
    for (size_t i = 0; i + 3 < px.size(); i += 4) {
        bool finite = true;
        for (int c = 0; c < 4; ++c) finite = finite && std::isfinite(px[i + c]);
        if (!finite) {
            ++nonFinite;
            continue;
        }
        const float a = px[i + 3];
        if (a < -kTolerance || px[i] < -kTolerance || px[i + 1] < -kTolerance ||
            px[i + 2] < -kTolerance) {
            ++negative;
        }
        if (px[i] > a + kTolerance || px[i + 1] > a + kTolerance || px[i + 2] > a + kTolerance) {
            ++notPremultiplied;
        }
    }
    const size_t total = px.size() / 4;
    auto part = [total](size_t n) {
        return std::to_string(n) + " of " + std::to_string(total) + " pixels";
    };
    if (nonFinite > 0) Fail("output", "NaN or infinity in " + part(nonFinite) + " " + after);
    if (negative > 0) Fail("output", "negative colour in " + part(negative) + " " + after);
    if (notPremultiplied > 0) {
        Fail("output",
             "colour above alpha (not premultiplied) in " + part(notPremultiplied) + " " + after);
    }
}

void Session::CheckObjectsReleased(const std::string& when) {
    if (!watching_) return;  // noted as skipped when the group began
    for (const LiveObjects& live : PluginObjectsAlive()) {
        Fail("gl-objects", std::to_string(live.count) + " " + live.kind +
                               "(s) made by the plugin " + "still alive " + when);
    }
}

}  // namespace fxhost::validate
