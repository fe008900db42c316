// Parameters: named float controls that hosts show and shaders read as `uniform float <name>`.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "abi/ffgl_abi.h"

namespace ffglqs {

// Text a host shows for a value: printf "%f", cut to 16 characters. `out` is NUL-terminated.
void FormatDisplayText(float value, char (&out)[17]);

// Common part of every parameter. Held by shared ownership in the plugin's list; values are
// plain floats in the parameter's own units (never normalised). Not thread-safe: hosts set
// and read values on their render thread.
class Param {
  public:
    virtual ~Param() = default;
    Param(const Param&) = delete;
    Param& operator=(const Param&) = delete;

    // The internal name: what the host receives as the parameter name, and the uniform name.
    const std::string& GetName() const { return name_; }
    // The name hosts show (FFGL code 51); the internal name until SetDisplayName.
    const std::string& GetDisplayName() const { return displayName_; }
    // Sets the shown name. With raiseEvent the host is told through the parameter-events poll
    // (code 46); without it the change is silent.
    void SetDisplayName(std::string displayName, bool raiseEvent = false);
    bool HasPendingEvent() const { return pendingEvent_; }
    void ClearPendingEvent() { pendingEvent_ = false; }

    ffgl::ParamType GetType() const { return type_; }
    float GetValue() const { return value_.load(std::memory_order_relaxed); }
    // Stores a host value by the rule of the parameter's kind.
    virtual void SetValue(float value) = 0;
    float GetDefault() const { return default_; }
    float GetMin() const { return min_; }
    float GetMax() const { return max_; }
    const std::string& GetGroup() const { return group_; }
    bool IsVisible() const { return true; }

    // Options (labels with values 0.0, 1.0, ...); empty for other kinds.
    size_t GetNumElements() const { return elements_.size(); }
    // nullptr when `index` is not an option index.
    const std::string* GetElementName(size_t index) const;
    float GetElementValue(size_t index) const { return static_cast<float>(index); }

  protected:
    Param(std::string name, ffgl::ParamType type, float defaultValue, float min, float max,
          std::vector<std::string> elements = {});
    void Store(float value) { value_.store(value, std::memory_order_relaxed); }
    void SetDefaultAndRange(float defaultValue, float min, float max) {
        default_ = defaultValue;
        value_.store(defaultValue, std::memory_order_relaxed);
        min_ = min;
        max_ = max;
    }

  private:
    std::string name_;
    std::string displayName_;
    std::string group_;
    ffgl::ParamType type_;
    // Some hosts set values from another thread than the one that renders: one atomic word, so
    // the frame reads either the old value or the new one.
    std::atomic<float> value_;
    float default_;
    float min_;
    float max_;
    std::vector<std::string> elements_;
    bool pendingEvent_ = false;
};

// A float in [min, max] (FFGL type standard). Host values are stored unchanged, without
// clamping: shaders see exactly what the host sent.
class ParamRange final : public Param {
  public:
    struct Range {
        float min;
        float max;
    };
    static std::shared_ptr<ParamRange> Create(std::string name, float defaultValue, Range range);
    void SetValue(float value) override { Store(value); }

    ParamRange(std::string name, float defaultValue, Range range);  // use Create
};

// An ordered list of labels (FFGL type option); option i has the value i. A value whose
// integer part (truncated toward zero) names an option is stored unchanged (1.5 stays 1.5);
// anything else - negative, too large, not a number - is stored as 0.0, the first option.
class ParamOption final : public Param {
  public:
    static std::shared_ptr<ParamOption> Create(std::string name, std::vector<std::string> options,
                                               size_t defaultIndex = 0);
    void SetValue(float value) override;
    // The value that SetValue would store.
    static float Sanitize(float value, size_t optionCount);

    ParamOption(std::string name, std::vector<std::string> options,
                size_t defaultIndex);  // use Create
};

}  // namespace ffglqs
