// Tests of the bad row and column repair kernels.
#include "engine/defect/BadLineKernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <tuple>
#include <vector>

#include "tests/engine/defect/DefectFrames.h"

using defect::BadLineKernel;
using defect::kBadLinePeriodFive;

namespace {

struct Flags {
    std::vector<uint8_t> rows;
    std::vector<uint8_t> columns;
    Flags(int w, int h) : rows(h, 0), columns(w, 0) {}
};

void Repair(TestFrame& f, const std::vector<int>& rows, const std::vector<int>& columns, MarginRect m, int method,
            uint8_t bitDepth = 16)
{
    Flags flags(f.w, f.h);
    for (int y : rows) {
        flags.rows[y] = 255;
    }
    for (int x : columns) {
        flags.columns[x] = 1;
    }
    BadLineKernel(f.data(), rows.empty() ? nullptr : flags.rows.data(),
                  columns.empty() ? nullptr : flags.columns.data(), f.w, f.h, bitDepth, m, method);
}

const MarginRect kMargins{1, 2, 1, 1}; // 12 x 20 frame: columns 1..10, rows 2..18

TEST(BadLineKernel, NeighbourLinesMethod)
{
    TestFrame f(12, 20);
    std::mt19937 rng(1);
    f.FillRandom(rng, 0, 5000);
    for (int x = 0; x < 12; ++x) {
        f(5, x) = 100; // top+3
        f(9, x) = 103; // top+7
    }
    const TestFrame before = f;
    Repair(f, {7, 2, 18}, {}, kMargins, 0);
    for (int x = 0; x < 12; ++x) {
        const bool inside = x >= 1 && x <= 10;
        EXPECT_EQ(f(7, x), inside ? 101 : before(7, x));             // (100 + 103) / 2
        EXPECT_EQ(f(2, x), inside ? before(4, x) : before(2, x));    // top: copy of top+2
        EXPECT_EQ(f(18, x), inside ? before(16, x) : before(18, x)); // H-1: copy of H-3
    }
}

TEST(BadLineKernel, SixPixelsMethod)
{
    TestFrame f(12, 20, 7);
    for (int x = 0; x < 12; ++x) {
        f(8, x) = static_cast<uint16_t>(10 * x);
        f(9, x) = 40;
        f(11, x) = 61;
        f(12, x) = static_cast<uint16_t>(10 * x + 5);
    }
    Repair(f, {10}, {}, kMargins, 1);
    for (int x = 1; x <= 10; ++x) {
        const bool outer = x == 1 || x == 10;
        // Outer columns: (40 + 61) / 2; inner: (60x + 15) / 6.
        EXPECT_EQ(f(10, x), outer ? 50 : 10 * x + 2) << x;
    }
    EXPECT_EQ(f(10, 0), 7);
    EXPECT_EQ(f(10, 11), 7);
}

TEST(BadLineKernel, PeriodThreeMethodRoundsHalvesUp)
{
    TestFrame f(12, 20, 0);
    for (int x = 0; x < 12; ++x) {
        f(7, x) = 10;
        f(13, x) = 11;
    }
    Repair(f, {10}, {}, kMargins, 5);
    for (int x = 1; x <= 10; ++x) {
        EXPECT_EQ(f(10, x), 11);
    }
}

TEST(BadLineKernel, PeriodFiveMethodReadsTheMarginsButNothingOutsideTheFrame)
{
    // Rows of 30 y. Margins of 5 rows: area rows 5..14, columns 1..6; rows 7 (top+2, hot) and 12
    // (H-3) flagged. Their inner pixels take all four lines 3 and 5 away, those in the margins
    // included: (60 + 120 + 300 + 360) / 4 and (210 + 270 + 450 + 510) / 4 (lines of one side only
    // would give 330 and 240).
    {
        TestFrame f(8, 20);
        f.Fill([](int y, int) { return 30 * y; });
        f.Row(7, 9999);
        Repair(f, {7, 12}, {}, {1, 5, 1, 5}, 2);
        for (int x = 2; x <= 5; ++x) {
            EXPECT_EQ(f(7, x), 210) << x;
            EXPECT_EQ(f(12, x), 360) << x;
        }
        EXPECT_EQ(f(7, 1), 210); // outer column: (180 + 240) / 2
        EXPECT_EQ(f(7, 0), 9999);
        EXPECT_EQ(f(7, 7), 9999);
    }
    // A top margin of 2: for row 4 (top+2) row -1 lies outside the frame and is left out:
    // rows 1, 7, 9: (30 + 210 + 270) / 3.
    {
        TestFrame f(8, 12);
        f.Fill([](int y, int) { return 30 * y; });
        Repair(f, {4}, {}, {1, 2, 1, 0}, 2);
        EXPECT_EQ(f(4, 3), 170);
    }
    // No margins: lines 3 and 5 away fall outside the frame near its edges; those lines are left
    // out.
    auto run = [](int row) {
        TestFrame f(8, 12);
        f.Fill([](int y, int) { return 30 * y; });
        Repair(f, {row}, {}, {}, 2);
        return f;
    };
    TestFrame top = run(0);
    EXPECT_EQ(top(0, 0), 30);  // outer column: the row below
    EXPECT_EQ(top(0, 3), 120); // (90 + 150) / 2, rows 3 and 5
    TestFrame near = run(3);
    EXPECT_EQ(near(3, 0), 90);  // (60 + 120) / 2
    EXPECT_EQ(near(3, 3), 140); // rows 0, 6, 8: (0 + 180 + 240) / 3
    TestFrame middle = run(5);
    EXPECT_EQ(middle(5, 3), 150); // rows 0, 2, 8, 10
    TestFrame bottom = run(11);
    EXPECT_EQ(bottom(11, 7), 300); // outer column: the row above
    EXPECT_EQ(bottom(11, 4), 210); // (180 + 240) / 2, rows 6 and 8
}

// Adaptive methods on a 30 x 24 frame; the flagged row 12 lies in the adaptive band (rows 8..16) and
// columns 7..22 are decided from the windows.
class AdaptiveMethods : public ::testing::TestWithParam<int> {
protected:
    TestFrame f{30, 24, 100};
    void SetRow(int y, int value)
    {
        for (int x = 0; x < 30; ++x) {
            f(y, x) = static_cast<uint16_t>(value);
        }
    }
};

TEST_P(AdaptiveMethods, FlatNeighbourhoodTakesTheMeanOfTheSamePhase)
{
    SetRow(12, 0);
    for (int y = 0; y < 24; ++y) {
        if (y != 12) {
            SetRow(y, 500);
        }
    }
    Repair(f, {12}, {}, kMargins, GetParam());
    for (int x = 1; x <= 28; ++x) {
        EXPECT_EQ(f(12, x), 500);
    }
}

TEST_P(AdaptiveMethods, ZeroWindowsGiveNoRatio)
{
    for (int y = 0; y < 24; ++y) {
        SetRow(y, 0);
    }
    SetRow(7, 300);
    SetRow(17, 301);
    Repair(f, {12}, {}, kMargins, GetParam());
    for (int x = 1; x <= 28; ++x) {
        EXPECT_EQ(f(12, x), 301); // (300 + 301 + 1) / 2
    }
}

TEST_P(AdaptiveMethods, OffsetFromTheQuietSideAbove)
{
    SetRow(12, 500);
    SetRow(7, 90);    // same phase above
    f(16, 15) = 1000; // spike in group A (row y+4): ratio above 3 near column 15
    Repair(f, {12}, {}, kMargins, GetParam());
    for (int x = 1; x <= 28; ++x) {
        // Near the spike: 500 - (11 x (10 + 10)) / 22 + 0.5; elsewhere (90 + 100 + 1) / 2.
        EXPECT_EQ(f(12, x), std::abs(x - 15) <= 5 ? 490 : 95) << x;
    }
}

TEST_P(AdaptiveMethods, OffsetFromTheQuietSideBelow)
{
    SetRow(12, 500);
    SetRow(17, 80);  // same phase below
    f(6, 15) = 1000; // spike in row y-6: both groups above are noisy
    Repair(f, {12}, {}, kMargins, GetParam());
    for (int x = 1; x <= 28; ++x) {
        EXPECT_EQ(f(12, x), std::abs(x - 15) <= 5 ? 480 : 90) << x; // 500 - 440 / 22 + 0.5
    }
}

TEST_P(AdaptiveMethods, NoQuietSideLeavesThePixel)
{
    SetRow(12, 500);
    f(11, 15) = 1000; // row y-1 belongs to the windows above and below
    Repair(f, {12}, {}, kMargins, GetParam());
    for (int x = 1; x <= 28; ++x) {
        EXPECT_EQ(f(12, x), std::abs(x - 15) <= 5 ? 500 : 100) << x;
    }
}

TEST_P(AdaptiveMethods, OffsetResultIsLimited)
{
    for (auto [value, above, expected] : {std::tuple{5, 90, 0}, std::tuple{16380, 110, 16383}}) {
        for (int y = 0; y < 24; ++y) {
            SetRow(y, 100);
        }
        SetRow(12, value);
        SetRow(7, above);
        f(16, 15) = 1000;
        Repair(f, {12}, {}, kMargins, GetParam(), 14);
        EXPECT_EQ(f(12, 15), expected);
    }
}

TEST_P(AdaptiveMethods, OuterBandsCopyTheLineFiveAway)
{
    std::mt19937 rng(4);
    f.FillRandom(rng, 0, 9000);
    const TestFrame before = f;
    Repair(f, {2, 7, 17, 22}, {}, kMargins, GetParam()); // top, top+5, H-6, H-1
    for (int x = 1; x <= 28; ++x) {
        EXPECT_EQ(f(2, x), before(7, x));
        EXPECT_EQ(f(7, x), before(12, x));
        EXPECT_EQ(f(17, x), before(12, x));
        EXPECT_EQ(f(22, x), before(12, x)); // row 17 was repaired before
    }
}

INSTANTIATE_TEST_SUITE_P(OneAndTwoPass, AdaptiveMethods, ::testing::Values(3, 4));

TEST(BadLineKernel, OnlyFlaggedDirectionsAndLinesInsideTheAreaAreRepaired)
{
    TestFrame f(12, 20);
    std::mt19937 rng(8);
    f.FillRandom(rng, 0, 5000);
    const TestFrame before = f;
    // Column flags only: no row changes outside column 5.
    Repair(f, {}, {5}, kMargins, 0);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 12; ++x) {
            if (x != 5 || y < 2 || y > 18) {
                EXPECT_EQ(f(y, x), before(y, x));
            }
        }
    }
    EXPECT_EQ(f(10, 5), (before(10, 3) + before(10, 7)) / 2);
    // Lines in the margins are left alone.
    TestFrame g = before;
    Repair(g, {0, 1, 19}, {0, 11}, kMargins, 0);
    EXPECT_EQ(g.pixels, before.pixels);
    // No frame: nothing happens.
    BadLineKernel(nullptr, nullptr, nullptr, 12, 20, 16, kMargins, 0);
}

TEST(BadLineKernel, UnknownMethodIsTheNeighbourLinesMethod)
{
    TestFrame a(12, 20), b(12, 20);
    std::mt19937 rng(9);
    a.FillRandom(rng, 0, 5000);
    b = a;
    Repair(a, {3, 9, 17}, {4}, kMargins, 0);
    Repair(b, {3, 9, 17}, {4}, kMargins, 7);
    EXPECT_EQ(a.pixels, b.pixels);
}

TEST(BadLineKernel, ColumnRepairIsTheTransposedRowRepair)
{
    for (int method = 0; method <= 5; ++method) {
        TestFrame f(30, 24);
        std::mt19937 rng(20 + method);
        f.FillRandom(rng, 0, 3000);
        const std::vector<int> lines{2, 3, 9, 12, 13, 20, 21};
        TestFrame rows = f;
        Repair(rows, lines, {}, {1, 2, 3, 1}, method);
        TestFrame columns = f.Transposed();
        Repair(columns, {}, lines, {2, 1, 1, 3}, method);
        EXPECT_EQ(columns.Transposed().pixels, rows.pixels) << "method " << method;
    }
}

TEST(BadLineKernel, SmallAreasNeverWriteTheMargins)
{
    // Every line of areas of one to five lines flagged: the margins (65535) are never written, and
    // read only by the period-five method, whose lines 3 and 5 away may lie in them.
    for (int method = 0; method <= 5; ++method) {
        for (int rows = 1; rows <= 5; ++rows) {
            for (int columns = 1; columns <= 5; ++columns) {
                const MarginRect m{2, 3, 2, 3};
                TestFrame f(columns + 4, rows + 6, 65535);
                std::mt19937 rng(static_cast<unsigned>(method * 100 + rows * 10 + columns));
                for (int y = 3; y < 3 + rows; ++y) {
                    for (int x = 2; x < 2 + columns; ++x) {
                        f(y, x) = static_cast<uint16_t>(rng() % 1000);
                    }
                }
                std::vector<int> all;
                for (int i = 0; i < 12; ++i) {
                    all.push_back(i);
                }
                std::vector<int> flaggedRows(all.begin(), all.begin() + f.h);
                std::vector<int> flaggedColumns(all.begin(), all.begin() + f.w);
                Repair(f, flaggedRows, flaggedColumns, m, method);
                for (int y = 0; y < f.h; ++y) {
                    for (int x = 0; x < f.w; ++x) {
                        const bool inside = y >= 3 && y < 3 + rows && x >= 2 && x < 2 + columns;
                        if (inside) {
                            if (method != kBadLinePeriodFive) {
                                EXPECT_LT(f(y, x), 1000) << method << ": " << rows << "x" << columns;
                            }
                        } else {
                            EXPECT_EQ(f(y, x), 65535);
                        }
                    }
                }
                // Frames without margins: nothing outside the frame is read (checked by the sanitizer).
                TestFrame bare(columns, rows, 0);
                bare.FillRandom(rng, 0, 1000);
                Repair(bare, std::vector<int>(all.begin(), all.begin() + rows),
                       std::vector<int>(all.begin(), all.begin() + columns), {}, method);
            }
        }
    }
}

TEST(BadLineKernel, LinesOfAPlaneAreRestored)
{
    // On a plane every method gives the plane back on lines away from the area's edges.
    for (int method = 0; method <= 5; ++method) {
        TestFrame truth(40, 36);
        truth.Fill([](int y, int x) { return 1000 + 3 * x + 2 * y; });
        for (bool row : {true, false}) {
            TestFrame f = truth;
            for (int i = 0; i < 40; ++i) {
                (row ? f(17, std::min(i, 39)) : f(std::min(i, 35), 21)) = 60000;
            }
            Repair(f, row ? std::vector<int>{17} : std::vector<int>{}, row ? std::vector<int>{} : std::vector<int>{21},
                   {2, 2, 2, 2}, method);
            for (int y = 2; y < 34; ++y) {
                for (int x = 2; x < 38; ++x) {
                    EXPECT_LE(std::abs(f(y, x) - truth(y, x)), 1) << method << ": " << y << "," << x;
                }
            }
        }
    }
}

} // namespace
