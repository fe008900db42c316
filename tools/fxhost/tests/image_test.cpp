#include "image.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "plugin.h"

extern char** environ;

namespace fxhost {
namespace {
namespace fs = std::filesystem;

fs::path TempDir(const std::string& name) {
    fs::path dir =
        fs::temp_directory_path() / ("fxhost_test_" + std::to_string(getpid()) + "_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

Image Solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    Image img(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = img.At(x, y);
            p[0] = r, p[1] = g, p[2] = b, p[3] = a;
        }
    return img;
}

TEST(Png, RoundTripKeepsPremultipliedPixelsAndRowOrder) {
    const fs::path dir = TempDir("png");
    Image img(3, 2);
    // Bottom row opaque red / half-transparent green / clear; top row distinct so a flip shows.
    const uint8_t px[6][4] = {{255, 0, 0, 255},  {0, 64, 0, 128},  {0, 0, 0, 0},
                              {10, 20, 30, 255}, {40, 40, 40, 40}, {0, 0, 255, 255}};
    for (int i = 0; i < 6; ++i) std::copy(px[i], px[i] + 4, &img.rgba[i * 4]);
    const std::string path = (dir / "a.png").string();
    WritePng(path, img);
    const Image back = ReadPng(path);
    ASSERT_EQ(back.width, 3u);
    ASSERT_EQ(back.height, 2u);
    for (size_t i = 0; i < img.rgba.size(); ++i) {
        EXPECT_NEAR(back.rgba[i], img.rgba[i], 1) << "byte " << i;
    }
    fs::remove_all(dir);
}

// The Windows build writes PNG files without libpng: the stored (uncompressed) encoder must give
// exactly the pixels libpng's writer gives, at widths whose rows do and do not fill a block
// evenly and at a size that needs several stored blocks (more than 65535 bytes of image data).
TEST(Png, StoredEncoderReadsBackLikeLibpngWrites) {
    const fs::path dir = TempDir("stored");
    for (const auto& [w, h] : {std::pair{1u, 1u}, {3u, 2u}, {97u, 61u}, {300u, 200u}}) {
        Image img(w, h);
        for (size_t i = 0; i < img.rgba.size(); i += 4) {
            const uint8_t a = static_cast<uint8_t>(i * 7 / 4 % 256);
            img.rgba[i + 3] = a;
            for (int c = 0; c < 3; ++c)
                img.rgba[i + c] = static_cast<uint8_t>((i + c * 85) % (a + 1u));
        }
        const std::vector<uint8_t> bytes = EncodeStoredPng(img);
        const fs::path stored = dir / "stored.png", viaLibpng = dir / "libpng.png";
        std::ofstream(stored, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        WritePng(viaLibpng.string(), img);
        const Image a = ReadPng(stored.string()), b = ReadPng(viaLibpng.string());
        const ImageDifference d = CompareImages(a, b);
        EXPECT_TRUE(d.sameSize) << w << "x" << h;
        EXPECT_EQ(d.worst, 0) << w << "x" << h << " at " << d.x << "," << d.y;
    }
    EXPECT_THROW(EncodeStoredPng(Image{}), HostError);
    fs::remove_all(dir);
}

// The colour convention of a plugin's output: straight only for sources before API 2.3.
TEST(ColourConvention, StraightOnlyForSourcesBeforeApi23) {
    struct Case {
        uint32_t type, major, minor;
        Alpha expected;
    };
    const Case cases[] = {
        {ffgl::kTypeSource, 2, 1, Alpha::kStraight},
        {ffgl::kTypeSource, 2, 2, Alpha::kStraight},
        {ffgl::kTypeSource, 2, 0, Alpha::kStraight},
        {ffgl::kTypeSource, 2, 3, Alpha::kPremultiplied},
        {ffgl::kTypeSource, 3, 0, Alpha::kPremultiplied},
        {ffgl::kTypeEffect, 2, 1, Alpha::kPremultiplied},
        {ffgl::kTypeMixer, 2, 1, Alpha::kPremultiplied},
        {ffgl::kTypeMixer, 2, 4, Alpha::kPremultiplied},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OutputAlpha(c.type, c.major, c.minor), c.expected)
            << "type " << c.type << ", API " << c.major << "." << c.minor;
        PluginRecord record;
        record.type = c.type;
        record.apiMajor = c.major;
        record.apiMinor = c.minor;
        EXPECT_EQ(OutputAlpha(record), c.expected);
    }
}

// The pixels of a PNG as stored in the file: straight RGBA, top row first.
std::vector<uint8_t> StoredPixels(png_image& png, const void* memory, size_t size,
                                  const std::string& path) {
    png.version = PNG_IMAGE_VERSION;
    const bool begun = memory != nullptr ? png_image_begin_read_from_memory(&png, memory, size)
                                         : png_image_begin_read_from_file(&png, path.c_str());
    EXPECT_TRUE(begun) << png.message;
    png.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> out(PNG_IMAGE_SIZE(png));
    EXPECT_TRUE(png_image_finish_read(&png, nullptr, out.data(), 0, nullptr)) << png.message;
    return out;
}

// A straight-colour picture (colour above alpha, colour under zero alpha) is written exactly as
// it was drawn, by both encoders; the same bytes taken as premultiplied are un-premultiplied.
TEST(Png, StraightPicturesAreWrittenAsDrawn) {
    const fs::path dir = TempDir("straight");
    Image img(3, 1);
    const uint8_t px[3][4] = {{230, 153, 77, 102}, {255, 255, 255, 1}, {12, 34, 56, 0}};
    for (int i = 0; i < 3; ++i) std::copy(px[i], px[i] + 4, &img.rgba[i * 4]);
    const std::string path = (dir / "s.png").string();
    WritePng(path, img, Alpha::kStraight);
    png_image fromFile{};
    EXPECT_EQ(StoredPixels(fromFile, nullptr, 0, path), img.rgba);
    const std::vector<uint8_t> bytes = EncodeStoredPng(img, Alpha::kStraight);
    png_image fromMemory{};
    EXPECT_EQ(StoredPixels(fromMemory, bytes.data(), bytes.size(), ""), img.rgba);
    // Read back premultiplied, as every picture fxhost reads.
    const ImageDifference d = CompareImages(ReadPng(path), Premultiply(img));
    EXPECT_TRUE(d.sameSize);
    EXPECT_EQ(d.worst, 0);
    // Taken as premultiplied, the first pixel's colour above its alpha is clamped to 255.
    WritePng(path, img);
    png_image premultiplied{};
    const std::vector<uint8_t> asPremultiplied = StoredPixels(premultiplied, nullptr, 0, path);
    EXPECT_EQ(asPremultiplied[0], 255);
    EXPECT_EQ(asPremultiplied[8], 0);  // nothing under zero alpha
    fs::remove_all(dir);
}

TEST(CompareImagesTest, WorstChannelAndWhere) {
    Image a = Solid(4, 3, 10, 20, 30, 255), b = a;
    EXPECT_TRUE(CompareImages(a, b).sameSize);
    EXPECT_EQ(CompareImages(a, b).worst, 0);
    b.At(2, 1)[2] = 31;   // one step
    b.At(3, 2)[3] = 250;  // the worst: alpha, 5 steps down
    b.At(0, 0)[0] = 14;
    const ImageDifference d = CompareImages(a, b);
    EXPECT_EQ(d.worst, 5);
    EXPECT_EQ(d.x, 3u);
    EXPECT_EQ(d.y, 2u);
    EXPECT_EQ(d.channel, 3);
    EXPECT_FALSE(CompareImages(a, Solid(3, 4, 10, 20, 30, 255)).sameSize);
}

TEST(Png, ReadFailuresNameTheFile) {
    const fs::path dir = TempDir("badpng");
    std::ofstream(dir / "text.png") << "not a png";
    for (const fs::path& p : {dir / "missing.png", dir / "text.png"}) {
        try {
            ReadPng(p.string());
            ADD_FAILURE() << p;
        } catch (const HostError& e) {
            EXPECT_NE(std::string(e.what()).find(p.string()), std::string::npos) << e.what();
        }
    }
    fs::remove_all(dir);
}

TEST(FramePattern, Expansion) {
    struct Case {
        const char* pattern;
        uint64_t n;
        const char* expected;  // nullptr: must be rejected
    } cases[] = {
        {"img_%04d.png", 7, "img_0007.png"},
        {"img_%d.png", 12345, "img_12345.png"},
        {"dir%%/f%03d.png", 5, "dir%/f005.png"},
        {"f%2d.png", 3, "f 3.png"},
        {"plain.png", 1, nullptr},
        {"a%d_%d.png", 1, nullptr},
        {"a%s.png", 1, nullptr},
        {"a%x.png", 1, nullptr},
        {"a%", 1, nullptr},
    };
    for (const Case& c : cases) {
        if (c.expected) {
            EXPECT_EQ(ExpandFramePattern(c.pattern, c.n), c.expected) << c.pattern;
        } else {
            EXPECT_THROW(ExpandFramePattern(c.pattern, c.n), HostError) << c.pattern;
        }
    }
}

TEST(InputSources, FoldersAndPatternsLoopInOrder) {
    const fs::path dir = TempDir("seq");
    // Numbered from 1 and written out of order: the folder reads sorted, the pattern by number.
    for (int n : {3, 1, 2}) {
        WritePng((dir / ("shot_" + std::to_string(n) + ".png")).string(),
                 Solid(4, 4, static_cast<uint8_t>(n * 50), 0, 0, 255));
    }
    std::ofstream(dir / "notes.txt") << "ignored";
    for (const std::string& spec : {dir.string(), (dir / "shot_%d.png").string()}) {
        auto source = OpenInputSource(spec, 2, 2);
        Image out(2, 2);
        for (uint64_t i : {0, 1, 2, 3}) {
            source->Frame(i, 0.0, out);
            ASSERT_EQ(out.width, 2u);
            EXPECT_EQ(out.At(1, 1)[0], (i % 3 + 1) * 50) << spec << " frame " << i;
        }
    }
    fs::remove_all(dir);
}

TEST(InputSources, MissingInputsAreReported) {
    const fs::path dir = TempDir("missing");
    fs::create_directories(dir / "empty");
    for (const fs::path& p : {dir / "nothing.png", dir / "empty", dir / "none_%03d.png"}) {
        EXPECT_THROW(OpenInputSource(p.string(), 8, 8), HostError) << p;
    }
    fs::remove_all(dir);
}

bool HaveFfmpeg() {
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>("ffmpeg"), const_cast<char*>("-version"), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid, "ffmpeg", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A video whose name holds shell metacharacters is decoded as a plain file: nothing in the
// name is run, and the frames arrive at the requested size, the right way up.
TEST(InputSources, VideoThroughFfmpegWithHostileName) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    const fs::path dir = TempDir("video");
    // Top half red, bottom half blue, built from two PNGs by ffmpeg itself.
    Image frame(16, 16);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
            uint8_t* p = frame.At(x, y);
            p[y >= 8 ? 0 : 2] = 255;
            p[3] = 255;
        }
    WritePng((dir / "f.png").string(), frame);
    const fs::path video = dir / "clip;touch pwned $(touch pwned2).mkv";
    {
        const std::string in = (dir / "f.png").string(), out = "file:" + video.string();
        const char* argv[] = {"ffmpeg",   "-nostdin", "-v",        "error", "-loop", "1",
                              "-i",       in.c_str(), "-frames:v", "3",     "-c:v",  "ffv1",
                              "-pix_fmt", "bgr0",     out.c_str(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, const_cast<char**>(argv), environ),
                  0);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    {
        auto source = OpenInputSource(video.string(), 8, 8);
        Image out(8, 8);
        for (uint64_t i = 0; i < 5; ++i) {  // more frames than the clip has: it loops
            source->Frame(i, 0.0, out);
            ASSERT_EQ(out.rgba.size(), 8u * 8 * 4);
            EXPECT_GT(out.At(4, 7)[0], 200) << "top should be red, frame " << i;
            EXPECT_GT(out.At(4, 0)[2], 200) << "bottom should be blue, frame " << i;
        }
    }
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    EXPECT_FALSE(fs::exists("pwned2"));
    fs::remove_all(dir);
}

struct Coverage {
    double alphaSum = 0, centroidX = 0;
    int partial = 0, opaque = 0;
};

Coverage Measure(const Image& img) {
    Coverage c;
    for (uint32_t y = 0; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x) {
            const uint8_t* p = img.At(x, y);
            c.alphaSum += p[3];
            c.centroidX += p[3] * (x + 0.5);
            c.partial += p[3] > 0 && p[3] < 255;
            c.opaque += p[3] == 255;
        }
    if (c.alphaSum > 0) c.centroidX /= c.alphaSum;
    return c;
}

TEST(Figure, SoftPremultipliedMatteOnClearBackground) {
    for (auto [w, h] : {std::pair{160u, 90u}, std::pair{64u, 64u}, std::pair{1u, 1u}}) {
        const Image img = RenderFigure(w, h, 2.0);
        ASSERT_EQ(img.rgba.size(), size_t{w} * h * 4);
        for (size_t i = 0; i < img.rgba.size(); i += 4) {
            for (int c = 0; c < 3; ++c) ASSERT_LE(img.rgba[i + c], img.rgba[i + 3]) << i;
        }
    }
    const Image img = RenderFigure(160, 90, 2.0);
    const Coverage c = Measure(img);
    EXPECT_GT(c.opaque, 200) << "a solid body";
    EXPECT_GT(c.partial, 50) << "a soft edge";
    EXPECT_LT(c.alphaSum, 0.5 * 160 * 90 * 255) << "mostly background";
    for (auto [x, y] :
         {std::pair{0u, 0u}, std::pair{159u, 0u}, std::pair{0u, 89u}, std::pair{159u, 89u}}) {
        EXPECT_EQ(img.At(x, y)[3], 0) << "corner " << x << "," << y;
    }
}

TEST(Figure, DeterministicAndMoving) {
    EXPECT_EQ(RenderFigure(96, 54, 1.25).rgba, RenderFigure(96, 54, 1.25).rgba);
    // Crossing left to right over the default 6 seconds; limbs change the matte in between.
    const double x1 = Measure(RenderFigure(96, 54, 1.0)).centroidX;
    const double x2 = Measure(RenderFigure(96, 54, 2.0)).centroidX;
    const double x3 = Measure(RenderFigure(96, 54, 3.0)).centroidX;
    EXPECT_LT(x1 + 5, x2);
    EXPECT_LT(x2 + 5, x3);
    EXPECT_NE(RenderFigure(96, 54, 2.0).rgba, RenderFigure(96, 54, 2.3).rgba);
}

}  // namespace
}  // namespace fxhost

// Frames laid out left to right from the top, shrunk by a box filter and composited over the
// dark background; frames of different sizes share the cell size of the largest.
TEST(ContactSheetTest, LayoutShrinkAndComposite) {
    using fxhost::Image;
    Image wide(8, 4);  // shrinks by 2 to 4 x 2
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 8; ++x) {
            uint8_t* p = wide.At(x, y);
            p[0] = (x % 2 == 0) ? 200 : 0;  // one-pixel stripes average to 100
            p[3] = 255;
        }
    Image half(2, 2);  // half-transparent white, premultiplied
    for (uint32_t i = 0; i < 4; ++i) {
        half.rgba[i * 4 + 0] = half.rgba[i * 4 + 1] = half.rgba[i * 4 + 2] = 128;
        half.rgba[i * 4 + 3] = 128;
    }
    const Image sheet = fxhost::ContactSheet({wide, half, wide}, 2, 4);
    // Two columns of 4-pixel cells, two rows of 2-pixel cells, 4-pixel gaps around them.
    ASSERT_EQ(sheet.width, 2u * 4 + 3 * 4);
    ASSERT_EQ(sheet.height, 2u * 2 + 3 * 4);
    auto at = [&](uint32_t x, uint32_t yFromTop) {
        return sheet.At(x, sheet.height - 1 - yFromTop);
    };
    EXPECT_EQ(at(4, 4)[0], 100);        // first frame, top left
    EXPECT_EQ(at(4, 4)[3], 255);        // the sheet is opaque
    EXPECT_EQ(at(12, 4)[0], 128 + 12);  // second frame over the background (24 * 127 / 255)
    EXPECT_EQ(at(4, 10)[0], 100);       // third frame starts the second row
    EXPECT_EQ(at(0, 0)[0], 24);         // gap: background
    EXPECT_EQ(at(14, 10)[2], 28);       // empty cell: background
    EXPECT_EQ(fxhost::ContactSheet({}, 4, 320).width, 0u);
}

// Straight frames are laid over the background by their alpha: 200 at alpha 128 shows as 100
// over 12 of the background, not as 200 plus the background as premultiplied colour would.
TEST(ContactSheetTest, StraightFramesCompositeByTheirAlpha) {
    using fxhost::Image;
    Image frame(1, 1);
    frame.rgba = {200, 100, 0, 128};
    const Image straight = fxhost::ContactSheet({frame}, 1, 4, fxhost::Alpha::kStraight);
    const Image premultiplied = fxhost::ContactSheet({frame}, 1, 4);
    ASSERT_EQ(straight.width, 9u);
    const uint8_t* s = straight.At(4, 4);
    EXPECT_EQ(s[0], 100 + 12);
    EXPECT_EQ(s[1], 50 + 12);
    EXPECT_EQ(s[2], 0 + 14);  // 28 * 127 / 255, rounded
    EXPECT_EQ(premultiplied.At(4, 4)[0], 200 + 12);
}
