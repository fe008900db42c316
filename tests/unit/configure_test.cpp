// What configuration decides, without GL: the parameter table the host will see, the feature
// flags, the assembled texts, the optional features and the CPU-side parameter reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "effects/meshglobus/IMAG_Meshglobus.h"
#include "framework/assembly.h"
#include "framework/gpu/forms.h"
#include "framework/gpu/program_constants.h"
#include "fx_glsl_meshglobus.h"
#include "meshglobus_parameters.h"
#include "tools/fxhost/allocation_watch.h"

namespace {

using ffglqs::Param;
using ffglqs::ParamRange;
using Names = std::vector<std::string>;

// Holds none of the words configuration searches a source for ("inertia", "bodyVel", "motionAt",
// "motionField"), so an effect built on it gets the generic inertia and counts as not reading the
// motion field. A case that needs one of these puts its own line in front.
constexpr const char kPlainSource[] = "void main() { fragColor = texture(inputTexture, i_uv); }\n";

// Declared ahead because EffectSetup stores a callback that takes a TestEffect&, while
// TestEffect's constructor takes an EffectSetup.
class TestEffect;

// An effect of the family built from a test's description: its own range parameters, its
// source, optional features asked for before Configure, and the three settings.
struct EffectSetup {
    // Left implicit on purpose of use: the case tables write a setup as nested braces, so
    // {{"Amount"}, source, true} gives the own names, the source and make3D in that order. The
    // other settings are assigned to the fields afterwards.
    EffectSetup(Names ownNames = {}, std::string effectSource = kPlainSource, bool with3D = false)
        : own(std::move(ownNames)), source(std::move(effectSource)), make3D(with3D) {}
    // Names in host order; each becomes a range parameter over 0..1 with default 0.5.
    Names own;
    std::string source;
    bool make3D;
    int autoMaterial = 0;
    ScopeDefault scopeDefault = ScopeDefault::kFullFrame;
    // Runs after the own parameters are added and before Configure, the stretch in which the
    // Enable calls are accepted. Left empty, it is skipped.
    std::function<void(TestEffect&)> beforeConfigure;
};

// Goes through the same steps as a real effect of the family, with the choices taken from an
// EffectSetup. The using declarations at the end let the tests call Configure and the Enable
// functions from outside, also at the wrong time, to see them refused.
class TestEffect : public FXBase {
  public:
    explicit TestEffect(const EffectSetup& setup) {
        // The own parameters go in first: that puts them ahead of the framework's in host order,
        // and Configure has to find an own "Motion_Sens" already there to leave the motion group
        // out.
        for (const std::string& name : setup.own) {
            AddParam(ParamRange::Create(name, 0.5f, {0.0f, 1.0f}));
        }
        // The test is needed because calling an empty std::function throws.
        if (setup.beforeConfigure) setup.beforeConfigure(*this);
        Configure(setup.source, setup.make3D, setup.autoMaterial, setup.scopeDefault);
    }
    using FXBase::Configure;
    using FXBase::EnableBrand;
    using FXBase::EnableHistory;
    using FXBase::EnablePre;
    using FXBase::EnableState;
};

// The order of GetParams is kept, so comparing the result with a list checks the order and the
// absence of extra parameters as well as the names.
Names NamesOf(const FXBase& effect) {
    Names out;
    for (const auto& p : effect.GetParams()) out.push_back(p->GetName());
    return out;
}

// The head of a main program configured with these switches.
std::string Defines(bool inertia, bool make3D, bool reveal, bool brand) {
    // Four bools by position: inertia, 3D, reveal, brand. Swapping two still compiles, so keep the
    // order in step with ProgramFlags.
    return fx::ProgramDefines({inertia, make3D, reveal, brand}).Text();
}

// compare() clips the range to the length of the text, so a text shorter than the prefix gives
// false and does not throw.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Added as a whole or not at all: an effect with a "Motion_Sens" of its own gets none of the four.
const Names kMotionGroup = {"Motion_Mode", "Motion", "Motion_Sens", "Motion_Decay"};
// Added for every effect, after the motion group and "Studio_3D" where those exist. The order is
// part of the expectation, since hosts address parameters by index.
const Names kFrameworkTail = {"Debris",  "Collide", "Ground",      "Material", "Edge_Smooth",
                              "Inertia", "Scope",   "Mask_Source", "Luma_Key", "Render_Scale"};

// Joins the lists in the order given and drops no duplicates, so a name held by both the effect
// and the framework would appear twice.
Names Concat(std::initializer_list<Names> parts) {
    Names out;
    for (const Names& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ---- Meshglobus ---------------------------------------------------------------------------

TEST(ConfigureMeshglobus, TwentyOneParametersAsTheHostSeesThem) {
    // The expected rows are in host order: row i is compared with parameter i.
    const std::vector<fxtest::ExpectedParam>& rows = fxtest::MeshglobusParameters();
    IMAG_Meshglobus effect;
    // Fatal, because the loop uses the row index on the effect and dereferences what it gets.
    ASSERT_EQ(effect.GetNumParams(), rows.size());
    for (uint32_t i = 0; i < rows.size(); ++i) {
        const fxtest::ExpectedParam& row = rows[i];
        const Param* p = effect.GetParam(i);
        SCOPED_TRACE(row.name);
        EXPECT_EQ(p->GetName(), row.name);
        EXPECT_EQ(p->GetDisplayName(), row.display);
        EXPECT_FALSE(p->HasPendingEvent());  // display names are set silently
        // The default and the current value are checked apart: a fresh effect must start at the
        // default and not merely report it.
        EXPECT_EQ(p->GetDefault(), row.def);
        EXPECT_EQ(p->GetValue(), row.def);
        // A row without options describes a range, and only then do its min and max count.
        if (row.options.empty()) {
            EXPECT_EQ(p->GetType(), ffgl::kParamStandard);
            EXPECT_EQ(p->GetMin(), row.min);
            EXPECT_EQ(p->GetMax(), row.max);
        } else {
            EXPECT_EQ(p->GetType(), ffgl::kParamOption);
            // Fatal, so that the element index below stays within what the parameter has.
            ASSERT_EQ(p->GetNumElements(), row.options.size());
            for (size_t k = 0; k < row.options.size(); ++k) {
                ASSERT_NE(p->GetElementName(k), nullptr);
                EXPECT_EQ(*p->GetElementName(k), row.options[k]);
            }
        }
    }
}

TEST(ConfigureMeshglobus, FlagsAndProgramText) {
    IMAG_Meshglobus effect;
    // The flags follow from the source and the settings together: the source names neither
    // "inertia" nor "bodyVel", which leaves the generic inertia on, and the motion group is
    // present, which turns on the motion passes and the reveal.
    EXPECT_TRUE(effect.IsConfigured());
    EXPECT_TRUE(effect.MotionPasses());
    EXPECT_TRUE(effect.MotionReveal());
    EXPECT_TRUE(effect.GenericInertia());
    EXPECT_FALSE(effect.BrandEnabled());
    EXPECT_EQ(effect.AutoMaterial(), 6);
    // The effect asks for none of the optional features, so their flags are off, the echo count is
    // 0 and the two side programs have no text at all.
    EXPECT_FALSE(effect.PreEnabled());
    EXPECT_FALSE(effect.MemoryEnabled());
    EXPECT_EQ(effect.EchoCount(), 0);
    EXPECT_TRUE(effect.PreProgramText().empty());
    EXPECT_TRUE(effect.StateProgramText().empty());

    const std::string& text = effect.MainProgramText();
    // Only the start is compared, because the head goes on with the shared constants after these
    // switches.
    EXPECT_TRUE(StartsWith(text, Defines(true, false, true, false))) << text.substr(0, 120);
    // The effect's own source went in (main renamed, coordinate redirected), not a stand-in.
    EXPECT_EQ(text, fx::AssembleMainProgram(fx::glsl::kMeshglobusFS, {true, false, true, false}));
    // The comparison above runs the same assembler on both sides, so a rename missing from both
    // would pass it. This literal does not depend on the assembler.
    EXPECT_NE(text.find("void fxMainQor()"), std::string::npos);
}

// ---- Decisions for other effects of the family ---------------------------------------------

struct DecisionCase {
    // One effect description and what configuration must decide from it. The label goes into the
    // failure trace.
    const char* label;
    EffectSetup setup;
    // The full list in host order, own names first.
    Names expectedNames;
    // In these cases the first two flags go together, both following the presence of the motion
    // group. The third is false where the source contains "inertia" or "bodyVel", found as plain
    // text with letter case counting, even in a comment or inside a longer word.
    bool motionPasses, motionReveal, genericInertia;
};

TEST(ConfigureDecisions, ParameterOrderAndFeatureFlags) {
    const std::string studio = "Studio_3D";
    const DecisionCase cases[] = {
        {"own Motion_Sens: no motion group",
         {{"Amount", "Motion_Sens"}},
         Concat({{"Amount", "Motion_Sens"}, kFrameworkTail}),
         false,
         false,
         true},
        {"no own parameters: motion group at 0..3",
         {{}},
         Concat({kMotionGroup, kFrameworkTail}),
         true,
         true,
         true},
        {"a lower-case look-alike of Motion_Sens is not the effect's own",
         {{"motion_sens"}},
         Concat({{"motion_sens"}, kMotionGroup, kFrameworkTail}),
         true,
         true,
         true},
        {"inertia in a comment",
         {{"Amount"}, "// follows the body's inertia\n" + std::string(kPlainSource)},
         Concat({{"Amount"}, kMotionGroup, kFrameworkTail}),
         true,
         true,
         false},
        {"bodyVel inside a longer name",
         {{"Amount"}, "float mybodyVelX;\n" + std::string(kPlainSource)},
         Concat({{"Amount"}, kMotionGroup, kFrameworkTail}),
         true,
         true,
         false},
        {"Inertia with a capital does not count",
         {{"Amount"}, "// reads Inertia and BodyVel\n" + std::string(kPlainSource)},
         Concat({{"Amount"}, kMotionGroup, kFrameworkTail}),
         true,
         true,
         true},
        {"make3D: Studio_3D after the motion group, ahead of Debris",
         {{"Amount"}, kPlainSource, true},
         Concat({{"Amount"}, kMotionGroup, {studio}, kFrameworkTail}),
         true,
         true,
         true},
        {"make3D with own Motion_Sens: Studio_3D right after the effect's parameters",
         {{"Motion_Sens"}, kPlainSource, true},
         Concat({{"Motion_Sens"}, {studio}, kFrameworkTail}),
         false,
         false,
         true},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.label);
        TestEffect effect(c.setup);
        EXPECT_EQ(NamesOf(effect), c.expectedNames);
        EXPECT_EQ(effect.MotionPasses(), c.motionPasses);
        EXPECT_EQ(effect.MotionReveal(), c.motionReveal);
        EXPECT_EQ(effect.GenericInertia(), c.genericInertia);
        // The brand switch is false throughout because no case here asks for it before Configure.
        // The 3D switch is the setup's own setting passed through.
        const std::string defines =
            Defines(c.genericInertia, c.setup.make3D, c.motionReveal, false);
        EXPECT_TRUE(StartsWith(effect.MainProgramText(), defines))
            << effect.MainProgramText().substr(0, 120);
        // Own and framework parameters follow one naming rule. The second check is independent of
        // DisplayNameFor: were the rule to let an underscore through, the first would still agree
        // with itself.
        for (const auto& p : effect.GetParams()) {
            EXPECT_EQ(p->GetDisplayName(), FXBase::DisplayNameFor(p->GetName()));
            EXPECT_EQ(p->GetDisplayName().find('_'), std::string::npos) << p->GetName();
        }
    }
}

TEST(ConfigureDecisions, ScopeDefaultPicksScopeAndMaskSource) {
    struct Case {
        // Kept as an int so that the table can hold values outside the enumeration, such as -1 and
        // 7, which are cast on the way in.
        int scopeDefault;
        float scope, maskSource;
    } cases[] = {
        {0, 1.0f, 0.0f},   // person keyed by alpha
        {1, 1.0f, 1.0f},   // person keyed by luma
        {2, 0.0f, 0.0f},   // full frame
        {-1, 1.0f, 0.0f},  // anything else behaves like 0
        {7, 1.0f, 0.0f},
    };
    // The table writes the enumerators as bare numbers. Renumbering the enumeration stops the
    // build here, where otherwise the rows would quietly test another setting.
    static_assert(static_cast<int>(ScopeDefault::kPersonAlpha) == 0 &&
                  static_cast<int>(ScopeDefault::kPersonLuma) == 1 &&
                  static_cast<int>(ScopeDefault::kFullFrame) == 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scopeDefault);
        EffectSetup setup;
        setup.scopeDefault = static_cast<ScopeDefault>(c.scopeDefault);
        TestEffect effect(setup);
        ASSERT_NE(effect.GetParam(std::string_view("Scope")), nullptr);
        EXPECT_EQ(effect.GetParam(std::string_view("Scope"))->GetDefault(), c.scope);
        // The fallback -1 is no expected value, so a parameter that is not found cannot pass for a
        // 0 or a 1.
        EXPECT_EQ(effect.ParamOr("Scope", -1.0f), c.scope);
        EXPECT_EQ(effect.GetParam(std::string_view("Mask_Source"))->GetDefault(), c.maskSource);
        EXPECT_EQ(effect.ParamOr("Mask_Source", -1.0f), c.maskSource);
    }
}

// Every framework parameter a host sees is a row of the one table, as the table states it;
// the scope default only changes the defaults of "Scope" and "Mask_Source".
TEST(ConfigureDecisions, FrameworkParametersAreTheTableRows) {
    using fx::gpu::FrameworkParam;
    // Chosen so that every table row turns up: no own "Motion_Sens", which brings in the motion
    // group, and make3D on, which brings in "Studio_3D". The single own parameter shifts the
    // framework's by one.
    EffectSetup setup({"Amount"}, kPlainSource, true);
    setup.scopeDefault = ScopeDefault::kPersonLuma;
    TestEffect effect(setup);
    ASSERT_EQ(effect.GetNumParams(), 1u + fx::gpu::kFrameworkParamCount);
    for (int i = 0; i < fx::gpu::kFrameworkParamCount; ++i) {
        const fx::gpu::FrameworkParameter& row = fx::gpu::kFrameworkParameters[i];
        SCOPED_TRACE(row.name);
        // The lookups by id depend on this: moving a row without moving its enumerator would make
        // an id reach the wrong parameter.
        EXPECT_EQ(static_cast<int>(row.id), i);  // the table is indexed by its ids
        // Index 0 is "Amount", so table row i is host parameter i + 1.
        const Param* p = effect.GetParam(static_cast<uint32_t>(i + 1));
        EXPECT_EQ(p->GetName(), row.name);
        EXPECT_EQ(p->GetDisplayName(), row.displayName);
        EXPECT_EQ(FXBase::DisplayNameFor(row.name), row.displayName);
        float expectedDefault = row.defaultValue;
        // The setup's kPersonLuma overrides both of these defaults with 1; the other rows keep the
        // table's value.
        if (row.id == FrameworkParam::kScope) expectedDefault = 1.0f;       // person
        if (row.id == FrameworkParam::kMaskSource) expectedDefault = 1.0f;  // luma
        EXPECT_EQ(p->GetDefault(), expectedDefault);
        if (row.kind == fx::gpu::ParamKind::kRange) {
            EXPECT_EQ(p->GetType(), ffgl::kParamStandard);
            EXPECT_EQ(p->GetMin(), row.min);
            EXPECT_EQ(p->GetMax(), row.max);
            EXPECT_TRUE(row.options.empty());
        } else {
            EXPECT_EQ(p->GetType(), ffgl::kParamOption);
            ASSERT_EQ(p->GetNumElements(), row.options.size());
            for (size_t k = 0; k < row.options.size(); ++k)
                EXPECT_EQ(*p->GetElementName(k), row.options[k]);
        }
        // The configuration resolved this very object for the frame to read.
        EXPECT_EQ(effect.Config().parameters.Get(row.id), p);
    }
    // "Delay" is no framework parameter. It resolves only where the effect itself has one, and
    // this effect has just "Amount".
    EXPECT_EQ(effect.Config().parameters.delay, nullptr);
}

// The frame reads the parameters the configuration resolved: the effect's own "Motion_Sens"
// (first in host order) and "Delay" where it has them, nothing where nobody has one, and always
// the current value.
TEST(ConfigureDecisions, ResolvedParametersAreThePluginsOwnObjects) {
    using fx::gpu::FrameworkParam;
    // Both names matter to the resolver: the own "Motion_Sens" takes the place of the framework's
    // and keeps the motion group out, and "Delay" has a slot of its own.
    TestEffect effect({{"Motion_Sens", "Delay"}});
    const fx::gpu::ResolvedParameters& params = effect.Config().parameters;
    EXPECT_EQ(params.Get(FrameworkParam::kMotionSens), effect.GetParam(0u));
    EXPECT_EQ(params.delay, effect.GetParam(1u));
    // An absent parameter resolves to null. Value then gives an empty optional and ValueOr the
    // caller's fallback, so a reader needs no null check of its own.
    EXPECT_EQ(params.Get(FrameworkParam::kMotionMode), nullptr);  // no motion group
    EXPECT_EQ(params.Get(FrameworkParam::kStudio3D), nullptr);
    EXPECT_FALSE(params.Value(FrameworkParam::kMotion).has_value());
    EXPECT_EQ(params.ValueOr(FrameworkParam::kMotion, 0.25f), 0.25f);

    // Two own parameters come first, and five table rows are missing ahead of this one: the four
    // of the motion group and "Studio_3D". "Luma_Key" is row 13 of the table, so its host index is
    // 2 + 13 - 5 = 10.
    const uint32_t luma = 2u + static_cast<uint32_t>(FrameworkParam::kLumaKey) - 5u;
    // Fatal, since a changed table order would make the lines below set and judge some other
    // parameter.
    ASSERT_EQ(effect.GetParam(luma)->GetName(), "Luma_Key");
    // Set after configuration, through the host's own entry. Reading 0.7 back below shows that the
    // resolved entry is the live object and not a copy of its value at Configure.
    effect.SetFloatParameter(luma, 0.7f);
    EXPECT_EQ(params.ValueOr(FrameworkParam::kLumaKey, 0.0f), 0.7f);
    EXPECT_EQ(params.Value(FrameworkParam::kLumaKey), std::optional<float>(0.7f));
}

TEST(ConfigureDecisions, AutoMaterialIsClampedToTheTenMaterials) {
    const std::pair<int, int> cases[] = {{-3, 0},
                                         {0, 0},
                                         {6, 6},
                                         {9, 9},
                                         {12, 9},
                                         {std::numeric_limits<int>::min(), 0},
                                         {std::numeric_limits<int>::max(), 9}};
    // Values within 0..9 pass unchanged and the rest go to the nearer end, so 12 gives 9 and -3
    // gives 0. The limits of int check that the extremes do not wrap.
    for (const auto& [given, stored] : cases) {
        EffectSetup setup;
        setup.autoMaterial = given;
        EXPECT_EQ(TestEffect(setup).AutoMaterial(), stored) << given;
    }
}

TEST(ConfigureDecisions, ReferencePassListNamesTheFaithfulPasses) {
    using fx::gpu::Form;
    using fx::gpu::kForms;
    using fx::gpu::ParseReferencePasses;
    using fx::gpu::ReferencePasses;
    // Walks the form table, so the result is in table order whatever the order of the list. The
    // expectations below must be written in table order too: "inertia-taps,history,gradients" is
    // expected with the gradients first.
    auto selected = [](const ReferencePasses& r) {
        std::vector<Form> out;
        for (const auto& row : kForms) {
            if (r.Faithful(row.id)) out.push_back(row.id);
        }
        return out;
    };
    // Every row's own name selects that row alone, and no other row answers to it.
    for (const auto& row : kForms) {
        // Filled beforehand, so that the check for an empty string proves the parser clears it
        // when all names are known.
        std::string unknown = "stale";
        EXPECT_EQ(selected(ParseReferencePasses(row.faithful, &unknown)), std::vector<Form>{row.id})
            << row.faithful;
        EXPECT_EQ(unknown, "") << row.faithful;
    }
    std::vector<Form> every;
    for (const auto& row : kForms) every.push_back(row.id);
    const struct {
        // Names are separated by commas and the blanks around them are dropped. "all" selects
        // every form, also when other names stand beside it.
        const char* list;
        std::vector<Form> expected;
        // The names nobody answers to, joined by commas in the order given. The empty name between
        // two commas is left out: "Physics,,unknown" reports "Physics,unknown".
        const char* unknown;
    } rows[] = {
        {"", {}, ""},
        {"all", every, ""},
        {" all ,physics", every, ""},
        {"main, debris", {Form::kMainVariant, Form::kDebrisTiled}, ""},
        {"inertia-taps,history,gradients",
         {Form::kGradientPrepass, Form::kMarkedTaps, Form::kHistoryTwoPasses},
         ""},
        {"debris-copy, debris", {Form::kDebrisTiled, Form::kDebrisCopyBlit}, ""},
        {"debris-copy-nearest", {Form::kDebrisCopyNearest}, ""},
        // Letter case counts; near misses and empty names select nothing.
        {"Physics,,unknown,all-but,input-pixel,debris-copies",
         {},
         "Physics,unknown,all-but,input-pixel,debris-copies"},
        {"blur,bogus", {Form::kFlatMaskBlur}, "bogus"},
    };
    for (const auto& row : rows) {
        std::string unknown;
        EXPECT_EQ(selected(ParseReferencePasses(row.list, &unknown)), row.expected) << row.list;
        EXPECT_EQ(unknown, row.unknown) << row.list;
    }
}

// Every row of the form table stands on its own: its own enum value at its own place, a
// faithful name no other row has (and not "all"), a pass, words for when it runs and the GPU
// reads of both forms.
TEST(ConfigureDecisions, FormTableRowsAreCompleteAndNamedOnce) {
    using fx::gpu::kForms;
    std::set<std::string> names;
    for (size_t k = 0; k < std::size(kForms); ++k) {
        const auto& row = kForms[k];
        SCOPED_TRACE(row.faithful);
        // Position and enum value agree, so walking the table yields the forms in ascending order.
        // The sorted expectations in the test of the frame facts rest on that.
        EXPECT_EQ(static_cast<size_t>(row.id), k);
        // insert() reports false in its second member when the name is already there.
        EXPECT_TRUE(names.insert(row.faithful).second) << "faithful name used twice";
        // "all" is taken by the parser for the whole table, and a comma ends a name, so a row
        // using either could not be selected alone.
        EXPECT_STRNE(row.faithful, "all");
        EXPECT_EQ(std::string(row.faithful).find(','), std::string::npos);
        EXPECT_EQ(std::string(row.faithful).find(' '), std::string::npos);
        for (const char* text : {fx::gpu::PassName(row.pass), row.name, row.eligible, row.reads})
            EXPECT_GT(std::string(text).size(), 2u);
        EXPECT_NE(row.eligibleFor, nullptr);
        EXPECT_GE(row.tolerance.steps, 0);
    }
}

// An unknown name in the environment is said once on the standard error stream, however many
// instances read it; the known names in the same list still count.
TEST(ConfigureDecisions, UnknownReferencePassIsReportedOnce) {
    // A known and an unknown name in one list: the first must still select its form though the
    // second is refused. The last argument replaces a value the test run may have been started
    // with.
    setenv("FX_REFERENCE_PASSES", "history,no-such-pass", 1);
    // Must come before the first read, since that is the one that writes the message.
    testing::internal::CaptureStderr();
    const fx::gpu::ReferencePasses first = fx::gpu::ReferencePassesFromEnvironment();
    const fx::gpu::ReferencePasses second = fx::gpu::ReferencePassesFromEnvironment();
    const std::string said = testing::internal::GetCapturedStderr();
    // Removed before the checks, so that effects built by later tests do not pick up the
    // selection.
    unsetenv("FX_REFERENCE_PASSES");
    EXPECT_TRUE(first.Faithful(fx::gpu::Form::kHistoryTwoPasses));
    EXPECT_EQ(first, second);
    EXPECT_NE(said.find("\"no-such-pass\""), std::string::npos) << said;
    // Looks for a second mention behind the first, which bounds the count from above. Where the
    // variable is not mentioned at all, npos + 1 wraps to 0 and the search again finds nothing, so
    // that the message was written is for the check above to show.
    EXPECT_EQ(said.find("FX_REFERENCE_PASSES", said.find("FX_REFERENCE_PASSES") + 1),
              std::string::npos)
        << "said more than once: " << said;
}

// The motion field has a reader in the effect only where its own text names the field or its
// accessor; the Meshglobus effect names neither, so its motion pass runs only under debris.
TEST(ConfigureDecisions, TheEffectReadsTheMotionFieldOnlyWhereItsTextNamesIt) {
    // The search is over plain text: a mention in a comment counts as a reader, which at worst
    // keeps a pass that was not needed. The bare word "motion" does not count.
    const std::pair<const char*, bool> cases[] = {
        {"void main() { fragColor = texture(inputTexture, i_uv); }\n", false},
        {"void main() { fragColor = motionAt(i_uv); }\n", true},
        {"void main() { fragColor = texture(motionField, i_uv); }\n", true},
        {"// motionAt is left out on purpose\nvoid main() { fragColor = vec4(0.0); }\n", true},
        {"void main() { fragColor = vec4(motion); }\n", false},
    };
    for (const auto& [source, reads] : cases) {
        TestEffect effect({{"Amount"}, source});
        EXPECT_EQ(effect.Config().effectReadsMotion, reads) << source;
    }
    EXPECT_FALSE(IMAG_Meshglobus().Config().effectReadsMotion);
}

TEST(ConfigureDecisions, ConfiguringTwiceChangesNothing) {
    TestEffect effect({{"Amount"}});
    // Copies, not references: a second Configure that rewrote the text would otherwise be compared
    // with itself.
    const Names before = NamesOf(effect);
    const std::string text = effect.MainProgramText();
    // Every argument differs from the first call in a way that would show: "inertia" in the source
    // would turn the generic inertia off, make3D would add "Studio_3D", and the material would
    // become 9.
    effect.Configure("void main() { fragColor = vec4(inertia); }\n", true, 9,
                     ScopeDefault::kPersonLuma);
    EXPECT_EQ(NamesOf(effect), before);
    EXPECT_EQ(effect.MainProgramText(), text);
    EXPECT_TRUE(effect.GenericInertia());
    EXPECT_EQ(effect.AutoMaterial(), 0);
}

// ---- Optional features ---------------------------------------------------------------------

constexpr const char kPreStateSource[] =
    "vec4 fxPre(vec2 uv) { return texture(inputTexture, uv * maxUV); }\n"
    "vec4 fxState(vec2 uv) { return vec4(uv, 0.0, 1.0); }\n"
    "void main() { fragColor = texture(inputTexture, i_uv); }\n";

TEST(ConfigureFeatures, PreAndStateTextsExistOnlyWhenEnabled) {
    struct Case {
        const char* label;
        bool pre, state;
    } cases[] = {{"neither", false, false},
                 {"pre", true, false},
                 {"state", false, true},
                 {"both", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EffectSetup setup{{"Amount"}, kPreStateSource};
        // Capturing the case by reference is fine here, as the callback runs inside the TestEffect
        // constructor in the same round of the loop.
        setup.beforeConfigure = [&](TestEffect& e) {
            if (c.pre) {
                EXPECT_TRUE(e.EnablePre());
            }
            if (c.state) {
                EXPECT_TRUE(e.EnableState());
            }
        };
        TestEffect effect(setup);
        EXPECT_EQ(effect.PreEnabled(), c.pre);
        EXPECT_EQ(effect.MemoryEnabled(), c.state);
        // A feature that was not asked for must leave its text empty, even though this source
        // defines both fxPre and fxState: the request decides, not the source.
        EXPECT_EQ(effect.PreProgramText(), c.pre ? fx::AssemblePreProgram(kPreStateSource) : "");
        EXPECT_EQ(effect.StateProgramText(),
                  c.state ? fx::AssembleStateProgram(kPreStateSource) : "");
        if (c.pre) {
            // A literal check beside the comparison with the assembler, which would agree with
            // itself if the define were lost on both sides.
            EXPECT_NE(effect.PreProgramText().find("#define FX_PRE 1"), std::string::npos);
        }
        if (c.state) {
            EXPECT_NE(effect.StateProgramText().find("#define FX_STATE 1"), std::string::npos);
        }
        // The main program is the same whichever extra texts exist.
        EXPECT_EQ(effect.MainProgramText(),
                  fx::AssembleMainProgram(kPreStateSource, {true, false, true, false}));
    }
}

TEST(ConfigureFeatures, SettingsAreKeptClampedOrDefaulted) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EffectSetup setup;
    setup.beforeConfigure = [&](TestEffect& e) {
        // The values differ from the defaults, so a setting that was dropped shows: the scale here
        // is 0.25 where the default is 0.5.
        e.EnablePre(0.25f, 2.0e6, 640, 360);
        e.EnableState(0.5f, 3);
        e.EnableHistory(3, 0.75f, 0.2f);
        e.EnableBrand();
    };
    TestEffect chosen(setup);
    EXPECT_EQ(chosen.PreScale(), 0.25f);
    EXPECT_EQ(chosen.PrePixelBudget(), 2.0e6);
    EXPECT_EQ(chosen.PreFixedWidth(), 640);
    EXPECT_EQ(chosen.PreFixedHeight(), 360);
    EXPECT_EQ(chosen.MemoryScale(), 0.5f);
    EXPECT_EQ(chosen.MemoryPassesPerFrame(), 3);
    EXPECT_EQ(chosen.EchoCount(), 3);
    EXPECT_EQ(chosen.EchoScale(), 0.75f);
    EXPECT_EQ(chosen.EchoInterval(), 0.2f);
    EXPECT_TRUE(chosen.BrandEnabled());
    EXPECT_TRUE(StartsWith(chosen.MainProgramText(), Defines(true, false, true, true)));

    // Unusable values: scales, budgets and intervals keep their defaults, a half-given fixed
    // size means none, passes are at least 1, the echo count is clamped to 0..4.
    setup.beforeConfigure = [&](TestEffect& e) {
        // A height of 0 beside a width of 640 is a half-given size, and both must read back as 0.
        // Keeping the 640 would leave a size no target can have.
        e.EnablePre(nan, -5.0, 640, 0);
        e.EnableState(-1.0f, 0);
        // Each argument is off in its own way: 9 is above the limit and becomes 4, while the
        // infinite scale and the zero interval fall back to 0.5 and 0.1.
        e.EnableHistory(9, inf, 0.0f);
    };
    TestEffect odd(setup);
    EXPECT_EQ(odd.PreScale(), 0.5f);
    EXPECT_EQ(odd.PrePixelBudget(), 1036800.0);
    EXPECT_EQ(odd.PreFixedWidth(), 0);
    EXPECT_EQ(odd.PreFixedHeight(), 0);
    EXPECT_EQ(odd.MemoryScale(), 1.0f);
    EXPECT_EQ(odd.MemoryPassesPerFrame(), 1);
    EXPECT_EQ(odd.EchoCount(), 4);
    EXPECT_EQ(odd.EchoScale(), 0.5f);
    EXPECT_EQ(odd.EchoInterval(), 0.1f);
    // The lower end of the echo count needs an effect of its own, because the Enable calls work
    // only before Configure.
    setup.beforeConfigure = [](TestEffect& e) { e.EnableHistory(-2); };
    EXPECT_EQ(TestEffect(setup).EchoCount(), 0);
}

TEST(ConfigureFeatures, AskingAfterConfigureIsRefused) {
    // The source has both fxPre and fxState, so the refusals below come from the timing and not
    // from a missing function.
    TestEffect effect({{"Amount"}, kPreStateSource});
    EXPECT_FALSE(effect.EnablePre());
    EXPECT_FALSE(effect.EnableState());
    EXPECT_FALSE(effect.EnableHistory(2));
    EXPECT_FALSE(effect.EnableBrand());
    // Nothing switched on without its program text.
    EXPECT_FALSE(effect.PreEnabled());
    EXPECT_FALSE(effect.MemoryEnabled());
    EXPECT_EQ(effect.EchoCount(), 0);
    EXPECT_FALSE(effect.BrandEnabled());
    EXPECT_TRUE(effect.PreProgramText().empty());
}

// ---- CPU-side reader -------------------------------------------------------------------------

TEST(ParamReader, ExactNameFirstMatchCurrentValueOrFallback) {
    TestEffect effect({{"Amount", "Inertia"}});  // an own "Inertia" ahead of the framework's
    // Values other than the default of 0.5, so the reads below show the current value and not the
    // default.
    effect.GetParam(0)->SetValue(0.3f);
    effect.GetParam(1)->SetValue(1.75f);
    EXPECT_EQ(effect.ParamOr("Amount", 9.0f), 0.3f);
    EXPECT_EQ(effect.ParamOr("Inertia", 9.0f), 1.75f);  // the first "Inertia" in host order
    // Near misses in letter case, length and a trailing blank, then the empty name and one this
    // effect lacks. Each must give the fallback, here 9, which no parameter of this effect holds.
    for (const char* absent : {"amount", "Amoun", "Amount ", "", "Delay"}) {
        EXPECT_EQ(effect.ParamOr(absent, 9.0f), 9.0f) << '"' << absent << '"';
    }
    // Options give their stored value; the host may store 1.5.
    effect.GetParam(std::string_view("Motion_Mode"))->SetValue(1.5f);
    EXPECT_EQ(effect.ParamOr("Motion_Mode", 0.0f), 1.5f);
    effect.GetParam(std::string_view("Motion_Mode"))->SetValue(2.0f);
    EXPECT_EQ(effect.ParamOr("Motion_Mode", 7.0f), 0.0f);
}

TEST(ParamReader, ReadingManyParametersAllocatesNothing) {
    IMAG_Meshglobus effect;
    const char* names[] = {"Inertia",     "Render_Scale", "Scope",  "Mask_Source", "Luma_Key",
                           "Edge_Smooth", "Motion_Mode",  "Motion", "Motion_Sens", "Delay"};
    // The sum uses every value read, and the check after the loop looks at it, so the reads cannot
    // be optimised away.
    float sum = 0.0f;
    // Started after the effect is built, so that only the reads are counted and not the
    // allocations of configuration.
    fxhost::StartCountingAllocations();
    for (int frame = 0; frame < 10; ++frame) {
        for (const char* name : names) sum += effect.ParamOr(name, 1.0f);
    }
    EXPECT_EQ(fxhost::StopCountingAllocations(), 0u);
    EXPECT_GT(sum, 0.0f);
    // The counter sees the allocations a string of heap size makes.
    fxhost::StartCountingAllocations();
    // With 21 parameters this is 21 * 64 = 1344 characters, far beyond what a string keeps inside
    // itself. Without this second count, a counter that saw nothing would pass the check above.
    const std::string longName(effect.GetParams().size() * 64, 'x');
    EXPECT_GE(fxhost::StopCountingAllocations(), 1u) << longName.size();
}

}  // namespace

// The numbers the programs get as defines read back as the very constants the C++ side decides
// by: a float the program parses from the text is the float the C++ compares with.
TEST(ConfigureDecisions, SharedConstantsReachTheProgramsUnchanged) {
    const std::string text = fx::gpu::ProgramConstants().Text();
    auto value = [&text](const std::string& name) -> std::string {
        // The blank at the end keeps a name from matching a longer one that begins with it.
        const std::string key = "#define " + name + " ";
        const size_t at = text.find(key);
        if (at == std::string::npos) return "";
        // Where the last line has no break this is npos, and substr() clips the oversized length
        // to the end of the text.
        const size_t end = text.find('\n', at);
        return text.substr(at + key.size(), end - at - key.size());
    };
    const struct {
        const char* name;
        float expected;
        bool whole;
    } rows[] = {
        {"FX_REST_GATE", fx::gpu::kRestGate, false},
        {"FX_TAP_REACH", static_cast<float>(fx::gpu::kTapReach), false},
        {"FX_STAGE_ON", fx::gpu::kStageOn, false},
        {"FX_OPTION_ON", fx::gpu::kOptionOn, false},
        {"FX_MARK_BLOCK", static_cast<float>(fx::gpu::kMarkBlockSide), true},
        {"FX_MASK_WHOLE_FRAME", static_cast<float>(fx::gpu::kMaskModeWholeFrame), true},
    };
    for (const auto& row : rows) {
        const std::string written = value(row.name);
        // Fatal, because strtof reads an empty string as 0, which would only report a wrong value
        // and hide that the define is missing.
        ASSERT_FALSE(written.empty()) << row.name << " is not defined in:\n" << text;
        // Compared without a tolerance: the text must carry enough digits to give back the same
        // float, or the shader and the C++ side could decide differently right at a threshold.
        EXPECT_EQ(std::strtof(written.c_str(), nullptr), row.expected) << row.name;
        // A float constant must read as a float in GLSL, an int one as an int.
        EXPECT_EQ(written.find_first_of(".e") == std::string::npos, row.whole) << written;
    }
}

// Each fact switches exactly the forms whose rule names it, and a selected faithful twin keeps
// its form off whatever the facts say.
TEST(ConfigureDecisions, FormsRunWhereTheirFactsHoldAndTheirTwinIsNotSelected) {
    using fx::gpu::Form;
    using fx::gpu::FrameFacts;
    const fx::gpu::ReferencePasses none;
    const struct {
        const char* fact;
        // A plain function pointer is enough, as the lambdas in the table capture nothing.
        void (*set)(FrameFacts&);
        std::vector<Form> switched;  // the forms this fact alone turns on
    } rows[] = {
        {"steadied target meets the input",
         [](FrameFacts& f) { f.stabiliserMeetsInput = true; },
         {Form::kStabiliserNearest}},
        {"whole-frame mask", [](FrameFacts& f) { f.wholeFrameMask = true; }, {Form::kFlatMaskBlur}},
        {"motion field read",
         [](FrameFacts& f) { f.motionFieldRead = true; },
         {Form::kMaskWithMotion}},
        {"software renderer",
         [](FrameFacts& f) { f.softwareRenderer = true; },
         {Form::kNoMarksOnSoftware}},
        {"debris copy at full render size",
         [](FrameFacts& f) { f.debrisCopyOwnTexels = true; },
         {Form::kDebrisCopyNearest}},
        // A blit needs all three.
        {"premultiplied source alone",
         [](FrameFacts& f) { f.debrisSourcePremultiplied = true; },
         {}},
        {"host takes a blit alone", [](FrameFacts& f) { f.hostTakesExactBlit = true; }, {}},
        {"blit: own texels, premultiplied, host takes it",
         [](FrameFacts& f) {
             f.debrisCopyOwnTexels = true;
             f.debrisSourcePremultiplied = true;
             f.hostTakesExactBlit = true;
         },
         {Form::kDebrisCopyNearest, Form::kDebrisCopyBlit}},
    };
    // Gives the running forms in table order, which is also the order of their enum values.
    auto running = [](const FrameFacts& facts, const fx::gpu::ReferencePasses& reference) {
        std::vector<Form> on;
        for (const auto& row : fx::gpu::kForms) {
            if (fx::gpu::FormRuns(row.id, reference, facts)) on.push_back(row.id);
        }
        return on;
    };
    // The baseline: forms that run with every fact at its default and no twin selected. Each row
    // is judged by what it adds to this, so a new form without a condition needs no change to the
    // table.
    const std::vector<Form> always = running(FrameFacts{}, none);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fact);
        FrameFacts facts;
        row.set(facts);
        std::vector<Form> expected = always;
        expected.insert(expected.end(), row.switched.begin(), row.switched.end());
        // The row's forms were appended at the end; sorting puts them where the table walk of
        // `running` finds them.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(running(facts, none), expected);
        // Every twin selected: nothing runs.
        EXPECT_EQ(running(facts, fx::gpu::ParseReferencePasses("all")), std::vector<Form>{});
        // One twin selected: its form is off, the others as they were.
        for (const Form form : row.switched) {
            fx::gpu::ReferencePasses one;
            one.Select(form);
            std::vector<Form> rest = expected;
            // The form is sure to be found, as it was put into `expected` above; erasing at end()
            // would be undefined. In the last row this leaves the blit when the nearest copy's
            // twin is selected, and the other way round.
            rest.erase(std::find(rest.begin(), rest.end(), form));
            EXPECT_EQ(running(facts, one), rest);
        }
    }
}
