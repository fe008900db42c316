/*
 * Stands in front of the system's GL functions and tallies the calls that come from a chosen part
 * of the process. Each wrapper generated at the end looks up the next definition and classifies
 * its own name on the first call, then on every call tests the caller's return address, tallies if
 * it counts, and forwards to the real function. Range, mode and totals are process-wide atomics.
 * Choosing a caller does not clear the totals, so call ResetCalls first for a fresh count;
 * stopping keeps them readable.
 */
#include "gl_query_counter.h"

// Must come before the GL header, which otherwise declares only function pointer types and no gl*
// prototypes.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>

// The project builds with hidden visibility; these must be seen by the plugin.
#define FX_EXPORT __attribute__((visibility("default")))

namespace fxcount {
namespace {

enum Mode : int { kOff, kInside, kOutside };

// Which calls count: those whose return address is inside [gLow, gHigh) (kInside) or outside it
// (kOutside, the range being the executable's).
std::atomic<int> gMode{kOff};
std::atomic<uintptr_t> gLow{0}, gHigh{0};

struct Counts {
    std::atomic<long> calls{0}, queries{0}, stateQueries{0}, getIntegerv{0}, framebufferBinds{0},
        draws{0}, objectsMade{0};
};
Counts gCounts;

// RTLD_NEXT searches the objects after this one; a default lookup could return the wrapper itself,
// which would then call itself without end.
template <class Fn>
Fn Next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

struct Range {
    const void* address;  // what to find; null: the first object listed, the executable
    // Starts as an empty range (low above high), which CountFrom recognises when no object
    // matched.
    uintptr_t low = UINTPTR_MAX, high = 0;
};

// Callback of dl_iterate_phdr: returning 0 goes on to the next object, 1 ends the walk. The range
// spans all loadable segments of the object: with a load address of 0x7000, a segment at 0x1000 of
// size 0x500 covers 0x8000 up to but excluding 0x8500.
int FindObject(dl_phdr_info* info, size_t, void* data) {
    auto* range = static_cast<Range*>(data);
    uintptr_t low = UINTPTR_MAX, high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& p = info->dlpi_phdr[i];
        if (p.p_type != PT_LOAD) continue;
        const uintptr_t start = info->dlpi_addr + p.p_vaddr;
        if (start < low) low = start;
        if (start + p.p_memsz > high) high = start + p.p_memsz;
    }
    const auto at = reinterpret_cast<uintptr_t>(range->address);
    if (range->address != nullptr && (at < low || at >= high)) return 0;
    range->low = low;
    range->high = high;
    return 1;
}

// An address in no loaded object leaves the range empty, and counting is then off rather than
// matching by accident.
void CountFrom(Mode mode, const void* address) {
    Range range{address};
    dl_iterate_phdr(&FindObject, &range);
    gLow = range.low;
    gHigh = range.high;
    gMode = range.high > range.low ? mode : kOff;
}

// What one entry point is, worked out once from its name (without "gl").
enum Kind : unsigned {
    kQuery = 1,
    kStateQuery = 2,
    kGetIntegerv = 4,
    kFramebufferBind = 8,
    kDraw = 16,
    kGen = 32,     // glGen*: makes as many names as its first argument says
    kCreate = 64,  // glCreate*: one object
};

bool StartsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The kinds are bits and add up: "GetIntegerv" gives 1 + 2 + 4 = 7, "IsEnabled" gives 1 + 2 = 3,
// and "GetError" is a plain query, 1.
unsigned Classify(const char* name) {
    unsigned kind = 0;
    if (StartsWith(name, "Get") || StartsWith(name, "Is")) kind |= kQuery;
    static const char* const kState[] = {"GetIntegerv",
                                         "GetInteger64v",
                                         "GetBooleanv",
                                         "GetFloatv",
                                         "GetDoublev",
                                         "GetIntegeri_v",
                                         "GetFramebufferAttachmentParameteriv",
                                         "GetTexLevelParameteriv"};
    for (const char* state : kState) {
        if (std::strcmp(name, state) == 0) kind |= kStateQuery;
    }
    if (StartsWith(name, "Is")) kind |= kStateQuery;
    if (std::strcmp(name, "GetIntegerv") == 0) kind |= kGetIntegerv;
    if (std::strcmp(name, "BindFramebuffer") == 0) kind |= kFramebufferBind;
    if (StartsWith(name, "Draw")) kind |= kDraw;
    // GenerateMipmap shares the prefix but makes no names, and its first argument is a texture
    // target, not a count.
    if (StartsWith(name, "Gen") && std::strcmp(name, "GenerateMipmap") != 0) kind |= kGen;
    if (StartsWith(name, "Create")) kind |= kCreate;
    return kind;
}

// `caller` has to be the return address taken in the wrapper's own body; taken in a helper, it
// could point back into the wrapper.
bool Counted(const void* caller) {
    const int mode = gMode.load(std::memory_order_relaxed);
    if (mode == kOff) return false;
    const auto at = reinterpret_cast<uintptr_t>(caller);
    const bool inside =
        at >= gLow.load(std::memory_order_relaxed) && at < gHigh.load(std::memory_order_relaxed);
    return mode == kInside ? inside : !inside;
}

// Names a glGen* call makes: its first argument.
template <class... Args>
long Made(Args... args) {
    // Tally is instantiated for every signature, so this must compile for functions without
    // arguments and for those whose first one is no integer; both give 0.
    if constexpr (sizeof...(Args) > 0) {
        const auto first = std::get<0>(std::tuple<Args...>(args...));
        if constexpr (std::is_integral_v<decltype(first)>) return static_cast<long>(first);
    }
    return 0;
}

// One call can raise several totals: glGenTextures(3, ids) adds 1 to calls and 3 to objectsMade.
template <class... Args>
void Tally(unsigned kind, Args... args) {
    constexpr auto r = std::memory_order_relaxed;
    gCounts.calls.fetch_add(1, r);
    if (kind & kQuery) gCounts.queries.fetch_add(1, r);
    if (kind & kStateQuery) gCounts.stateQueries.fetch_add(1, r);
    if (kind & kGetIntegerv) gCounts.getIntegerv.fetch_add(1, r);
    if (kind & kFramebufferBind) gCounts.framebufferBinds.fetch_add(1, r);
    if (kind & kDraw) gCounts.draws.fetch_add(1, r);
    if (kind & kGen) gCounts.objectsMade.fetch_add(Made(args...), r);
    if (kind & kCreate) gCounts.objectsMade.fetch_add(1, r);
}

}  // namespace

void CountCallsFromOutside() {
    CountFrom(kOutside, nullptr);
}

void CountCallsFrom(const void* address) {
    // Null has to be caught here, since FindObject would take it to mean the executable.
    if (address == nullptr) {
        gMode = kOff;
        return;
    }
    CountFrom(kInside, address);
}

void StopCountingCalls() {
    gMode = kOff;
}

void ResetCalls() {
    for (std::atomic<long>* c :
         {&gCounts.calls, &gCounts.queries, &gCounts.stateQueries, &gCounts.getIntegerv,
          &gCounts.framebufferBinds, &gCounts.draws, &gCounts.objectsMade}) {
        c->store(0);
    }
}

// The values are positional, so their order must follow the fields of GlCalls.
GlCalls CountedCalls() {
    return {
        gCounts.calls.load(),       gCounts.queries.load(),          gCounts.stateQueries.load(),
        gCounts.getIntegerv.load(), gCounts.framebufferBinds.load(), gCounts.draws.load(),
        gCounts.objectsMade.load()};
}

void StartCountingStateQueries() {
    ResetCalls();
    CountCallsFromOutside();
}

long StopCountingStateQueries() {
    StopCountingCalls();
    return CountedCalls().stateQueries;
}

}  // namespace fxcount

// ---- Interposed GL entry points -------------------------------------------------------------
// Every entry point our SDK's loader resolves, and the state queries it does not use; each
// forwards to the system's.
#define FX_GL_FUNCTION(ret, name, params, args)                            \
    extern "C" FX_EXPORT ret gl##name params {                             \
        static const auto real = fxcount::Next<ret(*) params>("gl" #name); \
        static const unsigned kind = fxcount::Classify(#name);             \
        if (fxcount::Counted(__builtin_return_address(0))) {               \
            [](auto... a) { fxcount::Tally(kind, a...); } args;            \
        }                                                                  \
        return real args;                                                  \
    }
#include "sdk/gl/gl_functions.inc"
// Classify marks GetDoublev through its table and the two others through their "Is" prefix, so all
// three count as state queries.
FX_GL_FUNCTION(void, GetDoublev, (GLenum pname, GLdouble* data), (pname, data))
FX_GL_FUNCTION(GLboolean, IsRenderbuffer, (GLuint name), (name))
FX_GL_FUNCTION(GLboolean, IsSampler, (GLuint name), (name))
#undef FX_GL_FUNCTION
