// The cheaper forms of the frame's passes, as one table. Every row names the pass, the form that
// ships, its faithful twin (the name FX_REFERENCE_PASSES takes), the defines that tell the two
// apart in the program text, when the form may run (from the frame's facts), whether it gives
// the faithful pictures bit for bit or within a stated tolerance, and the texel reads per pixel
// of both on a GPU. The plugin runs a form wherever it is eligible and its faithful twin is not
// selected; the tests compare every row's two forms on frames and compile both texts, and
// fx_output_bench measures every row against its twin.
//
// Pure data and CPU work: no GL.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/gpu/passes.h"

namespace fx::gpu {

// One value per row of kForms, in table order.
enum class Form : uint8_t {
    kPhysicsOnePass,
    kGradientPrepass,
    kMainVariant,
    kMarkedTaps,
    kHistoryTwoPasses,
    kStabiliserNearest,
    kFlatMaskBlur,
    kMaskWithMotion,
    kNoMarksOnSoftware,
    kSmallBlurChannel,
    kLowPassChannels,
    kDebrisTiled,
    kDebrisScatterTiles,
    kDebrisSplitTiles,
    kDebrisShapePrograms,
    kDebrisCopyBlit,
    kDebrisCopyNearest,
    kCount
};
inline constexpr size_t kFormCount = static_cast<size_t>(Form::kCount);

// The passes selected in their faithful form: a set of rows (tests and benchmarks; none in a
// show).
class ReferencePasses {
  public:
    bool Faithful(Form form) const { return faithful_[static_cast<size_t>(form)]; }
    // Whether the form may run: its faithful twin is not selected.
    bool Allows(Form form) const { return !Faithful(form); }
    void Select(Form form, bool faithful = true) {
        faithful_[static_cast<size_t>(form)] = faithful;
    }
    bool operator==(const ReferencePasses&) const = default;

  private:
    std::array<bool, kFormCount> faithful_{};
};

// What a frame's forms are decided by, worked out once per frame (the analysis stage fills
// them before its first pass; the debris stage adds what only its draw can know).
struct FrameFacts {
    // The host's input texture: its allocation and whether it holds 8-bit colour (GL_RGBA8).
    // Asked of GL only where a form depends on them (inputKnown).
    bool inputKnown = false;
    int inputWidth = 0;
    int inputHeight = 0;
    bool inputEightBit = false;
    // The steadied input target meets the input's texels one to one (8-bit colour).
    bool stabiliserMeetsInput = false;
    // The mask program makes the whole frame body (mask 1 at every texel).
    bool wholeFrameMask = false;
    // A later pass reads the motion field this frame.
    bool motionFieldRead = false;
    // The context's renderer is a software one, which runs both sides of every branch.
    bool softwareRenderer = false;
    // Debris: the copy of the effect's output meets the output's pixels one to one (full
    // render size), its source needs none of the copy's clamps (premultiplied), and the host's
    // framebuffer and state take a blit as they take the draw.
    bool debrisCopyOwnTexels = false;
    bool debrisSourcePremultiplied = false;
    bool hostTakesExactBlit = false;
};

// How close a form's pictures are to its faithful twin's: the largest difference of a channel
// in 8-bit steps over the comparison's frames (12 frames of the walking figure at 160 x 120,
// each form in an instance of its own); 0: bit for bit.
struct FormTolerance {
    int steps = 0;
};

struct FormRow {
    Form id;
    Pass pass;             // the pass the form belongs to (for a pair of passes, the first)
    const char* name;      // what the form does
    const char* faithful;  // FX_REFERENCE_PASSES name of its faithful twin
    // Defines the form's program text has and its twin's has not ("" where the two differ in
    // something else: a target's format, a sampler, a draw), and the reverse.
    const char* defines;
    const char* faithfulDefines;
    const char* eligible;  // when the form may run, in words
    bool (*eligibleFor)(const FrameFacts&);
    FormTolerance tolerance;
    const char* reads;  // texel reads per pixel on a GPU: form, then the faithful twin
    // fx_output_bench: the frame (its settings, "Name=value" pairs separated by ";") that shows
    // the form, and the faithful names both sides of the comparison take as well (so that the
    // form runs at all on the renderer measured).
    const char* benchSettings;
    const char* benchBase;
};

namespace form_rules {
constexpr bool Always(const FrameFacts&) {
    return true;
}
constexpr bool StabiliserMeetsInput(const FrameFacts& f) {
    return f.stabiliserMeetsInput;
}
constexpr bool WholeFrameMask(const FrameFacts& f) {
    return f.wholeFrameMask;
}
constexpr bool MotionFieldRead(const FrameFacts& f) {
    return f.motionFieldRead;
}
constexpr bool SoftwareRenderer(const FrameFacts& f) {
    return f.softwareRenderer;
}
constexpr bool DebrisCopyOwnTexels(const FrameFacts& f) {
    return f.debrisCopyOwnTexels;
}
constexpr bool DebrisCopyAsBlit(const FrameFacts& f) {
    return f.debrisCopyOwnTexels && f.debrisSourcePremultiplied && f.hostTakesExactBlit;
}
}  // namespace form_rules

// Frames of fx_output_bench.
inline constexpr const char* kBenchDefaults = "";
inline constexpr const char* kBenchPerson = "Scope=Person";
inline constexpr const char* kBenchDebris = "Scope=Person;Material=Sparks;Debris=1";
inline constexpr const char* kBenchReveal = "Motion_Mode=Motion";

inline constexpr FormRow kForms[kFormCount] = {
    {Form::kPhysicsOnePass,
     Pass::kPhysics,
     "one pass writing the spring and physics fields",
     "physics",
     "",
     "FX_PHYSICS_TWO_PASS",
     "always",
     form_rules::Always,
     {},
     "169 bilinear per field texel; faithful 2 passes x (3 + 25 x 6 + 16) = 338",
     kBenchDefaults,
     "gradients"},
    {Form::kGradientPrepass,
     Pass::kPhysics,
     "flow window reads a gradient prepass",
     "gradients",
     "FX_GRADIENT_PREPASS",
     "",
     "always",
     form_rules::Always,
     {6},  // the springs run on their own: rounding of the prepass adds up (12 frames)
     "3 + 25 + 16 = 44 bilinear per field texel + the prepass's 6 fetches per padded texel "
     "(about 6.3 per field texel); faithful 169",
     kBenchDefaults,
     ""},
    {Form::kMainVariant,
     Pass::kMain,
     "program variant without the stages the settings switch off",
     "main",
     "FX_VARIANT 1",
     "",
     "once the variant of the frame's settings is built and primed (the full program until "
     "then)",
     form_rules::Always,
     {},
     "defaults: 4 + the 9 taps only in marked blocks, 2 of the effect at \"Mix\" 1; faithful 12 "
     "(every stage the settings switch off still reads on a software renderer: 20)",
     kBenchDefaults,
     ""},
    {Form::kMarkedTaps,
     Pass::kMain,
     "inertia taps only in marked 8 x 8 field blocks",
     "inertia-taps",
     "FX_VARIANT_TAP_MARKS 1",
     "",
     "a variant with the taps, the block marks made",
     form_rules::Always,
     {},
     "1 mark fetch, the 9 taps only in blocks where the rest gate can pass, + 64 / 64 + reach "
     "per block of the field; faithful 9 taps at every pixel",
     kBenchDefaults,
     "inertia-marks"},
    {Form::kHistoryTwoPasses,
     Pass::kHistory,
     "changed texels first, then their counts",
     "history",
     "FX_HISTORY_CHANGES_TEXTURE",
     "",
     "the motion reveal on",
     form_rules::Always,
     {},
     "2 + 3 gathers + 6 fetches = 11 per pixel of the steadied input; faithful 9 x 2 + 5 = 23",
     kBenchReveal,
     ""},
    {Form::kStabiliserNearest,
     Pass::kInputStabilisation,
     "input and last result read nearest",
     "stabiliser-pixels",
     "",
     "",
     "the steadied target meets the 8-bit input's texels one to one",
     form_rules::StabiliserMeetsInput,
     {},
     "2 nearest per pixel of the steadied input; faithful 2 bilinear (the same reads on a GPU)",
     kBenchPerson,
     ""},
    {Form::kFlatMaskBlur,
     Pass::kBlurHorizontal,
     "a whole-frame mask's blurs written without reading them",
     "blur",
     "FX_BLUR_FLAT_MASK",
     "",
     "the mask is the whole frame (\"Scope\" \"Full Frame\")",
     form_rules::WholeFrameMask,
     {},
     "2 x 1 per field texel; faithful 2 passes x (1 + 9 + 15) = 50",
     kBenchDefaults,
     ""},
    {Form::kMaskWithMotion,
     Pass::kMask,
     "the mask pass writes the motion field as a second output",
     "mask-motion",
     "FX_MASK_WITH_MOTION",
     "",
     "a later pass reads the motion field",
     form_rules::MotionFieldRead,
     {},
     "4 input + 5 motion = 9 per field texel; faithful 2 passes, 4 + 4 + 5 = 13",
     kBenchDebris,
     ""},
    {Form::kNoMarksOnSoftware,
     Pass::kInertiaMarks,
     "block marks left out on a software renderer",
     "inertia-marks",
     "FX_VARIANT_TAP_MARKS 0",
     "",
     "the renderer is a software one",
     form_rules::SoftwareRenderer,
     {},
     "on a software renderer, which runs both sides of the branch: 9 taps at every pixel "
     "instead of 1 mark fetch + 9 taps + the marks' 64 / 64 + reach per block; a GPU keeps the "
     "marks",
     kBenchDefaults,
     ""},
    {Form::kSmallBlurChannel,
     Pass::kFieldStabilisation,
     "the small blur also written to a one-channel field the main pass reads",
     "small-blur",
     "",
     "",
     "always",
     form_rules::Always,
     {},
     "1 read of a one-channel half-float field (2 bytes); faithful the same read of a "
     "four-channel one (8 bytes)",
     kBenchDefaults,
     ""},
    {Form::kLowPassChannels,
     Pass::kLowPass,
     "the low-passed displacement in two channels",
     "low-pass-field",
     "",
     "",
     "render size above 4 MP",
     form_rules::Always,
     {},
     "1 read of a two-channel half-float field per pixel (4 bytes); faithful four channels "
     "(8 bytes)",
     kBenchDefaults,
     ""},
    {Form::kDebrisTiled,
     Pass::kDebrisRender,
     "only the pieces that can touch a pixel's 16 x 16 tile",
     "debris",
     "FX_DEBRIS_TILED 1",
     "",
     "always",
     form_rules::Always,
     {1},  // uv from the pixel's position, where the faithful pass interpolates it
     "1 + in tiles with pieces 7 + 6 max(1, n), n the pieces that reach the tile; faithful 6 + "
     "96 x 3 = 294 (every shape's atlas read on a software renderer: 1350)",
     kBenchDebris,
     ""},
    {Form::kDebrisScatterTiles,
     Pass::kDebrisTiles,
     "each piece marks the tiles it can reach",
     "debris-tiles",
     "FX_DEBRIS_SCATTER 1",
     "",
     "the tiled render",
     form_rules::Always,
     {},
     "4 per tile texel for each piece whose reach holds it + 4 per vertex (96 x 12); faithful "
     "96 x 4 = 384 per tile texel",
     kBenchDebris,
     ""},
    {Form::kDebrisSplitTiles,
     Pass::kDebrisRender,
     "tiles without pieces drawn by a program without the piece loop",
     "debris-split",
     "FX_DEBRIS_EMPTY_TILES 1",
     "",
     "the tiled render, 16-pixel points available",
     form_rules::Always,
     {},
     "1 per pixel, the piece program only in tiles with pieces; faithful the piece program's "
     "7 + 6 max(1, n) at every pixel",
     kBenchDebris,
     ""},
    {Form::kDebrisShapePrograms,
     Pass::kDebrisRender,
     "a program for the material's one shape",
     "debris-shapes",
     "FX_DEBRIS_SHAPE",
     "",
     "the tiled render, once the shape's program is built",
     form_rules::Always,
     {},
     "the same reads on a GPU; a software renderer runs every shape's atlas read in the "
     "all-shape program: 6 + 9 x 6 per piece instead of 6 + 6",
     kBenchDebris,
     ""},
    {Form::kDebrisCopyBlit,
     Pass::kDebrisRender,
     "the effect's output copied by a blit",
     "debris-copy",
     "",
     "",
     "full render size, a premultiplied source, a host framebuffer that takes the blit exactly",
     form_rules::DebrisCopyAsBlit,
     {},
     "0 (no fragment program); faithful 1 per pixel",
     kBenchDebris,
     ""},
    {Form::kDebrisCopyNearest,
     Pass::kDebrisRender,
     "the copy read nearest",
     "debris-copy-nearest",
     "",
     "",
     "full render size",
     form_rules::DebrisCopyOwnTexels,
     {},
     "1 nearest per pixel; faithful 1 bilinear (the same read on a GPU)",
     kBenchDebris,
     "debris-copy"},
};

constexpr const FormRow& FormRowOf(Form form) {
    return kForms[static_cast<size_t>(form)];
}

// Whether `form` runs on a frame with these facts: eligible, and its faithful twin not selected.
inline bool FormRuns(Form form, const ReferencePasses& reference, const FrameFacts& facts) {
    return !reference.Faithful(form) && FormRowOf(form).eligibleFor(facts);
}

// Whether a GL renderer string names a software renderer (Mesa's llvmpipe, softpipe or swrast),
// which runs both sides of every branch.
bool NamesSoftwareRenderer(std::string_view renderer);

// The row whose faithful twin is called `name` (exactly), if any.
std::optional<Form> FormByFaithfulName(std::string_view name);

// Parses a comma-separated list of faithful names (spaces around a name are ignored): "all"
// selects every faithful form, an empty text none. Names of no row are left out and listed in
// `unknown` (comma-separated, in the order given) when it is given.
ReferencePasses ParseReferencePasses(std::string_view list, std::string* unknown = nullptr);

// The value of "FX_REFERENCE_PASSES" now, parsed (nothing selected when it is not set). Names
// of no row are reported once per process on the standard error stream.
ReferencePasses ReferencePassesFromEnvironment();

}  // namespace fx::gpu
