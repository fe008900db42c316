// The plugin record and factory of the QoriMeshglobus library, registered during the
// library's static initialisation, before any host call.
#include "effects/meshglobus/IMAG_Meshglobus.h"
#include "sdk/ffgl/registration.h"

namespace {

const ffgl::PluginRegistration gMeshglobus(ffgl::CreatePlugin<IMAG_Meshglobus>,
                                           "QRV7",             // unique id, 4 characters
                                           "Qori Meshglobus",  // at most 16 characters
                                           2, 1,               // FFGL API 2.1
                                           1, 0,               // plugin version 1.0
                                           ffgl::kTypeEffect,
                                           "",   // description
                                           "");  // about

}  // namespace
