// The effect end to end through the binary interface, at the sizes VJs run it: the frame time
// of the plugin against a pass-through frame drawn by the same host at the same size in the
// same run (the machine is shared: read the ratio), and the GL objects created and heap
// allocations made per steady-state frame (both must be 0).
//
//   build/bench/fx_output_bench [FRAMES] [PLUGIN]    (defaults: 6 frames, the built plugin)
//
// GL objects are counted by interposing the creation entry points: this executable exports
// its own glGen* / glCreate* (which forward to the system's), and the plugin's loader finds
// those first in the process. Allocations are counted by replacing the global operator new.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "frame_runner.h"
#include "gl_context.h"
#include "plugin.h"

// The project builds with hidden visibility; these must be seen by the plugin.
#define FX_EXPORT __attribute__((visibility("default")))

namespace {

std::atomic<bool> gCounting{false};
std::atomic<long> gGlObjects{0};
std::atomic<long> gAllocations{0};

template <class Fn>
Fn Next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

void Count(long n) {
    if (gCounting.load(std::memory_order_relaxed)) gGlObjects += n;
}

}  // namespace

// ---- Interposed GL creation entry points ------------------------------------------------------
#define FX_COUNTING_GEN(fn)                                             \
    extern "C" FX_EXPORT void fn(GLsizei n, GLuint* names) {            \
        static const auto real = Next<void (*)(GLsizei, GLuint*)>(#fn); \
        Count(n);                                                       \
        real(n, names);                                                 \
    }
FX_COUNTING_GEN(glGenTextures)
FX_COUNTING_GEN(glGenFramebuffers)
FX_COUNTING_GEN(glGenRenderbuffers)
FX_COUNTING_GEN(glGenBuffers)
FX_COUNTING_GEN(glGenVertexArrays)
FX_COUNTING_GEN(glGenQueries)
#undef FX_COUNTING_GEN
extern "C" FX_EXPORT GLuint glCreateShader(GLenum type) {
    static const auto real = Next<GLuint (*)(GLenum)>("glCreateShader");
    Count(1);
    return real(type);
}
extern "C" FX_EXPORT GLuint glCreateProgram() {
    static const auto real = Next<GLuint (*)()>("glCreateProgram");
    Count(1);
    return real();
}

// ---- Replaced allocation functions --------------------------------------------------------------
FX_EXPORT void* operator new(std::size_t size) {
    if (gCounting.load(std::memory_order_relaxed)) ++gAllocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
FX_EXPORT void* operator new[](std::size_t size) {
    return operator new(size);
}
FX_EXPORT void operator delete(void* p) noexcept {
    std::free(p);
}
FX_EXPORT void operator delete[](void* p) noexcept {
    std::free(p);
}
FX_EXPORT void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
FX_EXPORT void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using Clock = std::chrono::steady_clock;

struct Case {
    const char* name;
    uint32_t width, height;
    const char* renderScale;  // "Render_Scale" option label
};

struct Result {
    double effectMs = 0, passMs = 0;
    double glObjects = 0, allocations = 0;
    // The first frame makes targets and programs: shows the counters see the plugin's work.
    long firstFrameGlObjects = 0, firstFrameAllocations = 0;
};

Result Measure(const fxhost::Plugin& plugin, const Case& c, int frames) {
    fxhost::RunnerOptions o;
    o.width = c.width;
    o.height = c.height;
    fxhost::FrameRunner runner(plugin, o);
    const auto params = plugin.Parameters(runner.PluginInstance().Id());
    fxhost::SetParameterByName(runner.PluginInstance(), params, "Render_Scale", c.renderScale);
    Result r;
    const fxhost::Image figure = fxhost::RenderFigure(c.width, c.height, 1.0);
    gGlObjects = 0;
    gAllocations = 0;
    gCounting = true;
    runner.Render(figure, 0.0);
    gCounting = false;
    r.firstFrameGlObjects = gGlObjects.load();
    r.firstFrameAllocations = gAllocations.load();
    double t = 0.0;
    // Warm-up: histories, lazily made programs and targets, shader variants of the driver.
    for (int i = 0; i < 3; ++i) runner.RenderCurrentInput(t += 1.0 / 60);
    glFinish();

    gGlObjects = 0;
    gAllocations = 0;
    gCounting = true;
    auto t0 = Clock::now();
    for (int i = 0; i < frames; ++i) {
        runner.RenderCurrentInput(t += 1.0 / 60);
        glFinish();
    }
    const auto t1 = Clock::now();
    gCounting = false;
    r.effectMs = std::chrono::duration<double, std::milli>(t1 - t0).count() / frames;
    r.glObjects = static_cast<double>(gGlObjects.load()) / frames;
    r.allocations = static_cast<double>(gAllocations.load()) / frames;

    // The pass-through: the host copies its input into its output, same size, same run.
    GLuint read = 0;
    glGenFramebuffers(1, &read);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, read);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                           runner.Input().Name(), 0);
    const auto w = static_cast<GLint>(c.width), h = static_cast<GLint>(c.height);
    t0 = Clock::now();
    for (int i = 0; i < frames; ++i) {
        runner.Output().BindAndClear(runner.HostViewport());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, read);
        glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glFinish();
    }
    r.passMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / frames;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &read);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 6;
#ifdef FX_PLUGIN_PATH
    const std::string path = argc > 2 ? argv[2] : FX_PLUGIN_PATH;
#else
    if (argc < 3) {
        std::fprintf(stderr, "usage: fx_output_bench FRAMES PLUGIN\n");
        return 2;
    }
    const std::string path = argv[2];
#endif
    try {
        fxhost::GLContext gl;
        std::string error;
        if (!gl.Create(error)) {
            std::fprintf(stderr, "no OpenGL 4.1 context: %s\n", error.c_str());
            return 1;
        }
        fxhost::Plugin plugin = fxhost::Plugin::Open(path);
        plugin.Initialise();
        std::printf("%s, %d frames per case, default parameters\n",
                    fxhost::GLContext::Describe().c_str(), frames);
        std::printf("%-16s %10s %13s %7s %11s %11s %18s\n", "case", "effect ms", "pass-thru ms",
                    "ratio", "GL obj/frm", "allocs/frm", "1st frame GL/allocs");
        const Case cases[] = {
            {"1280x720 Auto", 1280, 720, "Auto"}, {"1920x1080 Auto", 1920, 1080, "Auto"},
            {"1920x1080 50%", 1920, 1080, "50%"}, {"3840x2160 Auto", 3840, 2160, "Auto"},
            {"3840x2160 50%", 3840, 2160, "50%"},
        };
        for (const Case& c : cases) {
            const Result r = Measure(plugin, c, frames);
            std::printf("%-16s %10.2f %13.2f %7.1f %11.2f %11.2f %11ld / %ld\n", c.name, r.effectMs,
                        r.passMs, r.passMs > 0 ? r.effectMs / r.passMs : 0.0, r.glObjects,
                        r.allocations, r.firstFrameGlObjects, r.firstFrameAllocations);
            std::fflush(stdout);
        }
        plugin.Deinitialise();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fx_output_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
