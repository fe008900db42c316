// The debris drive: turns the framework's debris resources into a frame with up to 96 pieces.
// SetupDebris makes the programs and targets ready for a render size; RenderDebris runs the
// four simulation passes, the atlas pass, the slot flip and the final render pass into the
// framebuffer the host had bound.
//
// The GL objects live in gpu::FrameResources (programs, the eight state and two atlas
// targets, the pooled debris source target, the debris size and failed flag), so that Clean
// releases them with everything else; the drive keeps the rest of the debris state (slot,
// frame count, debris time, auto material) and the cached uniform locations.
//
// A frame with debris, from the output stage:
//   if (drive.Begin(resources, params, renderWidth, renderHeight)) {
//       ... main pass into resources.debrisSource.Target(), viewport 0, 0, w, h, cleared ...
//       drive.RenderDebris(resources, frame, quad);  // host framebuffer bound again
//   }
//
// Every member that touches GL needs the host's GL context current. Nothing here allocates or
// creates a GL object once the setup has succeeded for the frame's size.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "debris/materials.h"
#include "framework/gpu/frame_resources.h"
#include "fx_analysis_glsl.h"
#include "fx_debris_glsl.h"
#include "sdk/ffglex/screen_quad.h"

namespace fx::debris {

// The parameters debris reads, with the values used when a parameter is absent.
struct DebrisParameters {
    float material = 0.0f;  // "Material" option value
    float amount = 0.0f;    // "Debris"
    float inertia = 1.0f;   // "Inertia"
    float collide = 1.0f;   // "Collide"
    float ground = 1.0f;    // "Ground"
};

// Reads them through `paramOr(name, fallback)` (for example FXBase::ParamOr).
template <class ParamOr>
DebrisParameters ReadDebrisParameters(const ParamOr& paramOr) {
    DebrisParameters p;
    p.material = paramOr("Material", p.material);
    p.amount = paramOr("Debris", p.amount);
    p.inertia = paramOr("Inertia", p.inertia);
    p.collide = paramOr("Collide", p.collide);
    p.ground = paramOr("Ground", p.ground);
    return p;
}

// What the debris step needs from the rest of the frame.
struct DebrisFrame {
    DebrisParameters params;
    float frameStep = 1.0f / 60.0f;  // dt of the frame, seconds
    GLuint physics = 0;      // this frame's physics texture: rg body velocity (uv per second)
    GLuint maskField = 0;    // this frame's (stabilised) mask field: r mask, g small, b large blur
    GLuint motionField = 0;  // this frame's motion field (r history); used with effectHasMotion
    bool effectHasMotion = false;          // the effect's motionPasses flag
    GLint hostViewport[4] = {0, 0, 0, 0};  // the viewport the host set: x, y, width, height
};

// Program texts; the defaults are the framework's. Tests replace one to make a compile fail.
struct DebrisSources {
    std::string_view vertex = fx::glsl::kHelperVS;
    std::string_view simulation = fx::glsl::kDebrisSimulationFS;
    std::string_view atlas = fx::glsl::kDebrisAtlasFS;
    std::string_view render = fx::glsl::kDebrisRenderFS;
};

inline constexpr int kPieceCount = 96;
inline constexpr int kAtlasWidth = 384;  // 12 x 8 tiles of 32 x 32
inline constexpr int kAtlasHeight = 256;

class DebrisDrive {
  public:
    // `autoMaterial`: the row "Auto" stands for (the effect's configuration), clamped to 0..9.
    explicit DebrisDrive(int autoMaterial = 0, DebrisSources sources = {});

    // Decides the debris destination of a frame: false (nothing touched, no GL work) when no
    // material is chosen or "Debris" <= 0.001; otherwise SetupDebris(width, height).
    bool Begin(gpu::FrameResources& res, const DebrisParameters& params, int width, int height);

    // True when the three programs, all ten state and atlas targets and a pooled debris source
    // target of exactly width x height (the render size) are ready. Compiles the programs on
    // first need (a failure releases all three and keeps debris off until Clean); makes and
    // clears the state and atlas targets when they do not all exist (a part-made set is given
    // back, so that they are only ever used complete); later size changes replace only the
    // source target and keep every piece.
    bool SetupDebris(gpu::FrameResources& res, int width, int height);

    // The debris step, after the main pass drew this frame's effect into the debris source
    // target and the host's framebuffer is bound again. Advances the pieces (four simulation
    // passes into the other slot), cuts the atlas tiles of newborn pieces, flips the slot, sets
    // the host viewport and draws the final frame into the bound framebuffer. Does nothing
    // unless the last SetupDebris succeeded and everything it made still exists.
    void RenderDebris(gpu::FrameResources& res, const DebrisFrame& frame,
                      const ffglex::FFGLScreenQuad& quad);

    // ---- Drive state -------------------------------------------------------------------------
    int Slot() const { return slot_; }  // ping-pong slot holding the current state and atlas
    uint32_t FrameCount() const { return frameCount_; }  // frames the debris step ran
    float DebrisTime() const { return debrisTime_; }     // seconds, wrapped at 4096
    int AutoMaterial() const { return autoMaterial_; }
    void SetAutoMaterial(int row) { autoMaterial_ = std::clamp(row, 0, kMaterialCount - 1); }

    // The current slot's stage textures (0..3) and atlas; 0 when they do not exist.
    static GLuint StageTexture(const gpu::FrameResources& res, int slot, int stage);
    static GLuint AtlasTexture(const gpu::FrameResources& res, int slot);
    // True when all eight state targets and both atlas targets exist.
    static bool TargetsReady(const gpu::FrameResources& res);
    static bool ProgramsReady(const gpu::FrameResources& res);

  private:
    bool CompilePrograms(gpu::FrameResources& res);
    bool MakeTargets(gpu::FrameResources& res);
    void CacheLocations(gpu::FrameResources& res);

    DebrisSources sources_;
    int autoMaterial_ = 0;
    int slot_ = 0;
    uint32_t frameCount_ = 0;
    float debrisTime_ = 0.0f;
    GLuint cachedFor_[3] = {0, 0, 0};  // programs the locations below belong to

    struct SimulationLocations {
        GLint samplers[8];
        GLint useMotion, dt, amount, inertia, seed, stage, aspect;
        GLint material[14];  // mG .. mFric in kSimulationMaterial order
        GLint collide, floor;
    } sim_{};
    struct AtlasLocations {
        GLint samplers[4];
        GLint aspect;
    } atlas_{};
    struct RenderLocations {
        GLint samplers[6];
        GLint lastDt, aspect, ptime;
        GLint material[8];  // mLife .. mFlutW in kRenderMaterial order
        GLint shape;
    } render_{};
};

}  // namespace fx::debris
