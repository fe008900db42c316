// Writes the fuzzer's seed corpus: a few short host sessions in the byte language of
// fuzz_program.h, each a meaningful start the fuzzer mutates from.
//
//   fx_ffgl_fuzz_corpus DIR     writes DIR/<name> for every seed below (tests/fuzz/corpus)
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_program.h"

namespace {

using namespace fxfuzz;

// Size operands: indices into kSizes.
constexpr uint8_t k1 = 0, k16 = 4, k64 = 6, k48 = 14, k4096 = 9, kPastLimit = 10, kZero = 11;
constexpr uint8_t kFirst = 0;  // the first live instance
constexpr uint8_t kSecond = 1;

Writer CreateFrameDestroy() {
    Writer w;
    w.Step(kInitialise).Step(kInstantiate, {0, k64, k48});
    for (int i = 0; i < 3; ++i) w.Step(kFrame, {kFirst, kRecordWhole, 0, 0});
    w.Step(kDeinstantiate, {kFirst}).Step(kDeinitialise, {0xFF});
    return w;
}

// Every parameter index (and three past the end) through value kinds in turn, frames between.
Writer ParameterSweep() {
    Writer w;
    w.Step(kInitialise).Step(kInstantiate, {0, k16, k16});
    for (uint8_t index = 0; index < 24; ++index) {
        for (uint8_t kind : {static_cast<uint8_t>(index % 12), static_cast<uint8_t>(index + 5)}) {
            w.Step(kSetParameter, {kFirst, index, kind}).U32(0x9E3779B9u * (index + 1));
        }
        if (index % 4 == 3) w.Step(kFrame, {kFirst, kRecordWhole, 0, 0});
    }
    return w;
}

// Every kind of record, the lying ones among them, with host state left at the call.
Writer LyingRecord() {
    Writer w;
    w.Step(kInitialise).Step(kInstantiate, {0, k64, k48});
    for (uint8_t kind = 0; kind < kRecordKinds; ++kind) {
        const uint8_t state = static_cast<uint8_t>((kind * 37) & 0x7F);
        w.Step(kFrame, {kFirst, kind, state, 0});
        w.Step(kFrame, {kFirst, kRecordInside, 0, 0});
    }
    w.Step(kFrame, {kFirst, kRecordWhole, kStateDepthCull, 0});
    w.Step(kFrame, {kFirst, kRecordWhole, 0, 1}).Step(kFrame, {kFirst, kRecordInside, 0x7F, 1});
    return w;
}

// Instances on both contexts used in turn, one resized, destroyed in the other order.
Writer TwoContexts() {
    Writer w;
    w.Step(kInitialise).Step(kInstantiate, {0, k64, k48}).Step(kInstantiate, {1, k16, k64});
    for (int i = 0; i < 4; ++i) {
        w.Step(kFrame, {kFirst, kRecordWhole, 0, 0}).Step(kFrame, {kSecond, kRecordInside, 0, 0});
    }
    w.Step(kResize, {kSecond, k48, k16, 0}).Step(kFrame, {kSecond, kRecordWhole, 0, 0});
    w.Step(kDeinstantiate, {kFirst}).Step(kFrame, {kFirst, kRecordOtherContext, 0, 0});
    w.Step(kDeinstantiate, {kFirst}).Step(kDeinitialise, {0xFF});
    return w;
}

// Set-time of every kind and odd beat information between frames.
Writer TimeAndBeat() {
    Writer w;
    w.Step(kInitialise).Step(kInstantiate, {0, k16, k16});
    for (uint8_t kind = 0; kind < 11; ++kind) {
        w.Step(kSetTime, {kFirst, kind}).U32(1000u * kind + 7u);
        w.Step(kBeat, {kFirst, kind, static_cast<uint8_t>(kind + 3)});
        w.Step(kFrame, {kFirst, kRecordWhole, 0, 0});
    }
    return w;
}

// Sizes: one texel, zero, past every limit, wide, and changing every frame.
Writer Sizes() {
    Writer w;
    w.Step(kInitialise).Step(kInstantiate, {0, k1, k1}).Step(kFrame, {kFirst, kRecordWhole, 0, 0});
    w.Step(kInstantiate, {0, kZero, k16}).Step(kInstantiate, {1 | 8, kPastLimit, k16});
    const uint8_t sizes[][2] = {{k4096, k16}, {kZero, kZero}, {k16, kPastLimit}, {k48, k1}};
    for (const auto& s : sizes) {
        w.Step(kResize, {kFirst, s[0], s[1], 0}).Step(kFrame, {kFirst, kRecordWhole, 0, 0});
    }
    w.Step(kResize, {kFirst, k16, k16, 1});
    return w;
}

// The effect's fuller road: "Scope" "Person", "Motion Mode" "Motion", "Debris" 1 and a debris
// material, then frames of the host's disc (opaque inside, clear outside) in two shapes. The
// indices are those of Qori Meshglobus's parameter table.
Writer DebrisPerson() {
    constexpr uint8_t kMotionMode = 7, kDebris = 11, kMaterial = 14, kScope = 17;
    constexpr uint8_t kMax = 2, kRawBits = 11;
    constexpr uint32_t kSparks = 0x41100000u;  // 9.0f
    Writer w;
    w.Step(kInitialise).Step(kInstantiate, {0, k64, k48});
    for (uint8_t index : {kScope, kMotionMode, kDebris})
        w.Step(kSetParameter, {kFirst, index, kMax}).U32(0);
    w.Step(kSetParameter, {kFirst, kMaterial, kRawBits}).U32(kSparks);
    for (int i = 0; i < 12; ++i) {
        w.Step(kFrame, {kFirst, static_cast<uint8_t>(i < 6 ? kRecordWhole : kRecordInside), 0, 0});
    }
    return w;
}

// Metadata and the other codes, with and without an instance, before and after initialise.
Writer Protocol() {
    Writer w;
    for (uint8_t code = 0; code < 19; ++code) w.Step(kQuery, {code, 3, 0xFF, code});
    w.Step(kInitialise).Step(kInstantiate, {0, k16, k16});
    for (uint8_t code = 0; code < 19; ++code) {
        w.Step(kQuery,
               {code, static_cast<uint8_t>(code + 14), kFirst, static_cast<uint8_t>(code * 29)});
    }
    for (uint8_t code = 0; code < 22; ++code) {
        w.Step(kOther, {code, code % 3 == 0 ? uint8_t{0xFE} : kFirst}).U32(code * 0x01010101u);
    }
    w.Step(kDeinitialise, {kFirst}).Step(kFrame, {kFirst, kRecordWhole, 0, 0});
    return w;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::vector<std::pair<const char*, Writer>> seeds = {
        {"create_frame_destroy", CreateFrameDestroy()},
        {"parameter_sweep", ParameterSweep()},
        {"lying_record", LyingRecord()},
        {"two_contexts", TwoContexts()},
        {"time_and_beat", TimeAndBeat()},
        {"sizes", Sizes()},
        {"protocol", Protocol()},
        {"debris_person", DebrisPerson()},
    };
    for (const auto& [name, writer] : seeds) {
        const std::string path = std::string(argv[1]) + "/" + name;
        std::ofstream out(path, std::ios::binary);
        out.write(writer.Bytes().data(), static_cast<std::streamsize>(writer.Bytes().size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
