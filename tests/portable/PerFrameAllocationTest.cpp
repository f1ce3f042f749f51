// The per-frame work of the stores, the offset subtraction, the digital gain and the facade's frame road
// allocates nothing.
#include "tests/support/AllocationCounter.h" // the one file of this executable that includes it

#include <gtest/gtest.h>

#include <vector>

#include "portable/corrections/DigitalGainCorrection.h"
#include "portable/core/SubtractOffsetImage.h"
#include "portable/core/ImageAccumulatorGroup.h"
#include "portable/core/ImageGroup.h"
#include "tests/portable/FacadeRig.h"

namespace {

using namespace vexa_calib_portable;

// Counts heap allocations over the per-frame path, first on the stores and corrections called
// directly, then on whole frames passed through the facade. Both tests do their setup first, open
// a counting window, run several frames and expect a count of zero. Buffers therefore have to be
// sized during Init or preparation, and a container that grows per frame would fail here.
TEST(PerFrameWork, AllocatesNothing)
{
    const PixelTypeInfo u16(kPixelU16, 14);
    std::vector<uint16_t> frame(64 * 32, 1000);
    const std::vector<uint16_t> dark(64 * 32, 100);
    ImageAccumulatorGroup sums;
    ASSERT_TRUE(sums.Init(&u16, frame.size(), 3, 1, true));
    ImageGroup group;
    ASSERT_TRUE(group.Init(&u16, 3, frame.size(), 1, false));
    DigitalGainCorrection gain;
    gain.Init(&u16, 1.25f);

    // The window opens after the Init calls, so what they allocate for their buffers is not
    // counted.
    alloc_count::Window window;
    for (uint32_t i = 0; i < 3; ++i) {
        // Source and destination are the same buffer, so the subtraction has to work in place.
        SubtractOffsetImage(frame.data(), frame.data(), &u16, frame.size(), dark.data(), 100.0, 0.0);
        sums.Accumulate(frame.data(), false, false);
        sums.Accumulate(dark.data(), false, true);
        group.CopyFrame(i, frame.data(), false);
        gain.Apply(frame.data(), frame.size());
    }
    EXPECT_EQ(window.Count(), 0);
}

TEST(PerFrameWork, OffsetFramesThroughTheFacadeAllocateNothing)
{
    // The whole road: work-buffer copy, light frame, sums, low clipping, border fill and both averages.
    facadetest::FacadeRig f(64, 32,
                            "[clipping]\nCfg_EnableLowClipping=1\nCfg_LowClippingValue=100\n"
                            "[else]\nCfg_EnableFillDummy=1\nCfg_EnableCalcAvgValueOfImage=1\n"
                            "Cfg_EnableFinalImageAvg=1\n");
    ASSERT_EQ(f.Prepare(kRoutineOffset, 1, 10), kPortableOk);
    std::vector<uint16_t> frame = f.Frame(37);
    const PortableImageInfo info;
    PortableImageResult result;
    void* out = nullptr;
    // One frame goes through before the window opens, so anything set up on first use is not
    // counted.
    ASSERT_EQ(f.core.ProcessImage(&out, frame.data(), facadetest::FacadeRig::Bytes(frame), &result, &info),
              kPortableOk);

    // Result codes go into a fixed array and are checked after the count is read, which keeps the
    // test's own checks out of the window.
    PortableResult codes[5] = {};
    alloc_count::Window window;
    for (PortableResult& code : codes)
        code = f.core.ProcessImage(&out, frame.data(), facadetest::FacadeRig::Bytes(frame), &result, &info);
    EXPECT_EQ(window.Count(), 0);
    for (const PortableResult code : codes)
        EXPECT_EQ(code, kPortableOk);
    // One warm-up frame and five counted ones, out of the ten prepared.
    EXPECT_EQ(f.core.GetValidFrameCount(kTemplateOffset), 6u);
    EXPECT_EQ(static_cast<const uint16_t*>(out)[0], 100);
    // The average is taken after low clipping: pixels of 37 were raised to 100 first.
    EXPECT_EQ(result.centreAverageValue, 100u);
}

} // namespace
