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
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include "frame_runner.h"
#include "gl_context.h"
#include "gl_host.h"
#include "image.h"
#include "play_layout.h"
#include "plugin.h"

namespace fxhost {
namespace {

// The panel's widget frames (sliders, combo boxes) in one opaque colour that nothing else in
// the window uses, so that a screenshot shows one band of it per parameter.
constexpr float kFrameBg[4] = {0.20f, 0.32f, 0.45f, 1.0f};
constexpr double kWatchSeconds = 0.5;  // how often the plugin file is looked at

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

// What play knows about its input before it opens it: the size of its pictures (0 when the
// input has none of its own, as the figure) and the rate its frames follow.
struct ClipInfo {
    uint32_t width = 0, height = 0;
    double rate = 60.0;
    bool video = false;  // decoded in order, one frame after the other
    std::string rateFrom = "--fps";
};

bool HasPngName(const std::filesystem::path& p) {
    std::string ext = p.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".png";
}

// ffprobe's answer for the first video stream: "width,height,rate". Run with an argument
// vector; the path reaches it with the "file:" protocol, so nothing in it is interpreted.
std::string Ffprobe(const std::string& path) {
    std::vector<std::string> args = {"ffprobe",
                                     "-v",
                                     "error",
                                     "-select_streams",
                                     "v:0",
                                     "-show_entries",
                                     "stream=width,height,avg_frame_rate,r_frame_rate",
                                     "-of",
                                     "csv=p=0",
                                     "file:" + path};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe(fds) != 0) return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "ffprobe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    if (rc == 0) {
        char buf[512];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 || out.size() > 4096) break;
            out.append(buf, size_t(n));
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(fds[0]);
    return out;
}

ClipInfo ProbeInput(const PlayArgs& args) {
    ClipInfo clip;
    clip.rate = args.fps;
    if (args.figure) return clip;
    namespace fs = std::filesystem;
    std::error_code ec;
    std::string first;
    if (args.input.find('%') != std::string::npos) {
        for (uint64_t n : {0u, 1u}) {
            const std::string f = ExpandFramePattern(args.input, n);
            if (fs::is_regular_file(f, ec)) {
                first = f;
                break;
            }
        }
    } else if (fs::is_directory(args.input, ec)) {
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(args.input, ec)) {
            if (entry.is_regular_file(ec) && HasPngName(entry.path()))
                files.push_back(entry.path().string());
        }
        std::sort(files.begin(), files.end());
        if (!files.empty()) first = files.front();
    } else if (HasPngName(args.input)) {
        first = args.input;
    } else {
        clip.video = true;
        const std::string answer = Ffprobe(args.input);
        unsigned w = 0, h = 0;
        char avg[64] = {}, real[64] = {};
        if (std::sscanf(answer.c_str(), "%u,%u,%63[^,],%63s", &w, &h, real, avg) >= 3) {
            clip.width = w;
            clip.height = h;
            // The average rate first: the base rate of a variable-rate clip is often far off.
            double rate = ParseFrameRate(avg);
            if (rate <= 0) rate = ParseFrameRate(real);
            if (rate > 0 && rate <= 1000) {
                clip.rate = rate;
                clip.rateFrom = "the clip";
            }
        }
        return clip;
    }
    if (!first.empty()) {
        try {
            const Image im = ReadPng(first);
            clip.width = im.width;
            clip.height = im.height;
        } catch (const HostError&) {
            // The source says why when it opens the file.
        }
    }
    return clip;
}

// The input as play shows it: frame by frame at the clip's own rate, the clip letterboxed
// into the render size when their aspects differ (transparent bars).
class PlaySource {
  public:
    PlaySource(const PlayArgs& args, const ClipInfo& clip, uint32_t width, uint32_t height)
        : clip_(clip), width_(width), height_(height) {
        box_ = PixelRect{0, 0, static_cast<int>(width), static_cast<int>(height)};
        if (clip.width > 0 && clip.height > 0) {
            box_ = FitInside(clip.width, clip.height, static_cast<int>(width),
                             static_cast<int>(height));
        }
        const auto w = static_cast<uint32_t>(box_.w), h = static_cast<uint32_t>(box_.h);
        source_ = args.figure ? MakeFigureSource() : OpenInputSource(args.input, w, h);
        frame_ = Image(w, h);
    }

    double Rate() const { return clip_.rate; }
    const ClipInfo& Clip() const { return clip_; }
    std::string Describe() const { return source_->Describe(); }
    bool Letterboxed() const {
        return box_.w != static_cast<int>(width_) || box_.h != static_cast<int>(height_);
    }

    // The picture of clip frame `index` into `out` (width x height); false when `out` already
    // holds it.
    bool Fetch(uint64_t index, Image& out) {
        if (have_ && index == shown_) return false;
        if (clip_.video) {
            // A video decodes in order: the frames between are read and passed over, so that
            // the clip keeps its own rate however slowly the plugin renders.
            if (!have_ || index < shown_) ReadNext();
            while (shown_ < index) ReadNext();
        } else {
            source_->Frame(index, static_cast<double>(index) / clip_.rate, frame_);
            shown_ = index;
        }
        have_ = true;
        Compose(out);
        return true;
    }
    uint64_t Shown() const { return shown_; }

  private:
    void ReadNext() {
        source_->Frame(read_, static_cast<double>(read_) / clip_.rate, frame_);
        shown_ = read_++;
    }
    void Compose(Image& out) const {
        if (!Letterboxed()) {
            out = frame_;
            return;
        }
        out = Image(width_, height_);
        const auto bottom = static_cast<uint32_t>(static_cast<int>(height_) - box_.y - box_.h);
        for (uint32_t y = 0; y < frame_.height; ++y) {
            std::copy_n(frame_.At(0, y), size_t{frame_.width} * 4,
                        out.At(static_cast<uint32_t>(box_.x), bottom + y));
        }
    }

    ClipInfo clip_;
    uint32_t width_, height_;
    PixelRect box_;
    std::unique_ptr<FrameSource> source_;
    Image frame_;
    bool have_ = false;
    uint64_t shown_ = 0, read_ = 0;
};

// The plugin file as last seen: a rebuild changes its time, size or inode.
struct FileStamp {
    bool exists = false;
    int64_t mtimeNs = 0;
    int64_t size = 0;
    uint64_t inode = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const std::string& path) {
    FileStamp s;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return s;
    s.exists = true;
    s.mtimeNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    s.size = st.st_size;
    s.inode = st.st_ino;
    return s;
}

// Watches the plugin file; Changed() once the file differs from the loaded one and has held
// still for one look (a linker writing it is not caught half way).
class FileWatch {
  public:
    explicit FileWatch(std::string path) : path_(std::move(path)), loaded_(StampOf(path_)) {}
    void Loaded() { loaded_ = last_ = StampOf(path_); }
    bool Changed(double now) {
        if (now < nextLook_) return false;
        nextLook_ = now + kWatchSeconds;
        const FileStamp s = StampOf(path_);
        const bool steady = s == last_;
        last_ = s;
        return steady && s.exists && !(s == loaded_);
    }

  private:
    std::string path_;
    FileStamp loaded_, last_;
    double nextLook_ = 0;
};

// Each load of the plugin reads a private copy of its file: a library the loader keeps
// resident (as C++ libraries with unique symbols are) would otherwise come back unchanged on
// reload, and the build can replace the file while the copy is in use.
class ShadowCopy {
  public:
    ShadowCopy() {
        std::string dir = (std::filesystem::temp_directory_path() / "fxhost-play-XXXXXX").string();
        if (::mkdtemp(dir.data()) != nullptr) dir_ = dir;
    }
    ~ShadowCopy() {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    ShadowCopy(const ShadowCopy&) = delete;
    ShadowCopy& operator=(const ShadowCopy&) = delete;

    // A fresh copy of `path` (the path itself when no copy can be made).
    std::string Take(const std::string& path) {
        std::error_code ec;
        if (!current_.empty()) std::filesystem::remove(current_, ec);
        current_.clear();
        if (dir_.empty()) return path;
        const std::filesystem::path name = std::filesystem::path(path).filename();
        const std::string copy =
            (std::filesystem::path(dir_) / (std::to_string(++count_) + "-" + name.string()))
                .string();
        if (!std::filesystem::copy_file(path, copy, ec)) return path;
        current_ = copy;
        return copy;
    }

  private:
    std::string dir_, current_;
    int count_ = 0;
};

// Why a library file is not complete yet ("" when it looks whole): a linker still writing it
// leaves the header tables pointing past the end, and loading such a file can kill the
// process (the loader maps pages the file does not have).
std::string IncompleteLibraryReason(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return "";  // the loader names the reason
    Elf64_Ehdr eh{};
    std::error_code ec;
    const auto size = static_cast<uint64_t>(std::filesystem::file_size(path, ec));
    const bool read = std::fread(&eh, sizeof eh, 1, f) == 1;
    std::string why;
    if (!read || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) {
        why = "not a complete ELF library (" + std::to_string(size) + " bytes)";
    } else if (eh.e_ident[EI_CLASS] == ELFCLASS64) {
        const uint64_t phEnd = eh.e_phoff + uint64_t{eh.e_phnum} * eh.e_phentsize;
        const uint64_t shEnd = eh.e_shoff + uint64_t{eh.e_shnum} * eh.e_shentsize;
        if (phEnd > size || shEnd > size) {
            why = "the file ends early (" + std::to_string(size) + " bytes, its headers reach " +
                  std::to_string(std::max(phEnd, shEnd)) + ")";
        }
        for (uint16_t i = 0; why.empty() && i < eh.e_phnum; ++i) {
            Elf64_Phdr ph{};
            if (std::fseek(f, static_cast<long>(eh.e_phoff + uint64_t{i} * eh.e_phentsize),
                           SEEK_SET) != 0 ||
                std::fread(&ph, sizeof ph, 1, f) != 1) {
                why = "its program headers cannot be read";
            } else if (ph.p_type == PT_LOAD && ph.p_offset + ph.p_filesz > size) {
                why = "the file ends early (" + std::to_string(size) +
                      " bytes, a segment reaches " + std::to_string(ph.p_offset + ph.p_filesz) +
                      ")";
            }
        }
    }
    std::fclose(f);
    return why.empty() ? "" : "'" + path + "': " + why;
}

// The window between reloads: windowed or full screen (output only, no panel).
struct WindowState {
    GLFWwindow* window = nullptr;
    uint32_t monitor = 0;  // --monitor, 0: the one holding the window
    bool fullscreen = false;
    int savedX = 0, savedY = 0, savedW = 0, savedH = 0;

    // The monitor asked for, or the one holding the window's centre.
    GLFWmonitor* Target() const {
        int count = 0;
        GLFWmonitor** monitors = glfwGetMonitors(&count);
        if (count <= 0) return nullptr;
        if (monitor > 0) return monitors[std::min<int>(static_cast<int>(monitor), count) - 1];
        int x = 0, y = 0, w = 0, h = 0;
        glfwGetWindowPos(window, &x, &y);
        glfwGetWindowSize(window, &w, &h);
        const int cx = x + w / 2, cy = y + h / 2;
        for (int i = 0; i < count; ++i) {
            int mx = 0, my = 0;
            glfwGetMonitorPos(monitors[i], &mx, &my);
            const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
            if (mode != nullptr && cx >= mx && cx < mx + mode->width && cy >= my &&
                cy < my + mode->height) {
                return monitors[i];
            }
        }
        return monitors[0];
    }

    void Toggle() {
        if (!fullscreen) {
            GLFWmonitor* m = Target();
            const GLFWvidmode* mode = m != nullptr ? glfwGetVideoMode(m) : nullptr;
            if (mode == nullptr) return;
            glfwGetWindowPos(window, &savedX, &savedY);
            glfwGetWindowSize(window, &savedW, &savedH);
            glfwSetWindowMonitor(window, m, 0, 0, mode->width, mode->height, mode->refreshRate);
            fullscreen = true;
        } else {
            glfwSetWindowMonitor(window, nullptr, savedX, savedY, savedW, savedH, GLFW_DONT_CARE);
            fullscreen = false;
        }
    }

    // Holds the window at its minimum where no window manager does; true when it was below
    // (the pass draws nothing then: the window grows back first).
    bool EnforceMinimum() const {
        if (fullscreen) return false;
        int w = 0, h = 0;
        glfwGetWindowSize(window, &w, &h);
        if (w >= kMinWindowWidth && h >= kMinWindowHeight) return false;
        glfwSetWindowSize(window, std::max(w, kMinWindowWidth), std::max(h, kMinWindowHeight));
        return true;
    }
};

// What outlives one load of the plugin: host time, the values on the panel, the count.
struct Carry {
    double hostTime = 0;
    std::vector<ParamSetting> values;  // name=value, the starting values first
    bool playing = true;
    uint64_t rendered = 0;
    double wallSeconds = 0;  // wall-clock time of the earlier loads
    int reloads = 0;
    std::string note;
};

std::string Label(const ParamInfo& p) {
    return p.displayName.empty() ? p.name : p.displayName;
}

// What the panel shows and changes: one value per parameter, in the plugin's units.
struct ParamState {
    ParamInfo info;
    float value = 0.0f;
};

enum class Outcome { kGo, kQuit, kReload };

class Player {
  public:
    Player(const PlayArgs& args, WindowState& win, Plugin& plugin, PlaySource& source, Carry& carry,
           FileWatch& watch)
        : args_(args),
          win_(win),
          window_(win.window),
          source_(source),
          carry_(carry),
          watch_(watch),
          runner_(plugin, RunnerOptions{args.width, args.height}),
          input_(args.width, args.height) {
        for (const ParamInfo& p : plugin.Parameters(runner_.PluginInstance().Id())) {
            ParamState s;
            s.info = p;
            s.value = (p.type == ffgl::kParamText || p.type == ffgl::kParamFile)
                          ? 0.0f
                          : runner_.PluginInstance().GetParameter(p.index);
            params_.push_back(s);
        }
        std::vector<ParamInfo> infos;
        for (const ParamState& s : params_) infos.push_back(s.info);
        for (const auto& [name, value] : carry.values) {
            const ParamInfo* p = FindParam(infos, name);
            // A rebuilt plugin may have lost a parameter the panel had: its value is dropped.
            if (p == nullptr && carry.reloads > 0) continue;
            SetParameterByName(runner_.PluginInstance(), infos, name, value);
            for (ParamState& s : params_) {
                if (s.info.index == p->index) s.value = ResolveParamValue(*p, value);
            }
        }
        record_ = plugin.Record();
        renderer_ = GLContext::Describe();
        hostTime_ = carry.hostTime;
        playing_ = carry.playing;
        rendered_ = carry.rendered;
        note_ = carry.note;
        lastTick_ = glfwGetTime();
        wallStart_ = lastTick_;
    }

    // One pass of the loop: host time moves on with the wall clock (while playing), the
    // input follows it at the clip's rate, the plugin renders, the window is drawn.
    Outcome Frame() {
        glfwPollEvents();
        if (glfwWindowShouldClose(window_)) return Outcome::kQuit;
        tap_.Poll();
        const double now = glfwGetTime();
        if (watch_.Changed(now)) {
            Keep();
            return Outcome::kReload;
        }
        if (playing_) hostTime_ += now - lastTick_;
        lastTick_ = now;
        if (step_) {
            // One clip frame on, from the frame shown.
            hostTime_ = static_cast<double>(source_.Shown() + 1) / source_.Rate();
            step_ = false;
            stepped_ = true;
        }
        const bool fresh = source_.Fetch(ClipFrameAt(hostTime_, source_.Rate()), input_);
        if (fresh) CountPlayed(now);
        // Playing, the plugin renders every pass (its picture may move with host time alone);
        // paused, only for a step or a changed value, so that the panel stays responsive.
        if (playing_ || fresh || dirty_ || stepped_ || rendered_ == carry_.rendered) {
            RenderPlugin(fresh);
            ++rendered_;
        }
        dirty_ = false;
        stepped_ = false;
        if (!DrawWindow()) {
            // Below the minimum size (a resize no window manager held back): nothing is laid
            // out at that size; the window grows back first.
            glfwWaitEventsTimeout(0.02);
            return Outcome::kGo;
        }
        if (args_.frames > 0 && rendered_ >= args_.frames) {
            Finish();
            return Outcome::kQuit;
        }
        glfwSwapBuffers(window_);
        return Outcome::kGo;
    }

    void Key(int key) {
        if (ImGui::GetIO().WantTextInput) return;
        switch (key) {
            case GLFW_KEY_SPACE:
                TogglePlaying();
                break;
            case GLFW_KEY_S:
                SaveFrame();
                break;
            case GLFW_KEY_R:
                ResetAll();
                break;
            case GLFW_KEY_F:
                win_.Toggle();
                break;
            case GLFW_KEY_ESCAPE:
                // Esc leaves the full-screen view first, as video players do.
                if (win_.fullscreen) {
                    win_.Toggle();
                } else {
                    glfwSetWindowShouldClose(window_, GLFW_TRUE);
                }
                break;
            default:
                break;
        }
    }

  private:
    void TogglePlaying() {
        playing_ = !playing_;
        lastTick_ = glfwGetTime();
    }

    // What the next load of the plugin starts from.
    void Keep() {
        carry_.hostTime = hostTime_;
        carry_.playing = playing_;
        carry_.rendered = rendered_;
        carry_.values.clear();
        for (const ParamState& s : params_) {
            const uint32_t t = s.info.type;
            if (t == ffgl::kParamText || t == ffgl::kParamFile || t == ffgl::kParamBuffer ||
                t == ffgl::kParamEvent) {
                continue;
            }
            char text[32];
            std::snprintf(text, sizeof text, "%.9g", double(s.value));
            carry_.values.emplace_back(s.info.name, text);
        }
    }

    // The rate at which input frames are played, over the last second or so.
    void CountPlayed(double now) {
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
        if (upload) runner_.UploadInput(input_);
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
        runner_.RenderCurrentInput(hostTime_);
        glFinish();
        std::vector<std::string> diff = contract.Diff(GlStateSnapshot::Capture());
        if (const uint32_t error = DrainGlErrors()) {
            char text[64];
            std::snprintf(text, sizeof text, "GL error 0x%04X left pending", error);
            diff.emplace_back(text);
        }
        if (!diff.empty()) {
            stateDiff_ = diff;
            stateFrame_ = rendered_;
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

    // Pixels per screen unit (above 1 on high-density screens).
    double Scale(int fbw) const {
        int w = 0, h = 0;
        glfwGetWindowSize(window_, &w, &h);
        return w > 0 && fbw > 0 ? double(fbw) / w : 1.0;
    }

    bool DrawWindow() {
        if (win_.EnforceMinimum()) return false;
        int fbw = 0, fbh = 0;
        glfwGetFramebufferSize(window_, &fbw, &fbh);
        if (!win_.fullscreen && (fbw < kMinWindowWidth * Scale(fbw) - 0.5 ||
                                 fbh < kMinWindowHeight * Scale(fbw) - 0.5)) {
            return false;
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, fbw, fbh);
        glClearColor(win_.fullscreen ? 0.0f : 0.09f, win_.fullscreen ? 0.0f : 0.09f,
                     win_.fullscreen ? 0.0f : 0.09f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(0, 0, 0, 0);
        const PlayLayout layout =
            LayOut(fbw, fbh, Scale(fbw), args_.width, args_.height, win_.fullscreen);
        const PixelRect& r = layout.picture;
        const int bottom = fbh - r.y - r.h;  // GL counts rows from the bottom
        glBindFramebuffer(GL_READ_FRAMEBUFFER, runner_.Output().Name());
        glBlitFramebuffer(0, 0, static_cast<GLint>(args_.width), static_cast<GLint>(args_.height),
                          r.x, bottom, r.x + r.w, bottom + r.h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        ReportLayout(fbw, fbh, layout);
        layout_ = layout;

        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        if (!win_.fullscreen) Panel();
        ImGui::Render();
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        return true;
    }

    // One line on the standard output whenever the layout changes (a resize, full screen):
    // what a script driving the window can check.
    void ReportLayout(int fbw, int fbh, const PlayLayout& l) {
        if (haveLayout_ && fbw == fbw_ && fbh == fbh_ && l.picture.x == layout_.picture.x &&
            l.picture.y == layout_.picture.y && l.picture.w == layout_.picture.w &&
            l.picture.h == layout_.picture.h && l.panel.w == layout_.panel.w) {
            return;
        }
        haveLayout_ = true;
        fbw_ = fbw;
        fbh_ = fbh;
        std::printf("layout window %dx%d picture %d %d %d %d panel ", fbw, fbh, l.picture.x,
                    l.picture.y, l.picture.w, l.picture.h);
        if (l.panel.w > 0) {
            std::printf("%d %d\n", l.panel.x, l.panel.w);
        } else {
            std::printf("none (full screen)\n");
        }
        std::fflush(stdout);
    }

    void Panel() {
        const ImGuiIO& io = ImGui::GetIO();
        // The panel's place in screen units (ImGui's), from the layout in pixels.
        const double scale = Scale(fbw_);
        const auto panelW = static_cast<float>(layout_.panel.w / scale);
        ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x - panelW, 0));
        ImGui::SetNextWindowSize(ImVec2(panelW, io.DisplaySize.y));
        ImGui::Begin("fxhost play", nullptr,
                     ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                         ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoTitleBar);
        ImGui::Text("%s  (%s)", record_.name.c_str(), record_.id.c_str());
        ImGui::TextDisabled("%s", renderer_.c_str());
        if (ImGui::Button(playing_ ? "Pause" : "Play")) TogglePlaying();
        ImGui::SameLine();
        if (ImGui::Button("Step")) {
            playing_ = false;
            step_ = true;
        }
        ImGui::SameLine();
        if (ImGui::Button("Save PNG")) SaveFrame();
        ImGui::SameLine();
        if (ImGui::Button("Reset all")) ResetAll();
        ImGui::SameLine();
        if (ImGui::Button("Full screen")) win_.Toggle();
        ImGui::Text("host time %.2f s  clip frame %llu  playing %.1f fps (of %g, %s)", hostTime_,
                    static_cast<unsigned long long>(source_.Shown()), playing_ ? playedFps_ : 0.0,
                    source_.Rate(), source_.Clip().rateFrom.c_str());
        ImGui::Text("plugin %.1f ms per frame  panel %.0f fps", renderMs_,
                    static_cast<double>(io.Framerate));
        ImGui::Text("render %ux%u%s, shown at %dx%d", args_.width, args_.height,
                    source_.Letterboxed() ? " (input letterboxed)" : "", layout_.picture.w,
                    layout_.picture.h);
        ImGui::TextDisabled("space pause  S save  R reset  F full screen  Esc quit");
        ImGui::TextDisabled("reloads when the plugin file changes (%d so far)", carry_.reloads);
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
        ImGui::Text("Parameters (%zu)", params_.size());
        ImGui::PushItemWidth(-150.0f);
        for (ParamState& s : params_) ParamRow(s);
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

    void ParamRow(ParamState& s) {
        const ParamInfo& p = s.info;
        if (!p.visible) return;
        ImGui::PushID(static_cast<int>(p.index));
        if (ImGui::SmallButton("R")) Set(s, p.defaultValue);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("reset to %g", double(p.defaultValue));
        ImGui::SameLine();
        const std::string label = Label(p);
        float v = s.value;
        switch (p.type) {
            case ffgl::kParamOption: {
                int current = -1;
                for (size_t i = 0; i < p.options.size(); ++i) {
                    if (p.options[i].value == v) current = static_cast<int>(i);
                }
                const char* preview = current >= 0 ? p.options[size_t(current)].label.c_str() : "?";
                if (ImGui::BeginCombo(label.c_str(), preview)) {
                    for (size_t i = 0; i < p.options.size(); ++i) {
                        if (ImGui::Selectable(p.options[i].label.c_str(), int(i) == current)) {
                            Set(s, p.options[i].value);
                        }
                    }
                    ImGui::EndCombo();
                }
                break;
            }
            case ffgl::kParamBoolean: {
                bool on = v >= 0.5f;
                if (ImGui::Checkbox(label.c_str(), &on)) Set(s, on ? 1.0f : 0.0f);
                break;
            }
            case ffgl::kParamEvent:
                if (ImGui::Button(label.c_str())) Set(s, 1.0f);
                break;
            case ffgl::kParamText:
            case ffgl::kParamFile:
            case ffgl::kParamBuffer:
                ImGui::TextDisabled("%s (%s, not editable here)", label.c_str(),
                                    ParamTypeName(p.type));
                break;
            default: {
                const float lo = std::min(p.min, p.max), hi = std::max(p.min, p.max);
                const char* format = p.type == ffgl::kParamInteger ? "%.0f" : "%.3g";
                if (ImGui::SliderFloat(label.c_str(), &v, lo, hi, format)) Set(s, v);
                break;
            }
        }
        ImGui::PopID();
    }

    void Set(ParamState& s, float value) {
        try {
            runner_.PluginInstance().SetParameter(s.info.index, value);
            s.value = value;
            dirty_ = true;
        } catch (const HostError& e) {
            note_ = e.what();
        }
    }

    void ResetAll() {
        for (ParamState& s : params_) {
            if (s.info.type == ffgl::kParamText || s.info.type == ffgl::kParamFile ||
                s.info.type == ffgl::kParamBuffer || s.info.type == ffgl::kParamEvent) {
                continue;
            }
            Set(s, s.info.defaultValue);
        }
        note_ = "all parameters reset to their defaults";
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
    // output (where the picture and the panel are, host and clip time, the parameter values).
    void Finish() {
        int fbw = 0, fbh = 0;
        glfwGetFramebufferSize(window_, &fbw, &fbh);
        if (!args_.screenshot.empty()) {
            WritePng(args_.screenshot, ReadWindow(fbw, fbh));
        }
        glfwSwapBuffers(window_);
        std::printf("played %llu frames of %ux%u in a %dx%d window\n",
                    static_cast<unsigned long long>(rendered_), args_.width, args_.height, fbw,
                    fbh);
        std::printf("host time %.3f s after %.3f s on the wall clock\n", hostTime_,
                    carry_.wallSeconds + (glfwGetTime() - wallStart_));
        std::printf("clip frame %llu at %g fps (%s)%s\n",
                    static_cast<unsigned long long>(source_.Shown()), source_.Rate(),
                    source_.Clip().rateFrom.c_str(), source_.Letterboxed() ? ", letterboxed" : "");
        const PixelRect& r = layout_.picture;
        std::printf("picture %d %d %d %d\n", r.x, r.y, r.w, r.h);
        if (layout_.panel.w > 0) {
            std::printf("panel %d 0 %d %d\n", layout_.panel.x, layout_.panel.w, fbh);
        } else {
            std::printf("panel none\n");
        }
        std::printf("reloads %d\n", carry_.reloads);
        size_t visible = 0;
        for (const ParamState& s : params_) visible += s.info.visible ? 1 : 0;
        std::printf("parameters %zu\n", visible);
        for (const ParamState& s : params_) {
            std::printf("  %-16s %g\n", s.info.name.c_str(), double(s.value));
        }
        for (const std::string& line : hostDiff_)
            std::printf("fxhost handed over %s\n", line.c_str());
        std::printf("GL state %s\n", stateDiff_.empty() ? "intact" : "NOT restored");
        for (const std::string& line : stateDiff_) std::printf("  %s\n", line.c_str());
        if (!args_.screenshot.empty()) std::printf("screenshot %s\n", args_.screenshot.c_str());
    }

  public:
    double WallSeconds() const { return glfwGetTime() - wallStart_; }

  private:
    const PlayArgs& args_;
    WindowState& win_;
    GLFWwindow* window_;
    PlaySource& source_;
    Carry& carry_;
    FileWatch& watch_;
    FrameRunner runner_;
    Image input_;
    StderrTap tap_;
    PluginRecord record_;
    std::string renderer_;
    std::vector<ParamState> params_;
    double hostTime_ = 0;    // seconds, sent before every frame
    uint64_t rendered_ = 0;  // plugin frames so far (over every load)
    bool playing_ = true;
    bool step_ = false;
    bool stepped_ = false;
    bool dirty_ = false;  // a value changed since the plugin last ran
    double lastTick_ = 0, wallStart_ = 0;
    double rateSince_ = 0, playedFps_ = 0;
    uint64_t playedSince_ = 0;
    double renderMs_ = 0;
    std::vector<std::string> stateDiff_;  // what the plugin did not hand back (last time)
    std::vector<std::string> hostDiff_;   // what fxhost itself got wrong before the call
    uint64_t stateFrame_ = 0;
    std::string note_;
    PlayLayout layout_;
    bool haveLayout_ = false;
    int fbw_ = 0, fbh_ = 0;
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

namespace {

// The window while the plugin file cannot be loaded (a rebuild that failed half way): the
// reason, until the file changes again or the window is closed.
bool WaitForFixedFile(GLFWwindow* window, FileWatch& watch, const std::string& why) {
    std::printf("reload failed: %s\n", why.c_str());
    std::fflush(stdout);
    while (!glfwWindowShouldClose(window)) {
        glfwWaitEventsTimeout(kWatchSeconds);
        if (watch.Changed(glfwGetTime())) return true;
        int fbw = 0, fbh = 0;
        glfwGetFramebufferSize(window, &fbw, &fbh);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, fbw, fbh);
        glClearColor(0.09f, 0.09f, 0.09f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(0, 0, 0, 0);
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("fxhost play", nullptr,
                     ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                         ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoTitleBar);
        ImGui::TextColored(ImVec4(1.0f, 0.45f, 0.35f, 1), "The plugin could not be reloaded:");
        ImGui::TextWrapped("%s", why.c_str());
        ImGui::TextDisabled("waiting for the file to change again (Esc quits)");
        ImGui::End();
        ImGui::Render();
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window);
        if (glfwGetKey(window, GLFW_KEY_ESCAPE) == GLFW_PRESS) return false;
    }
    return false;
}

// The plugin's first call sees the default state, whatever the panel's drawing touched.
void DefaultBindings() {
    glBindVertexArray(0);
    glUseProgram(0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
}

struct ImGuiSession {
    ImGuiSession(GLFWwindow* window) {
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
    }
    ~ImGuiSession() {
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext();
    }
    ImGuiSession(const ImGuiSession&) = delete;
    ImGuiSession& operator=(const ImGuiSession&) = delete;
};

}  // namespace

int Play(const PlayArgs& argsIn) {
    const std::string noDisplay = MissingDisplayReason();
    if (!noDisplay.empty()) throw HostError(noDisplay);
    PlayArgs args = argsIn;
    // The input before any window, so that a missing file is reported as such. Without
    // --size the render takes the clip's aspect.
    const ClipInfo clip = ProbeInput(args);
    if (!args.sizeGiven) {
        RenderSizeFor(clip.width, clip.height, args.width, args.height, args.width, args.height);
    }
    PlaySource source(args, clip, args.width, args.height);

    if (args.windowWidth < kMinWindowWidth || args.windowHeight < kMinWindowHeight) {
        const uint32_t w = std::max<uint32_t>(args.windowWidth, kMinWindowWidth);
        const uint32_t h = std::max<uint32_t>(args.windowHeight, kMinWindowHeight);
        std::fprintf(stderr, "fxhost: play's window is at least %dx%d: %ux%u opens as %ux%u\n",
                     kMinWindowWidth, kMinWindowHeight, args.windowWidth, args.windowHeight, w, h);
        args.windowWidth = w;
        args.windowHeight = h;
    }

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
    struct WindowGuard {
        GLFWwindow* window;
        ~WindowGuard() { glfwDestroyWindow(window); }
    } windowGuard{window};
    glfwSetWindowSizeLimits(window, kMinWindowWidth, kMinWindowHeight, GLFW_DONT_CARE,
                            GLFW_DONT_CARE);
    glfwMakeContextCurrent(window);
    // Scripted runs go as fast as they can; on a desktop the window follows the display.
    glfwSwapInterval(args.frames > 0 ? 0 : 1);

    ::setenv("FX_PASS_TIMES", "", 0);  // a value the user set stays
    WindowState win;
    win.window = window;
    win.monitor = args.monitor;
    if (args.fullscreen) win.Toggle();

    ImGuiSession gui(window);
    ShadowCopy shadow;
    FileWatch watch(args.plugin);
    Carry carry;
    carry.values = args.sets;
    for (;;) {
        watch.Loaded();
        std::optional<Plugin> plugin;
        const std::string copy = shadow.Take(args.plugin);
        try {
            if (const std::string why = IncompleteLibraryReason(copy); !why.empty()) {
                throw HostError("cannot load " + why);
            }
            plugin.emplace(Plugin::Open(copy));
            plugin->Initialise();
        } catch (const HostError& e) {
            // Messages name the user's file, not the private copy.
            std::string why = e.what();
            for (size_t at; copy != args.plugin && (at = why.find(copy)) != std::string::npos;)
                why.replace(at, copy.size(), args.plugin);
            if (carry.reloads == 0) throw HostError(why);  // the first load fails the command
            plugin.reset();
            if (!WaitForFixedFile(window, watch, why)) break;
            ++carry.reloads;
            continue;
        }
        glfwSetWindowTitle(window, ("fxhost play - " + plugin->Record().name).c_str());
        DefaultBindings();
        Outcome outcome = Outcome::kQuit;
        {
            Player player(args, win, *plugin, source, carry, watch);
            g_player = &player;
            try {
                while ((outcome = player.Frame()) == Outcome::kGo) {
                }
            } catch (...) {
                g_player = nullptr;
                throw;
            }
            g_player = nullptr;
            carry.wallSeconds += player.WallSeconds();
        }
        plugin->Deinitialise();
        plugin.reset();
        if (outcome != Outcome::kReload) break;
        ++carry.reloads;
        carry.note = "reloaded " + args.plugin + " (" + std::to_string(carry.reloads) + ")";
        std::printf("reloaded %s\n", args.plugin.c_str());
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace fxhost
