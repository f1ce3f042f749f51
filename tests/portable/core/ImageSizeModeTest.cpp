// Frame geometry from the size record: modes and sizes, borders, key area, seams and parts.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "portable/core/ImageSizeMode.h"

namespace {

using namespace vexa_calib_portable;
using S = SizeParams;

// Sets just the two frame sizes. The other words keep what SizeParams starts with, and the "full"
// case below relies on that meaning no binning, ROI, zoom or comb-wise.
SizeParams Full(uint32_t w, uint32_t h)
{
    SizeParams p;
    p[S::kFullImageWidth] = w;
    p[S::kFullImageHeight] = h;
    return p;
}

// Runs Init with all three flags on, so the tests read the getters of a finished geometry. KeyArea
// is the exception: it also uses an ImageSizeMode on which Init was not called.
ImageSizeMode Geometry(const SizeParams& p)
{
    ImageSizeMode g;
    g.Init(&p, true, true, true);
    return g;
}

// One row of the mode table. Width and height are compared only when the mode is valid, so the
// zeros in the kSizeModeInvalid rows are fillers.
struct ModeCase {
    const char* name;
    SizeParams params;
    int32_t mode;
    uint32_t width, height;
};

// Takes the record by value, so one base record such as f serves many rows without being changed.
// The words are written in list order; if an index appeared twice, the later value would win.
SizeParams With(SizeParams p, std::initializer_list<std::pair<int, uint32_t>> words)
{
    for (const auto& [index, value] : words)
        p[index] = value;
    return p;
}

TEST(ImageSizeMode, ModesAndOutputSizes)
{
    // At 3072, binning 1 halves both sides to 1536, and product 87 loses one more column, 1535.
    // That is why a 2 pixel wide frame of that product is invalid: 2 / 2 - 1 = 0 columns. Binning
    // 129 halves the height only. The ROI 100..2099 by 200..1199 is inclusive, 2000 x 1000, and
    // gives 1000 x 500 after binning. An end of 3072 is already outside, as the last column is
    // 3071. Comb-wise type 1 divides by 2 and type 2 by 3, so 3072 becomes 1024.
    const SizeParams f = Full(3072, 3072);
    const ModeCase cases[] = {
        {"full", f, kSizeModeFull, 3072, 3072},
        {"binning 1", With(f, {{S::kBinningMode, 1}}), kSizeModeBinning, 1536, 1536},
        {"binning 1 product 87", With(f, {{S::kBinningMode, 1}, {S::kProductNo, 87}}), kSizeModeBinning, 1535, 1536},
        {"binning 129", With(f, {{S::kBinningMode, 129}}), kSizeModeBinning, 3072, 1536},
        {"roi binned",
         With(f, {{S::kBinningMode, 1}, {S::kRoiX1, 100}, {S::kRoiX2, 2099}, {S::kRoiY1, 200}, {S::kRoiY2, 1199}}),
         kSizeModeRoi, 1000, 500},
        {"roi equal to the frame", With(f, {{S::kRoiX2, 3071}, {S::kRoiY2, 3071}}), kSizeModeFull, 3072, 3072},
        {"roi past the edge", With(f, {{S::kRoiX1, 10}, {S::kRoiX2, 3072}, {S::kRoiY2, 10}}), kSizeModeInvalid, 0, 0},
        {"roi reversed", With(f, {{S::kRoiX1, 20}, {S::kRoiX2, 10}, {S::kRoiY2, 10}}), kSizeModeInvalid, 0, 0},
        {"roi narrower than the binning",
         With(f, {{S::kBinningMode, 3}, {S::kRoiX1, 8}, {S::kRoiX2, 9}, {S::kRoiY2, 100}}), kSizeModeInvalid, 0, 0},
        {"zoom 9", With(f, {{S::kZoomMode, 9}}), kSizeModeZoom, 2048, 2048},
        {"zoom 8 is the whole frame", With(f, {{S::kZoomMode, 8}}), kSizeModeInvalid, 0, 0},
        {"zoom 5 changes nothing", With(f, {{S::kZoomMode, 5}}), kSizeModeFull, 3072, 3072},
        {"comb-wise 1 1", With(f, {{S::kCombWiseTypeX, 1}, {S::kCombWiseTypeY, 1}}), kSizeModeCombWise, 1536, 1536},
        {"comb-wise 1 2", With(f, {{S::kCombWiseTypeX, 1}, {S::kCombWiseTypeY, 2}}), kSizeModeCombWise, 1536, 1024},
        {"comb-wise with a border", With(f, {{S::kCombWiseTypeX, 1}, {S::kDummyTop, 2}}), kSizeModeInvalid, 0, 0},
        // Words straight from the host: no wrapped factor, no size 0, no division by zero.
        {"binning word 0xFFFFFFFF", With(f, {{S::kBinningMode, 0xFFFFFFFF}}), kSizeModeInvalid, 0, 0},
        {"binning above the frame", With(Full(3, 3), {{S::kBinningMode, 3}}), kSizeModeInvalid, 0, 0},
        {"one column binned for product 87", With(Full(2, 2), {{S::kBinningMode, 1}, {S::kProductNo, 87}}),
         kSizeModeInvalid, 0, 0},
        {"comb-wise word 0xFFFFFFFF", With(f, {{S::kCombWiseTypeX, 0xFFFFFFFF}}), kSizeModeInvalid, 0, 0},
        {"comb-wise y 0xFFFFFFFF", With(f, {{S::kCombWiseTypeY, 0xFFFFFFFF}}), kSizeModeCombWise, 3072, 1},
        {"width 0", Full(0, 3072), kSizeModeInvalid, 0, 0},
        {"height 0xFFFFFFFF", Full(3072, 0xFFFFFFFF), kSizeModeInvalid, 0, 0},
    };
    for (const auto& c : cases) {
        const ImageSizeMode g = Geometry(c.params);
        EXPECT_EQ(g.GetMode(), c.mode) << c.name;
        EXPECT_EQ(g.IsValid(), c.mode != kSizeModeInvalid) << c.name;
        // An invalid geometry is checked by its mode and IsValid alone; nothing is expected of its
        // sizes.
        if (c.mode != kSizeModeInvalid) {
            EXPECT_EQ(g.GetWidth(), c.width) << c.name;
            EXPECT_EQ(g.GetHeight(), c.height) << c.name;
            // The braces widen the width before the multiplication, so the expected count is
            // formed in 64 bits.
            EXPECT_EQ(g.GetPixelCount(), uint64_t{c.width} * c.height) << c.name;
        }
    }
}

TEST(ImageSizeMode, RoiIsCutToWholeBinnedPixels)
{
    // Columns 101..2101 are 2001 wide, which holds 1000 whole pairs. The odd column is cut at the
    // end: the window keeps its start and now ends at 101 + 2000 - 1 = 2100. Rows 201..1201 shrink
    // the same way, to 500 pairs ending at 1200.
    const ImageSizeMode g = Geometry(
        With(Full(3072, 3072),
             {{S::kBinningMode, 1}, {S::kRoiX1, 101}, {S::kRoiX2, 2101}, {S::kRoiY1, 201}, {S::kRoiY2, 1201}}));
    EXPECT_EQ(g.GetMode(), kSizeModeRoi);
    EXPECT_EQ(g.GetWidth(), 1000u);
    EXPECT_EQ(g.GetHeight(), 500u);
    EXPECT_EQ(g.GetRoiX2(), 2100u);
    EXPECT_EQ(g.GetRoiY2(), 1200u);
    // Window origins are divided by the factor and rounded down: 101 / 2 = 50 and 201 / 2 = 100.
    EXPECT_EQ(g.GetRoiLeftBinned(), 50u);
    EXPECT_EQ(g.GetRoiTopBinned(), 100u);
    // The binned full width belongs to the whole frame, 3072 / 2, and not to the 1000 pixel
    // window.
    EXPECT_EQ(g.GetBinnedFullWidth(), 1536u);
}

TEST(ImageSizeMode, ZoomWindowIsCentred)
{
    // Zoom 9 reads 2048 of 3072 pixels, so the margin is (3072 - 2048) / 2 = 512 on each side and
    // the inclusive end is 512 + 2048 - 1 = 2559.
    const ImageSizeMode g = Geometry(With(Full(3072, 3072), {{S::kZoomMode, 9}}));
    EXPECT_EQ(g.GetRoiX1(), 512u);
    EXPECT_EQ(g.GetRoiY1(), 512u);
    EXPECT_EQ(g.GetRoiX2(), 2559u);
    EXPECT_EQ(g.GetRoiLeftBinned(), 0u); // only in ROI mode
}

TEST(ImageSizeMode, BordersInOutputPixels)
{
    // Binning rounds up; a ROI cuts the borders to its window; comb-wise drops them.
    ImageSizeMode binned = Geometry(
        With(Full(3072, 3072), {{S::kBinningMode, 1}, {S::kDummyLeft, 3}, {S::kDummyTop, 4}, {S::kInfoDummyLeft, 9}}));
    ImageRectArea r;
    binned.GetDummyArea(&r);
    // The rectangle holds the border widths as left, top, right, bottom. Left 3 halves to 1.5 and
    // becomes 2, so a half-covered output pixel counts as border.
    EXPECT_EQ(r, ImageRectArea(2, 2, 0, 0));
    binned.GetInfoDummyArea(&r);
    // Left 9 rounds up to 5. No info top was set, yet the result has top 2, which comes from the
    // dummy top of 4.
    EXPECT_EQ(r, ImageRectArea(5, 2, 0, 0));

    const ImageSizeMode roi = Geometry(With(Full(3072, 3072), {{S::kRoiX1, 100},
                                                               {S::kRoiX2, 3061},
                                                               {S::kRoiY1, 0},
                                                               {S::kRoiY2, 3071},
                                                               {S::kDummyLeft, 150},
                                                               {S::kDummyRight, 20},
                                                               {S::kDummyBottom, 5}}));
    roi.GetDummyArea(&r);
    // The window starts at column 100, so 50 of the 150 left border columns remain. It ends at
    // 3061, ten columns before the frame's last one, so 10 of the 20 right columns remain. It
    // reaches the last row, so the bottom border stays at 5.
    EXPECT_EQ(r, ImageRectArea(50, 0, 10, 5));

    // The end-of-window sum is formed in 64 bits.
    uint32_t left = 0, top = 0, right = 0xFFFFFFFF, bottom = 0xFFFFFFF0;
    // The borders are changed in place. Right loses the ten columns beyond the window, as above,
    // and bottom loses nothing; a sum wrapped at 32 bits would give small values instead.
    roi.ToOutputBorders(left, top, right, bottom);
    EXPECT_EQ(right, 0xFFFFFFFFu - 10);
    EXPECT_EQ(bottom, 0xFFFFFFF0u);
}

TEST(ImageSizeMode, CoordinatesDoNotWrap)
{
    const ImageSizeMode g = Geometry(With(Full(60000, 60000), {{S::kBinningMode, 1}}));
    // Coordinates round down, unlike borders: 59999 / 2 = 29999, the last column of the 30000 wide
    // output.
    uint32_t x = 59999;
    g.ToOutputX(x);
    EXPECT_EQ(x, 29999u);
    // The largest word must halve to 0x7FFFFFFF. Adding 1 to it before the division would wrap to
    // 0.
    uint32_t y = 0xFFFFFFFF;
    g.ToOutputCoordinate(y, 1);
    EXPECT_EQ(y, 0x7FFFFFFFu);
}

TEST(ImageSizeMode, KeyArea)
{
    // Rectangles have inclusive corners. All words 0xFFFFFFFF mean a centred 100 x 100 area: 3072
    // / 2 - 50 = 1486 up to 1585, or the whole frame when that is only 60 wide. An all-zero
    // rectangle means the frame less its dummy borders, so a bottom border of 5 ends the area at
    // row 94. With top and bottom 60 in 100 rows the end would be row 39, before the start, so it
    // is raised to the start, row 60.
    const struct {
        const char* name;
        SizeParams params;
        ImageRectArea in, out;
    } cases[] = {
        {"unconfigured", Full(3072, 3072), {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, {1486, 1486, 1585, 1585}},
        {"empty is the frame", Full(3072, 3072), {}, {0, 0, 3071, 3071}},
        {"scaled when binned",
         With(Full(3072, 3072), {{S::kBinningMode, 1}}),
         {100, 200, 3000, 3071},
         {50, 100, 1500, 1535}},
        {"inside the dummy border",
         With(Full(100, 100), {{S::kDummyLeft, 10}, {S::kDummyBottom, 5}}),
         {},
         {10, 0, 99, 94}},
        {"clamped to the frame", Full(100, 100), {50, 50, 500, 500}, {50, 50, 99, 99}},
        {"small frame", Full(60, 60), {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, {0, 0, 59, 59}},
        // Borders at or past the frame keep one pixel inside it.
        {"border past the frame",
         With(Full(100, 100), {{S::kDummyLeft, 200}, {S::kDummyRight, 300}}),
         {},
         {99, 0, 99, 99}},
        {"borders overlap", With(Full(100, 100), {{S::kDummyTop, 60}, {S::kDummyBottom, 60}}), {}, {0, 60, 99, 60}},
    };
    for (const auto& c : cases) {
        const ImageSizeMode g = Geometry(c.params);
        ImageRectArea r = c.in;
        g.ResolveKeyArea(&r);
        EXPECT_EQ(r, c.out) << c.name << ": " << r.x0 << "," << r.y0 << "," << r.x1 << "," << r.y1;
    }
    // Without Init the geometry is not valid, and ResolveKeyArea must leave the caller's rectangle
    // as it was.
    ImageSizeMode invalid;
    ImageRectArea r(1, 2, 3, 4);
    invalid.ResolveKeyArea(&r);
    EXPECT_EQ(r, ImageRectArea(1, 2, 3, 4));
}

// Lets a list stand inside EXPECT_EQ: the preprocessor splits macro arguments at commas within
// bare braces, but not within the parentheses of a call.
std::vector<uint32_t> L(std::initializer_list<uint32_t> v)
{
    return v;
}

TEST(ImageSizeMode, ColumnAndRowParts)
{
    // With no column step set, the parts follow from the width. At 2342 there are nine parts of
    // 238 columns, 0..2141, and a last one of 200, 2142..2341. Ends are inclusive, so each begin
    // is the previous end plus 1.
    const ImageSizeMode g = Geometry(Full(2342, 100));
    ASSERT_EQ(g.GetColumnPartBegins().size(), 10u);
    EXPECT_EQ(g.GetColumnPartBegins().front(), 0u);
    EXPECT_EQ(g.GetColumnPartEnds().front(), 237u);
    EXPECT_EQ(g.GetColumnPartBegins()[1], 238u);
    EXPECT_EQ(g.GetColumnPartEnds()[8], 2141u);
    EXPECT_EQ(g.GetColumnPartBegins().back(), 2142u);
    EXPECT_EQ(g.GetColumnPartEnds().back(), 2341u);
    // Rows get no such default: without a row step there are no row parts.
    EXPECT_TRUE(g.GetRowPartBegins().empty());
    EXPECT_EQ(Geometry(Full(2448, 10)).GetColumnPartBegins().size(), 10u);
    EXPECT_EQ(Geometry(Full(4267, 10)).GetColumnPartBegins().size(), 17u);

    // Without a first part the height must be a multiple of the step, or the lists stay empty.
    // With one, the steps start after it: height 35, step 10 and first 5 give 0..4, then 5..14,
    // 15..24 and 25..34. A first part that reaches or passes the height leaves one part over all
    // rows.
    const struct {
        const char* name;
        uint32_t h, step, first;
        std::vector<uint32_t> begins, ends;
    } rows[] = {
        {"multiple of the step", 30, 10, 0, L({0, 10, 20}), L({9, 19, 29})},
        {"not a multiple", 35, 10, 0, {}, {}},
        {"first part and tail", 35, 10, 5, L({0, 5, 15, 25}), L({4, 14, 24, 34})},
        {"first part and one step", 15, 10, 5, L({0, 5}), L({4, 14})},
        {"first part at the height", 20, 10, 20, L({0}), L({19})},
        {"first part past the height", 20, 10, 50, L({0}), L({19})},
        {"one step", 10, 10, 0, L({0}), L({9})},
    };
    for (const auto& c : rows) {
        const ImageSizeMode r =
            Geometry(With(Full(64, c.h), {{S::kRowPartHeight, c.step}, {S::kFirstRowPartHeight, c.first}}));
        EXPECT_EQ(r.GetRowPartBegins(), c.begins) << c.name;
        EXPECT_EQ(r.GetRowPartEnds(), c.ends) << c.name;
    }
    // A column step equal to the width is one part.
    const ImageSizeMode one = Geometry(With(Full(64, 8), {{S::kColumnPartWidth, 64}}));
    EXPECT_EQ(one.GetColumnPartBegins(), L({0}));
    EXPECT_EQ(one.GetColumnPartEnds(), L({63}));
}

TEST(ImageSizeMode, PartsInsideTheRoiAndBinned)
{
    // A ROI reaching the right edge keeps the last column position inside the window.
    const ImageSizeMode roi = Geometry(With(Full(2342, 100), {{S::kRoiX1, 300}, {S::kRoiX2, 2341}, {S::kRoiY2, 99}}));
    // Part positions are relative to the window: the frame's last column 2341 becomes 2341 - 300 =
    // 2041.
    EXPECT_EQ(roi.GetColumnPartEnds().back(), 2041u);
    // The parts beginning at 0 and 238 start left of the window and are dropped, so the first
    // begin is that of the third part, 2 * 238 = 476.
    EXPECT_EQ(roi.GetColumnPartBegins().front(), 476u - 300u);
    const ImageSizeMode binned = Geometry(With(Full(2342, 100), {{S::kBinningMode, 1}}));
    // Binning halves the positions, rounding down: 238 becomes 119 and the last column 2341
    // becomes 1170.
    EXPECT_EQ(binned.GetColumnPartBegins()[1], 119u);
    EXPECT_EQ(binned.GetColumnPartEnds().back(), 1170u);
    EXPECT_TRUE(Geometry(With(Full(2342, 100), {{S::kCombWiseTypeX, 1}})).GetColumnPartBegins().empty());
}

TEST(ImageSizeMode, Seams)
{
    // For this product the seams repeat every 751 columns, starting at 750.
    const ImageSizeMode periodic = Geometry(With(Full(3072, 3072), {{S::kProductNo, 87}}));
    EXPECT_EQ(periodic.GetSeamColumns(), L({750, 1501, 2252, 3003}));
    const ImageSizeMode roi =
        Geometry(With(Full(3072, 3072), {{S::kProductNo, 87}, {S::kRoiX1, 800}, {S::kRoiX2, 2799}, {S::kRoiY2, 99}}));
    // Seams outside the window 800..2799 are left out, here 750 and 3003. The others are shifted
    // by its start: 1501 - 800 = 701 and 2252 - 800 = 1452.
    EXPECT_EQ(roi.GetSeamColumns(), L({701, 1452}));
    const ImageSizeMode split = Geometry(
        With(Full(3072, 3072),
             {{S::kProductNo, 104}, {S::kSubProductNo, 6}, {S::kRoiX1, 12}, {S::kRoiX2, 2011}, {S::kRoiY2, 9}}));
    // The full list keeps frame coordinates, while GetSeamColumns subtracts the ROI start: 1512 -
    // 12 = 1500.
    EXPECT_EQ(split.GetFullSeamColumns(), L({1512}));
    EXPECT_EQ(split.GetSeamColumns(), L({1500}));
    // A single seam in the middle, at height / 2 for product 152 and at width / 2 for product 196.
    EXPECT_EQ(Geometry(With(Full(100, 80), {{S::kProductNo, 152}})).GetSeamRows(), L({40}));
    EXPECT_EQ(Geometry(With(Full(100, 80), {{S::kProductNo, 196}})).GetSeamColumns(), L({50}));
    EXPECT_TRUE(Geometry(Full(100, 80)).GetSeamColumns().empty());
}

} // namespace
