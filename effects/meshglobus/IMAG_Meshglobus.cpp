#include "effects/meshglobus/IMAG_Meshglobus.h"

#include "fx_glsl_meshglobus.h"

using ffglqs::ParamRange;

IMAG_Meshglobus::IMAG_Meshglobus() {
    AddParam(ParamRange::Create("Grid", 24.0f, {4.0f, 80.0f}));     // cells across the height
    AddParam(ParamRange::Create("Bulge", 0.7f, {0.0f, 1.0f}));      // grid -> sphere
    AddParam(ParamRange::Create("Line", 0.4f, {0.0f, 1.0f}));       // line width
    AddParam(ParamRange::Create("Image", 0.25f, {0.0f, 1.0f}));     // picture added to lines
    AddParam(ParamRange::Create("Spin", 0.2f, {0.0f, 2.0f}));       // sphere spin speed
    AddParam(ParamRange::Create("Volume_3D", 0.0f, {0.0f, 1.0f}));  // volume lighting
    AddParam(ParamRange::Create("Mix", 1.0f, {0.0f, 1.0f}));        // effect over the input
    // The globe's grid scrolls 2 cells per second and unit of "Spin"; the shader reads the
    // accumulated phase, so turning "Spin" changes only the speed.
    AddPhase("spinPhase", "Spin", 2.0);
    NameEffectSource(fx::glsl::kMeshglobusFSFile);
    // No studio relief, automatic debris material 6 ("Light"), full-frame scope.
    Configure(fx::glsl::kMeshglobusFS, false, 6, ScopeDefault::kFullFrame);
}
