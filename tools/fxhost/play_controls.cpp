#include "play_controls.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace fxhost {
namespace {

constexpr size_t kTextBox = 1024;

std::string Label(const ParamInfo& p) {
    return p.displayName.empty() ? p.name : p.displayName;
}

void FillEdit(ParamControl& c) {
    c.edit.assign(kTextBox, '\0');
    std::memcpy(c.edit.data(), c.text.data(), std::min(c.text.size(), kTextBox - 1));
}

// The swatch colour of one channel at `v` (0..1).
ImVec4 ChannelColour(uint32_t type, float v) {
    switch (type) {
        case ffgl::kParamRed:
            return ImVec4(v, 0, 0, 1);
        case ffgl::kParamGreen:
            return ImVec4(0, v, 0, 1);
        case ffgl::kParamBlue:
            return ImVec4(0, 0, v, 1);
        case ffgl::kParamHue: {
            float r = 0, g = 0, b = 0;
            ImGui::ColorConvertHSVtoRGB(v, 1, 1, r, g, b);
            return ImVec4(r, g, b, 1);
        }
        default:
            return ImVec4(v, v, v, 1);
    }
}

}  // namespace

ParamPanel::ParamPanel(const Plugin& plugin, Instance& instance,
                       const std::vector<ParamSetting>& sets)
    : plugin_(plugin), instance_(instance) {
    for (const ParamInfo& p : plugin.Parameters(instance.Id())) {
        ParamControl c;
        c.info = p;
        if (p.IsText()) {
            c.text = instance.GetText(p.index);
            FillEdit(c);
        } else if (!p.IsBuffer()) {
            c.value = instance.GetParameter(p.index);
        }
        controls_.push_back(std::move(c));
    }
    std::vector<ParamInfo> infos;
    for (const ParamControl& c : controls_) infos.push_back(c.info);
    for (const auto& [name, value] : sets) {
        SetParameterByName(instance_, infos, name, value);
        ParamControl& c = controls_[FindParam(infos, name)->index];
        if (c.info.IsText()) {
            c.text = value;
            FillEdit(c);
        } else {
            c.value = ResolveParamValue(c.info, value);
            // An event given on the command line fires once, as in render.
            c.held = c.info.type == ffgl::kParamEvent && c.value != 0.0f;
        }
    }
}

void ParamPanel::Set(size_t row, float value) {
    ParamControl& c = controls_.at(row);
    if (c.info.IsText() || c.info.IsBuffer()) return;  // never a float where a pointer goes
    try {
        instance_.SetParameter(c.info.index, value);
        c.value = value;
        sent_ = true;
    } catch (const HostError& e) {
        note_ = e.what();
    }
}

void ParamPanel::SetText(size_t row, const std::string& text) {
    ParamControl& c = controls_.at(row);
    if (!c.info.IsText()) return;
    try {
        instance_.SetText(c.info.index, text);
        c.text = text;
        FillEdit(c);
        sent_ = true;
    } catch (const HostError& e) {
        note_ = e.what();
    }
}

void ParamPanel::Press(size_t row) {
    Set(row, 1.0f);
    controls_.at(row).held = true;
}

void ParamPanel::Reset(size_t row) {
    ParamControl& c = controls_.at(row);
    if (c.info.IsText()) {
        SetText(row, c.info.textDefault);
    } else if (!c.info.IsBuffer() && c.info.type != ffgl::kParamEvent) {
        Set(row, c.info.defaultValue);
    }
}

void ParamPanel::ResetAll() {
    for (size_t row = 0; row < controls_.size(); ++row) Reset(row);
    note_ = "all parameters reset to their defaults";
}

void ParamPanel::AfterFrame() {
    for (size_t row = 0; row < controls_.size(); ++row) {
        if (controls_[row].held) {
            controls_[row].held = false;
            Set(row, 0.0f);
        }
    }
    std::vector<ffgl::ParamEvent> events;
    try {
        events = instance_.PollEvents();
    } catch (const HostError& e) {
        note_ = e.what();
    }
    for (const ffgl::ParamEvent& e : events) {
        if (e.paramNumber >= controls_.size()) continue;
        ParamControl& c = controls_[e.paramNumber];
        if (c.info.IsText()) {
            if (!ImGui::GetCurrentContext() || !ImGui::IsAnyItemActive()) {
                c.text = instance_.GetText(c.info.index);
                FillEdit(c);
            }
        } else if (!c.info.IsBuffer()) {
            c.value = instance_.GetParameter(c.info.index);
        }
        c.info.visible =
            plugin_.CallUInt(ffgl::kGetParameterVisibility, c.info.index, instance_.Id()) == 1;
    }
}

size_t ParamPanel::VisibleCount() const {
    return static_cast<size_t>(std::count_if(controls_.begin(), controls_.end(),
                                             [](const ParamControl& c) { return c.info.visible; }));
}

std::string ParamPanel::ValueText(const ParamControl& c) {
    if (c.info.IsText()) return "\"" + c.text + "\"";
    if (c.info.IsBuffer()) return "(buffer of " + std::to_string(c.info.bufferSize) + ")";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(c.value));
    return buf;
}

// How many rows from `row` make one colour control: red, green, blue (and alpha) in a row, or
// hue, saturation, brightness (and alpha); 0 when `row` starts none.
size_t ParamPanel::ColourRun(size_t row) const {
    auto typeAt = [&](size_t i) {
        return i < controls_.size() && controls_[i].info.visible ? controls_[i].info.type
                                                                 : ffgl::kFailure;
    };
    const uint32_t t = typeAt(row);
    size_t n = 0;
    if (t == ffgl::kParamRed && typeAt(row + 1) == ffgl::kParamGreen &&
        typeAt(row + 2) == ffgl::kParamBlue) {
        n = 3;
    } else if (t == ffgl::kParamHue && typeAt(row + 1) == ffgl::kParamSaturation &&
               typeAt(row + 2) == ffgl::kParamBrightness) {
        n = 3;
    }
    if (n == 3 && typeAt(row + 3) == ffgl::kParamAlpha) n = 4;
    return n;
}

void ParamPanel::DrawColourRun(size_t row, size_t count) {
    const bool hsv = controls_[row].info.type == ffgl::kParamHue;
    float v[4] = {1, 1, 1, 1};
    for (size_t i = 0; i < count; ++i) v[i] = std::clamp(controls_[row + i].value, 0.0f, 1.0f);
    ImGui::PushID(static_cast<int>(controls_[row].info.index));
    if (ImGui::SmallButton("R")) {
        for (size_t i = 0; i < count; ++i) Reset(row + i);
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("reset to the defaults");
    ImGui::SameLine();
    const ParamInfo& first = controls_[row].info;
    const std::string label = !first.group.empty() ? first.group : Label(first);
    ImGuiColorEditFlags flags = ImGuiColorEditFlags_Float;
    if (hsv) flags |= ImGuiColorEditFlags_InputHSV | ImGuiColorEditFlags_DisplayHSV;
    const bool changed = count == 4 ? ImGui::ColorEdit4(label.c_str(), v, flags)
                                    : ImGui::ColorEdit3(label.c_str(), v, flags);
    ImGui::PopID();
    if (changed) {
        for (size_t i = 0; i < count; ++i) {
            if (v[i] != controls_[row + i].value) Set(row + i, v[i]);
        }
    }
}

void ParamPanel::DrawRow(size_t row) {
    ParamControl& c = controls_[row];
    const ParamInfo& p = c.info;
    ImGui::PushID(static_cast<int>(p.index));
    const bool resettable = !p.IsBuffer() && p.type != ffgl::kParamEvent;
    if (resettable) {
        if (ImGui::SmallButton("R")) Reset(row);
        if (ImGui::IsItemHovered()) {
            if (p.IsText()) {
                ImGui::SetTooltip("reset to \"%s\"", p.textDefault.c_str());
            } else {
                ImGui::SetTooltip("reset to %g", double(p.defaultValue));
            }
        }
        ImGui::SameLine();
    }
    const std::string label = Label(p);
    float v = c.value;
    switch (p.type) {
        case ffgl::kParamOption: {
            int current = -1;
            for (size_t i = 0; i < p.options.size(); ++i) {
                if (p.options[i].value == v) current = static_cast<int>(i);
            }
            const char* preview = current >= 0 ? p.options[size_t(current)].label.c_str() : "?";
            if (ImGui::BeginCombo(label.c_str(), preview)) {
                for (size_t i = 0; i < p.options.size(); ++i) {
                    if (ImGui::Selectable(p.options[i].label.c_str(), int(i) == current)) {
                        Set(row, p.options[i].value);
                    }
                }
                ImGui::EndCombo();
            }
            break;
        }
        case ffgl::kParamBoolean: {
            bool on = v >= 0.5f;
            if (ImGui::Checkbox(label.c_str(), &on)) Set(row, on ? 1.0f : 0.0f);
            break;
        }
        case ffgl::kParamEvent:
            if (ImGui::Button(label.c_str())) Press(row);
            break;
        case ffgl::kParamText:
        case ffgl::kParamFile: {
            if (c.edit.size() != kTextBox) FillEdit(c);
            const bool enter = ImGui::InputText(label.c_str(), c.edit.data(), c.edit.size(),
                                                ImGuiInputTextFlags_EnterReturnsTrue);
            if (enter || ImGui::IsItemDeactivatedAfterEdit()) {
                SetText(row, std::string(c.edit.data(), strnlen(c.edit.data(), c.edit.size())));
            }
            if (ImGui::IsItemHovered()) {
                std::string exts;
                for (const std::string& e : p.fileExtensions) exts += " ." + e;
                ImGui::SetTooltip("%s%s%s: Enter sends it", ParamTypeName(p.type),
                                  exts.empty() ? "" : ", opens", exts.c_str());
            }
            break;
        }
        case ffgl::kParamBuffer:
            ImGui::TextDisabled("%s: buffer of %u values%s, filled by fxhost", label.c_str(),
                                p.bufferSize, p.usage == 1 ? " (audio spectrum)" : "");
            break;
        default: {
            const float lo = std::min(p.min, p.max), hi = std::max(p.min, p.max);
            const char* format = p.type == ffgl::kParamInteger ? "%.0f" : "%.3g";
            if (IsColourType(p.type)) {
                ImGui::ColorButton("##swatch", ChannelColour(p.type, v),
                                   ImGuiColorEditFlags_NoTooltip, ImVec2(18, 18));
                ImGui::SameLine();
            }
            if (ImGui::SliderFloat(label.c_str(), &v, lo, hi, format)) Set(row, v);
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", ParamTypeName(p.type));
            break;
        }
    }
    ImGui::PopID();
}

bool ParamPanel::Draw() {
    sent_ = false;
    std::string lastGroup;
    for (size_t row = 0; row < controls_.size();) {
        const ParamInfo& p = controls_[row].info;
        if (!p.visible) {
            ++row;
            continue;
        }
        if (p.group != lastGroup) {
            if (!p.group.empty()) {
                ImGui::Separator();
                ImGui::TextDisabled("%s", p.group.c_str());
            }
            lastGroup = p.group;
        }
        if (const size_t run = ColourRun(row)) {
            DrawColourRun(row, run);
            row += run;
        } else {
            DrawRow(row);
            ++row;
        }
    }
    if (!note_.empty()) ImGui::TextWrapped("%s", note_.c_str());
    return sent_;
}

}  // namespace fxhost
