#define GL_GLEXT_PROTOTYPES 1
#include "play.h"

#include <GL/glcorearb.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "frame_runner.h"
#include "gl_context.h"
#include "gl_host.h"
#include "image.h"
#include "play_controls.h"
#include "plugin.h"

namespace fxhost {
namespace {

// The panel's widget frames (sliders, combo boxes) in one opaque colour that nothing else in
// the window uses, so that a screenshot shows one band of it per parameter.
constexpr float kFrameBg[4] = {0.20f, 0.32f, 0.45f, 1.0f};
constexpr float kPanelWidth = 420.0f;

std::string g_glfwError;

void OnGlfwError(int code, const char* description) {
    g_glfwError = description != nullptr ? description : ("GLFW error " + std::to_string(code));
}

struct GlfwSession {
    GlfwSession() = default;
    ~GlfwSession() { glfwTerminate(); }
    GlfwSession(const GlfwSession&) = delete;
    GlfwSession& operator=(const GlfwSession&) = delete;
};

// The plugin's standard error stream read from a pipe while the window runs: "passes ms:"
// lines (the plugin's per-pass GPU times, FX_PASS_TIMES set) go to the panel, every other line
// to the real standard error stream, so that no message is lost.
class StderrTap {
  public:
    StderrTap() {
#if !defined(_WIN32)
        int fds[2];
        std::fflush(stderr);
        if (::pipe(fds) != 0) return;
        saved_ = ::dup(2);
        if (saved_ < 0 || ::dup2(fds[1], 2) < 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            if (saved_ >= 0) ::close(saved_);
            saved_ = -1;
            return;
        }
        ::close(fds[1]);
        read_ = fds[0];
        ::fcntl(read_, F_SETFL, ::fcntl(read_, F_GETFL) | O_NONBLOCK);
        // Writers never block on a full pipe: a line may be lost, the frame is not.
        ::fcntl(2, F_SETFL, ::fcntl(2, F_GETFL) | O_NONBLOCK);
#endif
    }
    ~StderrTap() {
        Poll();
        if (!pending_.empty()) Forward(pending_ + "\n");
#if !defined(_WIN32)
        std::fflush(stderr);
        if (saved_ >= 0) {
            ::dup2(saved_, 2);
            ::close(saved_);
        }
        if (read_ >= 0) ::close(read_);
#endif
    }
    StderrTap(const StderrTap&) = delete;
    StderrTap& operator=(const StderrTap&) = delete;

    // Reads what arrived; true when a new pass-times line came in.
    bool Poll() {
        bool fresh = false;
#if !defined(_WIN32)
        if (read_ < 0) return false;
        std::fflush(stderr);
        char buf[4096];
        for (ssize_t n; (n = ::read(read_, buf, sizeof buf)) > 0;) pending_.append(buf, size_t(n));
        for (size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
            const std::string line = pending_.substr(0, nl + 1);
            pending_.erase(0, nl + 1);
            PassTimeTable one;
            if (one.Add(line)) {
                latest_ = one.Means();
                fresh = true;
            } else {
                Forward(line);
            }
        }
#endif
        return fresh;
    }
    const std::vector<std::pair<std::string, double>>& Latest() const {
        return latest_;
    }

  private:
    void Forward(const std::string& text) const {
#if !defined(_WIN32)
        if (saved_ >= 0) {
            ssize_t ignored = ::write(saved_, text.data(), text.size());
            (void)ignored;
        }
#else
        (void)text;
#endif
    }
    int read_ = -1, saved_ = -1;
    std::string pending_;
    std::vector<std::pair<std::string, double>> latest_;
};

// A free name for a saved frame in the current folder: fxhost-play-0001.png, ...
std::string FreeFrameName() {
    for (int i = 1; i < 100000; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "fxhost-play-%04d.png", i);
        std::error_code ec;
        if (!std::filesystem::exists(name, ec)) return name;
    }
    return "fxhost-play.png";
}

// The window's back buffer as an opaque image (rows bottom-up).
Image ReadWindow(int width, int height) {
    Image shot(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, shot.rgba.data());
    for (size_t i = 3; i < shot.rgba.size(); i += 4) shot.rgba[i] = 255;
    return shot;
}

class Player {
  public:
    // `second`: a mixer's second input (nullptr for effects and sources).
    Player(const PlayArgs& args, GLFWwindow* window, Plugin& plugin, FrameSource& source,
           FrameSource* second)
        : args_(args),
          window_(window),
          source_(source),
          second_(second),
          runner_(plugin, RunnerOptions{args.width, args.height}),
          input_(args.width, args.height),
          input2_(args.width, args.height),
          panel_(plugin, runner_.PluginInstance(), args.sets) {
        record_ = plugin.Record();
        renderer_ = GLContext::Describe();
    }

    // One pass of the loop: advance (when playing), render through the plugin, draw the
    // window. False once the window should close.
    bool Frame() {
        glfwPollEvents();
        if (glfwWindowShouldClose(window_)) return false;
        tap_.Poll();
        const bool advance = haveFrame_ && (step_ || (playing_ && Due()));
        step_ = false;
        if (advance || !haveFrame_) {
            if (haveFrame_) ++frame_;
            source_.Frame(frame_, frame_ / args_.fps, input_);
            if (second_ != nullptr) second_->Frame(frame_, frame_ / args_.fps, input2_);
            haveFrame_ = true;
            ++shown_;
            CountPlayed();
        }
        // The plugin runs for a new input frame or changed values, not for every redraw of the
        // panel, so that the panel stays responsive when the plugin is slow.
        if (advance || shown_ == 1 || dirty_) {
            RenderPlugin(advance || shown_ == 1);
            panel_.AfterFrame();
        }
        dirty_ = false;
        DrawWindow();
        if (args_.frames > 0 && shown_ >= args_.frames) {
            Finish();
            return false;
        }
        glfwSwapBuffers(window_);
        return true;
    }

    void Key(int key) {
        if (ImGui::GetIO().WantTextInput) return;
        switch (key) {
            case GLFW_KEY_SPACE:
                playing_ = !playing_;
                nextFrameAt_ = glfwGetTime();
                break;
            case GLFW_KEY_S:
                SaveFrame();
                break;
            case GLFW_KEY_R:
                ResetAll();
                break;
            case GLFW_KEY_ESCAPE:
                glfwSetWindowShouldClose(window_, GLFW_TRUE);
                break;
            default:
                break;
        }
    }

  private:
    // Scripted runs take the next frame every pass; live, frames follow the wall clock at
    // --fps (or as fast as the plugin allows when it is slower).
    bool Due() {
        if (args_.frames > 0) return true;
        const double now = glfwGetTime();
        if (now < nextFrameAt_) return false;
        nextFrameAt_ = std::max(nextFrameAt_ + 1.0 / args_.fps, now - 1.0 / args_.fps);
        return true;
    }

    // The rate at which input frames are played, over the last second or so.
    void CountPlayed() {
        const double now = glfwGetTime();
        ++playedSince_;
        if (now - rateSince_ >= 1.0) {
            playedFps_ = playedSince_ / (now - rateSince_);
            playedSince_ = 0;
            rateSince_ = now;
        }
    }

    void RenderPlugin(bool upload) {
        using Clock = std::chrono::steady_clock;
        const auto t0 = Clock::now();
        if (upload) {
            runner_.UploadInput(input_);
            runner_.UploadSecondInput(input2_);
        }
        // The plugin gets the default state with the host's framebuffer bound and must hand it
        // back (the contract every host relies on): checked around each call. Errors of our
        // own are not the plugin's.
        DrainGlErrors();
        runner_.Output().BindAndClear(runner_.HostViewport());
        const int viewport[4] = {0, 0, static_cast<int>(args_.width),
                                 static_cast<int>(args_.height)};
        const GlStateSnapshot contract =
            ContractState(static_cast<int>(runner_.Output().Name()), viewport);
        hostDiff_ = contract.Diff(GlStateSnapshot::Capture());
        runner_.RenderCurrentInput(frame_ / args_.fps);
        glFinish();
        std::vector<std::string> diff = contract.Diff(GlStateSnapshot::Capture());
        if (const uint32_t error = DrainGlErrors()) {
            char text[64];
            std::snprintf(text, sizeof text, "GL error 0x%04X left pending", error);
            diff.emplace_back(text);
        }
        if (!diff.empty()) {
            stateDiff_ = diff;
            stateFrame_ = frame_;
            RestoreContractState();
        }
        renderMs_ = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    // After a plugin that did not hand the state back: the defaults again, so that neither the
    // panel nor the next frame inherits what it left.
    static void RestoreContractState() {
        glUseProgram(0);
        for (int unit = GlStateSnapshot::kUnits - 1; unit >= 0; --unit) {
            glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        glBindVertexArray(0);
        for (GLenum target : {GL_ARRAY_BUFFER, GL_ELEMENT_ARRAY_BUFFER, GL_UNIFORM_BUFFER,
                              GL_PIXEL_PACK_BUFFER, GL_PIXEL_UNPACK_BUFFER}) {
            glBindBuffer(target, 0);
        }
        for (GLenum cap :
             {GL_BLEND, GL_DEPTH_TEST, GL_CULL_FACE, GL_SCISSOR_TEST, GL_STENCIL_TEST}) {
            glDisable(cap);
        }
        glBlendFunc(GL_ONE, GL_ZERO);
        glBlendEquation(GL_FUNC_ADD);
        glDepthFunc(GL_LESS);
        glCullFace(GL_BACK);
        glFrontFace(GL_CCW);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDepthMask(GL_TRUE);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        DrainGlErrors();
    }

    // The picture area: the window left of the panel, the render scaled to fit, centred.
    void PictureRect(int fbw, int fbh, int rect[4]) const {
        const float scale = fbw > 0 ? static_cast<float>(fbw) / WindowWidth() : 1.0f;
        const int areaW = std::max(1, fbw - static_cast<int>(kPanelWidth * scale));
        const double fit = std::min(double(areaW) / args_.width, double(fbh) / args_.height);
        const int w = std::max(1, static_cast<int>(args_.width * fit));
        const int h = std::max(1, static_cast<int>(args_.height * fit));
        rect[0] = (areaW - w) / 2;
        rect[1] = (fbh - h) / 2;
        rect[2] = w;
        rect[3] = h;
    }

    int WindowWidth() const {
        int w = 0, h = 0;
        glfwGetWindowSize(window_, &w, &h);
        return std::max(1, w);
    }

    void DrawWindow() {
        int fbw = 0, fbh = 0;
        glfwGetFramebufferSize(window_, &fbw, &fbh);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, fbw, fbh);
        glClearColor(0.09f, 0.09f, 0.09f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(0, 0, 0, 0);
        int rect[4];
        PictureRect(fbw, fbh, rect);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, runner_.Output().Name());
        glBlitFramebuffer(0, 0, static_cast<GLint>(args_.width), static_cast<GLint>(args_.height),
                          rect[0], rect[1], rect[0] + rect[2], rect[1] + rect[3],
                          GL_COLOR_BUFFER_BIT, GL_LINEAR);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        pictureRect_[0] = rect[0];
        pictureRect_[1] = fbh - rect[1] - rect[3];  // top-down, as in a screenshot
        pictureRect_[2] = rect[2];
        pictureRect_[3] = rect[3];

        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        Panel();
        ImGui::Render();
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    }

    void Panel() {
        const ImGuiIO& io = ImGui::GetIO();
        ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x - kPanelWidth, 0));
        ImGui::SetNextWindowSize(ImVec2(kPanelWidth, io.DisplaySize.y));
        ImGui::Begin("fxhost play", nullptr,
                     ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                         ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoTitleBar);
        ImGui::Text("%s  (%s)", record_.name.c_str(), record_.id.c_str());
        ImGui::TextDisabled("%s", renderer_.c_str());
        if (ImGui::Button(playing_ ? "Pause" : "Play")) {
            playing_ = !playing_;
            nextFrameAt_ = glfwGetTime();
        }
        ImGui::SameLine();
        if (ImGui::Button("Step")) {
            playing_ = false;
            step_ = true;
        }
        ImGui::SameLine();
        if (ImGui::Button("Save PNG")) SaveFrame();
        ImGui::SameLine();
        if (ImGui::Button("Reset all")) ResetAll();
        ImGui::Text("frame %llu  t %.2f s  playing %.1f fps (of %g)",
                    static_cast<unsigned long long>(frame_), frame_ / args_.fps,
                    playing_ ? playedFps_ : 0.0, args_.fps);
        ImGui::Text("plugin %.1f ms per frame  panel %.0f fps", renderMs_,
                    static_cast<double>(io.Framerate));
        ImGui::Text("render %ux%u, shown at %dx%d", args_.width, args_.height, pictureRect_[2],
                    pictureRect_[3]);
        ImGui::TextDisabled("space pause  S save  R reset  Esc quit");
        if (!note_.empty()) ImGui::TextWrapped("%s", note_.c_str());
        for (const std::string& line : hostDiff_) {
            ImGui::TextColored(ImVec4(1.0f, 0.8f, 0.3f, 1), "fxhost handed over %s", line.c_str());
        }
        if (stateDiff_.empty()) {
            ImGui::TextColored(ImVec4(0.5f, 0.85f, 0.5f, 1), "GL state handed back intact");
        } else {
            ImGui::TextColored(ImVec4(1.0f, 0.45f, 0.35f, 1),
                               "GL state not restored by the plugin (frame %llu):",
                               static_cast<unsigned long long>(stateFrame_));
            for (size_t i = 0; i < stateDiff_.size() && i < 6; ++i) {
                ImGui::BulletText("%s", stateDiff_[i].c_str());
            }
        }
        ImGui::Separator();
        ImGui::Text("Parameters (%zu)", panel_.Controls().size());
        ImGui::PushItemWidth(-150.0f);
        if (panel_.Draw()) dirty_ = true;
        ImGui::PopItemWidth();
        ImGui::Separator();
        const auto& passes = tap_.Latest();
        if (passes.empty()) {
            ImGui::TextDisabled("GPU time per pass: none reported (yet)");
        } else {
            double total = 0;
            ImGui::Text("GPU time per pass (ms, last 30 frames):");
            for (const auto& [name, ms] : passes) {
                ImGui::Text("  %-8s %7.3f", name.c_str(), ms);
                total += ms;
            }
            ImGui::Text("  %-8s %7.3f", "total", total);
        }
        ImGui::End();
    }

    void ResetAll() {
        panel_.ResetAll();
        note_ = panel_.Note();
        dirty_ = true;
    }

    void SaveFrame() {
        const std::string name = FreeFrameName();
        try {
            WritePng(name, runner_.Read(), OutputAlpha(record_));
            note_ = "saved " + name;
        } catch (const HostError& e) {
            note_ = e.what();
        }
    }

    // The scripted end: the screenshot of the whole window, then a summary on the standard
    // output (where the picture and the panel are, and the parameter values).
    void Finish() {
        int fbw = 0, fbh = 0;
        glfwGetFramebufferSize(window_, &fbw, &fbh);
        if (!args_.screenshot.empty()) {
            WritePng(args_.screenshot, ReadWindow(fbw, fbh));
        }
        glfwSwapBuffers(window_);
        std::printf("played %llu frames of %ux%u in a %dx%d window\n",
                    static_cast<unsigned long long>(shown_), args_.width, args_.height, fbw, fbh);
        std::printf("picture %d %d %d %d\n", pictureRect_[0], pictureRect_[1], pictureRect_[2],
                    pictureRect_[3]);
        const float scale = static_cast<float>(fbw) / WindowWidth();
        std::printf("panel %d 0 %d %d\n", fbw - static_cast<int>(kPanelWidth * scale),
                    static_cast<int>(kPanelWidth * scale), fbh);
        std::printf("parameters %zu\n", panel_.VisibleCount());
        for (const ParamControl& c : panel_.Controls()) {
            std::printf("  %-16s %s\n", c.info.name.c_str(), ParamPanel::ValueText(c).c_str());
        }
        for (const std::string& line : hostDiff_)
            std::printf("fxhost handed over %s\n", line.c_str());
        std::printf("GL state %s\n", stateDiff_.empty() ? "intact" : "NOT restored");
        for (const std::string& line : stateDiff_) std::printf("  %s\n", line.c_str());
        if (!args_.screenshot.empty()) std::printf("screenshot %s\n", args_.screenshot.c_str());
    }

    const PlayArgs& args_;
    GLFWwindow* window_;
    FrameSource& source_;
    FrameSource* second_;
    FrameRunner runner_;
    Image input_;
    Image input2_;
    ParamPanel panel_;
    StderrTap tap_;
    PluginRecord record_;
    std::string renderer_;
    uint64_t frame_ = 0;  // the frame shown (host time frame_ / fps)
    uint64_t shown_ = 0;  // frames taken from the source so far
    bool haveFrame_ = false;
    bool playing_ = true;
    bool step_ = false;
    bool dirty_ = false;      // a value changed since the plugin last ran
    double nextFrameAt_ = 0;  // glfwGetTime() of the next input frame when playing live
    double rateSince_ = 0, playedFps_ = 0;
    uint64_t playedSince_ = 0;
    double renderMs_ = 0;
    std::vector<std::string> stateDiff_;  // what the plugin did not hand back (last time)
    std::vector<std::string> hostDiff_;   // what fxhost itself got wrong before the call
    uint64_t stateFrame_ = 0;
    std::string note_;
    int pictureRect_[4] = {};
};

Player* g_player = nullptr;

void OnKey(GLFWwindow*, int key, int, int action, int) {
    if (action == GLFW_PRESS && g_player != nullptr) g_player->Key(key);
}

}  // namespace

std::string MissingDisplayReason() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0')) return "";
    return "play needs a display and none is set (DISPLAY and WAYLAND_DISPLAY are empty): run it "
           "on a desktop, or under xvfb-run; 'fxhost render' works without one";
}

int Play(const PlayArgs& args) {
    const std::string noDisplay = MissingDisplayReason();
    if (!noDisplay.empty()) throw HostError(noDisplay);
    // The input before any window, so that a missing file is reported as such.
    std::unique_ptr<FrameSource> source =
        args.figure ? MakeFigureSource() : OpenInputSource(args.input, args.width, args.height);

    glfwSetErrorCallback(OnGlfwError);
    if (glfwInit() != GLFW_TRUE) {
        throw HostError("play cannot open the display '" +
                        std::string(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "") +
                        "': " + g_glfwError);
    }
    GlfwSession session;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_DOUBLEBUFFER, GLFW_TRUE);
    GLFWwindow* window =
        glfwCreateWindow(static_cast<int>(args.windowWidth), static_cast<int>(args.windowHeight),
                         "fxhost play", nullptr, nullptr);
    if (window == nullptr) {
        throw HostError("play cannot open an OpenGL 4.1 core window: " + g_glfwError);
    }
    glfwMakeContextCurrent(window);
    // Scripted runs go as fast as they can; on a desktop the window follows the display.
    glfwSwapInterval(args.frames > 0 ? 0 : 1);

#if defined(_WIN32)
    _putenv_s("FX_PASS_TIMES", "");
#else
    ::setenv("FX_PASS_TIMES", "", 0);  // a value the user set stays
#endif
    Plugin plugin = Plugin::Open(args.plugin);
    plugin.Initialise();
    glfwSetWindowTitle(window, ("fxhost play - " + plugin.Record().name).c_str());

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;  // nothing written next to the user's files
    ImGui::StyleColorsDark();
    ImGuiStyle& style = ImGui::GetStyle();
    style.Colors[ImGuiCol_FrameBg] = ImVec4(kFrameBg[0], kFrameBg[1], kFrameBg[2], kFrameBg[3]);
    style.Colors[ImGuiCol_WindowBg].w = 1.0f;
    glfwSetKeyCallback(window, OnKey);  // before the backend, which chains to it
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 410 core");
    // The plugin's first call sees the default state, whatever the backend's setup touched.
    glBindVertexArray(0);
    glUseProgram(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);

    int result = 0;
    {
        std::unique_ptr<FrameSource> second =
            OpenSecondInput(plugin.Record(), args.input2, args.width, args.height);
        Player player(args, window, plugin, *source, second.get());
        g_player = &player;
        try {
            while (player.Frame()) {
            }
        } catch (...) {
            g_player = nullptr;
            ImGui_ImplOpenGL3_Shutdown();
            ImGui_ImplGlfw_Shutdown();
            ImGui::DestroyContext();
            throw;
        }
        g_player = nullptr;
    }
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    plugin.Deinitialise();
    glfwDestroyWindow(window);
    return result;
}

}  // namespace fxhost
