// The debris drive: turns the debris resources it owns into a frame with up to 96 pieces.
// SetupDebris makes the programs and targets ready for a render size; RenderDebris runs the
// four simulation passes, the atlas pass, the slot flip, the tile-mask pass and the final
// render pass into the framebuffer the host had bound, each drawn by the framework's pass runner
// (framework/gpu/pass_runner.h) under its name in the frame's pass table (debris-simulation,
// debris-atlas, debris-tiles, debris-render). The render pass visits at each pixel
// only the pieces its 16 x 16 tile's mask names; its faithful form (every piece at every
// pixel, no tile masks) is kept for tests and benchmarks. The debris stage (debris_stage.h) is how
// the frame drives it.
//
// The drive owns every debris GL object (programs, the eight state and two atlas targets, the
// pooled debris source target) in one DebrisResources value together with the size it was set
// up for and the failed flag; Clean gives them all back at once. The rest of the drive state
// (slot, frame count, debris time, auto material) survives Clean.
//
// Every member that touches GL needs the host's GL context current. Nothing here allocates or
// creates a GL object once the setup has succeeded for the frame's size and the first debris
// frames at this output size have made the tile target and built the shape programs (at most
// nine, one at a time, through the program-variant cache, framework/gpu/program_cache.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "debris/materials.h"
#include "framework/gpu/debris_stage_interface.h"
#include "framework/gpu/forms.h"
#include "framework/gpu/program_cache.h"
#include "framework/gpu/target_pool.h"
#include "fx_analysis_glsl.h"
#include "fx_debris_glsl.h"
#include "sdk/ffglex/sampler.h"
#include "sdk/ffglex/screen_quad.h"
#include "sdk/ffglex/shader.h"

namespace fx::gpu {
class PassRunner;
}

namespace fx::debris {

// The parameters debris reads, with the values used when a parameter is absent.
struct DebrisParameters {
    float material = 0.0f;  // "Material" option value
    float amount = 0.0f;    // "Debris"
    float inertia = 1.0f;   // "Inertia"
    float collide = 1.0f;   // "Collide"
    float ground = 1.0f;    // "Ground"
};

// What the debris step needs from the rest of the frame.
struct DebrisFrame {
    DebrisParameters params;
    float frameStep = 1.0f / 60.0f;  // dt of the frame, seconds
    GLuint physics = 0;      // this frame's physics texture: rg body velocity (uv per second)
    GLuint maskField = 0;    // this frame's (stabilised) mask field: r mask, g small, b large blur
    GLuint motionField = 0;  // this frame's motion field (r history); used with effectHasMotion
    bool effectHasMotion = false;  // the effect's motionPasses flag
    // The source target holds valid premultiplied colour (rgb <= a) at every texel, so the
    // final clamps leave it as it is.
    bool sourceIsPremultiplied = false;
    GLint hostViewport[4] = {0, 0, 0, 0};   // the viewport the host set: x, y, width, height
    gpu::PassObserver* observer = nullptr;  // told of each pass as it draws (may be null)
    // Where the one-shape render programs are built: the frame's program-variant cache, shared
    // with the main-program variants (nullptr: the drive's own, DebrisResources::programs).
    gpu::ProgramCache* programs = nullptr;
};

// Every GL object of the debris step, with the records that belong to them. Owning: the
// wrappers give their objects back when the value is destroyed or replaced, so a reset is the
// whole teardown (context current).
struct DebrisResources {
    ffglex::FFGLShader simulationProgram{"debris-simulation"};
    ffglex::FFGLShader renderProgram{"debris-render"};  // tiled, every shape
    ffglex::FFGLShader atlasProgram{"debris-atlas"};
    ffglex::FFGLShader tileProgram{"debris-tiles"};  // every piece at every tile texel
    ffglex::FFGLShader scatterTileProgram{"debris-tiles, scattered"};        // each piece's tiles
    ffglex::FFGLShader faithfulRenderProgram{"debris-render, every piece"};  // faithful form
    // Tiled form without the piece loop: the effect's output, clamped (drawn over every pixel).
    ffglex::FFGLShader emptyTileProgram{"debris-render, empty tiles"};
    ffglex::FFGLGeneratedGeometry tileDraws;  // the tiled form's draws (tile_points.vert.glsl)
    // The context draws points 16 pixels wide and viewports a tile row wider than the output:
    // the split render draws its busy tiles as points. Otherwise it draws every pixel through
    // the piece program (the same picture, more work).
    bool tilePoints = false;
    GLint maxViewport[2] = {0, 0};  // GL_MAX_VIEWPORT_DIMS
    GLint maxDrawBuffers = 0;       // GL_MAX_DRAW_BUFFERS
    // Nearest sampling for the copy of the effect's output at full render size, where each
    // pixel reads its own texel (without it the copy samples linearly: the same picture).
    ffglex::FFGLSampler nearest;
    // Linear sampling clamped to the edge (as the debris targets are made) on every other unit
    // a debris pass reads, so that a host's sampler objects never change what it reads.
    ffglex::FFGLSampler linear;
    ffglex::FFGLFBO state[8];  // slot * 4 + stage, 96 x 1 GL_RGBA32F
    ffglex::FFGLFBO atlas[2];  // per slot, 384 x 256 GL_RGBA8
    // One texel per 16 x 16 tile of the output (the host viewport), GL_RGBA32UI: bit i of
    // r, g, b (i = 0..95) set when piece i can touch the tile. Remade when the output size
    // changes.
    ffglex::FFGLFBO tiles;
    // The program-variant cache of a drive whose frames bring none: the tiled render programs
    // with one shape compiled in are built there (otherwise in the frame's).
    gpu::ProgramCache programs;
    gpu::PooledTarget source;  // render size GL_RGBA8: the main pass draws into it
    int width = 0;             // render size the setup last succeeded for; 0 x 0 after Clean
    int height = 0;
    bool failed = false;  // a program failed to compile: debris stays off until Clean
};

// Program texts; the defaults are the framework's. Tests replace one to make a compile fail.
struct DebrisSources {
    std::string_view vertex = fx::glsl::kHelperVS;
    std::string_view simulation = fx::glsl::kDebrisSimulationFS;
    std::string_view atlas = fx::glsl::kDebrisAtlasFS;
    std::string_view render = fx::glsl::kDebrisRenderFS;
    std::string_view tiles = fx::glsl::kDebrisTilesFS;
    std::string_view tilePoints = fx::glsl::kDebrisTilePointsVS;    // vertex stage, tiled form
    std::string_view tileScatter = fx::glsl::kDebrisTileScatterVS;  // vertex stage, tile masks
};

inline constexpr int kTileSize = 16;   // output pixels per side of a tile-mask texel
inline constexpr int kShapeCount = 9;  // shapes of the render program (Material::mShape)

inline constexpr int kPieceCount = 96;
inline constexpr int kAtlasWidth = 384;  // 12 x 8 tiles of 32 x 32
inline constexpr int kAtlasHeight = 256;

class DebrisDrive {
  public:
    // `autoMaterial`: the row "Auto" stands for (the effect's configuration), clamped to 0..9.
    explicit DebrisDrive(int autoMaterial = 0, DebrisSources sources = {});

    // The debris forms: the rows of the form table whose faithful twins `reference` selects.
    // Takes effect at the next SetupDebris.
    void SetReference(const gpu::ReferencePasses& reference) { reference_ = reference; }
    // The faithful render pass (every piece at every pixel, no tile masks) instead of the tiled
    // one: for tests and benchmarks. Takes effect at the next SetupDebris.
    void SetFaithfulRender(bool faithful) { reference_.Select(gpu::Form::kDebrisTiled, faithful); }
    bool FaithfulRender() const { return reference_.Faithful(gpu::Form::kDebrisTiled); }
    // Whether the tiled form builds and uses the per-shape programs (on by default; tests turn
    // them off to compare with the all-shape program).
    void SetShapePrograms(bool on) { reference_.Select(gpu::Form::kDebrisShapePrograms, !on); }
    // Whether the tiled form draws every pixel through the empty-tile program and then only the
    // tiles with pieces through the piece program (on by default), or every pixel through the
    // piece program (tests compare the two).
    void SetSplitTiles(bool on) { reference_.Select(gpu::Form::kDebrisSplitTiles, !on); }
    // Whether the split render may put the effect's output into the host's framebuffer with a
    // blit instead of the empty-tile draw (on by default). It does so only where the blit
    // writes exactly what that draw would: each pixel its own texel (full render size), a
    // premultiplied source (the draw's clamps change nothing), and a host framebuffer and state
    // that take both alike (see HostTakesExactBlit in the source). Tests compare the two.
    void SetCopyByBlit(bool on) { reference_.Select(gpu::Form::kDebrisCopyBlit, !on); }
    // Whether the empty-tile copy at full render size samples its source nearest (on by
    // default; each pixel then reads its own texel's centre) or linearly (the faithful form).
    void SetCopyNearest(bool on) { reference_.Select(gpu::Form::kDebrisCopyNearest, !on); }
    // Whether the tile masks are drawn piece by piece over the tiles each piece can reach (on
    // by default) or by one pass that visits every piece at every tile texel (the same masks;
    // tests compare the two). Takes effect at the next SetupDebris.
    void SetScatterTiles(bool on) { reference_.Select(gpu::Form::kDebrisScatterTiles, !on); }
    // True when the last frame's copy of the effect's output was a blit.
    bool LastCopyWasBlit() const { return lastCopyWasBlit_; }
    // The shape whose program drew the last frame, or -1 when the all-shape program did.
    int LastShapeProgram() const { return lastShapeProgram_; }
    // How far the one-shape program of `shape` got in the cache the last frame built it in
    // (kNone before any).
    gpu::ProgramCache::Stage ShapeStage(int shape) const;

    // True when the programs of the selected forms (simulation and atlas; the faithful render,
    // or the tiled render with its empty-tile form, its tile-mask program and the tile draws),
    // all ten state and atlas targets and a pooled debris source target of exactly width x
    // height (the render size) are ready. Compiles the missing programs on first need (a
    // failure releases every program and keeps debris off until Clean); makes and
    // clears the state and atlas targets when they do not all exist (a part-made set is given
    // back, so that they are only ever used complete); later size changes replace only the
    // source target and keep every piece.
    bool SetupDebris(int width, int height);

    // The debris step, after the main pass drew this frame's effect into the debris source
    // target and the host's framebuffer is bound again. Advances the pieces (four simulation
    // passes into the other slot), cuts the atlas tiles of newborn pieces, flips the slot, sets
    // the host viewport and draws the final frame into the bound framebuffer. Does nothing
    // unless the last SetupDebris succeeded and everything it made still exists.
    void RenderDebris(const DebrisFrame& frame, const ffglex::FFGLScreenQuad& quad);

    // GL teardown: every program, target and the pool reference given back, the size record
    // and the failed flag reset. Safe before any setup and any number of times.
    void Clean() {
        resources_ = DebrisResources{};
        shapeCache_ = nullptr;
    }

    // ---- Drive state -------------------------------------------------------------------------
    int Slot() const { return slot_; }  // ping-pong slot holding the current state and atlas
    uint32_t FrameCount() const { return frameCount_; }  // frames the debris step ran
    float DebrisTime() const { return debrisTime_; }     // seconds, wrapped at 4096
    int AutoMaterial() const { return autoMaterial_; }
    void SetAutoMaterial(int row) { autoMaterial_ = std::clamp(row, 0, kMaterialCount - 1); }

    // The stage textures (0..3) and atlas of a slot; 0 when they do not exist.
    GLuint StageTexture(int slot, int stage) const;
    GLuint AtlasTexture(int slot) const;
    // True when all eight state targets and both atlas targets exist.
    bool TargetsReady() const;
    bool ProgramsReady() const;

    // The GL objects and their records. The mutable view lets tests plant and remove targets.
    const DebrisResources& Resources() const { return resources_; }
    DebrisResources& Resources() { return resources_; }

  private:
    // The tile-mask program of the form in use.
    const ffglex::FFGLShader& TileProgram() const {
        return reference_.Allows(gpu::Form::kDebrisScatterTiles) ? resources_.scatterTileProgram
                                                                 : resources_.tileProgram;
    }
    bool CompilePrograms();
    bool MakeTargets();
    bool MakeTiles(int outputWidth, int outputHeight);
    void CacheLocations();
    void RunTilePass(const gpu::PassRunner& runner, const Material& mat, float aspect, float dt,
                     int outputWidth, int outputHeight);
    // One step of building the one-shape programs ahead in `cache` (the current shape's first,
    // then the others), priming the one that linked; after the render pass drew, with its
    // textures still bound.
    void BuildShapePrograms(gpu::ProgramCache& cache, int currentShape);
    // The handles of the one-shape programs in `cache`, added on its first use.
    void ShapeHandlesIn(gpu::ProgramCache& cache);

    DebrisSources sources_;
    std::string tiledRender_;                  // the render program's text, tiled form
    std::string emptyTileRender_;              // tiled form, no piece loop
    std::string scatterTileMasks_;             // the tile-mask program, scattered form
    std::string shapeRender_[kShapeCount];     // tiled, one shape
    gpu::ProgramCache* shapeCache_ = nullptr;  // the cache shapeHandles_ belong to
    int shapeHandles_[kShapeCount] = {};
    // The debris rows of the form table whose faithful twins are selected (the setters above
    // select them one by one).
    gpu::ReferencePasses reference_;
    int lastShapeProgram_ = -1;
    bool lastCopyWasBlit_ = false;
    DebrisResources resources_;
    int autoMaterial_ = 0;
    int slot_ = 0;
    uint32_t frameCount_ = 0;
    float debrisTime_ = 0.0f;
    GLuint cachedFor_[7] = {};  // programs the locations below belong to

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
        GLint tileMask, tileOrigin, viewSize, busyTiles;  // -1 in the faithful form
    } render_{}, faithful_{}, emptyTiles_{}, shape_[kShapeCount]{};
    // Draws with the bound program, whose locations are `loc`, over the host viewport: every
    // pixel (busyTiles 2) or, as points, the tiles whose mask names a piece (busyTiles 1;
    // tile_points.vert.glsl).
    void DrawTiles(const RenderLocations& loc, int busyTiles, const GLint* hostViewport) const;
    void FindRenderLocations(ffglex::FFGLShader& program, RenderLocations& loc);
    void FindRenderLocations(GLuint program, RenderLocations& loc);  // a linked program, or 0
    struct TileLocations {
        GLint samplers[4];
        GLint lastDt, aspect, outSize, stretch, expand, flutA, flutW, twinkle, quant, shape;
        GLint grid;  // -1 in the full form
    } tiles_{}, scatter_{};
    void FindTileLocations(ffglex::FFGLShader& program, TileLocations& loc);
};

}  // namespace fx::debris
