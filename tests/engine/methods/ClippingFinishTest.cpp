// Clipping with the low clipping and the digital gain in one lane run per slice: the same pixels as
// the three steps one after the other, with one lane and with many.
#include <gtest/gtest.h>

#include "EngineTypes.h"
#include "engine/kernels/Kernels.h"
#include "portable/corrections/DigitalGainCorrection.h"
#include "tests/engine/methods/DriverRig.h"

using kernels::LowClipKernel;

namespace drivertest {
namespace {

using vexa_calib_portable::DigitalGainCorrection;
using vexa_calib_portable::PixelTypeInfo;

struct Case {
    const char* name;
    uint16_t clipValue; // ClipValue of the object; 0 with explicit 0: nothing clipped
    int32_t explicitLimit;
    uint16_t floor;
    float gain; // digital gain factor, 0: none
};

Frame Correct(const Case& c, bool autoLanes, int32_t lanes, int32_t depth, bool oneRun)
{
    Rig r(1100, 1000, depth); // above 1,048,576 pixels: lane count 0 gives 4 lanes
    r.SetLanes(autoLanes, lanes);
    r.m.ClipValue = c.clipValue;
    Frame f(r.n());
    for (size_t i = 0; i < f.size(); ++i)
        f[i] = static_cast<uint16_t>((static_cast<uint32_t>(i) * 2654435761u) >> 16); // every value, scattered
    const PixelTypeInfo format(vexa_calib_portable::kPixelU16, static_cast<uint32_t>(depth));
    DigitalGainCorrection gain;
    gain.Init(&format, c.gain);
    DigitalGainCorrection* digital = c.gain != 0.0f ? &gain : nullptr;
    if (oneRun) {
        EXPECT_EQ(r.m.ApplyClipping(f.data(), 0, c.explicitLimit, {c.floor, digital}), ErrOk);
    } else {
        EXPECT_EQ(r.m.ApplyClipping(f.data(), 0, c.explicitLimit), ErrOk);
        if (c.floor != 0)
            LowClipKernel(f.data(), c.floor, static_cast<int32_t>(f.size()));
        if (digital != nullptr)
            digital->Apply(f.data(), f.size());
    }
    return f;
}

TEST(ClippingFinish, OneLaneRunEqualsTheStepsOneByOne)
{
    const Case cases[] = {
        {"clipping and low clipping", 12000, 0, 700, 0.0f},
        {"clipping and digital gain", 12000, 0, 0, 1.37f},
        {"all three, explicit limit", 0, 9000, 1500, 0.8f},
        {"nothing clipped, low clipping and digital gain", 0, 0, 400, 2.5f},
        {"clipping alone", 15000, 0, 0, 0.0f},
    };
    struct Lanes {
        bool autoLanes;
        int32_t lanes;
    };
    for (const Case& c : cases)
        for (const Lanes l : {Lanes{false, 1}, Lanes{false, 0}, Lanes{false, 7}, Lanes{true, 0}})
            for (int32_t depth : {14, 16}) {
                SCOPED_TRACE(testing::Message() << c.name << ", lanes " << l.lanes << (l.autoLanes ? " auto" : "")
                                                << ", " << depth << " bits");
                EXPECT_TRUE(Correct(c, l.autoLanes, l.lanes, depth, true) ==
                            Correct(c, l.autoLanes, l.lanes, depth, false));
            }
}

TEST(ClippingFinish, LowClipKernelRaisesOnlyThePixelsBelowTheFloor)
{
    Frame f = {0, 499, 500, 501, 65535};
    LowClipKernel(f.data(), 500, static_cast<int32_t>(f.size()));
    EXPECT_EQ(f, (Frame{500, 500, 500, 501, 65535}));
    LowClipKernel(f.data(), 9000, 0); // no pixels: nothing written
    EXPECT_EQ(f[0], 500);
}

} // namespace
} // namespace drivertest
