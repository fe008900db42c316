// The FFGL glue of the small test plugins written straight against the binary interface (no
// SDK): plugMain and its dispatch, the plugin information, the parameter table, the instance list
// and the answers a careful plugin gives to every code (every pointer checked, every index and id
// looked up). A plugin file holds only what makes it that plugin: its description (guest::kPlugin),
// its instance with its frame, and the few answers in which it differs (its `answer` hook, run
// before the glue's own). guest_plugin.cpp is built into each plugin; it calls no GL.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "abi/ffgl_abi.h"

namespace guest {

inline ffgl::FFMixed Ok() {
    return ffgl::MixedUInt(ffgl::kSuccess);
}
inline ffgl::FFMixed Fail() {
    return ffgl::MixedFailure();
}

// One parameter of the table.
struct Param {
    const char* name = "";
    uint32_t type = ffgl::kParamStandard;
    float value = 0.0f;                     // the default of a number
    float max = 1.0f;                       // the range is 0 .. max
    std::vector<const char*> options = {};  // an option parameter's labels, valued 0, 1, ...
    const char* text = "";                  // the default of a text parameter
};

class Instance;

// What the glue answers for the plugin, and the plugin's own parts.
struct Description {
    const char* id = "";  // four characters
    const char* name = "";
    uint32_t type = ffgl::kTypeEffect;
    uint32_t apiMinor = 1;  // of API 2.x
    const char* about = "validator test plugin";
    std::vector<Param> params = {};
    uint32_t inputs = 1;  // input frames it takes, at least and at most (and their status)
    bool setTime = true;  // the set-time capability
    // Codes failed as if unknown (older plugins answer fewer of them).
    std::vector<uint32_t> unanswered = {};
    const char* numberFormat = "%.3g";  // how a number's value is shown (code 7)
    bool zeroForUnknownIndex = false;   // get parameter of an index it lacks answers 0, not failure
    // Instances never de-instantiated are deleted when the library is unloaded.
    bool deletesLeftovers = false;

    // A new instance in the context current at the call; null when it cannot make one. The
    // glue has checked the viewport pointer.
    Instance* (*create)(const ffgl::Viewport& viewport) = nullptr;
    // The value kept for `sent` to number parameter `index` (`kept` is the value now); null
    // keeps what is sent.
    float (*store)(uint32_t index, float sent, float kept) = nullptr;
    // The plugin's own answer to a code, before the glue's (`in` null for a call without an
    // instance); nothing lets the glue answer.
    std::optional<ffgl::FFMixed> (*answer)(uint32_t code, ffgl::FFMixed input,
                                           Instance* in) = nullptr;
    // Called with an instance id that is no live instance, before the glue fails the call.
    void (*unknownId)(void* id) = nullptr;
};

// The plugin's description: each plugin defines it.
extern const Description kPlugin;

// An instance: the values of the parameter table and what the host sent it. Deleted (its
// destructor releasing its GL objects) at de-instantiation.
class Instance {
  public:
    explicit Instance(const ffgl::Viewport& viewport);
    virtual ~Instance() = default;
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Code 17; `frame` as the host sent it (maybe null).
    virtual ffgl::FFMixed Process(const ffgl::ProcessOpenGLStruct* frame) = 0;

    std::vector<std::atomic<float>> values;  // by parameter index (numbers): a host may set
                                             // them on another thread than the frame's
    std::vector<std::string> texts;          // by parameter index (text parameters)
    ffgl::Viewport viewport;                 // the last instantiation or resize
    double time = 0.0;                       // the last set-time
    char display[64] = {};                   // the last displayed value
};

// Puts `in` on the instance list and answers its id; failure for null.
ffgl::FFMixed Keep(Instance* in);
// The live instance of `id`; null when there is none.
Instance* Find(void* id);

}  // namespace guest
