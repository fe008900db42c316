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

#include "framework/gpu/main_program_switches.h"

namespace fx {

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

// The main program text: ProgramDefines, framework declarations, safe-math overloads, then the
// renamed block (library core and extensions + effect with main renamed to fxMainQor and i_uv
// redirected + wrapper main), every piece after the define block behind its marker. The SDK
// header and the parameter declarations go in front of it at compile time.
std::string AssembleMainProgram(std::string_view effectSource, const ProgramFlags& flags);

// A variant of the main program: the same text with VariantDefines behind ProgramDefines, so
// that the library and the wrapper leave the switched-off stages out.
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
