#include "debris/debris_drive.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "framework/gpu/pass_runner.h"
#include "framework/gpu/pass_scope.h"
#include "framework/gpu/render_target.h"
#include "sdk/ffglex/defines.h"
#include "sdk/ffglex/scoped_bindings.h"

namespace fx::debris {
namespace {

using ffglex::FFGLFBO;
using ffglex::FFGLShader;

// The files of each debris fragment text by piece number, for its compile log (the render pass
// and the tile masks take in piece_view.glsl).
using PieceFiles = std::span<const std::string_view>;
constexpr PieceFiles kSimulationFiles = fx::glsl::kDebrisSimulationFSFiles;
constexpr PieceFiles kAtlasFiles = fx::glsl::kDebrisAtlasFSFiles;
constexpr PieceFiles kRenderFiles = fx::glsl::kDebrisRenderFSFiles;
constexpr PieceFiles kTilesFiles = fx::glsl::kDebrisTilesFSFiles;

bool CompileWithFiles(FFGLShader& program, std::string_view vertex, std::string_view fragment,
                      PieceFiles files) {
    program.SetFragmentFiles(files);
    return program.Compile(vertex, fragment);
}

// Material fields the simulation program reads, in SimulationLocations::material order.
// ("mCollide" is sent separately: it is scaled by "Collide".)
struct MaterialUniform {
    const char* name;
    float Material::*field;
};
constexpr MaterialUniform kSimulationMaterial[] = {
    {"mG", &Material::mG},
    {"mTau", &Material::mTau},
    {"mInherit", &Material::mInherit},
    {"mPop", &Material::mPop},
    {"mSpin", &Material::mSpin},
    {"mLife", &Material::mLife},
    {"mSizeMin", &Material::mSizeMin},
    {"mSizeMax", &Material::mSizeMax},
    {"mSpawn", &Material::mSpawn},
    {"mDrip", &Material::mDrip},
    {"mTurb", &Material::mTurb},
    {"mSizeBy", &Material::mSizeBy},
    {"mRest", &Material::mRest},
    {"mFric", &Material::mFric},
};
constexpr MaterialUniform kRenderMaterial[] = {
    {"mLife", &Material::mLife},         {"mStretch", &Material::mStretch},
    {"mExpand", &Material::mExpand},     {"mTwinkle", &Material::mTwinkle},
    {"mAdditive", &Material::mAdditive}, {"mQuant", &Material::mQuant},
    {"mFlutA", &Material::mFlutA},       {"mFlutW", &Material::mFlutW},
};
static_assert(std::size(kSimulationMaterial) == 14 && std::size(kRenderMaterial) == 8);

// Sampler names by texture unit.
constexpr const char* kSimulationSamplers[8] = {"fxTex",   "s0Tex",    "s1Tex",     "s2Tex",
                                                "physTex", "fieldTex", "motionTex", "s3Tex"};
constexpr const char* kAtlasSamplers[4] = {"fxTex", "prevAtlas", "s0Tex", "s2Tex"};
constexpr const char* kRenderSamplers[6] = {"fxTex", "atlasTex", "s0Tex",
                                            "s1Tex", "s2Tex",    "s3Tex"};
constexpr const char* kTileSamplers[4] = {"s0Tex", "s1Tex", "s2Tex", "s3Tex"};
constexpr int kTileMaskUnit = 6;  // the render pass's unit of the tile masks

int TileCount(int pixels) {
    return (pixels + kTileSize - 1) / kTileSize;
}

void SetSamplers(const GLint* locations, int count) {
    for (int unit = 0; unit < count; ++unit) FFGLShader::SetAt(locations[unit], unit);
}

// Whether a blit of 8-bit RGBA texels into the bound draw framebuffer writes exactly what a
// draw that outputs those texels' values would: a framebuffer object of the host's (the
// window's own has no attachment to ask about), single-sampled (a blit into a multisampled one
// fails), one colour buffer drawn (a blit writes every drawn buffer, the draw only its
// output's), that buffer 8-bit unsigned normalised RGBA with linear encoding (an 8-bit value
// goes in unchanged either way), and none of the fragment operations a blit skips or treats
// apart on: rasterizer discard (the pass's own draw state has blending, logic op, depth and
// stencil tests, scissor off and every colour channel written). Asks only what is valid to
// ask, so no GL error.
bool HostTakesExactBlit(const DebrisResources& res) {
    const ffglex::TrackedGLState* tracked = ffglex::TrackedState();
    GLint framebuffer = tracked != nullptr ? static_cast<GLint>(tracked->drawFramebuffer) : 0;
    if (tracked == nullptr) glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    GLint sampleBuffers = 1;
    if (framebuffer == 0) return false;
    glGetIntegerv(GL_SAMPLE_BUFFERS, &sampleBuffers);
    if (sampleBuffers != 0 || glIsEnabled(GL_RASTERIZER_DISCARD) != GL_FALSE) return false;

    GLint buffer = GL_NONE;
    glGetIntegerv(GL_DRAW_BUFFER0, &buffer);
    if (buffer == GL_NONE) return false;  // else a colour attachment: GL takes no other here
    for (GLint k = 1; k < res.maxDrawBuffers; ++k) {
        GLint other = GL_NONE;
        glGetIntegerv(GL_DRAW_BUFFER0 + static_cast<GLenum>(k), &other);
        if (other != GL_NONE) return false;
    }
    auto ask = [buffer](GLenum property) {
        GLint value = 0;
        glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, static_cast<GLenum>(buffer),
                                              property, &value);
        return value;
    };
    if (ask(GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE) == GL_NONE) return false;
    return ask(GL_FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE) == GL_UNSIGNED_NORMALIZED &&
           ask(GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING) == GL_LINEAR &&
           ask(GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE) == 8 &&
           ask(GL_FRAMEBUFFER_ATTACHMENT_GREEN_SIZE) == 8 &&
           ask(GL_FRAMEBUFFER_ATTACHMENT_BLUE_SIZE) == 8 &&
           ask(GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE) == 8;
}

// The render program's switches: the tiled form (FX_DEBRIS_TILED), without the piece loop for
// the empty tiles (FX_DEBRIS_EMPTY_TILES), or with one shape compiled in (FX_DEBRIS_SHAPE); the
// tile masks' scattered form (FX_DEBRIS_SCATTER).
ffglex::Defines RenderDefines(bool emptyTiles) {
    ffglex::Defines defines;
    defines.Set("FX_DEBRIS_TILED", 1);
    if (emptyTiles) defines.Set("FX_DEBRIS_EMPTY_TILES", 1);
    return defines;
}

ffglex::Defines ShapeRenderDefines(int shape) {
    return RenderDefines(false).Set("FX_DEBRIS_SHAPE", shape);
}

ffglex::Defines ScatterTileDefines() {
    return ffglex::Defines().Set("FX_DEBRIS_SCATTER", 1);
}

}  // namespace

DebrisDrive::DebrisDrive(int autoMaterial, DebrisSources sources)
    : sources_(sources),
      tiledRender_(ffglex::WithDefines(sources.render, RenderDefines(false))),
      emptyTileRender_(ffglex::WithDefines(sources.render, RenderDefines(true))),
      scatterTileMasks_(ffglex::WithDefines(sources.tiles, ScatterTileDefines())),
      autoMaterial_(std::clamp(autoMaterial, 0, kMaterialCount - 1)) {
    for (int shape = 0; shape < kShapeCount; ++shape) {
        shapeRender_[shape] = ffglex::WithDefines(sources.render, ShapeRenderDefines(shape));
    }
}

GLuint DebrisDrive::StageTexture(int slot, int stage) const {
    const FFGLFBO& t = resources_.state[(slot & 1) * 4 + std::clamp(stage, 0, 3)];
    return t.Exists() ? t.GetTextureID() : 0;
}

GLuint DebrisDrive::AtlasTexture(int slot) const {
    const FFGLFBO& t = resources_.atlas[slot & 1];
    return t.Exists() ? t.GetTextureID() : 0;
}

bool DebrisDrive::TargetsReady() const {
    return std::all_of(std::begin(resources_.state), std::end(resources_.state),
                       [](const FFGLFBO& t) { return t.Exists(); }) &&
           resources_.atlas[0].Exists() && resources_.atlas[1].Exists();
}

bool DebrisDrive::ProgramsReady() const {
    const DebrisResources& res = resources_;
    const bool render = reference_.Faithful(gpu::Form::kDebrisTiled)
                            ? res.faithfulRenderProgram.IsReady()
                            : res.renderProgram.IsReady() && TileProgram().IsReady() &&
                                  res.emptyTileProgram.IsReady() && res.tileDraws.IsReady();
    return res.simulationProgram.IsReady() && res.atlasProgram.IsReady() && render;
}

bool DebrisDrive::CompilePrograms() {
    if (ProgramsReady()) return true;
    DebrisResources& res = resources_;
    if (res.failed) return false;
    // Only the programs that are missing are compiled (a switch of the render form keeps the
    // others).
    auto ready = [](FFGLShader& program, std::string_view vertex, std::string_view fragment,
                    PieceFiles files) {
        return program.IsReady() || CompileWithFiles(program, vertex, fragment, files);
    };
    bool ok =
        ready(res.simulationProgram, sources_.vertex, sources_.simulation, kSimulationFiles) &&
        ready(res.atlasProgram, sources_.vertex, sources_.atlas, kAtlasFiles);
    if (ok && reference_.Faithful(gpu::Form::kDebrisTiled))
        ok = ready(res.faithfulRenderProgram, sources_.vertex, sources_.render, kRenderFiles);
    if (ok && !reference_.Faithful(gpu::Form::kDebrisTiled)) {
        ok = ready(res.renderProgram, sources_.tilePoints, tiledRender_, kRenderFiles) &&
             ready(res.emptyTileProgram, sources_.tilePoints, emptyTileRender_, kRenderFiles) &&
             (reference_.Allows(gpu::Form::kDebrisScatterTiles)
                  ? ready(res.scatterTileProgram, sources_.tileScatter, scatterTileMasks_,
                          kTilesFiles)
                  : ready(res.tileProgram, sources_.vertex, sources_.tiles, kTilesFiles)) &&
             (res.tileDraws.IsReady() || res.tileDraws.Initialise());
        // Points 16 pixels wide are optional in a core profile (most contexts draw far wider
        // ones), and the points' viewport is up to 15 pixels wider than the output.
        GLfloat pointSizes[2] = {0.0f, 0.0f};
        glGetFloatv(GL_POINT_SIZE_RANGE, pointSizes);
        glGetIntegerv(GL_MAX_VIEWPORT_DIMS, res.maxViewport);
        glGetIntegerv(GL_MAX_DRAW_BUFFERS, &res.maxDrawBuffers);
        res.tilePoints = pointSizes[0] <= 16.0f && pointSizes[1] >= 16.0f;
        // Optional: without it the copy samples linearly (the same picture, at more cost).
        if (ok && !res.nearest.Exists()) res.nearest.Create(GL_NEAREST);
        if (ok && !res.linear.Exists()) res.linear.Create(GL_LINEAR);
    }
    if (!ok) {
        // Not retried until the GL resources are released: a program that failed once fails
        // again, and compiling every frame would stall the host.
        res.simulationProgram.FreeGLResources();
        res.renderProgram.FreeGLResources();
        res.atlasProgram.FreeGLResources();
        res.tileProgram.FreeGLResources();
        res.scatterTileProgram.FreeGLResources();
        res.faithfulRenderProgram.FreeGLResources();
        res.emptyTileProgram.FreeGLResources();
        res.tileDraws.Release();
        res.failed = true;
        return false;
    }
    CacheLocations();
    return true;
}

void DebrisDrive::CacheLocations() {
    DebrisResources& res = resources_;
    FFGLShader& sim = res.simulationProgram;
    for (int k = 0; k < 8; ++k) sim_.samplers[k] = sim.FindUniform(kSimulationSamplers[k]);
    sim_.useMotion = sim.FindUniform("useMotion");
    sim_.dt = sim.FindUniform("dt");
    sim_.amount = sim.FindUniform("amount");
    sim_.inertia = sim.FindUniform("inertia");
    sim_.seed = sim.FindUniform("seed");
    sim_.stage = sim.FindUniform("stage");
    sim_.aspect = sim.FindUniform("aspect");
    for (size_t k = 0; k < std::size(kSimulationMaterial); ++k)
        sim_.material[k] = sim.FindUniform(kSimulationMaterial[k].name);
    sim_.collide = sim.FindUniform("mCollide");
    sim_.floor = sim.FindUniform("mFloor");

    FFGLShader& atlas = res.atlasProgram;
    for (int k = 0; k < 4; ++k) atlas_.samplers[k] = atlas.FindUniform(kAtlasSamplers[k]);
    atlas_.aspect = atlas.FindUniform("aspect");

    FindRenderLocations(res.renderProgram, render_);
    FindRenderLocations(res.faithfulRenderProgram, faithful_);
    FindRenderLocations(res.emptyTileProgram, emptyTiles_);

    FindTileLocations(res.tileProgram, tiles_);
    FindTileLocations(res.scatterTileProgram, scatter_);

    cachedFor_[0] = sim.GetGLID();
    cachedFor_[1] = atlas.GetGLID();
    cachedFor_[2] = res.renderProgram.GetGLID();
    cachedFor_[3] = res.faithfulRenderProgram.GetGLID();
    cachedFor_[4] = res.tileProgram.GetGLID();
    cachedFor_[5] = res.emptyTileProgram.GetGLID();
    cachedFor_[6] = res.scatterTileProgram.GetGLID();
}

void DebrisDrive::FindTileLocations(FFGLShader& tiles, TileLocations& loc) {
    if (!tiles.IsReady()) {
        loc = TileLocations{};
        return;
    }
    for (int k = 0; k < 4; ++k) loc.samplers[k] = tiles.FindUniform(kTileSamplers[k]);
    loc.lastDt = tiles.FindUniform("lastDt");
    loc.aspect = tiles.FindUniform("aspect");
    loc.outSize = tiles.FindUniform("outSize");
    loc.stretch = tiles.FindUniform("mStretch");
    loc.expand = tiles.FindUniform("mExpand");
    loc.flutA = tiles.FindUniform("mFlutA");
    loc.flutW = tiles.FindUniform("mFlutW");
    loc.twinkle = tiles.FindUniform("mTwinkle");
    loc.quant = tiles.FindUniform("mQuant");
    loc.shape = tiles.FindUniform("mShape");
    loc.grid = tiles.FindUniform("grid");
}

void DebrisDrive::FindRenderLocations(FFGLShader& render, RenderLocations& loc) {
    FindRenderLocations(render.IsReady() ? render.GetGLID() : 0, loc);
}

void DebrisDrive::FindRenderLocations(GLuint render, RenderLocations& loc) {
    if (render == 0) {
        loc = RenderLocations{};
        return;
    }
    auto at = [render](const char* name) { return glGetUniformLocation(render, name); };
    for (int k = 0; k < 6; ++k) loc.samplers[k] = at(kRenderSamplers[k]);
    loc.lastDt = at("lastDt");
    loc.aspect = at("aspect");
    loc.ptime = at("ptime");
    for (size_t k = 0; k < std::size(kRenderMaterial); ++k)
        loc.material[k] = at(kRenderMaterial[k].name);
    loc.shape = at("mShape");
    loc.tileMask = at("tileMask");
    loc.tileOrigin = at("tileOrigin");
    loc.viewSize = at("viewSize");
    loc.busyTiles = at("busyTiles");
}

void DebrisDrive::DrawTiles(const RenderLocations& loc, int busyTiles,
                            const GLint* hostViewport) const {
    const DebrisResources& res = resources_;
    FFGLShader::SetAt(loc.tileMask, kTileMaskUnit);
    if (loc.busyTiles >= 0) glUniform1i(loc.busyTiles, busyTiles);
    if (busyTiles == 2) {
        res.tileDraws.Draw(GL_TRIANGLES, 3);
        return;
    }
    // The points' viewport is the whole tile grid from the host viewport's origin, so that
    // every tile's centre lies inside it; the scissor box keeps the cut last row and column
    // inside the host viewport.
    const int columns = res.tiles.GetWidth();
    const int rows = res.tiles.GetHeight();
    ffglex::ScopedViewport grid(hostViewport[0], hostViewport[1], kTileSize * columns,
                                kTileSize * rows);
    ffglex::ScopedScissor inside(hostViewport[0], hostViewport[1], hostViewport[2],
                                 hostViewport[3]);
    ffglex::ScopedCapability pointSize(GL_PROGRAM_POINT_SIZE, true);
    res.tileDraws.Draw(GL_POINTS, columns * rows);
}

void DebrisDrive::ShapeHandlesIn(gpu::ProgramCache& cache) {
    if (shapeCache_ == &cache) return;
    for (int shape = 0; shape < kShapeCount; ++shape)
        shapeHandles_[shape] = cache.Add({"debris-render, one shape", ShapeRenderDefines(shape)});
    shapeCache_ = &cache;
}

gpu::ProgramCache::Stage DebrisDrive::ShapeStage(int shape) const {
    if (shapeCache_ == nullptr || shape < 0 || shape >= kShapeCount)
        return gpu::ProgramCache::Stage::kNone;
    return shapeCache_->StageOf(shapeHandles_[shape]);
}

void DebrisDrive::BuildShapePrograms(gpu::ProgramCache& cache, int currentShape) {
    // The current material's shape first, then the others in order.
    int wanted[kShapeCount + 1];
    wanted[0] = shapeHandles_[currentShape];
    for (int shape = 0; shape < kShapeCount; ++shape) wanted[shape + 1] = shapeHandles_[shape];
    const int linked = cache.Advance(std::span<const int>(wanted), [this](int handle) {
        int shape = 0;
        while (shape < kShapeCount - 1 && shapeHandles_[shape] != handle) ++shape;
        return gpu::ProgramTexts{sources_.tilePoints, shapeRender_[shape], kRenderFiles};
    });
    int shape = 0;
    while (shape < kShapeCount && shapeHandles_[shape] != linked) ++shape;
    if (shape == kShapeCount) return;  // nothing linked, or a form of another pass
    RenderLocations& loc = shape_[shape];
    FindRenderLocations(cache.Program(linked), loc);
    // The draw reads the textures the render pass bound; every sampler gets its own unit as in
    // the real draw.
    cache.Prime(linked, [&] {
        SetSamplers(loc.samplers, 6);
        // Every pixel drawn: the one pixel.
        FFGLShader::SetAt(loc.tileMask, kTileMaskUnit);
        FFGLShader::SetAt(loc.viewSize, 1.0f, 1.0f);
        if (loc.busyTiles >= 0) glUniform1i(loc.busyTiles, 2);
        resources_.tileDraws.Draw(GL_TRIANGLES, 3);
    });
}

bool DebrisDrive::MakeTiles(int outputWidth, int outputHeight) {
    FFGLFBO& tiles = resources_.tiles;
    const int w = TileCount(outputWidth);
    const int h = TileCount(outputHeight);
    if (tiles.Exists() && tiles.GetWidth() == w && tiles.GetHeight() == h) return true;
    tiles.Release();
    return tiles.Create(w, h, GL_RGBA32UI);
}

void DebrisDrive::RunTilePass(const gpu::PassRunner& runner, const Material& mat, float aspect,
                              float dt, int outputWidth, int outputHeight) {
    const DebrisResources& res = resources_;
    const FFGLFBO& tiles = res.tiles;
    // The form in use is ready: RenderDebris runs only when ProgramsReady says so.
    const TileLocations& loc =
        reference_.Allows(gpu::Form::kDebrisScatterTiles) ? scatter_ : tiles_;
    gpu::PassInputs inputs;
    for (int stage = 0; stage < 4; ++stage)
        inputs.Add(stage, loc.samplers[stage], StageTexture(slot_, stage));
    runner.Run(
        gpu::Pass::kDebrisTiles, TileProgram().GetGLID(), gpu::TargetOf(tiles), inputs,
        [&] {
            FFGLShader::SetAt(loc.lastDt, dt);
            FFGLShader::SetAt(loc.aspect, aspect);
            FFGLShader::SetAt(loc.outSize, static_cast<float>(outputWidth),
                              static_cast<float>(outputHeight));
            FFGLShader::SetAt(loc.stretch, mat.mStretch);
            FFGLShader::SetAt(loc.expand, mat.mExpand);
            FFGLShader::SetAt(loc.flutA, mat.mFlutA);
            FFGLShader::SetAt(loc.flutW, mat.mFlutW);
            FFGLShader::SetAt(loc.twinkle, mat.mTwinkle);
            FFGLShader::SetAt(loc.quant, mat.mQuant);
            FFGLShader::SetAt(loc.shape, mat.mShape);
        },
        [&](gpu::PassScope&) {
            if (reference_.Faithful(gpu::Form::kDebrisScatterTiles)) {
                runner.Quad().Draw();
                return;
            }
            // Cleared masks, then each piece's rectangles ORed in: 2 rectangles of 6 vertices
            // per piece.
            const GLuint none[4] = {0u, 0u, 0u, 0u};
            glClearBufferuiv(GL_COLOR, 0, none);
            glUniform2i(loc.grid, tiles.GetWidth(), tiles.GetHeight());
            ffglex::ApplyPassDrawState(true, GL_OR);
            res.tileDraws.Draw(GL_TRIANGLES, kPieceCount * 12);
            ffglex::ApplyPassDrawState();
        });
}

bool DebrisDrive::MakeTargets() {
    DebrisResources& res = resources_;
    auto releaseAll = [&res] {
        for (FFGLFBO& t : res.state) t.Release();
        res.atlas[0].Release();
        res.atlas[1].Release();
    };
    // Targets are only used as a complete set: whatever a failed attempt left is given back,
    // and the next setup starts over with all ten.
    releaseAll();
    for (int slot = 0; slot < 2; ++slot) {
        for (int stage = 0; stage < 4; ++stage) {
            if (!res.state[slot * 4 + stage].Create(kPieceCount, 1, GL_RGBA32F)) {
                releaseAll();
                return false;
            }
        }
        if (!res.atlas[slot].Create(kAtlasWidth, kAtlasHeight, GL_RGBA8)) {
            releaseAll();
            return false;
        }
    }
    // Zero state reads as 96 dead pieces; the atlas starts transparent. ClearTarget puts the
    // viewport, framebuffer and clear colour back.
    for (int slot = 0; slot < 2; ++slot) {
        for (int stage = 0; stage < 4; ++stage) gpu::ClearTarget(res.state[slot * 4 + stage]);
        gpu::ClearTarget(res.atlas[slot]);
    }
    return true;
}

bool DebrisDrive::SetupDebris(int width, int height) {
    DebrisResources& res = resources_;
    if (width <= 0 || height <= 0) return false;
    if (!CompilePrograms()) return false;
    if (!gpu::PoolAcquire(res.source, width, height)) return false;
    if (width == res.width && height == res.height && TargetsReady()) return true;
    // Only the source target follows the render size: existing pieces are kept.
    if (!TargetsReady() && !MakeTargets()) return false;
    res.width = width;
    res.height = height;
    return true;
}

void DebrisDrive::RenderDebris(const DebrisFrame& frame, const ffglex::FFGLScreenQuad& quad) {
    DebrisResources& res = resources_;
    const int width = res.width;
    const int height = res.height;
    const FFGLFBO* source = res.source.Target();
    lastCopyWasBlit_ = false;
    if (width <= 0 || height <= 0 || source == nullptr || !source->Exists() ||
        source->GetWidth() != width || source->GetHeight() != height || !ProgramsReady() ||
        !TargetsReady())
        return;
    if (cachedFor_[0] != res.simulationProgram.GetGLID() ||
        cachedFor_[1] != res.atlasProgram.GetGLID() ||
        cachedFor_[2] != res.renderProgram.GetGLID() ||
        cachedFor_[3] != res.faithfulRenderProgram.GetGLID() ||
        cachedFor_[4] != res.tileProgram.GetGLID() ||
        cachedFor_[5] != res.emptyTileProgram.GetGLID() ||
        cachedFor_[6] != res.scatterTileProgram.GetGLID())
        CacheLocations();

    const float aspect = DebrisAspect(width, height);
    const float dt = frame.frameStep;
    ++frameCount_;
    debrisTime_ = AdvanceDebrisTime(debrisTime_, dt);
    const float seed = FrameSeed(frameCount_);
    const int row = MaterialRow(frame.params.material, autoMaterial_).value_or(autoMaterial_);
    const Material& mat = kMaterials[static_cast<size_t>(row)];
    const GLuint fxTex = source->GetTextureID();
    const int current = slot_;
    const int other = slot_ ^ 1;

    // The debris passes, each drawn by the pass runner: the tile masks read integer texels
    // (nearest, as an integer texture must be read), every other input linearly.
    struct NoObserver final : gpu::PassObserver {};
    static NoObserver none;
    const gpu::PassRunner runner(quad, frame.observer != nullptr ? *frame.observer : none,
                                 {res.linear.GetGLID(), res.nearest.GetGLID()});

    // Four simulation passes: each writes one stage of the other slot.
    {
        const GLuint motion = frame.effectHasMotion ? frame.motionField : frame.maskField;
        const GLuint textures[8] = {fxTex,
                                    StageTexture(current, 0),
                                    StageTexture(current, 1),
                                    StageTexture(current, 2),
                                    frame.physics,
                                    frame.maskField,
                                    motion,
                                    StageTexture(current, 3)};
        gpu::PassInputs inputs;
        for (int unit = 0; unit < 8; ++unit) inputs.Add(unit, sim_.samplers[unit], textures[unit]);
        runner.Run(
            gpu::Pass::kDebrisSimulation, res.simulationProgram.GetGLID(),
            gpu::TargetOf(res.state[other * 4]), inputs,
            [&] {
                FFGLShader::SetAt(sim_.useMotion, frame.effectHasMotion ? 1.0f : 0.0f);
                FFGLShader::SetAt(sim_.dt, dt);
                FFGLShader::SetAt(sim_.amount, frame.params.amount);
                FFGLShader::SetAt(sim_.inertia, frame.params.inertia);
                FFGLShader::SetAt(sim_.seed, seed);
                FFGLShader::SetAt(sim_.aspect, aspect);
                for (size_t k = 0; k < std::size(kSimulationMaterial); ++k)
                    FFGLShader::SetAt(sim_.material[k], mat.*(kSimulationMaterial[k].field));
                FFGLShader::SetAt(sim_.collide, mat.mCollide * frame.params.collide);
                FFGLShader::SetAt(sim_.floor, frame.params.ground);
            },
            [&](gpu::PassScope&) {
                for (int stage = 0; stage < 4; ++stage) {
                    ffglex::BindFramebuffer(res.state[other * 4 + stage].GetGLID());
                    FFGLShader::SetAt(sim_.stage, static_cast<float>(stage));
                    quad.Draw();
                }
            });
    }
    // Atlas: tiles of pieces born this frame are cut from this frame's effect output.
    runner.Run(gpu::Pass::kDebrisAtlas, res.atlasProgram.GetGLID(), gpu::TargetOf(res.atlas[other]),
               {{atlas_.samplers[0], fxTex},
                {atlas_.samplers[1], AtlasTexture(current)},
                {atlas_.samplers[2], StageTexture(other, 0)},
                {atlas_.samplers[3], StageTexture(other, 2)}},
               [&] { FFGLShader::SetAt(atlas_.aspect, aspect); });
    slot_ = other;

    // Tile masks of the output, then the final frame through them; the faithful form (or a
    // frame whose tile target cannot be made) visits every piece at every pixel.
    const int outputWidth = frame.hostViewport[2];
    const int outputHeight = frame.hostViewport[3];
    bool tiled =
        !reference_.Faithful(gpu::Form::kDebrisTiled) && outputWidth > 0 && outputHeight > 0;
    if (tiled && !MakeTiles(outputWidth, outputHeight)) {
        // Out of GL memory for a few kilobytes: the faithful program draws the same picture.
        tiled = false;
        if (!res.faithfulRenderProgram.IsReady() &&
            CompileWithFiles(res.faithfulRenderProgram, sources_.vertex, sources_.render,
                             kRenderFiles))
            CacheLocations();
    }
    const int shape = std::clamp(mat.mShape, 0, kShapeCount - 1);
    gpu::ProgramCache& shapeCache = frame.programs != nullptr ? *frame.programs : res.programs;
    ShapeHandlesIn(shapeCache);
    const bool byShape = tiled && reference_.Allows(gpu::Form::kDebrisShapePrograms) &&
                         shapeCache.Ready(shapeHandles_[shape]);
    const GLuint render = byShape ? shapeCache.Program(shapeHandles_[shape])
                          : tiled ? res.renderProgram.GetGLID()
                                  : res.faithfulRenderProgram.GetGLID();
    const RenderLocations& loc = byShape ? shape_[shape] : tiled ? render_ : faithful_;
    if (render == 0) return;
    lastShapeProgram_ = byShape ? shape : -1;
    if (tiled) RunTilePass(runner, mat, aspect, dt, outputWidth, outputHeight);

    // The final frame, into the framebuffer the host had bound, over the host's viewport.
    const GLuint renderTextures[6] = {fxTex,
                                      AtlasTexture(slot_),
                                      StageTexture(slot_, 0),
                                      StageTexture(slot_, 1),
                                      StageTexture(slot_, 2),
                                      StageTexture(slot_, 3)};
    gpu::PassInputs inputs;
    for (int unit = 0; unit < 6; ++unit) inputs.Add(unit, loc.samplers[unit], renderTextures[unit]);
    // Integer texels: read nearest, as an integer texture must be.
    if (tiled)
        inputs.Add(kTileMaskUnit, loc.tileMask, res.tiles.GetTextureID(), gpu::Sampling::kNearest);
    auto uniforms = [&] {
        // The host viewport, for programs that take uv from the pixel's position.
        glUniform2i(loc.tileOrigin, frame.hostViewport[0], frame.hostViewport[1]);
        FFGLShader::SetAt(loc.viewSize, static_cast<float>(outputWidth),
                          static_cast<float>(outputHeight));
        FFGLShader::SetAt(loc.lastDt, dt);
        FFGLShader::SetAt(loc.aspect, aspect);
        FFGLShader::SetAt(loc.ptime, debrisTime_);
        for (size_t k = 0; k < std::size(kRenderMaterial); ++k)
            FFGLShader::SetAt(loc.material[k], mat.*(kRenderMaterial[k].field));
        FFGLShader::SetAt(loc.shape, mat.mShape);
    };
    auto draw = [&](gpu::PassScope& pass) {
        const bool split = reference_.Allows(gpu::Form::kDebrisSplitTiles) && res.tilePoints &&
                           kTileSize * res.tiles.GetWidth() <= res.maxViewport[0] &&
                           kTileSize * res.tiles.GetHeight() <= res.maxViewport[1];
        if (!tiled) {
            quad.Draw();
        } else if (!split) {
            DrawTiles(loc, 2, frame.hostViewport);
        } else {
            // Every pixel gets the empty-tile program's value (the effect's output with the
            // final clamps), then the tiles with pieces go through the piece program over it
            // (same textures on the same units, same uniforms where it has them): the piece
            // program gives the empty-tile program's pixels wherever its tile names no piece,
            // so drawing it over more pixels would change nothing. One triangle over the frame
            // costs the software renderer far less per pixel than points. At the output's size
            // each pixel reads its own texel (unit 0); where the source needs none of the
            // clamps and the host's framebuffer takes a blit as it takes the draw, that copy is
            // a blit (the same values, without a fragment program).
            // The frame's facts the copy's forms are decided by; the host framebuffer is asked
            // only where the other two hold.
            gpu::FrameFacts facts;
            facts.debrisCopyOwnTexels = width == outputWidth && height == outputHeight;
            facts.debrisSourcePremultiplied = frame.sourceIsPremultiplied;
            facts.hostTakesExactBlit = reference_.Allows(gpu::Form::kDebrisCopyBlit) &&
                                       facts.debrisCopyOwnTexels &&
                                       facts.debrisSourcePremultiplied && HostTakesExactBlit(res);
            lastCopyWasBlit_ = gpu::FormRuns(gpu::Form::kDebrisCopyBlit, reference_, facts);
            if (lastCopyWasBlit_) {
                const GLint* vp = frame.hostViewport;
                ffglex::ScopedFBOBinding read(source->GetGLID(),
                                              ffglex::ScopedFBOBinding::Bind::ReadOnly);
                glBlitFramebuffer(0, 0, outputWidth, outputHeight, vp[0], vp[1],
                                  vp[0] + outputWidth, vp[1] + outputHeight, GL_COLOR_BUFFER_BIT,
                                  GL_NEAREST);
            } else {
                ffglex::UseProgram(res.emptyTileProgram.GetGLID());
                SetSamplers(emptyTiles_.samplers, 6);
                glUniform2i(emptyTiles_.tileOrigin, frame.hostViewport[0], frame.hostViewport[1]);
                FFGLShader::SetAt(emptyTiles_.viewSize, static_cast<float>(outputWidth),
                                  static_cast<float>(outputHeight));
                FFGLShader::SetAt(emptyTiles_.aspect, aspect);
                // Nearest, for the copy only: at a pixel's own centre it gives the texel that
                // linear sampling gives there, for a fraction of the work on a software
                // renderer.
                const bool nearest =
                    gpu::FormRuns(gpu::Form::kDebrisCopyNearest, reference_, facts);
                if (nearest) pass.BindSampler(0, runner.Samplers().nearest);
                DrawTiles(emptyTiles_, 2, frame.hostViewport);
                if (nearest) pass.BindSampler(0, runner.Samplers().linear);
            }
            ffglex::UseProgram(render);
            DrawTiles(loc, 1, frame.hostViewport);
        }
        // At most one shape program is built per frame: the current material's first, then
        // the others, so that a change of "Material" finds its program ready. Its first draw
        // reads the textures this pass bound.
        if (tiled && reference_.Allows(gpu::Form::kDebrisShapePrograms))
            BuildShapePrograms(shapeCache, shape);
    };
    runner.Run(gpu::Pass::kDebrisRender, render, gpu::BoundTarget(frame.hostViewport), inputs,
               uniforms, draw);
    // The step ends in the host's viewport, whatever was set before it.
    ffglex::SetViewport(frame.hostViewport[0], frame.hostViewport[1], frame.hostViewport[2],
                        frame.hostViewport[3]);
}

}  // namespace fx::debris
