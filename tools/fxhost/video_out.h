// Video files out of fxhost: frames go through a pipe into an external ffmpeg, started with an
// argument vector (never a shell). H.264 in .mp4 (the picture over black), ProRes 4444 with
// alpha in .mov and VP9 with alpha in .webm (straight alpha, as editors expect).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image.h"

namespace fxhost {

// How frames leave fxhost: PNG frames in a folder (None), or a video file.
enum class VideoFormat { None, Mp4, Mov, Webm };

// The full path of `program` found on PATH (an executable file); empty when there is none.
std::string FindOnPath(const std::string& program);

// The ffmpeg arguments (without the program name) that read raw RGBA frames of width x height
// at `fps` from the standard input and write `file` in `format`. Exposed for tests.
std::vector<std::string> VideoEncoderArgs(VideoFormat format, const std::string& file,
                                          uint32_t width, uint32_t height, double fps);

// One video being written. The file appears under its name only when Finish succeeds; until
// then ffmpeg writes "<name>.part" next to it, so a failed or interrupted run never replaces a
// good file with a broken one.
class VideoWriter {
  public:
    // Starts ffmpeg. Throws HostError when ffmpeg is not on PATH or cannot be started.
    VideoWriter(const std::string& path, VideoFormat format, uint32_t width, uint32_t height,
                double fps);
    // Without Finish: stops ffmpeg and removes the partial file.
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // Sends one frame (rows bottom-up, width x height; `alpha` says what its colour holds).
    // Throws HostError when ffmpeg has stopped.
    void Write(const Image& frame, Alpha alpha = Alpha::kPremultiplied);
    // Closes the pipe, waits for ffmpeg and moves the finished file into place. Throws
    // HostError when ffmpeg reports failure.
    void Finish();

  private:
    void Abort() noexcept;
    [[noreturn]] void Failed(const std::string& what);

    std::string path_, partial_;
    VideoFormat format_;
    uint32_t width_, height_;
    std::vector<uint8_t> row_buffer_;
    int pid_ = -1;
    int fd_ = -1;
};

}  // namespace fxhost
