// The compile-time switches of the main program: what the configuration puts in (ProgramFlags)
// and what a variant leaves out for a frame's settings (StageSwitches), with their defines.
// Shared by program assembly (framework/assembly.h), which puts the defines into the text, and
// the main-program variants (framework/pipeline/main_variants.h), which choose the switches and
// key the program-variant cache on the defines; kept here, below both, so that neither folder
// includes the other's headers.
#pragma once

#include "sdk/ffglex/defines.h"

namespace fx {

// The four compile-time switches of the main program (FX_GENERIC_INERTIA, FX_MAKE_3D,
// FX_MOTION_REVEAL, FX_BRAND), as decided when the effect is configured.
struct ProgramFlags {
    bool genericInertia = false;
    bool make3D = false;
    bool motionReveal = false;
    bool brandEnabled = false;
};

// What a main-program variant leaves out: the stages a frame's settings switch off, removed at
// compile time instead of skipped by a run-time test (which still costs where both sides of a
// branch run). A stage the configured features leave out (ProgramFlags) stays out whatever is
// asked here. The full program, which holds every configured stage behind its run-time test,
// is the one built without switches.
struct StageSwitches {
    enum class Inertia : int { kOff = 0, kTaps = 1, kField = 2 };
    // The generic inertia block: off ("Inertia" 0), the 9 taps per pixel, or the one read of
    // the low-passed field (fxInertiaPre 1).
    Inertia inertia = Inertia::kTaps;
    // With the taps: run them only where the block marks say the rest gate can pass.
    bool tapMarks = false;
    // vol3D's lighting ("Volume_3D" above 0.001); off compiles it as a pass-through.
    bool volume = true;
    // The blend with the untouched input ("Mix" other than 1); off draws the effect alone,
    // without reading the input again.
    bool blend = true;
    bool studio3D = true;      // the studio relief ("Studio_3D" above 0.001)
    bool motionReveal = true;  // the reveal ("Motion_Mode" on and "Motion" above 0.001)

    friend bool operator==(const StageSwitches&, const StageSwitches&) = default;
};

// The main program's switches: FX_GENERIC_INERTIA, FX_MAKE_3D, FX_MOTION_REVEAL and FX_BRAND,
// each 1 or 0, in this order.
inline ffglex::Defines ProgramDefines(const ProgramFlags& flags) {
    ffglex::Defines defines;
    defines.Switch("FX_GENERIC_INERTIA", flags.genericInertia)
        .Switch("FX_MAKE_3D", flags.make3D)
        .Switch("FX_MOTION_REVEAL", flags.motionReveal)
        .Switch("FX_BRAND", flags.brandEnabled);
    return defines;
}

// A variant's switches: FX_VARIANT 1, then FX_VARIANT_INERTIA (0, 1 or 2), FX_VARIANT_TAP_MARKS,
// FX_VARIANT_VOLUME, FX_VARIANT_BLEND, FX_VARIANT_STUDIO_3D and FX_VARIANT_MOTION_REVEAL (each 1
// or 0), in this order. They name the variant among the forms of the main program.
inline ffglex::Defines VariantDefines(const StageSwitches& switches) {
    ffglex::Defines defines;
    defines.Switch("FX_VARIANT", true)
        .Set("FX_VARIANT_INERTIA", static_cast<int>(switches.inertia))
        .Switch("FX_VARIANT_TAP_MARKS", switches.tapMarks)
        .Switch("FX_VARIANT_VOLUME", switches.volume)
        .Switch("FX_VARIANT_BLEND", switches.blend)
        .Switch("FX_VARIANT_STUDIO_3D", switches.studio3D)
        .Switch("FX_VARIANT_MOTION_REVEAL", switches.motionReveal);
    return defines;
}

}  // namespace fx
