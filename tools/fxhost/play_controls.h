// The parameter controls of `fxhost play`'s panel: one control per parameter by its type, and
// what each sends the plugin. Numbers go as floats, text and file parameters as strings (a text
// box; its reset sends the default text), events as a button that sends 1 for one frame and 0
// after it, options by label. Red, green, blue and hue, saturation, brightness come as three
// consecutive parameters of one group: each such run (with an alpha right after it) is one
// colour editor with a swatch, and sends every component it changes; a lone hue is a hue bar,
// other lone colour channels a slider beside their swatch. Buffers are shown, not edited.
// Parameter groups are collapsible headings. The values shown are the plugin's own: after each
// frame its readings (value, display text, visibility) replace what the panel last sent.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "play_wire.h"
#include "plugin.h"

namespace fxhost {

// Where the panel's values go: the plugin's process in play, an instance in the tests.
// Either may throw HostError; the panel shows it as its note.
class ParamLink {
  public:
    virtual ~ParamLink() = default;
    virtual void SendValue(uint32_t index, float value) = 0;
    virtual void SendText(uint32_t index, const std::string& text) = 0;
};

// A link straight to an instance of this process.
class InstanceLink : public ParamLink {
  public:
    explicit InstanceLink(Instance& instance) : instance_(instance) {}
    void SendValue(uint32_t index, float value) override { instance_.SetParameter(index, value); }
    void SendText(uint32_t index, const std::string& text) override {
        instance_.SetText(index, text);
    }

  private:
    Instance& instance_;
};

struct ParamControl {
    ParamInfo info;
    float value = 0.0f;      // numeric types, in the plugin's units
    std::string text;        // text and file parameters
    std::string display;     // the plugin's own text for the value (code 7), "" when none
    bool held = false;       // an event sent 1 that is to be released after a frame
    uint64_t sentAt = 0;     // how many frames had been asked for when a value was last sent
    std::vector<char> edit;  // the text box's buffer while it is being edited
};

class ParamPanel {
  public:
    // The rows of `params` with the values and texts the plugin holds (one per row; missing
    // ones read as 0 and ""). An event that starts high is released after the first frame.
    ParamPanel(std::vector<ParamInfo> params, const std::vector<float>& values,
               const std::vector<std::string>& texts, ParamLink& link);

    // The controls (inside the current ImGui window). True when a value was sent this time.
    bool Draw();

    // What the buttons and boxes do, callable without a window.
    void Set(size_t row, float value);
    void SetText(size_t row, const std::string& text);
    // The colour run starting at `row`: one component per row of the run, each sent only
    // when it changed.
    void SetColour(size_t row, const std::vector<float>& components);
    void Press(size_t row);  // an event: 1 now, 0 after the next frame
    void Reset(size_t row);  // back to the default (text: the default text)
    void ResetAll();

    // A frame goes to the plugin now: values sent after this call reach it after that frame.
    void FrameAsked();
    // What the plugin holds after the frame last asked for: the rows that changed since the
    // last readings (the others held the same). A row keeps its own value while one it sent
    // is newer than the readings (sent after that frame was asked for), while its control
    // is being edited and while an event is held; it shows the plugin's value from the next
    // frame on. Display texts and visibility are always taken.
    void Apply(const std::vector<ParamReading>& readings);
    // The frame last asked for was rendered: the readings shown where they now may be, and
    // events pressed before that frame was asked for released (0 sent).
    void FrameDone();

    const std::vector<ParamControl>& Controls() const { return controls_; }
    size_t VisibleCount() const;
    // How many rows from `row` make one colour control (3, or 4 with an alpha); 0 when none.
    size_t ColourRun(size_t row) const;
    // The value as the summary prints it: a number, or text in quotes.
    static std::string ValueText(const ParamControl& c);
    // The last failure of a call (empty when none); Draw shows it too.
    const std::string& Note() const { return note_; }
    void SetNote(std::string note) { note_ = std::move(note); }
    // Told where some controls are (centre, in ImGui's units), for scripts driving the window:
    // "colour NAME" (the first component's box), "swatch NAME", "hue NAME", "group NAME",
    // "text NAME" (a text or file box), "button NAME" (an event).
    void SetReporter(std::function<void(const std::string& what, float x, float y)> report) {
        report_ = std::move(report);
    }

  private:
    void Sync();
    void DrawItems(const std::vector<size_t>& rows);
    void DrawColourRun(size_t row, size_t count);
    void DrawHue(size_t row);
    void DrawRow(size_t row);
    void Report(const std::string& what, float x, float y) const {
        if (report_) report_(what, x, y);
    }

    ParamLink& link_;
    std::vector<ParamControl> controls_;
    std::vector<bool> editing_;         // rows whose control is active (being dragged or typed in)
    std::vector<ParamReading> latest_;  // the plugin's last readings, one per row
    std::vector<bool> hasReading_;
    std::string note_;
    uint64_t asked_ = 0;  // frames asked for so far
    bool sent_ = false;
    std::function<void(const std::string&, float, float)> report_;
};

}  // namespace fxhost
