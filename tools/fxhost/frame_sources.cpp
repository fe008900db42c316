// The frame sources fxhost feeds a plugin: the figure, PNG files and sequences, video.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "image.h"
#include "plugin.h"
#include "run_guard.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// POSIX leaves the declaration of environ to the program. Both posix_spawnp calls below pass it
// on, so ffprobe and ffmpeg run with fxhost's own environment.
extern char** environ;
#endif

namespace fxhost {
namespace fs = std::filesystem;

// --- Frame sources ---------------------------------------------------------------------------

namespace {

class FigureSource final : public FrameSource {
  public:
    // The wanted size comes in through `out` itself: its width and height are read before the
    // assignment replaces the image. The picture depends on the time, not on the frame index.
    void Frame(uint64_t, double seconds, Image& out) override {
        out = RenderFigure(out.width, out.height, seconds);
    }
    std::string Describe() const override { return "built-in figure"; }
};

// Serves a list of PNG files as frames and wraps round at the end, so a single image repeats for
// as long as frames are asked for. The last image decoded and resized is kept, which spares a
// still from being read again for the next frame.
class StillSequenceSource final : public FrameSource {
  public:
    // `files` must not be empty, because Frame takes the index modulo its size. OpenInputSource
    // throws on an empty list before it gets here.
    StillSequenceSource(std::vector<std::string> files, std::string what)
        : files_(std::move(files)), what_(std::move(what)) {}
    void Frame(uint64_t index, double, Image& out) override {
        // With 3 files, index 7 gives 7 % 3 = 1, the second file.
        const size_t which = index % files_.size();
        // The cache holds one image at one size, so another file or another output size reloads
        // it.
        if (which != cachedIndex_ || cached_.width != out.width || cached_.height != out.height) {
            cached_ = ResizeImage(ReadPng(files_[which]), out.width, out.height);
            // Set after the image, so that if ReadPng throws, the index still belongs to the image
            // in the cache.
            cachedIndex_ = which;
        }
        out = cached_;
    }
    std::string Describe() const override {
        return what_ + " (" + std::to_string(files_.size()) + " image" +
               (files_.size() == 1 ? "" : "s") + ")";
    }

  private:
    std::vector<std::string> files_;
    std::string what_;
    Image cached_;
    // The largest size_t, which no index into files_ reaches, so the first Frame call finds no
    // match and loads.
    size_t cachedIndex_ = static_cast<size_t>(-1);
};

#if !defined(_WIN32)
// Runs `args` (args[0] found on PATH) with no shell and returns what it printed on its standard
// output; empty when it cannot run or fails.
std::string RunForOutput(std::vector<std::string> args) {
    // argv points into the strings of `args`, so they must stay unchanged until the spawn. Taking
    // `args` by value gives the writable strings that a char* array needs; the null ends the list.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries these out in the order they were added: the write end becomes its standard
    // output, then both original descriptors close. Closing first would leave nothing to
    // duplicate.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go before the reading starts. While it is open,
    // read would not report the end of the output.
    close(fds[1]);
    std::string out;
    if (rc == 0) {
        char buf[256];
        // Reading comes before waiting: a child that fills the pipe blocks until it is read, and
        // waitpid would then hang. A read interrupted by a signal is simply repeated.
        for (;;) {
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // What a killed or failed run printed may be incomplete, so it is dropped rather than
        // returned.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out.clear();
    }
    close(fds[0]);
    return out;
}

// ffmpeg's own VP8 and VP9 decoders drop the alpha channel that WebM keeps beside the picture;
// libvpx's decoders read it. The decoder to ask for, by the first video stream's codec.
std::vector<std::string> AlphaDecoder(const std::string& path) {
    std::string codec =
        RunForOutput({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                      "stream=codec_name", "-of", "default=nw=1:nk=1", "file:" + path});
    // ffprobe ends the name with a newline, as in "vp9\n", which would make the comparisons below
    // fail.
    while (!codec.empty() && std::isspace(static_cast<unsigned char>(codec.back()))) {
        codec.pop_back();
    }
    if (codec == "vp9") return {"-c:v", "libvpx-vp9"};
    if (codec == "vp8") return {"-c:v", "libvpx"};
    // Other codecs end here, and so does a failed or absent ffprobe, whose output is empty: no
    // option is added and ffmpeg picks the decoder.
    return {};
}

// Decodes a video with an external ffmpeg into raw RGBA frames at the output size; with `loop`
// it starts over at the end. The path reaches ffmpeg as one argument with the "file:" protocol,
// so neither a shell nor ffmpeg's protocol and device names ever interpret it. ffmpeg's messages
// go to a temporary file and are shown folded (each distinct line once, with its count).
class VideoSource final : public FrameSource {
  public:
    // Starts ffmpeg at once. Its frames wait in the pipe until Frame reads them, and a full pipe
    // blocks ffmpeg, so decoding keeps pace with the reader. The size given here holds for the
    // life of the object.
    VideoSource(const std::string& path, uint32_t width, uint32_t height, bool loop)
        : path_(path), width_(width), height_(height) {
        const std::string size = std::to_string(width) + ":" + std::to_string(height);
        std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error"};
        // The loop and decoder options are input options, which ffmpeg applies to the -i that
        // follows, so they have to stand before it. A count of -1 repeats without end.
        if (loop) args.insert(args.end(), {"-stream_loop", "-1"});
        const std::vector<std::string> decoder = AlphaDecoder(path);
        args.insert(args.end(), decoder.begin(), decoder.end());
        // The scale filter forces the exact size by which Frame counts bytes, and vflip puts the
        // bottom row first, the order in which glTexSubImage2D takes rows. Raw video has no
        // headers, so a frame is width * height * 4 bytes with nothing between frames: 640 x 360
        // makes 921600.
        args.insert(args.end(), {"-i", "file:" + path, "-vf", "scale=" + size + ",vflip", "-f",
                                 "rawvideo", "-pix_fmt", "rgba", "pipe:1"});
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // May be null; ffmpeg then keeps the inherited standard error stream and its messages
        // appear there unfolded.
        messages_ = std::tmpfile();
        int fds[2];
        if (pipe(fds) != 0) throw HostError("cannot create a pipe for ffmpeg");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        if (messages_ != nullptr) posix_spawn_file_actions_adddup2(&actions, fileno(messages_), 2);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        const int rc = posix_spawnp(&pid_, "ffmpeg", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        // The destructor does not run for an object whose constructor throws, so the pipe and the
        // file are closed here. posix_spawnp returns its error number, hence strerror(rc) and not
        // errno.
        if (rc != 0) {
            close(fds[0]);
            pid_ = -1;
            if (messages_ != nullptr) std::fclose(messages_);
            throw HostError("cannot run ffmpeg to decode '" + path + "': " + std::strerror(rc) +
                            " (install ffmpeg or pass PNG frames)");
        }
        // Paired with ForgetChild in Stop, which runs once the child has been reaped.
        NoteChild(pid_);
        fd_ = fds[0];
    }
    ~VideoSource() override {
        // Stopped before its pipe closes: ffmpeg only decodes into the pipe, so there is nothing
        // to finish, and it does not report the closed pipe as an error.
        Stop();
        ShowMessages();
        if (fd_ >= 0) close(fd_);
        if (messages_ != nullptr) std::fclose(messages_);
    }
    VideoSource(const VideoSource&) = delete;
    VideoSource& operator=(const VideoSource&) = delete;

    // Hands over the next frame in the pipe. `index` serves the error message alone, so frames
    // must be asked for in order, one call each; a skipped or repeated index still gets the next
    // picture. `out` takes the constructor's size, whatever size it came with.
    void Frame(uint64_t index, double, Image& out) override {
        out = Image(width_, height_);
        size_t got = 0;
        // A pipe may give less than a frame at a time. Filling the whole buffer keeps later calls
        // aligned, since nothing in the stream marks where a frame begins.
        while (got < out.rgba.size()) {
            const ssize_t n = read(fd_, out.rgba.data() + got, out.rgba.size() - got);
            if (n < 0 && errno == EINTR) continue;
            // End of stream or a read error. Index 24 means that frames 0 to 23 were delivered, so
            // the message says "gave no frame 25" and "it ended after 24 frames".
            if (n <= 0) {
                Stop();
                ShowMessages();
                throw HostError("the video '" + path_ + "' gave no frame " +
                                std::to_string(index + 1) + ": " +
                                (index == 0 ? std::string("ffmpeg decoded none")
                                            : "it ended after " + std::to_string(index) + " frame" +
                                                  (index == 1 ? "" : "s")) +
                                " (give --loop to start it over, or fewer --frames)");
            }
            got += static_cast<size_t>(n);
        }
        // Turns straight alpha into premultiplied alpha. Adding 127 rounds to the nearest value:
        // 200 at alpha 128 gives (25600 + 127) / 255 = 100. Alpha 255 leaves a colour as it is and
        // alpha 0 makes it 0.
        for (size_t i = 0; i < out.rgba.size(); i += 4) {
            const unsigned a = out.rgba[i + 3];
            for (int c = 0; c < 3; ++c)
                out.rgba[i + c] = static_cast<uint8_t>((out.rgba[i + c] * a + 127) / 255);
        }
    }
    std::string Describe() const override { return "video " + path_ + " (ffmpeg)"; }

  private:
    void Stop() {
        // Makes a second call harmless, as Frame and the destructor may both stop the same child.
        // It also keeps -1 away from kill, which would take it as every process we may signal.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
            ForgetChild(pid_);
            pid_ = -1;
        }
    }
    // ffmpeg's messages so far, folded, on the standard error stream; each shown once.
    void ShowMessages() {
        // Call Stop first. ffmpeg's descriptor shares the file offset with this stream, so
        // rewinding while it still runs would let it write over its earlier messages.
        if (messages_ == nullptr) return;
        std::string text;
        std::fflush(messages_);
        std::rewind(messages_);
        char buf[4096];
        size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, messages_)) > 0) text.append(buf, n);
        std::fclose(messages_);
        // Marks the messages as shown: after a failed Frame the destructor prints nothing more and
        // does not close the file again.
        messages_ = nullptr;
        const std::string folded = FoldMessages(text);
        if (!folded.empty()) {
            std::fprintf(stderr, "ffmpeg, decoding '%s':\n%s", path_.c_str(), folded.c_str());
        }
    }

    std::string path_;
    uint32_t width_, height_;
    pid_t pid_ = -1;
    int fd_ = -1;
    std::FILE* messages_ = nullptr;
};
#endif

// Ignores case, so "shot.PNG" counts. The lambda takes unsigned char because tolower is undefined
// for the negative values that a plain char may hold.
bool HasPngExtension(const fs::path& p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return ext == ".png";
}

}  // namespace

// Puts `number` into the pattern: "shot_%04d.png" with 7 gives "shot_0007.png", and "%%" gives one
// percent sign. The pattern does not go through printf, so a conversion such as %s is reported as
// an error.
std::string ExpandFramePattern(const std::string& pattern, uint64_t number) {
    std::string out;
    int conversions = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            out += pattern[i];
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool zero = false;
        if (j < pattern.size() && pattern[j] == '0') {
            zero = true;
            ++j;
        }
        size_t width = 0;
        while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j]))) {
            width = width * 10 + static_cast<size_t>(pattern[j] - '0');
            // Tested after each digit, so a long run of digits throws before `width` can overflow.
            if (width > 32) throw HostError("frame pattern '" + pattern + "': width too large");
            ++j;
        }
        if (j >= pattern.size() || pattern[j] != 'd') {
            throw HostError("frame pattern '" + pattern + "': only %d or %0Nd is accepted");
        }
        std::string digits = std::to_string(number);
        // The width is a minimum: "%02d" with 123 stays "123", while "%4d" with 7 gets three
        // leading spaces.
        if (digits.size() < width) digits.insert(0, width - digits.size(), zero ? '0' : ' ');
        out += digits;
        ++conversions;
        // j stands on the 'd'; the loop's own ++i steps past it.
        i = j;
    }
    // Without a conversion each number would give the same name, and OpenInputSource, which counts
    // up to the first missing file, would not stop.
    if (conversions != 1) {
        throw HostError("frame pattern '" + pattern + "' needs exactly one %d conversion");
    }
    return out;
}

std::unique_ptr<FrameSource> MakeFigureSource() {
    return std::make_unique<FigureSource>();
}

namespace {
// A message's kind: the line with every run of digits (and hexadecimal number) as one '#', so
// that repeats differing in an offset, an address or a count fold together.
std::string MessageKind(const std::string& line) {
    // "[vp9 @ 0x55d0] frame 12" becomes "[vp# @ #] frame #". A run starts at a digit and then
    // takes hexadecimal letters too, so "12ab" is one '#', but "ab12" becomes "ab#".
    std::string kind;
    for (size_t i = 0; i < line.size();) {
        if (std::isdigit(static_cast<unsigned char>(line[i]))) {
            size_t j = i + 1;
            if (line[i] == '0' && j < line.size() && (line[j] == 'x' || line[j] == 'X')) ++j;
            while (j < line.size() && std::isxdigit(static_cast<unsigned char>(line[j]))) ++j;
            kind += '#';
            i = j;
        } else {
            kind += line[i++];
        }
    }
    return kind;
}
}  // namespace

// Kinds keep the order in which they first appear, and the first line of a kind is printed for the
// whole group. Text with no lines gives an empty string, on which ShowMessages prints no heading.
std::string FoldMessages(const std::string& text, size_t maxKinds) {
    struct Kind {
        std::string key, first;
        size_t count;
    };
    std::vector<Kind> lines;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        // The last line may lack its newline.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(begin, end - begin);
        begin = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::string key = MessageKind(line);
        auto it =
            std::find_if(lines.begin(), lines.end(), [&](const Kind& l) { return l.key == key; });
        if (it == lines.end()) {
            lines.push_back({std::move(key), std::move(line), 1});
        } else {
            ++it->count;
        }
    }
    std::string out;
    for (size_t i = 0; i < lines.size() && i < maxKinds; ++i) {
        out += "  " + lines[i].first;
        if (lines[i].count > 1) out += "  (" + std::to_string(lines[i].count) + " like this)";
        out += "\n";
    }
    if (lines.size() > maxKinds) {
        // Counts lines, not kinds. With maxKinds 2 and kinds seen 3, 1, 4 and 1 times, the tail
        // reads "... and 5 more lines of 2 other kinds".
        size_t rest = 0;
        for (size_t i = maxKinds; i < lines.size(); ++i) rest += lines[i].count;
        out += "  ... and " + std::to_string(rest) + " more line" + (rest == 1 ? "" : "s") +
               " of " + std::to_string(lines.size() - maxKinds) + " other kind" +
               (lines.size() - maxKinds == 1 ? "" : "s") + "\n";
    }
    return out;
}

// Tries the spec as a pattern, then a folder, then a file. A '%' decides for the pattern before
// the disk is looked at, even if a file has that very name. The size and the loop flag matter to
// video alone; stills take their size from the image passed to Frame.
std::unique_ptr<FrameSource> OpenInputSource(const std::string& spec, uint32_t width,
                                             uint32_t height, bool loopVideo) {
    // With an error code the file system queries do not throw; a path that cannot be examined
    // counts as not there.
    std::error_code ec;
    if (spec.find('%') != std::string::npos) {
        std::vector<std::string> files;
        // Numbering starts at 0 or 1, as image sequences from common tools do.
        for (uint64_t start : {0u, 1u}) {
            // Runs to the first gap: files 1, 2 and 4 give two frames. Numbering from 1 is tried
            // when there is no file 0.
            for (uint64_t n = start;; ++n) {
                std::string f = ExpandFramePattern(spec, n);
                if (!fs::is_regular_file(f, ec)) break;
                files.push_back(std::move(f));
            }
            if (!files.empty()) break;
        }
        if (files.empty()) throw HostError("no image matches the pattern '" + spec + "'");
        return std::make_unique<StillSequenceSource>(std::move(files), "sequence " + spec);
    }
    if (fs::is_directory(spec, ec)) {
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(spec, ec)) {
            if (entry.is_regular_file(ec) && HasPngExtension(entry.path())) {
                files.push_back(entry.path().string());
            }
        }
        if (files.empty()) throw HostError("folder '" + spec + "' holds no PNG files");
        // Directory order is unspecified. Names sort as text, so "10.png" comes before "2.png";
        // zero-padded numbers keep their order.
        std::sort(files.begin(), files.end());
        return std::make_unique<StillSequenceSource>(std::move(files), "folder " + spec);
    }
    if (!fs::is_regular_file(spec, ec)) throw HostError("input '" + spec + "' does not exist");
    if (HasPngExtension(spec)) {
        ReadPng(spec);  // fail now, with the reason, rather than at the first frame
        return std::make_unique<StillSequenceSource>(std::vector<std::string>{spec},
                                                     "image " + spec);
    }
#if !defined(_WIN32)
    // A missing ffmpeg is reported here, but a file it cannot decode shows up at the first Frame
    // call.
    return std::make_unique<VideoSource>(spec, width, height, loopVideo);
#else
    (void)loopVideo;
    (void)width;
    (void)height;
    throw HostError("input '" + spec + "': only PNG input is supported on this platform");
#endif
}

}  // namespace fxhost
