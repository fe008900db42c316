// Cost of the debris step at 1280 x 720 and 1920 x 1080, measured in one run against a frame
// without debris. The step is driven directly (setup, simulation, atlas, render) with a moving
// body whose soft edge throws pieces, after enough frames for the pieces to fill the air.
//
//   BM_FrameWithoutDebris  the effect's picture copied over the host viewport: the final draw
//                          of a frame that has no debris step.
//   BM_FrameWithDebris     the debris step, whose render pass is that frame's final draw.
// Compare the two times (the machine is shared: the ratio is what counts). Counters:
//   pieces        living pieces at the end
//   render_gpu_ms GPU time of the render pass alone (timer queries: the step over the full
//                 viewport minus the same step over a 1 x 1 viewport, which keeps the
//                 simulation and atlas passes but almost none of the render pass)
//   tile_pieces   pieces the render pass visits per pixel, on average over the output's
//                 16 x 16 tiles (tiled form; 96 in the faithful form). Texel reads per pixel of
//                 the render pass: 6 effect reads + 1 tile-mask read + tile_pieces x 5 (four
//                 state reads and one atlas read with one shape compiled in; 13 in the
//                 all-shape program, where the software renderer runs every shape's read)
// glFinish after every frame makes each iteration the wall time of finished GPU work.
// The render pass runs in its tiled form; FX_REFERENCE_PASSES=debris (or "all") measures the
// faithful form, which visits every piece at every pixel, in the same build.
#include <benchmark/benchmark.h>

#include <bit>
#include <string>
#include <vector>

#include "debris/debris_drive.h"
#include "framework/gpu/framework_config.h"
#include "fx_gpu_glsl.h"
#include "gl_context.h"
#include "sdk/ffglex/scoped_bindings.h"

namespace {

using fx::debris::DebrisDrive;
using fx::debris::DebrisFrame;

void Fill(const ffglex::FFGLFBO& t, float (*fn)(float u, float v, int channel)) {
    const int w = t.GetWidth(), h = t.GetHeight();
    std::vector<float> data(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                data[(static_cast<size_t>(y) * w + x) * 4 + c] =
                    fn((x + 0.5f) / w, (y + 0.5f) / h, c);
    glBindTexture(GL_TEXTURE_2D, t.GetTextureID());
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_FLOAT, data.data());
    glBindTexture(GL_TEXTURE_2D, 0);
}

struct Fixture {
    fxhost::GLContext gl;
    DebrisDrive drive{6};  // "Light", the Meshglobus effect's automatic material
    ffglex::FFGLScreenQuad quad;
    ffglex::FFGLFBO field, physics, host;
    ffglex::FFGLShader copy;
    DebrisFrame frame;
    int width = 0, height = 0;

    bool Open(benchmark::State& state, float material) {
        std::string error;
        if (!gl.Create(error)) {
            state.SkipWithError(error.c_str());
            return false;
        }
        if (!fx::gl::LoadEntryPoints()) {
            state.SkipWithError("GL entry points missing");
            return false;
        }
        drive.SetFaithfulRender(
            fx::gpu::ReferencePassesFromEnvironment().Faithful(fx::gpu::Form::kDebrisTiled));
        width = static_cast<int>(state.range(0));
        height = static_cast<int>(state.range(1));
        if (!quad.Initialise() || !field.Create(480, 270, GL_RGBA16F) ||
            !physics.Create(480, 270, GL_RGBA16F) || !host.Create(width, height, GL_RGBA8) ||
            !copy.Compile(fx::glsl::kHelperVS, fx::glsl::kBlitFS) ||
            !drive.SetupDebris(width, height)) {
            state.SkipWithError("GL objects could not be made");
            return false;
        }
        // A performer in the middle of the frame moving right: soft edge around the body,
        // effect opaque inside it.
        Fill(field, [](float u, float v, int c) {
            const float d = (u - 0.5f) * (u - 0.5f) * 4 + (v - 0.5f) * (v - 0.5f) * 2;
            const float b = d < 0.2f ? 1.0f : d > 0.6f ? 0.0f : (0.6f - d) / 0.4f;
            return c == 0 ? (b > 0.5f ? 1.0f : 0.0f) : c == 3 ? 0.5f : b;
        });
        Fill(physics, [](float, float, int c) { return c == 0 ? 0.5f : c == 1 ? 0.2f : 0.0f; });
        Fill(*drive.Resources().source.Target(), [](float u, float v, int c) {
            return c == 3 ? 0.9f : 0.9f * (c == 0 ? u : c == 1 ? v : 0.5f);
        });
        frame.params.material = material;
        frame.params.amount = 1.0f;
        frame.physics = physics.GetTextureID();
        frame.maskField = field.GetTextureID();
        frame.motionField = field.GetTextureID();
        frame.hostViewport[2] = width;
        frame.hostViewport[3] = height;
        for (int n = 0; n < 40; ++n) Step();
        glFinish();
        return true;
    }
    void Step() {
        ffglex::ScopedFBOBinding bound(host.GetGLID());
        drive.RenderDebris(frame, quad);
    }
    // Mean number of pieces named per tile of the last frame's tile masks.
    double MeanTilePieces() {
        const ffglex::FFGLFBO& tiles = drive.Resources().tiles;
        if (drive.FaithfulRender() || !tiles.Exists()) return 96.0;
        std::vector<unsigned> bits(static_cast<size_t>(tiles.GetWidth()) * tiles.GetHeight() * 4);
        ffglex::ScopedFBOBinding bound(tiles.GetGLID());
        glReadPixels(0, 0, tiles.GetWidth(), tiles.GetHeight(), GL_RGBA_INTEGER, GL_UNSIGNED_INT,
                     bits.data());
        double total = 0;
        for (unsigned word : bits) total += std::popcount(word);
        return total / static_cast<double>(bits.size() / 4);
    }
    int LivingPieces() {
        std::vector<float> s1(96 * 4);
        ffglex::ScopedFBOBinding bound(drive.Resources().state[drive.Slot() * 4 + 1].GetGLID());
        glReadPixels(0, 0, 96, 1, GL_RGBA, GL_FLOAT, s1.data());
        int n = 0;
        for (int i = 0; i < 96; ++i) n += s1[static_cast<size_t>(i) * 4] > 0.0f;
        return n;
    }
    // GPU time of one debris step, in milliseconds.
    double StepGpuMs(GLuint query) {
        glBeginQuery(GL_TIME_ELAPSED, query);
        Step();
        glEndQuery(GL_TIME_ELAPSED);
        GLuint64 ns = 0;
        glGetQueryObjectui64v(query, GL_QUERY_RESULT, &ns);
        return static_cast<double>(ns) / 1.0e6;
    }
    ~Fixture() {
        if (!gl.Valid()) return;
        drive.Clean();
        field.Release();
        physics.Release();
        host.Release();
        copy.FreeGLResources();
        quad.Release();
    }
};

void BM_FrameWithDebris(benchmark::State& state) {
    Fixture f;
    if (!f.Open(state, static_cast<float>(state.range(2)))) return;
    for (auto _ : state) {
        f.Step();
        glFinish();
    }
    state.counters["tile_pieces"] = f.MeanTilePieces();
    GLuint query = 0;
    glGenQueries(1, &query);
    const double full = f.StepGpuMs(query);
    f.frame.hostViewport[2] = f.frame.hostViewport[3] = 1;
    const double tiny = f.StepGpuMs(query);
    glDeleteQueries(1, &query);
    state.counters["render_gpu_ms"] = full - tiny;
    state.counters["pieces"] = f.LivingPieces();
}

void BM_FrameWithoutDebris(benchmark::State& state) {
    Fixture f;
    if (!f.Open(state, 0.0f)) return;
    const GLuint source = f.drive.Resources().source.Target()->GetTextureID();
    for (auto _ : state) {
        ffglex::ScopedFBOBinding bound(f.host.GetGLID());
        glViewport(0, 0, f.width, f.height);
        ffglex::ScopedShaderBinding program(f.copy.GetGLID());
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, source);
        f.copy.Set("src", 0);
        f.quad.Draw();
        glBindTexture(GL_TEXTURE_2D, 0);
        glFinish();
    }
}

// Arguments: width, height, "Material" option (8 "Light", 2 "Fragment", 9 "Sparks"; 0 = none).
BENCHMARK(BM_FrameWithoutDebris)
    ->Args({1280, 720, 0})
    ->Args({1920, 1080, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FrameWithDebris)
    ->Args({1280, 720, 8})
    ->Args({1920, 1080, 8})
    ->Args({1280, 720, 2})
    ->Args({1920, 1080, 2})
    ->Args({1920, 1080, 9})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
