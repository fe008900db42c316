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
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include "frame_runner.h"
#include "gl_context.h"
#include "gl_host.h"
#include "host_os.h"
#include "image.h"
#include "play_controls.h"
#include "play_layout.h"
#include "play_wire.h"
#include "plugin.h"
#include "plugin_clock.h"
#include "preset.h"
#include "settings.h"
#include "timing.h"

namespace fxhost {
namespace {

// The panel's widget frames (sliders, combo boxes) in one opaque colour that nothing else in
// the window uses, so that a screenshot shows one band of it per parameter.
constexpr float kFrameBg[4] = {0.20f, 0.32f, 0.45f, 1.0f};
constexpr double kWatchSeconds = 0.5;  // how often the plugin file is looked at

// Text of the latest GLFW error, kept here because GLFW reports through a plain callback; Play()
// appends it to its exceptions.
std::string g_glfwError;

void OnGlfwError(int code, const char* description) {
    g_glfwError = description != nullptr ? description : ("GLFW error " + std::to_string(code));
}

// Created once glfwInit() has succeeded, so that every later way out of Play(), a throw included,
// terminates GLFW. The plugin is declared after it and is therefore destroyed while GLFW still
// runs.
struct GlfwSession {
    GlfwSession() = default;
    ~GlfwSession() { glfwTerminate(); }
    GlfwSession(const GlfwSession&) = delete;
    GlfwSession& operator=(const GlfwSession&) = delete;
};

// The plugin process's standard error (and output) read from a pipe while the window runs:
// "passes ms:" lines (the plugin's per-pass GPU times, FX_PASS_TIMES set) go to the panel,
// every other line to fxhost's own standard error stream, so that no message is lost.
class ChildOutputTap {
  public:
    ChildOutputTap() = default;
    explicit ChildOutputTap(int fd) : read_(fd) {
        ::fcntl(read_, F_SETFL, ::fcntl(read_, F_GETFL) | O_NONBLOCK);
    }
    ~ChildOutputTap() { Close(); }
    ChildOutputTap(const ChildOutputTap&) = delete;
    ChildOutputTap& operator=(const ChildOutputTap&) = delete;

    // Reads what arrived; at the end, what is left is passed on too.
    void Poll(bool last = false) {
        if (read_ < 0) return;
        char buf[4096];
        for (ssize_t n; (n = ::read(read_, buf, sizeof buf)) > 0;) pending_.append(buf, size_t(n));
        for (size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
            const std::string line = pending_.substr(0, nl + 1);
            pending_.erase(0, nl + 1);
            PassTimeTable one;
            if (one.Add(line)) {
                latest_ = one.Means();
            } else {
                Forward(line);
            }
        }
        if (last && !pending_.empty()) Forward(pending_ + "\n");
        if (last) pending_.clear();
    }
    void Close() {
        if (read_ < 0) return;
        Poll(true);
        ::close(read_);
        read_ = -1;
    }
    const std::vector<std::pair<std::string, double>>& Latest() const { return latest_; }

  private:
    static void Forward(const std::string& text) {
        std::fflush(stderr);
        ssize_t ignored = ::write(2, text.data(), text.size());
        (void)ignored;
    }
    int read_ = -1;
    std::string pending_;
    std::vector<std::pair<std::string, double>> latest_;
};

// A free name for a saved frame in the current folder: fxhost-play-0001.png, ...
std::string FreeFrameName() {
    // The lowest unused number wins, so a deleted file's number is taken again. The width of four
    // is a minimum: after 9999 comes fxhost-play-10000.png. With all 99999 names taken, the
    // unnumbered name is returned whether or not it exists.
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
    // Must run before the buffers are swapped, since the back buffer's content is undefined
    // afterwards.
    Image shot(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, shot.rgba.data());
    // Overwrites each fourth byte (3, 7, 11, ...), because the blit copies the plugin's own alpha
    // into the window and the image would otherwise be see-through there.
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
        if (monitor > static_cast<uint32_t>(count)) {
            std::fprintf(stderr,
                         "fxhost: --monitor %u: there %s only %d monitor%s, full screen on "
                         "monitor %d\n",
                         monitor, count == 1 ? "is" : "are", count, count == 1 ? "" : "s", count);
        }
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

bool IsValueParam(uint32_t type) {
    return type != ffgl::kParamText && type != ffgl::kParamFile && type != ffgl::kParamBuffer &&
           type != ffgl::kParamEvent;
}

// --- The plugin's process ---------------------------------------------------------------------

// The environment variable that makes `fxhost play` the plugin's process: the descriptor of its
// socket to the window. Read once and removed, so the plugin never sees it.
constexpr const char* kChildSocketVariable = "FXHOST_PLAY_CHILD_SOCKET";

bool SendAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += size_t(n);
    }
    return true;
}

// Blocks for the next message; false at the end of the stream.
bool ReceiveOne(int fd, WireInbox& inbox, PlayMsg& type, std::string& payload) {
    char buf[65536];
    while (!inbox.Next(type, payload)) {
        if (inbox.Broken()) return false;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        inbox.Append(buf, size_t(n));
    }
    return true;
}

// Renders one frame with the state contract checked around the call (the plugin gets the
// default state with the host's framebuffer bound and must hand it back). Errors of our own
// are not the plugin's.
void RenderChecked(FrameRunner& runner, uint32_t width, uint32_t height, double hostTime,
                   std::vector<std::string>& hostDiff, std::vector<std::string>& diff) {
    DrainGlErrors();
    runner.Output().BindAndClear(runner.HostViewport());
    const int viewport[4] = {0, 0, static_cast<int>(width), static_cast<int>(height)};
    const GlStateSnapshot contract =
        ContractState(static_cast<int>(runner.Output().Name()), viewport);
    hostDiff = contract.Diff(GlStateSnapshot::Capture());
    runner.RenderCurrentInput(hostTime);
    glFinish();
    diff = contract.Diff(GlStateSnapshot::Capture());
    if (const uint32_t error = DrainGlErrors()) {
        char text[64];
        std::snprintf(text, sizeof text, "GL error 0x%04X left pending", error);
        diff.emplace_back(text);
    }
    if (!diff.empty()) ApplyContractState(0, viewport);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

int RunPluginProcess(int fd) {
#if defined(__linux__)
    // Never outlives the window (a window gone before this line closed the socket: the first
    // read below ends the process).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    WireInbox inbox;
    PlayMsg type{};
    std::string payload;
    auto fail = [fd](const std::string& why) {
        SendAll(fd, WireWriter().Str(why).Message(PlayMsg::kError));
        return 1;
    };
    if (!ReceiveOne(fd, inbox, type, payload) || type != PlayMsg::kConfig) return 1;
    WireReader config(payload);
    const uint32_t width = config.U32(), height = config.U32();
    const std::string path = config.Str();
    const bool lenient = config.U32() != 0;  // a reload: values of vanished parameters dropped
    std::vector<ParamSetting> sets(config.U32());
    for (ParamSetting& s : sets) {
        s.first = config.Str();
        s.second = config.Str();
    }
    TimingArgs timingArgs;
    timingArgs.bpm = config.F64();
    timingArgs.audio = config.Str();
    timingArgs.timeUnit = config.U32() == 1 ? TimeUnit::Milliseconds : TimeUnit::Seconds;
    switch (config.U32()) {
        case 1:
            timingArgs.clock = ClockMode::Wall;
            break;
        case 2:
            timingArgs.clock = ClockMode::Frozen;
            break;
        default:
            break;
    }
    const std::string input2 = config.Str();
    const double fps = config.F64();
    const std::string presetPath = config.Str();
    if (!config.Ok() || width == 0 || height == 0 || !(fps > 0)) {
        return fail("a broken start message");
    }
    try {
        const Timing timing = PrepareTiming(timingArgs, ClockMode::Wall);
        if (!timing.note.empty()) std::fprintf(stderr, "fxhost: %s\n", timing.note.c_str());
        GLContext gl;
        std::string error;
        if (!gl.Create(error)) return fail("no OpenGL 4.1 context: " + error);
        Plugin plugin = Plugin::Open(path);
        FrozenPluginClock frozenClock;
        ArmPluginClock(timing, plugin, frozenClock);
        plugin.Initialise();
        std::optional<FrameRunner> runner;
        runner.emplace(plugin, RunnerOptions{width, height}.With(timing));
        Instance& instance = runner->PluginInstance();
        const std::vector<ParamInfo> params = plugin.Parameters(instance.Id());
        std::vector<float> values;
        for (const ParamInfo& p : params) {
            values.push_back(IsValueParam(p.type) ? instance.GetParameter(p.index) : 0.0f);
        }
        // By name or display name, in any case, with one warning for a value outside the range;
        // on a reload the values of parameters that are gone are dropped.
        if (!presetPath.empty()) {
            std::vector<ParamSetting> all =
                PresetSettings(LoadPresetFile(presetPath), plugin.Record(), params, presetPath);
            all.insert(all.end(), sets.begin(), sets.end());
            sets = std::move(all);
        }
        std::vector<ParamSetting> known;
        for (const ParamSetting& set : sets) {
            if (lenient) {
                try {
                    LookupParameter(params, set.first);
                } catch (const UsageError&) {
                    continue;
                }
            }
            known.push_back(set);
        }
        ParameterSettings(known).Apply(instance, params);
        for (const auto& [name, value] : known) {
            const ResolvedSetting set = ResolveSetting(params, name, value);
            if (!IsTextParameter(*set.param)) values[size_t(set.param - params.data())] = set.value;
        }
        const PluginRecord record = plugin.Record();
        // A mixer's second input: the figure unless --input2 names another.
        std::unique_ptr<FrameSource> second = OpenSecondInput(record, input2, width, height);
        Image secondPicture(width, height);
        std::optional<uint64_t> secondShown;
        WireWriter hello;
        hello.Str(record.name).Str(record.id).U32(record.type).U32(record.apiMajor);
        hello.U32(record.apiMinor).Str(GLContext::Describe());
        WriteParams(hello, params);
        for (float v : values) hello.F32(v);
        for (const ParamInfo& p : params) {
            hello.Str(p.IsText() ? instance.GetText(p.index) : std::string());
        }
        if (!SendAll(fd, hello.Message(PlayMsg::kHello))) return 1;

        Image input(width, height), picture;
        std::vector<ParamReading> lastReadings;  // what the window was last told
        while (ReceiveOne(fd, inbox, type, payload)) {
            WireReader r(payload);
            if (type == PlayMsg::kInput) {
                if (!r.Bytes(input.rgba.data(), input.rgba.size())) return fail("a short picture");
                runner->UploadInput(input);
            } else if (type == PlayMsg::kSet) {
                const uint32_t index = r.U32();
                const float value = r.F32();
                try {
                    instance.SetParameter(index, value);
                } catch (const HostError& e) {
                    SendAll(fd, WireWriter().Str(e.what()).Message(PlayMsg::kNote));
                }
            } else if (type == PlayMsg::kSetText) {
                const uint32_t index = r.U32();
                const std::string text = r.Str();
                try {
                    if (!r.Ok()) return fail("a broken text message");
                    instance.SetText(index, text);
                } catch (const HostError& e) {
                    SendAll(fd, WireWriter().Str(e.what()).Message(PlayMsg::kNote));
                }
            } else if (type == PlayMsg::kFrame) {
                const double hostTime = r.F64();
                if (second) {
                    const uint64_t index = ClipFrameAt(hostTime, fps);
                    if (secondShown != index) {
                        second->Frame(index, static_cast<double>(index) / fps, secondPicture);
                        runner->UploadSecondInput(secondPicture);
                        secondShown = index;
                    }
                }
                using Clock = std::chrono::steady_clock;
                const auto t0 = Clock::now();
                std::vector<std::string> hostDiff, diff;
                RenderChecked(*runner, width, height, hostTime, hostDiff, diff);
                const double ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                picture = runner->Read();
                // What the plugin holds now (its own changes, steps it rounds values to, its
                // display texts), before the picture: the panel shows the plugin's values.
                // Its parameter events are taken too, so that none pile up.
                instance.PollEvents();
                const std::vector<ParamReading> changed =
                    ChangedReadings(ReadBack(instance, params), lastReadings);
                if (!changed.empty()) {
                    WireWriter values;
                    WriteReadings(values, changed);
                    if (!SendAll(fd, values.Message(PlayMsg::kValues))) break;
                }
                WireWriter w;
                w.F64(ms).U32(static_cast<uint32_t>(hostDiff.size()));
                for (const std::string& line : hostDiff) w.Str(line);
                w.U32(static_cast<uint32_t>(diff.size()));
                for (const std::string& line : diff) w.Str(line);
                w.Bytes(picture.rgba.data(), picture.rgba.size());
                if (!SendAll(fd, w.Message(PlayMsg::kPicture))) break;
            } else {
                return fail("an unexpected message");
            }
        }
        runner.reset();
        plugin.Deinitialise();
        return 0;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

// The plugin's process seen from the window: started with a private copy of the plugin file,
// asked for one frame at a time, stopped (SIGKILL) when it hangs, reaped when it dies.
class PluginProcess {
  public:
    PluginProcess() = default;
    ~PluginProcess() { Stop(); }
    PluginProcess(const PluginProcess&) = delete;
    PluginProcess& operator=(const PluginProcess&) = delete;

    // Runs fxhost itself as the plugin's process; false with `why` when it cannot be started.
    bool Start(const std::string& pluginCopy, uint32_t width, uint32_t height, bool lenient,
               const std::vector<ParamSetting>& sets, const TimingArgs& timing,
               const std::string& input2, double fps, const std::string& preset, std::string& why) {
        Stop();
        int sv[2], err[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
            why = std::string("cannot make a socket: ") + std::strerror(errno);
            return false;
        }
        if (::pipe2(err, O_CLOEXEC) != 0) {
            ::close(sv[0]);
            ::close(sv[1]);
            why = std::string("cannot make a pipe: ") + std::strerror(errno);
            return false;
        }
        const std::string exe = ExecutablePath().string();
        std::vector<std::string> args = {exe, "play", pluginCopy};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::strncmp(*e, kChildSocketVariable, std::strlen(kChildSocketVariable)) != 0)
                env.emplace_back(*e);
        }
        env.push_back(std::string(kChildSocketVariable) + "=3");
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, sv[1], 3);
        posix_spawn_file_actions_adddup2(&actions, err[1], 1);  // its output is not play's
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        const int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(sv[1]);
        ::close(err[1]);
        if (rc != 0) {
            ::close(sv[0]);
            ::close(err[0]);
            pid_ = -1;
            why = "cannot start the plugin's process '" + exe + "': " + std::strerror(rc);
            return false;
        }
        fd_ = sv[0];
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        tap_.emplace(err[0]);
        inbox_ = WireInbox();
        WireWriter config;
        config.U32(width).U32(height).Str(pluginCopy).U32(lenient ? 1 : 0);
        config.U32(static_cast<uint32_t>(sets.size()));
        for (const auto& [name, value] : sets) config.Str(name).Str(value);
        // --bpm, --audio, --time-unit, --clock: the plugin's process keeps its frames' time.
        config.F64(timing.bpm).Str(timing.audio);
        config.U32(timing.timeUnit == TimeUnit::Milliseconds ? 1 : 0);
        config.U32(!timing.clock ? 0 : *timing.clock == ClockMode::Frozen ? 2 : 1);
        // --input2 and the rate its frames follow: a mixer's second picture is made there.
        config.Str(input2).F64(fps);
        // --preset: its values go before the settings (on the first start only; later starts
        // carry the panel's values in the settings).
        config.Str(lenient ? std::string() : preset);
        Send(config.Message(PlayMsg::kConfig));
        return true;
    }

    bool Running() const { return pid_ > 0; }

    // Queues a message for the plugin's process (sent as far as the socket takes it now, the
    // rest by Pump); false once the process is gone.
    bool Send(std::string message) {
        if (fd_ < 0) return false;
        outbox_ += message;
        Flush();
        return fd_ >= 0;
    }

    // Sends what is queued and collects what arrived, waiting up to `waitSeconds` for a whole
    // message (a picture is larger than the socket holds: it is read on as it comes, rather
    // than a piece per drawn window); false once the process is gone (its socket closed or
    // unreadable).
    bool Pump(double waitSeconds) {
        if (fd_ < 0) return false;
        using Clock = std::chrono::steady_clock;
        const auto until = Clock::now() + std::chrono::duration<double>(waitSeconds);
        char buf[65536];
        while (fd_ >= 0) {
            Flush();
            const ssize_t n = fd_ >= 0 ? ::read(fd_, buf, sizeof buf) : 0;
            if (n > 0) {
                inbox_.Append(buf, size_t(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                CloseSocket();  // the end of the stream: the process ended or closed it
                break;
            }
            const auto left = std::chrono::duration<double, std::milli>(until - Clock::now());
            if (inbox_.HasMessage() || left.count() <= 0) break;
            pollfd p{fd_, static_cast<short>(POLLIN | (outbox_.empty() ? 0 : POLLOUT)), 0};
            ::poll(&p, 1, std::max(1, static_cast<int>(left.count())));
        }
        if (tap_) tap_->Poll();
        if (inbox_.Broken()) CloseSocket();
        return fd_ >= 0;
    }
    bool Next(PlayMsg& type, std::string& payload) { return inbox_.Next(type, payload); }
    bool Idle() const { return outbox_.empty(); }

    // How the process ended: "" while it has not, else e.g. "SIGSEGV (signal 11)" or
    // "exit code 1". Waits up to `waitSeconds` for it.
    std::string Ended(double waitSeconds) {
        if (pid_ <= 0) return ended_;
        int status = 0;
        for (double waited = 0;; waited += 0.01) {
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) break;
            if (r < 0 && errno != EINTR) {
                pid_ = -1;
                return ended_ = "its end unknown";
            }
            if (waited >= waitSeconds) return "";
            ::usleep(10000);
        }
        pid_ = -1;
        if (WIFSIGNALED(status)) {
            const int sig = WTERMSIG(status);
            const char* name = sigabbrev_np(sig);
            ended_ = std::string(name != nullptr ? "SIG" + std::string(name) : "a signal") +
                     " (signal " + std::to_string(sig) + ")";
        } else {
            ended_ = "exit code " + std::to_string(WEXITSTATUS(status));
        }
        CloseSocket();
        if (tap_) tap_->Close();
        return ended_;
    }

    // Ends the process (SIGKILL) and reaps it.
    void Stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Ended(5.0);
        }
        CloseSocket();
        if (tap_) tap_->Close();
        tap_.reset();
        outbox_.clear();
    }

    const std::vector<std::pair<std::string, double>>* PassTimes() const {
        return tap_ ? &tap_->Latest() : nullptr;
    }

  private:
    void Flush() {
        while (fd_ >= 0 && !outbox_.empty()) {
            const ssize_t n = ::send(fd_, outbox_.data(), outbox_.size(), MSG_NOSIGNAL);
            if (n > 0) {
                outbox_.erase(0, size_t(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            CloseSocket();
        }
    }
    void CloseSocket() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        outbox_.clear();
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    std::string outbox_;
    WireInbox inbox_;
    std::optional<ChildOutputTap> tap_;
    std::string ended_;
};

// --- The window -------------------------------------------------------------------------------

class Player : private ParamLink {
  public:
    Player(const PlayArgs& args, WindowState& win, PlaySource& source)
        : args_(args),
          win_(win),
          window_(win.window),
          source_(source),
          watch_(args.plugin),
          input_(args.width, args.height),
          picture_(args.width, args.height) {
        glGenTextures(1, &texture_);
        glBindTexture(GL_TEXTURE_2D, texture_);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(args.width),
                     static_cast<GLsizei>(args.height), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     picture_.rgba.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &readFbo_);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo_);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_,
                               0);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        lastTick_ = glfwGetTime();
        wallStart_ = lastTick_;
        timeoutSeconds_ = args.timeoutSeconds > 0 ? args.timeoutSeconds : kDefaultCallTimeout;
    }
    ~Player() {
        process_.Stop();
        glDeleteFramebuffers(1, &readFbo_);
        glDeleteTextures(1, &texture_);
    }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Starts the plugin's process on a fresh copy of the file; the first start failing fails
    // the command (as render's), later ones are shown in the window.
    void Launch(bool first) {
        stopped_.clear();
        stage_ = "loading the plugin and creating its instance";
        started_ = false;
        inFlight_ = false;
        inputSent_ = false;
        std::string why;
        const std::string copy = shadow_.Take(args_.plugin);
        copy_ = copy;
        first_ = first;
        if (std::string incomplete = IncompleteLibraryReason(copy); !incomplete.empty()) {
            why = "cannot load " + incomplete;
        } else {
            std::vector<ParamSetting> sets = args_.sets;
            if (panel_) {
                sets.clear();
                for (const ParamControl& s : panel_->Controls()) {
                    if (s.info.IsText()) {
                        sets.emplace_back(s.info.name, s.text);
                        continue;
                    }
                    if (!IsValueParam(s.info.type)) continue;
                    char text[32];
                    std::snprintf(text, sizeof text, "%.9g", double(s.value));
                    sets.emplace_back(s.info.name, text);
                }
            }
            if (process_.Start(copy, args_.width, args_.height, !first, sets, args_.timing,
                               args_.input2, args_.fps, first ? args_.preset : std::string(),
                               why)) {
                deadline_ = glfwGetTime() + timeoutSeconds_;
                watch_.Loaded();
                return;
            }
        }
        Stopped(why);
        watch_.Loaded();
    }

    // One pass of the loop; false once the window should close.
    bool Frame() {
        glfwPollEvents();
        if (glfwWindowShouldClose(window_)) return false;
        const double now = glfwGetTime();
        if (watch_.Changed(now)) {
            ++reloads_;
            std::printf("reloading %s\n", args_.plugin.c_str());
            std::fflush(stdout);
            note_ = "reloaded " + args_.plugin + " (" + std::to_string(reloads_) + ")";
            Launch(false);
        }
        Talk(now);
        if (!waitingFirst_ && playing_ && stopped_.empty()) hostTime_ += now - lastTick_;
        lastTick_ = now;
        if (step_) {
            hostTime_ = static_cast<double>(source_.Shown() + 1) / source_.Rate();
            step_ = false;
            stepped_ = true;
        }
        if (source_.Fetch(ClipFrameAt(hostTime_, source_.Rate()), input_)) {
            inputSent_ = false;
            CountPlayed(now);
        }
        // Playing, the plugin renders as often as it can (its picture may move with host time
        // alone); paused, only for a step, a new input or a changed value.
        if (started_ && stopped_.empty() && !inFlight_ &&
            (playing_ || !inputSent_ || dirty_ || stepped_ || waitingFirst_)) {
            RequestFrame(now);
        }
        if (!DrawWindow()) {
            // Below the minimum size (a resize no window manager held back): nothing is laid
            // out at that size; the window grows back first.
            glfwWaitEventsTimeout(0.02);
            return true;
        }
        if (args_.frames > 0 && rendered_ >= args_.frames) {
            Finish();
            return false;
        }
        glfwSwapBuffers(window_);
        if (!stopped_.empty()) glfwWaitEventsTimeout(0.02);
        return true;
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
            case GLFW_KEY_F5:
                Restart();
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
    void Restart() {
        ++restarts_;
        std::printf("restarting the plugin\n");
        std::fflush(stdout);
        note_ = "plugin restarted (" + std::to_string(restarts_) + ")";
        Launch(false);
    }

    // The plugin's process has stopped (or could not start). Before the plugin ever ran, the
    // command fails with the reason, as render does; later the window shows it.
    void Stopped(std::string why) {
        process_.Stop();
        // Messages name the user's file, not the private copy.
        for (size_t at; !copy_.empty() && copy_ != args_.plugin &&
                        (at = why.find(copy_)) != std::string::npos;) {
            why.replace(at, copy_.size(), args_.plugin);
        }
        if (first_ && !everStarted_) throw HostError(why);
        stopped_ = why;
        inFlight_ = false;
        std::printf("plugin stopped: %s\n", why.c_str());
        std::fflush(stdout);
    }

    void RequestFrame(double now) {
        if (!inputSent_) {
            process_.Send(WireWriter()
                              .Bytes(input_.rgba.data(), input_.rgba.size())
                              .Message(PlayMsg::kInput));
            inputSent_ = true;
        }
        process_.Send(WireWriter().F64(hostTime_).Message(PlayMsg::kFrame));
        if (panel_) panel_->FrameAsked();
        stage_ = "process frame (code 17)";
        stageFrame_ = rendered_;
        askedTime_ = hostTime_;
        askedClipFrame_ = source_.Shown();
        inFlight_ = true;
        deadline_ = now + timeoutSeconds_;
        dirty_ = false;
        stepped_ = false;
    }

    // Messages from the plugin's process; its end or silence past the deadline stops it.
    void Talk(double now) {
        if (!stopped_.empty() || !process_.Running()) return;
        // Waiting for a picture, the pass waits a little for it (the window has nothing new
        // to show before it); otherwise it only collects what is there.
        const bool alive = process_.Pump(inFlight_ ? 0.02 : 0.0);
        PlayMsg type{};
        std::string payload;
        while (process_.Next(type, payload)) {
            WireReader r(payload);
            if (type == PlayMsg::kHello) {
                Hello(r);
            } else if (type == PlayMsg::kPicture) {
                Picture(r);
            } else if (type == PlayMsg::kNote) {
                note_ = r.Str();
            } else if (type == PlayMsg::kValues) {
                std::vector<ParamReading> readings;
                if (!ReadReadings(r, readings)) {
                    Stopped("the plugin's process sent broken parameter values");
                    return;
                }
                if (panel_) panel_->Apply(readings);
            } else if (type == PlayMsg::kError) {
                const std::string why = r.Str();
                process_.Ended(2.0);
                Stopped(why);
                return;
            }
        }
        if (!alive) {
            const std::string how = process_.Ended(2.0);
            char at[64] = "";
            if (started_) {
                std::snprintf(at, sizeof at, ", frame %llu",
                              static_cast<unsigned long long>(stageFrame_));
            }
            Stopped("the plugin's process ended with " +
                    (how.empty() ? std::string("its end unknown") : how) + " during " + stage_ +
                    at);
            return;
        }
        if ((inFlight_ || !started_) && now > deadline_) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "the plugin did not return from %s within %d s%s: its process was "
                          "stopped",
                          stage_.c_str(), timeoutSeconds_,
                          started_ ? (", frame " + std::to_string(stageFrame_)).c_str() : "");
            Stopped(text);
        }
    }

    void Hello(WireReader& r) {
        record_.name = r.Str();
        record_.id = r.Str();
        record_.type = r.U32();
        record_.apiMajor = r.U32();
        record_.apiMinor = r.U32();
        renderer_ = r.Str();
        std::vector<ParamInfo> infos;
        ReadParams(r, infos);
        std::vector<float> values(infos.size());
        for (float& v : values) v = r.F32();
        std::vector<std::string> texts(infos.size());
        for (std::string& t : texts) t = r.Str();
        if (!r.Ok()) {
            Stopped("the plugin's process sent a broken parameter table");
            return;
        }
        panel_.emplace(std::move(infos), values, texts, static_cast<ParamLink&>(*this));
        panel_->SetReporter(
            [this](const std::string& what, float x, float y) { ReportAt(what, x, y); });
        glfwSetWindowTitle(window_, ("fxhost play - " + record_.name).c_str());
        started_ = true;
        everStarted_ = true;
        stage_ = "idle";
    }

    void Picture(WireReader& r) {
        renderMs_ = r.F64();
        hostDiff_.assign(r.U32(), "");
        for (std::string& line : hostDiff_) line = r.Str();
        std::vector<std::string> diff(r.U32());
        for (std::string& line : diff) line = r.Str();
        if (!r.Bytes(picture_.rgba.data(), picture_.rgba.size())) {
            Stopped("the plugin's process sent a short picture");
            return;
        }
        if (!diff.empty()) {
            stateDiff_ = diff;
            stateFrame_ = rendered_;
        }
        glBindTexture(GL_TEXTURE_2D, texture_);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(args_.width),
                        static_cast<GLsizei>(args_.height), GL_RGBA, GL_UNSIGNED_BYTE,
                        picture_.rgba.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        inFlight_ = false;
        stage_ = "idle";
        ++rendered_;
        // An event is pressed for one frame: released once the plugin has rendered it.
        if (panel_) panel_->FrameDone();
        shownTime_ = askedTime_;
        shownClipFrame_ = askedClipFrame_;
        if (waitingFirst_) {
            // Host time starts with the first picture, not with the plugin's loading.
            waitingFirst_ = false;
            lastTick_ = glfwGetTime();
            wallStart_ = lastTick_;
        }
    }

    void TogglePlaying() {
        playing_ = !playing_;
        lastTick_ = glfwGetTime();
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
        glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo_);
        glBlitFramebuffer(0, 0, static_cast<GLint>(args_.width), static_cast<GLint>(args_.height),
                          r.x, bottom, r.x + r.w, bottom + r.h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        ReportLayout(fbw, fbh, layout);
        layout_ = layout;

        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        if (!win_.fullscreen) {
            Panel();
        } else if (!stopped_.empty()) {
            StopOverlay();
        }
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

    // In the output-only view the panel is hidden: a stopped plugin is said over the picture.
    void StopOverlay() {
        ImGui::SetNextWindowPos(ImVec2(16, 16));
        ImGui::SetNextWindowBgAlpha(0.85f);
        ImGui::Begin("plugin stopped", nullptr,
                     ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                         ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoTitleBar |
                         ImGuiWindowFlags_AlwaysAutoResize);
        ImGui::TextColored(ImVec4(1.0f, 0.45f, 0.35f, 1), "The plugin stopped:");
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * 40);
        ImGui::TextUnformatted(stopped_.c_str());
        ImGui::PopTextWrapPos();
        if (ImGui::Button("Restart the plugin")) Restart();
        ReportButton();
        ImGui::SameLine();
        ImGui::TextDisabled("(F5)  F or Esc: the window");
        ImGui::End();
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
        if (!stopped_.empty()) {
            ImGui::TextColored(ImVec4(1.0f, 0.45f, 0.35f, 1), "The plugin stopped:");
            ImGui::TextWrapped("%s", stopped_.c_str());
            if (ImGui::Button("Restart the plugin")) Restart();
            ReportButton();
            ImGui::SameLine();
            ImGui::TextDisabled("(F5)");
        } else if (!started_) {
            ImGui::TextDisabled("starting the plugin...");
        }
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
        ImGui::Text("host time %.2f s  clip frame %llu", hostTime_,
                    static_cast<unsigned long long>(source_.Shown()));
        ImGui::Text("input at %.1f fps (of %g, from %s)", playing_ ? playedFps_ : 0.0,
                    source_.Rate(), source_.Clip().rateFrom.c_str());
        ImGui::Text("plugin %.1f ms per frame  panel %.0f fps", renderMs_,
                    static_cast<double>(io.Framerate));
        ImGui::Text("render %ux%u%s, shown at %dx%d", args_.width, args_.height,
                    source_.Letterboxed() ? " (input letterboxed)" : "", layout_.picture.w,
                    layout_.picture.h);
        ImGui::TextDisabled("space pause  S save  R reset  F full screen");
        ImGui::TextDisabled("F5 restart the plugin  Esc quit");
        ImGui::TextDisabled("own process; reloads on a new file (%d so far)", reloads_);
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
        PresetRow();
        ImGui::Separator();
        ImGui::Text("Parameters (%zu)", panel_ ? panel_->Controls().size() : size_t{0});
        ImGui::PushItemWidth(-150.0f);
        if (panel_) panel_->Draw();
        ImGui::PopItemWidth();
        ImGui::Separator();
        static const std::vector<std::pair<std::string, double>> kNone;
        const auto* latest = process_.PassTimes();
        const auto& passes = latest != nullptr ? *latest : kNone;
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

    // The panel's values go to the plugin's process (while it runs); the frame after them
    // shows them.
    void SendValue(uint32_t index, float value) override {
        if (process_.Running() && stopped_.empty()) {
            process_.Send(WireWriter().U32(index).F32(value).Message(PlayMsg::kSet));
        }
        dirty_ = true;
    }
    void SendText(uint32_t index, const std::string& text) override {
        if (process_.Running() && stopped_.empty()) {
            process_.Send(WireWriter().U32(index).Str(text).Message(PlayMsg::kSetText));
        }
        dirty_ = true;
    }

    // The preset file name and its Save and Load buttons. Saving over an existing file takes a
    // second click on Save with the same name.
    void PresetRow() {
        ImGui::PushItemWidth(-110.0f);
        if (ImGui::InputText("##preset", presetName_.data(), presetName_.size())) {
            confirmOverwrite_.clear();
        }
        ReportItem("preset box", presetAt_);
        ImGui::PopItemWidth();
        ImGui::SameLine();
        if (ImGui::Button("Save")) SavePreset(std::string(presetName_.data()));
        ReportItem("save button", saveAt_);
        ImGui::SameLine();
        if (ImGui::Button("Load")) LoadPreset(std::string(presetName_.data()));
        ReportItem("load button", loadAt_);
    }

    // The panel's values as a preset: what the plugin was last sent or reported.
    Preset PanelPreset() const {
        Preset preset;
        preset.pluginId = record_.id;
        preset.pluginName = record_.name;
        for (const ParamControl& s : panel_->Controls()) {
            if (!PresetKeeps(s.info)) continue;
            PresetValue v;
            v.name = s.info.name;
            if (s.info.IsText()) {
                v.isText = true;
                v.text = s.text;
            } else {
                v.number = s.value;
                for (const OptionEntry& o : s.info.options) {
                    if (o.value == s.value) {
                        v.isText = true;
                        v.text = o.label;
                        break;
                    }
                }
            }
            preset.values.push_back(std::move(v));
        }
        return preset;
    }

    void SavePreset(const std::string& path) {
        if (path.empty()) {
            note_ = "name the preset file first";
            return;
        }
        if (!started_ || !panel_) {
            note_ = "no parameters to save: the plugin has not started";
            return;
        }
        std::error_code ec;
        const bool exists = std::filesystem::exists(path, ec);
        if (exists && confirmOverwrite_ != path) {
            confirmOverwrite_ = path;
            note_ = path + " exists: click Save again to replace it";
            return;
        }
        confirmOverwrite_.clear();
        try {
            SavePresetFile(path, PanelPreset(), exists);
            note_ = "saved preset " + path;
        } catch (const HostError& e) {
            note_ = e.what();
        }
    }

    void LoadPreset(const std::string& path) {
        confirmOverwrite_.clear();
        if (path.empty()) {
            note_ = "name the preset file first";
            return;
        }
        if (!started_ || !panel_) {
            note_ = "cannot load a preset: the plugin has not started";
            return;
        }
        std::vector<ParamInfo> infos;
        for (const ParamControl& s : panel_->Controls()) infos.push_back(s.info);
        try {
            // Every value checked before any is sent: a bad file changes nothing.
            const std::vector<ParamSetting> sets =
                PresetSettings(LoadPresetFile(path), record_, infos, path);
            std::vector<ResolvedSetting> resolved;
            for (const auto& [name, value] : sets) {
                resolved.push_back(ResolveSetting(infos, name, value));
            }
            for (const ResolvedSetting& r : resolved) {
                const auto row = static_cast<size_t>(r.param - infos.data());
                if (r.param->IsText()) {
                    panel_->SetText(row, r.text);
                } else {
                    panel_->Set(row, r.value);
                }
            }
            note_ = "loaded preset " + path;
        } catch (const std::exception& e) {
            note_ = e.what();
        }
    }

    // Where the restart button is, once, on the standard output (for scripts driving play).
    void ReportButton() { ReportItem("restart button", restartAt_); }

    // Where a panel control is (`x`, `y` in ImGui's units), on the standard output when it
    // moved.
    void ReportAt(const std::string& what, float x, float y) {
        const double scale = Scale(fbw_);
        const std::pair<int, int> at{static_cast<int>(x * scale), static_cast<int>(y * scale)};
        auto [it, added] = reported_.try_emplace(what, at);
        if (!added && it->second == at) return;
        it->second = at;
        std::printf("%s at %d %d\n", what.c_str(), at.first, at.second);
        std::fflush(stdout);
    }

    // Where the last item drawn is, on the standard output when it moved.
    void ReportItem(const char* what, std::pair<int, int>& last) {
        const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
        const double scale = Scale(fbw_);
        const int x = static_cast<int>((lo.x + hi.x) / 2 * scale);
        const int y = static_cast<int>((lo.y + hi.y) / 2 * scale);
        if (last == std::pair{x, y}) return;
        last = {x, y};
        std::printf("%s at %d %d\n", what, x, y);
        std::fflush(stdout);
    }

    void ResetAll() {
        if (panel_) panel_->ResetAll();  // its note says so
    }

    void SaveFrame() {
        const std::string name = FreeFrameName();
        try {
            WritePng(name, picture_, OutputAlpha(record_));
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
        // The picture shown: its host time against the wall clock since the first picture,
        // and the clip frame it was made from.
        std::printf("host time %.3f s after %.3f s on the wall clock\n", shownTime_,
                    glfwGetTime() - wallStart_);
        std::printf("clip frame %llu at %g fps (%s)%s\n",
                    static_cast<unsigned long long>(shownClipFrame_), source_.Rate(),
                    source_.Clip().rateFrom.c_str(), source_.Letterboxed() ? ", letterboxed" : "");
        const PixelRect& r = layout_.picture;
        std::printf("picture %d %d %d %d\n", r.x, r.y, r.w, r.h);
        if (layout_.panel.w > 0) {
            std::printf("panel %d 0 %d %d\n", layout_.panel.x, layout_.panel.w, fbh);
        } else {
            std::printf("panel none\n");
        }
        std::printf("reloads %d\n", reloads_);
        std::printf("restarts %d\n", restarts_);
        std::printf("plugin %s\n", stopped_.empty() ? "running" : ("stopped: " + stopped_).c_str());
        static const std::vector<ParamControl> kNoControls;
        const std::vector<ParamControl>& controls = panel_ ? panel_->Controls() : kNoControls;
        std::printf("parameters %zu\n", panel_ ? panel_->VisibleCount() : size_t{0});
        for (const ParamControl& s : controls) {
            if (s.info.IsText()) {
                std::printf("  %-16s \"%s\"\n", s.info.name.c_str(), s.text.c_str());
            } else {
                std::printf("  %-16s %g\n", s.info.name.c_str(), double(s.value));
            }
        }
        for (const std::string& line : hostDiff_)
            std::printf("fxhost handed over %s\n", line.c_str());
        std::printf("GL state %s\n", stateDiff_.empty() ? "intact" : "NOT restored");
        for (const std::string& line : stateDiff_) std::printf("  %s\n", line.c_str());
        // The texts the plugin gives for its values (code 7), as the panel shows them.
        for (const ParamControl& s : controls) {
            if (!s.display.empty()) {
                std::printf("display %-16s %s\n", s.info.name.c_str(), s.display.c_str());
            }
        }
        if (!args_.screenshot.empty()) std::printf("screenshot %s\n", args_.screenshot.c_str());
    }

    const PlayArgs& args_;
    WindowState& win_;
    GLFWwindow* window_;
    PlaySource& source_;
    FileWatch watch_;
    ShadowCopy shadow_;
    PluginProcess process_;
    Image input_;    // the input picture for the current clip frame
    Image picture_;  // the plugin's last picture
    GLuint texture_ = 0, readFbo_ = 0;
    PluginRecord record_;
    std::string renderer_;
    std::optional<ParamPanel> panel_;       // the parameter controls, once the plugin answered
    double hostTime_ = 0;                   // seconds, sent before every frame
    double askedTime_ = 0, shownTime_ = 0;  // of the frame asked for, and shown
    uint64_t askedClipFrame_ = 0, shownClipFrame_ = 0;
    uint64_t rendered_ = 0;  // pictures from the plugin so far (over every start)
    bool playing_ = true;
    bool step_ = false;
    bool stepped_ = false;
    bool dirty_ = false;        // a value changed since the plugin last ran
    bool waitingFirst_ = true;  // no picture yet: host time has not started
    bool started_ = false;      // the process answered with its parameter table
    bool inFlight_ = false;     // a frame asked for and not answered yet
    bool inputSent_ = false;    // the process has the current input picture
    std::string stopped_;       // why the plugin's process stopped ("" while it runs)
    std::string copy_;          // the private copy the process runs
    bool first_ = true;         // the first start (its failure fails the command)
    bool everStarted_ = false;  // some start got as far as the parameter table
    std::string stage_;         // what the process was asked to do last
    uint64_t stageFrame_ = 0;
    double deadline_ = 0;  // the answer is due by then (glfwGetTime)
    int timeoutSeconds_ = kDefaultCallTimeout;
    int reloads_ = 0, restarts_ = 0;
    double lastTick_ = 0, wallStart_ = 0;
    double rateSince_ = 0, playedFps_ = 0;
    uint64_t playedSince_ = 0;
    double renderMs_ = 0;
    std::vector<std::string> stateDiff_;  // what the plugin did not hand back (last time)
    std::vector<std::string> hostDiff_;   // what fxhost itself got wrong before the call
    uint64_t stateFrame_ = 0;
    std::string note_;
    std::vector<char> presetName_ = std::vector<char>(1024, '\0');  // the preset file box
    std::string confirmOverwrite_;  // Save was clicked once on this existing file
    PlayLayout layout_;
    bool haveLayout_ = false;
    int fbw_ = 0, fbh_ = 0;
    std::map<std::string, std::pair<int, int>> reported_;  // panel controls' places, by name
    std::pair<int, int> restartAt_{-1, -1}, presetAt_{-1, -1}, saveAt_{-1, -1}, loadAt_{-1, -1};
};

// GLFW's key callback is a plain function, so it finds the player here. Null whenever no loop is
// running, and OnKey() then ignores the key.
Player* g_player = nullptr;

void OnKey(GLFWwindow*, int key, int, int action, int) {
    // Repeats from a held key are left out, so holding S saves one file.
    if (action == GLFW_PRESS && g_player != nullptr) g_player->Key(key);
}

}  // namespace

std::string MissingDisplayReason() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as unset; an empty result means that a display was
    // named.
    if ((x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0')) return "";
    return "play needs a display and none is set (DISPLAY and WAYLAND_DISPLAY are empty): run it "
           "on a desktop, or under xvfb-run; 'fxhost render' works without one";
}

namespace {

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
    if (const char* socket = std::getenv(kChildSocketVariable); socket != nullptr) {
        const int fd = std::atoi(socket);
        ::unsetenv(kChildSocketVariable);
        struct stat st {};
        if (fd < 3 || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) {
            throw HostError(std::string(kChildSocketVariable) +
                            " is set but names no socket: it is fxhost play's own");
        }
        return RunPluginProcess(fd);
    }
    const std::string noDisplay = MissingDisplayReason();
    if (!noDisplay.empty()) throw HostError(noDisplay);
    if (std::error_code ec; !std::filesystem::is_regular_file(argsIn.plugin, ec)) {
        throw HostError("plugin file '" + argsIn.plugin + "' does not exist or is not a file");
    }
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
    Player player(args, win, source);
    player.Launch(true);
    g_player = &player;
    try {
        while (player.Frame()) {
        }
    } catch (...) {
        g_player = nullptr;
        throw;
    }
    g_player = nullptr;
    return 0;
}

}  // namespace fxhost
