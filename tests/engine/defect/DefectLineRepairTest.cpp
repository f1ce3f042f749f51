// Tests of the line repair by point matching.
#include "engine/defect/DefectLineByPointMatching.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/engine/defect/DefectFrames.h"

using defect::CClusterDefect;
using defect::CDefectLineByPointMatching;
using defect_test::MakeFrame;

namespace {

// Records the order in which rows (first pixel x = 0) are handed to the pixel repair.
class RowRecorder : public CDefectLineByPointMatching {
public:
    std::vector<int32_t> rows;
    std::vector<int32_t> columns;
    void MatchLinePixel(uint16_t* frame, int32_t x, int32_t y, int32_t minX, int32_t minY, int32_t maxX, int32_t maxY,
                        int32_t maxDelta, uint8_t threshold) override
    {
        if (x == 0 && !columnPass) {
            rows.push_back(y);
        }
        if (y == 0 && columnPass) {
            columns.push_back(x);
        }
        CDefectLineByPointMatching::MatchLinePixel(frame, x, y, minX, minY, maxX, maxY, maxDelta, threshold);
    }
    bool columnPass = false;
};

std::unique_ptr<CDefectLineByPointMatching> MakeLines(int32_t w, int32_t h, uint32_t options = 0, uint32_t step = 0)
{
    auto lines = std::make_unique<CDefectLineByPointMatching>();
    EXPECT_TRUE(lines->InitLines(nullptr, w, h, options, 1, 10, step));
    return lines;
}

} // namespace

TEST(DefectLineRepair, RowOrderWithinRunsRepairsEachRowOnce)
{
    struct Case {
        uint32_t step;
        std::vector<int32_t> marked;
        std::vector<int32_t> order;
    };
    std::vector<int32_t> all;
    for (int32_t r = 0; r < 30; ++r) {
        all.push_back(r);
    }
    const Case cases[] = {
        {0, {10, 11, 12, 13, 14, 15}, {10, 15, 11, 14, 12, 13}},
        {1, {10, 11, 12, 13, 14, 15}, {10, 15, 11, 14, 12, 13}},
        {1, {10, 11, 12, 13, 14}, {10, 14, 11, 13, 12}},
        {1, {0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}},
        {1, {25, 26, 27, 28, 29}, {25, 26, 27, 28, 29}},
        {1, all, {}},
        {0, {0, 1, 2}, {0, 2, 1}},
        {0, {3, 4, 6, 9}, {3, 4, 6, 9}},
    };
    for (const Case& c : cases) {
        RowRecorder lines;
        ASSERT_TRUE(lines.InitLines(nullptr, 20, 30, 0, 1, 5, c.step));
        for (int32_t r : c.marked) {
            lines.MarkLine(true, r);
        }
        TestFrame frame = defect_test::RandomFrame(20, 30, 1);
        lines.Run(frame.data(), -1);
        EXPECT_EQ(lines.rows, c.order) << "step " << c.step << ", first " << c.marked.front();
        for (int32_t r : c.order) {
            EXPECT_EQ(lines.RepairFlags()[static_cast<size_t>(r * 20 + 7)], CClusterDefect::kFlagLarge);
        }
    }
}

TEST(DefectLineRepair, ColumnsFollowRowsAndAllColumnsEndTheRun)
{
    // All rows marked with step 1: the row pass ends at once, the columns are still repaired.
    RowRecorder lines;
    ASSERT_TRUE(lines.InitLines(nullptr, 12, 10, 0, 1, 4, 1));
    for (int32_t r = 0; r < 10; ++r) {
        lines.MarkLine(true, r);
    }
    lines.MarkLine(false, 0);
    lines.MarkLine(false, 1);
    lines.columnPass = true;
    TestFrame frame = defect_test::RandomFrame(12, 10, 2);
    lines.Run(frame.data(), -1);
    EXPECT_TRUE(lines.rows.empty());
    EXPECT_EQ(lines.columns, (std::vector<int32_t>{1, 0}));

    // Every column marked with step 1: nothing is repaired in the column pass.
    RowRecorder full;
    ASSERT_TRUE(full.InitLines(nullptr, 12, 10, 0, 1, 4, 1));
    for (int32_t c = 0; c < 12; ++c) {
        full.MarkLine(false, c);
    }
    full.columnPass = true;
    TestFrame f2 = defect_test::RandomFrame(12, 10, 3);
    const TestFrame before = f2;
    full.Run(f2.data(), -1);
    EXPECT_TRUE(full.columns.empty());
    EXPECT_EQ(f2.pixels, before.pixels);
}

TEST(DefectLineRepair, NoMarksOrMarksOutsideChangeNothing)
{
    auto lines = MakeLines(16, 12);
    TestFrame frame = defect_test::RandomFrame(16, 12, 4);
    const TestFrame before = frame;
    lines->MarkLine(true, 12);
    lines->MarkLine(true, -1);
    lines->MarkLine(false, -1);
    lines->MarkLine(false, 16);
    lines->Run(frame.data(), -1);
    EXPECT_EQ(frame.pixels, before.pixels);

    // After a run with marks, ClearMarks and a run without: flags rebuilt, frame untouched.
    lines->MarkLine(true, 5);
    TestFrame other = before;
    lines->Run(other.data(), -1);
    EXPECT_NE(other.pixels, before.pixels);
    lines->ClearMarks();
    TestFrame third = before;
    lines->Run(third.data(), -1);
    EXPECT_EQ(third.pixels, before.pixels);
    for (uint8_t flag : lines->RepairFlags()) {
        ASSERT_EQ(flag, 0);
    }

    // Never set up, or set up for a frame too small: every call is harmless.
    CDefectLineByPointMatching empty;
    empty.MarkLine(true, 0);
    empty.ClearMarks();
    empty.Run(frame.data(), -1);
    EXPECT_FALSE(empty.InitLines(nullptr, 2, 12, 0, 1, 10, 0));
    empty.MarkLine(true, 0);
    empty.Run(frame.data(), -1);
    EXPECT_EQ(frame.pixels, before.pixels);
}

TEST(DefectLineRepair, DifferenceAboveMaxDeltaTakesTheMeanAboveAndBelow)
{
    // Random content: every best difference is above 0, so each pixel of the marked row becomes
    // the truncated mean of its neighbours above and below.
    auto lines = MakeLines(32, 24);
    TestFrame frame = defect_test::RandomFrame(32, 24, 5, 1000, 1400);
    const TestFrame before = frame;
    lines->MarkLine(true, 10);
    lines->Run(frame.data(), 0);
    for (int32_t x = 0; x < 32; ++x) {
        EXPECT_EQ(frame(10, x), (before(9, x) + before(11, x)) / 2) << x;
    }
}

TEST(DefectLineRepair, WinnerOnAMarkedLineGivesTheWindowMean)
{
    // Content by row, f(y) = 1000 + 7 y^2: for (0, 10) the only exact windows lie on row 10
    // itself, whose centres are marked, so the pixel takes the window mean of rows 9 and 11:
    // (3 x 1567 + 3 x 1847) / 6 = 1707.
    auto byRow = [](int32_t y, int32_t) { return 1000 + 7 * y * y; };
    auto lines = MakeLines(32, 24);
    TestFrame frame = MakeFrame(32, 24, byRow);
    lines->MarkLine(true, 10);
    lines->Run(frame.data(), -1);
    EXPECT_EQ(frame(10, 0), 1707);

    // Content by column: windows in other rows match exactly and their centres are good.
    auto byColumn = [](int32_t, int32_t x) { return 1000 + (x * x * 11) % 151; };
    TestFrame columns = MakeFrame(32, 24, byColumn);
    for (int32_t x = 0; x < 32; ++x) {
        columns(10, x) = 60000;
    }
    lines->Run(columns.data(), -1);
    for (int32_t x = 0; x < 32; ++x) {
        EXPECT_EQ(columns(10, x), byColumn(10, x)) << x;
    }
}

TEST(DefectLineRepair, MaxDeltaLimitsByMode)
{
    const TestFrame source = defect_test::RandomFrame(40, 32, 6, 1000, 1150);
    auto run = [&](uint32_t options, int32_t maxDelta) {
        auto lines = MakeLines(40, 32, options);
        TestFrame frame = source;
        lines->MarkLine(true, 12);
        lines->MarkLine(false, 20);
        lines->Run(frame.data(), maxDelta);
        return frame.pixels;
    };
    // -1 stands for 900.
    EXPECT_EQ(run(0, -1), run(0, 900));
    EXPECT_NE(run(0, -1), run(0, 0));
    // Correlation mode compares 1 (a winner) with maxDelta: 0 sends every pixel to the
    // neighbour means, 1 keeps the patch result.
    EXPECT_NE(run(4, 0), run(4, 1));
    EXPECT_EQ(run(4, 1), run(4, 5000));
    // The ratio mode ignores maxDelta.
    EXPECT_EQ(run(256, 0), run(256, -1));
}

TEST(DefectLineRepair, LinesOnSmoothContentComeCloseToTheTruth)
{
    auto plane = [](int32_t y, int32_t x) { return 1000.0 + 3.0 * x + 2.0 * y; };
    for (uint32_t step : {0u, 1u}) {
        auto lines = MakeLines(64, 48, 0, step);
        TestFrame frame = MakeFrame(64, 48, plane);
        for (int32_t r : {20, 21, 22}) {
            lines->MarkLine(true, r);
            for (int32_t x = 0; x < 64; ++x) {
                frame(r, x) = 0;
            }
        }
        lines->MarkLine(false, 30);
        for (int32_t y = 0; y < 48; ++y) {
            frame(y, 30) = 0;
        }
        lines->Run(frame.data(), -1);
        for (int32_t y = 0; y < 48; ++y) {
            for (int32_t x = 0; x < 64; ++x) {
                EXPECT_NEAR(frame(y, x), plane(y, x), 12.0) << x << "," << y << " step " << step;
            }
        }
    }
}

TEST(DefectLineRepair, SecondFrameWithOtherMarksEqualsAFreshObject)
{
    TestFrame one = defect_test::RandomFrame(40, 30, 7);
    TestFrame two = defect_test::RandomFrame(40, 30, 8);
    TestFrame twoFresh = two;
    auto used = MakeLines(40, 30, 0, 1);
    used->ClearMarks();
    used->MarkLine(true, 10);
    used->MarkLine(true, 11);
    used->MarkLine(false, 3);
    used->Run(one.data(), -1);
    used->ClearMarks();
    used->MarkLine(true, 20);
    used->MarkLine(false, 33);
    used->Run(two.data(), -1);

    auto fresh = MakeLines(40, 30, 0, 1);
    fresh->MarkLine(true, 20);
    fresh->MarkLine(false, 33);
    fresh->Run(twoFresh.data(), -1);
    EXPECT_EQ(two.pixels, twoFresh.pixels);
}

TEST(DefectLineRepair, MapPixelsAreExcludedAndClusterCorrectDoesNothing)
{
    TestMap map(32, 24);
    map.MarkRect(5, 5, 2, 2);
    CDefectLineByPointMatching lines;
    ASSERT_TRUE(lines.InitLines(map.data(), 32, 24, 0, 1, 10, 0));
    EXPECT_EQ(lines.Clusters().size(), 1u);
    TestFrame frame = defect_test::RandomFrame(32, 24, 9);
    const TestFrame before = frame;
    lines.Correct(frame.data(), -1, -1);
    EXPECT_EQ(frame.pixels, before.pixels);
    lines.Run(frame.data(), -1); // no marks: the map pixels are only excluded, not repaired
    EXPECT_EQ(frame.pixels, before.pixels);
    EXPECT_EQ(lines.RepairFlags()[5 * 32 + 5], CClusterDefect::kFlagDefective);
    EXPECT_EQ(lines.RepairFlags()[0], CClusterDefect::kFlagGood);
}
