// The dispatcher without GL: the plugin record, the parameter table as hosts query it, and
// how calls with missing or foreign pointers are refused. Built with the real registration of
// the QoriMeshglobus library.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sdk/ffgl/dispatcher.h"

namespace {

using namespace ffgl;

// Sends protocol codes through Dispatch as a host would and checks the answers, first for valid
// queries and then for calls that must be refused. The small helpers wrap the argument and unwrap
// a numeric answer, while pointer answers are cast in the tests. Parameter queries depend on a
// prototype effect that is shared by the process, built on demand and dropped by the deinitialise
// call. The fixture sends that call after its tests, so none of them inherits a prototype from the
// one before.
FFMixed Call(uint32_t code, FFMixed in = MixedUInt(0), void* instance = nullptr) {
    return Dispatch(code, in, instance);
}
uint32_t CallU(uint32_t code, uint32_t in = 0, void* instance = nullptr) {
    return Call(code, MixedUInt(in), instance).UIntValue;
}
// Looks at the answer as a pointer, so one check serves codes that return a number as well as
// codes that return an address.
bool Failed(FFMixed m) {
    return IsFailurePointer(m);
}

class SdkDispatcher : public ::testing::Test {
  protected:
    // Runs after a failed ASSERT too. The test that expects no prototype at its start relies on
    // this.
    void TearDown() override { Call(kDeinitialise); }
};

TEST_F(SdkDispatcher, PluginRecordMatchesTheLibraryIdentity) {
    const auto* info = static_cast<const PluginInfo*>(Call(kGetInfo).PointerValue);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->apiMajorVersion, 2u);
    EXPECT_EQ(info->apiMinorVersion, 1u);
    // The ID fills its four bytes without a terminating zero, so it is compared by length and not
    // as a string.
    EXPECT_EQ(std::memcmp(info->pluginUniqueId, "QRV7", 4), 0);
    const char expectedName[16] = "Qori Meshglobus";  // 15 characters + one zero of padding
    EXPECT_EQ(std::memcmp(info->pluginName, expectedName, 16), 0);
    EXPECT_EQ(info->pluginType, static_cast<uint32_t>(kTypeEffect));

    const auto* ext = static_cast<const PluginExtendedInfo*>(Call(kGetExtendedInfo).PointerValue);
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->pluginMajorVersion, 1u);
    EXPECT_EQ(ext->pluginMinorVersion, 0u);
    ASSERT_NE(ext->description, nullptr);
    ASSERT_NE(ext->about, nullptr);
    EXPECT_STREQ(ext->description, "");
    EXPECT_STREQ(ext->about, "");
    EXPECT_EQ(ext->extendedDataSize, 0u);
}

TEST_F(SdkDispatcher, MetadataBeforeInitialiseBuildsThePrototype) {
    EXPECT_FALSE(PrototypeExists());
    const uint32_t count = CallU(kGetNumParameters);
    EXPECT_TRUE(PrototypeExists());
    // Only a lower bound: the effect's own seven parameters come first, and the table may go on
    // after them.
    ASSERT_GE(count, 7u);
    EXPECT_STREQ(static_cast<const char*>(Call(kGetParameterName, MixedUInt(0)).PointerValue),
                 "Grid");
    EXPECT_EQ(CallU(kInitialise), kSuccess);  // after metadata: still fine
    EXPECT_EQ(CallU(kDeinitialise), kSuccess);
    EXPECT_FALSE(PrototypeExists());
    // The same count after a rebuild shows that dropping the prototype neither loses parameters
    // nor registers them twice.
    EXPECT_EQ(CallU(kGetNumParameters), count);  // rebuilt on demand
}

TEST_F(SdkDispatcher, ParameterQueriesAnswerRealUnitsAndRanges) {
    ASSERT_EQ(CallU(kInitialise), kSuccess);
    // The default travels as the bit pattern of a float inside the integer answer: 24.0 arrives as
    // 0x41C00000, and BitsFloat turns it back.
    EXPECT_EQ(BitsFloat(CallU(kGetParameterDefault, 0)), 24.0f);  // "Grid", not normalised
    EXPECT_EQ(CallU(kGetParameterType, 0), static_cast<uint32_t>(kParamStandard));
    EXPECT_EQ(CallU(kGetParameterVisibility, 0), kTrue);
    EXPECT_EQ(CallU(kGetParameterUsage, 0), 0u);
    EXPECT_EQ(CallU(kGetNumElements, 0), 0u);

    // The first field is the parameter index. Both limits start at -1, so a call that reports
    // success without writing them is noticed.
    RangeStruct range{0, -1.0f, -1.0f};
    ASSERT_EQ(Call(kGetRange, MixedPtr(&range)).UIntValue, kSuccess);
    EXPECT_EQ(range.min, 4.0f);
    EXPECT_EQ(range.max, 80.0f);

    char buffer[32] = {};
    // The limit is one less than the zero-filled array, so the text stays terminated even if all
    // 31 characters are used. The callee adds no terminator when it reaches the limit, as the
    // short query below shows.
    GetStringStruct query{5, StringBuffer{buffer, 31}};
    ASSERT_EQ(Call(kGetParameterDisplayName, MixedPtr(&query)).UIntValue, kSuccess);
    EXPECT_STREQ(buffer, "Volume 3D");

    // The host's limit is honoured: nothing is written past "max" characters.
    char small[8];
    std::memset(small, '#', sizeof small);
    GetStringStruct shortQuery{5, StringBuffer{small, 4}};
    ASSERT_EQ(Call(kGetParameterDisplayName, MixedPtr(&shortQuery)).UIntValue, kSuccess);
    // "Volume 3D" cut at 4 leaves "Volu" and four untouched marks. The explicit length is needed
    // because the array holds no terminating zero.
    EXPECT_EQ(std::string(small, 8), "Volu####");
}

TEST_F(SdkDispatcher, CapabilitiesAnswerOneInputAndSetTime) {
    struct Case {
        uint32_t capability;
        uint32_t answer;
    };
    // Minimum and maximum are both 1, so the host must connect exactly one input. Unknown
    // capabilities such as 99 answer 0 and not the failure value.
    const Case cases[] = {{kCapSetTime, 1},
                          {kCapMinInputFrames, 1},
                          {kCapMaxInputFrames, 1},
                          {kCapTopLeftTextureOrientation, 0},
                          {0, 0},
                          {99, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(CallU(kGetPluginCaps, c.capability), c.answer) << c.capability;
}

TEST_F(SdkDispatcher, RefusesBadIndicesNullPointersForeignInstancesAndOldCodes) {
    // Its address is a valid pointer that was never handed out as an instance, so the refusal must
    // come from not recognising the address, not from reading through it.
    int foreign = 0;
    const uint32_t badIndex = 1000;
    // The calls run in order while this table is being built; the loop below only inspects the
    // stored answers.
    const std::pair<const char*, FFMixed> refused[] = {
        // Old CPU calls, unassigned codes.
        {"code 1", Call(kInitialiseV1)},
        {"code 3", Call(kProcessFrameCpu)},
        {"code 11", Call(kInstantiateCpu)},
        {"code 12", Call(kDeinstantiateCpu)},
        {"code 14", Call(kProcessFrameCopyCpu)},
        {"code 24", Call(24)},
        {"code 30", Call(30)},
        {"code 52", Call(52)},
        {"code 0xFFFFFFFF", Call(0xFFFFFFFFu)},
        // Indices out of range.
        {"name", Call(kGetParameterName, MixedUInt(badIndex))},
        {"default", Call(kGetParameterDefault, MixedUInt(badIndex))},
        {"type", Call(kGetParameterType, MixedUInt(badIndex))},
        // NULL structs.
        {"range NULL", Call(kGetRange, MixedPtr(nullptr))},
        {"element name NULL", Call(kGetElementName, MixedPtr(nullptr))},
        {"element value NULL", Call(kGetElementValue, MixedPtr(nullptr))},
        {"display name NULL", Call(kGetParameterDisplayName, MixedPtr(nullptr))},
        {"group NULL", Call(kGetParameterGroup, MixedPtr(nullptr))},
        {"instantiate NULL viewport", Call(kInstantiateGL, MixedPtr(nullptr))},
        // Calls that need an instance, with none or one the plugin never made.
        {"set parameter, no instance", Call(kSetParameter, MixedPtr(nullptr))},
        {"get parameter, no instance", Call(kGetParameter, MixedUInt(0))},
        {"display, no instance", Call(kGetParameterDisplay, MixedUInt(0))},
        {"frame, no instance", Call(kProcessOpenGL, MixedPtr(nullptr))},
        {"deinstantiate, no instance", Call(kDeinstantiateGL)},
        {"set time, foreign", Call(kSetTime, MixedPtr(nullptr), &foreign)},
        {"beat, foreign", Call(kSetBeatInfo, MixedPtr(nullptr), &foreign)},
        {"deinstantiate, foreign", Call(kDeinstantiateGL, MixedUInt(0), &foreign)},
        {"input status, foreign", Call(kGetInputStatus, MixedUInt(0), &foreign)},
        {"parameter count, foreign", Call(kGetNumParameters, MixedUInt(0), &foreign)},
    };
    for (const auto& [label, result] : refused) EXPECT_TRUE(Failed(result)) << label;
    // The refused instantiate call must not leave a half-made instance registered.
    EXPECT_EQ(LiveInstanceCount(), 0u);

    // A zero-length host buffer is refused, not written.
    char buffer[4] = {'#', '#', '#', '#'};
    // Index 0 is a valid parameter, so only the zero limit can be the reason for the refusal.
    GetStringStruct zero{0, StringBuffer{buffer, 0}};
    EXPECT_TRUE(Failed(Call(kGetParameterDisplayName, MixedPtr(&zero))));
    EXPECT_EQ(buffer[0], '#');
}

TEST_F(SdkDispatcher, ReadsOnlyTheLowHalfOfIntegerInputs) {
    // The upper half of the 8-byte argument is undefined: garbage there must not matter.
    FFMixed in{};
    // On a 64-bit little-endian machine the low half reads as 2, the index of "Line". Taken whole,
    // the value would be far out of range.
    in.PointerValue = reinterpret_cast<void*>(0xDEADBEEF00000000ull | 2u);
    EXPECT_STREQ(static_cast<const char*>(Call(kGetParameterName, in).PointerValue), "Line");
}

TEST_F(SdkDispatcher, StoresTheHostLogCallback) {
    LogFn fn = [](const char*) {};
    StoreLogCallback(fn);
    EXPECT_EQ(StoredLogCallback(), fn);
    // Storing null removes the callback, and it also keeps this process-wide setting from reaching
    // later tests.
    StoreLogCallback(nullptr);
    EXPECT_EQ(StoredLogCallback(), nullptr);
}

}  // namespace
