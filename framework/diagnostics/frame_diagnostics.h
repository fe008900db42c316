// The diagnostics of one effect instance as the frame calls them: the process-wide pass timers
// and the instance's performance log. Both are off unless switched on from outside, and
// neither changes what is drawn.
//
// Where the frame calls in (all on the host's render thread, the instance's GL context
// current):
//   SamplePerformance()  once per frame, after the field targets exist;
//   StartPassTimer(k)    as pass k of the frame's pass table (framework/gpu/passes.h) draws;
//   EndFrame(w, h, s)    last thing of a successful Render (pass-time report, then the log);
//   Release()            from Clean, to delete the instance's GL queries.
#pragma once

#include <string_view>

#include "framework/diagnostics/pass_timers.h"
#include "framework/diagnostics/perf_log.h"

namespace fx::diagnostics {

class FrameDiagnostics {
  public:
    // The process's timers and switch.
    FrameDiagnostics();
    // Explicit ones (tests); neither is owned and both must outlive this object.
    FrameDiagnostics(PassTimers& timers, PerfSwitch& perfSwitch);

    void StartPassTimer(int slot) { timers_.Start(slot); }
    void SamplePerformance() { perf_.Sample(); }
    // `hostWidth` x `hostHeight`: the host viewport; `renderScale`: the scale the frame used.
    void EndFrame(int hostWidth, int hostHeight, double renderScale);
    void Release() { perf_.Release(); }

    const PerfLog& Perf() const { return perf_; }

  private:
    PassTimers& timers_;
    PerfLog perf_;
};

// The plugin's name from the library's plugin-information record (at most 16 characters);
// empty when the library registered none.
std::string_view RegisteredPluginName();

}  // namespace fx::diagnostics
