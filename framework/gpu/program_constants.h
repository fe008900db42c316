// Numbers that the C++ side and the programs both decide by, written once here: the C++ reads
// the constants, the programs get them as defines (ProgramConstants) in front of their
// text. Pure data and CPU work: no GL.
#pragma once

#include "sdk/ffglex/defines.h"

namespace fx::gpu {

// The rest gate of the inertia shift: a low-passed displacement shorter than this (frame
// units) moves the picture not at all (FX_REST_GATE).
inline constexpr float kRestGate = 0.0015f;
// How far the inertia taps reach, in frame heights (FX_TAP_REACH).
inline constexpr double kTapReach = 0.04;
// Field texels per side of an inertia block mark (FX_MARK_BLOCK).
inline constexpr int kMarkBlockSide = 8;
// A stage switched by a parameter ("Studio_3D", "Motion", "Volume_3D") runs above this value
// (FX_STAGE_ON), an option switch ("Motion_Mode") above this one (FX_OPTION_ON).
inline constexpr float kStageOn = 0.001f;
inline constexpr float kOptionOn = 0.5f;
// The mask program's mode that makes the whole frame body (FX_MASK_WHOLE_FRAME).
inline constexpr int kMaskModeWholeFrame = 2;

// The constants as switches (FX_REST_GATE 0.0015 and the rest), every float written so that the
// program reads the same float back (their "#define" lines: ProgramConstants().Text()).
ffglex::Defines ProgramConstants();
// `defines` with the constants added behind what it holds.
ffglex::Defines& AddProgramConstants(ffglex::Defines& defines);

}  // namespace fx::gpu
