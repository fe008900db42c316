/*
 * Turns per-frame time stamps into a log line per window of about five seconds, written while a
 * shared switch is on. Each frame, Sample refreshes the instance's copy of the switch, collects
 * finished GPU results and stamps the start; LogStep stamps the end, adds the CPU time and closes
 * the window when it is due. The two must run in that order, because LogStep relies on the start
 * time and query pair that Sample prepared. Query pairs form a ring, so GPU times are added some
 * frames after they were taken.
 */
#include "framework/diagnostics/perf_log.h"

#include <algorithm>
#include <initializer_list>

#include "platform/platform.h"

namespace fx::diagnostics {
namespace {

// A probe scheduled this far ahead means the monotonic clock went back (or a test moved it):
// probe at once rather than wait.
constexpr double kProbeJumpSeconds = 10.0;

std::string FolderWithSeparator(std::string_view base, std::initializer_list<const char*> parts) {
    std::string out(base);
    if (out.empty() || out.back() != platform::kPathSeparator) out += platform::kPathSeparator;
    for (const char* part : parts) {
        out += part;
        out += platform::kPathSeparator;
    }
    return out;
}

const std::string& CachedDocumentsFolder() {
    // Thread-safe one-time lookup: the shell is asked once per process.
    static const std::string documents = platform::DocumentsFolder();
    return documents;
}

}  // namespace

// The order matters: the first folder holding the marker wins, and the first entry is the
// fallback. An empty `env` function counts as every variable being unset.
std::vector<std::string> BuildCandidateFolders(std::string_view documents, const EnvReader& env) {
    std::vector<std::string> out;
    if (!documents.empty()) out.push_back(FolderWithSeparator(documents, {"QorFX"}));
    for (const char* variable : {"OneDrive", "USERPROFILE", "PUBLIC"}) {
        // An empty value would turn into a folder at the root of the file system.
        const std::optional<std::string> value = env ? env(variable) : std::nullopt;
        if (value && !value->empty()) {
            out.push_back(FolderWithSeparator(*value, {"Documents", "QorFX"}));
        }
    }
    return out;
}

double PerfSystem::NowSeconds() const {
    return static_cast<double>(platform::MonotonicNanoseconds()) / 1e9;
}

bool PerfSystem::PerfVariableSet() const {
    return platform::GetEnv("FX_PERF").has_value();
}

std::vector<std::string> PerfSystem::CandidateFolders() const {
    return BuildCandidateFolders(CachedDocumentsFolder(),
                                 [](const char* name) { return platform::GetEnv(name); });
}

// ---- PerfSwitch ----------------------------------------------------------------------------

PerfSwitch::PerfSwitch(const PerfSystem& system) : system_(system) {}

// The system is built before the switch, which keeps a reference to it, and so is destroyed after
// it.
PerfSwitch& PerfSwitch::Process() {
    static const PerfSystem system;
    static PerfSwitch perfSwitch(system);
    return perfSwitch;
}

void PerfSwitch::ProbeIfDue(double now) {
    // With nextProbe_ at 103, a call at 101 returns, but one at 50 probes, since 103 lies beyond
    // 60. The initial 0 makes the first call probe.
    if (now < nextProbe_ && nextProbe_ <= now + kProbeJumpSeconds) return;
    nextProbe_ = now + kPerfProbeSeconds;
    on_ = system_.PerfVariableSet();
    // Cleared first, so a deleted marker leaves no old folder behind.
    folder_.clear();
    if (candidates_.empty()) candidates_ = system_.CandidateFolders();
    for (const std::string& candidate : candidates_) {
        scratchPath_.assign(candidate);
        scratchPath_.append(kPerfMarkerName);
        if (platform::FileExists(scratchPath_)) {
            on_ = true;
            folder_.assign(candidate);
            break;
        }
    }
    if (on_ && folder_.empty() && !candidates_.empty()) folder_.assign(candidates_.front());
}

// ---- PerfWindow ----------------------------------------------------------------------------

void PerfWindow::Restart(double now) {
    *this = PerfWindow{};
    start = now;
    reportAt = now + kPerfWindowSeconds;
}

void PerfWindow::AddCpu(double ms) {
    ++frames;
    cpuSumMs += ms;
    cpuMaxMs = std::max(cpuMaxMs, ms);
}

void PerfWindow::AddGpu(double ms) {
    ++gpuSamples;
    gpuSumMs += ms;
    gpuMaxMs = std::max(gpuMaxMs, ms);
}

double PerfWindow::Fps(double now) const {
    // The floor of 1 ms keeps a window that has just started from dividing by zero; 300 frames in
    // 5 s give 60.
    return frames / std::max(now - start, 0.001);
}

double PerfWindow::GpuMeanMs() const {
    return gpuSamples > 0 ? gpuSumMs / gpuSamples : -1.0;
}

double PerfWindow::CpuMeanMs() const {
    return cpuSumMs / std::max(frames, 1);
}

int FormatPerfLine(char* out, size_t capacity, const std::tm& stamp, std::string_view pluginName,
                   int width, int height, double renderScale, const PerfWindow& window,
                   double now) {
    char when[32];
    // strftime leaves the buffer's contents unspecified when it returns 0.
    if (std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &stamp) == 0) when[0] = '\0';
    // The explicit length is needed because a string_view need not end in a null character.
    const int nameLength = static_cast<int>(std::min<size_t>(pluginName.size(), 16));
    return std::snprintf(out, capacity,
                         "%s  %-16.*s  %5dx%-5d scale %3.0f%%  %5.1f fps  gpu %6.2f ms (max "
                         "%6.2f)  cpu %5.2f ms (max %5.2f)\n",
                         when, nameLength, pluginName.data(), width, height, renderScale * 100.0,
                         window.Fps(now), window.GpuMeanMs(), window.gpuMaxMs, window.CpuMeanMs(),
                         window.cpuMaxMs);
}

// ---- PerfLog -------------------------------------------------------------------------------

PerfLog::PerfLog(PerfSwitch& perfSwitch) : switch_(perfSwitch) {}

void PerfLog::Sample() {
    const double now = switch_.System().NowSeconds();
    if (now < nextProbe_) {
        if (!on_) return;
    } else {
        nextProbe_ = now + kPerfProbeSeconds;
        // Instances share one probe: whichever asks first when it is due pays for the file checks,
        // and the others copy its answer.
        switch_.ProbeIfDue(now);
        folder_.assign(switch_.Folder());
        if (!switch_.On()) {
            on_ = false;
            return;
        }
        if (!on_) {
            // Restarting only on the change from off to on keeps the time spent off out of the
            // frame rate.
            window_.Restart(now);
            on_ = true;
        }
    }
    frameStart_ = now;
    if (!queriesCreated_) {
        glGenQueries(static_cast<GLsizei>(queries_.size()), queries_.data());
        queriesCreated_ = true;
        pending_.fill(false);
        pairIndex_ = 0;
    }
    // Runs before the pair is chosen, so a pair that has just finished can be used again in this
    // frame.
    ReadFinishedPairs();
    const auto pair = static_cast<size_t>(pairIndex_);
    if (pending_[pair]) return;  // the ring is full: this frame is not timed on the GPU
    glQueryCounter(queries_[2 * pair], GL_TIMESTAMP);
}

void PerfLog::ReadFinishedPairs() {
    for (size_t i = 0; i < pending_.size(); ++i) {
        if (!pending_[i]) continue;
        GLint available = 0;
        // Only the end stamp is asked for: it was issued after the start stamp, so once it is
        // available the start is too.
        glGetQueryObjectiv(queries_[2 * i + 1], GL_QUERY_RESULT_AVAILABLE, &available);
        if (available == 0) continue;
        GLuint64 start = 0;
        GLuint64 end = 0;
        glGetQueryObjectui64v(queries_[2 * i], GL_QUERY_RESULT, &start);
        glGetQueryObjectui64v(queries_[2 * i + 1], GL_QUERY_RESULT, &end);
        pending_[i] = false;
        // The test also keeps the unsigned difference from wrapping; 3,210,000 ns become 3.21 ms.
        if (start < end) window_.AddGpu(static_cast<double>(end - start) / 1'000'000.0);
    }
}

void PerfLog::LogStep(int width, int height, double renderScale, std::string_view pluginName) {
    if (!on_) return;
    const double now = switch_.System().NowSeconds();
    const auto pair = static_cast<size_t>(pairIndex_);
    // Pending here means Sample stamped no start, so the end is skipped too and the index stays on
    // this oldest pair until it is read.
    if (queriesCreated_ && !pending_[pair]) {
        glQueryCounter(queries_[2 * pair + 1], GL_TIMESTAMP);
        pending_[pair] = true;
        pairIndex_ = (pairIndex_ + 1) % kPerfQueryPairs;
    }
    window_.AddCpu((now - frameStart_) * 1000.0);
    if (window_.reportAt > now) return;
    WriteLine(width, height, renderScale, pluginName, now);
    // Also reached when the file could not be opened, so a dropped line's figures never leak into
    // the next window.
    window_.Restart(now);
}

void PerfLog::WriteLine(int width, int height, double renderScale, std::string_view pluginName,
                        double now) {
    scratchPath_.assign(folder_);
    scratchPath_.append(kPerfLogName);
    std::FILE* file = platform::OpenForAppend(scratchPath_);
    if (file == nullptr) return;  // no folder or no rights: this window's line is dropped
    std::tm stamp{};
    const auto wallSeconds =
        static_cast<std::time_t>(platform::SystemClockNanoseconds() / 1'000'000'000);
    platform::LocalTime(wallSeconds, stamp);
    char line[256];
    const int length = FormatPerfLine(line, sizeof line, stamp, pluginName, width, height,
                                      renderScale, window_, now);
    // snprintf returns the untruncated length, or a negative value on error: a result of 300 still
    // writes only the 255 characters in the buffer.
    if (length > 0) {
        std::fwrite(line, 1, std::min(static_cast<size_t>(length), sizeof line - 1), file);
    }
    std::fclose(file);
}

// Results still in flight are dropped. If the log stays on, the next Sample creates new queries in
// the context then current.
void PerfLog::Release() {
    if (queriesCreated_) glDeleteQueries(static_cast<GLsizei>(queries_.size()), queries_.data());
    queries_.fill(0);
    queriesCreated_ = false;
    pending_.fill(false);
    pairIndex_ = 0;
}

}  // namespace fx::diagnostics
