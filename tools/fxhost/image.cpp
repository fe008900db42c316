/*
 * Produces, converts and compares pictures held as RGBA8 bytes, rows bottom-up. Working images
 * carry colour premultiplied by alpha: ReadPng multiplies it in, and StraightRgba divides it out
 * again just before encoding. OpenInputSource turns a path or pattern into a FrameSource: stills
 * pass through ReadPng and ResizeImage into a one-image cache, while a video comes through a pipe
 * from an ffmpeg child process that its source owns. A video can only be read forwards, so its
 * frames must be asked for in order; the still and figure sources can give any frame at any time.
 */
#include "image.h"

#if !defined(_WIN32)
#include <png.h>
#endif

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <utility>

#include "plugin.h"
#include "run_guard.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// POSIX leaves this declaration to the program. Both posix_spawnp calls pass it on, so the child
// processes inherit fxhost's environment.
extern char** environ;
#endif

namespace fxhost {
namespace fs = std::filesystem;

// --- PNG -------------------------------------------------------------------------------------

namespace {

// The encoders index the pixel buffer by width and height alone, so a buffer of another length
// must be stopped here. Widening to size_t before multiplying keeps the expected size from
// wrapping at 32 bits.
void CheckImage(const std::string& path, const Image& image) {
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() != size_t{image.width} * image.height * 4) {
        throw HostError("cannot write PNG '" + path + "': empty or malformed image");
    }
}

// Premultiplied to straight alpha, rows as they are; a straight image as it is.
std::vector<uint8_t> StraightRgba(const Image& image, Alpha alpha) {
    if (alpha == Alpha::kStraight) return image.rgba;
    std::vector<uint8_t> straight(image.rgba.size());
    for (size_t i = 0; i < straight.size(); i += 4) {
        // Adding a / 2 before the division rounds to nearest: colour 64 at alpha 128 gives (16320
        // + 64) / 128 = 128. At alpha 0 there is no colour to recover and nothing to divide by, so
        // the result is black.
        const unsigned a = image.rgba[i + 3];
        for (int c = 0; c < 3; ++c) {
            // Premultiplied input never has rgb > a from a well-behaved plugin; clamp anyway.
            const unsigned v = a == 0 ? 0 : std::min(255u, (image.rgba[i + c] * 255u + a / 2) / a);
            straight[i + c] = static_cast<uint8_t>(v);
        }
        straight[i + 3] = static_cast<uint8_t>(a);
    }
    return straight;
}

// Table-driven CRC-32 as PNG uses it, low bit first. The inversion on entry undoes the one on
// return, so passing an earlier result as `crc` continues that checksum over further bytes.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
    // Built once, at the first call. Entry n is the effect of shifting the byte value n through
    // all eight bit steps, which lets the loop below take a whole byte at a time.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Most significant byte first, as PNG and the zlib checksum need: 320 becomes 00 00 01 40.
void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// A chunk is length, type, data, CRC. The length counts the data alone, while the CRC covers type
// and data, which is why `start` is taken after the length has been written. The terminating zero
// of `type` is not copied.
void PutChunk(std::vector<uint8_t>& out, const char type[5], const std::vector<uint8_t>& data) {
    PutBe32(out, static_cast<uint32_t>(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutBe32(out, Crc32(out.data() + start, out.size() - start));
}

}  // namespace

// Alpha stays as it is and each colour becomes colour * alpha / 255, rounded by the added 127: 200
// at alpha 128 gives 25727 / 255 = 100. Where alpha is 0 the colour is lost, and StraightRgba
// cannot bring it back.
Image Premultiply(const Image& straight) {
    Image out = straight;
    for (size_t i = 0; i + 3 < out.rgba.size(); i += 4) {
        const unsigned a = out.rgba[i + 3];
        for (int c = 0; c < 3; ++c) {
            out.rgba[i + c] = static_cast<uint8_t>((out.rgba[i + c] * a + 127) / 255);
        }
    }
    return out;
}

// Builds a complete PNG without a compression library by wrapping the scanlines in stored,
// uncompressed deflate blocks. The result is slightly larger than the raw pixels, but the Windows
// build can write PNG with it.
std::vector<uint8_t> EncodeStoredPng(const Image& image, Alpha alpha) {
    CheckImage("(in memory)", image);
    const std::vector<uint8_t> straight = StraightRgba(image, alpha);
    // The filtered scanlines: filter type 0 (none), then the row; top row first.
    const size_t rowBytes = size_t{image.width} * 4;
    std::vector<uint8_t> raw;
    raw.reserve((rowBytes + 1) * image.height);
    // The last row in memory is the top of the picture, so counting down gives PNG its top row
    // first. Testing before decrementing lets the unsigned counter stop after row 0 without
    // wrapping.
    for (uint32_t y = image.height; y-- > 0;) {
        raw.push_back(0);
        const uint8_t* row = straight.data() + rowBytes * y;
        raw.insert(raw.end(), row, row + rowBytes);
    }
    // A zlib stream of stored deflate blocks (at most 65535 bytes each) and its Adler-32.
    std::vector<uint8_t> z = {0x78, 0x01};
    size_t pos = 0;
    do {
        // The length of a stored block is a 16-bit field, hence the limit. 70000 bytes of
        // scanlines become one block of 65535 and a final one of 4465.
        const size_t n = std::min<size_t>(65535, raw.size() - pos);
        const bool last = pos + n == raw.size();
        // This byte holds the final-block flag in its lowest bit; the zero bits above it select
        // the stored type and pad to a byte boundary. The length follows low byte first, then its
        // complement, which decoders check.
        z.push_back(last ? 1 : 0);
        z.push_back(static_cast<uint8_t>(n & 0xFF));
        z.push_back(static_cast<uint8_t>(n >> 8));
        z.push_back(static_cast<uint8_t>(~n & 0xFF));
        z.push_back(static_cast<uint8_t>((~n >> 8) & 0xFF));
        z.insert(z.end(), raw.begin() + pos, raw.begin() + pos + n);
        pos += n;
    } while (pos < raw.size());
    // Adler-32 runs over the uncompressed scanlines, filter bytes included, and not over the block
    // headers in `z`. Both sums stay below 65521, so each fits its 16-bit half. Unlike the block
    // lengths it is stored high byte first.
    uint32_t a = 1, b = 0;
    for (uint8_t v : raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    PutBe32(z, (b << 16) | a);

    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    PutBe32(header, image.width);
    PutBe32(header, image.height);
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter, no interlace
    PutChunk(out, "IHDR", header);
    PutChunk(out, "IDAT", z);
    PutChunk(out, "IEND", {});
    return out;
}

#if !defined(_WIN32)
// Whatever the file's own colour type, libpng is asked for 8-bit RGBA with straight alpha, which
// Premultiply then converts to the form the rest of the code works in.
Image ReadPng(const std::string& path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        std::string why = png.message;
        png_image_free(&png);
        throw HostError("cannot read PNG '" + path + "': " + why);
    }
    png.format = PNG_FORMAT_RGBA;
    // Checked before the buffer is allocated. The largest size accepted, 16384 x 16384 at 4 bytes
    // a texel, needs 1 GiB, so the byte count still fits 32 bits.
    if (png.width == 0 || png.height == 0 || png.width > 16384 || png.height > 16384) {
        png_image_free(&png);
        throw HostError("PNG '" + path + "' has an unsupported size");
    }
    std::vector<uint8_t> straight(PNG_IMAGE_SIZE(png));
    // A negative row stride makes libpng store the last file row first: bottom-up, as GL wants.
    const auto stride = -static_cast<png_int_32>(PNG_IMAGE_ROW_STRIDE(png));
    if (!png_image_finish_read(&png, nullptr, straight.data(), stride, nullptr)) {
        std::string why = png.message;
        png_image_free(&png);
        throw HostError("cannot decode PNG '" + path + "': " + why);
    }
    Image out(png.width, png.height);
    out.rgba = std::move(straight);
    return Premultiply(out);
}

// The alpha argument says what `image` holds now; the file gets straight alpha either way.
void WritePng(const std::string& path, const Image& image, Alpha alpha) {
    CheckImage(path, image);
    std::vector<uint8_t> straight = StraightRgba(image, alpha);
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGBA;
    // The negative stride makes libpng begin with the last row in memory, which is the top of the
    // picture.
    const auto stride = -static_cast<png_int_32>(PNG_IMAGE_ROW_STRIDE(png));
    if (!png_image_write_to_file(&png, path.c_str(), 0, straight.data(), stride, nullptr)) {
        std::string why = png.message;
        png_image_free(&png);
        throw HostError("cannot write PNG '" + path + "': " + why);
    }
}
#else
// Every call throws here. OpenInputSource reads a single image at once, so that fails on opening,
// whereas a folder or a numbered sequence fails at its first Frame.
Image ReadPng(const std::string& path) {
    throw HostError("cannot read PNG '" + path +
                    "': the Windows build of fxhost has no PNG decoder (use --source figure)");
}

void WritePng(const std::string& path, const Image& image, Alpha alpha) {
    const std::vector<uint8_t> bytes = EncodeStoredPng(image, alpha);
    // Binary mode matters on Windows: text mode would expand each 0x0A byte in the data into two
    // bytes.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    const bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The file is closed even after a short write. The result of closing counts too, because
    // buffered bytes may reach the disk only then.
    const bool closed = f != nullptr && std::fclose(f) == 0;
    if (!ok || !closed) {
        throw HostError("cannot write PNG '" + path + "': " + std::strerror(errno));
    }
}
#endif

// Finds the largest difference in a single channel and where it first occurs. Images of different
// or malformed size come back with sameSize false and the other fields untouched.
ImageDifference CompareImages(const Image& a, const Image& b) {
    ImageDifference d;
    d.sameSize = a.width == b.width && a.height == b.height && a.rgba.size() == b.rgba.size() &&
                 a.rgba.size() == size_t{a.width} * a.height * 4;
    if (!d.sameSize) return d;
    for (size_t i = 0; i < a.rgba.size(); ++i) {
        const int diff = std::abs(int{a.rgba[i]} - int{b.rgba[i]});
        // The strict comparison keeps the first of several equal differences. In an image 10 wide,
        // byte 57 is texel 14, so x = 4, y = 1, channel 1, with y counted from the bottom row.
        if (diff > d.worst) {
            d.worst = diff;
            d.x = static_cast<uint32_t>(i / 4 % a.width);
            d.y = static_cast<uint32_t>(i / 4 / a.width);
            d.channel = static_cast<int>(i % 4);
        }
    }
    return d;
}

// Bilinear scaling: each output texel blends the four source texels around its centre, however
// strong the reduction. Blending premultiplied values keeps the colour of transparent texels from
// bleeding into edges. The source needs at least one texel in each direction.
Image ResizeImage(const Image& src, uint32_t width, uint32_t height) {
    if (src.width == width && src.height == height) return src;
    Image out(width, height);
    const float sx = static_cast<float>(src.width) / static_cast<float>(width);
    const float sy = static_cast<float>(src.height) / static_cast<float>(height);
    for (uint32_t y = 0; y < height; ++y) {
        // The halves line up texel centres rather than corners. Going from 4 rows to 2, output row
        // 0 maps to 0.5 * 2 - 0.5 = 0.5, midway between source rows 0 and 1. Enlarging 2 to 4
        // gives -0.25 at the edge, which the clamp moves to row 0.
        const float fy = std::clamp((static_cast<float>(y) + 0.5f) * sy - 0.5f, 0.0f,
                                    static_cast<float>(src.height - 1));
        const auto y0 = static_cast<uint32_t>(fy);
        const uint32_t y1 = std::min(y0 + 1, src.height - 1);
        const float ty = fy - static_cast<float>(y0);
        for (uint32_t x = 0; x < width; ++x) {
            const float fx = std::clamp((static_cast<float>(x) + 0.5f) * sx - 0.5f, 0.0f,
                                        static_cast<float>(src.width - 1));
            const auto x0 = static_cast<uint32_t>(fx);
            const uint32_t x1 = std::min(x0 + 1, src.width - 1);
            const float tx = fx - static_cast<float>(x0);
            for (int c = 0; c < 4; ++c) {
                // y1 is the higher row index and so, with rows bottom-up, the upper one in the
                // picture. On the last row y1 equals y0 and both blends are the same.
                const float top = src.At(x0, y1)[c] * (1 - tx) + src.At(x1, y1)[c] * tx;
                const float bottom = src.At(x0, y0)[c] * (1 - tx) + src.At(x1, y0)[c] * tx;
                out.At(x, y)[c] = static_cast<uint8_t>(std::lround(bottom * (1 - ty) + top * ty));
            }
        }
    }
    return out;
}

// Shrinks each frame by a whole factor, averaging blocks of texels, and lays the results out left
// to right and top to bottom in equal cells. With no frames, or zero columns or thumbnail width,
// the result is a default Image.
Image ContactSheet(const std::vector<Image>& frames, uint32_t columns, uint32_t thumbWidth,
                   Alpha alpha) {
    if (frames.empty() || columns == 0 || thumbWidth == 0) return Image();
    if (alpha == Alpha::kStraight) {
        // Shrunk and laid over the background premultiplied, as any other picture.
        std::vector<Image> premultiplied;
        premultiplied.reserve(frames.size());
        for (const Image& f : frames) premultiplied.push_back(Premultiply(f));
        return ContactSheet(premultiplied, columns, thumbWidth);
    }
    constexpr uint32_t kGap = 4;
    constexpr uint8_t kBackground[3] = {24, 24, 28};
    std::vector<Image> thumbs;
    thumbs.reserve(frames.size());
    uint32_t cellW = 1, cellH = 1;
    for (const Image& f : frames) {
        // Rounded up so that no thumbnail is wider than thumbWidth: 1000 texels at a width of 320
        // give factor 4 and a thumbnail of 250. Narrower frames keep factor 1 and are not
        // enlarged. One factor for both directions preserves the proportions.
        const uint32_t factor = std::max<uint32_t>(1, (f.width + thumbWidth - 1) / thumbWidth);
        // Texels left over after the last full block are dropped: at factor 4 a width of 1001
        // gives 250 and leaves out one column. The minimum of 1 keeps very flat frames visible.
        Image t(std::max<uint32_t>(1, f.width / factor), std::max<uint32_t>(1, f.height / factor));
        for (uint32_t y = 0; y < t.height; ++y)
            for (uint32_t x = 0; x < t.width; ++x) {
                uint32_t sum[4] = {0, 0, 0, 0}, n = 0;
                // The bounds matter when a side is shorter than the factor: a frame 3 rows high at
                // factor 4 averages the 3 rows it has. `n` counts the texels actually summed and
                // stays 0 only for a frame without texels.
                for (uint32_t sy = y * factor; sy < std::min(f.height, (y + 1) * factor); ++sy)
                    for (uint32_t sx = x * factor; sx < std::min(f.width, (x + 1) * factor); ++sx) {
                        for (int c = 0; c < 4; ++c) sum[c] += f.At(sx, sy)[c];
                        ++n;
                    }
                for (int c = 0; c < 4; ++c)
                    t.At(x, y)[c] = static_cast<uint8_t>(n ? (sum[c] + n / 2) / n : 0);
            }
        cellW = std::max(cellW, t.width);
        cellH = std::max(cellH, t.height);
        thumbs.push_back(std::move(t));
    }
    const auto count = static_cast<uint32_t>(thumbs.size());
    // Fewer frames than columns narrow the sheet rather than leaving empty cells. Rows round up: 7
    // frames in 3 columns need (7 + 2) / 3 = 3 rows.
    const uint32_t cols = std::min(columns, count);
    const uint32_t rows = (count + cols - 1) / cols;
    // There is a gap on both outer sides as well as between cells, hence one more gap than cells.
    // Three columns of 320 give 960 + 4 * 4 = 976.
    Image sheet(cols * cellW + (cols + 1) * kGap, rows * cellH + (rows + 1) * kGap);
    // The background is opaque, and the copying below never writes alpha, so the finished sheet is
    // opaque whatever the frames hold.
    for (uint32_t i = 0; i < sheet.width * sheet.height; ++i) {
        for (int c = 0; c < 3; ++c) sheet.rgba[i * 4 + c] = kBackground[c];
        sheet.rgba[i * 4 + 3] = 255;
    }
    for (uint32_t k = 0; k < count; ++k) {
        const Image& t = thumbs[k];
        // Rows are bottom-up: the first frame goes to the top-left cell.
        const uint32_t x0 = kGap + (k % cols) * (cellW + kGap);
        // Measured down from the upper edge, then turned into a bottom-up row. On a sheet 556
        // high, a thumbnail of 180 in the first row has top 4 and begins at row 556 - 4 - 180 =
        // 372. Smaller thumbnails sit at the top left of their cell.
        const uint32_t top = kGap + (k / cols) * (cellH + kGap);
        const uint32_t y0 = sheet.height - top - t.height;
        for (uint32_t y = 0; y < t.height; ++y)
            for (uint32_t x = 0; x < t.width; ++x) {
                const uint8_t* src = t.At(x, y);
                uint8_t* dst = sheet.At(x0 + x, y0 + y);
                for (int c = 0; c < 3; ++c) {  // premultiplied "over" the background
                    // Colour 100 at alpha 128 over background 24 gives 100 + round(24 * 127 / 255)
                    // = 112. The limit keeps a source whose colour exceeds its alpha from wrapping
                    // round in the byte.
                    dst[c] = static_cast<uint8_t>(
                        std::min(255L, src[c] + std::lround(dst[c] * (255 - src[3]) / 255.0)));
                }
            }
    }
    return sheet;
}

// --- The figure ------------------------------------------------------------------------------

namespace {

// Figure coordinates are in picture heights with y upwards, so x runs from 0 to the aspect ratio
// and the body keeps its proportions at every output size.
struct Vec2 {
    double x, y;
};

// A capsule: every point within `radius` of the segment from a to b. With a equal to b it is a
// disc, which is how the head is made.
struct Part {
    Vec2 a, b;
    double radius;
    std::array<double, 3> colour;
};

// Projects p onto the line through a and b and clamps the position to the segment, so points past
// an end are measured to that end. A segment of no length would divide by zero, so its distance is
// simply that to a.
double SegmentDistance(Vec2 p, Vec2 a, Vec2 b) {
    const double bax = b.x - a.x, bay = b.y - a.y;
    const double pax = p.x - a.x, pay = p.y - a.y;
    const double len2 = bax * bax + bay * bay;
    const double h = len2 > 0 ? std::clamp((pax * bax + pay * bay) / len2, 0.0, 1.0) : 0.0;
    return std::hypot(pax - bax * h, pay - bay * h);
}

// Positive angles swing the end towards larger x, the direction in which the figure walks.
Vec2 Limb(Vec2 from, double angle, double length) {
    // angle 0 points straight down.
    return {from.x + std::sin(angle) * length, from.y - std::cos(angle) * length};
}

}  // namespace

// Draws a walking figure as a function of time alone, so the same arguments give the same picture
// and frames can be drawn in any order. A crossSeconds of 0 or less leaves it striding on the
// spot.
Image RenderFigure(uint32_t width, uint32_t height, double seconds, double crossSeconds) {
    Image out(width, height);
    if (width == 0 || height == 0) return out;
    const double aspect = static_cast<double>(width) / height;
    const double crossing = crossSeconds > 0 ? seconds / crossSeconds : 0.0;
    // Starts a quarter of the way in, so that the first frames already show the whole body.
    const double cycle = crossing + 0.25;
    // The centre travels from 0.3 left of the picture to 0.3 right of it, so the jump back to the
    // start happens outside the frame. At 16:9 and time 0 it is -0.3 + 2.378 * 0.25, about 0.29.
    const double cx = -0.3 + (aspect + 0.6) * (cycle - std::floor(cycle));
    const double phase = 2.0 * std::numbers::pi * 0.9 * seconds;  // strides per second
    // The thighs swing up to 0.5 radians either way. The body rises and falls at twice that rate,
    // since one stride holds two steps, and is highest when the legs pass each other.
    const double swing = 0.5 * std::sin(phase);
    const double bob = 0.012 * std::cos(2.0 * phase);

    const Vec2 hip{cx, 0.42 + bob};
    const Vec2 shoulder{cx + 0.02, 0.70 + bob};
    const Vec2 head{cx + 0.03, 0.83 + bob};
    const std::array<double, 3> skin{0.92, 0.72, 0.58}, shirt{0.20, 0.48, 0.90},
        trousers{0.22, 0.24, 0.32}, sleeve{0.16, 0.38, 0.78};

    const Vec2 kneeL = Limb(hip, swing, 0.19), kneeR = Limb(hip, -swing, 0.19);
    // Each knee bends only in the half of the stride in which its own thigh is forward. At full
    // swing the left thigh stands at 0.5 and the lower leg at 0.5 - 0.35 = 0.15; the right leg
    // does the same half a stride later.
    const Vec2 footL = Limb(kneeL, swing - 0.35 * std::max(0.0, std::sin(phase)), 0.19);
    const Vec2 footR = Limb(kneeR, -swing - 0.35 * std::max(0.0, -std::sin(phase)), 0.19);
    // Each arm swings against the leg on its own side, at 0.8 of the angle.
    const Vec2 elbowL = Limb(shoulder, -0.8 * swing, 0.14),
               elbowR = Limb(shoulder, 0.8 * swing, 0.14);
    const Vec2 handL = Limb(elbowL, -0.8 * swing - 0.4, 0.13);
    const Vec2 handR = Limb(elbowR, 0.8 * swing - 0.4, 0.13);

    // Neighbouring parts share their joint points, so the limbs leave no gaps. Where two parts are
    // equally near, the earlier entry gives the colour.
    const std::array<Part, 10> parts{{
        {head, head, 0.068, skin},
        {hip, shoulder, 0.075, shirt},
        {hip, kneeL, 0.045, trousers},
        {kneeL, footL, 0.038, trousers},
        {hip, kneeR, 0.045, trousers},
        {kneeR, footR, 0.038, trousers},
        {shoulder, elbowL, 0.032, sleeve},
        {elbowL, handL, 0.028, skin},
        {shoulder, elbowR, 0.032, sleeve},
        {elbowR, handR, 0.028, skin},
    }};

    // Soft matte: about 1.5 output pixels plus a little, so small sizes keep a visible edge.
    const double soft = 1.5 / height + 0.004;
    // Only columns within 0.45 of the centre are tested, which saves most of the distance work on
    // wide pictures. A change that lets a limb or its soft edge reach further must widen this, or
    // the limb is cut off.
    const double left = cx - 0.45, right = cx + 0.45;
    // Clamped while still a double, because converting a negative value to unsigned is undefined.
    // With the centre at 0.29 and height 720, the left edge of -115 becomes 0 and the right one
    // 533. Outside the picture both ends meet and nothing is drawn.
    const auto x0 =
        static_cast<uint32_t>(std::clamp(std::floor(left * height), 0.0, double(width)));
    const auto x1 =
        static_cast<uint32_t>(std::clamp(std::ceil(right * height), 0.0, double(width)));
    for (uint32_t y = 0; y < height; ++y) {
        const double py = (y + 0.5) / height;
        for (uint32_t x = x0; x < x1; ++x) {
            const Vec2 p{(x + 0.5) / height, py};
            double best = 1e9;
            const Part* nearest = &parts[0];
            for (const Part& part : parts) {
                // Negative inside the part, so the smallest value over all parts measures the
                // distance to the outline of the whole body.
                const double d = SegmentDistance(p, part.a, part.b) - part.radius;
                if (d < best) {
                    best = d;
                    nearest = &part;
                }
            }
            if (best > soft) continue;
            // Maps the distance to 1 at `soft` inside the outline, 0.5 on it and 0 at `soft`
            // outside; the next line smooths both ends. At height 1080 `soft` is 1.5 + 4.3, or
            // about 5.8 texels, to each side.
            const double t = std::clamp((soft - best) / (2.0 * soft), 0.0, 1.0);
            const double alpha = t * t * (3.0 - 2.0 * t);
            // Light from above-left: brightness varies over the body, as on real footage.
            const double shade = 0.75 + 0.25 * std::clamp(py + (cx - p.x), 0.0, 1.0);
            uint8_t* px = out.At(x, y);
            for (int c = 0; c < 3; ++c) {
                // Multiplying by alpha here yields premultiplied output directly. Colour and shade
                // are at most 1, so no colour byte exceeds the alpha byte.
                px[c] =
                    static_cast<uint8_t>(std::lround(255.0 * nearest->colour[c] * shade * alpha));
            }
            px[3] = static_cast<uint8_t>(std::lround(255.0 * alpha));
        }
    }
    return out;
}

// --- Frame sources ---------------------------------------------------------------------------

namespace {

class FigureSource final : public FrameSource {
  public:
    // The size comes from `out`, which the caller must therefore have allocated at the wanted
    // size.
    void Frame(uint64_t, double seconds, Image& out) override {
        out = RenderFigure(out.width, out.height, seconds);
    }
    std::string Describe() const override { return "built-in figure"; }
};

// Gives one file per frame index, whatever the time, and starts over after the last. The file list
// must not be empty, as it is the divisor in Frame; OpenInputSource throws before it would pass an
// empty one.
class StillSequenceSource final : public FrameSource {
  public:
    StillSequenceSource(std::vector<std::string> files, std::string what)
        : files_(std::move(files)), what_(std::move(what)) {}
    void Frame(uint64_t index, double, Image& out) override {
        const size_t which = index % files_.size();
        // Only the latest image is kept, already scaled. A single still is thus decoded once and
        // then copied, while a longer sequence decodes a file at each change. The size is compared
        // too, since `out` may differ between calls.
        if (which != cachedIndex_ || cached_.width != out.width || cached_.height != out.height) {
            cached_ = ResizeImage(ReadPng(files_[which]), out.width, out.height);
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
    // The largest size_t, which no index into files_ can equal, so the first Frame always loads.
    size_t cachedIndex_ = static_cast<size_t>(-1);
};

#if !defined(_WIN32)
// Runs `args` (args[0] found on PATH) with no shell and returns what it printed on its standard
// output; empty when it cannot run or fails.
std::string RunForOutput(std::vector<std::string> args) {
    std::vector<char*> argv;
    // The pointers refer to the strings in `args` itself, so `args` must stay unchanged until the
    // process has been started.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its own copy of the write end; otherwise the read loop would never
    // see the end of the output.
    close(fds[1]);
    std::string out;
    if (rc == 0) {
        char buf[256];
        for (;;) {
            // The pipe is drained before waiting for the process. The other way round, a child
            // with more output than the pipe holds would block on writing while this side waits
            // for it to exit.
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // Output from a process that was killed or returned an error may be incomplete, so none of
        // it is used.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out.clear();
    }
    close(fds[0]);
    return out;
}

// ffmpeg's own VP8 and VP9 decoders drop the alpha channel that WebM keeps beside the picture;
// libvpx's decoders read it. The decoder to ask for, by the first video stream's codec.
std::vector<std::string> AlphaDecoder(const std::string& path) {
    // When ffprobe is not installed or fails, the codec is empty and no decoder is named, which
    // leaves the choice to ffmpeg. The printed name ends in a newline that must go before it is
    // compared.
    std::string codec =
        RunForOutput({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                      "stream=codec_name", "-of", "default=nw=1:nk=1", "file:" + path});
    while (!codec.empty() && std::isspace(static_cast<unsigned char>(codec.back()))) {
        codec.pop_back();
    }
    if (codec == "vp9") return {"-c:v", "libvpx-vp9"};
    if (codec == "vp8") return {"-c:v", "libvpx"};
    return {};
}

// Decodes a video with an external ffmpeg into raw RGBA frames at the output size; with `loop`
// it starts over at the end. The path reaches ffmpeg as one argument with the "file:" protocol,
// so neither a shell nor ffmpeg's protocol and device names ever interpret it. ffmpeg's messages
// go to a temporary file and are shown folded (each distinct line once, with its count).
class VideoSource final : public FrameSource {
  public:
    VideoSource(const std::string& path, uint32_t width, uint32_t height, bool loop)
        : path_(path), width_(width), height_(height) {
        // Fixed here so that every frame on the pipe has the same number of bytes, which is the
        // only way Frame can tell where one ends.
        const std::string size = std::to_string(width) + ":" + std::to_string(height);
        std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error"};
        // ffmpeg applies options to the next file named, so looping and the decoder must come
        // before -i to act on the input. The options after it shape the output, with vflip giving
        // bottom-up rows.
        if (loop) args.insert(args.end(), {"-stream_loop", "-1"});
        const std::vector<std::string> decoder = AlphaDecoder(path);
        args.insert(args.end(), decoder.begin(), decoder.end());
        args.insert(args.end(), {"-i", "file:" + path, "-vf", "scale=" + size + ",vflip", "-f",
                                 "rawvideo", "-pix_fmt", "rgba", "pipe:1"});
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        messages_ = std::tmpfile();
        int fds[2];
        if (pipe(fds) != 0) throw HostError("cannot create a pipe for ffmpeg");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        // Without a temporary file ffmpeg keeps fxhost's own standard error, and its messages
        // appear there unfolded.
        if (messages_ != nullptr) posix_spawn_file_actions_adddup2(&actions, fileno(messages_), 2);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        const int rc = posix_spawnp(&pid_, "ffmpeg", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            // A constructor that throws gets no destructor call, so the pipe and the temporary
            // file are released by hand. posix_spawnp returns its error number, which is why the
            // text comes from rc and not from errno.
            close(fds[0]);
            pid_ = -1;
            if (messages_ != nullptr) std::fclose(messages_);
            throw HostError("cannot run ffmpeg to decode '" + path + "': " + std::strerror(rc) +
                            " (install ffmpeg or pass PNG frames)");
        }
        // Matched by ForgetChild in Stop, after the child has been reaped.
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

    // Takes the next frame from the pipe. `index` serves only the error text and nothing can be
    // skipped or repeated, so the caller must ask for frames once each and in order. The size is
    // that given to the constructor, whatever `out` had.
    void Frame(uint64_t index, double, Image& out) override {
        out = Image(width_, height_);
        size_t got = 0;
        // One read returns no more than the pipe holds at that moment, far less than a frame: 1920
        // x 1080 takes 8294400 bytes. If the stream ends part way through, the incomplete frame is
        // given up with the exception.
        while (got < out.rgba.size()) {
            const ssize_t n = read(fd_, out.rgba.data() + got, out.rgba.size() - got);
            if (n < 0 && errno == EINTR) continue;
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
        // ffmpeg delivers straight alpha. This is the arithmetic of Premultiply, done in place to
        // spare a copy of every frame.
        for (size_t i = 0; i < out.rgba.size(); i += 4) {
            const unsigned a = out.rgba[i + 3];
            for (int c = 0; c < 3; ++c)
                out.rgba[i + c] = static_cast<uint8_t>((out.rgba[i + c] * a + 127) / 255);
        }
    }
    std::string Describe() const override { return "video " + path_ + " (ffmpeg)"; }

  private:
    // May be called repeatedly: once the child is reaped, pid_ is -1 and further calls do nothing.
    // Frame relies on this, since the destructor calls it again after a failure.
    void Stop() {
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
        if (messages_ == nullptr) return;
        std::string text;
        // ffmpeg writes through a duplicate of this descriptor and shares its file position, which
        // stands at the end of the text. Callers run Stop first, because rewinding under a live
        // process would make it write over its earlier messages.
        std::fflush(messages_);
        std::rewind(messages_);
        char buf[4096];
        size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, messages_)) > 0) text.append(buf, n);
        std::fclose(messages_);
        // A null pointer marks the messages as shown, so the destructor does not print them a
        // second time after Frame has.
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

bool HasPngExtension(const fs::path& p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return ext == ".png";
}

}  // namespace

// The pattern is parsed here rather than handed to printf, so no other conversion can get through.
// With number 7, "f%04d.png" gives "f0007.png" and "%3d" pads with spaces; a number longer than
// the width is kept whole. "%%" stands for one percent sign.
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
            // Checked at every digit, so a long run of digits is refused before the width can
            // overflow.
            if (width > 32) throw HostError("frame pattern '" + pattern + "': width too large");
            ++j;
        }
        if (j >= pattern.size() || pattern[j] != 'd') {
            throw HostError("frame pattern '" + pattern + "': only %d or %0Nd is accepted");
        }
        std::string digits = std::to_string(number);
        if (digits.size() < width) digits.insert(0, width - digits.size(), zero ? '0' : ' ');
        out += digits;
        ++conversions;
        // Leaves i on the 'd'; the loop's own increment then steps past it.
        i = j;
    }
    // Without a conversion each number would give the same name, and the search in
    // OpenInputSource, which counts up until a file is missing, would not end if that file
    // existed.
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
    // "[vp9 @ 0x55d0] 3 errors" becomes "[vp# @ #] # errors". Only a decimal digit starts a run,
    // but hexadecimal letters may continue it, so "ff12" turns into "ff#".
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

// Groups lines by MessageKind in order of first appearance and shows the first line of each group
// as it was. "bad 1", "bad 2" and "end" give "bad 1  (2 like this)" and "end". Blank lines are not
// counted, and empty text gives an empty result.
std::string FoldMessages(const std::string& text, size_t maxKinds) {
    struct Kind {
        std::string key, first;
        size_t count;
    };
    std::vector<Kind> lines;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        // A last line without a newline still counts; `begin` then lands past the end of the text
        // and stops the loop.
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
        size_t rest = 0;
        // Adds up lines, not kinds. With maxKinds 2 and counts of 5, 1, 3 and 1, the note says 4
        // more lines of 2 other kinds.
        for (size_t i = maxKinds; i < lines.size(); ++i) rest += lines[i].count;
        out += "  ... and " + std::to_string(rest) + " more line" + (rest == 1 ? "" : "s") +
               " of " + std::to_string(lines.size() - maxKinds) + " other kind" +
               (lines.size() - maxKinds == 1 ? "" : "s") + "\n";
    }
    return out;
}

// The kinds are tried in order: pattern, folder, single image, video. A percent sign anywhere
// makes the input a pattern, even if a file of that literal name exists. `width` and `height`
// matter only for video, since stills are scaled when a frame is asked for.
std::unique_ptr<FrameSource> OpenInputSource(const std::string& spec, uint32_t width,
                                             uint32_t height, bool loopVideo) {
    std::error_code ec;
    if (spec.find('%') != std::string::npos) {
        std::vector<std::string> files;
        // Numbering starts at 0 or 1, as image sequences from common tools do.
        for (uint64_t start : {0u, 1u}) {
            // Stops at the first missing number, so files 1, 2 and 4 give a sequence of two.
            // Counting from 1 is tried only when number 0 does not exist.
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
        // The directory is listed in no particular order. Names are compared character by
        // character, so "frame10.png" comes before "frame9.png" unless the numbers are padded with
        // zeros.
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
    // Any other regular file is taken for a video, and ffmpeg is started at once. A file it cannot
    // decode shows up only at the first Frame.
    return std::make_unique<VideoSource>(spec, width, height, loopVideo);
#else
    (void)loopVideo;
    (void)width;
    (void)height;
    throw HostError("input '" + spec + "': only PNG input is supported on this platform");
#endif
}

}  // namespace fxhost
