// The bookkeeping of GL objects per context for `fxhost validate`, shared by every system. How
// the plugin's creation and deletion calls reach it differs: gl_watch_linux.cpp exports the
// entry points from the executable, gl_watch_windows.cpp hands the plugin wrapped ones where it
// looks them up.
#include "gl_watch.h"

#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "gl_watch_internal.h"

namespace fxhost::validate {
namespace {

constexpr const char* kKindNames[kKinds] = {
    "texture", "framebuffer",        "renderbuffer",     "buffer", "vertex array", "query",
    "sampler", "transform feedback", "program pipeline", "shader", "program",      "sync object"};

thread_local int tPluginDepth = 0;

struct Registry {
    std::mutex mutex;
    // Per context, per kind: name -> made by the plugin.
    std::map<void*, std::array<std::unordered_map<uint64_t, bool>, kKinds>> objects;
    uint64_t pluginCreated = 0;
    std::map<void*, void*> shownAs;  // real context -> the handle everyone sees
    std::vector<std::string> hostDeleted;
};

Registry& Reg() {
    static auto* r = new Registry;  // never destroyed: GL calls may come during exit
    return *r;
}

}  // namespace

void* ShownCurrentContext() {
    void* current = RealCurrentContext();
    if (current == nullptr) return current;
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.shownAs.find(current);
    return it == r.shownAs.end() ? current : it->second;
}

void Created(Kind kind, uint64_t name) {
    if (name == 0) return;
    void* context = ShownCurrentContext();  // before the lock: it takes the lock itself
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    const bool plugin = tPluginDepth > 0;
    r.objects[context][kind][name] = plugin;
    if (plugin) ++r.pluginCreated;
}

void Deleted(Kind kind, uint64_t name) {
    if (name == 0) return;
    void* context = ShownCurrentContext();
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto ctx = r.objects.find(context);
    if (ctx == r.objects.end()) return;
    auto& names = ctx->second[kind];
    auto it = names.find(name);
    if (it == names.end()) return;
    if (tPluginDepth > 0 && !it->second) {
        r.hostDeleted.push_back(std::string("the host's ") + kKindNames[kind] + " " +
                                std::to_string(name));
    }
    names.erase(it);
}

PluginCallScope::PluginCallScope() {
    ++tPluginDepth;
}
PluginCallScope::~PluginCallScope() {
    --tPluginDepth;
}

std::vector<LiveObjects> PluginObjectsAlive() {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::array<size_t, kKinds> counts{};
    for (const auto& [ctx, kinds] : r.objects) {
        for (int k = 0; k < kKinds; ++k) {
            for (const auto& [name, plugin] : kinds[k]) counts[k] += plugin ? 1 : 0;
        }
    }
    std::vector<LiveObjects> out;
    for (int k = 0; k < kKinds; ++k) {
        if (counts[k] > 0) out.push_back({kKindNames[k], counts[k]});
    }
    return out;
}

uint64_t PluginObjectsCreated() {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.pluginCreated;
}

std::vector<std::string> TakeHostObjectsDeleted() {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    return std::exchange(r.hostDeleted, {});
}

void ForgetContext(void* context) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.objects.erase(context);
}

void ShowContextAs(void* real, void* shown) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (shown == nullptr) {
        r.shownAs.erase(real);
    } else {
        r.shownAs[real] = shown;
    }
}

bool ForgetProbe(uint64_t createdBefore) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    const bool works = r.pluginCreated == createdBefore + 1;
    if (works) --r.pluginCreated;
    return works;
}

}  // namespace fxhost::validate
