// PNG files: read and written through libpng on Linux, written stored (no compression) on Windows.
#include "image.h"

#if !defined(_WIN32)
#include <png.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "plugin.h"

namespace fxhost {

// --- PNG -------------------------------------------------------------------------------------

namespace {

// Both writers come through here before they touch a pixel, and their row pointers rely on it:
// rgba must hold exactly width * height * 4 bytes. The width is widened to size_t first, so the
// product is not worked out in 32 bits.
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
    // Divides colour by alpha with rounding to nearest: adding a / 2 before the division does the
    // rounding. With a = 128 and a colour of 64 that is (64 * 255 + 64) / 128 = 128. A fully
    // transparent pixel has no colour to recover and gets 0, which also avoids dividing by zero.
    for (size_t i = 0; i < straight.size(); i += 4) {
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

// The CRC-32 that PNG chunks carry, one table look-up per byte. The register is inverted on entry
// and on return, so passing an earlier result as `crc` carries on from where that call stopped.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            // Each pass shifts one bit out and folds the polynomial in if that bit was 1; after
            // eight passes the entry holds the effect of a whole byte.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Most significant byte first, the order PNG fields and the Adler-32 need: 1024 becomes 00 00 04
// 00.
void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void PutChunk(std::vector<uint8_t>& out, const char type[5], const std::vector<uint8_t>& data) {
    PutBe32(out, static_cast<uint32_t>(data.size()));
    // Taken after the length field, because a chunk's CRC covers its type and data but not its
    // length. The terminating zero of `type` is not written either.
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutBe32(out, Crc32(out.data() + start, out.size() - start));
}

}  // namespace

std::vector<uint8_t> EncodeStoredPng(const Image& image, Alpha alpha) {
    CheckImage("(in memory)", image);
    const std::vector<uint8_t> straight = StraightRgba(image, alpha);
    // The filtered scanlines: filter type 0 (none), then the row; top row first.
    const size_t rowBytes = size_t{image.width} * 4;
    std::vector<uint8_t> raw;
    raw.reserve((rowBytes + 1) * image.height);
    // Images are held bottom row first and PNG wants the top row first, so the rows are walked
    // backwards. Testing before the decrement lets an unsigned y end at 0: a height of 2 visits
    // rows 1 and 0.
    for (uint32_t y = image.height; y-- > 0;) {
        raw.push_back(0);
        const uint8_t* row = straight.data() + rowBytes * y;
        raw.insert(raw.end(), row, row + rowBytes);
    }
    // A zlib stream of stored deflate blocks (at most 65535 bytes each) and its Adler-32.
    std::vector<uint8_t> z = {0x78, 0x01};
    size_t pos = 0;
    do {
        // An image of 100x200 has 200 * 401 = 80200 raw bytes, which makes a block of 65535 and a
        // last one of 14665. `raw` is never empty after CheckImage, so the loop body always has
        // data.
        const size_t n = std::min<size_t>(65535, raw.size() - pos);
        const bool last = pos + n == raw.size();
        // Bit 0 marks the last block and the two type bits stay 0 for stored. The length follows,
        // low byte first, and then its complement: n = 5 is written as 05 00 FA FF.
        z.push_back(last ? 1 : 0);
        z.push_back(static_cast<uint8_t>(n & 0xFF));
        z.push_back(static_cast<uint8_t>(n >> 8));
        z.push_back(static_cast<uint8_t>(~n & 0xFF));
        z.push_back(static_cast<uint8_t>((~n >> 8) & 0xFF));
        z.insert(z.end(), raw.begin() + pos, raw.begin() + pos + n);
        pos += n;
    } while (pos < raw.size());
    // The checksum is over the uncompressed bytes, not the block headers. Reducing at each step
    // keeps both sums below 65536, so they fit the two halves of the final 32-bit value.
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
Image ReadPng(const std::string& path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    // This call reads the header only, so the size can be checked before memory is taken for the
    // pixels.
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        std::string why = png.message;
        png_image_free(&png);
        throw HostError("cannot read PNG '" + path + "': " + why);
    }
    // Set after the header is read, since that call fills in the file's own format. libpng then
    // converts whatever the file holds to 8-bit RGBA, and the size and stride macros below count
    // four bytes per pixel.
    png.format = PNG_FORMAT_RGBA;
    // At the limit the buffer is 16384 * 16384 * 4 bytes, 1 GiB, which still fits the 32-bit
    // arithmetic of PNG_IMAGE_SIZE.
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

void WritePng(const std::string& path, const Image& image, Alpha alpha) {
    CheckImage(path, image);
    std::vector<uint8_t> straight = StraightRgba(image, alpha);
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGBA;
    // The mirror of ReadPng: with a negative stride libpng takes the last row in memory as the top
    // row of the file.
    const auto stride = -static_cast<png_int_32>(PNG_IMAGE_ROW_STRIDE(png));
    if (!png_image_write_to_file(&png, path.c_str(), 0, straight.data(), stride, nullptr)) {
        std::string why = png.message;
        png_image_free(&png);
        throw HostError("cannot write PNG '" + path + "': " + why);
    }
}
#else
Image ReadPng(const std::string& path) {
    throw HostError("cannot read PNG '" + path +
                    "': the Windows build of fxhost has no PNG decoder (use --source figure)");
}

void WritePng(const std::string& path, const Image& image, Alpha alpha) {
    const std::vector<uint8_t> bytes = EncodeStoredPng(image, alpha);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    const bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose writes out what is still buffered, so its result counts as much as that of fwrite. It
    // is called even after a short write, so the file is closed on that path too.
    const bool closed = f != nullptr && std::fclose(f) == 0;
    if (!ok || !closed) {
        throw HostError("cannot write PNG '" + path + "': " + std::strerror(errno));
    }
}
#endif

}  // namespace fxhost
