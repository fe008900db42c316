/*
 * Records what a plugin library declares about itself and tracks which registration is active.
 * Construction fills the two host-facing records and makes the object active, and destruction
 * hands back to its predecessor, so registrations form a stack and must be destroyed in reverse
 * order of construction.
 */
#include "sdk/ffgl/registration.h"

#include <cstring>

namespace ffgl {
namespace {
// Constant-initialised, so it is valid before any registration's constructor runs.
PluginRegistration* gActive = nullptr;
}  // namespace

PluginRegistration::PluginRegistration(PluginFactory factory, const char* uniqueId,
                                       const char* name, uint32_t apiMajor, uint32_t apiMinor,
                                       uint32_t versionMajor, uint32_t versionMinor,
                                       PluginType type, const char* description, const char* about)
    : factory_(factory),
      description_(description != nullptr ? description : ""),
      about_(about != nullptr ? about : ""),
      previous_(gActive) {
    info_.apiMajorVersion = apiMajor;
    info_.apiMinorVersion = apiMinor;
    if (uniqueId != nullptr) {
        // Copies no more than the field holds: "ABCDE" is stored as "ABCD", while a shorter id
        // keeps the zero padding from info_'s initialiser.
        std::memcpy(info_.pluginUniqueId, uniqueId,
                    std::min(std::strlen(uniqueId), sizeof info_.pluginUniqueId));
    }
    if (name != nullptr) {
        std::memcpy(info_.pluginName, name, std::min(std::strlen(name), sizeof info_.pluginName));
    }
    info_.pluginType = type;
    extended_.pluginMajorVersion = versionMajor;
    extended_.pluginMinorVersion = versionMinor;
    // These pointers refer to this object's own strings, so they stay valid only as long as the
    // registration lives.
    extended_.description = description_.c_str();
    extended_.about = about_.c_str();
    extended_.extendedDataSize = 0;
    extended_.extendedDataBlock = nullptr;
    gActive = this;
}

PluginRegistration::~PluginRegistration() {
    if (gActive == this) gActive = previous_;
}

PluginRegistration* PluginRegistration::Active() {
    return gActive;
}

}  // namespace ffgl
