// Mask field and separable blur, run on tiny fields and read back as floats.
#include <cmath>
#include <vector>

#include "analysis_common.h"

namespace {

using fxtest::Format;
using fxtest::Image;
using fxtest::Rgba;
using fxtest::Texture;
using namespace fxtest::analysis;

// The mask field is 2 x 2 supersampled: with the input at twice the field's resolution every
// sub-sample lands on one input texel centre, so each field texel sees exactly four texels.
constexpr int kFieldW = 4;
constexpr int kFieldH = 2;

class MaskFieldTest : public fxtest::GLTest {
  protected:
    void SetUp() override {
        fxtest::GLTest::SetUp();
        if (HasFatalFailure()) return;
        program_ = BuildMaskField();
        ASSERT_TRUE(program_);
        target_ = fxtest::MakeTexture(kFieldW, kFieldH, Format::kRGBA32F);
    }

    Image Run(const Texture& input, float maskMode, float lumaKey, float maxU = 1.f,
              float maxV = 1.f) {
        EXPECT_TRUE(program_.Set("maxUV", maxU, maxV));
        EXPECT_TRUE(program_.Set("fieldTexel", 1.f / kFieldW, 1.f / kFieldH));
        program_.Set("maskMode", maskMode);
        program_.Set("lumaKey", lumaKey);
        fxtest::Draw(program_, target_, {{"inputTexture", input}});
        return fxtest::ReadBack(target_);
    }

    fxtest::Program program_;
    Texture target_;
};

TEST_F(MaskFieldTest, ModesOnUniformInput) {
    struct Case {
        const char* what;
        float maskMode, lumaKey;
        Rgba colour;  // premultiplied
        double mask;
    };
    // Grey straight colour g has luma g; premultiplied by alpha a it is (g a, g a, g a, a).
    const Case cases[] = {
        {"alpha, opaque", 0.f, 0.12f, {0.5f, 0.5f, 0.5f, 1.f}, 1.0},
        {"alpha, transparent", 0.f, 0.12f, {0.f, 0.f, 0.f, 0.f}, 0.0},
        {"alpha, half", 0.f, 0.12f, {0.2f, 0.2f, 0.2f, 0.5f}, 0.5},
        {"luma key at 0.05", 1.f, 0.12f, {0.05f, 0.05f, 0.05f, 1.f}, 0.0},
        {"luma key at 0.08", 1.f, 0.12f, {0.08f, 0.08f, 0.08f, 1.f}, 0.0},
        {"luma key at 0.10", 1.f, 0.12f, {0.10f, 0.10f, 0.10f, 1.f}, Smoothstep(0.08, 0.16, 0.10)},
        {"luma key at 0.12", 1.f, 0.12f, {0.12f, 0.12f, 0.12f, 1.f}, 0.5},
        {"luma key at 0.16", 1.f, 0.12f, {0.16f, 0.16f, 0.16f, 1.f}, 1.0},
        {"luma key uses straight colour", 1.f, 0.12f, {0.05f, 0.05f, 0.05f, 0.25f}, 1.0},
        {"luma key on red", 1.f, 0.12f, {0.5f, 0.f, 0.f, 1.f}, Smoothstep(0.08, 0.16, 0.1495)},
        // With the key this low even black would key in; a transparent pixel never does.
        {"luma key, opaque black", 1.f, 0.02f, {0.f, 0.f, 0.f, 1.f}, Smoothstep(-0.02, 0.06, 0)},
        {"luma key, transparent", 1.f, 0.02f, {0.f, 0.f, 0.f, 0.f}, 0.0},
        {"full frame", 2.f, 0.12f, {0.f, 0.f, 0.f, 0.f}, 1.0},
        // Straight luma 0.12 at alpha 0.25: alpha gives 0.25, the key 0.5, full frame 1.
        {"mode 0.4 is alpha", 0.4f, 0.12f, {0.03f, 0.03f, 0.03f, 0.25f}, 0.25},
        {"mode 0.5 is luma key", 0.5f, 0.12f, {0.03f, 0.03f, 0.03f, 0.25f}, 0.5},
        {"mode 1.6 is full frame", 1.6f, 0.12f, {0.03f, 0.03f, 0.03f, 0.25f}, 1.0},
        {"mode 3 is alpha", 3.f, 0.12f, {0.03f, 0.03f, 0.03f, 0.25f}, 0.25},
        {"mode -1 is alpha", -1.f, 0.12f, {0.03f, 0.03f, 0.03f, 0.25f}, 0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Texture input =
            fxtest::MakeConstant(2 * kFieldW, 2 * kFieldH, Format::kRGBA32F, c.colour);
        const Image out = Run(input, c.maskMode, c.lumaKey);
        // The luma channel is always the premultiplied picture's luma, whatever the mode.
        const double luma = Luma(c.colour.r, c.colour.g, c.colour.b);
        for (int y = 0; y < kFieldH; ++y) {
            for (int x = 0; x < kFieldW; ++x) {
                const Rgba v = out.At(x, y);
                EXPECT_NEAR(v.r, c.mask, 1e-4);
                EXPECT_EQ(v.g, 0.f);
                EXPECT_EQ(v.b, 0.f);
                EXPECT_NEAR(v.a, luma, 1e-5);
            }
        }
    }
}

TEST_F(MaskFieldTest, SubSamplesAreTheFourQuarterCentres) {
    // Input columns alternate: even columns opaque with straight luma 0.3, odd ones either
    // transparent or opaque black. Each field texel's left sub-samples see the even column and
    // its right ones the odd column. Taps anywhere else would blend the two columns.
    auto input = [](bool oddTransparent) {
        return fxtest::MakeTexture(2 * kFieldW, 2 * kFieldH, Format::kRGBA32F,
                                   [oddTransparent](int x, int) {
                                       if (x % 2 == 0) return Rgba{0.3f, 0.3f, 0.3f, 1.f};
                                       return oddTransparent ? Rgba{} : Rgba{0.f, 0.f, 0.f, 1.f};
                                   });
    };
    struct Case {
        const char* what;
        float maskMode;
        bool oddTransparent;
        double mask, luma;
    };
    const Case cases[] = {
        {"alpha: half-covered texel", 0.f, true, 0.5, 0.15},
        // A blended tap would see luma 0.15 and key in at smoothstep(0.08, 0.16, 0.15) ~ 0.97.
        {"luma key: keyed and unkeyed halves", 1.f, false, 0.5, 0.15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Texture tex = input(c.oddTransparent);
        const Image out = Run(tex, c.maskMode, 0.12f);
        for (int y = 0; y < kFieldH; ++y) {
            for (int x = 0; x < kFieldW; ++x) {
                EXPECT_NEAR(out.At(x, y).r, c.mask, 1e-5) << x << "," << y;
                EXPECT_NEAR(out.At(x, y).a, c.luma, 1e-5) << x << "," << y;
            }
        }
    }
}

TEST_F(MaskFieldTest, ReadsOnlyTheVisiblePartOfTheInput) {
    // The visible 8 x 4 image is transparent; the rest of the 10 x 6 texture is opaque white.
    const Texture input = fxtest::MakeTexture(10, 6, Format::kRGBA32F, [](int x, int y) {
        return x < 8 && y < 4 ? Rgba{} : Rgba{1.f, 1.f, 1.f, 1.f};
    });
    const Image out = Run(input, 0.f, 0.12f, 8.f / 10.f, 4.f / 6.f);
    for (int y = 0; y < kFieldH; ++y) {
        for (int x = 0; x < kFieldW; ++x) {
            EXPECT_NEAR(out.At(x, y).r, 0.0, 1e-5) << x << "," << y;
            EXPECT_NEAR(out.At(x, y).a, 0.0, 1e-5) << x << "," << y;
        }
    }
}

// ---- Blur ----------------------------------------------------------------------------------

double SoftWeight(int i) {
    return std::exp(-i * i / 8.0);
}
double WideWeight(int i) {
    return std::exp(-i * i / 32.0);
}
double SoftSum() {
    double s = 0;
    for (int i = -4; i <= 4; ++i) s += SoftWeight(i);
    return s;
}
double WideSum() {
    double s = 0;
    for (int i = -7; i <= 7; ++i) s += WideWeight(i);
    return s;
}

class BlurTest : public fxtest::GLTest {
  protected:
    void SetUp() override {
        fxtest::GLTest::SetUp();
        if (HasFatalFailure()) return;
        program_ = BuildAnalysis("blur", fx::glsl::kBlurFS);
        ASSERT_TRUE(program_);
    }

    // One pass with an explicit passIndex.
    void Pass(const Texture& src, Texture& dst, float dx, float dy, float passIndex) {
        EXPECT_TRUE(program_.Set("dir", dx, dy));
        EXPECT_TRUE(program_.Set("passIndex", passIndex));
        fxtest::Draw(program_, dst, {{"src", src}});
    }

    // Both passes as the frame runs them: field -> scratch (horizontal), scratch -> field.
    Image Blur(Texture& field) {
        Texture scratch = fxtest::MakeTexture(field.Width(), field.Height(), field.StorageFormat());
        Pass(field, scratch, 1.f / field.Width(), 0.f, 0.f);
        Pass(scratch, field, 0.f, 1.f / field.Height(), 1.f);
        return fxtest::ReadBack(field);
    }

    fxtest::Program program_;
};

TEST_F(BlurTest, ImpulseGivesTheSeparableKernels) {
    // A single lit texel: g becomes the product of two 9-tap kernels, b the product of two
    // 15-tap kernels at a 3-texel stride (nothing between the strides). g and b of the input
    // hold junk that the horizontal pass must ignore; r and a pass through untouched.
    constexpr int kSize = 48, kC = 24;
    Texture field = fxtest::MakeTexture(kSize, kSize, Format::kRGBA32F, [](int x, int y) {
        return Rgba{x == kC && y == kC ? 1.f : 0.f, 0.9f, 0.7f, 0.01f * x};
    });
    const Image out = Blur(field);
    const double soft = SoftSum(), wide = WideSum();
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const int dx = x - kC, dy = y - kC;
            const double g = std::abs(dx) <= 4 && std::abs(dy) <= 4
                                 ? SoftWeight(dx) * SoftWeight(dy) / (soft * soft)
                                 : 0.0;
            const bool onStride =
                dx % 3 == 0 && dy % 3 == 0 && std::abs(dx) <= 21 && std::abs(dy) <= 21;
            const double b =
                onStride ? WideWeight(dx / 3) * WideWeight(dy / 3) / (wide * wide) : 0.0;
            const Rgba v = out.At(x, y);
            ASSERT_NEAR(v.g, g, 1e-6) << x << "," << y;
            ASSERT_NEAR(v.b, b, 1e-6) << x << "," << y;
            ASSERT_NEAR(v.r, x == kC && y == kC ? 1.f : 0.f, 1e-5);
            ASSERT_NEAR(v.a, 0.01f * x, 1e-7);
        }
    }
}

TEST_F(BlurTest, ConstantFieldStaysConstantInHalfFloat) {
    // The kernels are normalised: a constant mask blurs to itself, also in the field format.
    for (float value : {1.f, 0.625f}) {
        Texture field = fxtest::MakeConstant(40, 24, Format::kRGBA16F, {value, 0.f, 0.f, 0.5f});
        const Image out = Blur(field);
        for (int y = 0; y < out.height; ++y) {
            for (int x = 0; x < out.width; ++x) {
                const Rgba v = out.At(x, y);
                ASSERT_NEAR(v.g, value, 1e-3) << x << "," << y;
                ASSERT_NEAR(v.b, value, 1e-3) << x << "," << y;
                ASSERT_EQ(v.r, value);
                ASSERT_EQ(v.a, 0.5f);
            }
        }
    }
}

TEST_F(BlurTest, HardStepIsSymmetricAndReachesTheInterior) {
    // r is 0 left of column kStep and 1 from it on. Counting the first inside column as
    // column 0, g is 1 from inside column 4 on and b from inside column 21 on: from there on
    // every tap lies inside. The two columns either side of the step sum to 1.
    constexpr int kW = 64, kH = 4, kStep = 20;
    Texture field = fxtest::MakeTexture(kW, kH, Format::kRGBA32F, [](int x, int) {
        return Rgba{x >= kStep ? 1.f : 0.f, 0.f, 0.f, 0.f};
    });
    const Image out = Blur(field);
    for (int y = 0; y < kH; ++y) {
        const Rgba outside = out.At(kStep - 1, y), inside = out.At(kStep, y);
        EXPECT_NEAR(outside.g + inside.g, 1.0, 1e-6);
        EXPECT_NEAR(outside.b + inside.b, 1.0, 1e-6);
        EXPECT_NEAR(inside.g, 0.5 + 0.5 * SoftWeight(0) / SoftSum(), 1e-6);
        EXPECT_NEAR(inside.b, 0.5 + 0.5 * WideWeight(0) / WideSum(), 1e-6);
        EXPECT_LT(out.At(kStep + 3, y).g, 0.99f);
        EXPECT_LT(out.At(kStep + 20, y).b, 0.999f);
        for (int x = kStep + 4; x < kW; ++x) EXPECT_EQ(out.At(x, y).g, 1.f) << x;
        for (int x = kStep + 21; x < kW; ++x) EXPECT_EQ(out.At(x, y).b, 1.f) << x;
        for (int x = 0; x <= kStep - 5; ++x) EXPECT_EQ(out.At(x, y).g, 0.f) << x;
        for (int x = 0; x <= kStep - 22; ++x) EXPECT_EQ(out.At(x, y).b, 0.f) << x;
    }
}

TEST_F(BlurTest, BodyAtTheFrameCornerKeepsItsValueUpToTheBorder) {
    // The body fills the lower-left 40 x 40 corner of a 64 x 64 field. Taps beyond the left and
    // bottom borders repeat the border, so nothing darkens there: g and b stay 1 wherever every
    // tap inside the field lies in the body.
    constexpr int kSize = 64, kBody = 40;
    Texture field = fxtest::MakeTexture(kSize, kSize, Format::kRGBA32F, [](int x, int y) {
        return Rgba{x < kBody && y < kBody ? 1.f : 0.f, 0.f, 0.f, 0.f};
    });
    const Image out = Blur(field);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            if (x <= kBody - 5 && y <= kBody - 5) {
                ASSERT_EQ(out.At(x, y).g, 1.f) << x << "," << y;
            }
            if (x <= kBody - 22 && y <= kBody - 22) {
                ASSERT_EQ(out.At(x, y).b, 1.f) << x << "," << y;
            }
        }
    }
}

TEST_F(BlurTest, PassIndexSelectsTheChannelsRead) {
    // Source: r = 1 only in column 8, g = 1 only in column 4, b = 1 only in column 12 (along
    // x, so dir = (1/w, 0) reaches them). Below 0.5 the pass blurs r into g and b; from 0.5
    // on it blurs g into g and b into b.
    constexpr int kW = 17;
    const Texture src = fxtest::MakeTexture(kW, 1, Format::kRGBA32F, [](int x, int) {
        return Rgba{x == 8 ? 1.f : 0.f, x == 4 ? 1.f : 0.f, x == 12 ? 1.f : 0.f, 0.f};
    });
    Texture dst = fxtest::MakeTexture(kW, 1, Format::kRGBA32F);
    struct Case {
        float passIndex;
        int gCentre, bCentre;
    };
    for (const Case& c :
         {Case{0.f, 8, 8}, Case{0.49f, 8, 8}, Case{0.5f, 4, 12}, Case{1.f, 4, 12}}) {
        SCOPED_TRACE(c.passIndex);
        Pass(src, dst, 1.f / kW, 0.f, c.passIndex);
        const Image out = fxtest::ReadBack(dst);
        for (int x = 0; x < kW; ++x) {
            const int dg = x - c.gCentre, db = x - c.bCentre;
            const double g = std::abs(dg) <= 4 ? SoftWeight(dg) / SoftSum() : 0.0;
            const double b =
                db % 3 == 0 && std::abs(db) <= 21 ? WideWeight(db / 3) / WideSum() : 0.0;
            EXPECT_NEAR(out.At(x, 0).g, g, 1e-6) << x;
            EXPECT_NEAR(out.At(x, 0).b, b, 1e-6) << x;
        }
    }
}

TEST(MaskAndBlurFrame, FullFrameScopeGivesOnesAndKeepsLuma) {
    // The frame's order on half-float targets: mask field, horizontal and vertical blur, with
    // the picture an opaque 50 % grey on the left and a transparent area on the right.
    std::string error;
    ASSERT_TRUE(fxtest::EnsureContext(error)) << error;
    const fxtest::Program mask = BuildMaskField();
    const fxtest::Program blur = BuildAnalysis("blur", fx::glsl::kBlurFS);
    ASSERT_TRUE(mask && blur);
    constexpr int kW = 24, kH = 8;
    const Texture input = fxtest::MakeTexture(2 * kW, 2 * kH, Format::kRGBA8, [](int x, int) {
        return x < kW ? Rgba{0.5f, 0.5f, 0.5f, 1.f} : Rgba{};
    });
    Texture field = fxtest::MakeTexture(kW, kH, Format::kRGBA16F);
    Texture scratch = fxtest::MakeTexture(kW, kH, Format::kRGBA16F);
    mask.Set("maxUV", 1.f, 1.f);
    mask.Set("fieldTexel", 1.f / kW, 1.f / kH);
    mask.Set("maskMode", 2.f);
    mask.Set("lumaKey", 0.12f);
    fxtest::Draw(mask, field, {{"inputTexture", input}});
    blur.Set("dir", 1.f / kW, 0.f);
    blur.Set("passIndex", 0.f);
    fxtest::Draw(blur, scratch, {{"src", field}});
    blur.Set("dir", 0.f, 1.f / kH);
    blur.Set("passIndex", 1.f);
    fxtest::Draw(blur, field, {{"src", scratch}});
    const Image out = fxtest::ReadBack(field);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const Rgba v = out.At(x, y);
            EXPECT_EQ(v.r, 1.f);
            EXPECT_NEAR(v.g, 1.f, 1e-3);
            EXPECT_NEAR(v.b, 1.f, 1e-3);
            EXPECT_NEAR(v.a, x < kW / 2 ? 128.0 / 255.0 : 0.0, 2e-3) << x;
        }
    }
}

}  // namespace
