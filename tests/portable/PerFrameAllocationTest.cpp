// The per-frame work of the stores, the offset subtraction and the digital gain allocates nothing.
#include "tests/support/AllocationCounter.h" // the one file of this executable that includes it

#include <gtest/gtest.h>

#include <vector>

#include "portable/corrections/DigitalGainCorrection.h"
#include "portable/corrections/SubtractOffsetImage.h"
#include "portable/generators/ImageAccumulatorGroup.h"
#include "portable/generators/ImageGroup.h"

namespace {

using namespace vexa_calib_portable;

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

    alloc_count::Window window;
    for (uint32_t i = 0; i < 3; ++i) {
        SubtractOffsetImage(frame.data(), frame.data(), &u16, frame.size(), dark.data(), 100.0, 0.0);
        sums.Accumulate(frame.data(), false, false);
        sums.Accumulate(dark.data(), false, true);
        group.CopyFrame(i, frame.data(), false);
        gain.Apply(frame.data(), frame.size());
    }
    EXPECT_EQ(window.Count(), 0);
}

} // namespace
