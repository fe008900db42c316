/*
 * Closes a frame's diagnostics: reports the pass times, then logs the step under the plugin's
 * registered name if the performance switch is on.
 */
#include "framework/diagnostics/frame_diagnostics.h"

#include <cstring>

#include "sdk/ffgl/registration.h"

namespace fx::diagnostics {

FrameDiagnostics::FrameDiagnostics()
    : FrameDiagnostics(PassTimers::Process(), PerfSwitch::Process()) {}

FrameDiagnostics::FrameDiagnostics(PassTimers& timers, PerfSwitch& perfSwitch)
    : timers_(timers), perf_(perfSwitch) {}

void FrameDiagnostics::EndFrame(int hostWidth, int hostHeight, double renderScale) {
    timers_.Report();
    if (perf_.On()) perf_.LogStep(hostWidth, hostHeight, renderScale, RegisteredPluginName());
}

std::string_view RegisteredPluginName() {
    const ffgl::PluginRegistration* registration = ffgl::PluginRegistration::Active();
    if (registration == nullptr) return {};
    const auto& name = registration->Info().pluginName;
    // The record's field is zero-padded and has no terminator when the name fills it.
    const void* end = std::memchr(name, '\0', sizeof name);
    // The length runs to the first zero byte, or over the whole field if there is none: "Globe"
    // gives 5. The result is a view, not a copy.
    const size_t length =
        end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - name) : sizeof name;
    return {name, length};
}

}  // namespace fx::diagnostics
