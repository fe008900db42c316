/*
 * Turns frames into a video by feeding raw RGBA rows to an ffmpeg child over a pipe. The
 * VideoWriter constructor finds ffmpeg, builds its arguments and spawns it; Write then flips and
 * converts each frame into one reused buffer and sends it, and Finish ends the input, checks the
 * exit status and renames the partial file. The members fd_, pid_ and partial_ record what is
 * still open, running or on disk, and Abort resets them as it cleans up, so it may run at any
 * point and more than once. On Windows the constructor throws.
 */
#include "video_out.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "plugin.h"
#include "run_guard.h"

#if !defined(_WIN32)
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace fxhost {

std::string FindOnPath(const std::string& program) {
#if defined(_WIN32)
    (void)program;
    return {};
#else
    const char* path = std::getenv("PATH");
    if (path == nullptr) return {};
    const std::string all = path;
    size_t begin = 0;
    // The bound is inclusive so that a trailing colon still yields its empty last entry: for
    // "/bin:" begin reaches 5, the length, and the directory "." is tried before the loop ends.
    while (begin <= all.size()) {
        size_t end = all.find(':', begin);
        if (end == std::string::npos) end = all.size();
        // By POSIX convention an empty PATH entry means the current directory.
        const std::string dir = end > begin ? all.substr(begin, end - begin) : ".";
        const std::string candidate = dir + "/" + program;
        struct stat st {};
        // Directories usually carry execute permission too, so access() alone would accept one;
        // the regular file test rules that out.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        begin = end + 1;
    }
    return {};
#endif
}

std::vector<std::string> VideoEncoderArgs(VideoFormat format, const std::string& file,
                                          uint32_t width, uint32_t height, double fps) {
    char rate[32];
    // Six significant digits: 30000/1001 is passed as 29.97.
    std::snprintf(rate, sizeof rate, "%.6g", fps);
    // ffmpeg applies options to the next file named, so what stands before "-i" describes the raw
    // input, and the filter and codec options added later describe the output.
    std::vector<std::string> args = {"-nostdin",
                                     "-hide_banner",
                                     "-loglevel",
                                     "error",
                                     "-y",
                                     "-f",
                                     "rawvideo",
                                     "-pix_fmt",
                                     "rgba",
                                     "-video_size",
                                     std::to_string(width) + "x" + std::to_string(height),
                                     "-framerate",
                                     rate,
                                     "-i",
                                     "pipe:0",
                                     "-an"};
    // 4:2:0 needs even sides: odd sizes get one extra row or column.
    const std::vector<std::string> even = {"-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2"};
    std::vector<std::string> codec;
    switch (format) {
        case VideoFormat::Mp4:
            // The container is given with "-f" because VideoWriter passes a name ending in
            // ".part", from which ffmpeg could not tell the format.
            codec = {"-c:v",     "libx264", "-preset",   "medium",     "-crf", "18",
                     "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-f",   "mp4"};
            // A 1279x719 picture is padded to 1280x720; even sides stay as they are.
            args.insert(args.end(), even.begin(), even.end());
            break;
        case VideoFormat::Mov:
            // This pixel format is 4:4:4, with colour at full resolution, so odd sides need no
            // padding.
            codec = {"-c:v",         "prores_ks", "-profile:v", "4444", "-pix_fmt",
                     "yuva444p10le", "-vendor",   "apl0",       "-f",   "mov"};
            break;
        case VideoFormat::Webm:
            codec = {"-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p", "-crf", "30",
                     "-b:v", "0",          "-row-mt",  "1",        "-f",   "webm"};
            args.insert(args.end(), even.begin(), even.end());
            break;
        case VideoFormat::None:
            throw HostError("no video format for '" + file + "'");
    }
    args.insert(args.end(), codec.begin(), codec.end());
    // "file:" keeps ffmpeg from reading the name as a protocol or device.
    args.push_back("file:" + file);
    return args;
}

#if defined(_WIN32)

// Since this throws, no VideoWriter object comes to exist on Windows, and the empty methods below
// are there so the class links.
VideoWriter::VideoWriter(const std::string& path, VideoFormat, uint32_t, uint32_t, double)
    : format_(VideoFormat::None), width_(0), height_(0) {
    throw HostError("writing video '" + path +
                    "' is not in the Windows build of fxhost yet (it runs ffmpeg through a "
                    "pipe); write PNG frames with --out DIR");
}
VideoWriter::~VideoWriter() = default;
void VideoWriter::Write(const Image&, Alpha) {}
void VideoWriter::Finish() {}
void VideoWriter::Abort() noexcept {}
void VideoWriter::Failed(const std::string& what) {
    throw HostError(what);
}

#else

VideoWriter::VideoWriter(const std::string& path, VideoFormat format, uint32_t width,
                         uint32_t height, double fps)
    : path_(path), partial_(path + ".part"), format_(format), width_(width), height_(height) {
    const std::string ffmpeg = FindOnPath("ffmpeg");
    if (ffmpeg.empty()) {
        throw HostError("writing the video '" + path +
                        "' needs ffmpeg, and there is none on PATH (install ffmpeg, or give "
                        "--out a folder for PNG frames)");
    }
    std::vector<std::string> args = VideoEncoderArgs(format, partial_, width, height, fps);
    NoteMadeFile(partial_);  // a failed or interrupted run removes it
    args.insert(args.begin(), ffmpeg);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A stopped ffmpeg must show up as an error from write(), not end this process.
    std::signal(SIGPIPE, SIG_IGN);
    // ffmpeg reads from fds[0] and this process writes to fds[1]. The parent closes its copy of
    // fds[0] after the spawn; if it stayed open, a write would not fail once ffmpeg is gone and
    // could block on a full pipe.
    int fds[2];
    if (::pipe(fds) != 0) throw HostError("cannot create a pipe for ffmpeg");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // If ffmpeg kept a copy of the write end, it would never see the end of its input, and Finish
    // would wait forever.
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    // An interrupt waits until ffmpeg is noted as the run's child, so that the interrupt stops
    // it before it can leave its file; ffmpeg itself starts with the signals as they were.
    sigset_t interrupts, before;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &interrupts, &before);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, &before);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, ffmpeg.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    if (rc == 0) NoteChild(pid);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    // posix_spawn returns the error number itself instead of setting errno. A throwing constructor
    // does not run the destructor, so the write end is closed by hand.
    if (rc != 0) {
        ::close(fds[1]);
        throw HostError("cannot run " + ffmpeg + " to write '" + path + "': " + std::strerror(rc));
    }
    pid_ = pid;
    fd_ = fds[1];
    // Holds one whole frame, 8,294,400 bytes for 1920x1080. Starting from size_t keeps the product
    // from wrapping at 32 bits.
    row_buffer_.resize(size_t{width} * height * 4);
}

VideoWriter::~VideoWriter() {
    Abort();
}

void VideoWriter::Abort() noexcept {
    // The order matters: ffmpeg is stopped and reaped before the file is removed, so it cannot go
    // on writing it. After a successful Finish all three conditions are false and the destructor
    // does nothing.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ForgetChild(pid_);
        pid_ = -1;
    }
    if (!partial_.empty()) {
        std::error_code ec;
        // The error_code overload does not throw on a failed removal, as this noexcept function
        // requires.
        std::filesystem::remove(partial_, ec);
        KeepMadeFile(partial_);
        partial_.clear();
    }
}

void VideoWriter::Failed(const std::string& what) {
    // Cleaning up first leaves fd_ at -1, so a later Write or Finish reports the video as already
    // closed.
    Abort();
    throw HostError(what);
}

void VideoWriter::Write(const Image& frame, Alpha alpha) {
    if (fd_ < 0) throw HostError("the video '" + path_ + "' is already closed");
    // A frame of the wrong size ends the whole video. The loops below index by the video's size
    // and rely on this check.
    if (frame.width != width_ || frame.height != height_) {
        Failed("a frame of " + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
               " for the " + std::to_string(width_) + "x" + std::to_string(height_) + " video '" +
               path_ + "'");
    }
    // Rows top-down for ffmpeg; straight alpha for the formats that keep it, the premultiplied
    // colour (the picture over black) for H.264.
    const bool straightOut = format_ != VideoFormat::Mp4;
    const bool straightIn = alpha == Alpha::kStraight;
    const size_t stride = size_t{width_} * 4;
    for (uint32_t y = 0; y < height_; ++y) {
        // Input rows run bottom-up, so output row 0 of a 4-row picture comes from source row 3.
        const uint8_t* src = frame.rgba.data() + size_t{height_ - 1 - y} * stride;
        uint8_t* dst = row_buffer_.data() + size_t{y} * stride;
        for (size_t i = 0; i < stride; i += 4) {
            const unsigned a = src[i + 3];
            for (int c = 0; c < 3; ++c) {
                const unsigned v = src[i + c];
                // Matching alpha kinds copy the colour. Straight 200 at alpha 128 becomes
                // (200*128+127)/255 = 100, and premultiplied 100 goes back to (100*255+64)/128 =
                // 199. Alpha 0 gives 0 to avoid dividing by zero, and min() caps colours larger
                // than their alpha, which would exceed 255.
                dst[i + c] =
                    static_cast<uint8_t>(straightOut == straightIn ? v
                                         : straightIn ? (v * a + 127) / 255
                                         : a == 0 ? 0
                                                  : std::min(255u, (v * 255u + a / 2) / a));
            }
            dst[i + 3] = static_cast<uint8_t>(a);
        }
    }
    size_t sent = 0;
    // A pipe may take just part of the buffer, so the loop continues from what was sent. A signal
    // before any byte is taken gives EINTR and the write is retried; other errors mean the video
    // is lost.
    while (sent < row_buffer_.size()) {
        const ssize_t n = ::write(fd_, row_buffer_.data() + sent, row_buffer_.size() - sent);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            Failed("ffmpeg stopped while writing '" + path_ + "' (its message is above)");
        }
        sent += static_cast<size_t>(n);
    }
}

void VideoWriter::Finish() {
    if (fd_ < 0) throw HostError("the video '" + path_ + "' is already closed");
    ::close(fd_);
    // The closed pipe is ffmpeg's end of input. It has to come before the wait, or ffmpeg would
    // wait for more frames while this process waits for ffmpeg.
    fd_ = -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    ForgetChild(pid_);
    // A reaped pid can be reused by the system, so it is cleared before Failed can reach Abort,
    // which would signal it.
    pid_ = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        Failed("ffmpeg could not write '" + path_ + "' (exit status " +
               std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
               "; its message is above)");
    }
    std::error_code ec;
    // The partial file lies in the same folder, so the rename needs no copying and replaces an
    // existing file in one step.
    std::filesystem::rename(partial_, path_, ec);
    if (ec) Failed("cannot move the finished video to '" + path_ + "': " + ec.message());
    KeepMadeFile(partial_);
    // An empty name tells the destructor's Abort that there is no partial file left to remove.
    partial_.clear();
}

#endif

}  // namespace fxhost
