/*
 * Implements the parameter table and the default behaviour behind the host's instance calls.
 * Parameters are addressed by their position in the table, and bad indices are answered with a
 * failure, nullptr or zero rather than an access. The remaining setters keep what the host last
 * sent, for effects to read while drawing.
 */
#include "sdk/ffgl/plugin.h"

#include <cmath>

namespace ffgl {
namespace {

// Bpm 120 (0x42F00000) with phase 0.5 (0x3F000000) packs to 0x3F00000042F00000.
uint64_t PackBeat(float bpm, float phase) {
    return static_cast<uint64_t>(FloatBits(bpm)) | (static_cast<uint64_t>(FloatBits(phase)) << 32);
}

}  // namespace

ffglqs::Param* CFFGLPluginManager::GetParam(uint32_t index) const {
    return index < params_.size() ? params_[index].get() : nullptr;
}

std::shared_ptr<ffglqs::Param> CFFGLPluginManager::FindParam(std::string_view name) const {
    for (const auto& p : params_) {
        if (p->GetName() == name) return p;
    }
    return nullptr;
}

// A null parameter is dropped and takes up no index. The table therefore holds no null entries,
// which FindParam and the dispatcher's event loops rely on when they dereference without a check.
void CFFGLPluginManager::AddParamToTable(std::shared_ptr<ffglqs::Param> param) {
    if (param) params_.push_back(std::move(param));
}

// Until the host sends beat information, readers see 120 bpm at phase 0.
CFFGLPlugin::CFFGLPlugin() : beat_(PackBeat(120.0f, 0.0f)) {}

const char* CFFGLPlugin::GetParameterDisplay(uint32_t index) {
    const ffglqs::Param* p = GetParam(index);
    if (p == nullptr) return nullptr;
    ffglqs::FormatDisplayText(p->GetValue(), displayText_);
    return displayText_;
}

uint32_t CFFGLPlugin::SetFloatParameter(uint32_t index, float value) {
    ffglqs::Param* p = GetParam(index);
    if (p == nullptr) return kFailure;
    p->SetValue(value);
    return kSuccess;
}

uint32_t CFFGLPlugin::SetTextParameter(uint32_t, const char*) {
    return kFailure;  // no text parameters
}

float CFFGLPlugin::GetFloatParameter(uint32_t index) {
    const ffglqs::Param* p = GetParam(index);
    // A bad index gives the same 0.0 as a parameter whose value is zero, so callers that need to
    // tell them apart must check the index.
    return p != nullptr ? p->GetValue() : 0.0f;
}

const char* CFFGLPlugin::GetTextParameter(uint32_t) {
    return nullptr;
}

uint32_t CFFGLPlugin::SetTime(double seconds) {
    // A time that is not a number or infinite would turn every time-driven pixel into NaN in
    // the host's output: keep the last usable time instead.
    if (std::isfinite(seconds)) hostTime_ = seconds;
    return kSuccess;
}

uint32_t CFFGLPlugin::SetBeatInfo(float bpm, float barPhase) {
    // Relaxed order is enough because both values sit in this one word and no other data is
    // published through it.
    beat_.store(PackBeat(bpm, barPhase), std::memory_order_relaxed);
    return kSuccess;
}

BeatInfo CFFGLPlugin::GetBeat() const {
    const uint64_t bits = beat_.load(std::memory_order_relaxed);
    // The cast keeps the low 32 bits, the bpm; the shift brings the phase down, undoing PackBeat.
    return BeatInfo{BitsFloat(static_cast<uint32_t>(bits)),
                    BitsFloat(static_cast<uint32_t>(bits >> 32))};
}

uint32_t CFFGLPlugin::SetHostInfo(const char* name, const char* version) {
    // Assigning null to a std::string is undefined, so null becomes empty. The text is copied, and
    // the host's buffers need not outlive the call.
    hostName_ = name != nullptr ? name : "";
    hostVersion_ = version != nullptr ? version : "";
    return kSuccess;
}

uint32_t CFFGLPlugin::SetSampleRate(uint32_t rate) {
    sampleRate_ = rate;
    return kSuccess;
}

uint32_t CFFGLPlugin::GetInputStatus(uint32_t index) {
    return index == 0 && GetMaxInputs() > 0 ? 1u : kFailure;
}

uint32_t CFFGLPlugin::GetInfo() {
    return 0;
}

uint32_t CFFGLPlugin::Connect() {
    return kSuccess;
}

uint32_t CFFGLPlugin::Disconnect() {
    return kSuccess;
}

uint32_t CFFGLPlugin::Resize(const Viewport& viewport) {
    viewport_ = viewport;
    return kSuccess;
}

}  // namespace ffgl
