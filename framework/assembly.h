// Program assembly: turns an effect's GLSL fragment source into the texts the framework
// compiles. The effect is written as an ordinary fragment program with its own main() reading
// i_uv; the assembled main program wraps it in the framework's switches, declarations,
// guarded built-ins, the shared shader library and the wrapper main.
//
// Pure CPU text work: no GL context, no SDK. Nothing here checks or fails; a text that does not
// compile shows up when the program is compiled.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// The pieces an assembled program is made of. Every piece but the first starts on a line of
// its own with a "#line" marker that gives it its own source-string number N (its number here)
// and line numbers (sdk/ffglex/piece_lines.h), so that the compile log can name the piece's
// file and the line inside it (ProgramPieceFiles). Piece 0, kHead, is what comes first: the SDK
// header, the parameter declarations and, in the main program, the define block.
enum class ProgramPiece : int {
    kHead = 0,
    kFrameworkDeclarations,
    kSafeMath,
    kLibraryCore,
    kLibraryExtensions,
    kEffect,
    kWrapperMain,
    kPreDeclarations,
    kPreMain,
    kStateDeclarations,
    kStateMain,
};
inline constexpr int kProgramPieceCount = 11;

// The file of every piece, indexed by its number: the repository's GLSL files, `effectFile`
// for the effect's source and "program head" for kHead.
std::array<std::string_view, kProgramPieceCount> ProgramPieceFiles(std::string_view effectFile);

// "#line <N * kPieceLineBase + 1> N\n": the marker piece N starts with.
std::string PieceMarker(ProgramPiece piece);

// One piece of an assembled text: its number and its text without the marker.
struct AssembledPiece {
    int number = 0;
    std::string_view text;
};

// Cuts an assembled text at its markers, in order; text ahead of the first marker is piece 0.
std::vector<AssembledPiece> SplitPieces(std::string_view text);

// Replaces the first occurrence of the exact 11 characters "void main()" by `replacement`.
// Later occurrences, and sources without one, are left as they are.
std::string RenameFirstMain(std::string_view source, std::string_view replacement);

// Replaces every "i_uv" by "fxUV", scanning on after each replacement. There is no word test:
// "hi_uvx" becomes "hfxUVx".
std::string RedirectInputCoordinate(std::string_view source);

// Replaces every call of the built-in `name` by `replacement`. An occurrence counts when it is
// at the start of `block` or follows a character that is not a letter, digit, '.' or '_', and
// is followed (after blanks and tabs only, never a line break) by '('. Only the name itself is
// replaced; the scan resumes after the inserted text.
std::string RenameCall(std::string_view block, std::string_view name, std::string_view replacement);

// Routes smoothstep, normalize, sqrt, pow, atan, log2 and log (in this order) to the guarded
// overloads fxSmoothstep ... fxLog.
std::string RenameBuiltins(std::string_view block);

// "#define FX_GENERIC_INERTIA G\n#define FX_MAKE_3D M\n#define FX_MOTION_REVEAL R\n
// #define FX_BRAND B" with each value "1" or "0" (no trailing line break).
std::string DefineBlock(const ProgramFlags& flags);

// The variant's switches as defines ("#define FX_VARIANT 1\n#define FX_VARIANT_INERTIA I\n
// #define FX_VARIANT_TAP_MARKS T\n#define FX_VARIANT_VOLUME V\n#define FX_VARIANT_BLEND B\n
// #define FX_VARIANT_STUDIO_3D S\n#define FX_VARIANT_MOTION_REVEAL R"), no trailing line break.
std::string VariantDefineBlock(const StageSwitches& switches);

// The main program text: define block, framework declarations, safe-math overloads, then the
// renamed block (library core and extensions + effect with main renamed to fxMainQor and i_uv
// redirected + wrapper main), every piece after the define block behind its marker. The SDK
// header and the parameter declarations go in front of it at compile time.
std::string AssembleMainProgram(std::string_view effectSource, const ProgramFlags& flags);

// A variant of the main program: the same text with the variant's defines behind the define
// block, so that the library and the wrapper leave the switched-off stages out.
std::string AssembleMainVariant(std::string_view effectSource, const ProgramFlags& flags,
                                const StageSwitches& switches);

// Whether a variant may compile vol3D as a pass-through when "Volume_3D" is at or below 0.001:
// true when the effect's source names vol3D (vol3DPM included) only in calls whose last
// argument is exactly Volume_3D, so that every call would return its colour unchanged. False
// for a source that never names it (nothing to save) or passes anything else.
bool VolumeFollowsParameter(std::string_view effectSource);

// Whether a variant may draw the effect alone, without the blend with the input, when "Mix" is
// exactly 1: true when the effect's source names mixWithInput only in calls whose last argument
// is exactly Mix (every such call then returns the effect's colour and coverage unchanged).
bool BlendFollowsParameter(std::string_view effectSource);

// The pre and state program texts: their declarations, the safe-math overloads, then the
// renamed block (library + effect with main renamed to fxUnusedMainQor, i_uv kept + the pre or
// state main, which calls the effect's fxPre or fxState), every piece behind its marker.
std::string AssemblePreProgram(std::string_view effectSource);
std::string AssembleStateProgram(std::string_view effectSource);

}  // namespace fx
