// Shared pieces of the debris GL tests: the real drive on the headless context with tiny
// crafted inputs (effect picture, mask field, physics, motion), pieces written straight into
// the state targets, and float read-back of the state and of the host framebuffer.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "debris/debris_drive.h"
#include "framework/gpu/pass_scope.h"
#include "gl_fixture.h"
#include "sdk/ffglex/scoped_bindings.h"

namespace debristest {

using fx::debris::DebrisDrive;
using fx::debris::DebrisFrame;
using fx::debris::DebrisParameters;
using fx::debris::kMaterials;

struct Vec4 {
    float x = 0, y = 0, z = 0, w = 0;
};

// One piece as the four stages hold it.
struct Piece {
    Vec4 s0;  // pos.x, pos.y, vel.x, vel.y
    Vec4 s1;  // life, grav, ang, spin
    Vec4 s2;  // size, sd, spawned, lifeS
    Vec4 s3;  // z, vz, tilt, tiltSpeed
    const Vec4& Stage(int s) const { return s == 0 ? s0 : s == 1 ? s1 : s == 2 ? s2 : s3; }
    Vec4& Stage(int s) { return s == 0 ? s0 : s == 1 ? s1 : s == 2 ? s2 : s3; }
};

// Material option values of the "Material" parameter: row + 2.
inline float OptionOf(int row) {
    return static_cast<float>(row + 2);
}
enum Row { kFragment, kSolid, kLeaf, kWater, kViscous, kGasFire, kLight, kSparks, kSand, kDigital };

// The hash both debris programs use, in the same float steps.
inline float Hash21(float px, float py) {
    px = px * 123.34f;
    py = py * 456.21f;
    px -= std::floor(px);
    py -= std::floor(py);
    const float d = px * (px + 45.32f) + py * (py + 45.32f);
    px += d;
    py += d;
    const float v = px * py;
    return v - std::floor(v);
}

class DebrisTest : public sdktest::GLTest {
  protected:
    static void FailOnPassError(const char* pass, GLenum error) {
        ADD_FAILURE() << "GL error 0x" << std::hex << error << " after pass " << pass;
    }
    static constexpr int kFieldW = 32;
    static constexpr int kFieldH = 16;

    void SetUp() override {
        sdktest::GLTest::SetUp();
        if (HasFatalFailure()) return;
        // Every debris pass is checked for GL errors it leaves: one that does fails the test
        // with its name.
        fx::gpu::SetPassErrorSink(&FailOnPassError);
        ASSERT_TRUE(quad_.Initialise());
        ASSERT_TRUE(field_.Create(kFieldW, kFieldH, GL_RGBA16F));
        ASSERT_TRUE(physics_.Create(kFieldW, kFieldH, GL_RGBA16F));
        ASSERT_TRUE(motion_.Create(kFieldW, kFieldH, GL_RGBA16F));
        SetField([](float, float) { return Vec4{}; });
        SetPhysics([](float, float) { return Vec4{}; });
        SetMotion([](float, float) { return Vec4{}; });
    }
    void TearDown() override {
        fx::gpu::SetPassErrorSink(nullptr);
        drive_.Clean();
        field_.Release();
        physics_.Release();
        motion_.Release();
        host_.Release();
        quad_.Release();
        sdktest::GLTest::TearDown();
    }

    // Fills a texture from fn(u, v) at texel centres.
    static void Fill(const ffglex::FFGLFBO& t, const std::function<Vec4(float, float)>& fn) {
        const int w = t.GetWidth(), h = t.GetHeight();
        std::vector<float> data(static_cast<size_t>(w * h * 4));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Vec4 v = fn((x + 0.5f) / w, (y + 0.5f) / h);
                float* p = &data[static_cast<size_t>((y * w + x) * 4)];
                p[0] = v.x, p[1] = v.y, p[2] = v.z, p[3] = v.w;
            }
        glBindTexture(GL_TEXTURE_2D, t.GetTextureID());
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_FLOAT, data.data());
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    void SetField(const std::function<Vec4(float, float)>& fn) { Fill(field_, fn); }
    void SetPhysics(const std::function<Vec4(float, float)>& fn) { Fill(physics_, fn); }
    void SetMotion(const std::function<Vec4(float, float)>& fn) { Fill(motion_, fn); }
    // The effect's picture of this frame (the debris source target), premultiplied.
    void SetEffect(const std::function<Vec4(float, float)>& fn) {
        const ffglex::FFGLFBO* source = drive_.Resources().source.Target();
        ASSERT_NE(source, nullptr);
        Fill(*source, fn);
    }

    // Setup for a render size and a float host framebuffer of the same size.
    void Ready(int width, int height) {
        ASSERT_TRUE(drive_.SetupDebris(width, height));
        if (host_.GetWidth() != width || host_.GetHeight() != height) {
            host_.Release();
            ASSERT_TRUE(host_.Create(width, height, GL_RGBA32F));
        }
    }

    // Writes the pieces of the current slot: `pieces[k]` goes to index `indices[k]`, every
    // other piece is zero (dead).
    void WritePieces(const std::vector<std::pair<int, Piece>>& pieces) {
        WritePieces(drive_, pieces);
    }
    static void WritePieces(const DebrisDrive& drive,
                            const std::vector<std::pair<int, Piece>>& pieces) {
        for (int s = 0; s < 4; ++s) {
            std::vector<float> row(96 * 4, 0.0f);
            for (const auto& [i, piece] : pieces) {
                const Vec4& v = piece.Stage(s);
                row[static_cast<size_t>(i * 4 + 0)] = v.x;
                row[static_cast<size_t>(i * 4 + 1)] = v.y;
                row[static_cast<size_t>(i * 4 + 2)] = v.z;
                row[static_cast<size_t>(i * 4 + 3)] = v.w;
            }
            glBindTexture(GL_TEXTURE_2D, drive.StageTexture(drive.Slot(), s));
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 96, 1, GL_RGBA, GL_FLOAT, row.data());
        }
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    // The current slot's pieces as floats.
    std::array<Piece, 96> ReadPieces() const {
        std::array<Piece, 96> out{};
        for (int s = 0; s < 4; ++s) {
            const auto row = sdktest::ReadTarget(drive_.Resources().state[drive_.Slot() * 4 + s]);
            for (int i = 0; i < 96; ++i) {
                Vec4& v = out[static_cast<size_t>(i)].Stage(s);
                const float* p = &row[static_cast<size_t>(i * 4)];
                v = {p[0], p[1], p[2], p[3]};
            }
        }
        return out;
    }

    // One debris step with the host framebuffer bound and its full size as host viewport.
    void Step(const DebrisParameters& params, float dt = 1.0f / 60.0f, bool withMotion = false) {
        Step(drive_, params, dt, withMotion, {0, 0, host_.GetWidth(), host_.GetHeight()});
    }
    // The same for `drive` over the host viewport `viewport` (x, y, width, height), into
    // `framebuffer` (0: the host framebuffer of the fixture).
    void Step(DebrisDrive& drive, const DebrisParameters& params, float dt, bool withMotion,
              const std::array<GLint, 4>& viewport, GLuint framebuffer = 0) {
        ffglex::ScopedFBOBinding bound(framebuffer != 0 ? framebuffer : host_.GetGLID());
        drive.RenderDebris(Frame(params, dt, withMotion, viewport), quad_);
    }
    DebrisFrame Frame(const DebrisParameters& params, float dt, bool withMotion,
                      const std::array<GLint, 4>& viewport) const {
        DebrisFrame frame;
        frame.params = params;
        frame.frameStep = dt;
        frame.physics = physics_.GetTextureID();
        frame.maskField = field_.GetTextureID();
        frame.motionField = motion_.GetTextureID();
        frame.effectHasMotion = withMotion;
        frame.sourceIsPremultiplied = sourcePremultiplied_;
        for (int k = 0; k < 4; ++k) frame.hostViewport[k] = viewport[static_cast<size_t>(k)];
        return frame;
    }

    std::vector<float> HostPixels() const { return sdktest::ReadTarget(host_); }

    static DebrisParameters Params(int row, float amount = 0.0f) {
        DebrisParameters p;
        p.material = OptionOf(row);
        p.amount = amount;
        return p;
    }

    DebrisDrive drive_{kLight};         // "Auto" stands for "Light", as in the Meshglobus effect
    bool sourcePremultiplied_ = false;  // what the frames say of the effect's picture
    ffglex::FFGLScreenQuad quad_;
    ffglex::FFGLFBO field_, physics_, motion_, host_;
};

}  // namespace debristest
