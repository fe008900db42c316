// The frozen clocks on Linux: the plugin module's relocation slots (its PLT and GOT entries,
// and absolute data words) that name a clock function are pointed at fxhost's answers. Only
// that module's slots change: a library it loads, and every other caller, keeps the system's.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>

#include "plugin_clock.h"

namespace fxhost {
namespace detail {
// Declared by hand because plugin_clock.h does not list it; the signature has to match the
// definition in plugin_clock.cpp or linking fails.
int64_t FrozenHostNanoseconds();
}  // namespace detail

namespace {

constexpr int64_t kNs = 1000000000;

// Host time on a clock of `base` seconds, as seconds and nanoseconds (nanoseconds in 0..1e9).
timespec At(int64_t baseSeconds) {
    // C++ division truncates toward zero, so a negative host time leaves a negative remainder.
    // With base 1000 and ns = -250000000, s is 0 and rest is -250000000; the correction makes them
    // -1 and 750000000, which reads as 999.75 s.
    const int64_t ns = detail::FrozenHostNanoseconds();
    int64_t s = ns / kNs, rest = ns % kNs;
    if (rest < 0) {
        rest += kNs;
        --s;
    }
    return timespec{static_cast<time_t>(baseSeconds + s), static_cast<long>(rest)};
}

// `known` separates the CPU-time clocks, whose base really is 0, from an id that is not handled,
// which returns 0 as well.
int64_t BaseFor(clockid_t id, bool& known) {
    known = true;
    // Variants of one clock share a base, so a plugin that mixes, say, the coarse and the raw
    // monotonic clock sees a single time.
    switch (id) {
        case CLOCK_REALTIME:
        case CLOCK_REALTIME_COARSE:
        case CLOCK_TAI:
            return kFrozenEpoch;
        case CLOCK_MONOTONIC:
        case CLOCK_MONOTONIC_RAW:
        case CLOCK_MONOTONIC_COARSE:
        case CLOCK_BOOTTIME:
            return kFrozenMonotonicBase;
        case CLOCK_PROCESS_CPUTIME_ID:
        case CLOCK_THREAD_CPUTIME_ID:
            return 0;
        default:
            known = false;
            return 0;
    }
}

// The fallback for other ids reaches the system's clock_gettime and does not come back here,
// because fxhost's own imports are not redirected.
int FrozenClockGettime(clockid_t id, timespec* ts) {
    bool known = false;
    const int64_t base = BaseFor(id, known);
    // Clocks of other processes or threads, and devices, are not the plugin's animation clock.
    if (!known) return clock_gettime(id, ts);
    // Follows the C library's convention: -1 with errno set, not a crash inside fxhost.
    if (ts == nullptr) {
        errno = EFAULT;
        return -1;
    }
    *ts = At(base);
    return 0;
}

// Either pointer may be null and is then skipped. At keeps nanoseconds below 1e9, so the
// microseconds stay in 0..999999.
int FrozenGettimeofday(timeval* tv, void* tz) {
    if (tv != nullptr) {
        const timespec ts = At(kFrozenEpoch);
        tv->tv_sec = ts.tv_sec;
        tv->tv_usec = static_cast<suseconds_t>(ts.tv_nsec / 1000);
    }
    if (tz != nullptr) std::memset(tz, 0, 2 * sizeof(int));  // struct timezone: UTC
    return 0;
}

time_t FrozenTime(time_t* out) {
    const time_t t = At(kFrozenEpoch).tv_sec;
    if (out != nullptr) *out = t;
    return t;
}

// The standard's contract is to return the base on success and 0 on failure, so no errno is set
// here.
int FrozenTimespecGet(timespec* ts, int base) {
    if (base != TIME_UTC || ts == nullptr) return 0;
    *ts = At(kFrozenEpoch);
    return base;
}

// POSIX fixes CLOCKS_PER_SEC at 1000000, so nanoseconds are divided by 1000: 1.5 s of host time
// gives 1500000 ticks.
clock_t FrozenClock() {
    return static_cast<clock_t>(detail::FrozenHostNanoseconds() / (kNs / CLOCKS_PER_SEC));
}

// Stands in for a C++ library function found by its mangled name, so its return type and calling
// convention must stay those of steady_clock::now().
std::chrono::steady_clock::time_point FrozenSteadyNow() noexcept {
    return std::chrono::steady_clock::time_point(
        std::chrono::nanoseconds(kFrozenMonotonicBase * kNs + detail::FrozenHostNanoseconds()));
}

// The cast is needed because system_clock's tick is the library's choice and need not be a
// nanosecond.
std::chrono::system_clock::time_point FrozenSystemNow() noexcept {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(kFrozenEpoch * kNs + detail::FrozenHostNanoseconds())));
}

struct Answer {
    const char* symbol;
    void* address;
};

// Every clock read a plugin's module can import by name. std::chrono's clocks are functions of
// the C++ library (which reads the system clock itself), so they are answered by their own
// names; a plugin linking the C++ library statically reaches clock_gettime directly.
const Answer kAnswers[] = {
    {"clock_gettime", reinterpret_cast<void*>(&FrozenClockGettime)},
    {"__clock_gettime", reinterpret_cast<void*>(&FrozenClockGettime)},
    {"__clock_gettime64", reinterpret_cast<void*>(&FrozenClockGettime)},
    {"gettimeofday", reinterpret_cast<void*>(&FrozenGettimeofday)},
    {"time", reinterpret_cast<void*>(&FrozenTime)},
    {"timespec_get", reinterpret_cast<void*>(&FrozenTimespecGet)},
    {"clock", reinterpret_cast<void*>(&FrozenClock)},
    {"_ZNSt6chrono3_V212steady_clock3nowEv", reinterpret_cast<void*>(&FrozenSteadyNow)},
    {"_ZNSt6chrono3_V212system_clock3nowEv", reinterpret_cast<void*>(&FrozenSystemNow)},
};

// Compares whole names, case included. Install takes nullptr to mean that the import is not a
// clock and leaves that slot alone.
void* AnswerFor(const char* name) {
    for (const Answer& a : kAnswers) {
        if (std::strcmp(a.symbol, name) == 0) return a.address;
    }
    return nullptr;
}

#if defined(__x86_64__)
// The relocation kinds that store a symbol's address in a slot: PLT calls, GOT entries, and 64-bit
// data words such as an initialised function pointer.
constexpr uint32_t kJumpSlot = R_X86_64_JUMP_SLOT, kGlobDat = R_X86_64_GLOB_DAT,
                   kAbs64 = R_X86_64_64;
// Marks the processors whose relocations are read as Rela entries, with an explicit addend. Where
// it is 0, Install compiles to a plain failure.
#define FX_CLOCK_RELA 1
#elif defined(__aarch64__)
constexpr uint32_t kJumpSlot = R_AARCH64_JUMP_SLOT, kGlobDat = R_AARCH64_GLOB_DAT,
                   kAbs64 = R_AARCH64_ABS64;
#define FX_CLOCK_RELA 1
#else
#define FX_CLOCK_RELA 0
#endif

// The module's mapped segments and its read-only-after-relocation range, found by its dynamic
// section.
struct Module {
    // What the loader added to the addresses in the file; relocation offsets are relative to it.
    ElfW(Addr) base = 0;
    // Set before the walk over loaded modules: it is the key FindModule matches on.
    const ElfW(Dyn) * dynamic = nullptr;
    // Starts as an inverted range so that the first segment sets both ends; low >= high afterwards
    // means no segment was seen.
    uintptr_t low = UINTPTR_MAX, high = 0;  // every PT_LOAD
    uintptr_t relroLow = 0, relroHigh = 0;  // PT_GNU_RELRO
    bool found = false;
};

// Callback for dl_iterate_phdr: 0 moves on to the next module, 1 ends the walk. The headers are
// gone through twice because the segment that identifies the module may come after ones whose
// ranges are needed.
int FindModule(dl_phdr_info* info, size_t, void* data) {
    Module& m = *static_cast<Module*>(data);
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_DYNAMIC &&
            info->dlpi_addr + ph.p_vaddr == reinterpret_cast<uintptr_t>(m.dynamic)) {
            m.found = true;
        }
    }
    if (!m.found) return 0;
    m.base = info->dlpi_addr;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        const uintptr_t lo = info->dlpi_addr + ph.p_vaddr, hi = lo + ph.p_memsz;
        if (ph.p_type == PT_LOAD) {
            m.low = std::min(m.low, lo);
            m.high = std::max(m.high, hi);
        } else if (ph.p_type == PT_GNU_RELRO) {
            m.relroLow = lo;
            m.relroHigh = hi;
        }
    }
    return 1;
}

}  // namespace

// Goes from the handle to the link map, the dynamic section, the segment ranges and the relocation
// tables, then patches matching slots. Releasing first keeps slots of an earlier install from
// mixing with the new ones.
bool FrozenPluginClock::Install(void* handle, std::string& why) {
    Release();
#if !FX_CLOCK_RELA
    (void)handle;
    why = "fxhost cannot redirect a plugin's clock reads on this processor";
    return false;
#else
    link_map* map = nullptr;
    if (handle == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
        why = "the plugin's library is not known to the loader";
        return false;
    }
    Module m;
    m.dynamic = map->l_ld;
    dl_iterate_phdr(&FindModule, &m);
    if (!m.found || m.low >= m.high) {
        why = "the plugin's library has no dynamic section the loader lists";
        return false;
    }
    // Depending on the loader, the addresses in the dynamic section are relocated already or
    // still relative to the module's base.
    auto address = [&m](ElfW(Addr) value) {
        // With the module mapped from 0x7f0000000000, a value of 0x3c0 lies below `low` and gets
        // the base added, while 0x7f00000003c0 is already in range and is used as it stands.
        return value >= m.low && value < m.high ? value : value + m.base;
    };
    const ElfW(Sym)* symbols = nullptr;
    const char* strings = nullptr;
    const ElfW(Rela) * tables[2] = {nullptr, nullptr};
    size_t sizes[2] = {0, 0};
    bool pltIsRela = true;
    for (const ElfW(Dyn)* d = m.dynamic; d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
            case DT_SYMTAB:
                symbols = reinterpret_cast<const ElfW(Sym)*>(address(d->d_un.d_ptr));
                break;
            case DT_STRTAB:
                strings = reinterpret_cast<const char*>(address(d->d_un.d_ptr));
                break;
            case DT_JMPREL:
                tables[0] = reinterpret_cast<const ElfW(Rela)*>(address(d->d_un.d_ptr));
                break;
            case DT_PLTRELSZ:
                sizes[0] = d->d_un.d_val;
                break;
            // The PLT table may hold Rel or Rela entries. They differ in size, so reading one as
            // the other would yield garbage offsets.
            case DT_PLTREL:
                pltIsRela = d->d_un.d_val == DT_RELA;
                break;
            case DT_RELA:
                tables[1] = reinterpret_cast<const ElfW(Rela)*>(address(d->d_un.d_ptr));
                break;
            case DT_RELASZ:
                sizes[1] = d->d_un.d_val;
                break;
            default:
                break;
        }
    }
    if (symbols == nullptr || strings == nullptr || !pltIsRela) {
        why = "the plugin's library has no symbol table or relocations fxhost reads";
        return false;
    }
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    for (int t = 0; t < 2; ++t) {
        if (tables[t] == nullptr) continue;
        // The dynamic section gives table sizes in bytes; an entry takes 24, so 240 bytes are 10
        // relocations.
        const size_t n = sizes[t] / sizeof(ElfW(Rela));
        for (size_t i = 0; i < n; ++i) {
            const ElfW(Rela)& r = tables[t][i];
            const uint32_t type = static_cast<uint32_t>(ELF64_R_TYPE(r.r_info));
            const uint32_t sym = static_cast<uint32_t>(ELF64_R_SYM(r.r_info));
            // Symbol 0 means the relocation names no symbol, so there is no name to look up.
            if (sym == 0 || (type != kJumpSlot && type != kGlobDat && type != kAbs64)) continue;
            void* answer = AnswerFor(strings + symbols[sym].st_name);
            if (answer == nullptr) continue;
            const uintptr_t slot = m.base + r.r_offset;
            if (slot < m.low || slot + sizeof(void*) > m.high) continue;
            // Redirecting is all or nothing: a plugin with some clocks frozen and others running
            // would see times that disagree.
            if (count_ == kMaxSlots) {
                why = "the plugin imports its clocks in more places than fxhost redirects";
                Release();
                return false;
            }
            // The loader write-protects this range once relocation is done, so a store there would
            // fault without mprotect.
            const bool readOnly = slot >= m.relroLow && slot < m.relroHigh;
            // mprotect wants a page-aligned address: with 4096-byte pages, slot 0x5ff8 gives
            // 0x5000.
            void* const pageStart = reinterpret_cast<void*>(slot & ~(page - 1));
            if (readOnly && mprotect(pageStart, page, PROT_READ | PROT_WRITE) != 0) {
                why =
                    std::string("cannot write the plugin's import slots: ") + std::strerror(errno);
                Release();
                return false;
            }
            void** p = reinterpret_cast<void**>(slot);
            slots_[count_] = p;
            // Must be read before the slot is overwritten. Under lazy binding it may still lead to
            // the loader's resolver, and putting that back works too.
            originals_[count_] = *p;
            readOnly_[count_] = readOnly;
            ++count_;
            *p = static_cast<char*>(answer) + (type == kAbs64 ? r.r_addend : 0);
            // Records the stored value, addend included, since Release compares the slot with
            // exactly this.
            written_[count_ - 1] = *p;
            if (readOnly) mprotect(pageStart, page, PROT_READ);
        }
    }
    return true;
#endif
}

// Reads the slots themselves, so the module must still be mapped. Going backwards makes the oldest
// original win if a slot was recorded twice; a second call finds count_ at 0 and does nothing.
void FrozenPluginClock::Release() noexcept {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    for (size_t i = count_; i-- > 0;) {
        // A slot someone else pointed elsewhere since is theirs now.
        if (*static_cast<void**>(slots_[i]) != written_[i]) continue;
        const uintptr_t slot = reinterpret_cast<uintptr_t>(slots_[i]);
        void* const pageStart = reinterpret_cast<void*>(slot & ~(page - 1));
        if (readOnly_[i] && mprotect(pageStart, page, PROT_READ | PROT_WRITE) != 0) continue;
        *static_cast<void**>(slots_[i]) = originals_[i];
        if (readOnly_[i]) mprotect(pageStart, page, PROT_READ);
    }
    count_ = 0;
}

}  // namespace fxhost
