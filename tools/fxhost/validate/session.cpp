#define GL_GLEXT_PROTOTYPES 1
#include "session.h"

#include <GL/glcorearb.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>
#if defined(__GNUC__)
#include <cxxabi.h>
#endif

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
    std::atomic<uint64_t> activity;
    std::atomic<int32_t> openCalls;
    std::atomic<uint64_t> calls, frames;
    std::atomic<int32_t> probe;  // -1 outside probes (set when the journal is made)
    std::atomic<int32_t> probeRobustness;
    char probeName[kSlotBytes];
    char ending[2 * kSlotBytes];
};

namespace {

void CopyText(char* to, size_t size, const std::string& text) {
    const size_t len = std::min(text.size(), size - 1);
    std::memcpy(to, text.data(), len);
    to[len] = '\0';
}

}  // namespace

Journal::Journal() = default;

Journal::~Journal() {
    if (shared_ == nullptr) return;
    // Memory goes back the way it came: a mapping through UnmapSharedFile, a heap block through
    // delete. mapped_ remembers which of the two applies.
    if (mapped_) {
        UnmapSharedFile(shared_, sizeof(Shared));
    } else {
        delete shared_;
    }
}

bool Journal::Create(const std::string& path, std::string& error) {
    if (!Map(path, error, true)) return false;
    shared_->probe.store(-1);
    return true;
}

bool Journal::Map(const std::string& path, std::string& error, bool create) {
    void* p = MapSharedFile(path, sizeof(Shared), create, error);
    // On failure shared_ is left alone, so a new Journal stays unmapped and a later Record would
    // fall back to heap memory.
    if (p == nullptr) {
        error = "the call journal: " + error;
        return false;
    }
    shared_ = static_cast<Shared*>(p);
    mapped_ = true;
    return true;
}

Journal::Shared* Journal::Get() {
    if (shared_ == nullptr) {
        shared_ = new Shared{};
        shared_->probe.store(-1);
        mapped_ = false;
    }
    return shared_;
}

void Journal::Record(uint64_t index, const std::string& text) {
    Shared* sh = Get();
    const uint64_t n = sh->next.load(std::memory_order_relaxed);
    const int slot = static_cast<int>(n % kSlots);
    sh->index[slot] = index;
    CopyText(sh->text[slot], kSlotBytes, text);
    sh->next.store(n + 1, std::memory_order_release);
}

void Journal::BeginCall(uint64_t index, const std::string& text) {
    Record(index, text);
    shared_->openCalls.fetch_add(1);
    shared_->activity.fetch_add(1);
}

void Journal::EndCall() {
    Shared* sh = Get();
    sh->openCalls.fetch_sub(1);
    sh->activity.fetch_add(1);
}

void Journal::Count(uint64_t calls, uint64_t frames) {
    Shared* sh = Get();
    sh->calls.store(calls);
    sh->frames.store(frames);
}

void Journal::EnterProbe(int index, const std::string& name, bool robustness) {
    Shared* sh = Get();
    CopyText(sh->probeName, sizeof sh->probeName, name);
    sh->probeRobustness.store(robustness ? 1 : 0);
    sh->probe.store(index);
    sh->activity.fetch_add(1);
}

void Journal::LeaveProbe() {
    Shared* sh = Get();
    sh->probe.store(-1);
    sh->activity.fetch_add(1);
}

void Journal::SetEnding(const std::string& what) {
    Shared* sh = Get();
    CopyText(sh->ending, sizeof sh->ending, what);
}

Journal::Progress Journal::Read() const {
    Progress p;
    if (shared_ == nullptr) return p;
    p.activity = shared_->activity.load();
    p.openCalls = shared_->openCalls.load();
    p.calls = shared_->calls.load();
    p.frames = shared_->frames.load();
    p.probe = shared_->probe.load();
    p.probeRobustness = shared_->probeRobustness.load() != 0;
    // The texts may be written while read: take them up to their first NUL within bounds.
    p.probeName.assign(shared_->probeName,
                       strnlen(shared_->probeName, sizeof shared_->probeName - 1));
    p.ending.assign(shared_->ending, strnlen(shared_->ending, sizeof shared_->ending - 1));
    return p;
}

std::vector<std::string> Journal::Last(int n) const {
    std::vector<std::string> out;
    if (shared_ == nullptr) return out;
    const uint64_t next = shared_->next.load(std::memory_order_acquire);
    const uint64_t count = std::min<uint64_t>({next, uint64_t(n), uint64_t(kSlots)});
    for (uint64_t k = next - count; k < next; ++k) {
        const int slot = static_cast<int>(k % kSlots);
        char line[kSlotBytes + 32];
        std::snprintf(line, sizeof line, "#%llu %.*s",
                      static_cast<unsigned long long>(shared_->index[slot]), kSlotBytes - 1,
                      shared_->text[slot]);
        out.emplace_back(line);
    }
    return out;
}

// ---- Exceptions ------------------------------------------------------------------

std::string CurrentExceptionText() {
    std::string type = "an exception of unknown type";
    std::string what;
    const std::type_info* info = nullptr;
    try {
        throw;
    } catch (const std::exception& e) {
        info = &typeid(e);
        what = e.what() != nullptr ? e.what() : "";
    } catch (...) {
#if defined(__GNUC__)
        info = abi::__cxa_current_exception_type();
#endif
    }
    if (info != nullptr) {
        type = info->name();
#if defined(__GNUC__)
        int status = 0;
        char* plain = abi::__cxa_demangle(info->name(), nullptr, nullptr, &status);
        if (status == 0 && plain != nullptr) type = plain;
        std::free(plain);
#endif
    }
    return what.empty() ? type : type + ": \"" + what + "\"";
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
    // The steady run: 120 frames at least, so that a plugin that breaks after a few dozen frames
    // is found at every level.
    if (group == "resources") return {frames(0.25, 120), 0};
    return {};
}

// ---- Session ---------------------------------------------------------------------------------

namespace {

std::string ReportField(const std::string& s) {
    std::string out = s;
    for (char& c : out) {
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    return out;
}

}  // namespace

Session::Session(const std::string& pluginPath, const std::string& group, uint64_t seed, int level,
                 Journal& journal, const GroupRunOptions& run)
    : group_(group),
      seed_(seed),
      level_(level),
      journal_(journal),
      rng_(seed ^ std::hash<std::string>{}(group)),
      plugin_(Plugin::Open(pluginPath)),
      skipProbes_(run.skipProbes) {
    std::sort(skipProbes_.begin(), skipProbes_.end());
    quiet_ = !skipProbes_.empty();
    if (!run.reportPath.empty()) {
        report_ = std::fopen(run.reportPath.c_str(), "w");
        if (report_ == nullptr) throw HostError("cannot write the report '" + run.reportPath + "'");
    }
    // Hosts keep a plugin loaded for the life of the process, and so does the validator: what
    // the plugin keeps process-wide stays reachable for LeakSanitizer's look at exit.
    void* module = KeepLibraryLoaded(pluginPath);
    std::string why;
    watching_ = WatchLibrary(module, why);
    if (!watching_) Note("GL object counts skipped: " + why);
}

Session::~Session() {
    if (report_ != nullptr) std::fclose(report_);
}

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

void Session::WriteLine(const std::string& line) {
    if (report_ == nullptr) return;
    std::fputs(line.c_str(), report_);
    std::fputc('\n', report_);
    reportDirty_ = true;
}

void Session::PublishCounts() {
    journal_.Count(result_.calls, result_.frames);
}

void Session::FinishReport() {
    PublishCounts();
    WriteLine("counts\t" + std::to_string(result_.calls) + '\t' + std::to_string(result_.frames));
    WriteLine("done");
    if (report_ != nullptr) std::fflush(report_);
    reportDirty_ = false;
}

void Session::Add(const std::string& check, const std::string& message, bool robustness) {
    // Repeating what an earlier child of this group reported already.
    if (quiet_) return;
    // Whatever a robustness probe finds, it found by out-of-contract use.
    if (inProbe_ && probeRobustness_) robustness = true;
    Failure f;
    f.check = check;
    f.message = message;
    f.robustness = robustness;
    f.firstCall = callIndex_;
    const std::string key = FoldKey(f);
    const auto known = std::find(keys_.begin(), keys_.end(), key);
    if (known != keys_.end()) {
        const size_t id = static_cast<size_t>(known - keys_.begin());
        ++result_.failures[id].occurrences;
        WriteLine("again\t" + std::to_string(id));
        return;
    }
    f.sequence = journal_.Last(10);
    std::string line = "finding\t" + std::to_string(keys_.size()) + '\t' +
                       (robustness ? "1" : "0") + '\t' + ReportField(check) + '\t' +
                       std::to_string(f.firstCall) + '\t' + ReportField(message);
    for (const std::string& c : f.sequence) line += '\t' + ReportField(c);
    WriteLine(line);
    keys_.push_back(key);
    result_.failures.push_back(std::move(f));
}

void Session::Fail(const std::string& check, const std::string& message) {
    Add(check, message, outOfContract_ > 0);
}

void Session::Robust(const std::string& check, const std::string& message) {
    Add(check, message, true);
}

// Probes are numbered in the order the group reaches them; with the same seed and level a group
// reaches the same probes in the same order. A probe that crashes or hangs takes its child with
// it: the parent sees the probe's number in the journal, reports what ended it, and starts a new
// child of the group with that number among the probes to skip. The new child repeats the group
// quietly (the probes before included, so that the plugin is in the same state) up to the last
// skipped probe, and reports from there on: nothing is reported twice.
bool Session::RunProbe(const std::string& name, bool robustness,
                       const std::function<void()>& body) {
    if (inProbe_) {  // a step inside a probe belongs to it
        body();
        return true;
    }
    const int index = probes_++;
    const bool skip = std::binary_search(skipProbes_.begin(), skipProbes_.end(), index);
    if (skip && index == skipProbes_.back()) quiet_ = false;
    if (skip) return false;
    journal_.EnterProbe(index, name, robustness);
    inProbe_ = true;
    probeRobustness_ = robustness;
    probeName_ = name;
    bool ok = true;
    try {
        body();
    } catch (const PluginThrew&) {
        ok = false;  // recorded by Call
    } catch (const HostError&) {
        inProbe_ = false;
        journal_.LeaveProbe();
        throw;
    } catch (...) {
        Add("exception", "probe " + name + ": " + CurrentExceptionText() + " escaped the plugin",
            robustness);
        ok = false;
    }
    inProbe_ = false;
    journal_.LeaveProbe();
    return ok;
}

void Session::Note(const std::string& note) {
    if (std::find(result_.notes.begin(), result_.notes.end(), note) == result_.notes.end()) {
        result_.notes.push_back(note);
        WriteLine("note\t" + ReportField(note));
    }
}

ffgl::FFMixed Session::Call(uint32_t code, ffgl::FFMixed input, void* instance,
                            const std::string& args, const CallOptions& options) {
    const OutOfContractScope marked(outOfContract_, options.outOfContract);
    ++callIndex_;
    if (!quiet_) ++result_.calls;
    PublishCounts();
    char head[96];
    std::snprintf(head, sizeof head, "%s (%u)%s", FunctionName(code), code,
                  instance != nullptr ? " on an instance" : "");
    // What was found before this call is on disk before the plugin runs.
    if (reportDirty_) {
        std::fflush(report_);
        reportDirty_ = false;
    }

    const bool gl = GLContext::AnyCurrent();
    GlStateSnapshot before;
    if (gl) {
        const uint32_t stale = DrainGlErrors();
        if (stale != 0) Fail("host", std::string("the validator left ") + GlErrorName(stale));
        if (options.checkState) before = GlStateSnapshot::Capture();
        if (options.hostLeavesError) glEnable(0xFFFF);  // GL_INVALID_ENUM, the host's own
    }
    journal_.BeginCall(callIndex_,
                       args.empty() ? std::string(head) : std::string(head) + " " + args);
    ffgl::FFMixed r;
    try {
        PluginCallScope scope;
        r = (options.library != nullptr ? *options.library : plugin_).Call(code, input, instance);
    } catch (...) {
        // plugMain let an exception out: no host can catch it in C code. The probe (or the
        // group) ends here; the plugin's state is unknown after it.
        const std::string what = CurrentExceptionText();
        journal_.EndCall();
        Add("exception",
            std::string(head) + " threw " + what +
                (inProbe_ ? " (probe " + probeName_ + ")" : std::string()),
            inProbe_ && probeRobustness_);
        throw PluginThrew{what};
    }
    journal_.EndCall();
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
    // Checked before plugin_.Record() is used, so a missing record becomes a "protocol" failure
    // with the call that showed it.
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
    // The plugin's stated limits adjust the count that its type suggests: an effect starts at 1
    // and a stated minimum of 2 makes it 2. A minimum above 8 is ignored. The maximum is applied
    // last, so it wins when the two contradict each other.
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
    // Lives on this stack frame, so the pointer given to the plugin is valid only until the call
    // returns.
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
    // Texture storage may be larger than the picture but never smaller. The default of 0 therefore
    // means storage of exactly the picture's size.
    const uint32_t hw = std::max(hwWidth, width), hh = std::max(hwHeight, height);
    // At least one input is made even for a source. Frame still passes only inputCount_ of them
    // unless it is given its own records.
    stage->inputs.resize(std::max<uint32_t>(inputCount_, 1));
    for (size_t i = 0; i < stage->inputs.size(); ++i) {
        stage->inputs[i].Allocate(width, height, hw, hh);
        // Each input is drawn at a different time, 0.7 for the first and 2.0 for the second, so a
        // mixer does not receive two equal pictures.
        stage->inputs[i].Upload(RenderFigure(width, height, 0.7 + 1.3 * static_cast<double>(i)));
    }
    stage->output.Allocate(width, height, true);
    // Errors from building the stage would otherwise turn up as a "host" failure at the next Call.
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
    if (!quiet_) ++result_.frames;
    PublishCounts();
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
    // Premultiplied colour never exceeds its alpha; straight colour (sources of API 2.2 and
    // earlier, colour.h) stays within 0..1 whatever its alpha. Negative and non-finite values
    // are wrong in both.
    const Alpha convention = OutputAlpha(record_);
    size_t nonFinite = 0, outOfConvention = 0, negative = 0;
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
        const float ceiling = convention == Alpha::kStraight ? 1.0f : a;
        if (px[i] > ceiling + kTolerance || px[i + 1] > ceiling + kTolerance ||
            px[i + 2] > ceiling + kTolerance) {
            ++outOfConvention;
        }
    }
    const size_t total = px.size() / 4;
    auto part = [total](size_t n) {
        return std::to_string(n) + " of " + std::to_string(total) + " pixels";
    };
    if (nonFinite > 0) Fail("output", "NaN or infinity in " + part(nonFinite) + " " + after);
    if (negative > 0) Fail("output", "negative colour in " + part(negative) + " " + after);
    if (outOfConvention > 0) {
        Fail("output",
             (convention == Alpha::kStraight ? "colour above 1 (straight colour of a source) in "
                                             : "colour above alpha (not premultiplied) in ") +
                 part(outOfConvention) + " " + after);
    }
}

// Belongs after the plugin's instances are destroyed, because objects that a live instance still
// holds would be reported too.
void Session::CheckObjectsReleased(const std::string& when) {
    if (!watching_) return;  // noted as skipped when the group began
    for (const LiveObjects& live : PluginObjectsAlive()) {
        Fail("gl-objects", std::to_string(live.count) + " " + live.kind +
                               "(s) made by the plugin " + "still alive " + when);
    }
}

}  // namespace fxhost::validate
