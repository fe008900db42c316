/*
 * Builds the GLSL text of the main, variant, pre and state programs from an effect's source and
 * the framework's pieces. The effect's main is renamed so that the framework's own can follow it,
 * and calls to certain built-ins are turned into guarded ones in the library, effect and closing
 * main, but not in the text ahead of them. Each piece after the head sits behind a #line marker,
 * which SplitPieces uses to take a finished text apart again. Two further scans tell whether an
 * effect hands a parameter unchanged to a helper.
 */
#include "assembly.h"

#include <array>
#include <string>
#include <utility>

#include "framework/gpu/program_constants.h"
#include "fx_glsl_library.h"
#include "fx_glsl_wrapper.h"
#include "sdk/ffglex/piece_lines.h"
#include "sdk/ffglqs/program_text.h"

namespace fx {
namespace {

// Matched as exact text: a main written with other spacing or with "(void)" is not found, and the
// source then keeps it.
constexpr std::string_view kMainSignature = "void main()";
constexpr std::string_view kInputCoordinate = "i_uv";
constexpr std::string_view kRedirectedCoordinate = "fxUV";
constexpr std::string_view kEffectMain = "void fxMainQor()";
constexpr std::string_view kUnusedEffectMain = "void fxUnusedMainQor()";

// The built-ins whose calls go through the guarded overloads, in the order they are renamed.
// "log2" comes before "log"; neither can re-match a replacement, which starts "fx" + upper case.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kGuardedBuiltins = {{
    {"smoothstep", "fxSmoothstep"},
    {"normalize", "fxNormalize"},
    {"sqrt", "fxSqrt"},
    {"pow", "fxPow"},
    {"atan", "fxAtan"},
    {"log2", "fxLog2"},
    {"log", "fxLog"},
}};

// The trailing blank belongs to the match, and the same text both writes the markers and finds
// them again.
constexpr std::string_view kLineDirective = "#line ";

// The dot counts as part of a name, so a member such as "v.log(" is not taken for a call of the
// built-in.
bool IsIdentifierOrMember(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.';
}

// Appends a piece so that the next one starts on a line of its own: a piece ending in a
// comment or a preprocessor line must not run into what follows.
void AppendPiece(std::string& out, std::string_view piece) {
    out.append(piece);
    // The test looks at the whole output, so an empty piece behind its marker adds no extra line.
    if (!out.empty() && out.back() != '\n') out.push_back('\n');
}

// Appends a piece behind its marker.
void AppendMarked(std::string& out, ProgramPiece piece, std::string_view text) {
    // A #line directive must start its own line, so `out` has to be empty or end with a line break
    // here.
    out.append(PieceMarker(piece));
    AppendPiece(out, text);
}

std::string Library() {
    std::string library;
    AppendMarked(library, ProgramPiece::kLibraryCore, glsl::kLibraryCore);
    AppendMarked(library, ProgramPiece::kLibraryExtensions, glsl::kLibraryExtensions);
    return library;
}

std::string AssembleSideProgram(ProgramPiece declarationsPiece, std::string_view declarations,
                                std::string_view effectSource, ProgramPiece mainPiece,
                                std::string_view sideMain) {
    std::string block = Library();
    // The input coordinate is not redirected in side programs; only the name of the effect's main
    // changes.
    AppendMarked(block, ProgramPiece::kEffect, RenameFirstMain(effectSource, kUnusedEffectMain));
    block.append(PieceMarker(mainPiece));
    block.append(sideMain);

    // The numbers the C++ side shares with the programs head the text, as in the main program.
    std::string text = gpu::ProgramConstants().Text();
    // Declarations and safe math are added outside RenameBuiltins. If the safe-math text were
    // renamed too, a guard that calls its built-in would end up calling itself. It also has to
    // come before the block, since GLSL needs a function declared before its use.
    AppendMarked(text, declarationsPiece, declarations);
    AppendMarked(text, ProgramPiece::kSafeMath, glsl::kSafeMath);
    text.append(RenameBuiltins(block));
    return text;
}

}  // namespace

// The views are not copies: `effectFile` must outlive the returned array. An entry that is not set
// below stays empty.
std::array<std::string_view, kProgramPieceCount> ProgramPieceFiles(std::string_view effectFile) {
    std::array<std::string_view, kProgramPieceCount> files{};
    auto set = [&files](ProgramPiece piece, std::string_view file) {
        files[static_cast<size_t>(piece)] = file;
    };
    set(ProgramPiece::kHead, "program head");
    set(ProgramPiece::kFrameworkDeclarations, glsl::kFrameworkDeclarationsFile);
    set(ProgramPiece::kSafeMath, glsl::kSafeMathFile);
    set(ProgramPiece::kLibraryCore, glsl::kLibraryCoreFile);
    set(ProgramPiece::kLibraryExtensions, glsl::kLibraryExtensionsFile);
    set(ProgramPiece::kEffect, effectFile);
    set(ProgramPiece::kWrapperMain, glsl::kWrapperMainFile);
    set(ProgramPiece::kPreDeclarations, glsl::kPreDeclarationsFile);
    set(ProgramPiece::kPreMain, glsl::kPreMainFile);
    set(ProgramPiece::kStateDeclarations, glsl::kStateDeclarationsFile);
    set(ProgramPiece::kStateMain, glsl::kStateMainFile);
    return files;
}

std::string PieceMarker(ProgramPiece piece) {
    const size_t number = static_cast<size_t>(piece);
    std::string marker(kLineDirective);
    // Lines count from number * kPieceLineBase + 1, so a reported line alone identifies its piece
    // as long as no piece has more lines than the base.
    marker += std::to_string(number * ffglex::kPieceLineBase + 1);
    marker += ' ';
    marker += std::to_string(number);
    marker += '\n';
    return marker;
}

std::vector<AssembledPiece> SplitPieces(std::string_view text) {
    std::vector<AssembledPiece> pieces;
    AssembledPiece current;
    size_t start = 0;
    size_t line = 0;
    while (line < text.size()) {
        const size_t end = text.find('\n', line);
        // A last line without a line break ends at the text's end, which also ends the loop.
        const size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (text.substr(line, kLineDirective.size()) == kLineDirective) {
            const bool emptyHead = pieces.empty() && line == start;  // text starts with a marker
            if (!emptyHead) {
                current.text = text.substr(start, line - start);
                pieces.push_back(current);
            }
            // "#line L N": the piece number is the second number.
            const std::string_view directive = text.substr(line, next - line);
            const size_t blank = directive.find(' ', kLineDirective.size());
            int number = 0;
            for (size_t k = blank + 1; blank != std::string_view::npos && k < directive.size() &&
                                       directive[k] >= '0' && directive[k] <= '9';
                 ++k) {
                number = number * 10 + (directive[k] - '0');
            }
            current.number = number;
            start = next;
        }
        line = next;
    }
    // The remainder is added even when empty, so the result has at least one piece, also for an
    // empty text.
    current.text = text.substr(start);
    pieces.push_back(current);
    return pieces;
}

std::string RenameFirstMain(std::string_view source, std::string_view replacement) {
    std::string out(source);
    const size_t at = out.find(kMainSignature);
    // Only the first match is replaced, and a source without one comes back unchanged.
    if (at != std::string::npos) out.replace(at, kMainSignature.size(), replacement);
    return out;
}

// Replaces plain text without checking name boundaries, unlike RenameCall, so an occurrence inside
// a longer name changes as well.
std::string RedirectInputCoordinate(std::string_view source) {
    std::string out;
    out.reserve(source.size());
    size_t from = 0;
    for (size_t at = source.find(kInputCoordinate); at != std::string_view::npos;
         at = source.find(kInputCoordinate, from)) {
        out.append(source.substr(from, at - from));
        out.append(kRedirectedCoordinate);
        // The search goes on in the source behind the match, so inserted text is never scanned
        // again.
        from = at + kInputCoordinate.size();
    }
    out.append(source.substr(from));
    return out;
}

// Renames `name` only where it stands as a whole name followed by an opening parenthesis, with
// blanks or tabs allowed between. With "pow" to "fxPow", "a.pow(x) + pow (y)" becomes "a.pow(x) +
// fxPow (y)": the first is a member, and the second keeps its blank.
std::string RenameCall(std::string_view block, std::string_view name,
                       std::string_view replacement) {
    std::string out;
    out.reserve(block.size() + block.size() / 16);
    size_t copied = 0;  // block[0, copied) is already in `out`
    size_t from = 0;
    // An empty name matches everywhere and would never move the search forward at a parenthesis,
    // so it skips the loop and the block is copied as it is.
    while (!name.empty()) {
        const size_t at = block.find(name, from);
        if (at == std::string_view::npos) break;
        const bool boundaryBefore = at == 0 || !IsIdentifierOrMember(block[at - 1]);
        size_t next = at + name.size();
        while (next < block.size() && (block[next] == ' ' || block[next] == '\t')) ++next;
        // This also settles the end of the name: "log" found in "log2(" is followed by "2", so it
        // is no call of "log".
        const bool isCall = next < block.size() && block[next] == '(';
        if (boundaryBefore && isCall) {
            out.append(block.substr(copied, at - copied));
            out.append(replacement);
            // Only the name is skipped; the blanks and the parenthesis are copied with the next
            // stretch.
            copied = at + name.size();
            from = copied;
        } else {
            from = at + 1;
        }
    }
    out.append(block.substr(copied));
    return out;
}

std::string RenameBuiltins(std::string_view block) {
    std::string text(block);
    for (const auto& [builtin, guarded] : kGuardedBuiltins)
        text = RenameCall(text, builtin, guarded);
    return text;
}

namespace {

// `switches` may be null, which gives the general program; a variant differs from it only by the
// extra defines.
std::string AssembleMain(std::string_view effectSource, const ProgramFlags& flags,
                         const StageSwitches* switches) {
    std::string block = Library();
    // The redirection covers the effect's text alone, so the library and the wrapper's main keep
    // any use of the original coordinate.
    AppendMarked(block, ProgramPiece::kEffect,
                 RedirectInputCoordinate(RenameFirstMain(effectSource, kEffectMain)));
    block.append(PieceMarker(ProgramPiece::kWrapperMain));
    block.append(glsl::kWrapperMain);

    // The defines come first because a macro affects only the text after it. This head has no
    // marker, so SplitPieces returns it as the first piece.
    std::string text = ProgramDefines(flags).Text();
    if (switches != nullptr) text += VariantDefines(*switches).Text();
    text += gpu::ProgramConstants().Text();
    AppendMarked(text, ProgramPiece::kFrameworkDeclarations, glsl::kFrameworkDeclarations);
    AppendMarked(text, ProgramPiece::kSafeMath, glsl::kSafeMath);
    text.append(RenameBuiltins(block));
    return text;
}

std::string_view Trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::string AssembleMainProgram(std::string_view effectSource, const ProgramFlags& flags) {
    return AssembleMain(effectSource, flags, nullptr);
}

std::string AssembleMainVariant(std::string_view effectSource, const ProgramFlags& flags,
                                const StageSwitches& switches) {
    return AssembleMain(effectSource, flags, &switches);
}

namespace {

// True when `source` names `name` (or, with `pmToo`, name + "PM") only in calls whose last
// argument is exactly `parameter`, and names it at least once.
bool CallsEndWithParameter(std::string_view source, std::string_view name, bool pmToo,
                           std::string_view parameter) {
    bool called = false;
    // Each mention has to pass, even one in a comment or a function's definition. The answer is
    // therefore cautious: one mention that is not a matching call makes it false.
    for (size_t at = source.find(name); at != std::string_view::npos;
         at = source.find(name, at + 1)) {
        // The name, then an opening parenthesis after blanks.
        size_t open = at + name.size();
        if (pmToo && source.substr(open, 2) == "PM") open += 2;
        while (open < source.size() && (source[open] == ' ' || source[open] == '\t')) ++open;
        if (open >= source.size() || source[open] != '(') return false;
        // The last argument: from the last comma at depth 1 to the matching parenthesis.
        int depth = 0;
        // Only commas at depth 1 separate this call's arguments. In "vol3D(c, f(a, b), Volume_3D)"
        // the comma inside f is at depth 2 and is passed over, leaving "Volume_3D" as the last
        // argument.
        size_t lastComma = std::string_view::npos;
        size_t close = std::string_view::npos;
        for (size_t k = open; k < source.size(); ++k) {
            const char c = source[k];
            if (c == '(') ++depth;
            if (c == ')' && --depth == 0) {
                close = k;
                break;
            }
            if (c == ',' && depth == 1) lastComma = k;
        }
        // An unclosed call or one with a single argument fails here, before npos can enter the
        // arithmetic below.
        if (close == std::string_view::npos || lastComma == std::string_view::npos) return false;
        // The comparison is on text, blanks around it aside: "Volume_3D * 0.5" does not count as
        // the parameter.
        if (Trimmed(source.substr(lastComma + 1, close - lastComma - 1)) != parameter) return false;
        called = true;
    }
    return called;
}

}  // namespace

bool VolumeFollowsParameter(std::string_view source) {
    return CallsEndWithParameter(source, "vol3D", true, "Volume_3D");
}

bool BlendFollowsParameter(std::string_view source) {
    // Without the "PM" form, a longer name such as "mixWithInputPM(" makes the answer false,
    // because no parenthesis follows the searched name.
    return CallsEndWithParameter(source, "mixWithInput", false, "Mix");
}

std::string AssemblePreProgram(std::string_view effectSource) {
    return AssembleSideProgram(ProgramPiece::kPreDeclarations, glsl::kPreDeclarations, effectSource,
                               ProgramPiece::kPreMain, glsl::kPreMain);
}

std::string AssembleStateProgram(std::string_view effectSource) {
    return AssembleSideProgram(ProgramPiece::kStateDeclarations, glsl::kStateDeclarations,
                               effectSource, ProgramPiece::kStateMain, glsl::kStateMain);
}

}  // namespace fx
