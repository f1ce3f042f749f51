// Region mean, block medians, border fill and corner clearing.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "portable/corrections/BorderFill.h"
#include "portable/core/RegionStatistics.h"

namespace {

using namespace vexa_calib_portable;

TEST(MeanOfRegion, TruncatesAndChecksTheCorners)
{
    const std::vector<uint16_t> img = {1, 2, 2, 2};
    EXPECT_EQ(MeanOfRegion(kPixelU16, img.data(), 2, 2, 0, 0, 1, 1, 0), 1u);
    EXPECT_EQ(MeanOfRegion(kPixelU16, img.data(), 2, 2, 1, 0, 1, 0, 0), 2u);
    EXPECT_EQ(MeanOfRegion(kPixelU16, img.data(), 2, 2, 0, 0, 2, 1, 0), 0u); // reaches the width
    EXPECT_EQ(MeanOfRegion(kPixelU16, img.data(), 2, 2, 1, 0, 0, 1, 0), 0u); // reversed
    EXPECT_EQ(MeanOfRegion(kPixelU16, img.data(), 2, 1, 0, 0, 0, 0, 2), 2u); // element offset
    EXPECT_EQ(MeanOfRegion(kPixelI16, img.data(), 2, 2, 0, 0, 1, 1, 0), 0u);
    const std::vector<uint32_t> img32 = {4000000000u, 4000000000u, 4000000001u, 4000000001u};
    EXPECT_EQ(MeanOfRegion(kPixelU32, img32.data(), 4, 1, 0, 0, 3, 0, 0), 4000000000u);
}

TEST(MeanOfRegion, WideRectangleIsExact)
{
    const std::vector<uint16_t> row(70000, 65535);
    EXPECT_EQ(MeanOfRegion(kPixelU16, row.data(), 70000, 1, 0, 0, 69999, 0, 0), 65535u);
    std::vector<uint16_t> two(140000, 65535);
    two[0] = 65534;
    EXPECT_EQ(MeanOfRegion(kPixelU16, two.data(), 70000, 2, 0, 0, 69999, 1, 0), 65534u);
}

TEST(MaxOfBlockMedians, BlocksAndAlignedEdges)
{
    std::vector<uint16_t> work(64);
    const std::vector<uint16_t> block = {5, 1, 9, 3};
    EXPECT_EQ(MaxOfBlockMedians(kPixelU16, block.data(), 2, 2, work.data(), 2, 2, 0, 0, 0, 0, 0), 5u);

    // 5 x 4 image, 2 x 2 blocks: blocks at x 0, 2 and the right-aligned one at 3; rows at 0 and 2.
    std::vector<uint16_t> img(20, 1);
    img[4] = img[9] = 50; // column 4, rows 0 and 1: only the right-aligned block sees them
    img[3] = img[8] = 40;
    EXPECT_EQ(MaxOfBlockMedians(kPixelU16, img.data(), 5, 4, work.data(), 2, 2, 0, 0, 0, 0, 0), 50u);
    // Narrower than one block plus margins: one block spanning the area.
    const std::vector<uint16_t> narrow = {9, 9, 2, 3, 4, 9, 9, 9, 5, 9};
    EXPECT_EQ(MaxOfBlockMedians(kPixelU16, narrow.data(), 5, 2, work.data(), 8, 1, 1, 0, 1, 1, 0), 3u);
}

TEST(MaxOfBlockMedians, EmptyAreaOrZeroBlockGivesZero)
{
    std::vector<uint16_t> work(64);
    const std::vector<uint16_t> img(16, 7);
    const struct {
        uint32_t bw, bh, l, t, r, b;
    } cases[] = {
        {0, 2, 0, 0, 0, 0}, {2, 0, 0, 0, 0, 0}, {2, 2, 2, 0, 2, 0}, {2, 2, 0, 3, 0, 1}, {2, 2, 0xFFFFFFFF, 0, 1, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(MaxOfBlockMedians(kPixelU16, img.data(), 4, 4, work.data(), c.bw, c.bh, c.l, c.t, c.r, c.b, 0), 0u);
    EXPECT_EQ(MaxOfBlockMedians(kPixelU16, img.data(), 4, 4, work.data(), 2, 2, 1, 1, 1, 1, 0), 7u);
}

TEST(FillBorder, MarginsTakeTheMaximum)
{
    const PixelTypeInfo u16(kPixelU16, 14);
    std::vector<uint16_t> img(5 * 4, 0);
    FillBorder(&u16, img.data(), 5, 4, 1, 1, 2, 1);
    const std::vector<uint16_t> want = {16383, 16383, 16383, 16383, 16383, //
                                        16383, 0,     0,     16383, 16383, //
                                        16383, 0,     0,     16383, 16383, //
                                        16383, 16383, 16383, 16383, 16383};
    EXPECT_EQ(img, want);
    // Margins past the image are cut to it.
    std::vector<uint32_t> img32(6, 0);
    const PixelTypeInfo u32(kPixelU32, 32);
    FillBorder(&u32, img32.data(), 3, 2, 0, 5, 0, 0xFFFFFFFF);
    EXPECT_EQ(img32, std::vector<uint32_t>(6, 4294967295u));
}

TEST(ZeroCornerRegion, TrianglesEndAtTheRowsLastColumn)
{
    const auto rows = [](const auto& image, uint32_t w, uint32_t from, uint32_t count) {
        std::vector<std::vector<int>> out;
        for (uint32_t y = from; y < from + count; ++y)
            out.emplace_back(image.begin() + y * w, image.begin() + (y + 1) * w);
        return out;
    };
    using Rows = std::vector<std::vector<int>>;
    // Length 3 from row 0, column 0: three pixels at each end of row 0, two in row 1, one in row 2.
    std::vector<uint16_t> plain(10 * 4, 1);
    ZeroCornerRegion(plain.data(), 10, 4, 3, 0, 0);
    EXPECT_EQ(rows(plain, 10, 0, 4), (Rows{{0, 0, 0, 1, 1, 1, 1, 0, 0, 0},
                                           {0, 0, 1, 1, 1, 1, 1, 1, 0, 0},
                                           {0, 1, 1, 1, 1, 1, 1, 1, 1, 0},
                                           {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}}));
    // A narrow image: the corners meet in rows 0 and 1, none is shortened.
    std::vector<uint8_t> narrow(4 * 3, 1);
    ZeroCornerRegion(narrow.data(), 4, 3, 3, 0, 0);
    EXPECT_EQ(rows(narrow, 4, 0, 3), (Rows{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 1, 1, 0}}));
    // From row 1 with a length past the height: the rows that exist, each run inside its row.
    std::vector<uint32_t> small(4 * 3, 1);
    ZeroCornerRegion(small.data(), 4, 3, 100, 0, 1);
    EXPECT_EQ(rows(small, 4, 0, 3), (Rows{{1, 1, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}}));
    // From column 1: the left corner starts there, the right one still ends at the row's last column and
    // nothing reaches column 0 of the next row.
    std::vector<uint8_t> shifted(10 * 4, 1);
    ZeroCornerRegion(shifted.data(), 10, 4, 3, 1, 0);
    EXPECT_EQ(rows(shifted, 10, 0, 4), (Rows{{1, 0, 0, 0, 1, 1, 1, 0, 0, 0},
                                             {1, 0, 0, 1, 1, 1, 1, 1, 0, 0},
                                             {1, 0, 1, 1, 1, 1, 1, 1, 1, 0},
                                             {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}}));
    ZeroCornerRegion(static_cast<uint8_t*>(nullptr), 4, 3, 1, 0, 0);
}

} // namespace
