// The FFGL 2.1 dispatcher behind the exported plugMain, and its process-wide state.
#pragma once

#include <cstddef>

#include "abi/ffgl_abi.h"

namespace ffgl {

class CFFGLPlugin;

// Runs one host call. Never throws: any exception becomes kFailure. Every host pointer is
// checked; an instance argument the plugin did not create (or already destroyed) fails.
FFMixed Dispatch(uint32_t functionCode, FFMixed inputValue, void* instanceID) noexcept;

// The host's logging function from SetLogCallback (nullptr until set). Stored, never called.
void StoreLogCallback(LogFn fn) noexcept;
LogFn StoredLogCallback() noexcept;

// Diagnostics and tests: number of live instances, and whether the prototype exists.
size_t LiveInstanceCount() noexcept;
bool PrototypeExists() noexcept;

}  // namespace ffgl
