// Pictures on the host side: RGBA8 images, PNG files, and the frame sources fxhost feeds to a
// plugin (the built-in figure, PNG files and sequences, video through an external ffmpeg).
//
// Convention: an Image holds premultiplied RGBA8 with rows bottom-up (GL order), because that
// is what a plugin receives and what most plugins return. A source of API 2.2 or earlier draws
// straight colour instead (colour.h): the functions that take an Alpha are told which the
// picture holds. PNG files hold straight alpha with rows top-down; the PNG functions convert.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "colour.h"

namespace fxhost {

struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4, premultiplied, rows bottom-up

    Image() = default;
    Image(uint32_t w, uint32_t h) : width(w), height(h), rgba(size_t{w} * h * 4, 0) {}
    uint8_t* At(uint32_t x, uint32_t y) { return &rgba[(size_t{y} * width + x) * 4]; }
    const uint8_t* At(uint32_t x, uint32_t y) const { return &rgba[(size_t{y} * width + x) * 4]; }
};

// PNG I/O. Read converts any PNG colour type/bit depth to RGBA8, premultiplies and flips to
// bottom-up; Write flips back and un-premultiplies a premultiplied image (a straight one is
// written as it is). Both throw HostError with the path and the reason. On Linux both go
// through libpng; the Windows build has no libpng: it writes with EncodeStoredPng and cannot
// read PNG files (ReadPng throws HostError saying so).
Image ReadPng(const std::string& path);
void WritePng(const std::string& path, const Image& image, Alpha alpha = Alpha::kPremultiplied);

// The bytes of a PNG file of `image` (8-bit RGBA, straight alpha, exactly the pixels WritePng
// writes) with its image data stored without compression: a valid PNG any decoder reads, made
// without a compression library. Throws HostError for an empty or malformed image.
std::vector<uint8_t> EncodeStoredPng(const Image& image, Alpha alpha = Alpha::kPremultiplied);

// A straight-colour picture premultiplied (each channel times alpha, rounded).
Image Premultiply(const Image& straight);

// How far two pictures are apart: the largest difference of any one channel value (0..255) over
// all pixels, and where it is. Pictures of different sizes cannot be compared: `sameSize` false.
struct ImageDifference {
    bool sameSize = false;
    int worst = 0;
    uint32_t x = 0, y = 0;  // the first pixel with the largest difference (rows bottom-up)
    int channel = 0;        // 0 red, 1 green, 2 blue, 3 alpha
};
ImageDifference CompareImages(const Image& a, const Image& b);

// Bilinear resize; premultiplied texels blend without dark fringes at the matte edge.
Image ResizeImage(const Image& src, uint32_t width, uint32_t height);

// Several frames side by side in one opaque picture, for a look at a whole run at once: each
// frame is shrunk by a whole factor (box filter, so thin lines stay visible) to at most
// `thumbWidth` pixels wide, laid out left to right, top to bottom in `columns` columns with a
// small gap, and composited over a dark background. Frames may differ in size; an empty list
// gives an empty image. `alpha` says what the frames hold; the sheet is premultiplied (opaque).
Image ContactSheet(const std::vector<Image>& frames, uint32_t columns, uint32_t thumbWidth,
                   Alpha alpha = Alpha::kPremultiplied);

// The built-in test picture: a walking figure (head, torso, swinging arms and legs) with a soft
// alpha edge on a transparent background, crossing the frame once every `crossSeconds`.
// Deterministic in `seconds`; any size >= 1x1.
Image RenderFigure(uint32_t width, uint32_t height, double seconds, double crossSeconds = 6.0);

// A source of input frames. Frame i is asked for at host time i / fps.
class FrameSource {
  public:
    virtual ~FrameSource() = default;
    // Fills `out` (already sized width x height) for frame `index` at `seconds`.
    virtual void Frame(uint64_t index, double seconds, Image& out) = 0;
    virtual std::string Describe() const = 0;
};

// The figure, rendered at the output size.
std::unique_ptr<FrameSource> MakeFigureSource();

// Picks a source for --input: a PNG file, a folder of PNGs (sorted by name), a printf-style
// pattern with one integer conversion ("shots/img_%04d.png", numbered from 0 or 1), or a video
// file decoded by an external ffmpeg (run with an argument vector, never through a shell).
// Sequences loop; a video loops only with `loopVideo`, and without it a video that ends or
// stops decoding before a frame throws HostError naming that frame (ffmpeg's messages shown
// folded first). Images are resized to the output size. Throws HostError on missing or
// unreadable input.
std::unique_ptr<FrameSource> OpenInputSource(const std::string& spec, uint32_t width,
                                             uint32_t height, bool loopVideo = true);

// Lines of a tool's messages folded: one line per kind (the line with its numbers taken out:
// offsets, addresses, counts), the first of each kind shown in order of first appearance,
// indented by two spaces, with "  (N like this)" when repeated; past `maxKinds` kinds the rest
// is counted in one line. Empty lines are dropped.
std::string FoldMessages(const std::string& text, size_t maxKinds = 12);

// Exposed for tests: expands a printf pattern with one %d/%0Nd conversion. Throws HostError for
// patterns with no or several conversions, or any other conversion.
std::string ExpandFramePattern(const std::string& pattern, uint64_t number);

}  // namespace fxhost
