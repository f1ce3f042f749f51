// Block and cell medians: the block layout at the frame's edges, the four bands, the scratch of
// wide cells, and the refusals.
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "generation/finddefect/BlockMedian.h"
#include "generation/finddefect/GridSplit.h"
#include "generation/finddefect/PartRuns.h"
#include "tests/support/TestFrame.h"

using finddefect::BlockMedianMap;
using finddefect::RectMedianMax;
using finddefect::RunBlockMedianOverParts;
using finddefect::RunRectMedianOverParts;
using finddefect::SplitIntoGridRects;

// 193 rows are three block rows of 64 and one row left over. That row forms a block one row high,
// whose pixels are all 5000. Were it moved up to a full 64 rows, as is done with the last column,
// one bright row in 64 would not reach the median and the result would be 100.
TEST(RunBlockMedianOverParts, AOneRowLastBandIsABlockOfItsOwn)
{
    TestFrame f(64, 193, 100);
    f.Row(192, 5000);
    uint16_t max = 0;
    ASSERT_TRUE(RunBlockMedianOverParts(f.data(), 64, 193, &max));
    EXPECT_EQ(max, 5000);
}

// 192 is exactly 3 x 64, so row 191 belongs to a full block. It supplies 64 of that block's 4096
// pixels, far too few to move the median away from 100.
TEST(RunBlockMedianOverParts, ThreeBlockRowsRunInOnePassWithFullBlocks)
{
    TestFrame f(64, 192, 100);
    f.Row(191, 5000);
    uint16_t max = 0;
    ASSERT_TRUE(RunBlockMedianOverParts(f.data(), 64, 192, &max));
    EXPECT_EQ(max, 100);
}

TEST(RunBlockMedianOverParts, LastBlockColumnMovesInwardAndAnEvenBlockTakesTheUpperMiddle)
{
    // 100 x 64: the second block column is [36, 99]; columns 64 ... 99 hold 7000.
    TestFrame f(100, 64, 10);
    f.Fill([](int, int x) { return x >= 64 ? 7000 : 10; });
    uint16_t max = 0;
    ASSERT_TRUE(RunBlockMedianOverParts(f.data(), 100, 64, &max));
    EXPECT_EQ(max, 7000); // 36 of 64 columns are 7000: above the middle
    // Exactly half: the upper of the two middle values.
    TestFrame g(64, 64, 10);
    // Each value fills 32 of the 64 columns, or 2048 of 4096 pixels. Sorted, the two middle values
    // are 9 and 20, and the median is the upper one instead of their mean.
    g.Fill([](int, int x) { return x >= 32 ? 9 : 20; });
    ASSERT_TRUE(RunBlockMedianOverParts(g.data(), 64, 64, &max));
    EXPECT_EQ(max, 20);
}

TEST(RunBlockMedianOverParts, FourBandsEqualOnePassOverTheFrame)
{
    std::mt19937 rng(7);
    std::vector<uint32_t> frame(size_t(200) * 300);
    // Values up to 99999 do not fit 16 bits, so this also runs the 32-bit form used for summed
    // frames.
    for (auto& v : frame) {
        v = rng() % 100000;
    }
    uint32_t parallel = 0;
    ASSERT_TRUE(RunBlockMedianOverParts(frame.data(), 200, 300, &parallel));
    // 200 columns need 4 blocks and 300 rows need 5, the last of them 44 rows high. The map takes
    // one median per block.
    std::vector<uint32_t> medians(4 * 5);
    std::vector<uint32_t> scratch(64 * 64);
    // The reference result: one call over rows 0 ... 299, both ends included, with scratch for a
    // single block of 64 x 64. Splitting the frame into bands must not shift the block rows, or
    // the two maxima could differ.
    BlockMedianMap(medians.data(), scratch.data(), 64, frame.data(), 200, 0, 299);
    EXPECT_EQ(parallel, *std::max_element(medians.begin(), medians.end()));
}

TEST(RunBlockMedianOverParts, RefusesNullAndEmptyFrames)
{
    std::vector<uint16_t> frame(64, 1);
    uint16_t max = 77;
    EXPECT_FALSE(RunBlockMedianOverParts(static_cast<const uint16_t*>(nullptr), 8, 8, &max));
    EXPECT_FALSE(RunBlockMedianOverParts(frame.data(), 8, 8, nullptr));
    EXPECT_FALSE(RunBlockMedianOverParts(frame.data(), 0, 8, &max));
    EXPECT_FALSE(RunBlockMedianOverParts(frame.data(), 8, 0, &max));
    // A refused call leaves the output as it was, so callers have to look at the return value.
    EXPECT_EQ(max, 77);
}

TEST(RectMedianMax, EmptyListGivesZeroAndCellsTooLargeForTheScratchAreLeftOut)
{
    TestFrame f(8, 8, 50);
    std::vector<uint16_t> scratch(16);
    uint16_t max = 9;
    // An empty list still writes the output: the 9 becomes 0, the start value of the maximum.
    RectMedianMax(&max, scratch, f.data(), 8, {});
    EXPECT_EQ(max, 0);
    // Cell corners are inclusive. The first cell is 4 x 4 = 16 pixels and just fits the scratch,
    // while the second is 8 x 8 = 64 and is skipped instead of being written past its end.
    const std::vector<CGridRect> cells = {{0, 0, 3, 3, 0}, {0, 0, 7, 7, 0}};
    f(0, 0) = 1;
    RectMedianMax(&max, scratch, f.data(), 8, cells);
    EXPECT_EQ(max, 50);
}

TEST(RunRectMedianOverParts, WideCellsOfAFileGridFitTheirScratch)
{
    // Steps 0 and cells far wider than any nominal step, as a grid read from defect_grid.ini.
    TestFrame f(300, 10, 3);
    f.Fill([](int, int x) { return x < 200 ? 3 : 900; });
    CGridPartition p;
    // The cells hold 2000 and 1000 pixels while both steps are 0. The scratch must therefore be
    // sized from the cells themselves: sized from the steps it would be too small, and
    // RectMedianMax would leave the cells out.
    p.Set(CGridRect{0, 0, 299, 9, 0}, {{0, 0, 199, 9, 0}, {200, 0, 299, 9, 0}}, {}, 2, 0, 0, 2,
          finddefect::PartStarts(2, 2));
    uint16_t max = 0;
    ASSERT_TRUE(RunRectMedianOverParts(&max, f.data(), 300, p));
    EXPECT_EQ(max, 900);
}

TEST(RunRectMedianOverParts, FourRunsEqualOneAndNullArgumentsAreRefused)
{
    std::mt19937 rng(3);
    std::vector<uint32_t> sum(size_t(640) * 480);
    for (auto& v : sum) {
        v = rng() % 1000000;
    }
    CGridPartition four;
    CGridPartition one;
    ASSERT_TRUE(SplitIntoGridRects(four, 640, 480, 5, 5, 5, 5, 64, 64, 4, false));
    ASSERT_TRUE(SplitIntoGridRects(one, 640, 480, 5, 5, 5, 5, 64, 64, 1, false));
    // The two outputs start at different values, so they cannot be equal just because neither call
    // wrote anything.
    uint32_t a = 0;
    uint32_t b = 1;
    ASSERT_TRUE(RunRectMedianOverParts(&a, sum.data(), 640, four));
    ASSERT_TRUE(RunRectMedianOverParts(&b, sum.data(), 640, one));
    EXPECT_EQ(a, b);
    EXPECT_GT(a, 0u);
    EXPECT_FALSE(RunRectMedianOverParts(static_cast<uint32_t*>(nullptr), sum.data(), 640, four));
    EXPECT_FALSE(RunRectMedianOverParts(&a, static_cast<const uint32_t*>(nullptr), 640, four));
}

TEST(RunBlockMedianOverParts, FramesWiderThanSixteenBitCoordinatesAreWholeBlocks)
{
    // 33000 columns: the last block column starts at 32936, beyond what 16-bit coordinates hold.
    const int32_t width = 33000;
    std::vector<uint16_t> frame(size_t(width) * 2, 100);
    for (int32_t y = 0; y < 2; ++y) {
        // The last 40 columns are bright. The last block covers columns 32936 ... 32999, so 40 of
        // its 64 columns are 6000 and the median follows them. The block before it ends at 32959
        // and has no bright pixel.
        for (int32_t x = width - 40; x < width; ++x) {
            frame[size_t(y) * width + size_t(x)] = 6000;
        }
    }
    uint16_t max = 0;
    ASSERT_TRUE(RunBlockMedianOverParts(frame.data(), width, 2, &max));
    EXPECT_EQ(max, 6000);
}
