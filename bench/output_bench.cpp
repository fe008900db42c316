// The effect end to end through the binary interface, at the sizes VJs run it: the frame time
// of the plugin against a pass-through frame drawn by the same host at the same size in the
// same run (the machine is shared: read the ratio), and the GL objects created and heap
// allocations made per steady-state frame (both must be 0). Then the cost of debris: the same
// moving figure with and without debris ("Sparks", "Debris" 1) at 720p and 1080p, as a ratio.
//
//   build/bench/fx_output_bench [FRAMES] [PLUGIN]    (defaults: 6 frames, the built plugin)
//
// With FX_PASS_TIMES set (any value) the plugin also reports its GPU time per pass every 30
// frames; the debris rows then show the "main" and "debris" passes, from the reports made
// wholly inside the debris run (so run 30 frames or more for a figure).
//
// GL objects are counted by interposing the creation entry points: this executable exports
// its own glGen* / glCreate* (which forward to the system's), and the plugin's loader finds
// those first in the process. Allocations are counted by replacing the global operator new.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "cli.h"
#include "frame_runner.h"
#include "gl_context.h"
#include "plugin.h"

// The project builds with hidden visibility; these must be seen by the plugin.
#define FX_EXPORT __attribute__((visibility("default")))

namespace {

std::atomic<bool> gCounting{false};
std::atomic<long> gGlObjects{0};
std::atomic<long> gAllocations{0};
long gPluginFrames = 0;  // Render calls made so far: the pass timers report every 30 of them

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
    ++gPluginFrames;
    gCounting = false;
    r.firstFrameGlObjects = gGlObjects.load();
    r.firstFrameAllocations = gAllocations.load();
    double t = 0.0;
    // Warm-up: histories, lazily made programs and targets, shader variants of the driver.
    for (int i = 0; i < 3; ++i) runner.RenderCurrentInput(t += 1.0 / 60);
    gPluginFrames += 3;
    glFinish();

    gGlObjects = 0;
    gAllocations = 0;
    gCounting = true;
    auto t0 = Clock::now();
    for (int i = 0; i < frames; ++i) {
        runner.RenderCurrentInput(t += 1.0 / 60);
        glFinish();
    }
    gPluginFrames += frames;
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

// ---- Debris -----------------------------------------------------------------------------------

// Collects what the plugin writes on the standard error stream while alive.
class StderrCapture {
  public:
    StderrCapture() {
        std::fflush(stderr);
        file_ = std::tmpfile();
        if (file_ != nullptr) saved_ = ::dup(2);
        if (saved_ >= 0 && ::dup2(::fileno(file_), 2) < 0) Finish();
    }
    ~StderrCapture() {
        Finish();
        if (file_ != nullptr) std::fclose(file_);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    // Stops capturing; the lines written since construction.
    std::vector<std::string> Finish() {
        std::vector<std::string> lines;
        std::fflush(stderr);
        if (saved_ < 0) return lines;
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
        std::rewind(file_);
        std::string line;
        for (int ch; (ch = std::fgetc(file_)) != EOF;) {
            line += static_cast<char>(ch);
            if (ch == '\n') lines.push_back(std::exchange(line, {}));
        }
        if (!line.empty()) lines.push_back(line);
        return lines;
    }

  private:
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

struct DebrisRun {
    double ms = 0;  // mean frame time
    fxhost::PassTimeTable passes;
};

// Mean time of `frames` frames of the figure walking across (two seconds a crossing, so that it
// throws pieces off) after a warm-up, with "Scope" "Person" (pieces break away from the
// person's edge) and the given "Material" and "Debris". Only the plugin's
// frame and the input upload are timed, not drawing the figure on the CPU.
DebrisRun PlayMovingFigure(const fxhost::Plugin& plugin, uint32_t width, uint32_t height,
                           const char* material, const char* amount, int frames) {
    fxhost::RunnerOptions o;
    o.width = width;
    o.height = height;
    fxhost::FrameRunner runner(plugin, o);
    const auto params = plugin.Parameters(runner.PluginInstance().Id());
    fxhost::SetParameterByName(runner.PluginInstance(), params, "Scope", "Person");
    fxhost::SetParameterByName(runner.PluginInstance(), params, "Material", material);
    fxhost::SetParameterByName(runner.PluginInstance(), params, "Debris", amount);
    DebrisRun r;
    StderrCapture capture;
    // Warm-up: analysis histories and the first pieces. With the pass timers on it runs on to
    // a report boundary, so that every report taken holds frames of this run only.
    int warmUp = 8;
    if (std::getenv("FX_PASS_TIMES") != nullptr)
        warmUp += static_cast<int>((30 - (gPluginFrames + warmUp) % 30) % 30);
    Clock::duration spent{};
    for (int i = 0; i < warmUp + frames; ++i) {
        const double t = 0.2 + i / 60.0;
        const fxhost::Image figure = fxhost::RenderFigure(width, height, t, 2.0);
        const auto t0 = Clock::now();
        runner.Render(figure, t);
        glFinish();
        ++gPluginFrames;
        if (i >= warmUp) spent += Clock::now() - t0;
    }
    r.ms = std::chrono::duration<double, std::milli>(spent).count() / frames;
    // Reports made during the warm-up are dropped: they hold frames of earlier runs.
    const long warmReports = (gPluginFrames - frames) / 30;
    long reports = (gPluginFrames - warmUp - frames) / 30;
    for (const std::string& line : capture.Finish()) {
        if (line.rfind("passes ms:", 0) != 0) {
            std::fputs(line.c_str(), stderr);
        } else if (++reports > warmReports) {
            r.passes.Add(line);
        }
    }
    return r;
}

double PassMean(const fxhost::PassTimeTable& table, const std::string& name) {
    for (const auto& [pass, ms] : table.Means())
        if (pass == name) return ms;
    return -1;
}

void BenchDebris(const fxhost::Plugin& plugin, int frames) {
    std::printf(
        "\nDebris: the walking figure with \"Sparks\" at \"Debris\" 1 against the same "
        "frames without debris\n");
    std::printf("%-16s %10s %10s %7s %10s %10s\n", "case", "debris ms", "plain ms", "ratio",
                "GPU main", "GPU debris");
    struct Size {
        const char* name;
        uint32_t width, height;
    };
    for (const Size s : {Size{"1280x720", 1280, 720}, Size{"1920x1080", 1920, 1080}}) {
        const DebrisRun plain = PlayMovingFigure(plugin, s.width, s.height, "None", "0", frames);
        const DebrisRun debris = PlayMovingFigure(plugin, s.width, s.height, "Sparks", "1", frames);
        std::printf("%-16s %10.2f %10.2f %7.2f", s.name, debris.ms, plain.ms,
                    plain.ms > 0 ? debris.ms / plain.ms : 0.0);
        if (debris.passes.Lines() > 0) {
            std::printf(" %10.3f %10.3f\n", PassMean(debris.passes, "main"),
                        PassMean(debris.passes, "debris"));
        } else {
            std::printf(" %10s %10s\n", "-", "-");
        }
        std::fflush(stdout);
    }
    std::printf("(GPU ms per pass: set FX_PASS_TIMES and run 30 frames or more.)\n");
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
        BenchDebris(plugin, frames);
        plugin.Deinitialise();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fx_output_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
