// What a video file holds (frame count, size, rate), read by an external ffprobe run with an
// argument vector, never through a shell.
#pragma once

#include <string>

#include "cli.h"

namespace fxhost {

// Throws HostError when ffprobe cannot be run or finds no video stream in the file.
VideoFacts ProbeVideo(const std::string& path);

// Reads ffprobe's "key=value" lines (width, height, avg_frame_rate, r_frame_rate, nb_frames,
// nb_read_frames); what is missing or unreadable stays 0. Exposed for tests.
VideoFacts ParseProbeOutput(const std::string& text);

}  // namespace fxhost
