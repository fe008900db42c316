// The parameter table hosts must see for Qori Meshglobus, in host order: the expectation the
// configuration tests and the binary-interface tests both check against.
#pragma once

#include <string>
#include <vector>

namespace fxtest {

// Supplies one fixed, ordered table of expected parameter rows, built on first use and then shared
// read-only by its callers. Row position carries meaning, so inserting or moving a row shifts the
// expected index of those after it. In rows with options, min is 0 and max is the last option's
// index: Material lists 12 labels, so its range is 0 to 11.
struct ExpectedParam {
    const char* name;
    const char* display;
    float min, max, def;
    std::vector<std::string> options;  // empty for range parameters
};

// Being inline, the function has a single table per program even when several test files include
// this header. The returned reference stays valid until static destruction at exit.
inline const std::vector<ExpectedParam>& MeshglobusParameters() {
    static const std::vector<ExpectedParam> rows = {
        {"Grid", "Grid", 4, 80, 24, {}},
        {"Bulge", "Bulge", 0, 1, 0.7f, {}},
        {"Line", "Line", 0, 1, 0.4f, {}},
        {"Image", "Image", 0, 1, 0.25f, {}},
        {"Spin", "Spin", 0, 2, 0.2f, {}},
        {"Volume_3D", "Volume 3D", 0, 1, 0, {}},
        {"Mix", "Mix", 0, 1, 1, {}},
        {"Motion_Mode", "Motion Mode", 0, 1, 0, {"No Motion", "Motion"}},
        {"Motion", "Motion", 0, 1, 1, {}},
        {"Motion_Sens", "Motion Sens", 0, 1, 0.6f, {}},
        {"Motion_Decay", "Motion Decay", 0, 0.99f, 0.92f, {}},
        {"Debris", "Debris", 0, 1, 0.35f, {}},
        {"Collide", "Collide", 0, 1, 1, {}},
        {"Ground", "Ground", 0, 1, 1, {}},
        {"Material",
         "Material",
         0,
         11,
         0,
         {"None", "Auto", "Fragment", "Solid", "Leaf Paper", "Water", "Viscous", "Gas Fire",
          "Light", "Sparks", "Sand Dust", "Digital"}},
        {"Edge_Smooth", "Edge Smooth", 0, 1, 0.8f, {}},
        {"Inertia", "Inertia", 0, 2, 1, {}},
        {"Scope", "Scope", 0, 1, 0, {"Full Frame", "Person"}},
        {"Mask_Source", "Mask Source", 0, 1, 0, {"Alpha (QorAlpha)", "Luma Key"}},
        {"Luma_Key", "Luma Key", 0, 1, 0.12f, {}},
        {"Render_Scale", "Render Scale", 0, 3, 0, {"Auto", "Full", "75%", "50%"}},
    };
    return rows;
}

}  // namespace fxtest
