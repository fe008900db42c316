// The plugin DLL as a Windows host loads it: LoadLibrary, the two entry points by name, the
// global part of the protocol (no GL context is needed for it), and unloading. Catches a DLL
// that needs a missing runtime DLL, fails in its static initialisation or answers wrongly when
// built for Windows.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>
#include <string>

#include "abi/ffgl_abi.h"

namespace {

using ffgl::FFMixed;

FFMixed UInt(uint32_t v) {
    FFMixed m{};
    m.UIntValue = v;
    return m;
}

FFMixed Ptr(void* p) {
    FFMixed m{};
    m.PointerValue = p;
    return m;
}

bool ReturnedNoInstance(FFMixed r) {
    const auto bits = reinterpret_cast<uintptr_t>(r.PointerValue);
    return bits == ffgl::kFailure || bits == 0;
}

// Hosts may hand over a logging function right after loading.
void FFGL_CALL IgnoreLog(const char*) {}

TEST(WindowsPluginDll, LoadsAnswersTheGlobalProtocolAndUnloads) {
    // Copied next to this program by the build: the folder of the program is searched first.
    HMODULE dll = ::LoadLibraryW(L"QoriMeshglobus.dll");
    ASSERT_NE(dll, nullptr) << "LoadLibrary failed, error " << ::GetLastError();

    auto plugMain = reinterpret_cast<ffgl::PlugMainFn>(
        reinterpret_cast<void*>(::GetProcAddress(dll, "plugMain")));
    auto setLog = reinterpret_cast<ffgl::SetLogCallbackFn>(
        reinterpret_cast<void*>(::GetProcAddress(dll, "SetLogCallback")));
    ASSERT_NE(plugMain, nullptr);
    ASSERT_NE(setLog, nullptr);
    setLog(&IgnoreLog);

    // FFGL 1.x hosts learn from the old initialise that this is a 2.x plugin.
    EXPECT_EQ(plugMain(ffgl::kInitialiseV1, UInt(0), nullptr).UIntValue, ffgl::kFailure);

    const auto* info = static_cast<const ffgl::PluginInfo*>(
        plugMain(ffgl::kGetInfo, UInt(0), nullptr).PointerValue);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->apiMajorVersion, 2u);
    EXPECT_EQ(info->apiMinorVersion, 1u);
    EXPECT_EQ(std::string(info->pluginUniqueId, 4), "QRV7");
    EXPECT_EQ(std::string(info->pluginName, strnlen(info->pluginName, 16)), "Qori Meshglobus");
    EXPECT_EQ(info->pluginType, uint32_t{ffgl::kTypeEffect});

    EXPECT_EQ(plugMain(ffgl::kInitialise, UInt(0), nullptr).UIntValue, ffgl::kSuccess);
    const uint32_t count = plugMain(ffgl::kGetNumParameters, UInt(0), nullptr).UIntValue;
    EXPECT_EQ(count, 21u);
    for (uint32_t i = 0; i < count; ++i) {
        const auto* name = static_cast<const char*>(
            plugMain(ffgl::kGetParameterName, UInt(i), nullptr).PointerValue);
        ASSERT_NE(name, nullptr) << i;
        EXPECT_GT(std::strlen(name), 0u) << i;
    }

    // No GL context is current: a host that calls instantiate anyway gets a failure, not a
    // crash, and the plugin stays usable.
    uint32_t viewport[4] = {0, 0, 64, 36};
    EXPECT_TRUE(ReturnedNoInstance(plugMain(ffgl::kInstantiateGL, Ptr(viewport), nullptr)));
    EXPECT_EQ(plugMain(ffgl::kGetNumParameters, UInt(0), nullptr).UIntValue, count);

    EXPECT_EQ(plugMain(ffgl::kDeinitialise, UInt(0), nullptr).UIntValue, ffgl::kSuccess);
    setLog(nullptr);
    EXPECT_TRUE(::FreeLibrary(dll));
}

}  // namespace
