#include "framework/diagnostics/pass_timers.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"

namespace fx::diagnostics {
namespace {

// Read while the library's static objects are built, so that changing the variable later
// (or a host that clears its environment after loading plugins) has no effect.
const bool gPassTimesAtLoad = PassTimesRequested();

bool ValidSlot(int slot) {
    return slot >= 0 && slot < kPassSlotCount;
}

}  // namespace

bool PassTimesRequested() {
    return platform::GetEnv("FX_PASS_TIMES").has_value();
}

int FormatPassTimesLine(char* out, size_t capacity,
                        const std::array<double, kPassSlotCount>& averagesMs,
                        const std::array<bool, kPassSlotCount>& ran) {
    // Longest line: the prefix, every name (at most 20 characters) and values below 10^9 ms
    // with three decimals, the line break: well inside the buffer.
    char line[1024] = "passes ms:";
    size_t used = std::strlen(line);
    for (size_t k = 0; k < kPassSlotCount; ++k) {
        if (!ran[k]) continue;
        const std::string_view name = kPassSlotNames[k];
        const int n = std::snprintf(line + used, sizeof line - used, " %.*s %.3f",
                                    static_cast<int>(name.size()), name.data(), averagesMs[k]);
        if (n > 0) used = std::min(sizeof line - 2, used + static_cast<size_t>(n));
    }
    line[used] = '\n';
    line[used + 1] = '\0';
    return std::snprintf(out, capacity, "%s", line);
}

void PassTimeSums::Add(int slot, uint64_t nanoseconds) {
    if (!ValidSlot(slot)) return;
    sums_[static_cast<size_t>(slot)] += static_cast<double>(nanoseconds) / 1'000'000.0;
    ran_[static_cast<size_t>(slot)] = true;
}

bool PassTimeSums::FinishFrame(std::FILE* out) {
    ++frameCount_;
    if (frameCount_ % kPassReportFrames != 0) return false;
    // Keeps counting across the int range without ever reaching an overflow.
    frameCount_ = 0;
    const bool anyRan = std::find(ran_.begin(), ran_.end(), true) != ran_.end();
    if (out != nullptr && anyRan) {
        std::array<double, kPassSlotCount> averages{};
        for (size_t k = 0; k < averages.size(); ++k) averages[k] = sums_[k] / kPassReportFrames;
        char line[1024];
        FormatPassTimesLine(line, sizeof line, averages, ran_);
        std::fputs(line, out);
        std::fflush(out);
    }
    sums_.fill(0.0);
    ran_.fill(false);
    return true;
}

PassTimers::PassTimers(bool enabled, std::FILE* out) : enabled_(enabled), out_(out) {}

PassTimers& PassTimers::Process() {
    static PassTimers timers(gPassTimesAtLoad);
    return timers;
}

PassTimers::ContextQueries* PassTimers::Find(void* context) {
    for (ContextQueries& c : contexts_) {
        if (c.context == context) return &c;
    }
    return nullptr;
}

void PassTimers::Start(int slot) {
    if (!enabled_ || !ValidSlot(slot)) return;
    void* context = platform::CurrentGLContext();
    ContextQueries* queries = Find(context);
    if (queries == nullptr) {
        ContextQueries fresh;
        fresh.context = context;
        glGenQueries(kPassSlotCount, fresh.names.data());
        contexts_.push_back(fresh);
        queries = &contexts_.back();
    }
    const auto k = static_cast<size_t>(slot);
    // A context handle can be reused by a new context after the old one was destroyed (the
    // handles are pointers); its names then mean nothing here. A query that was begun before
    // is known to the context that made it, so an unknown one means: make a new set. Asked once
    // per frame in the context, at its first pass.
    if (!queries->frameOpen) {
        queries->frameOpen = true;
        const auto begun = std::find(queries->begun.begin(), queries->begun.end(), true);
        if (begun != queries->begun.end() &&
            glIsQuery(queries->names[static_cast<size_t>(begun - queries->begun.begin())]) ==
                GL_FALSE) {
            glGenQueries(kPassSlotCount, queries->names.data());
            queries->issued.fill(false);
            queries->begun.fill(false);
            queries->openSlot = -1;
        }
    }
    if (queries->openSlot == slot) return;
    if (queries->openSlot >= 0) {
        glEndQuery(GL_TIME_ELAPSED);
        queries->openSlot = -1;
    }
    if (queries->issued[k]) {
        // Started before in this frame: its first time is added now, the query is reused.
        GLuint64 nanoseconds = 0;
        glGetQueryObjectui64v(queries->names[k], GL_QUERY_RESULT, &nanoseconds);
        sums_.Add(slot, nanoseconds);
    }
    glBeginQuery(GL_TIME_ELAPSED, queries->names[k]);
    queries->issued[k] = true;
    queries->begun[k] = true;
    queries->openSlot = slot;
}

void PassTimers::Report() {
    if (!enabled_) return;
    if (ContextQueries* queries = Find(platform::CurrentGLContext())) {
        queries->frameOpen = false;
        if (queries->openSlot >= 0) {
            glEndQuery(GL_TIME_ELAPSED);
            queries->openSlot = -1;
        }
        for (int k = 0; k < kPassSlotCount; ++k) {
            const auto i = static_cast<size_t>(k);
            if (!queries->issued[i]) continue;
            GLuint64 nanoseconds = 0;
            glGetQueryObjectui64v(queries->names[i], GL_QUERY_RESULT, &nanoseconds);
            sums_.Add(k, nanoseconds);
            queries->issued[i] = false;
        }
    }
    sums_.FinishFrame(out_);
}

}  // namespace fx::diagnostics
