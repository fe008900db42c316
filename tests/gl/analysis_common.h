// Shared bits of the body-analysis pass tests: the reference curves the programs use and the
// per-frame values the pipeline computes on the CPU before it sends them as uniforms.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>

#include "framework/gpu/program_constants.h"
#include "fx_analysis_glsl.h"
#include "gl_harness.h"

namespace fxtest::analysis {

inline double Smoothstep(double e0, double e1, double x) {
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// Rec. 601 luma of a colour.
inline double Luma(double r, double g, double b) {
    return 0.299 * r + 0.587 * g + 0.114 * b;
}

// The pipeline's per-frame factor normalised to 60 frames per second: base^(60 * dt), sent as
// `amin` = 1 - (0.9 * Edge_Smooth)^(60 dt) and as `decay` = clamp(Motion_Decay, 0, 0.999)^(60 dt).
inline float PerFrame(double base, double dt) {
    return static_cast<float>(std::pow(base, 60.0 * dt));
}
inline float Amin(double edgeSmooth, double dt) {
    return static_cast<float>(1.0 - std::pow(0.9 * edgeSmooth, 60.0 * dt));
}
inline float Decay(double motionDecay, double dt) {
    return PerFrame(std::clamp(motionDecay, 0.0, 0.999), dt);
}

// Builds one analysis program with the helper vertex stage.
inline Program BuildAnalysis(const char* name, const char* fragment) {
    return BuildProgram(name, fx::glsl::kHelperVS, fragment);
}

// The mask program as the framework compiles it: the shared constants defined right after its
// version line.
inline Program BuildMaskField() {
    const std::string defined =
        ffglex::WithDefines(fx::glsl::kMaskFieldFS, fx::gpu::ProgramConstants());
    return BuildAnalysis("mask field", defined.c_str());
}

}  // namespace fxtest::analysis
