// What a video file holds (frame count, size, rate), read by an external ffprobe run with an
// argument vector, never through a shell.
#pragma once

#include <cstdint>
#include <string>

namespace fxhost {

// What a video input holds, as ffprobe reports it.
struct VideoFacts {
    uint32_t frames = 0;
    uint32_t width = 0, height = 0;
    double fps = 0.0;
};

// Throws HostError when ffprobe cannot be run or finds no video stream in the file. With
// `countFrames` the frames are counted by decoding the whole stream (container counts are
// missing or wrong too often); without it `frames` is what the container says, if anything.
VideoFacts ProbeVideo(const std::string& path, bool countFrames = true);

// Reads ffprobe's "key=value" lines (width, height, avg_frame_rate, r_frame_rate, nb_frames,
// nb_read_frames); what is missing or unreadable stays 0. Exposed for tests.
VideoFacts ParseProbeOutput(const std::string& text);

}  // namespace fxhost
