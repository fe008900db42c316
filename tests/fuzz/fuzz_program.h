// The byte language of the binary-interface fuzzer: an input is a sequence of host steps, each
// one opcode byte (taken modulo kOpCount) followed by its operand bytes in order. Operands past
// the end of the input read as zero, so every byte string is a valid program.
//
// Operand bytes and what they choose:
//   instance  0xFF: no instance (NULL id); 0xFE: a stale id (one destroyed before, or one never
//             made); otherwise the live instance (b mod live count), NULL when none lives.
//   size      an entry of kSizes (b mod its length): small, odd, wide and tall, 0 and sizes past
//             any GL limit.
//   context   bit 0: which of the two GL contexts the new instance lives on.
//   value     a value kind (b mod kValueKinds) and four raw little-endian bytes; see the
//             interpreter's Value().
//
//   kInitialise                                  code 34
//   kDeinitialise    instance                    code 2 (hosts may name an instance)
//   kInstantiate     context-and-flags size size code 18 (flag bit 1: NULL viewport; bit 2:
//                                                offset viewport; bit 3: a GL error of the
//                                                host's pending at the call)
//   kDeinstantiate   instance                    code 19
//   kFrame           instance record host-state  codes 20 (next time) and 17; `record` picks the
//                    target                      input texture record (a real texture, an image
//                                                inside a larger allocation, a record that lies,
//                                                NULL arrays), `host-state` bits the state the
//                                                host leaves at the call; `target` bit 0: the
//                                                record names framebuffer 0, the context's own
//   kSetParameter    instance index value        code 8, then 9 and 7 read back
//   kSetTime         instance kind u32           code 20: seconds, milliseconds, negative, huge,
//                                                NaN, infinite, the uninitialised -6.3e66, NULL
//   kBeat            instance kind kind          code 38 (bpm and bar phase, or NULL)
//   kResize          instance size size flags    code 23 (flag bit 0: NULL viewport)
//   kQuery           code index instance extra   one of the information and metadata codes
//   kOther           code instance u32           host information, sample rate, connect,
//                                                events, element values, old and unassigned
//                                                codes
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace fxfuzz {

enum Op : uint8_t {
    kInitialise,
    kDeinitialise,
    kInstantiate,
    kDeinstantiate,
    kFrame,
    kSetParameter,
    kSetTime,
    kBeat,
    kResize,
    kQuery,
    kOther,
    kOpCount
};

// Frame sizes a host may send; the last ones are refused by any GL.
inline constexpr uint32_t kSizes[] = {1,  2,    3,     7, 16,         31,         64, 100,
                                      16, 4096, 16385, 0, 0x7FFFFFFF, 0xFFFFFFFF, 48, 5};
inline constexpr int kSizeCount = sizeof(kSizes) / sizeof(kSizes[0]);

// Frame record kinds (operand `record` mod kRecordKinds).
enum Record : uint8_t {
    kRecordWhole,          // a real texture, image = allocation
    kRecordInside,         // an image inside a larger allocation
    kRecordHardwareSmall,  // hardware size smaller than the image
    kRecordNeverMade,      // a texture name never made
    kRecordDeleted,        // a deleted texture name
    kRecordZeroName,       // texture name 0
    kRecordWrongSizes,     // a real texture with sizes 0 or far past its own
    kRecordNullArray,      // one input announced, NULL array
    kRecordNullEntry,      // one input announced, NULL entry
    kRecordNoInput,        // zero inputs
    kRecordTwoInputs,      // two real inputs
    kRecordOtherContext,   // a texture of the other context
    kRecordKinds
};

// Host-state bits of a frame: the state the host leaves at the call.
enum HostState : uint8_t {
    kStateInputOnUnit0 = 1,     // the input texture bound on unit 0
    kStateActiveUnit3 = 2,      // unit 3 active with a texture of the host's on it
    kStateScissor = 4,          // scissor test on with a small box
    kStateBlend = 8,            // blending on with other factors
    kStateErrorPending = 16,    // a GL error of the host's pending
    kStateSampler = 32,         // a sampler object on unit 0
    kStateOffsetViewport = 64,  // the viewport is not the whole framebuffer
    kStateDepthCull = 128       // depth test (never passing) and culling of all faces on
};

// Writes programs in this language (the seed corpus is written with it).
class Writer {
  public:
    Writer& Step(Op op, std::initializer_list<uint8_t> operands = {}) {
        bytes_.push_back(static_cast<char>(op));
        for (uint8_t b : operands) bytes_.push_back(static_cast<char>(b));
        return *this;
    }
    Writer& U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return *this;
    }
    const std::string& Bytes() const { return bytes_; }

  private:
    std::string bytes_;
};

}  // namespace fxfuzz
