// The Meshglobus grid lines against the picture the line formula really describes: the formula
// as it was drawn before the lines were filtered ("sampled": one sample per pixel), rendered
// 4 x 4 supersampled and averaged down, is the reference. At 320x180, 1280x720 and 1920x1080
// with "Grid" 24 and 80, over a transparent input, both programs' mean error inside the globe
// and their shimmer (the frame-to-frame change of line pixels the reference does not have)
// while the grid scrolls are printed side by side; the filtered lines must at least halve the
// error. Where every line's edge spans a pixel the two programs agree bit for bit.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fx_glsl_meshglobus.h"
#include "library_probe.h"

namespace {

using fxtest::Format;

// The effect as it was before its lines were filtered: the line sampled at the pixel centre.
constexpr const char kSampledSource[] = R"(
#define SETUP vec2 uv = i_uv / maxUV; vec4 s4 = srcPM(uv); float a = s4.a; vec3 s = s4.a > 1e-4 ? s4.rgb / s4.a : vec3(0.0); float L = luma(s);
uniform float spinPhase;
vec4 finish(vec3 col, float alpha, vec2 uv) {
    vec3 lit = clamp(vol3D(clamp(col, 0.0, 1.0), uv, Volume_3D), 0.0, 1.0);
    vec4 m = mixWithInput(fxUV0 / maxUV, lit, clamp(alpha, 0.0, 1.0), Mix);
    return safePM(vec4(m.rgb * m.a, m.a));
}
void main() {
    SETUP
    vec2 c = (uv - vec2(0.5)) * vec2(ASPECT(), 1.0);
    float rr = length(c) / 0.48;
    vec2 g = c * Grid;
    bool globe = rr < 1.0;
    if (globe) {
        float z = sqrt(1.0 - rr * rr);
        g = c / (mix(1.0, z, Bulge) + 1e-3) * Grid + vec2(spinPhase, 0.0);
    }
    vec2 f = abs(fract(g) - vec2(0.5));
    float ln = smoothstep(0.5 - 0.02 - Line * 0.06, 0.5, max(f.x, f.y)) * (globe ? 1.0 : 0.35);
    vec3 col = vec3(ln * (0.35 + L * 0.9)) + s * Image * 0.6;
    float alpha = max(a, ln * smoothstep(0.3, 0.6, fieldSmallBlur(uv)));
    fragColor = finish(col, alpha, uv);
}
)";

constexpr fx::ProgramFlags kFlags{true, false, true, false};

// A frame of floats, top row last as GL reads it.
struct Frame {
    int w = 0, h = 0;
    std::vector<float> rgba;
};

// Both programs, their inputs, and a quad drawn through any viewport.
class Lines : public fxtest::GLTest {
  protected:
    void SetUp() override {
        GLTest::SetUp();
        filtered_ = fxtest::BuildEffectProgram("Meshglobus", fx::glsl::kMeshglobusFS, kFlags);
        sampled_ = fxtest::BuildEffectProgram("Meshglobus sampled", kSampledSource, kFlags);
        ASSERT_TRUE(filtered_);
        ASSERT_TRUE(sampled_);
        input_ = fxtest::MakeConstant(4, 4, Format::kRGBA32F, {0, 0, 0, 0});   // transparent
        field_ = fxtest::MakeConstant(16, 8, Format::kRGBA32F, {1, 1, 1, 1});  // full frame
        phys_ = fxtest::MakeConstant(4, 4, Format::kRGBA32F, {0, 0, 0, 0});
        const float quad[] = {-1, -1, 0, 1, 0, 0, 1, -1, 0, 1, 1, 0,
                              -1, 1,  0, 1, 0, 1, 1, 1,  0, 1, 1, 1};
        glGenVertexArrays(1, &vao_);
        glBindVertexArray(vao_);
        glGenBuffers(1, &vbo_);
        glBindBuffer(GL_ARRAY_BUFFER, vbo_);
        glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 6 * sizeof(float), nullptr);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 6 * sizeof(float),
                              reinterpret_cast<const void*>(4 * sizeof(float)));
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    void TearDown() override {
        glDeleteBuffers(1, &vbo_);
        glDeleteVertexArrays(1, &vao_);
    }

    struct Look {
        float grid, bulge, spin, scroll;
    };

    // The program's frame at w x h, drawn `scale` x `scale` times larger in strips and averaged
    // down over each scale x scale block (premultiplied colour, as a camera would average).
    Frame Render(const fxtest::Program& program, int w, int h, const Look& k, int scale = 1) {
        const int bigW = w * scale, bigH = h * scale;
        fxtest::SetNeutralUniforms(program, static_cast<float>(bigW), static_cast<float>(bigH));
        const std::pair<const char*, float> values[] = {
            {"Grid", k.grid}, {"Bulge", k.bulge},      {"Line", 0.4f},   {"Image", 0.25f},
            {"Spin", k.spin}, {"spinPhase", k.scroll}, {"Volume_3D", 0}, {"Mix", 1}};
        for (const auto& [name, value] : values) program.Set(name, value);
        program.SetSampler("inputTexture", 0);
        program.SetSampler("maskField", 1);
        program.SetSampler("maskSmallBlur", 13);
        program.SetSampler("physField", 5);
        fxtest::BindTexture(0, input_);
        fxtest::BindTexture(1, field_);
        fxtest::BindTexture(13, field_);
        fxtest::BindTexture(5, phys_);

        Frame out{w, h, std::vector<float>(size_t(w) * h * 4, 0.0f)};
        const int stripRows = std::max(scale, (1 << 22) / bigW / scale * scale);
        fxtest::Texture strip = fxtest::MakeTexture(bigW, stripRows, Format::kRGBA32F);
        std::vector<float> rows(size_t(bigW) * stripRows * 4);
        glUseProgram(program.Id());
        glBindVertexArray(vao_);
        for (int y0 = 0; y0 < bigH; y0 += stripRows) {
            glBindFramebuffer(GL_FRAMEBUFFER, strip.Framebuffer());
            glViewport(0, -y0, bigW, bigH);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
            glReadPixels(0, 0, bigW, stripRows, GL_RGBA, GL_FLOAT, rows.data());
            const int rowsHere = std::min(stripRows, bigH - y0);
            for (int y = 0; y < rowsHere; ++y) {
                float* dst = &out.rgba[(size_t((y0 + y) / scale) * w) * 4];
                const float* src = &rows[size_t(y) * bigW * 4];
                for (int x = 0; x < bigW; ++x) {
                    for (int c = 0; c < 4; ++c) dst[(x / scale) * 4 + c] += src[x * 4 + c];
                }
            }
        }
        glBindVertexArray(0);
        glUseProgram(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        const float n = float(scale * scale);
        for (float& v : out.rgba) v /= n;
        EXPECT_TRUE(fxtest::ExpectNoGLError(program.Name()));
        return out;
    }

    // Whether pixel (x, y) of a w x h frame has its centre inside the globe.
    static bool InGlobe(int x, int y, int w, int h) {
        const double cx = ((x + 0.5) / w - 0.5) * w / h, cy = (y + 0.5) / h - 0.5;
        return std::hypot(cx, cy) / 0.48 < 1.0;
    }
    // The largest channel difference at pixel i, in levels of 255.
    static double Levels(const Frame& a, const Frame& b, size_t i) {
        double d = 0;
        for (int c = 0; c < 4; ++c)
            d = std::max(d, double(std::abs(a.rgba[i * 4 + c] - b.rgba[i * 4 + c])));
        return d * 255.0;
    }

    fxtest::Program filtered_, sampled_;
    fxtest::Texture input_, field_, phys_;
    GLuint vao_ = 0, vbo_ = 0;
};

struct Measure {
    double error = 0, shimmer = 0;
};

TEST_F(Lines, FilteredLinesAtLeastHalveTheErrorAgainstTheSupersampledFormula) {
    struct Case {
        int w, h;
        float grid;
    };
    const Case cases[] = {{320, 180, 24},  {320, 180, 80},   {1280, 720, 24},
                          {1280, 720, 80}, {1920, 1080, 24}, {1920, 1080, 80}};
    constexpr int kFrames = 4;  // scrolling at "Spin" 0.2, 60 frames a second
    std::printf(
        "mean error inside the globe and shimmer of line pixels, levels of 255 (largest "
        "channel), against the 4x4 supersampled formula; transparent input, %d frames:\n"
        "size        Grid   error sampled  filtered   shimmer sampled  filtered\n",
        kFrames);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " Grid " << c.grid);
        Measure sampled, filtered;
        std::vector<Frame> reference, sampledFrames, filteredFrames;
        for (int k = 0; k < kFrames; ++k) {
            const Look look{c.grid, 0.7f, 0.2f, 0.2f * 2.0f * k / 60.0f};
            reference.push_back(Render(sampled_, c.w, c.h, look, 4));
            sampledFrames.push_back(Render(sampled_, c.w, c.h, look));
            filteredFrames.push_back(Render(filtered_, c.w, c.h, look));
        }
        size_t globePixels = 0, linePixels = 0;
        for (int k = 0; k < kFrames; ++k) {
            for (int y = 0; y < c.h; ++y) {
                for (int x = 0; x < c.w; ++x) {
                    if (!InGlobe(x, y, c.w, c.h)) continue;
                    const size_t i = size_t(y) * c.w + x;
                    ++globePixels;
                    sampled.error += Levels(sampledFrames[k], reference[k], i);
                    filtered.error += Levels(filteredFrames[k], reference[k], i);
                    if (k == 0) continue;
                    // A line pixel: the line shows there in the reference in either frame.
                    if (std::max(reference[k].rgba[i * 4 + 3], reference[k - 1].rgba[i * 4 + 3]) <
                        0.05f) {
                        continue;
                    }
                    ++linePixels;
                    auto change = [&](const std::vector<Frame>& f) {
                        double d = 0;
                        for (int ch = 0; ch < 4; ++ch) {
                            const float mine = f[k].rgba[i * 4 + ch] - f[k - 1].rgba[i * 4 + ch];
                            const float ref =
                                reference[k].rgba[i * 4 + ch] - reference[k - 1].rgba[i * 4 + ch];
                            d = std::max(d, double(std::abs(mine - ref)));
                        }
                        return d * 255.0;
                    };
                    sampled.shimmer += change(sampledFrames);
                    filtered.shimmer += change(filteredFrames);
                }
            }
        }
        ASSERT_GT(globePixels, 0u);
        ASSERT_GT(linePixels, 0u);
        for (Measure* m : {&sampled, &filtered}) {
            m->error /= double(globePixels);
            m->shimmer /= double(linePixels);
        }
        std::printf("%4dx%-6d %5.0f   %13.2f  %8.2f   %15.2f  %8.2f\n", c.w, c.h, double(c.grid),
                    sampled.error, filtered.error, sampled.shimmer, filtered.shimmer);
        EXPECT_LE(filtered.error, 0.5 * sampled.error);
        EXPECT_LT(filtered.shimmer, sampled.shimmer);
    }
}

// Where every edge spans at least a pixel the filtered program takes the sampled formula's
// branch: a large frame with "Grid" 4 and no bulge (so nothing squeezes the lines) is the same
// to the bit; with the default bulge, everywhere but the rim, which squeezes the lines finer.
TEST_F(Lines, WhereEveryEdgeSpansAPixelTheFrameIsTheSampledOneBitForBit) {
    constexpr int kW = 2560, kH = 1440;
    struct Case {
        const char* what;
        Look look;
        double fromRim;  // pixels this close to the rim (in globe radii) may differ
    };
    const Case cases[] = {
        {"no bulge, still", {4, 0.0f, 0.0f, 0.0f}, 0.0},
        {"no bulge, scrolled", {4, 0.0f, 0.2f, 0.3f}, 0.01},
        {"default bulge", {4, 0.7f, 0.2f, 0.3f}, 0.08},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Frame a = Render(sampled_, kW, kH, c.look);
        const Frame b = Render(filtered_, kW, kH, c.look);
        size_t compared = 0, differing = 0;
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const double cx = ((x + 0.5) / kW - 0.5) * kW / kH, cy = (y + 0.5) / kH - 0.5;
                if (std::abs(std::hypot(cx, cy) / 0.48 - 1.0) < c.fromRim) continue;
                ++compared;
                const size_t i = (size_t(y) * kW + x) * 4;
                differing += std::memcmp(&a.rgba[i], &b.rgba[i], 4 * sizeof(float)) != 0 ? 1 : 0;
            }
        }
        EXPECT_GT(compared, size_t(kW) * kH * 8 / 10);
        EXPECT_EQ(differing, 0u) << "of " << compared << " pixels";
    }
}

}  // namespace
