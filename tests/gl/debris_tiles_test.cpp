// The tiled debris render pass against its faithful form: the same pieces through a drive that
// visits every piece at every pixel and through one that visits only the pieces its tile's mask
// names must give the same float pixels, and the masks must really leave pieces out.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "debris_fixture.h"
#include "sdk/ffglex/defines.h"

namespace debristest {
namespace {

using Stage = fx::gpu::ProgramCache::Stage;

// Neither side a multiple of the tile size, so the last tile row and column are partial.
constexpr int kW = 203;
constexpr int kH = 117;

struct Mask {
    std::vector<uint32_t> bits;  // rgba per tile
    int w = 0, h = 0;
    bool Has(int tx, int ty, int piece) const {
        const uint32_t word = bits[static_cast<size_t>((ty * w + tx) * 4 + piece / 32)];
        return ((word >> (piece % 32)) & 1u) != 0;
    }
    int Count(int tx, int ty) const {
        int n = 0;
        for (int i = 0; i < 96; ++i) n += Has(tx, ty, i) ? 1 : 0;
        return n;
    }
};

// The render program with uv taken from the pixel's position, as the tiled form takes it.
std::string_view PixelUvRender() {
    static const std::string text = ffglex::WithDefines(
        fx::glsl::kDebrisRenderFS, ffglex::Defines().Set("FX_DEBRIS_PIXEL_UV", 1));
    return text;
}

class DebrisTilesTest : public DebrisTest {
  protected:
    void SetUp() override {
        DebrisTest::SetUp();
        if (HasFatalFailure()) return;
        faithful_.SetFaithfulRender(true);
    }
    void TearDown() override {
        faithful_.Clean();
        DebrisTest::TearDown();
    }

    // Both drives remade with uv taken from the pixel's position (the faithful one still visits
    // every piece), so that they compare bit for bit.
    void UsePixelUvDrives() {
        fx::debris::DebrisSources sources;
        sources.render = PixelUvRender();
        drive_.Clean();
        drive_ = DebrisDrive(kLight, sources);
        faithful_.Clean();
        faithful_ = DebrisDrive(kLight, sources);
        faithful_.SetFaithfulRender(true);
    }

    // Both drives set up for the render size, with the same effect picture and atlas.
    void ReadyBoth(int hostW, int hostH, GLenum hostFormat = GL_RGBA32F, int renderW = kW,
                   int renderH = kH) {
        ASSERT_TRUE(drive_.SetupDebris(renderW, renderH));
        ASSERT_TRUE(faithful_.SetupDebris(renderW, renderH));
        EXPECT_TRUE(faithful_.FaithfulRender());
        EXPECT_FALSE(drive_.FaithfulRender());
        EXPECT_TRUE(drive_.Resources().renderProgram.IsReady());
        EXPECT_FALSE(drive_.Resources().faithfulRenderProgram.IsReady());
        host_.Release();
        ASSERT_TRUE(host_.Create(hostW, hostH, hostFormat));
        auto effect = [](float u, float v) {
            const float a = (u > 0.3f && u < 0.7f && v > 0.2f) ? 0.9f : 0.0f;
            return Vec4{0.8f * a * u, 0.5f * a, 0.7f * a * v, a};
        };
        for (DebrisDrive* d : {&drive_, &faithful_}) {
            Fill(*d->Resources().source.Target(), effect);
            for (const ffglex::FFGLFBO& atlas : d->Resources().atlas) {
                Fill(atlas, [](float u, float v) {
                    const float a = std::fmod(std::floor(u * 48) + std::floor(v * 32), 3.0f) / 2;
                    return Vec4{u * a, v * a, 0.5f * a, a};
                });
            }
        }
    }

    // A frame of both drives over the same viewport; their pixels inside it.
    std::pair<std::vector<float>, std::vector<float>> RenderBoth(
        const DebrisParameters& params, const std::array<GLint, 4>& viewport) {
        std::vector<float> pixels[2];
        DebrisDrive* drives[2] = {&faithful_, &drive_};
        for (int k = 0; k < 2; ++k) {
            ClearHost();
            Step(*drives[k], params, 1.0f / 60.0f, false, viewport);
            pixels[k] = HostPixels();
        }
        return {pixels[0], pixels[1]};
    }

    void ClearHost() {
        ffglex::ScopedFBOBinding bound(host_.GetGLID());
        glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    }

    Mask ReadMask() const { return ReadMask(drive_); }
    static Mask ReadMask(const DebrisDrive& drive) {
        const ffglex::FFGLFBO& tiles = drive.Resources().tiles;
        Mask m;
        m.w = tiles.GetWidth();
        m.h = tiles.GetHeight();
        m.bits.assign(static_cast<size_t>(m.w * m.h * 4), 0xdeadbeefu);
        GLint previous = 0;
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, tiles.GetGLID());
        glReadPixels(0, 0, m.w, m.h, GL_RGBA_INTEGER, GL_UNSIGNED_INT, m.bits.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
        return m;
    }

    // A scene that reaches every case of the mask: pieces straddling tile borders, fast
    // stretched ones, pieces on and near the floor (shadow rows), far and near depths, pieces
    // partly outside the frame, dead ones and ones whose life is below the shadow's threshold.
    static std::vector<std::pair<int, Piece>> Scene(uint32_t seed) {
        std::mt19937 rng(seed);
        auto uni = [&rng](float a, float b) {
            return std::uniform_real_distribution<float>(a, b)(rng);
        };
        std::vector<std::pair<int, Piece>> pieces;
        for (int i = 0; i < 96; ++i) {
            Piece p;
            const int kind = i % 8;
            float x = uni(-0.1f, 1.1f);
            float y = uni(0.0f, 1.1f);
            if (kind == 0) {  // on a tile border (16 px) of the output
                x = 16.0f * std::floor(uni(1.0f, 12.0f)) / kW;
                y = 16.0f * std::floor(uni(1.0f, 7.0f)) / kH;
            }
            if (kind == 1) y = uni(0.0f, 0.25f);  // near the floor
            const float speed = kind == 2 ? uni(1.5f, 4.0f) : uni(0.0f, 0.4f);
            const float dir = uni(0.0f, 6.2831f);
            float life = uni(0.02f, 1.0f);
            if (kind == 3) life = (i % 16 == 3) ? 0.0f : 0.0005f;
            p.s0 = {x, y, speed * std::cos(dir), speed * std::sin(dir)};
            p.s1 = {life, 0.0f, uni(-3.0f, 3.0f), uni(-2.0f, 2.0f)};
            p.s2 = {uni(0.004f, 0.05f), uni(0.0f, 97.0f), 0.0f, uni(0.6f, 1.4f)};
            p.s3 = {kind == 4 ? uni(-1.0f, -0.1f) : uni(-0.2f, 2.5f), 0.0f, uni(-3.0f, 3.0f), 0.0f};
            pieces.emplace_back(i, p);
        }
        return pieces;
    }

    DebrisDrive faithful_{kLight};
};

// Every material, a few frames apart (twinkle, the Digital blink and flutter move with the
// debris clock), inside a host viewport that does not start at the framebuffer's corner: the
// tiled pass gives exactly the faithful pass's float pixels when both take uv from the pixel's
// position (the shipped faithful form interpolates it: see the test after the next).
TEST_F(DebrisTilesTest, TiledRenderEqualsEveryPieceRenderForEveryMaterial) {
    const std::array<GLint, 4> viewport = {13, 7, kW, kH};
    UsePixelUvDrives();
    drive_.SetShapePrograms(false);  // the all-shape tiled program (shape programs: below)
    ReadyBoth(kW + 30, kH + 20);
    for (int row = 0; row < fx::debris::kMaterialCount; ++row) {
        for (DebrisDrive* d : {&drive_, &faithful_}) WritePieces(*d, Scene(100u + row));
        for (int frame = 0; frame < 3; ++frame) {
            SCOPED_TRACE("material row " + std::to_string(row) + " frame " + std::to_string(frame));
            const auto [faithful, tiled] = RenderBoth(Params(row), viewport);
            ASSERT_EQ(faithful.size(), tiled.size());
            size_t differing = 0, first = 0;
            for (size_t k = 0; k < faithful.size(); ++k) {
                if (std::memcmp(&faithful[k], &tiled[k], sizeof(float)) != 0) {
                    if (differing++ == 0) first = k;
                }
            }
            EXPECT_EQ(differing, 0u) << "first at pixel " << first / 4 % host_.GetWidth() << ","
                                     << first / 4 / host_.GetWidth() << ": " << faithful[first]
                                     << " vs " << tiled[first];
            // The frame is not the host's clear colour alone: the pass drew.
            size_t changed = 0;
            for (size_t k = 3; k < tiled.size(); k += 4) changed += tiled[k] > 0.0f ? 1 : 0;
            EXPECT_GT(changed, 0u);
        }
    }
}

// The tiled form draws every pixel through the empty-tile program and then the tiles with
// pieces, as 16-pixel points, through the piece program: together exactly the pixels of one
// draw of the piece program over the whole viewport, for every material, inside an offset
// viewport whose last tile row and column are cut (the points reach beyond it: the host's
// pixels there must stay). The scenes leave both kinds of tile. At the output's size the
// empty-tile program samples the effect's output nearest (the texel linear sampling gives at a
// pixel's centre); at a smaller render size it samples linearly, as the piece program does.
TEST_F(DebrisTilesTest, SplitTilesDrawExactlyWhatTheProgramDrawsOverEveryTile) {
    const std::array<GLint, 4> viewport = {13, 7, kW, kH};
    DebrisDrive& whole = faithful_;  // here: tiled, one draw over every pixel
    for (const auto& [renderW, renderH] : {std::pair{kW, kH}, std::pair{kW - 40, kH - 30}}) {
        SCOPED_TRACE("render size " + std::to_string(renderW) + " x " + std::to_string(renderH));
        ReadyBoth(kW + 30, kH + 20, GL_RGBA32F, renderW, renderH);
        whole.SetFaithfulRender(false);
        whole.SetSplitTiles(false);
        ASSERT_TRUE(whole.SetupDebris(renderW, renderH));
        for (int row = 0; row < fx::debris::kMaterialCount; ++row) {
            SCOPED_TRACE("material row " + std::to_string(row));
            // One frame builds the material's shape program in both drives.
            RenderBoth(Params(row), viewport);
            for (int frame = 0; frame < 2; ++frame) {
                // One piece in six alive: tiles with and without pieces.
                auto pieces = Scene(500u + row + 16u * static_cast<uint32_t>(frame));
                for (auto& [index, piece] : pieces)
                    if (index % 6 != 0) piece.s1.x = 0.0f;
                for (DebrisDrive* d : {&drive_, &whole}) WritePieces(*d, pieces);
                const auto [one, split] = RenderBoth(Params(row), viewport);
                EXPECT_EQ(drive_.LastShapeProgram(), whole.LastShapeProgram());
                // The sampler the full-size copy reads through (linear reads there give the same
                // picture, so the comparison below cannot tell whether it is there).
                EXPECT_TRUE(drive_.Resources().nearest.Exists());
                const Mask mask = ReadMask();
                int busy = 0;
                for (int ty = 0; ty < mask.h; ++ty)
                    for (int tx = 0; tx < mask.w; ++tx) busy += mask.Count(tx, ty) > 0 ? 1 : 0;
                EXPECT_GT(busy, 0);
                EXPECT_LT(busy, mask.w * mask.h);
                size_t differing = 0, first = 0;
                for (size_t k = 0; k < one.size(); ++k) {
                    if (std::memcmp(&one[k], &split[k], sizeof(float)) != 0 && differing++ == 0)
                        first = k;
                }
                EXPECT_EQ(differing, 0u)
                    << "first at pixel " << first / 4 % host_.GetWidth() << ","
                    << first / 4 / host_.GetWidth() << ": " << one[first] << " vs " << split[first];
                // The effect's output is sampled linearly again for the passes after.
                for (GLenum filter : {GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER}) {
                    ffglex::Scoped2DTextureBinding bound(
                        drive_.Resources().source.Target()->GetTextureID());
                    GLint value = 0;
                    glGetTexParameteriv(GL_TEXTURE_2D, filter, &value);
                    EXPECT_EQ(value, GL_LINEAR);
                }
                // Outside the viewport the host's pixels stay as they were.
                const int hostW = host_.GetWidth();
                EXPECT_EQ(split[4 * static_cast<size_t>(2 * hostW + 2)], 0.25f);
                EXPECT_EQ(split[4 * static_cast<size_t>((7 + kH + 3) * hostW + 13 + kW + 3)],
                          0.25f);
            }
        }
        whole.SetFaithfulRender(true);
    }
}

// Under the pieces the frame is the effect's output with the final clamps: a blit of it where
// a blit writes exactly what the empty-tile draw would, the draw everywhere else. Against a
// drive that always draws, for each host set-up: the same pixels, bit for bit, and a blit in
// exactly the set-ups that take one that way (the frame says the picture is premultiplied, each
// pixel has its own texel, an 8-bit RGBA host, no rasterizer discard: the pass's own state keeps
// the other fragment operations off). Host state is set for the frame only (not for the clear
// before it).
TEST_F(DebrisTilesTest, CopyIsABlitOnlyWhereItWritesWhatTheDrawWrites) {
    const std::array<GLint, 4> viewport = {13, 7, kW, kH};
    DebrisDrive& drawn = faithful_;  // here: tiled and split, the copy always drawn
    using HostState = void (*)(bool on);
    struct Case {
        const char* what;
        GLenum format;
        bool premultiplied;     // what the frame says
        bool colourAboveAlpha;  // what the picture holds
        int renderShrink;       // render size this much smaller than the output
        HostState state;
        bool blit;
    };
    const HostState scissor = [](bool on) {
        on ? glEnable(GL_SCISSOR_TEST) : glDisable(GL_SCISSOR_TEST);
        glScissor(40, 30, 100, 50);
    };
    const HostState alphaMasked = [](bool on) {
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, on ? GL_FALSE : GL_TRUE);
    };
    const HostState blending = [](bool on) {
        on ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
        glBlendFunc(GL_ONE, on ? GL_ONE : GL_ZERO);  // back to the default factors after
    };
    const HostState discard = [](bool on) {
        on ? glEnable(GL_RASTERIZER_DISCARD) : glDisable(GL_RASTERIZER_DISCARD);
    };
    const Case cases[] = {
        {"8-bit host", GL_RGBA8, true, false, 0, nullptr, true},
        {"colour above alpha, not said premultiplied", GL_RGBA8, false, true, 0, nullptr, false},
        {"half-float host", GL_RGBA16F, true, false, 0, nullptr, false},
        {"float host", GL_RGBA32F, true, false, 0, nullptr, false},
        {"render size below the output", GL_RGBA8, true, false, 40, nullptr, false},
        // The pass sets its own fixed-function state: a host's scissor, colour mask or blending
        // changes neither the draw nor the blit, so the copy is still a blit.
        {"scissor", GL_RGBA8, true, false, 0, scissor, true},
        {"alpha write masked", GL_RGBA8, true, false, 0, alphaMasked, true},
        {"blending", GL_RGBA8, true, false, 0, blending, true},
        // Rasterizer discard drops the draw but not a blit.
        {"rasterizer discard", GL_RGBA8, true, false, 0, discard, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int renderW = kW - c.renderShrink;
        const int renderH = kH - c.renderShrink / 2;
        ReadyBoth(kW + 30, kH + 20, c.format, renderW, renderH);
        drawn.SetFaithfulRender(false);
        drawn.SetCopyByBlit(false);
        ASSERT_TRUE(drawn.SetupDebris(renderW, renderH));
        if (c.colourAboveAlpha) {
            for (DebrisDrive* d : {&drive_, &drawn}) {
                Fill(*d->Resources().source.Target(), [](float u, float v) {
                    return Vec4{0.9f * u, 0.7f, 0.8f * v, u > 0.5f ? 0.3f : 1.0f};
                });
            }
        }
        sourcePremultiplied_ = c.premultiplied;
        for (int frame = 0; frame < 2; ++frame) {
            // The first frame builds the shape program; the second has one piece in six alive.
            auto pieces = Scene(900u + static_cast<uint32_t>(frame));
            for (auto& [index, piece] : pieces)
                if (index % 6 != 0) piece.s1.x = 0.0f;
            std::vector<float> pixels[2];
            DebrisDrive* drives[2] = {&drawn, &drive_};
            for (int k = 0; k < 2; ++k) {
                WritePieces(*drives[k], pieces);
                ClearHost();
                if (c.state != nullptr) c.state(true);
                Step(*drives[k], Params(kSparks), 1.0f / 60.0f, false, viewport);
                if (c.state != nullptr) c.state(false);
                pixels[k] = HostPixels();
            }
            EXPECT_FALSE(drawn.LastCopyWasBlit());
            EXPECT_EQ(drive_.LastCopyWasBlit(), c.blit);
            ASSERT_EQ(pixels[0].size(), pixels[1].size());
            EXPECT_EQ(
                std::memcmp(pixels[0].data(), pixels[1].data(), pixels[0].size() * sizeof(float)),
                0);
            // Pieces were drawn over the copy.
            const Mask mask = ReadMask();
            int busy = 0;
            for (int ty = 0; ty < mask.h; ++ty)
                for (int tx = 0; tx < mask.w; ++tx) busy += mask.Count(tx, ty) > 0 ? 1 : 0;
            if (frame == 1) {
                EXPECT_GT(busy, 0);
            }
        }
        drawn.SetFaithfulRender(true);
        drawn.SetCopyByBlit(true);
    }
    sourcePremultiplied_ = false;
}

// Host framebuffers a blit cannot write as the draw does: a multisampled one (a blit into it
// fails) and one that draws into two colour buffers (a blit would write both). The copy is
// drawn, with no GL error (the pass checks fail the test), and the first buffer gets the
// picture the fixture's own 8-bit framebuffer gets. After a blit the host's read framebuffer,
// which need not be the draw framebuffer, is bound as before.
TEST_F(DebrisTilesTest, CopyIsDrawnIntoMultisampledOrSeveralColourBuffers) {
    const std::array<GLint, 4> viewport = {0, 0, kW, kH};
    DebrisDrive& drawn = faithful_;  // here: tiled and split, the copy always drawn
    ReadyBoth(kW, kH, GL_RGBA8);
    drawn.SetFaithfulRender(false);
    drawn.SetCopyByBlit(false);
    ASSERT_TRUE(drawn.SetupDebris(kW, kH));
    sourcePremultiplied_ = true;
    RenderBoth(Params(kSparks), viewport);  // builds the shape programs
    EXPECT_TRUE(drive_.LastCopyWasBlit());
    const auto pieces = Scene(950u);

    ffglex::FFGLFBO second;
    ASSERT_TRUE(second.Create(kW, kH, GL_RGBA8));
    GLuint framebuffers[2] = {0, 0};
    GLuint multisampled = 0;
    glGenFramebuffers(2, framebuffers);
    glGenRenderbuffers(1, &multisampled);
    glBindRenderbuffer(GL_RENDERBUFFER, multisampled);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_RGBA8, kW, kH);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    {
        ffglex::ScopedFBOBinding bound(framebuffers[0]);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                  multisampled);
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GL_FRAMEBUFFER_COMPLETE);
    }
    {
        ffglex::ScopedFBOBinding bound(framebuffers[1]);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                               host_.GetTextureID(), 0);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + 1, GL_TEXTURE_2D,
                               second.GetTextureID(), 0);
        const GLenum both[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT0 + 1};
        glDrawBuffers(2, both);
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GL_FRAMEBUFFER_COMPLETE);
    }
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k == 0 ? "multisampled" : "two colour buffers");
        for (DebrisDrive* d : {&drive_, &drawn}) WritePieces(*d, pieces);
        ClearHost();
        Step(drawn, Params(kSparks), 1.0f / 60.0f, false, viewport);
        const std::vector<float> expected = HostPixels();
        {
            ffglex::ScopedFBOBinding bound(framebuffers[k]);
            glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        }
        Step(drive_, Params(kSparks), 1.0f / 60.0f, false, viewport, framebuffers[k]);
        EXPECT_FALSE(drive_.LastCopyWasBlit());
        if (k == 0) {
            // Resolved into the fixture's framebuffer.
            ffglex::ScopedFBOBinding read(framebuffers[0],
                                          ffglex::ScopedFBOBinding::Bind::ReadOnly);
            ffglex::ScopedFBOBinding draw(host_.GetGLID(),
                                          ffglex::ScopedFBOBinding::Bind::DrawOnly);
            glBlitFramebuffer(0, 0, kW, kH, 0, 0, kW, kH, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
        const std::vector<float> pixels = HostPixels();
        ASSERT_EQ(pixels.size(), expected.size());
        EXPECT_EQ(std::memcmp(pixels.data(), expected.data(), pixels.size() * sizeof(float)), 0);
    }

    // A blit with another read framebuffer bound: it is bound again afterwards.
    WritePieces(drive_, pieces);
    {
        ffglex::ScopedFBOBinding draw(host_.GetGLID(), ffglex::ScopedFBOBinding::Bind::DrawOnly);
        ffglex::ScopedFBOBinding read(second.GetGLID(), ffglex::ScopedFBOBinding::Bind::ReadOnly);
        drive_.RenderDebris(Frame(Params(kSparks), 1.0f / 60.0f, false, viewport), quad_);
        EXPECT_TRUE(drive_.LastCopyWasBlit());
        EXPECT_EQ(ffglex::detail::GetInt(GL_READ_FRAMEBUFFER_BINDING),
                  static_cast<GLint>(second.GetGLID()));
        EXPECT_EQ(ffglex::detail::GetInt(GL_DRAW_FRAMEBUFFER_BINDING),
                  static_cast<GLint>(host_.GetGLID()));
    }
    glDeleteFramebuffers(2, framebuffers);
    glDeleteRenderbuffers(1, &multisampled);
    second.Release();
    drawn.SetFaithfulRender(true);
    sourcePremultiplied_ = false;
}

// The shipped tiled form against the faithful form as it ships (uv interpolated across the
// full-screen quad): uv differs in the last place, which moves a piece's edge by about a
// ten-millionth of the frame. Measured here: at most 0.0072 (1.8 / 255) in one value, two
// values of 127,684 beyond half an 8-bit step (the Sparks row), every other row below 0.0003.
// Held to: within 3 / 255 everywhere, beyond half a step in at most 1 value in 10,000.
TEST_F(DebrisTilesTest, ShippedTiledRenderMatchesTheFaithfulRender) {
    const std::array<GLint, 4> viewport = {13, 7, kW, kH};
    ReadyBoth(kW + 30, kH + 20);
    for (int row = 0; row < fx::debris::kMaterialCount; ++row) {
        SCOPED_TRACE("material row " + std::to_string(row));
        RenderBoth(Params(row), viewport);
        for (DebrisDrive* d : {&drive_, &faithful_}) WritePieces(*d, Scene(700u + row));
        const auto [faithful, tiled] = RenderBoth(Params(row), viewport);
        float worst = 0.0f;
        size_t over = 0;
        for (size_t k = 0; k < faithful.size(); ++k) {
            const float d = std::fabs(faithful[k] - tiled[k]);
            worst = std::max(worst, d);
            over += d > 0.5f / 255.0f ? 1 : 0;
        }
        EXPECT_LE(worst, 3.0f / 255.0f);
        EXPECT_LE(over, faithful.size() / 10000);
        size_t drawn = 0;
        for (size_t k = 3; k < tiled.size(); k += 4) drawn += tiled[k] > 0.0f ? 1 : 0;
        EXPECT_GT(drawn, 0u);
    }
}

// The scattered mask pass (each piece ORs its bit into the tiles of its reach box and shadow
// strip) against the full one (every piece at every tile texel) as the oracle: the same masks,
// bit for bit, for every material, with scenes that reach every case of the mask, pieces whose
// state is not finite (which keep their bit everywhere), at a render size whose aspect differs
// from the output's, and over an output whose tile grid has a cut last row and column.
TEST_F(DebrisTilesTest, ScatteredMasksEqualTheMasksOfEveryPieceAtEveryTile) {
    DebrisDrive full{kLight};
    full.SetScatterTiles(false);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const auto& [renderW, renderH] : {std::pair{kW, kH}, std::pair{kW / 2, kH - 20}}) {
        SCOPED_TRACE("render size " + std::to_string(renderW) + " x " + std::to_string(renderH));
        ASSERT_TRUE(drive_.SetupDebris(renderW, renderH));
        ASSERT_TRUE(full.SetupDebris(renderW, renderH));
        EXPECT_TRUE(drive_.Resources().scatterTileProgram.IsReady());
        EXPECT_FALSE(drive_.Resources().tileProgram.IsReady());
        EXPECT_TRUE(full.Resources().tileProgram.IsReady());
        host_.Release();
        ASSERT_TRUE(host_.Create(kW, kH, GL_RGBA8));
        for (int row = 0; row < fx::debris::kMaterialCount; ++row) {
            SCOPED_TRACE("material row " + std::to_string(row));
            auto pieces = Scene(300u + static_cast<uint32_t>(row));
            if (row == kSparks) {
                // Not finite: a position, a speed, a size and a depth.
                pieces[10].second.s0.x = nan;
                pieces[11].second.s0.z = inf;
                pieces[12].second.s2.x = inf;
                pieces[13].second.s3.x = nan;
            }
            for (DebrisDrive* d : {&drive_, &full}) {
                WritePieces(*d, pieces);
                Step(*d, Params(row), 1.0f / 60.0f, false, {0, 0, kW, kH});
            }
            const Mask scattered = ReadMask(drive_);
            const Mask expected = ReadMask(full);
            ASSERT_EQ(scattered.w, expected.w);
            ASSERT_EQ(scattered.h, expected.h);
            size_t differing = 0, set = 0;
            for (size_t k = 0; k < expected.bits.size(); ++k) {
                differing += scattered.bits[k] != expected.bits[k] ? 1 : 0;
                set += static_cast<size_t>(std::popcount(expected.bits[k]));
            }
            EXPECT_EQ(differing, 0u);
            // Neither empty nor full: the masks leave pieces out and keep others.
            EXPECT_GT(set, 0u);
            EXPECT_LT(set, static_cast<size_t>(expected.w * expected.h) * 96 / 2);
        }
    }
    full.Clean();
}

// The masks leave out what cannot show: a small still piece in the middle names only the tiles
// its reach touches; a piece on the floor names the tiles of the shadow rows its shadow can
// darken (out to where the shadow's exponent passes 110, about 15 sizes) and only those; a dead
// piece names none.
TEST_F(DebrisTilesTest, MasksNameOnlyTheTilesAPieceCanTouch) {
    ReadyBoth(kW, kH);
    Piece mid;
    mid.s0 = {0.5f, 0.6f, 0.0f, 0.0f};
    mid.s1 = {0.9f, 0.0f, 0.0f, 0.0f};
    mid.s2 = {0.01f, 0.0f, 0.0f, 1.0f};
    Piece floor = mid;
    floor.s0 = {0.2f, 0.05f, 0.0f, 0.0f};
    Piece dead = mid;
    dead.s0 = {0.8f, 0.8f, 0.0f, 0.0f};
    dead.s1.x = 0.0f;
    WritePieces(drive_, {{5, mid}, {40, floor}, {77, dead}});
    Step(drive_, Params(kSand), 1e-4f, false, {0, 0, kW, kH});
    const Mask m = ReadMask();
    ASSERT_EQ(m.w, (kW + 15) / 16);
    ASSERT_EQ(m.h, (kH + 15) / 16);

    const float aspect = static_cast<float>(kW) / kH;
    // "Sand Dust" reach: 1.7 x size (no stretch at rest, no growth, no flutter).
    const float reach = 1.7f * 0.01f;
    int midTiles = 0, shadowTiles = 0;
    for (int ty = 0; ty < m.h; ++ty) {
        for (int tx = 0; tx < m.w; ++tx) {
            SCOPED_TRACE("tile " + std::to_string(tx) + "," + std::to_string(ty));
            EXPECT_FALSE(m.Has(tx, ty, 77));
            // The tile's pixel centres in aspect space, and their nearest distance to the piece.
            const float x0 = (tx * 16 + 0.5f) / kW * aspect;
            const float x1 = (std::min(tx * 16 + 16, kW) - 0.5f) / kW * aspect;
            const float y0 = (ty * 16 + 0.5f) / kH;
            const float y1 = (std::min(ty * 16 + 16, kH) - 0.5f) / kH;
            const float cx = 0.5f * aspect, cy = 0.6f;
            const float dx = std::max({x0 - cx, cx - x1, 0.0f});
            const float dy = std::max({y0 - cy, cy - y1, 0.0f});
            const float d = std::sqrt(dx * dx + dy * dy);
            if (d <= reach) {
                EXPECT_TRUE(m.Has(tx, ty, 5));  // must be named
            }
            if (d > reach + 0.03f) {
                EXPECT_FALSE(m.Has(tx, ty, 5));  // far: left out
            }
            midTiles += m.Has(tx, ty, 5) ? 1 : 0;
            const bool shadowRow = y0 < 0.08f;
            // Its reach stays inside the bottom tile row, which is also the only one holding
            // shadow rows (uv.y < 0.08); there the shadow reaches sqrt(110 * 2 size^2) across.
            EXPECT_EQ(shadowRow, ty == 0);
            const float shadowReach = std::sqrt(110.0f * 2.0f * 0.01f * 0.01f);
            const float sx = std::max({x0 - 0.2f * aspect, 0.2f * aspect - x1, 0.0f});
            if (ty > 0 || sx > shadowReach + 0.03f) {
                EXPECT_FALSE(m.Has(tx, ty, 40));
            }
            if (ty == 0 && sx <= shadowReach) {
                EXPECT_TRUE(m.Has(tx, ty, 40));
            }
            shadowTiles += m.Has(tx, ty, 40) ? 1 : 0;
            for (int i = 0; i < 96; ++i) {
                if (i != 5 && i != 40) {
                    EXPECT_FALSE(m.Has(tx, ty, i)) << "piece " << i;
                }
            }
        }
    }
    EXPECT_GE(midTiles, 1);
    EXPECT_LE(midTiles, 4);
    EXPECT_GE(shadowTiles, 3);
    EXPECT_LT(shadowTiles, m.w);
}

// Streaks (the Sparks shape) are named only by the tiles their box or their fading glow can
// reach, not by every tile of their reach circle, and the pixels stay exactly the faithful
// pass's (both taking uv from the pixel): a big fast streak 9 pixels below a tile border (its
// soft edge shows in the next tile row), a fast diagonal one, and a big slow fading one 20 pixels
// from a tile border whose glow crosses it. The distances are chosen so that a box or a glow
// disc cut much closer than the render pass's own fall-off would lose pixels.
TEST_F(DebrisTilesTest, StreakTilesFollowTheStreakNotItsReachCircle) {
    UsePixelUvDrives();
    drive_.SetShapePrograms(false);
    ReadyBoth(kW, kH);
    Piece fast;
    fast.s0 = {101.5f / kW, 71.0f / kH, 1.5f, 0.0f};
    fast.s1 = {0.9f, 0.0f, 0.0f, 0.0f};
    fast.s2 = {0.1f, 1.0f, 0.0f, 1.0f};
    Piece diagonal = fast;
    diagonal.s0 = {0.25f, 0.3f, 0.9f, -0.9f};
    diagonal.s2.x = 0.03f;
    Piece fading = fast;
    fading.s0 = {(160.0f - 20.0f) / kW, 0.35f, 0.02f, 0.0f};
    fading.s1.x = 0.22f;
    const std::vector<std::pair<int, Piece>> pieces = {{3, fast}, {50, diagonal}, {90, fading}};
    for (int frame = 0; frame < 2; ++frame) {
        for (DebrisDrive* d : {&drive_, &faithful_}) WritePieces(*d, pieces);
        const auto [faithful, tiled] = RenderBoth(Params(kSparks), {0, 0, kW, kH});
        size_t differing = 0, first = 0;
        for (size_t k = 0; k < faithful.size(); ++k) {
            if (std::memcmp(&faithful[k], &tiled[k], sizeof(float)) != 0 && differing++ == 0)
                first = k;
        }
        EXPECT_EQ(differing, 0u) << "first at pixel " << first / 4 % kW << "," << first / 4 / kW
                                 << ": " << faithful[first] << " vs " << tiled[first];
    }
    const Mask m = ReadMask();
    // The fast streak's own tile, the row above it (its edge) and its tail are named; three rows
    // up, well inside its reach circle (about 1.5 frame heights here), nothing can show.
    EXPECT_TRUE(m.Has(6, 4, 3));
    EXPECT_TRUE(m.Has(6, 5, 3));
    EXPECT_TRUE(m.Has(4, 4, 3));
    EXPECT_FALSE(m.Has(6, 7, 3));
    // The fading one's glow reaches the next tile column.
    EXPECT_TRUE(m.Has(10, 2, 90));
}

// The per-shape programs against the all-shape tiled program, for every material: the shape
// program is built at the end of a frame (the current material's first) and draws from the next
// frame on. With the other shapes compiled out the compiler may order a few float operations
// differently (a last-place difference in some pixels): the 8-bit frame a host receives is the
// same.
TEST_F(DebrisTilesTest, EachShapeProgramEqualsTheAllShapeProgram) {
    const std::array<GLint, 4> viewport = {0, 0, kW, kH};
    ReadyBoth(kW, kH, GL_RGBA8);
    DebrisDrive& general = faithful_;  // here: tiled, without the per-shape programs
    general.SetFaithfulRender(false);
    general.SetShapePrograms(false);
    ASSERT_TRUE(general.SetupDebris(kW, kH));
    for (int row = 0; row < fx::debris::kMaterialCount; ++row) {
        const int shape = kMaterials[static_cast<size_t>(row)].mShape;
        SCOPED_TRACE("material row " + std::to_string(row) + " shape " + std::to_string(shape));
        // One frame to build the current material's program (and to keep both clocks equal).
        RenderBoth(Params(row), viewport);
        for (DebrisDrive* d : {&drive_, &general}) WritePieces(*d, Scene(300u + row));
        const auto [all, one] = RenderBoth(Params(row), viewport);
        EXPECT_EQ(general.LastShapeProgram(), -1);
        ASSERT_EQ(drive_.LastShapeProgram(), shape);
        size_t differing = 0, first = 0;
        for (size_t k = 0; k < all.size(); ++k) {
            if (std::memcmp(&all[k], &one[k], sizeof(float)) != 0 && differing++ == 0) first = k;
        }
        EXPECT_EQ(differing, 0u) << "first at " << first << ": " << all[first] << " vs "
                                 << one[first];
        size_t drawn = 0;
        for (size_t k = 3; k < one.size(); k += 4) drawn += one[k] > 0.0f ? 1 : 0;
        EXPECT_GT(drawn, 0u);
    }
    // One program per frame after the current material's: by now every shape has one, and
    // nothing more is made.
    for (int shape = 0; shape < fx::debris::kShapeCount; ++shape)
        EXPECT_EQ(drive_.ShapeStage(shape), Stage::kReady) << shape;
}

// A shape program that does not compile is not tried again, and the all-shape program goes on
// drawing every frame.
TEST_F(DebrisTilesTest, AShapeProgramThatFailsLeavesTheAllShapeProgramDrawing) {
    // A line that is no GLSL, seen only where a shape is compiled in, behind the version line.
    const std::string_view render = fx::glsl::kDebrisRenderFS;
    const size_t version = render.find('\n') + 1;
    const std::string broken = std::string(render.substr(0, version)) +
                               "#ifdef FX_DEBRIS_SHAPE\nnot glsl;\n#endif\n" +
                               std::string(render.substr(version));
    fx::debris::DebrisSources sources;
    sources.render = broken;
    DebrisDrive drive(kLight, sources);
    ASSERT_TRUE(drive.SetupDebris(kW, kH));
    host_.Release();
    ASSERT_TRUE(host_.Create(kW, kH, GL_RGBA32F));
    for (int frame = 0; frame < 12; ++frame) {
        WritePieces(drive, Scene(7u));
        Step(drive, Params(frame < 6 ? kSparks : kLeaf), 1.0f / 60.0f, false, {0, 0, kW, kH});
        EXPECT_EQ(drive.LastShapeProgram(), -1);
        size_t drawn = 0;
        const auto px = HostPixels();
        for (size_t k = 3; k < px.size(); k += 4) drawn += px[k] > 0.0f ? 1 : 0;
        EXPECT_GT(drawn, 0u) << "frame " << frame;
    }
    for (int shape = 0; shape < fx::debris::kShapeCount; ++shape) {
        EXPECT_EQ(drive.ShapeStage(shape), Stage::kFailed) << shape;
    }
    drive.Clean();
}

}  // namespace
}  // namespace debristest
