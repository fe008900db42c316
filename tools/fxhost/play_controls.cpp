/*
 * Turns a parameter table into ImGui controls and settles, row by row, whether to show the user's
 * last value or the one the plugin reports. Edits go through Set or SetText, which store the
 * value, stamp the row with the number of frames asked for so far and pass it to the link.
 * Readings come back through Apply, and Sync copies them into rows with nothing newer pending. The
 * stamps work only if the caller runs FrameAsked before a frame, then Apply with its readings,
 * then FrameDone. Draw sorts visible rows into groups and picks a drawing method for each.
 */
#include "play_controls.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace fxhost {
namespace {

// Bytes in a text box's buffer, terminator included: a longer text shows only its first 1023 bytes
// in the box, while the control's `text` keeps it whole.
constexpr size_t kTextBox = 1024;

std::string Label(const ParamInfo& p) {
    return p.displayName.empty() ? p.name : p.displayName;
}

void FillEdit(ParamControl& c) {
    // Filling with zeros first means the text is terminated whatever its length, since at most
    // kTextBox - 1 bytes are copied over them.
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

// The plugin's display text as a slider's format: shown as it is ('%' doubled).
std::string AsFormat(const std::string& display) {
    // ImGui hands a slider's format to printf-style formatting, so a display of "50%" has to
    // become "50%%" to be printed as "50%".
    std::string out;
    for (char ch : display) {
        out += ch;
        if (ch == '%') out += '%';
    }
    return out;
}

// A bar of the hue circle, red to red, with a marker at `*hue` (0..1); a click or drag sets it.
bool HueBar(const char* id, float* hue) {
    // The lower bound also keeps the division by `w` below from ever meeting zero.
    const float w = std::max(ImGui::CalcItemWidth(), 20.0f);
    const float h = ImGui::GetFrameHeight();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The button makes the bar an ImGui item. The drawing below adds no item, so callers can still
    // ask about this one (active, hovered, size) after the function returns.
    ImGui::InvisibleButton(id, ImVec2(w, h));
    bool changed = false;
    if (ImGui::IsItemActive()) {
        // For a bar 200 wide starting at x = 100, a mouse at 150 gives 0.25. The clamp matters
        // because a drag stays active when the mouse leaves the bar.
        const float v = std::clamp((ImGui::GetIO().MousePos.x - at.x) / w, 0.0f, 1.0f);
        if (v != *hue) {
            *hue = v;
            changed = true;
        }
    }
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Between neighbouring sixths of the hue circle only one of red, green and blue changes, and
    // linearly, so six two-colour gradients draw the circle exactly.
    for (int i = 0; i < 6; ++i) {
        float r0 = 0, g0 = 0, b0 = 0, r1 = 0, g1 = 0, b1 = 0;
        ImGui::ColorConvertHSVtoRGB(static_cast<float>(i) / 6.0f, 1, 1, r0, g0, b0);
        ImGui::ColorConvertHSVtoRGB(static_cast<float>(i + 1) / 6.0f, 1, 1, r1, g1, b1);
        const ImU32 left = ImGui::ColorConvertFloat4ToU32(ImVec4(r0, g0, b0, 1));
        const ImU32 right = ImGui::ColorConvertFloat4ToU32(ImVec4(r1, g1, b1, 1));
        draw->AddRectFilledMultiColor(ImVec2(at.x + w * float(i) / 6.0f, at.y),
                                      ImVec2(at.x + w * float(i + 1) / 6.0f, at.y + h), left, right,
                                      right, left);
    }
    const float x = at.x + std::clamp(*hue, 0.0f, 1.0f) * w;
    // A black bar 4 wide under a white one 2 wide leaves a dark edge on both sides, so the marker
    // stands out on every hue.
    draw->AddRectFilled(ImVec2(x - 2, at.y), ImVec2(x + 2, at.y + h), IM_COL32(0, 0, 0, 255));
    draw->AddRectFilled(ImVec2(x - 1, at.y), ImVec2(x + 1, at.y + h), IM_COL32(255, 255, 255, 255));
    return changed;
}

}  // namespace

ParamPanel::ParamPanel(std::vector<ParamInfo> params, const std::vector<float>& values,
                       const std::vector<std::string>& texts, ParamLink& link)
    : link_(link) {
    for (size_t row = 0; row < params.size(); ++row) {
        ParamControl c;
        c.info = std::move(params[row]);
        if (c.info.IsText()) {
            c.text = row < texts.size() ? texts[row] : std::string();
        } else if (!c.info.IsBuffer()) {
            c.value = row < values.size() ? values[row] : 0.0f;
        }
        // An event given high (on the command line) fires once, as in render.
        c.held = c.info.type == ffgl::kParamEvent && c.value != 0.0f;
        FillEdit(c);
        controls_.push_back(std::move(c));
    }
    // These three run parallel to controls_ and are indexed by the same row. Nothing adds or
    // removes controls after this, so the sizes stay equal.
    editing_.assign(controls_.size(), false);
    latest_.resize(controls_.size());
    hasReading_.assign(controls_.size(), false);
}

void ParamPanel::Set(size_t row, float value) {
    ParamControl& c = controls_.at(row);
    if (c.info.IsText() || c.info.IsBuffer()) return;  // never a float where a pointer goes
    c.value = value;
    // Marks the value as newer than the frames asked for so far. Sent when asked_ is 3, it is
    // protected from readings until FrameAsked makes asked_ 4, as only that frame is rendered with
    // it.
    c.sentAt = asked_;
    sent_ = true;
    try {
        // The row is updated before the link is called, so a failure leaves the value in the panel
        // and its message in the note instead of ending the window's loop.
        link_.SendValue(c.info.index, value);
    } catch (const HostError& e) {
        note_ = e.what();
    }
}

void ParamPanel::SetText(size_t row, const std::string& text) {
    ParamControl& c = controls_.at(row);
    if (!c.info.IsText()) return;
    c.text = text;
    c.sentAt = asked_;
    // The box has its own copy of the text, so it must be refilled when the text comes from a
    // reset or another caller.
    FillEdit(c);
    sent_ = true;
    try {
        link_.SendText(c.info.index, text);
    } catch (const HostError& e) {
        note_ = e.what();
    }
}

void ParamPanel::SetColour(size_t row, const std::vector<float>& components) {
    const size_t run = ColourRun(row);
    // Set stores each value as it goes, so the comparison is with what the row holds now: moving
    // only red sends one value. A row that starts no run has `run` 0 and sends nothing.
    for (size_t i = 0; i < run && i < components.size(); ++i) {
        if (components[i] != controls_[row + i].value) Set(row + i, components[i]);
    }
}

void ParamPanel::Press(size_t row) {
    if (controls_.at(row).info.type != ffgl::kParamEvent) return;
    Set(row, 1.0f);
    // While held is set, Sync leaves the row alone; FrameDone clears it and sends the 0.
    controls_[row].held = true;
}

void ParamPanel::Reset(size_t row) {
    ParamControl& c = controls_.at(row);
    if (c.info.IsText()) {
        // Resets take the same path as edits, so they are stamped and a reading from before the
        // reset cannot overwrite them.
        SetText(row, c.info.textDefault);
    } else if (!c.info.IsBuffer() && c.info.type != ffgl::kParamEvent) {
        Set(row, c.info.defaultValue);
    }
}

void ParamPanel::ResetAll() {
    for (size_t row = 0; row < controls_.size(); ++row) Reset(row);
    note_ = "all parameters reset to their defaults";
}

void ParamPanel::FrameAsked() {
    ++asked_;
}

void ParamPanel::Apply(const std::vector<ParamReading>& readings) {
    for (const ParamReading& r : readings) {
        // Rows arrive as plain numbers from the reader of the wire, so one beyond the table is
        // dropped before it is used as an index.
        if (r.row >= controls_.size()) continue;
        // Kept even when the row cannot show it yet: an unchanged row is not sent again, so a
        // later Sync has to find the reading here.
        latest_[r.row] = r;
        hasReading_[r.row] = true;
    }
    Sync();
}

// The plugin's readings (as of the last frame; a row the plugin's process did not resend held
// the same) shown where no newer value of the panel's own is on its way.
void ParamPanel::Sync() {
    for (size_t row = 0; row < controls_.size(); ++row) {
        if (!hasReading_[row]) continue;
        ParamControl& c = controls_[row];
        const ParamReading& r = latest_[row];
        c.display = r.display;
        c.info.visible = r.visible;
        // Rows that must keep their own value stop here, after display and visibility were taken.
        // With sentAt 3 and asked_ 3 the reading predates the value sent; with asked_ 4 it
        // includes it.
        if (c.info.IsBuffer() || editing_[row] || c.held || c.sentAt >= asked_) continue;
        if (c.info.IsText()) {
            if (c.text != r.text) {
                c.text = r.text;
                FillEdit(c);
            }
        } else {
            c.value = r.value;
        }
    }
}

void ParamPanel::FrameDone() {
    // Runs before the releases below, while pressed events are still held, so the reading of a
    // pressed event does not replace its value.
    Sync();
    for (size_t row = 0; row < controls_.size(); ++row) {
        ParamControl& c = controls_[row];
        // An event pressed when asked_ is 5 has not been rendered while asked_ is still 5. After
        // the next FrameAsked, 5 < 6 holds and the 0 goes out. That Set stamps the row again, so
        // the 0 is protected in turn.
        if (c.held && c.sentAt < asked_) {
            c.held = false;
            Set(row, 0.0f);
        }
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

// Red, green, blue (then alpha) in a row, or hue, saturation, brightness (then alpha), all
// visible and of one group.
size_t ParamPanel::ColourRun(size_t row) const {
    if (row >= controls_.size()) return 0;
    const std::string& group = controls_[row].info.group;
    // Gives a type only for a row that exists, is visible and shares the group, so the tests below
    // can look past the end of the table and a hidden or foreign row simply breaks the run.
    auto typeAt = [&](size_t i) {
        return i < controls_.size() && controls_[i].info.visible && controls_[i].info.group == group
                   ? controls_[i].info.type
                   : ffgl::kFailure;
    };
    // A run is recognised only from its first row: asked at the green of a red, green, blue run,
    // this returns 0.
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
    // The editor works on this copy, taken before the reset button is handled, so the defaults of
    // a reset appear in the boxes at the next Draw.
    float v[4] = {1, 1, 1, 1};
    for (size_t i = 0; i < count; ++i) v[i] = std::clamp(controls_[row + i].value, 0.0f, 1.0f);
    // ImGui derives an item's identity from its label and the ID stack. Without the parameter's
    // index pushed, all the "R" buttons would share one identity.
    ImGui::PushID(static_cast<int>(controls_[row].info.index));
    if (ImGui::SmallButton("R")) {
        for (size_t i = 0; i < count; ++i) Reset(row + i);
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("reset to the defaults");
    ImGui::SameLine();
    const ParamInfo& first = controls_[row].info;
    const std::string name = !first.group.empty() ? first.group : Label(first);
    ImGuiColorEditFlags flags = ImGuiColorEditFlags_Float;
    // The components are already hue, saturation and brightness, so ImGui must take and show them
    // as such instead of treating them as red, green and blue.
    if (hsv) flags |= ImGuiColorEditFlags_InputHSV | ImGuiColorEditFlags_DisplayHSV;
    // Width and position are read before the editor is drawn, because drawing it moves the cursor
    // on.
    const float width = ImGui::CalcItemWidth();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const bool changed = count == 4 ? ImGui::ColorEdit4(name.c_str(), v, flags)
                                    : ImGui::ColorEdit3(name.c_str(), v, flags);
    const bool active = ImGui::IsItemActive();
    if (ImGui::IsItemHovered()) {
        std::string tip;
        for (size_t i = 0; i < count; ++i) {
            const ParamControl& c = controls_[row + i];
            tip += Label(c.info) + ": " + (c.display.empty() ? ValueText(c) : c.display) + "\n";
        }
        ImGui::SetTooltip("%s", tip.c_str());
    }
    ImGui::PopID();
    // The editor lays out its component boxes, then a square swatch at the end of its width.
    const float square = ImGui::GetFrameHeight();
    const float boxes = width - square - ImGui::GetStyle().ItemInnerSpacing.x;
    // With width 300, a square of 20, spacing 4 and three components, boxes is 276 and box is (276
    // - 8) / 3, about 89. The first box is then centred near at.x + 45 and the swatch at at.x +
    // 290.
    const float box = (boxes - ImGui::GetStyle().ItemInnerSpacing.x * float(count - 1)) /
                      static_cast<float>(count);
    Report("colour " + name, at.x + box / 2, at.y + square / 2);
    Report("swatch " + name, at.x + width - square / 2, at.y + square / 2);
    // The whole run is marked, not just the component being dragged, so Sync cannot change the
    // other components under the user's hand.
    for (size_t i = 0; i < count; ++i) editing_[row + i] = active;
    if (changed) SetColour(row, std::vector<float>(v, v + count));
}

void ParamPanel::DrawHue(size_t row) {
    ParamControl& c = controls_[row];
    if (ImGui::SmallButton("R")) Reset(row);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("reset to %g", double(c.info.defaultValue));
    ImGui::SameLine();
    float v = c.value;
    ImGui::ColorButton("##swatch", ChannelColour(c.info.type, std::clamp(v, 0.0f, 1.0f)),
                       ImGuiColorEditFlags_NoTooltip, ImVec2(18, 18));
    ImGui::SameLine();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const bool changed = HueBar("##hue", &v);
    // Must directly follow HueBar: ImGui answers for the last item submitted, and the label drawn
    // below would take its place.
    editing_[row] = ImGui::IsItemActive();
    if (ImGui::IsItemHovered()) {
        // The temporary string from ValueText lives until the end of this statement, so its
        // pointer stays valid during the call.
        ImGui::SetTooltip("hue %s", c.display.empty() ? ValueText(c).c_str() : c.display.c_str());
    }
    Report("hue " + Label(c.info), at.x + ImGui::GetItemRectSize().x / 2,
           at.y + ImGui::GetFrameHeight() / 2);
    ImGui::SameLine(0, ImGui::GetStyle().ItemInnerSpacing.x);
    ImGui::TextUnformatted(Label(c.info).c_str());
    if (changed) Set(row, v);
}

void ParamPanel::DrawRow(size_t row) {
    ParamControl& c = controls_[row];
    const ParamInfo& p = c.info;
    ImGui::PushID(static_cast<int>(p.index));
    // The same rows Reset acts on, so no button is shown that would do nothing.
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
    // Widgets change this copy, and the row itself changes only through Set, which also sends the
    // value.
    float v = c.value;
    switch (p.type) {
        case ffgl::kParamOption: {
            int current = -1;
            for (size_t i = 0; i < p.options.size(); ++i) {
                // Needs an exact match. A value that equals no option leaves current at -1 and the
                // preview at "?"; if two options share the value, the later one is shown.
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
            // A boolean of 0.5 shows as ticked and 0.49 as not, but a click sends exactly 1 or 0.
            bool on = v >= 0.5f;
            if (ImGui::Checkbox(label.c_str(), &on)) Set(row, on ? 1.0f : 0.0f);
            break;
        }
        case ffgl::kParamEvent: {
            if (ImGui::Button(label.c_str())) Press(row);
            const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
            Report("button " + label, (lo.x + hi.x) / 2, (lo.y + hi.y) / 2);
            break;
        }
        case ffgl::kParamText:
        case ffgl::kParamFile: {
            if (c.edit.size() != kTextBox) FillEdit(c);
            const bool enter = ImGui::InputText(label.c_str(), c.edit.data(), c.edit.size(),
                                                ImGuiInputTextFlags_EnterReturnsTrue);
            editing_[row] = ImGui::IsItemActive();
            const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
            Report("text " + label, lo.x + 20, (lo.y + hi.y) / 2);
            // InputText returns true only on Enter here, so the second test catches a box left by
            // clicking elsewhere after a change. One condition for both means a single send when
            // they coincide.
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
            // SliderFloat gets its bounds in ascending order even if the plugin gives them
            // reversed: min 1 and max 0 become 0 to 1.
            const float lo = std::min(p.min, p.max), hi = std::max(p.min, p.max);
            // The plugin's own text, when there is one, stands in the slider in place of the
            // number. Otherwise integers show no decimals and other types three significant
            // digits.
            const std::string format = !c.display.empty()              ? AsFormat(c.display)
                                       : p.type == ffgl::kParamInteger ? "%.0f"
                                                                       : "%.3g";
            if (IsColourType(p.type)) {
                ImGui::ColorButton("##swatch", ChannelColour(p.type, std::clamp(v, 0.0f, 1.0f)),
                                   ImGuiColorEditFlags_NoTooltip, ImVec2(18, 18));
                ImGui::SameLine();
            }
            if (ImGui::SliderFloat(label.c_str(), &v, lo, hi, format.c_str())) Set(row, v);
            editing_[row] = ImGui::IsItemActive();
            if (ImGui::IsItemHovered()) {
                ImGui::SetTooltip("%s %g", ParamTypeName(p.type), static_cast<double>(c.value));
            }
            break;
        }
    }
    ImGui::PopID();
}

// `rows` in order, a colour run as one control.
void ParamPanel::DrawItems(const std::vector<size_t>& rows) {
    for (size_t i = 0; i < rows.size();) {
        const size_t row = rows[i];
        const size_t run = ColourRun(row);
        // `rows` ascends without repeats, so checking the run's last row is enough: for a run of 3
        // from row 4, finding 6 two places on means 5 lies between.
        if (run > 0 && i + run <= rows.size() && rows[i + run - 1] == row + run - 1) {
            DrawColourRun(row, run);
            i += run;
        } else if (controls_[row].info.type == ffgl::kParamHue) {
            // DrawHue uses fixed item names such as "##hue" and pushes no ID itself, so the index
            // has to be pushed here.
            ImGui::PushID(static_cast<int>(controls_[row].info.index));
            DrawHue(row);
            ImGui::PopID();
            ++i;
        } else {
            DrawRow(row);
            ++i;
        }
    }
}

bool ParamPanel::Draw() {
    sent_ = false;
    // Rows in a closed group or hidden rows are not drawn and cannot clear their own flag; one
    // left set would block the plugin's values from them.
    std::fill(editing_.begin(), editing_.end(), false);
    // Ungrouped rows where they are; a group's rows under one heading at its first row.
    std::vector<bool> placed(controls_.size(), false);
    for (size_t row = 0; row < controls_.size(); ++row) {
        if (placed[row] || !controls_[row].info.visible) continue;
        const std::string& group = controls_[row].info.group;
        std::vector<size_t> rows;
        // For rows A (no group), B (x), C (no group), D (x) this draws A, then heading x with B
        // and D, then C. `placed` keeps D from being drawn again when the outer loop reaches it.
        for (size_t r = row; r < controls_.size(); ++r) {
            if (placed[r] || !controls_[r].info.visible || controls_[r].info.group != group) {
                if (group.empty()) break;  // an ungrouped stretch ends at the next group
                continue;
            }
            rows.push_back(r);
            placed[r] = true;
        }
        if (group.empty()) {
            DrawItems(rows);
            continue;
        }
        // ImGui shows only what stands before "##" but uses the whole string as identity, which
        // keeps the heading apart from a control labelled with the group's name.
        const bool open =
            ImGui::CollapsingHeader((group + "##group").c_str(), ImGuiTreeNodeFlags_DefaultOpen);
        const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
        Report("group " + group, (lo.x + hi.x) / 2, (lo.y + hi.y) / 2);
        if (open) DrawItems(rows);
    }
    // Drawn last, so a failure raised by a control above shows in the same pass.
    if (!note_.empty()) ImGui::TextWrapped("%s", note_.c_str());
    return sent_;
}

}  // namespace fxhost
