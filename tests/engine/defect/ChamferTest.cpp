// Tests of the chamfer corner geometry.
#include "engine/defect/Chamfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

using defect::ChamferCorners;
using defect::FillChamferCorners;

namespace {

// Renders the chamfer of a width x height byte buffer as rows of '#' (corner) and '.'.
std::vector<std::string> Render(int width, int height, MarginRect m, int length)
{
    std::vector<uint8_t> buffer(static_cast<size_t>(width) * height, 0);
    FillChamferCorners<uint8_t>(buffer.data(), width, height, m, length, 1);
    std::vector<std::string> rows;
    for (int y = 0; y < height; ++y) {
        std::string row;
        for (int x = 0; x < width; ++x) {
            row += buffer[static_cast<size_t>(y) * width + x] ? '#' : '.';
        }
        rows.push_back(row);
    }
    return rows;
}

TEST(ChamferCorners, CornersOfAFrameWithoutMargins)
{
    EXPECT_EQ(Render(10, 4, {}, 3), (std::vector<std::string>{
                                        "###....###",
                                        "##......##",
                                        "#........#",
                                        "..........",
                                    }));
}

TEST(ChamferCorners, RightCornerEndsAtTheRightMarginAndNothingTouchesTheMargins)
{
    // Area: columns 2 .. 12, rows 1 .. 4.
    EXPECT_EQ(Render(16, 6, {2, 1, 3, 1}, 2), (std::vector<std::string>{
                                                  "................",
                                                  "..##.......##...",
                                                  "..#.........#...",
                                                  "................",
                                                  "................",
                                                  "................",
                                              }));
}

TEST(ChamferCorners, LengthIsClampedToTheArea)
{
    struct Case {
        int width, height;
        MarginRect m;
        int length;
        int expected;
    };
    const Case cases[] = {
        {10, 4, {}, 3, 3},
        {10, 4, {}, 0, 0},
        {10, 4, {}, -2, 0},
        {10, 4, {}, 9, 3}, // one row of the area stays below the chamfer
        {7, 20, {}, 9, 3}, // each chamfered row keeps one pixel between its corners
        {8, 20, {}, 9, 3},
        {16, 6, {2, 1, 3, 1}, 9, 3},
        {10, 1, {}, 2, 0},           // a single row has no room for a chamfer
        {10, 4, {5, 0, 5, 0}, 2, 0}, // empty area
        {10, 4, {-3, -1, 0, 0}, 2, 2},
    };
    for (const Case& c : cases) {
        const ChamferCorners corners = ChamferCorners::Of(c.width, c.height, c.m, c.length);
        EXPECT_EQ(corners.length, c.expected) << c.width << "x" << c.height << " L=" << c.length;
        // The corners hold L x (L+1) pixels, all inside the area, none written twice.
        std::vector<int> hits(static_cast<size_t>(c.width) * c.height, 0);
        FillChamferCorners<int>(hits.data(), c.width, c.height, c.m, c.length, 1);
        int total = 0;
        for (int h : hits) {
            total += h;
        }
        EXPECT_EQ(total, corners.PixelCount());
    }
}

// Renders the row-end corners of a width x height buffer; '#' counts the writes of a pixel.
std::vector<std::string> RenderRowEnds(int width, int height, int left, int top, int length)
{
    std::vector<int> hits(static_cast<size_t>(width) * height, 0);
    ChamferCorners::OfRowEnds(width, height, left, top, length).ForEachRun([&](size_t first, int n) {
        for (int i = 0; i < n; ++i) {
            ++hits.at(first + static_cast<size_t>(i));
        }
    });
    std::vector<std::string> rows;
    for (int y = 0; y < height; ++y) {
        std::string row;
        for (int x = 0; x < width; ++x) {
            row += std::string(".#%").substr(std::min(hits[static_cast<size_t>(y) * width + x], 2), 1);
        }
        rows.push_back(row);
    }
    return rows;
}

TEST(ChamferCorners, RowEndsEndAtTheFramesLastColumnUnclamped)
{
    // From row 1 and column 2 with length 3: the right corner ends at column 9 whatever lies right of it.
    EXPECT_EQ(RenderRowEnds(10, 5, 2, 1, 3), (std::vector<std::string>{
                                                 "..........",
                                                 "..###..###",
                                                 "..##....##",
                                                 "..#......#",
                                                 "..........",
                                             }));
    // Narrow: the corners meet ('%' where both write), length is kept, the last rows of the frame end it.
    EXPECT_EQ(RenderRowEnds(4, 2, 0, 0, 3), (std::vector<std::string>{"#%%#", "####"}));
    // A length wider than the row: each run is the row from the left column.
    EXPECT_EQ(RenderRowEnds(3, 2, 1, 1, 9), (std::vector<std::string>{"...", ".%%"}));
    for (const auto& [left, top, length] : {std::tuple{0, 0, 0}, {0, 2, 3}, {3, 0, 3}, {-1, 0, 3}, {0, -1, 3}}) {
        EXPECT_TRUE(ChamferCorners::OfRowEnds(3, 2, left, top, length).Empty()) << left << "," << top << "," << length;
    }
}

TEST(ChamferCorners, NullBufferIsIgnored)
{
    FillChamferCorners<uint16_t>(nullptr, 10, 4, {}, 3, 7);
}

} // namespace
