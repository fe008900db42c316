// The layout of the assembled main, pre and state texts, with the Meshglobus source: which
// pieces appear behind their markers and in what order, that each piece is its file (with the
// built-in calls routed where the renamed block holds it), and what the effect's piece was
// turned into. What the texts do when compiled (the switches, the guarded built-ins, the side
// programs' clamps, the compile log naming a piece's file and line) is checked on GL in
// tests/gl/assembled_programs_test.cpp and library_*_test.cpp, and offline by glslang in
// glsl_validate_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "assembly.h"
#include "framework/gpu/program_constants.h"
#include "fx_glsl_library.h"
#include "fx_glsl_meshglobus.h"
#include "fx_glsl_wrapper.h"

namespace {

using fx::ProgramPiece;
using fx::glsl::kMeshglobusFS;

size_t Count(std::string_view text, std::string_view what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

bool Contains(std::string_view text, std::string_view what) {
    return text.find(what) != std::string_view::npos;
}

// Text equal up to the line breaks that end it (a piece ends with one where its file has none).
std::string_view WithoutFinalBreaks(std::string_view text) {
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    return text;
}

// A piece of the renamed block: its file with the guarded built-ins' calls routed.
void ExpectRoutedFile(std::string_view piece, std::string_view file) {
    EXPECT_EQ(WithoutFinalBreaks(piece), WithoutFinalBreaks(fx::RenameBuiltins(file)));
}

// The pieces of an assembled text by number, and their order.
struct Pieces {
    explicit Pieces(std::string_view text) : all(fx::SplitPieces(text)) {}
    std::vector<int> Order() const {
        std::vector<int> order;
        for (const auto& p : all) order.push_back(p.number);
        return order;
    }
    std::string_view operator[](ProgramPiece piece) const {
        for (const auto& p : all)
            if (p.number == static_cast<int>(piece)) return p.text;
        ADD_FAILURE() << "no piece " << static_cast<int>(piece);
        return {};
    }
    std::vector<fx::AssembledPiece> all;
};

std::vector<int> Numbers(std::initializer_list<ProgramPiece> pieces) {
    std::vector<int> out;
    for (ProgramPiece p : pieces) out.push_back(static_cast<int>(p));
    return out;
}

// No call of a guarded built-in survives in a renamed piece.
void ExpectRouted(std::string_view piece) {
    for (const char* call : {" smoothstep(", " sqrt(", " pow(", " normalize(", " log(", " log2(",
                             " atan(", "(sqrt(", "(smoothstep(", "(pow("}) {
        EXPECT_EQ(Count(piece, call), 0u) << call;
    }
}

class MeshglobusMainText : public ::testing::Test {
  protected:
    const std::string text = fx::AssembleMainProgram(kMeshglobusFS, {true, false, true, false});
    const Pieces pieces{text};
};

TEST_F(MeshglobusMainText, PiecesInOrderEachItsFile) {
    EXPECT_EQ(pieces.Order(), Numbers({ProgramPiece::kHead, ProgramPiece::kFrameworkDeclarations,
                                       ProgramPiece::kSafeMath, ProgramPiece::kLibraryCore,
                                       ProgramPiece::kLibraryExtensions, ProgramPiece::kEffect,
                                       ProgramPiece::kWrapperMain}));
    // The head holds the configuration's switches, then the numbers the C++ side shares with the
    // programs (the SDK puts its header in front later).
    EXPECT_EQ(pieces[ProgramPiece::kHead], fx::ProgramDefines({true, false, true, false}).Text() +
                                               fx::gpu::ProgramConstants().Text());
    // Outside the renamed block the pieces are their files as they are: the safe-math
    // overloads keep their own calls of the built-ins.
    EXPECT_EQ(WithoutFinalBreaks(pieces[ProgramPiece::kFrameworkDeclarations]),
              WithoutFinalBreaks(fx::glsl::kFrameworkDeclarations));
    EXPECT_EQ(WithoutFinalBreaks(pieces[ProgramPiece::kSafeMath]),
              WithoutFinalBreaks(fx::glsl::kSafeMath));
    ExpectRoutedFile(pieces[ProgramPiece::kLibraryCore], fx::glsl::kLibraryCore);
    ExpectRoutedFile(pieces[ProgramPiece::kLibraryExtensions], fx::glsl::kLibraryExtensions);
    // The wrapper keeps its own names (it reads i_uv itself) and is routed.
    ExpectRoutedFile(pieces[ProgramPiece::kWrapperMain], fx::glsl::kWrapperMain);
    // One main in the whole program: the wrapper's.
    EXPECT_EQ(Count(text, "void main()"), 1u);
    EXPECT_EQ(Count(pieces[ProgramPiece::kWrapperMain], "void main()"), 1u);
}

TEST_F(MeshglobusMainText, EffectIsRedirectedAndRouted) {
    const std::string_view effect = pieces[ProgramPiece::kEffect];
    EXPECT_EQ(Count(effect, "void fxMainQor()"), 1u);
    EXPECT_EQ(Count(effect, "void main()"), 0u);
    EXPECT_EQ(Count(effect, "i_uv"), 0u);
    EXPECT_EQ(Count(effect, "fxUV"), Count(kMeshglobusFS, "i_uv") + Count(kMeshglobusFS, "fxUV"));
    EXPECT_EQ(Count(effect, "fxSmoothstep("), Count(kMeshglobusFS, "smoothstep("));
    EXPECT_EQ(Count(effect, "fxSqrt("), Count(kMeshglobusFS, "sqrt("));
    // No built-in call of the guarded kinds survives anywhere in the renamed block.
    for (ProgramPiece renamed : {ProgramPiece::kLibraryCore, ProgramPiece::kLibraryExtensions,
                                 ProgramPiece::kEffect, ProgramPiece::kWrapperMain}) {
        SCOPED_TRACE(static_cast<int>(renamed));
        ExpectRouted(pieces[renamed]);
    }
}

class SideProgram : public ::testing::TestWithParam<bool> {};

TEST_P(SideProgram, DeclarationsSafeMathBlockAndItsMain) {
    const bool pre = GetParam();
    const std::string source =
        "// uses i_uv\nvec4 fxPre(vec2 p) { return vec4(sqrt(p.x)); }\n"
        "vec4 fxState(vec2 p) { return vec4(p, i_uv); }\n"
        "void main() { fragColor = vec4(0.0); }";
    const std::string text =
        pre ? fx::AssemblePreProgram(source) : fx::AssembleStateProgram(source);
    const Pieces pieces(text);
    const ProgramPiece declarations =
        pre ? ProgramPiece::kPreDeclarations : ProgramPiece::kStateDeclarations;
    const ProgramPiece sideMain = pre ? ProgramPiece::kPreMain : ProgramPiece::kStateMain;
    EXPECT_EQ(pieces.Order(), Numbers({ProgramPiece::kHead, declarations, ProgramPiece::kSafeMath,
                                       ProgramPiece::kLibraryCore, ProgramPiece::kLibraryExtensions,
                                       ProgramPiece::kEffect, sideMain}));
    // The head: the numbers the C++ side shares with the programs, which the library reads.
    EXPECT_EQ(pieces[ProgramPiece::kHead], fx::gpu::ProgramConstants().Text());

    // The declarations and the side main are their files (the declarations define FX_PRE or
    // FX_STATE themselves).
    EXPECT_EQ(WithoutFinalBreaks(pieces[declarations]),
              WithoutFinalBreaks(pre ? fx::glsl::kPreDeclarations : fx::glsl::kStateDeclarations));
    ExpectRoutedFile(pieces[sideMain], pre ? fx::glsl::kPreMain : fx::glsl::kStateMain);

    // The effect keeps its i_uv here and its main is out of the way; its calls are routed.
    const std::string_view effect = pieces[ProgramPiece::kEffect];
    EXPECT_EQ(Count(effect, "void fxUnusedMainQor()"), 1u);
    EXPECT_EQ(Count(effect, "void main()"), 0u);
    EXPECT_EQ(Count(effect, "i_uv"), Count(source, "i_uv"));
    EXPECT_EQ(Count(effect, "fxSqrt("), Count(source, "sqrt("));
    ExpectRouted(effect);
    EXPECT_EQ(Count(text, "void main()"), 1u);

    // No switch of the main text or of the other side program leaks in.
    EXPECT_FALSE(Contains(text, "FX_GENERIC_INERTIA"));
    EXPECT_FALSE(Contains(text, pre ? "FX_STATE" : "FX_PRE"));
    EXPECT_FALSE(Contains(text, "fxMainQor()"));
}

INSTANTIATE_TEST_SUITE_P(PreAndState, SideProgram, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Pre" : "State"; });

// Every piece starts with its "#line" marker on a line of its own, once, and each piece number
// names one file (the compile log's use of the markers is checked on GL).
TEST(ProgramPieces, MarkersStartTheirPiecesAndNameOneFileEach) {
    const std::string text = fx::AssembleMainProgram(kMeshglobusFS, {});
    for (ProgramPiece piece :
         {ProgramPiece::kFrameworkDeclarations, ProgramPiece::kSafeMath, ProgramPiece::kLibraryCore,
          ProgramPiece::kLibraryExtensions, ProgramPiece::kEffect, ProgramPiece::kWrapperMain}) {
        const std::string marker = fx::PieceMarker(piece);
        const size_t at = text.find(marker);
        ASSERT_NE(at, std::string::npos) << marker;
        EXPECT_EQ(text[at - 1], '\n') << marker;
        EXPECT_EQ(Count(text, marker), 1u) << marker;
    }
    const auto files = fx::ProgramPieceFiles("effects/x/x.glsl");
    EXPECT_EQ(files[static_cast<size_t>(ProgramPiece::kEffect)], "effects/x/x.glsl");
    EXPECT_EQ(files[static_cast<size_t>(ProgramPiece::kLibraryCore)],
              "shaders/library/common.glsl");
    EXPECT_EQ(files[static_cast<size_t>(ProgramPiece::kWrapperMain)],
              "shaders/wrapper/wrapper_main.glsl");
    for (size_t i = 0; i < files.size(); ++i) {
        for (size_t j = i + 1; j < files.size(); ++j)
            EXPECT_NE(files[i], files[j]) << i << " " << j;
    }
}

TEST(MeshglobusSource, MeetsWhatConfigurationReliesOn) {
    const std::string_view source = kMeshglobusFS;
    EXPECT_EQ(Count(source, "void main()"), 1u);
    EXPECT_FALSE(Contains(source, "bodyVel"));
    EXPECT_FALSE(Contains(source, "inertia"));
    EXPECT_TRUE(Contains(source, "#define SETUP"));
    EXPECT_TRUE(Contains(source, "i_uv"));
}

}  // namespace
