// The rules fxhost's outputs follow, so that no run loses a user's file: all checked before the
// first frame.
//  - An existing output file (a video, a contact sheet) or an output folder holding numbered
//    frames (frame_0001.png ...) is refused, unless `overwrite` (-y/--overwrite): then the old
//    numbered frames are removed first (nothing else in the folder is touched) and the files
//    are replaced when the run has finished them.
//  - An output that is, or is inside, an input is refused (with or without overwrite), and so
//    is a frames folder holding an input's numbered frame.
//  - Every output's folder is made (each folder made is noted: a failed run removes it again,
//    run_guard.h) and tried with a file of our own, so that an unwritable path fails at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "run_guard.h"

namespace fxhost {

struct OutputRequest {
    std::string frames;               // a folder for numbered PNG frames, or empty
    std::string video;                // a video file, or empty
    std::vector<std::string> files;   // other files written at the end (contact sheet, ...)
    std::vector<std::string> inputs;  // every --input given (a file, a folder or a pattern)
    bool overwrite = false;
};

// Applies the rules above; throws HostError naming the path and why. After it returns the
// folders exist (noted as made where they were made) and old frames are gone (overwrite).
void PrepareOutputs(const OutputRequest& request);

// "frame_0001.png" ... : the names fxhost gives numbered frames (1-based, at least 4 digits).
std::string FrameFileName(uint64_t number);
bool IsFrameFileName(const std::string& name);

// Moves a finished "<path>.part" into place; throws HostError on failure.
void MovePartIntoPlace(const std::string& part, const std::string& path);

// Writes a file by way of "<path>.part" moved into place when complete (the part noted as made
// while it is written): `write` gets the part's path. Throws HostError when the move fails.
template <typename Write>
void WriteThroughPart(const std::string& path, Write&& write) {
    const std::string part = path + ".part";
    NoteMadeFile(part);
    write(part);
    MovePartIntoPlace(part, path);
}

}  // namespace fxhost
