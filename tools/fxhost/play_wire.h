// The messages between `fxhost play`'s window and the child process that runs the plugin: a
// type, a length and a payload of fixed-size numbers (native byte order: both ends are the same
// executable) and length-prefixed strings. Kept apart from the window so the tests can check
// that every message survives the trip, cut into any pieces a socket delivers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin.h"

namespace fxhost {

enum class PlayMsg : uint32_t {
    kConfig = 1,  // window -> child: render size, plugin file, starting values
    kHello,       // child -> window: record, renderer, parameter table
    kInput,       // window -> child: the input picture (width x height RGBA, premultiplied)
    kSet,         // window -> child: parameter index, value
    kFrame,       // window -> child: render at host time, frame number
    kPicture,     // child -> window: render time, GL state findings, the output picture
    kError,       // child -> window: what failed (the child ends after it)
    kNote,        // child -> window: a message for the panel (a value the plugin refused)
    kSetText,     // window -> child: text or file parameter index, its text
    kValues,      // child -> window: the values the plugin holds now (after a frame)
    kLast = kValues,
};

// Larger payloads mean a broken peer: a picture of the largest render size and some text.
inline constexpr uint64_t kMaxPlayPayload = uint64_t{16384} * 16384 * 4 + (1u << 20);

class WireWriter {
  public:
    WireWriter& U32(uint32_t v) { return Raw(&v, sizeof v); }
    WireWriter& F32(float v) { return Raw(&v, sizeof v); }
    WireWriter& F64(double v) { return Raw(&v, sizeof v); }
    WireWriter& Str(const std::string& s);
    WireWriter& Bytes(const void* data, size_t size) { return Raw(data, size); }
    // The message: type, payload length, payload.
    std::string Message(PlayMsg type) const;

  private:
    WireWriter& Raw(const void* data, size_t size);
    std::string buf_;
};

// Reads a payload; any read past its end makes Ok() false and gives zeros / empty strings.
class WireReader {
  public:
    explicit WireReader(const std::string& payload) : data_(payload) {}
    uint32_t U32();
    float F32();
    double F64();
    std::string Str();
    // `size` bytes into `out`; false (nothing copied) when fewer are left.
    bool Bytes(void* out, size_t size);
    bool Ok() const { return ok_; }
    bool AtEnd() const { return at_ == data_.size(); }

  private:
    bool Take(void* out, size_t size);
    const std::string& data_;
    size_t at_ = 0;
    bool ok_ = true;
};

// Collects bytes as they arrive and hands out whole messages.
class WireInbox {
  public:
    void Append(const char* data, size_t size) { pending_.append(data, size); }
    // The next whole message; false when it has not all arrived (or the stream is broken).
    bool Next(PlayMsg& type, std::string& payload);
    // True when a whole message (or a broken header) is waiting.
    bool HasMessage() const;
    // A length no peer of ours sends: the stream cannot be read on.
    bool Broken() const { return broken_; }

  private:
    std::string pending_;
    bool broken_ = false;
};

void WriteParams(WireWriter& w, const std::vector<ParamInfo>& params);
bool ReadParams(WireReader& r, std::vector<ParamInfo>& params);

// One parameter as the plugin holds it: its value (code 9; for text and file parameters the
// text), the display text it gives for it (code 7; empty when it answers none) and whether it
// is visible (code 45).
struct ParamReading {
    uint32_t row = 0;  // the parameter's place in the table
    float value = 0.0f;
    std::string text;
    std::string display;
    bool visible = true;
    bool operator==(const ParamReading&) const = default;
};

// Reads every parameter of `params` from `instance` (buffers are skipped: a host fills them, it
// does not read them). Nothing thrown: a call the plugin fails reads as 0 or empty.
std::vector<ParamReading> ReadBack(Instance& instance, const std::vector<ParamInfo>& params);

// The readings that differ from `last` (all of them the first time), and `last` brought up to
// date: what the plugin's process sends after a frame.
std::vector<ParamReading> ChangedReadings(const std::vector<ParamReading>& now,
                                          std::vector<ParamReading>& last);

void WriteReadings(WireWriter& w, const std::vector<ParamReading>& readings);
bool ReadReadings(WireReader& r, std::vector<ParamReading>& readings);

}  // namespace fxhost
