// The frozen clocks on Windows: the plugin DLL's import address table entries that name a
// clock function (kernel32's performance counter, system time and tick counts, winmm's
// timeGetTime, the C runtime's time and clock, and GetProcAddress for look-ups of those) are
// pointed at fxhost's answers. Only that DLL's imports change; a C++ runtime linked into the
// DLL reads the clock through these too.
#include <windows.h>

#include <cstring>
#include <ctime>

#include "pe_imports_windows.h"
#include "plugin_clock.h"

namespace fxhost {
namespace detail {
int64_t FrozenHostNanoseconds();
}  // namespace detail

namespace {

constexpr int64_t kNs = 1000000000;
// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
constexpr int64_t kFileTimeTo1970 = 116444736000000000;

int64_t MonotonicNs() {
    return kFrozenMonotonicBase * kNs + detail::FrozenHostNanoseconds();
}

BOOL WINAPI FrozenQueryPerformanceCounter(LARGE_INTEGER* count) {
    if (count == nullptr) return FALSE;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);  // fixed at boot: the real one keeps them in step
    const int64_t ns = MonotonicNs();
    count->QuadPart = ns / kNs * frequency.QuadPart + ns % kNs * frequency.QuadPart / kNs;
    return TRUE;
}

void WINAPI FrozenSystemTimeAsFileTime(FILETIME* out) {
    if (out == nullptr) return;
    const int64_t t =
        kFileTimeTo1970 + kFrozenEpoch * 10000000 + detail::FrozenHostNanoseconds() / 100;
    out->dwLowDateTime = static_cast<DWORD>(t & 0xFFFFFFFF);
    out->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(t) >> 32);
}

DWORD WINAPI FrozenTickCount() {
    return static_cast<DWORD>(MonotonicNs() / 1000000);
}
ULONGLONG WINAPI FrozenTickCount64() {
    return static_cast<ULONGLONG>(MonotonicNs() / 1000000);
}

int64_t RealTimeSeconds() {
    int64_t ns = detail::FrozenHostNanoseconds();
    int64_t s = ns / kNs;
    if (ns % kNs < 0) --s;
    return kFrozenEpoch + s;
}

int64_t __cdecl FrozenTime64(int64_t* out) {
    const int64_t t = RealTimeSeconds();
    if (out != nullptr) *out = t;
    return t;
}

int32_t __cdecl FrozenTime32(int32_t* out) {
    const auto t = static_cast<int32_t>(RealTimeSeconds());
    if (out != nullptr) *out = t;
    return t;
}

clock_t __cdecl FrozenClock() {
    return static_cast<clock_t>(detail::FrozenHostNanoseconds() / (kNs / CLOCKS_PER_SEC));
}

struct Answer {
    const char* symbol;
    void* address;
};

void* AnswerFor(const char* name);

// The C runtime's clock_gettime (winpthreads, linked into the DLL) looks up the precise system
// time by name: the plugin's look-ups of clock functions get the frozen ones too.
FARPROC WINAPI FrozenGetProcAddress(HMODULE module, LPCSTR name) {
    if (reinterpret_cast<uintptr_t>(name) > 0xFFFF) {
        if (void* answer = AnswerFor(name)) {
            return reinterpret_cast<FARPROC>(answer);
        }
    }
    return GetProcAddress(module, name);
}

const Answer kAnswers[] = {
    {"QueryPerformanceCounter", reinterpret_cast<void*>(&FrozenQueryPerformanceCounter)},
    {"GetSystemTimeAsFileTime", reinterpret_cast<void*>(&FrozenSystemTimeAsFileTime)},
    {"GetSystemTimePreciseAsFileTime", reinterpret_cast<void*>(&FrozenSystemTimeAsFileTime)},
    {"GetTickCount", reinterpret_cast<void*>(&FrozenTickCount)},
    {"GetTickCount64", reinterpret_cast<void*>(&FrozenTickCount64)},
    {"timeGetTime", reinterpret_cast<void*>(&FrozenTickCount)},
    {"_time64", reinterpret_cast<void*>(&FrozenTime64)},
    {"_time32", reinterpret_cast<void*>(&FrozenTime32)},
    {"time", reinterpret_cast<void*>(sizeof(time_t) == 8 ? reinterpret_cast<void*>(&FrozenTime64)
                                                         : reinterpret_cast<void*>(&FrozenTime32))},
    {"clock", reinterpret_cast<void*>(&FrozenClock)},
    {"GetProcAddress", reinterpret_cast<void*>(&FrozenGetProcAddress)},
};

void* AnswerFor(const char* name) {
    for (const Answer& a : kAnswers) {
        if (std::strcmp(a.symbol, name) == 0) return a.address;
    }
    return nullptr;
}

}  // namespace

bool FrozenPluginClock::Install(void* handle, std::string& why) {
    Release();
    const bool ok = ForEachNamedImport(handle, why, [&](const char* name, void* slot) {
        void* answer = AnswerFor(name);
        if (answer == nullptr) return true;
        if (count_ == kMaxSlots) {
            why = "the plugin imports its clocks in more places than fxhost redirects";
            return false;
        }
        void* original = nullptr;
        std::memcpy(&original, slot, sizeof original);
        if (!WriteImportSlot(slot, answer)) {
            why = std::string("cannot redirect the plugin's import of ") + name;
            return false;
        }
        slots_[count_] = slot;
        originals_[count_] = original;
        written_[count_] = answer;
        readOnly_[count_] = false;
        ++count_;
        return true;
    });
    if (!ok) Release();
    return ok;
}

void FrozenPluginClock::Release() noexcept {
    for (size_t i = count_; i-- > 0;) {
        // A slot someone else pointed elsewhere since is theirs now.
        void* current = nullptr;
        std::memcpy(&current, slots_[i], sizeof current);
        if (current == written_[i]) WriteImportSlot(slots_[i], originals_[i]);
    }
    count_ = 0;
}

}  // namespace fxhost
