/*
 * Chooses, builds ahead and tracks reduced forms of the main program, and draws the block marks
 * that limit inertia taps. Settings become StageSwitches, which pack into a slot number indexing
 * both the cache handles and the uniform locations. Init has to follow SetPlan, because it settles
 * tapMarks, which shapes every variant's text but is not part of the slot number. After that,
 * Advance moves building along frame by frame, and a slot it returns must be primed before Ready
 * offers it for drawing. RunMarks works apart from this chain and needs the current physics
 * texture.
 */
#include "framework/pipeline/main_variants.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "framework/gpu/pass_scope.h"
#include "framework/gpu/passes.h"
#include "framework/gpu/program_constants.h"
#include "framework/gpu/render_target.h"
#include "fx_main_pass_glsl.h"
#include "sdk/ffglex/scoped_bindings.h"
#include "sdk/ffglqs/plugin.h"

namespace fx::pipeline {
namespace {

using Inertia = StageSwitches::Inertia;

constexpr int kBlockSide = gpu::kMarkBlockSide;

// Rounds up so that a partly filled block at the edge still gets its own texel: with 8-texel
// blocks, 270 rows need 34 blocks.
int BlocksFor(int texels) {
    return (texels + kBlockSide - 1) / kBlockSide;
}

}  // namespace

MainStageSettings ReadStageSettings(const MainVariantPlan& plan, const gpu::FrameworkConfig& config,
                                    bool inertiaField) {
    const gpu::ResolvedParameters& p = config.parameters;
    MainStageSettings settings;
    settings.inertia = p.ValueOr(gpu::FrameworkParam::kInertia, 0.0f);
    settings.inertiaField = inertiaField;
    // A null pointer reads as 0. Where the matching switch flag is false the value has no effect,
    // because ChooseStageSwitches then keeps the stage on.
    settings.volume = plan.volume != nullptr ? plan.volume->GetValue() : 0.0f;
    settings.blend = plan.blend != nullptr ? plan.blend->GetValue() : 0.0f;
    settings.studio3D = p.ValueOr(gpu::FrameworkParam::kStudio3D, 0.0f);
    settings.motionMode = p.ValueOr(gpu::FrameworkParam::kMotionMode, 0.0f);
    settings.motion = p.ValueOr(gpu::FrameworkParam::kMotion, 0.0f);
    return settings;
}

StageSwitches ChooseStageSwitches(const MainVariantPlan& plan, const MainStageSettings& s) {
    StageSwitches out;
    out.tapMarks = plan.tapMarks;
    // Written as a negated comparison so that NaN counts as off, as it would in a plain "greater
    // than zero" test.
    if (!plan.flags.genericInertia || !(s.inertia > 0.0f)) {
        out.inertia = Inertia::kOff;
    } else {
        out.inertia = s.inertiaField ? Inertia::kField : Inertia::kTaps;
    }
    // vol3D returns its colour unchanged for amt <= FX_STAGE_ON; anything else (NaN too) lights.
    out.volume = !plan.volumeSwitch || !(s.volume <= gpu::kStageOn);
    // mixWithInput returns the effect alone for an amount of exactly 1.
    out.blend = !plan.blendSwitch || s.blend != 1.0f;
    // Unlike the volume test above, NaN turns this stage and the motion reveal off, since both
    // comparisons then fail.
    out.studio3D = plan.flags.make3D && s.studio3D > gpu::kStageOn;
    out.motionReveal =
        plan.flags.motionReveal && s.motionMode > gpu::kOptionOn && s.motion > gpu::kStageOn;
    return out;
}

bool DrawsEffectResultOnly(const MainVariantPlan& plan, const StageSwitches& stages) {
    return !plan.flags.brandEnabled && !stages.studio3D && !stages.motionReveal;
}

int VariantSlot(const StageSwitches& s) {
    // The inertia form takes the part above the low four bits, and each other switch one bit.
    // Inertia value 1 with blend and studio on gives 16 + 8 + 2 = 26. SlotSwitches undoes this, so
    // the two must change together.
    return static_cast<int>(s.inertia) * 16 + (s.blend ? 8 : 0) + (s.volume ? 4 : 0) +
           (s.studio3D ? 2 : 0) + (s.motionReveal ? 1 : 0);
}

StageSwitches SlotSwitches(int slot, bool tapMarks) {
    StageSwitches s;
    // The clamp keeps an out-of-range slot from producing a value outside the three inertia forms.
    s.inertia = static_cast<Inertia>(std::clamp(slot / 16, 0, 2));
    s.blend = (slot & 8) != 0;
    s.volume = (slot & 4) != 0;
    s.studio3D = (slot & 2) != 0;
    s.motionReveal = (slot & 1) != 0;
    s.tapMarks = tapMarks;
    return s;
}

int NeighbourSlots(const MainVariantPlan& plan, const StageSwitches& s, std::array<int, 5>& out) {
    int n = 0;
    // Writes without a bounds check: the array of five has room for one entry from each of the
    // five tests below. A further switch needs a larger array here and in Advance.
    auto add = [&](StageSwitches t) { out[static_cast<size_t>(n++)] = VariantSlot(t); };
    if (plan.flags.genericInertia) {
        // The flip is not symmetric: the field form leads to off, but off leads to the taps.
        StageSwitches t = s;
        // From off, "Inertia" rising gives the taps (the field form follows the render size,
        // which is not a knob).
        t.inertia = s.inertia == Inertia::kOff ? Inertia::kTaps : Inertia::kOff;
        add(t);
    }
    if (plan.volumeSwitch) {
        StageSwitches t = s;
        t.volume = !s.volume;
        add(t);
    }
    if (plan.blendSwitch) {
        StageSwitches t = s;
        t.blend = !s.blend;
        add(t);
    }
    if (plan.flags.make3D) {
        StageSwitches t = s;
        t.studio3D = !s.studio3D;
        add(t);
    }
    if (plan.flags.motionReveal) {
        StageSwitches t = s;
        t.motionReveal = !s.motionReveal;
        add(t);
    }
    return n;
}

BlockReach InertiaBlockReach(int fieldWidth, int fieldHeight, float resolutionX,
                             float resolutionY) {
    BlockReach r;
    // The larger block count of the two sides, so a reach of this size covers the field along
    // either axis from any block.
    const int whole = std::max(BlocksFor(fieldWidth), BlocksFor(fieldHeight));
    if (!(resolutionX > 0.0f) || !(resolutionY > 0.0f) || !std::isfinite(resolutionX) ||
        !std::isfinite(resolutionY)) {
        r.x = whole;
        r.y = whole;
        return r;
    }
    const double yOverX = static_cast<double>(resolutionY) / static_cast<double>(resolutionX);
    // For a 480 x 270 field at 1920 x 1080, with a reach of 0.04, this is 0.04 * 0.5625 * 480 + 2
    // = 12.8 texels. Divided by 8 and rounded up, that is 2 blocks; the y side comes to the same.
    const double texelsX = gpu::kTapReach * yOverX * fieldWidth + 2.0;
    const double texelsY = gpu::kTapReach * fieldHeight + 2.0;
    // Capped while still a double: a frame far taller than wide makes texelsX larger than any int.
    const double cap = whole;
    r.x = static_cast<int>(std::min(cap, std::ceil(texelsX / kBlockSide)));
    r.y = static_cast<int>(std::min(cap, std::ceil(texelsY / kBlockSide)));
    return r;
}

bool TapMarksFor(bool configured, bool marksOnSoftware, bool softwareRenderer) {
    return configured && (marksOnSoftware || !softwareRenderer);
}

bool MainVariants::Init(gpu::FrameResources& res, const ffglqs::Plugin& plugin,
                        const MainStageSettings& settings) {
    // Cleared first, so that a disabled plan or a failed compile leaves Advance and Ready
    // answering -1. A disabled plan still returns true, since nothing failed.
    usable_ = false;
    if (!plan_.enabled) return true;
    gpu::MainPassObjects& mp = res.mainPass;
    // Starts from the configured value, not from plan_.tapMarks, which an earlier Init may have
    // turned off for another renderer.
    plan_.tapMarks = TapMarksFor(configuredTapMarks_, plan_.marksOnSoftware, res.softwareRenderer);
    // The slots' keys follow the block-mark choice just made.
    handles_ = MissingHandles();
    bool ok = true;
    // Without marks or generic inertia neither program is needed, and ok stays true. If the block
    // program fails, the mark program is not compiled at all.
    if (plan_.tapMarks && plan_.flags.genericInertia) {
        ok = mp.blockProgram.Compile(
                 fx::glsl::kHelperVS,
                 ffglex::WithDefines(fx::glsl::kInertiaBlocksFS, gpu::ProgramConstants())) &&
             mp.markProgram.Compile(fx::glsl::kHelperVS, fx::glsl::kInertiaMarksFS);
        mp.blockPhysTex = mp.blockProgram.FindUniform("physTex");
        mp.blockThreshold = mp.blockProgram.FindUniform("threshold");
        mp.markBlockTex = mp.markProgram.FindUniform("blockTex");
        mp.markReach = mp.markProgram.FindUniform("reach");
    }
    // Without them no variant could take the marks: the full program draws.
    if (!ok) return false;
    // Has to be set before the Advance call below, which does nothing while it is false.
    usable_ = true;
    // The render size, which decides between the taps and the field read, is not known yet:
    // the guess is the taps. The first frame then builds what it wants.
    lastWanted_ = -1;
    Advance(res, plugin, VariantSlot(ChooseStageSwitches(plan_, settings)));
    // Forgets the guess again, so the first real frame counts as settled even if it wants another
    // slot, such as the field form.
    lastWanted_ = -1;
    return true;
}

int MainVariants::HandleFor(gpu::FrameResources& res, int slot) {
    // A reference into handles_, so the assignment below stores the new handle and later calls
    // reuse it instead of adding the variant again.
    int& handle = handles_[static_cast<size_t>(slot)];
    if (handle < 0) {
        handle =
            res.programs.Add({"main variant", VariantDefines(SlotSwitches(slot, plan_.tapMarks))});
    }
    return handle;
}

int MainVariants::Advance(gpu::FrameResources& res, const ffglqs::Plugin& plugin, int wanted) {
    if (!usable_ || !plan_.variantText || wanted < 0 || wanted >= gpu::kMainVariantSlots) return -1;
    // A frame whose settings just changed builds nothing: while a knob moves, frames carry no
    // compile; building goes on once the settings stay put.
    // The first frame after GL setup counts as settled.
    const bool settled = lastWanted_ < 0 || wanted == lastWanted_;
    // Recorded before the early return; otherwise a changed slot would differ from the stored one
    // on every later frame and building would never resume.
    lastWanted_ = wanted;
    if (!settled) return -1;

    // The wanted variant first, then its neighbours. A variant linked without a frame to prime
    // it in (at GL setup) is primed first, when this frame or one switch away needs it.
    std::array<int, 5> neighbours{};
    const int count = NeighbourSlots(plan_, SlotSwitches(wanted, plan_.tapMarks), neighbours);
    std::array<int, 6> slots{};
    std::array<int, 6> handles{};
    slots[0] = wanted;
    for (int k = 0; k < count; ++k) slots[static_cast<size_t>(k + 1)] = neighbours[size_t(k)];
    for (int k = 0; k <= count; ++k) handles[size_t(k)] = HandleFor(res, slots[size_t(k)]);
    // The cache deals in handles, so this maps one back to its slot to assemble the matching text.
    // It captures locals by reference and must not be kept beyond this call.
    const auto texts = [&](int handle) {
        int slot = 0;
        for (int k = 0; k <= count; ++k) {
            if (handles[size_t(k)] == handle) slot = slots[size_t(k)];
        }
        return gpu::ProgramTexts{
            plugin.VertexShader(),
            plugin.BuildFragmentSource(plan_.variantText(SlotSwitches(slot, plan_.tapMarks))),
            plan_.files};
    };
    // Passes just the filled entries. The unused tail of the array holds zeros, which could be
    // mistaken for handles.
    const int linked =
        res.programs.Advance(std::span<const int>(handles.data(), size_t(count) + 1), texts);
    if (linked < 0) return -1;
    int slot = -1;
    for (int k = 0; k <= count; ++k) {
        if (handles[size_t(k)] == linked) slot = slots[size_t(k)];
    }
    if (slot < 0) return -1;  // not one of this frame's (a compile left by other settings)
    const GLuint program = res.programs.Program(linked);
    VariantUniforms& u = uniforms_[static_cast<size_t>(slot)];
    // Locations belong to one linked program, so each variant needs its own set, looked up once
    // here rather than at every draw.
    u.standard = plugin.ResolveStandardLocations(program);
    u.effect = gpu::ResolveEffectUniforms(program);
    u.inertiaMarks = glGetUniformLocation(program, "fxInertiaMarks");
    return slot;
}

bool MainVariants::RunMarks(gpu::FrameResources& res, const ffglqs::Plugin& plugin, GLuint physics,
                            int fieldWidth, int fieldHeight, float resolutionX, float resolutionY) {
    gpu::MainPassObjects& mp = res.mainPass;
    // Checked before any target is made, so a false return here leaves the existing targets as
    // they were.
    if (!mp.blockProgram.IsReady() || !mp.markProgram.IsReady() || physics == 0 ||
        fieldWidth <= 0 || fieldHeight <= 0) {
        return false;
    }
    const int bw = BlocksFor(fieldWidth);
    const int bh = BlocksFor(fieldHeight);
    // Comparing the size of marks alone is enough, because both targets are released and remade
    // together at the same size.
    if (!mp.marks.Exists() || mp.marks.GetWidth() != bw || mp.marks.GetHeight() != bh ||
        !mp.blocks.Exists()) {
        mp.blocks.Release();
        mp.marks.Release();
        if (!gpu::RecreateTarget(mp.blocks, bw, bh, GL_RGBA8) ||
            !gpu::RecreateTarget(mp.marks, bw, bh, GL_RGBA8)) {
            // Drops both even if just one failed, so the next call finds them missing and tries
            // again instead of using half a pair.
            mp.blocks.Release();
            mp.marks.Release();
            return false;
        }
    }
    const BlockReach reach = InertiaBlockReach(fieldWidth, fieldHeight, resolutionX, resolutionY);
    // One pixel per block, for both draws below; the scope puts the old viewport back on return.
    ffglex::ScopedViewport viewport(0, 0, bw, bh);
    {
        // First pass: physics is reduced into blocks. The braces end its bindings before the
        // second pass samples blocks as its input.
        ffglex::ScopedFBOBinding framebuffer(mp.blocks.GetGLID());
        ffglex::ScopedShaderBinding program(mp.blockProgram.GetGLID());
        gpu::PassScope units(gpu::PassName(gpu::Pass::kInertiaBlocks), res.inputNearest.GetGLID());
        units.Bind(0, physics, mp.blockPhysTex);
        glUniform1f(mp.blockThreshold, kInertiaMarkThreshold);
        plugin.ScreenQuad().Draw();
    }
    {
        ffglex::ScopedFBOBinding framebuffer(mp.marks.GetGLID());
        ffglex::ScopedShaderBinding program(mp.markProgram.GetGLID());
        gpu::PassScope units(gpu::PassName(gpu::Pass::kInertiaMarks), res.inputNearest.GetGLID());
        units.Bind(0, mp.blocks.GetTextureID(), mp.markBlockTex);
        // Set while the mark program is bound, since glUniform acts on the current program. A
        // reach of 2 makes a mark look two blocks to each side, so taps starting in a cold block
        // near a hot one are still taken.
        glUniform2i(mp.markReach, reach.x, reach.y);
        plugin.ScreenQuad().Draw();
    }
    return true;
}

}  // namespace fx::pipeline
