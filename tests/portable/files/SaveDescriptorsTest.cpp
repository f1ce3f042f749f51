// The save descriptors forward to the one store they point to.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "portable/files/SaveDescriptors.h"
#include "portable/core/ImageAccumulatorGroup.h"
#include "portable/core/ImageGroup.h"

namespace {

using namespace vexa_calib_portable;

// Fills small stores of one-pixel frames by hand and reads them back through the save descriptors,
// so an expected value can be worked out from one or two numbers. A descriptor is given a pointer
// to one kind of store (a light and dark group, an array of such groups, or an array of sums), and
// its answers depend on which pointer is set. The stores are locals declared before their
// descriptors, so they outlive them.
const PixelTypeInfo kU16(kPixelU16, 16);

TEST(SaveOffsetData, LightDarkGroupIsCompleteWithItsDarkHalf)
{
    ImageGroup pair;
    ASSERT_TRUE(pair.Init(&kU16, 2, 1, 1, true));
    const uint16_t dark[2] = {100, 300};
    pair.CopyFrame(0, &dark[0], true);
    const SaveOffsetData d(&pair, nullptr);
    EXPECT_EQ(d.GetGroupCount(), 1u);
    EXPECT_TRUE(d.IsComplete(false));
    EXPECT_FALSE(d.IsComplete(true));
    // One dark frame of two satisfies IsComplete(false), but IsComplete(true) needs both. The
    // average is then (100 + 300) / 2 = 200.
    pair.CopyFrame(1, &dark[1], true);
    EXPECT_TRUE(d.IsComplete(true)); // whatever the light half holds
    uint16_t avg = 0;
    d.CopyAverage(&avg, 0);
    EXPECT_EQ(avg, 200);
    uint16_t dawn = 7;
    d.CopyDawnFrame(&dawn, 0, 0); // light slot 0 is empty but allocated: zeros
    EXPECT_EQ(dawn, 0);
    // Index 5 lies past the two frames of the group; the call is tolerated and the pixel stays 0.
    d.CopyDawnFrame(&dawn, 5, 0);
    EXPECT_EQ(dawn, 0);
    EXPECT_EQ(SaveOffsetData().GetGroupCount(), 0u);
}

TEST(SaveOffsetData, AccumulatedGroupsArePlanesInOrder)
{
    ImageAccumulatorGroupArray sums;
    ASSERT_TRUE(sums.Init(&kU16, 2, 1, 1, 1, false));
    // The second level is below the first, so plane 1 cannot keep its own average of 20.
    const uint16_t a = 50, b = 20;
    sums.Accumulate(0, &a, false, false);
    sums.Accumulate(1, &b, false, false);
    const SaveOffsetData d(nullptr, &sums);
    EXPECT_EQ(d.GetGroupCount(), 2u);
    EXPECT_TRUE(d.IsComplete(true));
    uint16_t planes[2] = {};
    d.CopyAverage(planes, 0);
    EXPECT_EQ(planes[0], 50);
    EXPECT_EQ(planes[1], 51); // raised above the previous plane
}

TEST(SaveGainData, StoresAndPairs)
{
    ImageGroupArray frames;
    ASSERT_TRUE(frames.Init(&kU16, 3, 1, 1, 1, true));
    const uint16_t light = 900, dark = 100;
    for (uint32_t g = 0; g < 3; ++g) {
        frames.CopyFrame(g, 0, &light, false);
        frames.CopyFrame(g, 0, &dark, true);
    }
    SaveGainData d;
    d.frames = &frames;
    EXPECT_EQ(d.GetPlaneCount(), 3u);
    EXPECT_FALSE(d.IsAccumulated());
    // Both pointers start out non-null, so the null results show that GetFirstPair cleared them
    // for an array of groups.
    void* l = &d;
    void* k = &d;
    d.GetFirstPair(&l, &k, 0);
    EXPECT_EQ(l, nullptr);
    EXPECT_EQ(k, nullptr);
    uint16_t first = 0;
    d.GetFirstFrameOfGroup(&first, 2, &kU16, 1, 100.0, 0);
    EXPECT_EQ(first, 900);
    uint16_t planes[3] = {};
    d.Average(planes, nullptr, 100.0, 0);
    // The three groups hold equal levels, so planes 1 and 2 are each raised one above the plane
    // before.
    EXPECT_EQ(std::vector<uint16_t>(planes, planes + 3), (std::vector<uint16_t>{900, 901, 902}));

    ImageGroup one;
    ASSERT_TRUE(one.Init(&kU16, 1, 1, 1, true));
    one.CopyFrame(0, &light, false);
    one.CopyFrame(0, &dark, true);
    SaveGainData single;
    single.group = &one;
    single.GetFirstPair(&l, &k, 0);
    EXPECT_EQ(*static_cast<uint16_t*>(l), 900);
    EXPECT_EQ(*static_cast<uint16_t*>(k), 100);

    ImageAccumulatorGroupArray sums;
    ASSERT_TRUE(sums.Init(&kU16, 2, 1, 1, 1, false));
    SaveGainData accumulated;
    accumulated.sums = &sums;
    EXPECT_TRUE(accumulated.IsAccumulated());
    // The 5 is a marker: sums keep no single frame to copy, so the output must be left alone.
    uint16_t untouched = 5;
    accumulated.GetFirstFrameOfGroup(&untouched, 0, &kU16, 1, 100.0, 0);
    EXPECT_EQ(untouched, 5);
    accumulated.GetFirstPair(&l, &k, 0);
    EXPECT_EQ(l, nullptr);
}

TEST(DoLag2Data, WithoutLibrary)
{
    DoLag2Data lag;
    uint16_t frame = 0;
    EXPECT_EQ(lag.Process(&frame, nullptr, true), 51u);
}

} // namespace
