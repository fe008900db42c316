// The plugin object hosts talk to: CFFGLPluginManager (the parameter table and input counts)
// and CFFGLPlugin (the per-instance host state and the operations behind each host call).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "abi/ffgl_abi.h"
#include "sdk/ffglqs/params.h"

namespace ffgl {

// The parameter table (host index = order of adding) and the number of inputs.
class CFFGLPluginManager {
  public:
    CFFGLPluginManager() = default;
    virtual ~CFFGLPluginManager() = default;
    CFFGLPluginManager(const CFFGLPluginManager&) = delete;
    CFFGLPluginManager& operator=(const CFFGLPluginManager&) = delete;

    size_t GetNumParams() const { return params_.size(); }
    // nullptr when `index` is out of range.
    ffglqs::Param* GetParam(uint32_t index) const;
    // First parameter whose internal name is exactly `name` (host order); nullptr when none.
    std::shared_ptr<ffglqs::Param> FindParam(std::string_view name) const;
    const std::vector<std::shared_ptr<ffglqs::Param>>& GetParams() const { return params_; }

    uint32_t GetMinInputs() const { return minInputs_; }
    uint32_t GetMaxInputs() const { return maxInputs_; }

  protected:
    void AddParamToTable(std::shared_ptr<ffglqs::Param> param);
    void SetMinInputs(uint32_t n) { minInputs_ = n; }
    void SetMaxInputs(uint32_t n) { maxInputs_ = n; }

  private:
    std::vector<std::shared_ptr<ffglqs::Param>> params_;
    uint32_t minInputs_ = 0;
    uint32_t maxInputs_ = 0;
};

// One effect instance, or the parameter prototype (which never gets GL). The virtual operations
// run the host calls; results are FFGL status values (kSuccess / kFailure). Host calls arrive
// on the host's render thread, except that beat information may arrive from another thread:
// it is stored atomically.
class CFFGLPlugin : public CFFGLPluginManager {
  public:
    CFFGLPlugin();
    ~CFFGLPlugin() override = default;

    // GL initialisation and teardown; the host's context is current. On failure InitGL has
    // already torn down what it created.
    virtual uint32_t InitGL(const Viewport& viewport) = 0;
    virtual uint32_t DeInitGL() = 0;
    // Whether the dispatcher holds the host's GL state around GL initialisation, each frame and
    // GL teardown (ffglex::HostStateGuard: one backup, everything back on every exit path).
    // Only a plugin that hands the state back by itself answers false.
    virtual bool HoldsHostState() const { return true; }

    // Text for the host's display of a parameter value; nullptr for a bad index. The buffer is
    // owned by the instance and valid until the next call.
    virtual const char* GetParameterDisplay(uint32_t index);
    virtual uint32_t SetFloatParameter(uint32_t index, float value);
    // 0 for a bad index.
    virtual float GetFloatParameter(uint32_t index);
    // Text parameters: the instance operations list them, but this SDK makes no text or file
    // parameter and the dispatcher never calls these (code 8 and 9 go to the float pair above):
    // they answer kFailure and nullptr.
    virtual uint32_t SetTextParameter(uint32_t index, const char* text);
    virtual const char* GetTextParameter(uint32_t index);

    // A frame: the host's frame record (checked non-null by the caller), its framebuffer bound.
    virtual uint32_t ProcessOpenGL(const ProcessOpenGLStruct& frame) = 0;

    virtual uint32_t SetTime(double seconds);
    virtual uint32_t SetBeatInfo(float bpm, float barPhase);
    virtual uint32_t SetHostInfo(const char* name, const char* version);
    virtual uint32_t SetSampleRate(uint32_t rate);
    // 1 (in use) for input 0 while the plugin takes inputs; kFailure for any other index.
    virtual uint32_t GetInputStatus(uint32_t index);
    // A further information query the instance operations list: answers 0. The dispatcher
    // answers the host's information call (code 0) from the plugin record and never calls it.
    virtual uint32_t GetInfo();
    virtual uint32_t Connect();
    virtual uint32_t Disconnect();
    virtual uint32_t Resize(const Viewport& viewport);

    // Host state kept per instance.
    bool IsConnected() const { return connected_; }
    void SetConnected(bool on) { connected_ = on; }
    // The viewport of the last successful GL initialisation or resize.
    const std::optional<Viewport>& GetViewport() const { return viewport_; }
    double GetHostTime() const { return hostTime_; }
    // Tempo and bar phase of one beat-information call, read together.
    BeatInfo GetBeat() const;
    float GetBpm() const { return GetBeat().bpm; }
    float GetBarPhase() const { return GetBeat().barPhase; }
    const std::string& GetHostName() const { return hostName_; }
    const std::string& GetHostVersion() const { return hostVersion_; }
    uint32_t GetSampleRate() const { return sampleRate_; }

  protected:
    void StoreViewport(const Viewport& viewport) { viewport_ = viewport; }
    void ForgetViewport() { viewport_.reset(); }

  private:
    std::optional<Viewport> viewport_;
    double hostTime_ = 0.0;
    // bpm bits in the low half, bar phase bits in the high half: one atomic word, so a reader
    // never sees the tempo of one call with the phase of another.
    std::atomic<uint64_t> beat_;
    std::string hostName_;
    std::string hostVersion_;
    uint32_t sampleRate_ = 0;
    bool connected_ = false;
    char displayText_[17] = {};
};

}  // namespace ffgl
