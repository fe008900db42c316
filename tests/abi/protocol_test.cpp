// What the plugin answers at the binary interface: unassigned codes, calls that need an
// instance, unknown or destroyed instances, NULL pointers, the record and capabilities.
#include <cstring>

#include "abi_common.h"

namespace fxtest {
namespace {

using ffgl::MixedPtr;
using ffgl::MixedUInt;

// Sends each code twice, without an instance and with a live one, so a code that fails merely
// because no instance was given cannot pass for an unassigned one. With 24 to 30 added, that makes
// 19 codes and 38 calls, followed by one frame on the same instance.
TEST_F(MeshglobusTest, UnassignedAndLegacyCodesFail) {
    fxhost::FrameRunner runner = Runner();
    void* live = runner.PluginInstance().Id();
    // The last two values would be -2 and -1 if the code were read as signed, so a table lookup
    // checked only against an upper bound would be caught here.
    std::vector<uint32_t> codes = {1,  3,  11,  12,   14,          52,
                                   53, 64, 100, 1000, 0xFFFFFFFEu, 0xFFFFFFFFu};
    for (uint32_t c = 24; c <= 30; ++c) codes.push_back(c);
    for (uint32_t code : codes) {
        // The cast gives both entries the type void*; a bare nullptr beside live would leave the
        // element type of the list undeducible.
        for (void* instance : {static_cast<void*>(nullptr), live}) {
            EXPECT_EQ(Raw(code, MixedUInt(0), instance), kFail)
                << "code " << code << (instance ? " with an instance" : " without instance");
        }
    }
    // None of that disturbed the instance.
    EXPECT_NO_THROW(runner.Render(fxhost::RenderFigure(32, 24, 0.5), 0.1));
}

// Every call that needs an instance fails without one, with an id the plugin never made and
// with the id of an instance already destroyed; all with otherwise valid arguments.
TEST_F(MeshglobusTest, InstanceCallsNeedALiveInstance) {
    // The arguments below are passed by address, so everything they point to is a local that lives
    // until the last call.
    fxhost::HostTexture tex;
    tex.Allocate(8, 8, 8, 8);
    ffgl::TextureStruct t = tex.Describe();
    ffgl::TextureStruct* inputs[] = {&t};
    ffgl::ProcessOpenGLStruct frame{1, inputs, 0};
    // The parameter number stays 0, an index that exists, so a refusal comes from the instance and
    // not from the parameter.
    ffgl::SetParameterStruct set{};
    set.newParameterValue = ffgl::MixedFloat(0.5f);
    double seconds = 1.0;
    ffgl::Viewport vp{0, 0, 8, 8};
    ffgl::BeatInfo beat{120.0f, 0.5f};
    ffgl::HostInfo host{"h", "1"};
    struct Call {
        uint32_t code;
        ffgl::FFMixed in;
    } calls[] = {
        {ffgl::kProcessOpenGL, MixedPtr(&frame)}, {ffgl::kDeinstantiateGL, MixedUInt(0)},
        {ffgl::kSetParameter, MixedPtr(&set)},    {ffgl::kGetParameterDisplay, MixedUInt(0)},
        {ffgl::kSetTime, MixedPtr(&seconds)},     {ffgl::kConnect, MixedUInt(0)},
        {ffgl::kDisconnect, MixedUInt(0)},        {ffgl::kResize, MixedPtr(&vp)},
        {ffgl::kSetBeatInfo, MixedPtr(&beat)},    {ffgl::kSetHostInfo, MixedPtr(&host)},
        {ffgl::kSetSampleRate, MixedUInt(48000)}, {ffgl::kGetInputStatus, MixedUInt(0)},
    };

    // The id is copied out before the scope ends, because leaving it destroys the instance. No
    // instance is created afterwards, so the old address cannot have become a valid id again.
    void* destroyed = nullptr;
    {
        fxhost::Instance gone = fxhost::Instance::Create(P(), {0, 0, 8, 8});
        destroyed = gone.Id();
    }
    // A real, aligned address that the plugin never handed out. A check for NULL or for alignment
    // cannot tell it from an id; the plugin has to know which ids it issued.
    alignas(16) unsigned char notAnInstance[256] = {};
    for (const Call& c : calls) {
        for (void* id :
             {static_cast<void*>(nullptr), destroyed, static_cast<void*>(notAnInstance)}) {
            const ffgl::FFMixed r = P().Call(c.code, c.in, id);
            // Code 7 answers a pointer: failure is NULL or the failure value.
            if (c.code == ffgl::kGetParameterDisplay) {
                EXPECT_TRUE(r.PointerValue == nullptr || ffgl::IsFailurePointer(r)) << "code 7";
            } else {
                EXPECT_EQ(r.UIntValue, kFail) << "code " << c.code << " id " << id;
            }
        }
    }
}

// Runs all cases against one live instance, so damage done by an earlier call would show in a
// later one or in the frame rendered at the end.
TEST_F(MeshglobusTest, NullPointersAreRefused) {
    fxhost::FrameRunner runner = Runner(16, 16);
    void* id = runner.PluginInstance().Id();
    ffgl::TextureStruct* nullEntry[] = {nullptr};
    // Three malformed frames: a count of 1 without an array, a count of 1 with a NULL entry, and a
    // count of 0. Each names a real output, so the inputs are the only thing wrong.
    ffgl::ProcessOpenGLStruct nullArray{1, nullptr, runner.Output().Name()};
    ffgl::ProcessOpenGLStruct nullInput{1, nullEntry, runner.Output().Name()};
    ffgl::ProcessOpenGLStruct noInputs{0, nullptr, runner.Output().Name()};
    // Both requests allow zero characters, one without a buffer and one with a real buffer, whose
    // first byte shows whether the length was respected.
    ffgl::GetStringStruct zeroMax{0, {nullptr, 0}};
    char buf[8] = {};
    ffgl::GetStringStruct zeroLength{0, {buf, 0}};
    struct Case {
        uint32_t code;
        ffgl::FFMixed in;
        void* instance;
        bool mustFail;  // false: failure or success, as long as nothing breaks
    } cases[] = {
        {ffgl::kInstantiateGL, MixedPtr(nullptr), nullptr, true},
        {ffgl::kSetParameter, MixedPtr(nullptr), id, true},
        {ffgl::kProcessOpenGL, MixedPtr(nullptr), id, true},
        {ffgl::kProcessOpenGL, MixedPtr(&nullArray), id, true},
        {ffgl::kProcessOpenGL, MixedPtr(&nullInput), id, true},
        {ffgl::kProcessOpenGL, MixedPtr(&noInputs), id, true},
        {ffgl::kGetRange, MixedPtr(nullptr), nullptr, true},
        {ffgl::kGetElementName, MixedPtr(nullptr), nullptr, true},
        {ffgl::kGetElementValue, MixedPtr(nullptr), nullptr, true},
        {ffgl::kGetParameterDisplayName, MixedPtr(nullptr), nullptr, true},
        {ffgl::kGetParameterDisplayName, MixedPtr(&zeroMax), nullptr, true},
        {ffgl::kGetParameterDisplayName, MixedPtr(&zeroLength), nullptr, true},
        {ffgl::kGetParameterGroup, MixedPtr(nullptr), nullptr, true},
        {ffgl::kSetTime, MixedPtr(nullptr), id, false},
        {ffgl::kResize, MixedPtr(nullptr), id, false},
        {ffgl::kSetBeatInfo, MixedPtr(nullptr), id, false},
        {ffgl::kSetHostInfo, MixedPtr(nullptr), id, false},
        {ffgl::kGetParameterEvents, MixedPtr(nullptr), id, false},
        {ffgl::kGetThumbnail, MixedPtr(nullptr), nullptr, false},
    };
    for (const Case& c : cases) {
        // For the cases that may succeed, returning from this call is the test; the answer is not
        // compared.
        const uint32_t r = Raw(c.code, c.in, c.instance);
        if (c.mustFail) {
            EXPECT_EQ(r, kFail) << "code " << c.code;
        }
        // The buffer starts zeroed, so a nonzero first byte means that text was stored despite the
        // length of 0.
        EXPECT_EQ(buf[0], 0) << "code " << c.code << " wrote past a zero-length buffer";
    }
    // The instance keeps working, at the size it was made with.
    const fxhost::Image input = fxhost::RenderFigure(16, 16, 1.0);
    EXPECT_NO_THROW(runner.Render(input, 0.5));
    EXPECT_NO_THROW(runner.PluginInstance().SetTime(1.0));
}

// Compares raw memory at fixed offsets instead of reading fields through a struct, so a changed
// layout fails even if the plugin and the SDK header agree. The fields take 4 + 4 + 4 + 16 + 4 =
// 32 bytes.
TEST_F(MeshglobusTest, RecordBytes) {
    const ffgl::FFMixed r = P().Call(ffgl::kGetInfo, MixedUInt(0));
    // Both checks have to stop the test, since the copy below reads 32 bytes through this pointer.
    ASSERT_NE(r.PointerValue, nullptr);
    ASSERT_FALSE(ffgl::IsFailurePointer(r));
    unsigned char bytes[32];
    std::memcpy(bytes, r.PointerValue, sizeof bytes);
    const uint32_t major = 2, minor = 1, type = 0;
    EXPECT_EQ(std::memcmp(bytes + 0, &major, 4), 0);
    EXPECT_EQ(std::memcmp(bytes + 4, &minor, 4), 0);
    // The id fills its four bytes without a terminator; the name starts directly after it at
    // offset 12.
    EXPECT_EQ(std::memcmp(bytes + 8, "QRV7", 4), 0);
    // 15 characters and the terminator fill the 16-byte field exactly.
    EXPECT_EQ(std::memcmp(bytes + 12, "Qori Meshglobus\0", 16), 0);
    EXPECT_EQ(std::memcmp(bytes + 28, &type, 4), 0);

    // The plugin's own version, 1.0, is separate from the 2.1 at the start of the record.
    const fxhost::ExtendedInfo ext = P().Extended();
    EXPECT_EQ(ext.versionMajor, 1u);
    EXPECT_EQ(ext.versionMinor, 0u);
    EXPECT_EQ(ext.description, "");
    EXPECT_EQ(ext.about, "");
    EXPECT_EQ(ext.extendedDataSize, 0u);
    EXPECT_TRUE(P().HasSetLogCallback());
    // The unary plus turns the captureless lambda into a plain function pointer.
    EXPECT_TRUE(P().SetLogCallback(+[](const char*) {}));
}

TEST_F(MeshglobusTest, CapabilitiesAndInputStatus) {
    // Pairs of capability and expected answer. Minimum and maximum input frames are both 1, so the
    // effect takes exactly one input. Unsupported and unknown capabilities answer 0, not the
    // failure value.
    const std::pair<uint32_t, uint32_t> caps[] = {{ffgl::kCapSetTime, 1},
                                                  {ffgl::kCapMinInputFrames, 1},
                                                  {ffgl::kCapMaxInputFrames, 1},
                                                  {ffgl::kCapTopLeftTextureOrientation, 0},
                                                  {0, 0},
                                                  {1, 0},
                                                  {4, 0},
                                                  {17, 0},
                                                  {999, 0}};
    for (auto [cap, answer] : caps) EXPECT_EQ(P().Capability(cap), answer) << "capability " << cap;

    fxhost::FrameRunner runner = Runner(8, 8);
    void* id = runner.PluginInstance().Id();
    EXPECT_EQ(Raw(ffgl::kGetInputStatus, MixedUInt(0), id), 1u);
    // Indices count from 0, so with one input 1 is already out of range. The largest value would
    // be -1 as a signed number and slip past a check for less than 1.
    for (uint32_t index : {1u, 2u, 0xFFFFFFFFu}) {
        EXPECT_EQ(Raw(ffgl::kGetInputStatus, MixedUInt(index), id), kFail) << index;
    }
}

// Parameter values and display text through the instance: set by index, read back, bad index.
TEST_F(MeshglobusTest, ParameterCallsByIndex) {
    fxhost::FrameRunner runner = Runner(8, 8);
    fxhost::Instance& inst = runner.PluginInstance();
    const std::vector<fxhost::ParamInfo> params = P().Parameters(inst.Id());
    ASSERT_FALSE(params.empty());
    // The index is looked up by name, so the test does not depend on the order of the parameters.
    const fxhost::ParamInfo* grid = fxhost::FindParam(params, "Grid");
    ASSERT_NE(grid, nullptr);
    // Stored unchanged, outside the range too.
    for (float v : {40.0f, 100.0f, 4.0f}) {
        inst.SetParameter(grid->index, v);
        EXPECT_EQ(inst.GetParameter(grid->index), v);
    }
    // The text reflects the last value the loop stored, 4, printed with six decimals; reordering
    // the loop's values changes the expected string.
    const ffgl::FFMixed text =
        P().Call(ffgl::kGetParameterDisplay, MixedUInt(grid->index), inst.Id());
    ASSERT_NE(text.PointerValue, nullptr);
    EXPECT_STREQ(static_cast<const char*>(text.PointerValue), "4.000000");

    // Valid indices run from 0 to size - 1, so the size itself is the first bad one.
    const auto outOfRange = static_cast<uint32_t>(params.size());
    ffgl::SetParameterStruct set{};
    set.parameterNumber = outOfRange;
    set.newParameterValue = ffgl::MixedFloat(1.0f);
    // A bad index is refused differently by each call: setting gives the failure value, getting
    // gives 0, which has the same bits as 0.0f, and the name is NULL or the failure pointer.
    EXPECT_EQ(Raw(ffgl::kSetParameter, MixedPtr(&set), inst.Id()), kFail);
    EXPECT_EQ(Raw(ffgl::kGetParameter, MixedUInt(outOfRange), inst.Id()), 0u);
    const ffgl::FFMixed name = P().Call(ffgl::kGetParameterName, MixedUInt(outOfRange));
    EXPECT_TRUE(name.PointerValue == nullptr || ffgl::IsFailurePointer(name));
}

}  // namespace
}  // namespace fxtest
