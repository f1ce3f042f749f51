// The frame sum and the gain frame store: accumulation below the reference, the capped count, the
// store's count limits and its bookkeeping.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "EngineTypes.h"
#include "generation/GenerationData.h"
#include "tests/support/TestFrame.h"

using generation::ClassicGenerationData;
using generation::FrameSumBuffer;
using generation::GenGainDosePoint;
using generation::GenGainFrameEntry;
using generation::GenGainFrameStore;

// Each frame has the reference subtracted before it is added, so a sum can go below zero and is
// held in signed 64 bits. Pixel 0 gives (98 - 100) + (99 - 100) = -3. Averaging must clamp such a
// sum to 0, because casting a negative mean to uint16_t would turn a dark pixel into a very bright
// one.
TEST(FrameSum, DarkFramesBelowTheReferenceAverageToZeroNotToAWrappedValue)
{
    ClassicGenerationData data;
    ASSERT_EQ(data.AllocFrameSum(2, 2), ErrOk);
    const std::vector<uint16_t> reference{100, 100, 100, 0};
    // Per pixel: totals -3, +1, exactly 0, and the largest value twice.
    const std::vector<uint16_t> a{98, 101, 90, 65535};
    const std::vector<uint16_t> b{99, 100, 110, 65535};
    ASSERT_EQ(data.AccumulateFrame(a.data(), reference.data()), ErrOk);
    ASSERT_EQ(data.AccumulateFrame(b.data(), reference.data()), ErrOk);
    EXPECT_EQ(data.FrameSum->FrameCount, 2);
    EXPECT_EQ(data.FrameSum->Sums, (std::vector<int64_t>{-3, 1, 0, 131070}));

    // The buffer starts at 7, a value that is not expected in the result, so a pixel that Average
    // skipped would show up in the comparison.
    std::vector<uint16_t> mean(4, 7);
    // The sums divided by 2 frames: -3 is clamped to 0, 1 / 2 truncates to 0, and 131070 / 2 is
    // 65535, the largest value that fits the output.
    ASSERT_TRUE(data.FrameSum->Average(mean.data(), 2));
    EXPECT_EQ(mean, (std::vector<uint16_t>{0, 0, 0, 65535}));
}

TEST(FrameSum, PlainSumsAverageByIntegerDivision)
{
    ClassicGenerationData data;
    ASSERT_EQ(data.AllocFrameSum(3, 1), ErrOk);
    // Pixel 0 sums to 10 + 11 + 13 = 34, and 34 / 3 truncates to 11. Pixel 1 sums to 196605, which
    // needs more than 16 bits on the way but averages back to exactly 65535.
    for (uint16_t v : {uint16_t{10}, uint16_t{11}, uint16_t{13}}) {
        const std::vector<uint16_t> f{v, 65535, 0};
        // A null reference is accepted and means that the plain pixel values are summed.
        ASSERT_EQ(data.AccumulateFrame(f.data(), nullptr), ErrOk);
    }
    std::vector<uint16_t> mean(3);
    ASSERT_TRUE(data.FrameSum->Average(mean.data(), 3));
    EXPECT_EQ(mean, (std::vector<uint16_t>{11, 65535, 0}));
    // A count of 0 would divide by zero: refused, nothing written.
    std::vector<uint16_t> untouched(3, 9);
    EXPECT_FALSE(data.FrameSum->Average(untouched.data(), 0));
    EXPECT_EQ(untouched, (std::vector<uint16_t>(3, 9)));
}

TEST(FrameSum, RefusalsAndTheCountLimit)
{
    ClassicGenerationData data;
    const uint16_t pixel = 1;
    EXPECT_EQ(data.AccumulateFrame(&pixel, nullptr), ErrWrongState); // no sum made
    EXPECT_EQ(data.AllocFrameSum(0, 4), ErrInvalidArgument);
    // After a refused allocation FrameSum stays null, so the pointer itself tells callers whether
    // a sum exists.
    EXPECT_EQ(data.FrameSum, nullptr);
    ASSERT_EQ(data.AllocFrameSum(1, 1), ErrOk);
    EXPECT_EQ(data.AccumulateFrame(nullptr, nullptr), ErrInvalidArgument);
    EXPECT_EQ(data.FrameSum->FrameCount, 0);

    // The u16 count never wraps to 0 while summing goes on.
    data.FrameSum->FrameCount = 65534;
    // Set just below the limit, the count accepts one more frame and reaches 65535. The next frame
    // is refused before anything changes: the count stays at 65535 and the sum holds the one
    // accepted pixel.
    EXPECT_EQ(data.AccumulateFrame(&pixel, nullptr), ErrOk);
    EXPECT_EQ(data.AccumulateFrame(&pixel, nullptr), ErrInvalidArgument);
    EXPECT_EQ(data.FrameSum->FrameCount, 65535);
    EXPECT_EQ(data.FrameSum->Sums[0], 1);

    EXPECT_EQ(FrameSumBuffer::CapFrameCount(70000), 65535);
    // A negative count is capped to 0, and 0 is the count that Average refuses.
    EXPECT_EQ(FrameSumBuffer::CapFrameCount(-5), 0);
    EXPECT_EQ(FrameSumBuffer::CapFrameCount(12), 12);

    data.Release();
    EXPECT_EQ(data.FrameSum, nullptr);
}

TEST(GenGainFrameStore, CountsOutsideTheU16RangeAreRefused)
{
    // The expected value is a result code. 65536 is the first count that no longer fits 16 bits
    // and would be stored there as 0.
    struct Case {
        int32_t points;
        int32_t frames;
        int32_t expected;
    };
    for (const Case& c :
         {Case{0, 2, ErrInvalidArgument}, Case{3, 0, ErrInvalidArgument}, Case{65536, 1, ErrInvalidArgument},
          Case{1, 65536, ErrInvalidArgument}, Case{-1, 2, ErrInvalidArgument}, Case{3, 4, ErrOk}}) {
        ClassicGenerationData data;
        // A valid store is made first in each round, so the null check below proves that the
        // refused call removed it and did not merely fail to make a new one.
        ASSERT_EQ(data.CreateGenGainData(2, 2, 2, 2, false), ErrOk);
        EXPECT_EQ(data.CreateGenGainData(c.points, c.frames, 2, 2, false), c.expected) << c.points << " " << c.frames;
        // A refused creation leaves no store behind (the old one is destroyed first).
        EXPECT_EQ(data.GainStore != nullptr, c.expected == ErrOk);
    }
}

TEST(GenGainFrameStore, MadeWithItsCountsValuesAndFrames)
{
    ClassicGenerationData data;
    // Three dose points of four frames, with 5 x 2 = 10 pixels per frame. The last argument asks
    // for dark buffers as well as light ones.
    ASSERT_EQ(data.CreateGenGainData(3, 4, 5, 2, true), ErrOk);
    const GenGainFrameStore& s = *data.GainStore;
    EXPECT_EQ(s.DosePointCount, 3);
    EXPECT_EQ(s.PixelCount, 10u);
    ASSERT_EQ(s.DosePoints.size(), 3u);
    for (const GenGainDosePoint& p : s.DosePoints) {
        EXPECT_EQ(p.Acquired, 0);
        EXPECT_EQ(p.Value, 5000);
        EXPECT_EQ(p.FrameCount, 4);
        ASSERT_EQ(p.Frames.size(), 4u);
        for (const GenGainFrameEntry& e : p.Frames) {
            EXPECT_NE(e.LightFrame, nullptr);
            EXPECT_NE(e.DarkFrame, nullptr);
        }
    }
    // Creating again replaces the earlier store, so the reference s taken above must not be used
    // after this line. Without the dark option the DarkFrame pointers stay null.
    ASSERT_EQ(data.CreateGenGainData(1, 1, 5, 2, false), ErrOk);
    EXPECT_EQ(data.GainStore->DosePoints[0].Frames[0].DarkFrame, nullptr);
    data.Release();
    EXPECT_EQ(data.GainStore, nullptr);
}

TEST(GenGainFrameStore, StoringClearingAndCounting)
{
    ClassicGenerationData data;
    ASSERT_EQ(data.CreateGenGainData(3, 2, 2, 1, true), ErrOk);
    GenGainFrameStore& s = *data.GainStore;
    const std::vector<uint16_t> light{7, 8};
    const std::vector<uint16_t> dark{1, 2};
    ASSERT_TRUE(s.Store(2, 1, light.data(), dark.data()));
    // A light frame may come without a dark one. It then raises the light count alone, which is
    // why the totals below are 3 and 2.
    ASSERT_TRUE(s.Store(0, 0, light.data(), nullptr));
    ASSERT_TRUE(s.Store(0, 1, light.data(), dark.data()));
    EXPECT_EQ(s.DosePoints[2].Frames[1].LightFrame[1], 8);
    EXPECT_EQ(s.DosePoints[2].Frames[1].DarkFrame[0], 1);
    EXPECT_EQ(s.AcquiredLightFrames(), 3u);
    EXPECT_EQ(s.AcquiredDarkFrames(), 2u);

    // With 3 dose points of 2 frames the valid indexes are 0 ... 2 and 0 ... 1. The pairs step
    // just outside each end.
    for (auto [p, f] : {std::pair{-1, 0}, std::pair{3, 0}, std::pair{0, -1}, std::pair{0, 2}}) {
        EXPECT_FALSE(s.Store(p, f, light.data(), nullptr)) << p << " " << f;
    }
    // The light frame is required. The refused call must leave dose point 1 unmarked.
    EXPECT_FALSE(s.Store(1, 0, nullptr, nullptr));
    EXPECT_EQ(s.DosePoints[1].Acquired, 0);

    EXPECT_FALSE(s.ClearDosePoint(-1));
    EXPECT_FALSE(s.ClearDosePoint(3));
    // Dose point 0 held two light frames and one dark frame, so the totals drop from 3 and 2 to 1
    // and 1, which is what dose point 2 still holds.
    ASSERT_TRUE(s.ClearDosePoint(0));
    EXPECT_EQ(s.DosePoints[0].Acquired, 0);
    EXPECT_EQ(s.DosePoints[0].Frames[1].DarkAcquired, 0);
    EXPECT_EQ(s.AcquiredLightFrames(), 1u);
    EXPECT_EQ(s.AcquiredDarkFrames(), 1u);
}

TEST(GenGainFrameStore, DarkFramesOfAcquiredDosePointsAverageByIntegerDivision)
{
    ClassicGenerationData data;
    ASSERT_EQ(data.CreateGenGainData(2, 2, 2, 1, true), ErrOk);
    GenGainFrameStore& s = *data.GainStore;
    std::vector<uint16_t> out{9, 9};
    EXPECT_FALSE(s.AverageDarkFrames(out.data())); // no dark frame yet: nothing written
    EXPECT_EQ(out, (std::vector<uint16_t>{9, 9}));
    const std::vector<uint16_t> light{7, 8};
    const std::vector<uint16_t> dark1{65535, 10};
    // Averaged with dark1 this gives 131070 / 2 = 65535 and 23 / 2 = 11, truncated. The first
    // pixel also shows that the sum is wider than 16 bits.
    const std::vector<uint16_t> dark2{65535, 13};
    const std::vector<uint16_t> dark3{0, 1000};
    ASSERT_TRUE(s.Store(0, 0, light.data(), dark1.data()));
    ASSERT_TRUE(s.Store(0, 1, light.data(), dark2.data()));
    ASSERT_TRUE(s.Store(1, 0, light.data(), dark3.data()));
    ASSERT_TRUE(s.ClearDosePoint(1)); // its dark frame no longer counts
    // Dose point 1 is in use again, but without a dark frame. The dark frame stored there before
    // the clearing must stay out: with dark3 included the first pixel would be 131070 / 3 = 43690.
    ASSERT_TRUE(s.Store(1, 1, light.data(), nullptr));
    ASSERT_TRUE(s.AverageDarkFrames(out.data()));
    EXPECT_EQ(out, (std::vector<uint16_t>{65535, 11}));
    EXPECT_FALSE(s.AverageDarkFrames(nullptr));
}
