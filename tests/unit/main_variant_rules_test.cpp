// Main-program variants without GL: which variant a frame's settings choose (the full program's
// own run-time tests, thresholds included), the neighbours built ahead, when a variant may
// compile vol3D as a pass-through, and the reach of the inertia block marks. What a variant's
// program leaves out is checked on GL (tests/gl/assembled_programs_test.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "framework/assembly.h"
#include "framework/pipeline/main_variants.h"
#include "fx_glsl_meshglobus.h"

namespace {

using fx::StageSwitches;
using Inertia = fx::StageSwitches::Inertia;
using fx::pipeline::ChooseStageSwitches;
using fx::pipeline::MainStageSettings;
using fx::pipeline::MainVariantPlan;

// The four fields are set by position. The cases below tie them to the generic inertia, the studio
// relief, the motion reveal and the brand, in that order, so this effect has inertia and the
// reveal but neither relief nor brand.
constexpr fx::ProgramFlags kMeshglobusFlags{true, false, true, false};

// The blend switch defaults to off, so a test that leaves it out gets plans in which blend stays
// compiled whatever the mix is.
MainVariantPlan Plan(fx::ProgramFlags flags, bool volumeSwitch, bool blendSwitch = false) {
    MainVariantPlan plan;
    plan.enabled = true;
    plan.flags = flags;
    plan.volumeSwitch = volumeSwitch;
    plan.blendSwitch = blendSwitch;
    return plan;
}

// Inertia, studio and reveal are configured and vol3D is switchable, so a stage found off here was
// turned off by its setting. The limits are strict: inertia above 0, volume and studio above
// 0.001, and for the reveal both a mode above 0.5 and a motion above 0.001.
TEST(MainVariantChoice, EachStageIsOffExactlyWhenTheFullProgramSkipsIt) {
    const MainVariantPlan plan = Plan({true, true, true, false}, true);
    struct Case {
        const char* name;
        MainStageSettings settings;  // inertia, field, volume, studio, motion mode, motion
        Inertia inertia;
        bool volume, studio, reveal;
    };
    // A limit is tried at its own value and just above it. Floats near 0.001 lie about 1e-10
    // apart, so 0.0010001f is a distinct, larger value. 1e-30f is still a normal float, which
    // shows that inertia is compared with 0 without any tolerance.
    const Case cases[] = {
        {"all at rest", {0.0f, false, 0.0f, 0.0f, 0.0f, 0.0f}, Inertia::kOff, false, false, false},
        {"smallest inertia",
         {1e-30f, false, 0.0f, 0.0f, 0.0f, 0.0f},
         Inertia::kTaps,
         false,
         false,
         false},
        {"negative inertia",
         {-1.0f, false, 0.0f, 0.0f, 0.0f, 0.0f},
         Inertia::kOff,
         false,
         false,
         false},
        {"inertia from the field",
         {1.0f, true, 0.0f, 0.0f, 0.0f, 0.0f},
         Inertia::kField,
         false,
         false,
         false},
        {"volume at 0.001",
         {0.0f, false, 0.001f, 0.0f, 0.0f, 0.0f},
         Inertia::kOff,
         false,
         false,
         false},
        {"volume just above",
         {0.0f, false, 0.0010001f, 0.0f, 0.0f, 0.0f},
         Inertia::kOff,
         true,
         false,
         false},
        {"studio at 0.001",
         {0.0f, false, 0.0f, 0.001f, 0.0f, 0.0f},
         Inertia::kOff,
         false,
         false,
         false},
        {"studio just above",
         {0.0f, false, 0.0f, 0.0010001f, 0.0f, 0.0f},
         Inertia::kOff,
         false,
         true,
         false},
        {"reveal: mode 0.5",
         {0.0f, false, 0.0f, 0.0f, 0.5f, 1.0f},
         Inertia::kOff,
         false,
         false,
         false},
        {"reveal: motion 0.001",
         {0.0f, false, 0.0f, 0.0f, 1.0f, 0.001f},
         Inertia::kOff,
         false,
         false,
         false},
        {"reveal on",
         {0.0f, false, 0.0f, 0.0f, 1.0f, 0.0010001f},
         Inertia::kOff,
         false,
         false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StageSwitches s = ChooseStageSwitches(plan, c.settings);
        EXPECT_EQ(s.inertia, c.inertia);
        EXPECT_EQ(s.volume, c.volume);
        EXPECT_EQ(s.studio3D, c.studio);
        EXPECT_EQ(s.motionReveal, c.reveal);
    }
}

TEST(MainVariantChoice, StagesTheConfigurationLeavesOutHaveOneState) {
    // No generic inertia, no studio, no reveal, vol3D not switchable: every setting gives the
    // same variant, with vol3D compiled as the effect wrote it.
    const MainVariantPlan plan = Plan({false, false, false, false}, false);
    std::set<int> slots;
    // 0 is under the limits, 0.5 is over those of inertia, volume and studio but only at that of
    // the motion mode, and 2 is over them all and also asks for inertia from the field. With the
    // stages configured these would give different variants.
    for (float v : {0.0f, 0.5f, 2.0f}) {
        const StageSwitches s = ChooseStageSwitches(plan, {v, v > 1.0f, v, v, v, v});
        // At v = 0 a switchable vol3D would be off. Without the switch the setting says nothing
        // about the amount the effect passes, so the stage must stay compiled.
        EXPECT_TRUE(s.volume);
        slots.insert(fx::pipeline::VariantSlot(s));
    }
    EXPECT_EQ(slots.size(), 1u);
}

TEST(MainVariantSlots, EverySlotNamesOneCombinationAndNeighboursDifferInOneSwitch) {
    std::set<int> seen;
    for (int slot = 0; slot < fx::gpu::kMainVariantSlots; ++slot) {
        const StageSwitches s = fx::pipeline::SlotSwitches(slot, true);
        // The round trip is what makes slots distinct: if two slot numbers gave the same switches,
        // VariantSlot could return only one of them. The second argument sets tapMarks, which the
        // slot number does not hold.
        EXPECT_EQ(fx::pipeline::VariantSlot(s), slot);
        seen.insert(slot);
    }
    EXPECT_EQ(seen.size(), size_t(fx::gpu::kMainVariantSlots));

    struct Case {
        fx::ProgramFlags flags;
        bool volumeSwitch, blendSwitch;
        // One neighbour is expected for each switch the plan leaves open. Inertia, reveal, volume
        // and blend give 4, taking away the blend switch leaves 3, adding the studio gives 5, and
        // a plan with nothing open gives 0.
        int neighbours;
    };
    for (const Case& c :
         {Case{kMeshglobusFlags, true, true, 4}, Case{kMeshglobusFlags, true, false, 3},
          Case{{true, true, true, false}, true, true, 5},
          Case{{false, false, false, false}, false, false, 0}}) {
        const MainVariantPlan plan = Plan(c.flags, c.volumeSwitch, c.blendSwitch);
        // These settings turn on each stage the plan has, with inertia by taps. The last value, a
        // mix of 1, turns blend off where it is switchable, so the neighbours are reached from a
        // mixed starting point.
        const StageSwitches from =
            ChooseStageSwitches(plan, {1.0f, false, 0.5f, 0.5f, 1.0f, 1.0f, 1.0f});
        std::array<int, 5> out{};
        const int n = fx::pipeline::NeighbourSlots(plan, from, out);
        // The count is asserted first because only the first n entries of out are filled. The rest
        // are still 0, which is itself a valid slot number.
        ASSERT_EQ(n, c.neighbours);
        for (int k = 0; k < n; ++k) {
            // tapMarks is carried over from the starting variant because the slot alone cannot
            // give it back.
            const StageSwitches t = fx::pipeline::SlotSwitches(out[size_t(k)], from.tapMarks);
            // Each comparison adds 1 when its switch differs. A change of inertia counts once,
            // whichever of its three states it moves between.
            const int changed = (t.inertia != from.inertia) + (t.volume != from.volume) +
                                (t.blend != from.blend) + (t.studio3D != from.studio3D) +
                                (t.motionReveal != from.motionReveal);
            EXPECT_EQ(changed, 1) << "neighbour " << k;
        }
    }
}

// Volume_3D may switch the stage off only if it alone sets the strength of each call. A call with
// a fixed 0.5 would still be visible with the parameter at 0, and a pass-through would lose it.
TEST(VolumeFollowsParameter, OnlyWhenEveryCallPassesVolume3D) {
    struct Case {
        const char* source;
        bool expected;
    };
    // The last argument must be the bare parameter name, for vol3D and vol3DPM alike. Commas
    // inside nested calls, as in f(uv, 2.0), must not be taken for argument breaks. A source
    // without a call, or with an unclosed one, gives false, and so the full stage.
    const Case cases[] = {
        {"c = vol3D(clamp(col, 0.0, 1.0), uv, Volume_3D);", true},
        {"c = vol3DPM(pm, f(uv, 2.0), Volume_3D );", true},
        {"c = vol3D (col, uv, Volume_3D) + vol3DPM(pm, uv, Volume_3D).rgb;", true},
        {"c = vol3D(col, uv, 0.5);", false},
        {"c = vol3D(col, uv, Volume_3D * 0.5);", false},
        {"c = vol3D(col, uv, Volume_3D) + vol3D(col, uv, Amount);", false},
        {"// lit like vol3D\nc = col;", false},
        {"c = col;", false},
        {"c = vol3D(col, uv, Volume_3D", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fx::VolumeFollowsParameter(c.source), c.expected) << c.source;
    }
    // The real shader text has to pass too, since the plans above give this effect a volume
    // switch.
    EXPECT_TRUE(fx::VolumeFollowsParameter(fx::glsl::kMeshglobusFS));
}

// Leaving blend out is right only if the mix returns the effect's colour unchanged, so there is no
// tolerance. 0.99999994f and 1.0000001f are the floats next to 1 on either side, and both keep
// blend. NAN equals nothing, so it keeps blend as well.
TEST(MainVariantChoice, BlendIsOffOnlyForMixOfExactlyOne) {
    struct Case {
        float mix;
        bool blendSwitch;
        bool blend;
    };
    const Case cases[] = {
        {1.0f, true, false}, {0.99999994f, true, true}, {1.0000001f, true, true},
        {0.0f, true, true},  {NAN, true, true},         {1.0f, false, true},
    };
    for (const Case& c : cases) {
        MainStageSettings settings;
        settings.blend = c.mix;
        const StageSwitches s =
            ChooseStageSwitches(Plan(kMeshglobusFlags, true, c.blendSwitch), settings);
        EXPECT_EQ(s.blend, c.blend) << "Mix " << c.mix << (c.blendSwitch ? "" : ", no switch");
    }
}

// The debris copy may skip its clamps only when the main pass wrote the effect's guarded result
// alone: the reveal (which mixes in the input as it came), the studio relief and a brand each
// rule that out; the other switches leave it.
TEST(MainVariantChoice, OnlyTheEffectsOwnResultCountsAsPremultiplied) {
    struct Case {
        const char* what;
        fx::ProgramFlags flags;
        MainStageSettings settings;  // inertia, field, volume, studio, motion mode, motion, mix
        bool effectOnly;
    };
    const fx::ProgramFlags everything{true, true, true, false};
    const fx::ProgramFlags branded{true, true, true, true};
    // The reveal rows differ in one condition each: a motion of 0 is not above 0.001, and a plan
    // without the reveal ignores its settings. In both, the effect's result is still drawn alone.
    const Case cases[] = {
        {"defaults", kMeshglobusFlags, {1, false, 0, 0, 0, 0.5f, 1}, true},
        {"inertia, volume, mix", everything, {1, false, 0.5f, 0, 0, 0, 0.3f}, true},
        {"reveal", kMeshglobusFlags, {1, false, 0, 0, 1, 0.5f, 1}, false},
        {"reveal at motion 0", kMeshglobusFlags, {1, false, 0, 0, 1, 0, 1}, true},
        {"reveal not configured", {true, false, false, false}, {1, false, 0, 0, 1, 1, 1}, true},
        {"studio", everything, {0, false, 0, 0.5f, 0, 0, 1}, false},
        {"brand", branded, {0, false, 0, 0, 0, 0, 1}, false},
    };
    for (const Case& c : cases) {
        const MainVariantPlan plan = Plan(c.flags, true, true);
        // The plan is passed beside the switches because the brand is a program flag and has no
        // switch. In the brand case the stages are all off, and only the plan can tell that
        // something else is drawn.
        EXPECT_EQ(fx::pipeline::DrawsEffectResultOnly(plan, ChooseStageSwitches(plan, c.settings)),
                  c.effectOnly)
            << c.what;
    }
}

// This is the vol3D rule applied to mixWithInput. A call with its own 0.5 would still show the
// input when Mix is 1, so blend could not be left out.
TEST(BlendFollowsParameter, OnlyWhenEveryCallPassesMix) {
    struct Case {
        const char* source;
        bool expected;
    };
    const Case cases[] = {
        {"m = mixWithInput(fxUV0 / maxUV, lit, clamp(alpha, 0.0, 1.0), Mix);", true},
        {"m = mixWithInput (p, c, a, Mix ) + mixWithInput(p, f(c, 2.0), a, Mix);", true},
        {"m = mixWithInput(p, c, a, 0.5);", false},
        {"m = mixWithInput(p, c, a, Mix * 0.5);", false},
        {"m = mixWithInput(p, c, a, Mix) + mixWithInput(p, c, a, Amount);", false},
        {"// blended as mixWithInput does\nm = c;", false},
        {"m = c;", false},
        {"m = mixWithInput(p, c, a, Mix", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fx::BlendFollowsParameter(c.source), c.expected) << c.source;
    }
    EXPECT_TRUE(fx::BlendFollowsParameter(fx::glsl::kMeshglobusFS));
}

TEST(InertiaBlockReach, CoversTheTapsAndTheBilinearFootprintInWholeBlocks) {
    struct Case {
        int fieldW, fieldH;
        float resX, resY;
        int x, y;
    };
    // 0.04 frame heights in field texels, x scaled by height / width, plus 2 texels, over 8.
    const Case cases[] = {
        {480, 270, 1920.0f, 1080.0f, 2, 2},  // 10.8 + 2 texels each way
        {480, 120, 400.0f, 100.0f, 1, 1},    // 4.8 + 2
        {480, 853, 1080.0f, 1920.0f, 5, 5},  // 34.1 + 2
        {480, 16, 480.0f, 16.0f, 1, 1},      // 0.64 + 2
        {480, 270, 0.0f, 1080.0f, 60, 60},   // no resolution: the whole field
        // A frame 1 wide and 2^32 - 1 tall: x reaches past any int before the cap, y is small.
        {480, 16, 1.0f, 4294967295.0f, 60, 1},
    };
    for (const Case& c : cases) {
        const auto r = fx::pipeline::InertiaBlockReach(c.fieldW, c.fieldH, c.resX, c.resY);
        EXPECT_EQ(r.x, c.x) << c.fieldW << "x" << c.fieldH;
        EXPECT_EQ(r.y, c.y) << c.fieldW << "x" << c.fieldH;
    }
}

// The block marks save only where a GPU branches per block: a software renderer (named by its
// renderer string) leaves them out unless the faithful "inertia-marks" keeps them.
TEST(InertiaBlockMarks, LeftOutOnASoftwareRendererUnlessKept) {
    const std::pair<const char*, bool> renderers[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer (swrast)", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", false},
        {"", false},
    };
    for (const auto& [renderer, software] : renderers) {
        EXPECT_EQ(fx::pipeline::NamesSoftwareRenderer(renderer), software) << renderer;
    }
    struct Case {
        bool configured, marksOnSoftware, software, marks;
    };
    const Case cases[] = {
        {true, false, false, true},    // a GPU keeps them
        {true, false, true, false},    // a software renderer leaves them out
        {true, true, true, true},      // unless the faithful form keeps them
        {false, false, false, false},  // the taps everywhere ("inertia-taps") take no marks
        {false, true, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fx::pipeline::TapMarksFor(c.configured, c.marksOnSoftware, c.software), c.marks)
            << c.configured << c.marksOnSoftware << c.software;
    }
}

}  // namespace
