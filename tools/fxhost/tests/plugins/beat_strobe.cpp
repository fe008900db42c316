// A beat-driven test effect: band 0 strobes white for the eighth of a beat either side of
// every beat (four beats to a bar, from the bar phase of code 38) and is black otherwise,
// black too before any beat information arrived; band 1 is (bar phase, bpm / 256, 1 once beat
// information arrived); band 2 is elements 0, 8 and 15 of its 16-element buffer parameter
// "Spectrum" (an audio spectrum), band 3 their mean. The other bands are black.
#include <cmath>

#include "band_effect.h"

namespace band {

const PluginInfo kInfo{2, 1, {'T', 'B', 'S', 'T'}, "Beat Strobe", kTypeEffect};
const Param kParams[] = {{"Spectrum", kParamBuffer, 16}};
const uint32_t kParamCount = 1;

void BandColours(const State& state, Colour (&bands)[kBands]) {
    for (Colour& c : bands) c = {0, 0, 0, 1};
    const double beat = double(state.barPhase) * 4 + 0.125;
    const bool on = state.beats > 0 && beat - std::floor(beat) < 0.25;
    bands[0] = on ? Colour{1, 1, 1, 1} : Colour{0, 0, 0, 1};
    bands[1] = {state.barPhase, state.bpm / 256, state.beats > 0 ? 1.0f : 0.0f, 1};
    bands[2] = {state.buffer[0], state.buffer[8], state.buffer[15], 1};
    float sum = 0;
    for (float v : state.buffer) sum += v;
    bands[3] = {sum / 16, 0, 0, 1};
}

}  // namespace band

FX_BAND_EFFECT_EXPORTS
