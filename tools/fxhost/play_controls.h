// The parameter controls of `fxhost play`'s panel: one control per parameter by its type, and
// what each sends the plugin. Numbers go as floats, text and file parameters as strings (a text
// box; its reset sends the default text), events as a button that sends 1 for one frame and 0
// after it, options by label, red/green/blue and hue/saturation/brightness runs as one colour
// control (with a following alpha), single colour channels as a slider beside their swatch;
// buffers are shown, not edited. After each frame the plugin's parameter events (code 46) are
// polled and the values and visibility it changed read back.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cli.h"
#include "plugin.h"

namespace fxhost {

struct ParamControl {
    ParamInfo info;
    float value = 0.0f;      // numeric types, in the plugin's units
    std::string text;        // text and file parameters
    bool held = false;       // an event sent 1 that is to be released after the next frame
    std::vector<char> edit;  // the text box's buffer while it is being edited
};

class ParamPanel {
  public:
    // Reads every parameter of `instance` (values as the instance holds them), then applies
    // `sets` as `--set` does. Throws HostError for a bad setting.
    ParamPanel(const Plugin& plugin, Instance& instance, const std::vector<ParamSetting>& sets);

    // The controls (inside the current ImGui window). True when a value was sent this time.
    bool Draw();

    // What the buttons and boxes do, callable without a window.
    void Set(size_t row, float value);
    void SetText(size_t row, const std::string& text);
    void Press(size_t row);  // an event: 1 now, 0 after the next frame
    void Reset(size_t row);  // back to the default (text: the default text)
    void ResetAll();
    // After each frame of the plugin: held events released (0 sent), parameter events polled.
    void AfterFrame();

    const std::vector<ParamControl>& Controls() const { return controls_; }
    size_t VisibleCount() const;
    // The value as the summary prints it: a number, or text in quotes.
    static std::string ValueText(const ParamControl& c);
    // The last failure of a call (empty when none); Draw shows it too.
    const std::string& Note() const { return note_; }

  private:
    size_t ColourRun(size_t row) const;
    void DrawColourRun(size_t row, size_t count);
    void DrawRow(size_t row);

    const Plugin& plugin_;
    Instance& instance_;
    std::vector<ParamControl> controls_;
    std::string note_;
    bool sent_ = false;
};

}  // namespace fxhost
