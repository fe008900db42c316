/*
 * Settles where a run may write before it writes anything, and later puts its finished files in
 * place. PrepareOutputs resolves the given paths once, compares them with the inputs and each
 * other, looks at what is on the disk, and only then changes it: folders are made and tried, and
 * old frames deleted last. A refusal from the comparing and looking steps is a HostError that
 * leaves the disk untouched. The frame name test also picks the files to delete, so it has to
 * accept every name FrameFileName can produce.
 */
#include "output_files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "plugin.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fxhost {
namespace fs = std::filesystem;
namespace {

// The absolute, normalised form of a path that may not exist yet (symbolic links resolved as
// far as it exists), for comparing paths.
fs::path Resolved(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    // The fallback works on the text alone: "a/../b" becomes "b" under the current folder, and
    // links stay unresolved.
    if (ec) p = fs::absolute(path, ec).lexically_normal();
    // "dir/" and "dir" are the same folder.
    if (!p.empty() && p.filename().empty()) p = p.parent_path();
    return p;
}

// `inner` is `outer` or lies inside it.
bool IsWithin(const fs::path& inner, const fs::path& outer) {
    // Compares whole components, not characters: "/a/bc" is not inside "/a/b", because "bc"
    // differs from "b". Equal paths count as inside. A trailing slash on `outer` would add an
    // empty last component that nothing matches, which is why Resolved strips it.
    auto o = outer.begin(), i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

// What an --input reads: a folder for a folder or a pattern (the folder of its files), the
// file itself otherwise.
fs::path InputRoot(const std::string& input) {
    // A '%' anywhere makes the input a pattern: "clips/in_%04d.png" gives "clips", and a bare
    // "in_%04d.png" gives the current folder.
    if (input.find('%') != std::string::npos) {
        const fs::path parent = fs::path(input).parent_path();
        return Resolved(parent.empty() ? "." : parent.string());
    }
    return Resolved(input);
}

std::vector<fs::path> OldFrames(const fs::path& folder) {
    std::vector<fs::path> frames;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (IsFrameFileName(entry.path().filename().string()) && !entry.is_directory(ec)) {
            frames.push_back(entry.path());
        }
    }
    // Directory order is unspecified, so sorting keeps the frame named in the refusal stable. The
    // order is by text: "frame_10000.png" comes before "frame_9999.png".
    std::sort(frames.begin(), frames.end());
    return frames;
}

// Makes `folder` (where `given` goes) and every missing folder above it, noting each one made.
void MakeFolders(const fs::path& folder, const std::string& given) {
    std::error_code ec;
    std::vector<fs::path> missing;
    fs::path existing = folder;
    // symlink_status does not follow links, so a dangling link counts as existing and ends the
    // walk instead of being listed as a folder to make.
    while (!existing.empty() && !fs::exists(fs::symlink_status(existing, ec))) {
        missing.push_back(existing);
        // The root is its own parent; without this the loop would not end.
        if (existing == existing.parent_path()) break;
        existing = existing.parent_path();
    }
    if (!existing.empty() && fs::exists(existing, ec) && !fs::is_directory(existing, ec)) {
        throw HostError("cannot write '" + given + "': '" + existing.string() +
                        "' is a file, not a folder");
    }
    // `missing` runs from the deepest folder up. With only "/a" present, "/a/b/c" gives "/a/b/c",
    // "/a/b", so it is made in reverse, parents first.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!fs::create_directory(*it, ec) && ec) {
            throw HostError("cannot write '" + given + "': cannot make the folder '" +
                            it->string() + "': " + ec.message());
        }
        // Noted one at a time, so that a failure on a deeper folder leaves those above it on
        // record.
        NoteMadeFolder(it->string());
    }
    // Catches what the walk let through, such as `folder` itself being a dangling link.
    if (!fs::is_directory(folder, ec)) {
        throw HostError("cannot write '" + given + "': '" + folder.string() + "' is not a folder");
    }
}

// Tries writing into `folder` with a file of our own, removed at once.
void TryWriting(const fs::path& folder, const std::string& given) {
    const fs::path probe = folder / (".fxhost-write-check-" + std::to_string(
#if defined(_WIN32)
                                                                  0
#else
                                                                  ::getpid()
#endif
                                                                  ));
    std::string why;
#if defined(_WIN32)
    std::FILE* f = std::fopen(probe.string().c_str(), "wb");
    if (f == nullptr) {
        why = std::strerror(errno);
    } else {
        std::fclose(f);
        std::remove(probe.string().c_str());
    }
#else
    // O_EXCL makes the call fail rather than open a file that already has this name, so the unlink
    // below removes only what was created here.
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = std::strerror(errno);
    } else {
        ::close(fd);
        ::unlink(probe.c_str());
    }
#endif
    if (!why.empty()) {
        throw HostError("cannot write '" + given + "': the folder '" + folder.string() +
                        "' takes no files: " + why);
    }
}

fs::path FolderOf(const fs::path& file) {
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

}  // namespace

// Four digits is a minimum: 7 gives "frame_0007.png" and 12345 gives "frame_12345.png". The
// largest uint64_t has 20 digits, 30 characters in all, which fits the buffer.
std::string FrameFileName(uint64_t number) {
    char name[48];
    std::snprintf(name, sizeof name, "frame_%04llu.png", static_cast<unsigned long long>(number));
    return name;
}

bool IsFrameFileName(const std::string& name) {
    constexpr std::string_view kStart = "frame_", kEnd = ".png";
    // At least one digit is required: "frame_.png" has exactly 6 + 4 characters and is refused.
    // This also keeps the start and end from overlapping in the tests below.
    if (name.size() <= kStart.size() + kEnd.size()) return false;
    if (name.compare(0, kStart.size(), kStart) != 0) return false;
    if (name.compare(name.size() - kEnd.size(), kEnd.size(), kEnd) != 0) return false;
    for (size_t i = kStart.size(); i < name.size() - kEnd.size(); ++i) {
        // isdigit is undefined for negative values, which a plain char can hold for non-ASCII
        // bytes.
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    }
    return true;
}

void PrepareOutputs(const OutputRequest& request) {
    std::error_code ec;
    struct Output {
        // Kept as the user typed it, for messages; comparisons use `path`.
        std::string given;
        fs::path path;
        bool folder;
        const char* what;
    };
    std::vector<Output> outputs;
    if (!request.frames.empty()) {
        outputs.push_back({request.frames, Resolved(request.frames), true, "output folder"});
    }
    if (!request.video.empty()) {
        outputs.push_back({request.video, Resolved(request.video), false, "output video"});
    }
    for (const std::string& f : request.files) {
        if (!f.empty()) outputs.push_back({f, Resolved(f), false, "output file"});
    }

    // Never into an input.
    for (const std::string& input : request.inputs) {
        if (input.empty()) continue;
        const fs::path root = InputRoot(input);
        for (const Output& out : outputs) {
            // One direction only: an output folder that merely contains the input passes here, as
            // with input "/w/in.mp4" and frames going to "/w".
            if (IsWithin(out.path, root)) {
                throw HostError(
                    "the " + std::string(out.what) + " '" + out.given +
                    (out.path == root ? "' is the input '" : "' is inside the input '") + input +
                    "': refused, so that the input stays as it is");
            }
            // With input "/w/frame_0003.png" and frames going to "/w", the test above passes, yet
            // overwriting would delete the input as an old frame.
            if (out.folder && FolderOf(root) == out.path &&
                IsFrameFileName(root.filename().string())) {
                throw HostError("the input '" + input + "' is one of the numbered frames in the " +
                                "output folder '" + out.given + "': refused, so that it stays");
            }
        }
    }
    // Two outputs on one path, or a file where a numbered frame will go.
    for (const Output& file : outputs) {
        for (const Output& folder : outputs) {
            if (folder.folder && !file.folder && FolderOf(file.path) == folder.path &&
                IsFrameFileName(file.path.filename().string())) {
                throw HostError("the " + std::string(file.what) + " '" + file.given +
                                "' is the name of a numbered frame in the output folder '" +
                                folder.given + "'");
            }
        }
    }
    for (size_t i = 0; i < outputs.size(); ++i) {
        // Starting at i + 1 meets each pair once and never compares an output with itself.
        for (size_t j = i + 1; j < outputs.size(); ++j) {
            if (outputs[i].path == outputs[j].path) {
                throw HostError("the " + std::string(outputs[j].what) + " '" + outputs[j].given +
                                "' is also the " + outputs[i].what);
            }
        }
    }

    // What is there already.
    std::vector<fs::path> oldFrames;
    for (const Output& out : outputs) {
        const fs::file_status st = fs::status(out.path, ec);
        if (!fs::exists(st)) continue;
        if (out.folder) {
            if (!fs::is_directory(st)) {
                throw HostError("the output folder '" + out.given + "' is a file");
            }
            std::vector<fs::path> frames = OldFrames(out.path);
            // A folder holding only other files is accepted without `overwrite`.
            if (!frames.empty() && !request.overwrite) {
                throw HostError(
                    "the output folder '" + out.given + "' holds " + std::to_string(frames.size()) +
                    " numbered frame" + (frames.size() == 1 ? "" : "s") + " (" +
                    frames.front().filename().string() + (frames.size() == 1 ? "" : " ...") +
                    "): give -y/--overwrite to replace them, or another --out");
            }
            // Only collected here; a later output may still be refused, and then no frame must
            // have gone.
            oldFrames.insert(oldFrames.end(), frames.begin(), frames.end());
        } else {
            if (fs::is_directory(st)) {
                throw HostError("the " + std::string(out.what) + " '" + out.given +
                                "' is a folder");
            }
            if (!request.overwrite) {
                throw HostError("the " + std::string(out.what) + " '" + out.given +
                                "' exists: give -y/--overwrite to replace it");
            }
        }
    }

    // Every folder made and tried before the first frame.
    for (const Output& out : outputs) {
        const fs::path folder = out.folder ? out.path : FolderOf(out.path);
        MakeFolders(folder, out.given);
        TryWriting(folder, out.given);
    }
    // Comes after all folders have been tried, so an unwritable video folder fails the run while
    // the old frames still exist.
    for (const fs::path& frame : oldFrames) {
        // False without an error means the frame was already gone, which is fine.
        if (!fs::remove(frame, ec) && ec) {
            throw HostError("cannot remove the old frame '" + frame.string() +
                            "': " + ec.message());
        }
    }
}

void MovePartIntoPlace(const std::string& part, const std::string& path) {
    std::error_code ec;
    fs::rename(part, path, ec);
    if (ec)
        throw HostError("cannot move the finished '" + part + "' to '" + path +
                        "': " + ec.message());
    // Reached only when the rename worked; after a failure the part stays noted as made.
    KeepMadeFile(part);
}

}  // namespace fxhost
