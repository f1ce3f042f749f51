// Every driver gives the same frame (and saturation map) on one lane as on many.
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/kernels/Lanes.h"
#include "tests/engine/methods/DriverRig.h"

using drivertest::Frame;
using drivertest::Rig;

namespace {

constexpr int32_t kW = 13;
constexpr int32_t kH = 9; // 117 pixels: uneven slices on 4 and 7 lanes

// Draws the pixels in index order from the caller's generator, so the content depends on all draws
// made before it. Both bounds must fit in uint16_t, because the cast would wrap without notice.
Frame Random(std::mt19937& rng, int lo, int hi)
{
    std::uniform_int_distribution<int> d(lo, hi);
    Frame f(static_cast<size_t>(kW) * kH);
    for (auto& v : f)
        v = static_cast<uint16_t>(d(rng));
    return f;
}

struct Result {
    Frame frame;
    Frame held;
    std::vector<uint8_t> saturation;
    bool usedPool = false;
};

// A driver's result code; Ostrel answers none.
using DriverRun = std::function<int32_t(Rig&, Frame&, Frame&)>;

// Runs one driver on a rig with fixed random templates and the given lanes. The driver must
// succeed and change the frame.
Result RunDriver(int32_t bitDepth, bool autoLanes, int32_t lanes, int32_t points, const DriverRun& driver)
{
    // The seed is fixed and the draws run in one order: offset, gain planes, frame, held frame.
    // Two runs of a driver with the same point count therefore start from identical data, whatever
    // the lanes.
    std::mt19937 rng(7);
    Rig r(kW, kH, bitDepth);
    r.SetLanes(autoLanes, lanes);
    r.cfg().Base = 120;
    r.m.PreOffsetFrame = Random(rng, 50, 400);
    std::vector<uint16_t> targets;
    std::vector<uint16_t> planes;
    for (int32_t k = 0; k < points; ++k)
        targets.push_back(static_cast<uint16_t>(3000 + 4000 * k));
    if (points > 0) {
        r.SetGain(targets, std::vector<uint16_t>(static_cast<size_t>(points), 0));
        // The constant planes from SetGain are replaced by one random plane per point, back to
        // back in target order. Plane k stays within 500 of its target, for example 6500 to 7500
        // around 7000, so the points of a pixel keep rising.
        r.m.Gain->Planes.clear();
        for (int32_t k = 0; k < points; ++k) {
            const Frame p = Random(rng, 2500 + 4000 * k, 3500 + 4000 * k);
            r.m.Gain->Planes.insert(r.m.Gain->Planes.end(), p.begin(), p.end());
        }
    }
    r.m.ClipValue = 9000;
    Frame frame = Random(rng, 0, 20000);
    Frame held = Random(rng, 100, 9000);
    const Frame raw = frame;
    // The record is cleared before the driver runs; a pooled run made earlier could otherwise be
    // taken for this one.
    kernels::testing::ResetLastRun();
    EXPECT_EQ(driver(r, frame, held), ErrOk);
    // A driver that does nothing would give equal frames on any lane count, so the comparison
    // needs proof of a change.
    EXPECT_NE(frame, raw);
    Result out;
    out.usedPool = kernels::testing::LastRun().handedOver > 1;
    out.frame = frame;
    out.held = held;
    out.saturation = r.m.SaturationMap;
    return out;
}

} // namespace

TEST(LaneEquivalence, DriversGiveTheSameResultOnOneLaneAndOnMany)
{
    Frame residual(static_cast<size_t>(kW) * kH);
    struct Driver {
        const char* name;
        int32_t points;
        DriverRun run;
    } drivers[] = {
        {"offset", 0, [](Rig& r, Frame& f, Frame&) { return r.m.ApplyOffset(f.data(), nullptr, false, 0, -1); }},
        {"offset and one-point gain", 1,
         [](Rig& r, Frame& f, Frame&) { return r.m.ApplyOffset(f.data(), nullptr, true, 0, -1); }},
        {"offset and three-point gain", 3,
         [](Rig& r, Frame& f, Frame&) { return r.m.ApplyOffset(f.data(), nullptr, true, 0, -1); }},
        {"one-point gain", 1, [](Rig& r, Frame& f, Frame&) { return r.m.ApplyGain(f.data()); }},
        {"three-point gain", 3, [](Rig& r, Frame& f, Frame&) { return r.m.ApplyGain(f.data()); }},
        {"three-point gain by targets", 3,
         [](Rig& r, Frame& f, Frame&) {
             // The rig is built anew for each run, so this setting does not reach the other
             // drivers.
             r.cfg().MethodOfMultiGain = 1;
             return r.m.ApplyGain(f.data());
         }},
        {"clipping", 0, [](Rig& r, Frame& f, Frame&) { return r.m.ApplyClipping(f.data(), 7000, 0); }},
        {"Ostrel", 2,
         [&residual](Rig& r, Frame& f, Frame& held) {
             CCalibrationMethods::OstrelParams p = drivertest::PowerModel(residual.data(), 0.3);
             // Ostrel reports no result, so the check in RunDriver that the frame changed is what
             // shows it did not refuse.
             r.m.ApplyOstrel(f.data(), &p, held.data(), nullptr, nullptr);
             return int32_t{ErrOk};
         }},
    };
    for (const Driver& d : drivers) {
        for (int32_t depth : {14, 16}) {
            SCOPED_TRACE(std::string(d.name) + " depth " + std::to_string(depth));
            const Result one = RunDriver(depth, false, 1, d.points, d.run);
            EXPECT_FALSE(one.usedPool);
            // 200 lanes are more than the 117 pixels, which covers slices that would otherwise be
            // empty.
            for (int32_t lanes : {4, 7, 200}) {
                SCOPED_TRACE(lanes);
                const Result many = RunDriver(depth, false, lanes, d.points, d.run);
                EXPECT_TRUE(many.usedPool);
                EXPECT_EQ(many.frame, one.frame);
                EXPECT_EQ(many.held, one.held);
                EXPECT_EQ(many.saturation, one.saturation);
            }
            // With automatic lanes the test leaves open whether the pool is used and compares only
            // the frame.
            const Result automatic = RunDriver(depth, true, 0, d.points, d.run);
            EXPECT_EQ(automatic.frame, one.frame);
        }
    }
}
