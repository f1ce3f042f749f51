// Replication of a frame's exposure line over the readout periods, AEC line marks, their bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/methods/CCalibrationMethods.h"
#include "tests/engine/methods/DefectDriverRig.h"
#include "tests/engine/methods/RecordingMatcher.h"

using defect_rig::Rig;

namespace {

// One readout set-up with the lines it must mark. Periods and first periods are in lines; a first
// period of 0 means that all periods are equally long, and -1 marks nothing. Status 4 takes the
// index as it is, status 2 halves it, and status 3 marks nothing.
struct ReplicateCase {
    const char* name;
    int32_t orientation;
    int32_t width;
    int32_t height;
    int32_t rowPeriod;
    int32_t firstRowPeriod;
    int32_t columnPeriod;
    int32_t firstColumnPeriod;
    int32_t firstColumnPeriodMirrored;
    int32_t status;
    int32_t index;
    bool columns;                  // expected marks are columns
    std::vector<int32_t> expected; // ascending
};

// Collects the indices holding exactly 255, in ascending order, so flag arrays compare directly
// with the expected lists; an array without marks gives an empty list.
std::vector<int32_t> Flagged(const std::vector<uint8_t>& flags)
{
    std::vector<int32_t> out;
    for (size_t i = 0; i < flags.size(); ++i)
        if (flags[i] == 255)
            out.push_back(static_cast<int32_t>(i));
    return out;
}

class ReplicateDefectLineTest : public ::testing::TestWithParam<ReplicateCase> {};

TEST_P(ReplicateDefectLineTest, MarksTheLinesOfTheReadoutPosition)
{
    const ReplicateCase& c = GetParam();
    // The geometry fields are set directly, without InitCalibrationMethods, so a case can use
    // periods that belong to no product.
    CCalibrationMethods m(nullptr);
    m.Width = c.width;
    m.Height = c.height;
    m.OrientationMode = c.orientation;
    m.RowPeriod = c.rowPeriod;
    m.FirstRowPeriod = c.firstRowPeriod;
    m.ColumnPeriod = c.columnPeriod;
    m.FirstColumnPeriod = c.firstColumnPeriod;
    m.FirstColumnPeriodMirrored = c.firstColumnPeriodMirrored;
    std::vector<uint8_t> rows(static_cast<size_t>(c.height), 0);
    std::vector<uint8_t> columns(static_cast<size_t>(c.width), 0);
    defect_rig::RecordingMatcher matcher;

    // The status is 0 even for cases that mark nothing, so only the flags and the matcher show the
    // difference.
    EXPECT_EQ(m.ReplicateDefectLine(c.index, c.status, &matcher, nullptr, rows.data(), columns.data()), 0);

    EXPECT_EQ(Flagged(c.columns ? columns : rows), c.expected);
    // Lines must not leak into the other direction.
    EXPECT_TRUE(Flagged(c.columns ? rows : columns).empty());
    std::vector<int32_t> handed = c.columns ? matcher.Columns() : matcher.Rows();
    // The order of handing over is left open, but sorting keeps duplicates, so a line handed over
    // twice would still fail.
    std::sort(handed.begin(), handed.end());
    EXPECT_EQ(handed, c.expected);
}

// Lines repeat at index + k x period up to the frame's end: 100, 700 and so on to 2500, as 3100
// lies beyond row 3071. A first period of 564 puts index 10 at 10, 564 + 10 = 574, then every 600.
// Mirrored modes count from the far end: 3071 - 5 = 3066, then 768 less each time. The 99s sit in
// the first period the mode must not use. For index -1 with status 2, the sign matters before
// halving, since -1 / 2 is 0 in C++.
INSTANTIATE_TEST_SUITE_P(
    Periods, ReplicateDefectLineTest,
    ::testing::Values(
        ReplicateCase{"Status4EveryPeriod", 0, 4, 3072, 600, 0, 0, 0, 0, 4, 100, false, {100, 700, 1300, 1900, 2500}},
        ReplicateCase{"Status4IndexOfAPeriodMarksNothing", 0, 4, 3072, 600, 0, 0, 0, 0, 4, 600, false, {}},
        ReplicateCase{
            "Status2HalvesTheIndex", 0, 4, 3072, 600, 0, 0, 0, 0, 2, 201, false, {100, 700, 1300, 1900, 2500}},
        ReplicateCase{"FirstPeriodLineAndFollowingPeriods",
                      0,
                      4,
                      3528,
                      600,
                      564,
                      0,
                      0,
                      0,
                      4,
                      10,
                      false,
                      {10, 574, 1174, 1774, 2374, 2974}},
        ReplicateCase{"FirstPeriodStopsAtTheLastRow",
                      0,
                      4,
                      3528,
                      600,
                      564,
                      0,
                      0,
                      0,
                      4,
                      563,
                      false,
                      {563, 1127, 1727, 2327, 2927, 3527}},
        ReplicateCase{"FirstPeriodIndexBeyondAPeriod", 0, 4, 3528, 600, 564, 0, 0, 0, 4, 600, false, {}},
        ReplicateCase{"Mode3ColumnsMirrored", 3, 3072, 4, 0, 0, 768, 99, 0, 4, 5, true, {762, 1530, 2298, 3066}},
        ReplicateCase{"Mode2RowsMirrored", 2, 4, 100, 30, 0, 0, 0, 0, 4, 5, false, {4, 34, 64, 94}},
        ReplicateCase{"Mode5ColumnsFirstPeriod", 5, 100, 4, 0, 0, 30, 10, 99, 4, 3, true, {3, 13, 43, 73}},
        ReplicateCase{
            "PartialLastPeriodIsMarked", 0, 4, 3072, 600, 0, 0, 0, 0, 4, 50, false, {50, 650, 1250, 1850, 2450, 3050}},
        ReplicateCase{"PeriodZeroStatus2", 0, 4, 64, 0, 0, 0, 0, 0, 2, 3, false, {}},
        ReplicateCase{"PeriodZeroStatus4", 0, 4, 64, 0, 0, 0, 0, 0, 4, 3, false, {}},
        ReplicateCase{"OtherStatus", 0, 4, 64, 10, 0, 0, 0, 0, 3, 3, false, {}},
        ReplicateCase{"NoLineWithStatus2", 0, 4, 64, 10, 0, 0, 0, 0, 2, -1, false, {}},
        ReplicateCase{"UnknownFirstPeriod", 0, 4, 64, 10, -1, 0, 0, 0, 4, 3, false, {}}),
    [](const ::testing::TestParamInfo<ReplicateCase>& p) { return std::string(p.param.name); });

TEST(MarkAecLinesTest, SkipsIndicesOutsideTheFrame)
{
    Rig rig(8, 6);
    rig.Commit();
    DefectCorrectionData& d = rig.Data();
    defect_rig::RecordingMatcher matcher;
    // Row 5 is the last of six and row 6 the first outside. Values from 0x80000000 up would turn
    // negative in a signed 32-bit index, so they must be refused as well.
    const std::vector<uint32_t> lines = {0, 5, 6, 1000, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};

    rig->MarkAecLines(&lines, &matcher, d.WorkingMap.data(), d.WorkingRowFlags.data(), d.WorkingColumnFlags.data());

    EXPECT_EQ(Flagged(d.WorkingRowFlags), (std::vector<int32_t>{0, 5}));
    EXPECT_TRUE(Flagged(d.WorkingColumnFlags).empty());
    // A marked line sets its flag and also every pixel of its row in the map.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(d.WorkingMap[static_cast<size_t>(y) * 8 + x], (y == 0 || y == 5) ? 255 : 0);
    // The matcher must be given only the accepted rows, not the raw list.
    EXPECT_EQ(matcher.Rows(), (std::vector<int32_t>{0, 5}));
}

TEST(MarkAecLinesTest, ColumnModesMarkColumnsWithinTheWidth)
{
    for (const int32_t mode : {3, 5, 6, 7}) {
        Rig rig(8, 6);
        rig->OrientationMode = mode;
        rig.Commit();
        DefectCorrectionData& d = rig.Data();
        // Index 7 exceeds the height of 6 but fits the width of 8, so it is accepted only if the
        // bound is the width in these modes.
        const std::vector<uint32_t> lines = {7, 8, 0xFFFFFFFFu};

        // The matcher is optional: flags and map are marked without one.
        rig->MarkAecLines(&lines, nullptr, d.WorkingMap.data(), d.WorkingRowFlags.data(), d.WorkingColumnFlags.data());

        EXPECT_EQ(Flagged(d.WorkingColumnFlags), (std::vector<int32_t>{7})) << mode;
        EXPECT_TRUE(Flagged(d.WorkingRowFlags).empty());
        for (int y = 0; y < 6; ++y)
            EXPECT_EQ(d.WorkingMap[static_cast<size_t>(y) * 8 + 7], 255);
    }
}

TEST(MarkAecLinesTest, NullVectorAndNullTargetsMarkNothing)
{
    Rig rig(8, 6);
    rig.Commit();
    EXPECT_EQ(rig->MarkAecLines(nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    const std::vector<uint32_t> lines = {1, 2};
    // Valid lines without targets still return 0, and the call does not fall back on the object's
    // own working copies.
    EXPECT_EQ(rig->MarkAecLines(&lines, nullptr, nullptr, nullptr, nullptr), 0);
    rig.ExpectRestored();
}

TEST(MarkAecColumnTest, MarksTheWorkingCopiesWithinTheWidthOnly)
{
    Rig rig(8, 6);
    rig.Commit();
    // One column before the frame and one after it; neither may even set Modified.
    rig->MarkAecColumn(-1);
    rig->MarkAecColumn(8);
    rig.ExpectRestored();

    // Unlike MarkAecLines, this takes no targets and writes to the object's own working copies,
    // setting Modified. The template stays untouched because the restore below copies from it.
    rig->MarkAecColumn(2);
    DefectCorrectionData& d = rig.Data();
    EXPECT_TRUE(d.Modified);
    EXPECT_EQ(Flagged(d.WorkingColumnFlags), (std::vector<int32_t>{2}));
    EXPECT_TRUE(Flagged(d.TemplateColumnFlags).empty());
    for (int y = 0; y < 6; ++y)
        EXPECT_EQ(d.WorkingMap[static_cast<size_t>(y) * 8 + 2], 255);

    rig->RestoreDefectCorrectionData();
    rig.ExpectRestored();
}

TEST(MarkAecColumnTest, WithoutDataNothingHappens)
{
    CCalibrationMethods m(nullptr);
    m.Width = 8;
    m.Height = 6;
    m.MarkAecColumn(2);
    // Marking must not create defect data as a side effect.
    EXPECT_EQ(m.Defect, nullptr);
}

TEST(MarkTemplateLinesTest, HandsRowsAndColumnsUnlessColumnsAreSplit)
{
    Rig rig(8, 6);
    rig.BadRow(1);
    rig.BadRow(4);
    rig.BadColumn(6);
    rig.Commit();
    defect_rig::RecordingMatcher matcher;

    rig->MarkTemplateLines(&matcher, &rig.Data());
    EXPECT_EQ(matcher.Rows(), (std::vector<int32_t>{1, 4}));
    EXPECT_EQ(matcher.Columns(), (std::vector<int32_t>{6}));

    // Clears the marks of the first call so that they cannot pass for results of the second.
    matcher.ClearMarks();
    // The rig leaves this list empty. Filling it is what tells that columns are split, even though
    // all eight flags are 0; the template's column 6 is then no longer handed over.
    rig.Data().LowerColumnFlags.assign(8, 0);
    rig->MarkTemplateLines(&matcher, &rig.Data());
    EXPECT_EQ(matcher.Rows(), (std::vector<int32_t>{1, 4}));
    EXPECT_TRUE(matcher.Columns().empty());
}

TEST(JoinAecLinesTest, DecimalIndicesJoinedByCommas)
{
    const std::vector<uint32_t> lines = {5, 17, 300};
    const std::vector<uint32_t> none;
    // The largest 32-bit value would print as -1 if it were converted as signed.
    const std::vector<uint32_t> large = {4294967295u};
    EXPECT_EQ(JoinAecLines(&lines), "5,17,300");
    EXPECT_EQ(JoinAecLines(&none), "");
    EXPECT_EQ(JoinAecLines(nullptr), "");
    EXPECT_EQ(JoinAecLines(&large), "4294967295");
}

TEST(LinePairListTest, PairsAdjacentLinesInsideTheMargins)
{
    Rig rig(10, 12);
    CalibrationConfig& c = *rig->Config_;
    // One line on each side is excluded, which leaves rows 1 to 10 and columns 1 to 8 for pairs.
    c.NonFullField.NffDummyInFrame = MarginRect{1, 1, 1, 1};
    DefectCorrectionData& d = rig.Data();
    // Rows 0 (margin) and 1 are not a pair; 3, 4, 5 give one pair and a single line; 7, 8 a pair.
    for (int y : {0, 1, 3, 4, 5, 7, 8})
        d.TemplateRowFlags[static_cast<size_t>(y)] = 255;
    for (int x : {8, 9})
        d.TemplateColumnFlags[static_cast<size_t>(x)] = 255; // column 9 lies in the margin
    for (int x : {2, 3})
        d.TemplateColumnFlags[static_cast<size_t>(x)] = 255;

    // Only the flags were set, not the map, so the pairs must come from the flags alone. Column 8
    // stays single because its neighbour 9 is in the margin.
    const uint32_t total = d.BuildTemplateLinePairs();

    // Row pairs (orientation 1) come before column pairs (orientation 0), each in ascending order.
    // The count is asserted because the checks below index up to entry 2.
    ASSERT_EQ(d.LinePairCount, 3u);
    EXPECT_EQ(d.LinePairs[0].orientation, 1);
    EXPECT_EQ(d.LinePairs[0].first, 3u);
    EXPECT_EQ(d.LinePairs[1].orientation, 1);
    EXPECT_EQ(d.LinePairs[1].first, 7u);
    EXPECT_EQ(d.LinePairs[2].orientation, 0);
    EXPECT_EQ(d.LinePairs[2].first, 2u);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(d.LinePairs[i].valid, 1);
    // Row pairs: 2 x 8 pixels inside the margins; the column pair 2 x 10.
    EXPECT_EQ(total, 2u * 8 + 2u * 8 + 2u * 10);
}

} // namespace
