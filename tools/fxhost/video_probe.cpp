/*
 * Learns a video's size, rate and frame count by running ffprobe and reading its text output.
 * ProbeVideo spawns the tool, drains its output through a pipe, reaps it and hands the text to
 * ParseProbeOutput, which needs no process and treats unreadable values as 0. ProbeVideo then
 * turns a bad exit status or a zero width into a HostError. On Windows ProbeVideo just throws.
 */
#include "video_probe.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "plugin.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace fxhost {
namespace {

// Returns 0 for text that is not a plain decimal number fitting 32 bits, so 0 can also mean
// unreadable. The first-character test is needed because strtoull itself accepts leading spaces
// and signs: "-5" would wrap to a huge value. "12x" fails on *end, and 4294967296 is over the
// limit.
uint32_t WholeNumber(const std::string& text) {
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success.
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0 ||
        v > 0xFFFFFFFFull) {
        return 0;
    }
    return static_cast<uint32_t>(v);
}

// "30000/1001" or "25"; 0 for "0/0", "N/A" and anything else.
double Rate(const std::string& text) {
    const size_t slash = text.find('/');
    if (slash == std::string::npos) return WholeNumber(text);
    const uint32_t num = WholeNumber(text.substr(0, slash));
    const uint32_t den = WholeNumber(text.substr(slash + 1));
    // "30000/1001" gives about 29.97. A denominator that is zero or unreadable gives 0 instead of
    // a division by zero.
    return den == 0 ? 0.0 : static_cast<double>(num) / den;
}

}  // namespace

VideoFacts ParseProbeOutput(const std::string& text) {
    VideoFacts v;
    double average = 0, nominal = 0;
    uint32_t stated = 0, counted = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // With a carriage return left on, "1920\r" would fail the end check in WholeNumber and
        // read as 0.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "width") v.width = WholeNumber(value);
        if (key == "height") v.height = WholeNumber(value);
        if (key == "avg_frame_rate") average = Rate(value);
        if (key == "r_frame_rate") nominal = Rate(value);
        if (key == "nb_frames") stated = WholeNumber(value);
        if (key == "nb_read_frames") counted = WholeNumber(value);
    }
    // The average rate wins, and the nominal one fills in when the average is unknown: "0/0" with
    // "25/1" gives 25. Likewise a decoded count is preferred over the one the container states.
    v.fps = average > 0 ? average : nominal;
    v.frames = counted > 0 ? counted : stated;
    return v;
}

#if !defined(_WIN32)
VideoFacts ProbeVideo(const std::string& path, bool countFrames) {
    std::vector<std::string> args = {
        "ffprobe",       "-v",
        "error",         "-select_streams",
        "v:0",           "-count_frames",
        "-show_entries", "stream=width,height,avg_frame_rate,r_frame_rate,nb_frames,nb_read_frames",
        "-of",           "default=noprint_wrappers=1",
        "file:" + path};
    // The erase relies on "-count_frames" being in the list above; without it find would return
    // end(), which erase must not get.
    if (!countFrames) args.erase(std::find(args.begin(), args.end(), "-count_frames"));
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) throw HostError("cannot create a pipe for ffprobe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Just the standard output is captured. Error messages still go to this process's stderr,
    // where the user sees them.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    // Nothing to read from the terminal (ffprobe has no -nostdin).
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "ffprobe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or the read loop would never see the end of the output.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        throw HostError("cannot run ffprobe to read '" + path + "': " + std::strerror(rc) +
                        " (install ffmpeg, or give --frames, --size and --fps)");
    }
    std::string out;
    char buf[4096];
    while (true) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Once 65536 bytes are held, further output is read but dropped, so ffprobe never blocks
        // on a full pipe and memory stays bounded.
        if (out.size() < (1 << 16)) out.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const VideoFacts v = ParseProbeOutput(out);
    // ffprobe can exit with 0 and still list no video stream; the width then stays 0.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || v.width == 0) {
        throw HostError("ffprobe finds no video stream in '" + path + "' (see its message above)");
    }
    return v;
}
#else
VideoFacts ProbeVideo(const std::string& path, bool) {
    throw HostError("input '" + path + "': only PNG input is supported on this platform");
}
#endif

}  // namespace fxhost
