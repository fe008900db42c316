// The debris simulation through the real drive: known pieces written into the state targets,
// one step, the new state read back as floats and compared with the step worked out here.
#include <algorithm>
#include <cmath>
#include <string>

#include "debris_fixture.h"

namespace debristest {
namespace {

constexpr int kW = 32;  // render size: aspect 16:9
constexpr int kH = 18;
constexpr float kAspect = static_cast<float>(kW) / kH;
constexpr float kDt = 1.0f / 60.0f;

float SizeMid(const fx::debris::Material& m) {
    return 0.5f * (m.mSizeMin + m.mSizeMax);
}

// Free flight of one step: exact drag towards the terminal velocity, depth, rotation, life.
Piece FreeFlight(const Piece& p, const fx::debris::Material& m, float dt) {
    Piece q = p;
    const float tau = m.mTau * std::clamp(p.s2.x / std::max(SizeMid(m), 0.0001f), 0.35f, 2.8f);
    const float k = std::exp(-dt / tau);
    const float gvy = -p.s1.y * tau;
    q.s0.z = p.s0.z * k;
    q.s0.w = gvy + (p.s0.w - gvy) * k;
    q.s0.x = p.s0.x + p.s0.z * tau * (1 - k);
    q.s0.y = p.s0.y + gvy * dt + (p.s0.w - gvy) * tau * (1 - k);
    q.s3.y = p.s3.y * k;
    q.s3.x = std::clamp(p.s3.x + q.s3.y * dt, -1.1f, 3.0f);
    q.s1.z = p.s1.z + p.s1.w * dt;
    q.s1.w = p.s1.w * std::exp(-dt / 1.5f);
    q.s3.z = p.s3.z + p.s3.w * dt;
    q.s3.w = p.s3.w * std::exp(-dt / 2.0f);
    const float lifeS = p.s2.w > 0.1f ? p.s2.w : 1.0f;
    q.s1.x = std::max(p.s1.x - dt / (m.mLife * lifeS), 0.0f);
    q.s2.z = 0.0f;
    return q;
}

void ExpectNear(const Vec4& got, const Vec4& want, float tol, const std::string& what) {
    EXPECT_NEAR(got.x, want.x, tol) << what << ".x";
    EXPECT_NEAR(got.y, want.y, tol) << what << ".y";
    EXPECT_NEAR(got.z, want.z, tol) << what << ".z";
    EXPECT_NEAR(got.w, want.w, tol) << what << ".w";
}

void ExpectPiece(const Piece& got, const Piece& want, float tol) {
    ExpectNear(got.s0, want.s0, tol, "pos/vel");
    ExpectNear(got.s1, want.s1, tol, "life/grav/ang/spin");
    ExpectNear(got.s2, want.s2, tol, "size/sd/spawned/lifeS");
    ExpectNear(got.s3, want.s3, tol, "z/vz/tilt/tiltSpeed");
}

// Free flight for materials with turbulence: this frame's random kick changes the velocity
// (by at most its bound) but not yet the position.
void ExpectFlight(const Piece& got, const Piece& free, int row) {
    const float kick = 0.5f * kMaterials[static_cast<size_t>(row)].mTurb * std::sqrt(kDt) * 4;
    EXPECT_NEAR(got.s0.x, free.s0.x, 2e-6f);
    EXPECT_NEAR(got.s0.y, free.s0.y, 2e-6f);
    EXPECT_NEAR(got.s0.z, free.s0.z, kick / kAspect + 1e-6f);
    EXPECT_NEAR(got.s0.w, free.s0.w, kick + 1e-6f);
    ExpectNear(got.s1, free.s1, 2e-6f, "life/grav/ang/spin");
    ExpectNear(got.s2, free.s2, 2e-6f, "size/sd/spawned/lifeS");
    ExpectNear(got.s3, free.s3, 2e-6f, "z/vz/tilt/tiltSpeed");
}

// A living piece in mid-air, away from the floor, walls and body.
Piece Flying(int row, float sizeFactor = 1.0f) {
    const auto& m = kMaterials[static_cast<size_t>(row)];
    Piece p;
    p.s0 = {0.45f, 0.7f, 0.2f, 0.3f};
    p.s1 = {0.8f, 0.9f, 0.3f, 2.0f};
    p.s2 = {SizeMid(m) * sizeFactor, 12.0f, 0.0f, 1.2f};
    p.s3 = {0.4f, -0.6f, 0.2f, 1.5f};
    return p;
}

using DebrisSimulationTest = DebrisTest;

// Drag, depth, rotation and life follow the exact per-step solution for every material
// without turbulence; a heavier (bigger) piece has a longer time constant.
TEST_F(DebrisSimulationTest, FreeFlightFollowsTheExactDragSolution) {
    Ready(kW, kH);
    for (int row : {kFragment, kSolid, kLeaf, kWater, kViscous, kSparks, kDigital}) {
        for (float sizeFactor : {1.0f, 0.2f, 2.0f, 4.0f}) {
            SCOPED_TRACE("row " + std::to_string(row) + " size x" + std::to_string(sizeFactor));
            const Piece start = Flying(row, sizeFactor);
            WritePieces({{17, start}});
            Step(Params(row));
            const auto pieces = ReadPieces();
            ExpectPiece(pieces[17], FreeFlight(start, kMaterials[static_cast<size_t>(row)], kDt),
                        2e-5f);
        }
    }
}

// Many steps converge on the terminal velocity -grav * tau, whatever the frame step; a stored
// life-span factor at or below 0.1 reads as 1.
TEST_F(DebrisSimulationTest, DragSettlesAtTerminalVelocity) {
    Ready(kW, kH);
    const auto& leaf = kMaterials[kLeaf];
    Piece p = Flying(kLeaf);
    p.s0 = {0.5f, 1.0f, 0.0f, 0.8f};
    p.s1 = {1.0f, 0.3f, 0.0f, 0.0f};
    p.s2.w = 100.0f;  // lives long enough
    WritePieces({{3, p}});
    for (int n = 0; n < 30; ++n) Step(Params(kLeaf), 1.0f / 15.0f);
    const auto pieces = ReadPieces();
    EXPECT_NEAR(pieces[3].s0.w, -0.3f * leaf.mTau, 1e-5f);
    EXPECT_GT(pieces[3].s1.x, 0.99f);

    p.s2.w = 0.05f;
    WritePieces({{3, p}});
    Step(Params(kLeaf));
    EXPECT_NEAR(ReadPieces()[3].s1.x, 1.0f - kDt / leaf.mLife, 1e-6f);
}

// Floor, side walls, margins and the flags that switch collisions off, one step each.
TEST_F(DebrisSimulationTest, FloorWallsAndMargins) {
    const auto& solid = kMaterials[kSolid];
    const float size = SizeMid(solid);
    const float floorY = 0.03f + 0.5f * size;
    // A solid piece just below the floor line, falling slowly; grav just above the floor's
    // threshold keeps the step's own acceleration small.
    auto onFloor = [&](float vy) {
        Piece p;
        p.s0 = {0.5f, floorY - 0.002f, 0.3f, vy};
        p.s1 = {0.7f, 0.06f, 0.0f, 2.0f};
        p.s2 = {size, 5.0f, 0.0f, 1.0f};
        p.s3 = {0.0f, 0.0f, 1.0f, 1.0f};
        return p;
    };
    auto at = [&](float x, float y, float vx, float vy) {
        Piece p = onFloor(0.0f);
        p.s0 = {x, y, vx, vy};
        return p;
    };
    struct Case {
        const char* name;
        int row;
        float collide, ground;
        Piece start;
        std::function<void(const Piece& start, const Piece& free, const Piece& got)> check;
    };
    const float rest = solid.mRest, fric = solid.mFric;
    const Case cases[] = {
        {"slow fall settles on the floor", kSolid, 1, 1, onFloor(-0.1f),
         [&](const Piece&, const Piece& free, const Piece& got) {
             ASSERT_LT(-free.s0.w * rest, 0.06f);  // the bounce is too weak to count
             EXPECT_FLOAT_EQ(got.s0.y, floorY);
             EXPECT_EQ(got.s0.w, 0.0f);
             EXPECT_NEAR(got.s0.z, free.s0.z * (1 - 0.7f * fric) * std::exp(-kDt * 6 * fric),
                         1e-6f);
             EXPECT_NEAR(got.s1.w, free.s1.w * 0.4f, 1e-5f);
             // A quarter of the way to lying flat (tilt 1 -> nearest half turn 0), then turning.
             EXPECT_NEAR(got.s3.z, 0.75f * 1.0f + 0.3f * 1.0f * kDt, 1e-5f);
         }},
        {"faster fall bounces", kSolid, 1, 1, onFloor(-0.3f),
         [&](const Piece&, const Piece& free, const Piece& got) {
             EXPECT_FLOAT_EQ(got.s0.y, floorY);
             EXPECT_NEAR(got.s0.w, -free.s0.w * rest, 1e-6f);
             EXPECT_GT(got.s0.w, 0.06f);
         }},
        {"Ground 0.5 is no floor", kSolid, 1, 0.5f, onFloor(-0.1f),
         [](const Piece&, const Piece& free, const Piece& got) { ExpectPiece(got, free, 2e-6f); }},
        {"Collide 0 is no floor", kSolid, 0, 1, onFloor(-0.1f),
         [](const Piece&, const Piece& free, const Piece& got) { ExpectPiece(got, free, 2e-6f); }},
        {"Light never collides", kLight, 1, 1, onFloor(-0.1f),
         [](const Piece&, const Piece& free, const Piece& got) {
             ExpectFlight(got, free, kLight);
         }},
        {"left wall", kSolid, 1, 1, at(-0.01f, 0.6f, -0.5f, 0.0f),
         [&](const Piece&, const Piece& free, const Piece& got) {
             EXPECT_EQ(got.s0.x, 0.0f);
             EXPECT_NEAR(got.s0.z, -free.s0.z * rest, 1e-6f);
         }},
        {"right wall", kSolid, 1, 1, at(1.01f, 0.6f, 0.5f, 0.0f),
         [&](const Piece&, const Piece& free, const Piece& got) {
             EXPECT_EQ(got.s0.x, 1.0f);
             EXPECT_NEAR(got.s0.z, -free.s0.z * rest, 1e-6f);
         }},
        {"leaving through the wall without collisions", kSolid, 0, 1, at(-0.01f, 0.6f, -0.5f, 0.0f),
         [](const Piece&, const Piece& free, const Piece& got) { ExpectPiece(got, free, 2e-6f); }},
        {"below the bottom margin dies", kLight, 1, 1, at(0.5f, -0.199f, 0.0f, -1.0f),
         [](const Piece&, const Piece&, const Piece& got) {
             EXPECT_LT(got.s0.y, -0.2f);
             EXPECT_EQ(got.s1.x, 0.0f);
         }},
        {"above the top margin dies", kLight, 1, 1, at(0.5f, 1.349f, 0.0f, 1.0f),
         [](const Piece&, const Piece&, const Piece& got) {
             EXPECT_GT(got.s0.y, 1.35f);
             EXPECT_EQ(got.s1.x, 0.0f);
         }},
        {"beyond the side margin dies", kLight, 1, 1, at(1.199f, 0.6f, 1.0f, 0.0f),
         [](const Piece&, const Piece&, const Piece& got) {
             EXPECT_GT(got.s0.x, 1.2f);
             EXPECT_EQ(got.s1.x, 0.0f);
         }},
        {"inside the margins lives", kLight, 1, 1, at(1.15f, 0.6f, 1.0f, 0.0f),
         [](const Piece&, const Piece& free, const Piece& got) {
             ExpectFlight(got, free, kLight);
         }},
    };
    Ready(kW, kH);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Piece& start = c.start;
        WritePieces({{40, start}});
        DebrisParameters params = Params(c.row);
        params.collide = c.collide;
        params.ground = c.ground;
        Step(params);
        c.check(start, FreeFlight(start, kMaterials[static_cast<size_t>(c.row)], kDt),
                ReadPieces()[40]);
    }
}

// "Gas Fire" rises (negative gravity) and never meets the floor.
TEST_F(DebrisSimulationTest, GasFireRisesWithoutFloor) {
    Ready(kW, kH);
    const auto& gas = kMaterials[kGasFire];
    Piece p;
    p.s0 = {0.5f, 0.02f, 0.0f, 0.0f};  // below the floor line
    p.s1 = {0.9f, gas.mG * 1.1f, 0.0f, 0.0f};
    p.s2 = {SizeMid(gas), 3.0f, 0.0f, 5.0f};
    WritePieces({{8, p}});
    Step(Params(kGasFire));
    const Piece first = ReadPieces()[8];
    EXPECT_GT(first.s0.y, p.s0.y);
    EXPECT_LT(first.s0.y, 0.03f + 0.5f * p.s2.x);  // not lifted onto the floor line
    for (int n = 0; n < 29; ++n) Step(Params(kGasFire), 1.0f / 15.0f);
    const Piece later = ReadPieces()[8];
    EXPECT_GT(later.s1.x, 0.0f);
    EXPECT_GT(later.s0.y, 0.4f);
    EXPECT_GT(later.s0.w, 0.2f);  // near its terminal rise of about 0.45
}

// Inside the body and moving into it: the normal velocity is reflected with the restitution,
// the piece is pushed out along the outward normal and starts to flip. Off the body's depth
// it passes through.
TEST_F(DebrisSimulationTest, BodyCollisionReflectsAndPushesOut) {
    Ready(kW, kH);
    // Body on the left: large blur falls from left to right, so the outward normal is +x.
    SetField([](float u, float) { return Vec4{1.0f, 0.8f, 1.0f - u, 0.0f}; });
    const auto& solid = kMaterials[kSolid];
    Piece p;
    p.s0 = {0.5f, 0.6f, -0.5f, 0.0f};
    p.s1 = {0.5f, 0.06f, 0.0f, 0.0f};  // age 0.5 * mLife, well past 0.08 s
    p.s2 = {SizeMid(solid), 2.0f, 0.0f, 1.0f};
    for (float z : {0.0f, 0.5f}) {
        SCOPED_TRACE("z " + std::to_string(z));
        p.s3 = {z, 0.0f, 0.0f, 0.0f};
        WritePieces({{60, p}});
        Step(Params(kSolid));
        const Piece free = FreeFlight(p, solid, kDt);
        const Piece got = ReadPieces()[60];
        if (z == 0.0f) {
            const float vn = free.s0.z * kAspect;  // into the body, aspect space
            EXPECT_NEAR(got.s0.z, -solid.mRest * vn / kAspect, 1e-5f);
            EXPECT_NEAR(got.s0.x, free.s0.x + (0.3f * 0.03f + 0.004f) / kAspect, 2e-4f);
            EXPECT_NEAR(got.s3.w, std::abs(vn) * 6 * solid.mFric * std::exp(-kDt / 2), 1e-4f);
        } else {
            ExpectPiece(got, free, 2e-6f);
        }
    }
}

// Every candidate point passes here (body edge everywhere, fast body, opaque effect), so the
// dead pieces that are born are exactly those that win the per-frame draw, whose probability
// is amount * 0.6 * mSpawn capped at 0.95.
TEST_F(DebrisSimulationTest, SpawnDrawIsCappedAt95Percent) {
    Ready(kW, kH);
    SetField([](float, float) { return Vec4{0.0f, 0.0f, 0.5f, 0.0f}; });
    SetPhysics([](float, float) { return Vec4{0.3f, 0.2f, 0.0f, 0.0f}; });
    SetEffect([](float, float) { return Vec4{0.5f, 0.5f, 0.5f, 1.0f}; });
    struct Case {
        int row;
        float amount;
        float probability;
    };
    const Case cases[] = {{kFragment, 0.5f, 0.3f},
                          {kSand, 0.53f, 0.95f},
                          {kSand, 10.0f, 0.95f},
                          {kLight, 0.9f, 0.864f}};
    for (const Case& c : cases) {
        SCOPED_TRACE("row " + std::to_string(c.row) + " amount " + std::to_string(c.amount));
        ASSERT_NEAR(
            std::min(c.amount * 0.6f * kMaterials[static_cast<size_t>(c.row)].mSpawn, 0.95f),
            c.probability, 1e-3f);
        int born = 0, expected = 0, mismatched = 0;
        for (int frame = 0; frame < 4; ++frame) {
            WritePieces({});
            Step(Params(c.row, c.amount));
            const float seed = fx::debris::FrameSeed(drive_.FrameCount());
            const auto pieces = ReadPieces();
            for (int i = 0; i < 96; ++i) {
                const bool isBorn = pieces[static_cast<size_t>(i)].s2.z == 1.0f;
                const bool wins = Hash21(static_cast<float>(i), seed) < c.probability;
                born += isBorn;
                expected += wins;
                mismatched += isBorn != wins;
                if (isBorn) {
                    EXPECT_EQ(pieces[static_cast<size_t>(i)].s1.x, 1.0f);
                }
            }
        }
        EXPECT_LE(mismatched, 2);  // a hash value within float rounding of the threshold
        EXPECT_NEAR(born, expected, 2);
    }
}

// Births need the body's soft edge, a moving body and an opaque effect: a still performer
// throws nothing; a moving one throws pieces only from where all three hold.
TEST_F(DebrisSimulationTest, PiecesAreBornAtTheMovingOpaqueSoftEdge) {
    Ready(kW, kH);
    // Large blur rises from left to right: the soft edge (|b - 0.5| <= 0.325) is 0.175 < u < 0.825.
    SetField([](float u, float) { return Vec4{0.0f, 0.0f, u, 0.0f}; });
    // The effect is opaque only left of u = 0.6.
    SetEffect([](float u, float) { return u < 0.6f ? Vec4{0.4f, 0.2f, 0.1f, 1.0f} : Vec4{}; });
    for (float speed : {0.0f, 0.5f}) {
        SCOPED_TRACE("body speed " + std::to_string(speed));
        SetPhysics([&](float, float) { return Vec4{speed, 0.0f, 0.0f, 0.0f}; });
        WritePieces({});
        int born = 0;
        for (int frame = 0; frame < 6; ++frame) {
            Step(Params(kFragment, 1.0f));
            for (const Piece& p : ReadPieces()) {
                if (p.s2.z != 1.0f) continue;
                ++born;
                EXPECT_GE(p.s0.x, 0.175f - 0.01f);
                EXPECT_LE(p.s0.x, 0.6f + 1.0f / kW);
                EXPECT_EQ(p.s1.x, 1.0f);
                EXPECT_GT(p.s0.z, 0.0f);  // flung with the body (speed 0.5 to the right)
            }
        }
        if (speed == 0.0f) {
            EXPECT_EQ(born, 0);
        } else {
            EXPECT_GT(born, 20);
        }
    }
}

// "Water" and "Viscous" drip from a still body's downward-facing edge, but only in effects
// without motion passes; materials without drips throw nothing from a still body.
TEST_F(DebrisSimulationTest, DripsOnlyWithoutMotion) {
    Ready(kW, kH);
    // Large blur rises upwards: the edge faces down everywhere. The body is still.
    SetField([](float, float v) { return Vec4{0.0f, 0.0f, 0.3f + 0.4f * v, 0.0f}; });
    SetEffect([](float, float) { return Vec4{0.3f, 0.3f, 0.6f, 1.0f}; });
    SetMotion([](float, float) { return Vec4{0.0f, 0.0f, 0.0f, 0.0f}; });
    struct Case {
        int row;
        bool withMotion;
        bool drips;
    };
    const Case cases[] = {{kWater, false, true},
                          {kViscous, false, true},
                          {kWater, true, false},
                          {kFragment, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("row " + std::to_string(c.row) + (c.withMotion ? " with motion" : ""));
        WritePieces({});
        int born = 0;
        for (int frame = 0; frame < 8; ++frame) {
            Step(Params(c.row, 1.0f), kDt, c.withMotion);
            for (const Piece& p : ReadPieces()) {
                if (p.s2.z != 1.0f) continue;
                ++born;
                EXPECT_EQ(p.s0.z, 0.0f);  // a drip just lets go
                EXPECT_FLOAT_EQ(p.s0.w, -0.05f);
                EXPECT_EQ(p.s3.y, 0.0f);
            }
        }
        if (c.drips) {
            EXPECT_GT(born, 0);
        } else {
            EXPECT_EQ(born, 0);
        }
    }
}

}  // namespace
}  // namespace debristest
