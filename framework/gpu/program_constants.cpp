/*
 * Copies the shared constants into a set of defines, either the caller's or a new one.
 */
#include "framework/gpu/program_constants.h"

namespace fx::gpu {

ffglex::Defines& AddProgramConstants(ffglex::Defines& d) {
    d.Set("FX_REST_GATE", kRestGate);
    // kTapReach is a double; the cast hands it over as a float.
    d.Set("FX_TAP_REACH", static_cast<float>(kTapReach));
    d.Set("FX_MARK_BLOCK", kMarkBlockSide);
    d.Set("FX_STAGE_ON", kStageOn);
    d.Set("FX_OPTION_ON", kOptionOn);
    d.Set("FX_MASK_WHOLE_FRAME", kMaskModeWholeFrame);
    return d;
}

ffglex::Defines ProgramConstants() {
    ffglex::Defines d;
    return AddProgramConstants(d);
}

}  // namespace fx::gpu
