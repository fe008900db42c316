// Every row of the form table against its faithful twin, through the binary interface: the
// frames of an instance made with the form and of one made with its faithful twin selected
// (FX_REFERENCE_PASSES while it is made) are the same bytes, or within the row's stated
// tolerance. The rows come from the table, so a new form cannot go without this comparison.
#include "framework/gpu/forms.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "abi_common.h"

namespace fxtest {
namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

// "Name=value;Name=value" as the table writes a frame's settings.
Settings ParseSettings(std::string_view text) {
    Settings out;
    while (!text.empty()) {
        const size_t end = std::min(text.find(';'), text.size());
        const std::string_view pair = text.substr(0, end);
        const size_t eq = pair.find('=');
        if (eq != std::string_view::npos)
            out.emplace_back(std::string(pair.substr(0, eq)), std::string(pair.substr(eq + 1)));
        text = end < text.size() ? text.substr(end + 1) : std::string_view();
    }
    return out;
}

std::string Joined(const char* base, const char* faithful) {
    std::string list = base;
    if (faithful != nullptr) list += list.empty() ? faithful : std::string(",") + faithful;
    return list;
}

// The host sizes the comparison runs at: the walking figure as large as the output, so that
// pixels meet the input's texels one to one (the nearest reads' rule), full render size
// (the debris copy's rules); above 4 megapixels for the low-passed displacement, which only
// runs there.
struct TwinRun {
    uint32_t width = 160, height = 120;
    int frames = 12;
};
TwinRun RunFor(fx::gpu::Form form) {
    if (form == fx::gpu::Form::kLowPassChannels) return {2600, 1600, 3};
    return {};
}

class FormTwins : public MeshglobusTest, public testing::WithParamInterface<size_t> {
  protected:
    // The frames of one instance made with FX_REFERENCE_PASSES = `reference`.
    std::vector<fxhost::Image> Frames(const std::string& reference, const Settings& settings,
                                      const TwinRun& run) {
        const ffgl::Viewport vp{0, 0, run.width, run.height};
        fxhost::HostFramebuffer out;
        out.Allocate(run.width, run.height);
        fxhost::HostTexture input;
        input.Allocate(run.width, run.height, run.width, run.height);
        setenv("FX_REFERENCE_PASSES", reference.c_str(), 1);
        fxhost::Instance inst = fxhost::Instance::Create(P(), vp);
        unsetenv("FX_REFERENCE_PASSES");
        const auto params = P().Parameters(inst.Id());
        for (const auto& [name, value] : settings)
            fxhost::SetParameterByName(inst, params, name, value);
        const ffgl::TextureStruct in = input.Describe();
        std::vector<fxhost::Image> frames;
        for (int frame = 0; frame < run.frames; ++frame) {
            input.Upload(fxhost::RenderFigure(run.width, run.height, 0.4 + frame / 15.0, 2.0));
            inst.SetTime(frame / 30.0);
            out.BindAndClear(vp);
            inst.ProcessFrame({&in, 1}, out.Name());  // throws on a failure code
            frames.push_back(out.ReadRgba8());
        }
        inst.Destroy();
        return frames;
    }
};

TEST_P(FormTwins, FramesMatchTheFaithfulTwin) {
    const fx::gpu::FormRow& row = fx::gpu::kForms[GetParam()];
    const Settings settings = ParseSettings(row.benchSettings);
    const TwinRun run = RunFor(row.id);
    const std::vector<fxhost::Image> shipped = Frames(row.benchBase, settings, run);
    const std::vector<fxhost::Image> faithful =
        Frames(Joined(row.benchBase, row.faithful), settings, run);
    ASSERT_EQ(shipped.size(), faithful.size());
    // The frames are pictures, not cleared targets: the comparison says something.
    const std::vector<uint8_t>& last = shipped.back().rgba;
    ASSERT_NE(std::count(last.begin(), last.end(), uint8_t{0}),
              static_cast<std::ptrdiff_t>(last.size()));
    int worst = 0;
    for (size_t f = 0; f < shipped.size(); ++f) {
        const fxhost::ImageDifference d = fxhost::CompareImages(faithful[f], shipped[f]);
        worst = std::max(worst, d.worst);
        EXPECT_LE(d.worst, row.tolerance.steps)
            << "frame " << f << ": worst difference " << d.worst << " at " << d.x << "," << d.y
            << " channel " << d.channel;
    }
    RecordProperty("worst difference", worst);
}

INSTANTIATE_TEST_SUITE_P(FormTable, FormTwins, testing::Range<size_t>(0, fx::gpu::kFormCount),
                         [](const testing::TestParamInfo<size_t>& info) {
                             std::string name = fx::gpu::kForms[info.param].faithful;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace
}  // namespace fxtest
