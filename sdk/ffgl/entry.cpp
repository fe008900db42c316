// The two symbols a host looks up. Compiled into each plugin library (not into the SDK's
// static library) so that the linker keeps and exports them; everything else stays hidden.
#include "sdk/ffgl/dispatcher.h"

FFGL_EXPORT ffgl::FFMixed FFGL_CALL plugMain(uint32_t functionCode, ffgl::FFMixed inputValue,
                                             void* instanceID) {
    return ffgl::Dispatch(functionCode, inputValue, instanceID);
}

FFGL_EXPORT void FFGL_CALL SetLogCallback(ffgl::LogFn fn) {
    ffgl::StoreLogCallback(fn);
}
