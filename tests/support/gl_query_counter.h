// Counts the GL state queries (glGet* of state, glIs*) a loaded plugin makes: the executable
// that links this exports its own glGetIntegerv, glIsEnabled, ... (forwarding to the system's),
// and a plugin's loader finds those first in the process. Only calls from outside the
// executable count (the host's own queries, fxhost's among them, do not). The executable needs
// ENABLE_EXPORTS.
#pragma once

namespace fxcount {

// Starts a count from zero.
void StartCountingStateQueries();
// Stops counting and returns the queries made since the start.
long StopCountingStateQueries();

}  // namespace fxcount
