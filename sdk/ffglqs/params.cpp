#include "sdk/ffglqs/params.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace ffglqs {

void FormatDisplayText(float value, char (&out)[17]) {
    // snprintf with the buffer size cuts the text at 16 characters and terminates it.
    std::snprintf(out, sizeof out, "%f", static_cast<double>(value));
}

Param::Param(std::string name, ffgl::ParamType type, float defaultValue, float min, float max,
             std::vector<std::string> elements)
    : name_(std::move(name)),
      displayName_(name_),
      type_(type),
      value_(defaultValue),
      default_(defaultValue),
      min_(min),
      max_(max),
      elements_(std::move(elements)) {}

void Param::SetDisplayName(std::string displayName, bool raiseEvent) {
    displayName_ = std::move(displayName);
    if (raiseEvent) pendingEvent_ = true;
}

const std::string* Param::GetElementName(size_t index) const {
    return index < elements_.size() ? &elements_[index] : nullptr;
}

ParamRange::ParamRange(std::string name, float defaultValue, Range range)
    : Param(std::move(name), ffgl::kParamStandard, defaultValue, range.min, range.max) {}

std::shared_ptr<ParamRange> ParamRange::Create(std::string name, float defaultValue, Range range) {
    return std::make_shared<ParamRange>(std::move(name), defaultValue, range);
}

ParamOption::ParamOption(std::string name, std::vector<std::string> options, size_t defaultIndex)
    : Param(std::move(name), ffgl::kParamOption, 0.0f, 0.0f, 0.0f, std::move(options)) {
    // Set here, not in the initialiser list: the option list has been moved by now.
    const size_t count = GetNumElements();
    const float defaultValue = Sanitize(static_cast<float>(defaultIndex), count);
    SetDefaultAndRange(defaultValue, 0.0f, count > 0 ? static_cast<float>(count - 1) : 0.0f);
}

std::shared_ptr<ParamOption> ParamOption::Create(std::string name, std::vector<std::string> options,
                                                 size_t defaultIndex) {
    return std::make_shared<ParamOption>(std::move(name), std::move(options), defaultIndex);
}

float ParamOption::Sanitize(float value, size_t optionCount) {
    // Compared as floats first: converting NaN or a huge value to an integer is undefined.
    if (!(value >= 0.0f) || !(value < static_cast<float>(optionCount))) return 0.0f;
    return value;
}

void ParamOption::SetValue(float value) {
    Store(Sanitize(value, GetNumElements()));
}

}  // namespace ffglqs
