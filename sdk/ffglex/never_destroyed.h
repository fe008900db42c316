// Process-wide state of the plugin that must outlive every call a host can still make while the
// library or the process goes away, so it is never destroyed (a destructor at unload could run
// while a host thread is inside the plugin, or delete GL names with no context current).
//
// The object itself sits in the library's static storage, not on the heap; the containers kept
// here hold heap memory only while they have entries, and their users free it when they empty.
// A plugin unloaded after its last instance is gone therefore leaves nothing allocated behind.
#pragma once

#include <new>
#include <utility>

namespace ffglex {

template <typename T>
class NeverDestroyed {
  public:
    template <typename... Args>
    explicit NeverDestroyed(Args&&... args) {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;

    T& Get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

  private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace ffglex
