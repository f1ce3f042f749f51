// Offset and a multi-point gain run in one lane run per slice: the same pixels and saturation map as
// the offset pass followed by the gain pass, with one lane and with many.
#include <gtest/gtest.h>

#include <random>

#include "EngineTypes.h"
#include "tests/engine/methods/DriverRig.h"

namespace drivertest {
namespace {

struct Result {
    Frame frame;
    std::vector<uint8_t> map;
};

// A frame of random pixels through the offset with gain (fused), or through the offset and then the
// gain (one by one).
Result Correct(bool fused, bool autoLanes, int32_t lanes, int32_t bitDepth, uint8_t method)
{
    Rig rig(1100, 1000, bitDepth); // above 1,048,576 pixels: lane count 0 also gives 4 lanes
    rig.SetLanes(autoLanes, lanes);
    rig.cfg().Base = 100;
    rig.cfg().MethodOfMultiGain = method;
    rig.m.ClipValue = 9000;
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> pixel(0, 16000);
    std::uniform_int_distribution<int> dark(0, 600);
    std::uniform_int_distribution<int> spread(-400, 400);
    rig.m.PreOffsetFrame.resize(rig.n());
    for (uint16_t& p : rig.m.PreOffsetFrame)
        p = static_cast<uint16_t>(dark(rng));
    rig.SetGain({3000, 7000, 12000}, {3000, 7000, 12000});
    for (size_t i = 0; i < rig.m.Gain->Planes.size(); ++i)
        rig.m.Gain->Planes[i] = static_cast<uint16_t>(rig.m.Gain->Planes[i] + spread(rng));
    Result r{rig.Filled(0), {}};
    for (uint16_t& p : r.frame)
        p = static_cast<uint16_t>(pixel(rng));
    std::fill(rig.m.SaturationMap.begin(), rig.m.SaturationMap.end(), uint8_t{77}); // stale marks
    if (fused) {
        EXPECT_EQ(rig.m.ApplyOffset(r.frame.data(), nullptr, true, 0, -1), ErrOk);
    } else {
        EXPECT_EQ(rig.m.ApplyOffset(r.frame.data(), nullptr, false, 0, -1), ErrOk);
        EXPECT_EQ(rig.m.ApplyGain(r.frame.data()), ErrOk);
    }
    r.map = rig.m.SaturationMap;
    return r;
}

TEST(FusedRun, OffsetWithMultiPointGainEqualsTheTwoPassesOnAnyLaneCount)
{
    struct Lanes {
        bool autoLanes;
        int32_t lanes;
    };
    for (const Lanes l : {Lanes{false, 1}, Lanes{false, 0}, Lanes{false, 7}, Lanes{true, 0}}) {
        for (int32_t depth : {14, 16}) {
            for (uint8_t method : {uint8_t{0}, uint8_t{1}}) {
                SCOPED_TRACE(testing::Message() << "lanes " << l.lanes << (l.autoLanes ? " auto" : "") << ", " << depth
                                                << " bits, method " << int{method});
                const Result one = Correct(false, l.autoLanes, l.lanes, depth, method);
                const Result fused = Correct(true, l.autoLanes, l.lanes, depth, method);
                EXPECT_EQ(fused.frame, one.frame);
                EXPECT_EQ(fused.map, one.map);
            }
        }
    }
}

} // namespace
} // namespace drivertest
