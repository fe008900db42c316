// One plugin library = this SDK + one registration: a static PluginRegistration object in the
// plugin's own sources, built during the library's static initialisation.
//
//   static ffgl::PluginRegistration gRegistration(ffgl::CreatePlugin<MyEffect>, "ABCD",
//                                                 "My Effect", 2, 1, 1, 0, ffgl::kTypeEffect,
//                                                 "", "");
#pragma once

#include <memory>
#include <string>

#include "sdk/ffgl/plugin.h"

namespace ffgl {

using PluginFactory = std::unique_ptr<CFFGLPlugin> (*)();

template <class T>
std::unique_ptr<CFFGLPlugin> CreatePlugin() {
    return std::make_unique<T>();
}

class PluginRegistration {
  public:
    // `uniqueId`: the first 4 characters are used (no terminator in the record). `name`: at
    // most 16 characters are copied, zero-padded. Becomes the active registration; the
    // destructor hands back to the one active before (tests register plugins of their own).
    PluginRegistration(PluginFactory factory, const char* uniqueId, const char* name,
                       uint32_t apiMajor, uint32_t apiMinor, uint32_t versionMajor,
                       uint32_t versionMinor, PluginType type, const char* description,
                       const char* about);
    ~PluginRegistration();
    PluginRegistration(const PluginRegistration&) = delete;
    PluginRegistration& operator=(const PluginRegistration&) = delete;

    const PluginInfo& Info() const { return info_; }
    const PluginExtendedInfo& ExtendedInfo() const { return extended_; }
    PluginFactory Factory() const { return factory_; }

    // The registration the dispatcher serves; nullptr when the library registered none.
    static PluginRegistration* Active();

  private:
    PluginFactory factory_;
    PluginInfo info_{};
    std::string description_;
    std::string about_;
    PluginExtendedInfo extended_{};
    PluginRegistration* previous_;
};

}  // namespace ffgl
