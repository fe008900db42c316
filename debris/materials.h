// The debris materials and the per-frame numbers of the debris drive that need no GL: the
// material table, the "Material" option mapping, the frame seed and the debris clock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace fx::debris {

// One material: how its pieces are born, fly, collide and look. Every field is sent to the
// GPU as the uniform of the same name. Units: frame heights and seconds.
struct Material {
    float mG;    // gravity (frame heights / s^2); negative rises; 0..0.5 picks a light random rule
    float mTau;  // drag time constant (s)
    float mInherit;   // share of the body's velocity a piece keeps
    float mPop;       // outward pop speed
    float mSpin;      // spin rate (rad / s)
    float mFlutA;     // flutter amplitude
    float mFlutW;     // flutter frequency (rad / s)
    float mStretch;   // motion stretch
    float mExpand;    // growth over life
    float mTwinkle;   // twinkle depth 0..1
    float mAdditive;  // glow share 0..1
    float mLife;      // nominal life (s)
    float mSizeMin;   // size range: half extent in frame heights
    float mSizeMax;
    float mSpawn;    // spawn-rate factor
    float mDrip;     // > 0: pieces may drip from still, downward-facing edges
    float mQuant;    // > 0.5: pixel quantisation
    float mTurb;     // turbulence
    int mShape;      // shape index 0..8 of the render program
    float mSizeBy;   // how motion strength biases size (sign picks the large or small end)
    float mRest;     // restitution
    float mFric;     // friction
    float mCollide;  // 1: collides with the body, the floor and the side walls
};

inline constexpr int kMaterialCount = 10;

// Rows 0..9: "Fragment", "Solid", "Leaf Paper", "Water", "Viscous", "Gas Fire", "Light",
// "Sparks", "Sand Dust", "Digital".
extern const std::array<Material, kMaterialCount> kMaterials;

// The "Material" option index of a parameter value: nearest integer, halves away from zero.
// A value that is not a finite number is option 0 ("None").
int MaterialOption(float materialValue);

// The table row a "Material" value selects, clamped to 0..9, or nothing for "None" (option 0).
// "Auto" (option 1) selects `autoRow`; option k >= 2 selects row k - 2.
std::optional<int> MaterialRow(float materialValue, int autoRow);

// Debris runs on a frame only when a material is chosen and "Debris" is above 0.001 (and its
// resources are ready).
bool DebrisWanted(float materialValue, float amount);

// The simulation seed of debris frame `n` (1 on the first frame): (n mod 9973) * 0.61803 + 1.
// The same seed serves all four stage passes of a frame; the sequence repeats every 9973 frames.
float FrameSeed(uint32_t n);

// The debris clock after a frame step of `dt` seconds, wrapped at 4096 s.
float AdvanceDebrisTime(float time, float dt);

// Render width / height, or 1.7778 when the height is below 1.
float DebrisAspect(int width, int height);

}  // namespace fx::debris
