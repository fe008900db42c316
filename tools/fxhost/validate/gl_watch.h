// GL object bookkeeping for `fxhost validate` and `fxhost bench`: the plugin's GL creation and
// deletion calls (glGen*, glCreateShader/Program, glFenceSync, GL 4.5's glCreate* and their
// deletions) go through fxhost's own entry points, which count and forward to the system's, so
// every object a plugin creates and deletes is seen, per GL context. Objects made outside a plugin
// call belong to the host. On Linux the fxhost executable exports those entry points, and the
// look-ups that hand out entry points (eglGetProcAddress, glXGetProcAddress, glXGetProcAddressARB,
// dlsym on a GL library's handle, dlsym with RTLD_NEXT) give out the counting ones: a plugin that
// links GL, loads it through GLEW or any other loader, or looks it up in libGL.so.1, libOpenGL.so.0
// or libEGL.so.1 reaches them. On Windows the plugin's imports of wglGetProcAddress, GetProcAddress
// and wglGetCurrentContext (and of any GL function it links directly) are pointed at fxhost's
// (WatchLibrary), which hand out the counting entry points; fxhost's own GL calls use the same
// ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fxhost::validate {

// Marks the calling thread as being inside a plugin call (objects made now are the plugin's).
class PluginCallScope {
  public:
    PluginCallScope();
    ~PluginCallScope();
    PluginCallScope(const PluginCallScope&) = delete;
    PluginCallScope& operator=(const PluginCallScope&) = delete;
};

struct LiveObjects {
    std::string kind;  // "texture", "framebuffer", "program" ...
    size_t count = 0;
};

// Objects the plugin created and has not deleted, per kind, over every context that still
// exists (objects of a destroyed context died with it: see ForgetContext).
std::vector<LiveObjects> PluginObjectsAlive();
// Objects created by the plugin since the process started.
uint64_t PluginObjectsCreated();
// Host objects the plugin deleted (borrowed objects must never be deleted), with what they were;
// cleared by the call.
std::vector<std::string> TakeHostObjectsDeleted();
// The host is about to destroy `context`: its objects go with it.
void ForgetContext(void* context);
// Makes the context `real` look like `shown` to everyone who asks EGL for the current context
// (the plugin included): a driver that gives a new context its destroyed predecessor's handle.
// `shown` null ends the disguise.
void ShowContextAs(void* real, void* shown);

// Makes the plugin library loaded at `module` (a dlopen or LoadLibrary handle) use the counting
// entry points. False with `error` set when that is not possible (then nothing is counted).
bool WatchLibrary(void* module, std::string& error);

// The self-check (needs a current context): creates and deletes one object of every counted kind
// through every way this system's plugins reach GL entry points, as if inside a plugin call, and
// takes those objects back out of the counts. One line "cannot count KIND: why" per kind that is
// missed on some way; empty when every kind is counted on every way.
std::vector<std::string> WatchProblems();
// WatchProblems() is empty.
bool WatchWorks();

// Linux: `hook` is called on every GL entry-point look-up that reaches fxhost's (the EGL and
// GLX look-ups, dlsym of a watched name); null stops it. Not on Windows.
void OnEntryPointLookup(void (*hook)());

}  // namespace fxhost::validate
