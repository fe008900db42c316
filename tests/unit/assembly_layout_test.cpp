// The layout of the assembled main, pre and state texts, with the Meshglobus source: which
// pieces appear behind their markers and in what order, which switches are defined, and what
// each piece was turned into. Whitespace inside the pieces is free and not checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "assembly.h"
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

// The switches a piece defines: "#define NAME VALUE" lines (a value may be empty).
std::map<std::string, std::string> Defines(std::string_view piece) {
    std::map<std::string, std::string> out;
    constexpr std::string_view kDefine = "#define ";
    for (size_t at = piece.find(kDefine); at != std::string_view::npos;
         at = piece.find(kDefine, at + 1)) {
        if (at != 0 && piece[at - 1] != '\n') continue;
        const size_t end = std::min(piece.find('\n', at), piece.size());
        const std::string_view line = piece.substr(at + kDefine.size(), end - at - kDefine.size());
        const size_t blank = line.find(' ');
        out[std::string(line.substr(0, blank))] =
            blank == std::string_view::npos ? "" : std::string(line.substr(blank + 1));
    }
    return out;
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

TEST_F(MeshglobusMainText, PiecesInOrderWithTheSwitchesDefined) {
    EXPECT_EQ(pieces.Order(), Numbers({ProgramPiece::kHead, ProgramPiece::kFrameworkDeclarations,
                                       ProgramPiece::kSafeMath, ProgramPiece::kLibraryCore,
                                       ProgramPiece::kLibraryExtensions, ProgramPiece::kEffect,
                                       ProgramPiece::kWrapperMain}));
    // The stored text starts with the define block; the SDK puts its header in front later.
    EXPECT_EQ(text.rfind("#define FX_GENERIC_INERTIA 1\n", 0), 0u);
    const std::map<std::string, std::string> expected = {{"FX_GENERIC_INERTIA", "1"},
                                                         {"FX_MAKE_3D", "0"},
                                                         {"FX_MOTION_REVEAL", "1"},
                                                         {"FX_BRAND", "0"}};
    // Behind the switches, the numbers the C++ side shares with the programs.
    std::map<std::string, std::string> head = Defines(pieces[ProgramPiece::kHead]);
    for (const char* shared : {"FX_REST_GATE", "FX_TAP_REACH", "FX_MARK_BLOCK", "FX_STAGE_ON",
                               "FX_OPTION_ON", "FX_MASK_WHOLE_FRAME"})
        EXPECT_EQ(head.erase(shared), 1u) << shared;
    EXPECT_EQ(head, expected);
    for (const char* declared :
         {"vec2 fxUV;", "vec2 fxUV0;", "uniform sampler2D revealField;",
          "uniform sampler2D inertiaField;", "uniform float fxInertiaPre;"}) {
        EXPECT_TRUE(Contains(pieces[ProgramPiece::kFrameworkDeclarations], declared)) << declared;
    }
    EXPECT_TRUE(Contains(pieces[ProgramPiece::kLibraryCore], "QorFX common"));
    EXPECT_TRUE(Contains(pieces[ProgramPiece::kLibraryCore], "end common"));
    EXPECT_TRUE(Contains(pieces[ProgramPiece::kLibraryExtensions], "vec2 bodyVelP(vec2 p)"));
    // One main in the whole program: the wrapper's.
    EXPECT_EQ(Count(text, "void main()"), 1u);
    EXPECT_EQ(Count(pieces[ProgramPiece::kWrapperMain], "void main()"), 1u);
}

TEST_F(MeshglobusMainText, EffectIsRedirectedAndRouted) {
    const std::string_view effect = pieces[ProgramPiece::kEffect];
    EXPECT_EQ(Count(effect, "void fxMainQor()"), 1u);
    EXPECT_EQ(Count(effect, "void main()"), 0u);
    EXPECT_EQ(Count(effect, "i_uv"), 0u);
    EXPECT_EQ(Count(effect, "fxUV / maxUV"), 1u);
    EXPECT_EQ(Count(effect, "fxSqrt(1.0 - rr * rr)"), 1u);
    EXPECT_EQ(Count(effect, "fxSmoothstep("), Count(kMeshglobusFS, "smoothstep("));
    EXPECT_EQ(Count(effect, "fxSqrt("), Count(kMeshglobusFS, "sqrt("));
    // No built-in call of the guarded kinds survives anywhere in the renamed block.
    for (ProgramPiece renamed : {ProgramPiece::kLibraryCore, ProgramPiece::kLibraryExtensions,
                                 ProgramPiece::kEffect, ProgramPiece::kWrapperMain}) {
        SCOPED_TRACE(static_cast<int>(renamed));
        ExpectRouted(pieces[renamed]);
    }
}

TEST_F(MeshglobusMainText, WrapperKeepsItsOwnNamesButIsRouted) {
    const std::string_view wrapper = pieces[ProgramPiece::kWrapperMain];
    EXPECT_TRUE(Contains(wrapper, "vec2 uv0 = i_uv / maxUV;"));
    EXPECT_TRUE(Contains(wrapper, "fxMainQor();"));
    EXPECT_TRUE(Contains(wrapper, "fxSmoothstep(FX_REST_GATE, 0.005, dl)"));
    EXPECT_TRUE(Contains(wrapper, "fxSqrt(float(k) / 8.0)"));
    EXPECT_EQ(Count(wrapper, "smoothstep("), 0u);
    EXPECT_EQ(Count(wrapper, "fxSmoothstep("), 2u);
}

TEST_F(MeshglobusMainText, SafeMathReachesTheRealBuiltins) {
    // Outside the renamed block: the overloads keep their own calls of the built-ins.
    const std::string_view safe = pieces[ProgramPiece::kSafeMath];
    EXPECT_EQ(safe.substr(0, std::string_view(fx::glsl::kSafeMath).size()), fx::glsl::kSafeMath);
    EXPECT_TRUE(Contains(safe, "return sqrt(max(x, 0.0));"));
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
    EXPECT_EQ(pieces.Order(),
              Numbers({declarations, ProgramPiece::kSafeMath, ProgramPiece::kLibraryCore,
                       ProgramPiece::kLibraryExtensions, ProgramPiece::kEffect, sideMain}));

    const std::map<std::string, std::string> defines = Defines(pieces[declarations]);
    EXPECT_EQ(defines, (std::map<std::string, std::string>{{pre ? "FX_PRE" : "FX_STATE", "1"}}));
    for (const char* declared : {"vec2 fxUV;", "vec2 fxUV0;", "uniform sampler2D revealField;"})
        EXPECT_TRUE(Contains(pieces[declarations], declared)) << declared;

    // The effect keeps its i_uv here and its main is out of the way; its calls are routed.
    const std::string_view effect = pieces[ProgramPiece::kEffect];
    EXPECT_TRUE(Contains(effect, "void fxUnusedMainQor() { fragColor = vec4(0.0); }"));
    EXPECT_TRUE(Contains(effect, "vec4(p, i_uv)"));
    EXPECT_TRUE(Contains(effect, "vec4(fxSqrt(p.x))"));
    ExpectRouted(effect);

    // The side main calls the effect's function at the frame's uv and clamps what it writes.
    const std::string_view main = pieces[sideMain];
    EXPECT_EQ(Count(main, "void main()"), 1u);
    EXPECT_TRUE(Contains(main, pre ? "fxPre( i_uv / maxUV )" : "fxState( i_uv / maxUV )"));
    EXPECT_TRUE(
        Contains(main, pre ? "vec4( -65000.0 ), vec4( 65000.0 )" : "vec4( 0.0 ), vec4( 65000.0 )"));
    EXPECT_EQ(Count(text, "void main()"), 1u);

    // No switch of the main text or of the other side program leaks in.
    EXPECT_FALSE(Contains(text, "FX_GENERIC_INERTIA"));
    EXPECT_FALSE(Contains(text, pre ? "FX_STATE" : "FX_PRE"));
    EXPECT_FALSE(Contains(text, "fxMainQor()"));
}

INSTANTIATE_TEST_SUITE_P(PreAndState, SideProgram, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Pre" : "State"; });

// Every piece starts with its "#line" marker on a line of its own (its lines count from
// N * 100000 + 1 in source string N), and N names one file each.
TEST(ProgramPieces, MarkersStartTheirPiecesAndNameOneFileEach) {
    const std::string text = fx::AssembleMainProgram(kMeshglobusFS, {});
    for (ProgramPiece piece :
         {ProgramPiece::kFrameworkDeclarations, ProgramPiece::kSafeMath, ProgramPiece::kLibraryCore,
          ProgramPiece::kLibraryExtensions, ProgramPiece::kEffect, ProgramPiece::kWrapperMain}) {
        const std::string marker = fx::PieceMarker(piece);
        const int n = static_cast<int>(piece);
        EXPECT_EQ(marker,
                  "#line " + std::to_string(n * 100000 + 1) + " " + std::to_string(n) + "\n");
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
