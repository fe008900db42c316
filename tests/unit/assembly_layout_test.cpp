// The layout of the assembled main, pre and state texts, with the Meshglobus source.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "assembly.h"
#include "fx_glsl_library.h"
#include "fx_glsl_meshglobus.h"
#include "fx_glsl_wrapper.h"

namespace {

using fx::glsl::kMeshglobusFS;

size_t Find(std::string_view text, std::string_view what, size_t from = 0) {
    return text.find(what, from);
}

size_t Count(std::string_view text, std::string_view what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class MeshglobusMainText : public ::testing::Test {
  protected:
    const std::string text = fx::AssembleMainProgram(kMeshglobusFS, {true, false, true, false});
    // Where the renamed block starts: right after the safe-math overloads.
    size_t BlockStart() const {
        const size_t safe = Find(text, fx::glsl::kSafeMath);
        return safe == std::string::npos ? safe
                                         : safe + std::string_view(fx::glsl::kSafeMath).size();
    }
};

TEST_F(MeshglobusMainText, PiecesInOrder) {
    ASSERT_EQ(text.rfind("#define FX_GENERIC_INERTIA 1\n#define FX_MAKE_3D 0\n"
                         "#define FX_MOTION_REVEAL 1\n#define FX_BRAND 0\n",
                         0),
              0u);
    const size_t decl = Find(text,
                             "vec2 fxUV;\nvec2 fxUV0;\nuniform sampler2D revealField;\n"
                             "uniform sampler2D inertiaField;\nuniform float fxInertiaPre;\n");
    const size_t safe = Find(text, fx::glsl::kSafeMath);
    const size_t core = Find(
        text, "// ---------------------------------------------------------------- QorFX common");
    const size_t end = Find(
        text, "// ---------------------------------------------------------------- end common");
    const size_t ext = Find(text, "vec2 bodyVelP(vec2 p)");
    const size_t effect = Find(text, "void fxMainQor()");
    const size_t wrapper = Find(text, "void main()");
    ASSERT_NE(decl, std::string::npos);
    ASSERT_NE(safe, std::string::npos) << "safe-math overloads must be placed unrenamed";
    ASSERT_NE(effect, std::string::npos);
    ASSERT_NE(wrapper, std::string::npos);
    EXPECT_LT(decl, safe);
    EXPECT_LT(safe, core);
    EXPECT_LT(core, end);
    EXPECT_LT(end, ext);
    EXPECT_LT(ext, effect);
    EXPECT_LT(effect, wrapper);
    EXPECT_EQ(Count(text, "void main()"), 1u);
}

TEST_F(MeshglobusMainText, EffectIsRedirectedAndRouted) {
    const std::string_view block = std::string_view(text).substr(BlockStart());
    const size_t effect = Find(block, "#define SETUP");
    const size_t wrapper = Find(block, "void main()");
    ASSERT_NE(effect, std::string::npos);
    const std::string_view effectText = block.substr(effect, wrapper - effect);
    EXPECT_EQ(Count(effectText, "i_uv"), 0u);
    EXPECT_EQ(Count(effectText, "fxUV / maxUV"), 1u);
    EXPECT_EQ(Count(effectText, "fxSqrt(1.0 - rr * rr)"), 1u);
    EXPECT_EQ(Count(effectText, "fxSmoothstep("), Count(kMeshglobusFS, "smoothstep("));
    EXPECT_EQ(Count(effectText, "fxSqrt("), Count(kMeshglobusFS, "sqrt("));
    // No built-in call of the guarded kinds survives anywhere in the renamed block.
    for (const char* call :
         {" smoothstep(", " sqrt(", " pow(", " normalize(", " log(", " log2(", " atan("}) {
        EXPECT_EQ(Count(block, call), 0u) << call;
    }
}

TEST_F(MeshglobusMainText, WrapperKeepsItsOwnNamesButIsRouted) {
    const std::string_view block = std::string_view(text).substr(BlockStart());
    const size_t wrapper = Find(block, "void main()");
    ASSERT_NE(wrapper, std::string::npos);
    const std::string_view wrapperText = block.substr(wrapper);
    EXPECT_NE(Find(wrapperText, "vec2 uv0 = i_uv / maxUV;"), std::string::npos);
    EXPECT_NE(Find(wrapperText, "fxMainQor();"), std::string::npos);
    EXPECT_NE(Find(wrapperText, "fxSmoothstep(0.0015, 0.005, dl)"), std::string::npos);
    EXPECT_NE(Find(wrapperText, "fxSqrt(float(k) / 8.0)"), std::string::npos);
    EXPECT_EQ(Count(wrapperText, "smoothstep("), 0u);
    EXPECT_EQ(Count(wrapperText, "fxSmoothstep("), 2u);
}

TEST_F(MeshglobusMainText, SafeMathReachesTheRealBuiltins) {
    const std::string_view safe = fx::glsl::kSafeMath;
    ASSERT_NE(Find(text, safe), std::string::npos);
    EXPECT_NE(Find(safe, "return sqrt(max(x, 0.0));"), std::string::npos);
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
    const std::string_view declarations =
        pre ? "#define FX_PRE 1\nvec2 fxUV;\nvec2 fxUV0;\nuniform sampler2D revealField;\n"
            : "#define FX_STATE 1\nvec2 fxUV;\nvec2 fxUV0;\nuniform sampler2D revealField;\n";
    const std::string_view sideMain = pre ? "\nvoid main() { fragColor = clamp( fxPre( i_uv / "
                                            "maxUV ), vec4( -65000.0 ), vec4( 65000.0 ) ); }\n"
                                          : "\nvoid main() { fragColor = clamp( fxState( i_uv / "
                                            "maxUV ), vec4( 0.0 ), vec4( 65000.0 ) ); }\n";
    ASSERT_EQ(text.rfind(declarations, 0), 0u);
    const size_t safe = Find(text, fx::glsl::kSafeMath);
    const size_t core = Find(text, "QorFX common");
    const size_t effect = Find(text, "void fxUnusedMainQor() { fragColor = vec4(0.0); }");
    ASSERT_NE(safe, std::string::npos);
    ASSERT_NE(effect, std::string::npos);
    EXPECT_LT(safe, core);
    EXPECT_LT(core, effect);
    EXPECT_EQ(text.substr(text.size() - sideMain.size()), sideMain);
    // The effect keeps its i_uv here, its calls are routed, and no switch of the main text leaks
    // in.
    EXPECT_NE(Find(text, "vec4(p, i_uv)"), std::string::npos);
    EXPECT_NE(Find(text, "vec4(fxSqrt(p.x))"), std::string::npos);
    EXPECT_EQ(Find(text, "FX_GENERIC_INERTIA"), std::string::npos);
    EXPECT_EQ(Find(text, pre ? "FX_STATE" : "FX_PRE"), std::string::npos);
    EXPECT_EQ(Find(text, "fxMainQor"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(PreAndState, SideProgram, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Pre" : "State"; });

TEST(MeshglobusSource, MeetsWhatConfigurationReliesOn) {
    const std::string_view source = kMeshglobusFS;
    EXPECT_EQ(Count(source, "void main()"), 1u);
    EXPECT_EQ(Find(source, "bodyVel"), std::string::npos);
    EXPECT_EQ(Find(source, "inertia"), std::string::npos);
    EXPECT_NE(Find(source, "#define SETUP"), std::string::npos);
    EXPECT_NE(Find(source, "i_uv"), std::string::npos);
}

}  // namespace
