// Counts the GL calls a loaded plugin makes, by kind: state queries, framebuffer binds, draws,
// objects made. The executable that links this exports its own GL entry points (every one our
// SDK's loader resolves, sdk/gl/gl_functions.inc, and the other state queries: glGetDoublev,
// glIsRenderbuffer, glIsSampler), each forwarding to the system's, and a plugin's loader finds
// those first in the process. A call counts by where it comes from (its return address): from
// one library, or from anywhere outside the executable, so that the host's own calls do not.
// Used by the ABI tests and fx_output_bench; the executable needs ENABLE_EXPORTS.
#pragma once

namespace fxcount {

// What the counted code called since the last reset.
struct GlCalls {
    long calls = 0;         // every counted entry point
    long queries = 0;       // every glGet* and glIs*, glGetError included
    long stateQueries = 0;  // glGet of context state (integers, booleans, floats, doubles, and
                            // of attachments, texture levels) and glIs*
    long getIntegerv = 0;
    long framebufferBinds = 0;
    long draws = 0;
    long objectsMade = 0;  // names made by glGen* (their count), objects by glCreate*
};

// Counts the calls from outside the executable from now on (what was counted stays).
void CountCallsFromOutside();
// Counts the calls from the loaded library that holds `address` from now on (what was counted
// stays); an address in no library counts nothing.
void CountCallsFrom(const void* address);
// Stops counting; the counts stay.
void StopCountingCalls();
// Back to zero.
void ResetCalls();
GlCalls CountedCalls();

// The state queries of a stretch of calls from outside the executable: starts a count from zero,
void StartCountingStateQueries();
// and stops it, giving the state queries made since the start.
long StopCountingStateQueries();

}  // namespace fxcount
