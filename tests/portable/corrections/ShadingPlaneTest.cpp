// Shading plane preparation: gain, ratio, median smoothing and the replacement near the base.
#include <gtest/gtest.h>

#include <vector>

#include "portable/core/PixelTypeInfo.h"
#include "portable/corrections/DoGainData.h"
#include "portable/corrections/ShadingPlane.h"

namespace vexa_calib_portable {
namespace {

const PixelTypeInfo kU16(kPixelU16, 16);

// A one-plane gain whose plane equals its target: it leaves every value as it is.
DoGainData& IdentityGain(DoGainData& gain, uint64_t n)
{
    const std::vector<uint16_t> plane(n, 1000);
    EXPECT_EQ(gain.Load(&kU16, n, 1, {1000.0}, plane.data(), 0, 0, 0, 0), 0u);
    return gain;
}

TEST(ShadingPlane, PixelsNearTheBaseTakeTheMean)
{
    std::vector<uint16_t> plane(12, 1100);
    plane[0] = 101; // (1) x 100 <= 941 - 100
    plane[1] = 200; // (100) x 100 above it
    DoGainData gain;
    uint16_t mean = 0;
    double ratio = -1.0;
    ASSERT_TRUE(PrepareShadingPlane(plane.data(), &mean, &ratio, &kU16, 4, 3, 0, 0, 3, 2, &IdentityGain(gain, 12), 0,
                                    nullptr, 100.0));
    EXPECT_EQ(mean, 941); // 11301 / 12
    EXPECT_EQ(plane[0], 941);
    EXPECT_EQ(plane[1], 200);
    EXPECT_DOUBLE_EQ(ratio, 1.0);
}

TEST(ShadingPlane, MedianWindowReadsTheCopyWithItsZeroBorder)
{
    std::vector<uint16_t> plane(9, 1000);
    plane[4] = 5000; // the centre of a 3 x 3 plane: the median of every window is 1000 or 0
    DoGainData gain;
    std::vector<uint16_t> work(5 * 5, 0);
    uint16_t mean = 0;
    ASSERT_TRUE(PrepareShadingPlane(plane.data(), &mean, nullptr, &kU16, 3, 3, 0, 0, 2, 2, &IdentityGain(gain, 9), 3,
                                    work.data(), 100.0));
    // Corners see five zeros of the border: median 0 -> at or below the base -> the mean.
    EXPECT_EQ(plane[4], 1000);
    EXPECT_EQ(plane[0], mean);
}

TEST(ShadingPlane, EmptyOrOutsideRectanglesAndZeroDenominatorsAreSafe)
{
    std::vector<uint16_t> plane(12, 100);
    DoGainData gain;
    IdentityGain(gain, 12);
    uint16_t mean = 7;
    double ratio = -1.0;
    EXPECT_FALSE(PrepareShadingPlane(plane.data(), &mean, &ratio, &kU16, 4, 3, 2, 0, 1, 2, &gain, 0, nullptr, 100.0));
    EXPECT_FALSE(PrepareShadingPlane(plane.data(), &mean, &ratio, &kU16, 4, 3, 0, 0, 4, 2, &gain, 0, nullptr, 100.0));
    EXPECT_FALSE(PrepareShadingPlane(plane.data(), &mean, &ratio, &kU16, 5, 3, 0, 0, 3, 2, &gain, 0, nullptr, 100.0));
    EXPECT_EQ(mean, 7);
    ASSERT_TRUE(PrepareShadingPlane(plane.data(), &mean, &ratio, &kU16, 4, 3, 0, 0, 3, 2, &gain, 0, nullptr, 100.0));
    EXPECT_EQ(ratio, 0.0); // every value at the base: the denominator is 0
}

} // namespace
} // namespace vexa_calib_portable
