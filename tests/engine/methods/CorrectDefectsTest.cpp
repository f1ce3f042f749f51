// The engine's point and line repair of one frame: exposure-line marks, the no-line road with the
// prepared list, the exposure row without status, and the restoring of the working copies.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "engine/methods/CCalibrationMethods.h"
#include "engine/defect/DefectRepair.h"
#include "tests/engine/methods/DefectDriverRig.h"
#include "tests/engine/methods/RecordingMatcher.h"

using defect::BuildDefectLists;
using defect::DefectRepairEntry;
using defect::DefectRepairList;
using defect::RepairGeometry;
using defect_rig::MaxError;
using defect_rig::Rig;
using defect_rig::Smooth;
using defect_rig::Truth;

namespace {

// Runs CorrectDefects on small synthetic frames and compares the result with the smooth content
// from Truth, with exact values or with a second run. A rig holds the object and its template
// defects; a test damages some rows or pixels, calls the repair in place and then often asks
// ExpectRestored whether the defect data are back as before. Template changes come before Commit,
// which precedes the repair. The arguments after the frame are line, status, doLines, skipPoints
// and a switch for the matcher. A status of 2 or 4 selects the periodic row marks, -1 with a line
// the single exposure row, and -1 for both the template alone.
constexpr uint16_t kHot = 60000;
// Point repair of whole rows on the smooth content: the outer columns see the slope of a row.
constexpr int kRowTolerance = 8;

// Rows (ascending) in which some pixel differs from the smooth truth by more than tolerance.
std::vector<int> RowsOff(const TestFrame& f, int tolerance)
{
    // The inner loop stops at the first pixel that is off, so a row appears once however many of
    // its pixels differ.
    std::vector<int> rows;
    for (int y = 0; y < f.h; ++y) {
        for (int x = 0; x < f.w; ++x) {
            if (std::abs(static_cast<int>(f(y, x)) - Truth(y, x)) > tolerance) {
                rows.push_back(y);
                break;
            }
        }
    }
    return rows;
}

// 16 x 35 frame, readout period 10: a free-running exposure line marks rows k x 10 + line.
struct ExposureRig : Rig {
    // 35 rows at period 10 leave a partial last period, rows 30 to 34. The one template pixel at
    // (8, 8) shows whether the point repair ran besides the exposure marks.
    ExposureRig() : Rig(16, 35)
    {
        m->RowPeriod = 10;
        m->FirstRowPeriod = 0;
        Pixel(8, 8);
        Commit();
    }
    // Besides the given rows this always damages the template pixel, so Hot({}) still has one
    // defect to repair.
    TestFrame Hot(const std::vector<int>& rows)
    {
        TestFrame f = Smooth(w, h);
        for (const int y : rows)
            f.Row(y, kHot);
        f(8, 8) = kHot;
        return f;
    }
};

TEST(CorrectDefectsExposureTest, Status4MarksEveryPeriodIncludingThePartialLastOne)
{
    ExposureRig rig;
    TestFrame f = rig.Hot({3, 13, 23, 33});

    EXPECT_EQ(rig->CorrectDefects(f.data(), 3, 4, false, false, false), 0);

    EXPECT_LE(MaxError(f), kRowTolerance);
    rig.ExpectRestored();
}

TEST(CorrectDefectsExposureTest, Status4FirstPeriodMarksTheLineAndTheFollowingPeriods)
{
    ExposureRig rig;
    rig->FirstRowPeriod = 5;
    TestFrame f = rig.Hot({2, 7, 17, 27, 30});

    EXPECT_EQ(rig->CorrectDefects(f.data(), 2, 4, false, false, false), 0);

    // Row 30 is not a row of this exposure line and keeps its values.
    EXPECT_EQ(RowsOff(f, kRowTolerance), (std::vector<int>{30}));
    rig.ExpectRestored();
}

TEST(CorrectDefectsExposureTest, Status2MarksTheOtherColumnParity)
{
    // At status 2 two line numbers share a row: 7 / 2 and 6 / 2 are both 3, and the remainder
    // picks the column parity.
    for (const int line : {7, 6}) {
        ExposureRig rig;
        // Odd line: the even columns are marked; even line: the odd columns. The other parity is
        // set one above the truth and must keep that value.
        const int marked = line % 2 == 0 ? 1 : 0;
        TestFrame f = rig.Hot({});
        for (const int y : {3, 13, 23, 33})
            for (int x = 0; x < f.w; ++x)
                f(y, x) = x % 2 == marked ? kHot : static_cast<uint16_t>(Truth(y, x) + 1);

        EXPECT_EQ(rig->CorrectDefects(f.data(), line, 2, false, false, false), 0);

        // The marked parity only has to come close to the truth, while the other is compared
        // exactly: a needless repair would lose the offset of one.
        for (const int y : {3, 13, 23, 33}) {
            for (int x = 0; x < f.w; ++x) {
                if (x % 2 == marked)
                    EXPECT_LE(std::abs(f(y, x) - Truth(y, x)), kRowTolerance) << line << " " << y << " " << x;
                else
                    EXPECT_EQ(f(y, x), Truth(y, x) + 1) << line << " " << y << " " << x;
            }
        }
        EXPECT_LE(std::abs(f(8, 8) - Truth(8, 8)), 3);
        rig.ExpectRestored();
    }
}

TEST(CorrectDefectsExposureTest, LinesRepairedByTheLineKernelWithWorkingRowFlags)
{
    ExposureRig rig;
    TestFrame f = rig.Hot({3, 13, 23, 33});

    EXPECT_EQ(rig->CorrectDefects(f.data(), 3, 4, true, true, false), 0);

    // Points are skipped: the template pixel stays; the exposure rows come from the line kernel.
    EXPECT_EQ(f(8, 8), kHot);
    // The skipped point is set to the truth so that MaxError measures the exposure rows alone.
    f(8, 8) = Truth(8, 8);
    EXPECT_LE(MaxError(f), 12);
    rig.ExpectRestored();
}

TEST(CorrectDefectsExposureTest, LineNoRuleAcceptsRepairsTheTemplateOnly)
{
    ExposureRig rig;
    TestFrame f = rig.Hot({});
    f(20, 4) = 123; // not a defect: must stay

    EXPECT_EQ(rig->CorrectDefects(f.data(), 10, 4, false, false, false), 0); // line >= period
    EXPECT_EQ(rig->CorrectDefects(f.data(), 20, 2, false, false, false), 0); // line >= 2 x period

    EXPECT_EQ(f(20, 4), 123);
    f(20, 4) = Truth(20, 4);
    EXPECT_LE(MaxError(f), 3);
    rig.ExpectRestored();
}

TEST(CorrectDefectsExposureTest, PeriodZeroMarksNothingAndSucceeds)
{
    for (const int status : {2, 4}) {
        ExposureRig rig;
        rig->RowPeriod = 0;
        TestFrame f = rig.Hot({3});
        EXPECT_EQ(rig->CorrectDefects(f.data(), 3, status, false, false, false), 0);
        // Row 8 is missing from the list, so the template pixel was repaired although no exposure
        // row was marked.
        EXPECT_EQ(RowsOff(f, 3), (std::vector<int>{3}));
        rig.ExpectRestored();
    }
}

TEST(CorrectDefectsExposureTest, WithoutDataTheMarksUseDataMadeForTheCall)
{
    // No rig here: Defect is null before the call and must be null after it, so the data made for
    // the marks do not stay in the object.
    CCalibrationMethods m(nullptr);
    m.Width = 16;
    m.Height = 35;
    m.BitDepth = 16;
    m.RowPeriod = 10;
    m.FirstRowPeriod = 0;
    TestFrame f = Smooth(16, 35);
    for (const int y : {3, 13, 23, 33})
        f.Row(y, kHot);

    EXPECT_EQ(m.CorrectDefects(f.data(), 3, 4, false, false, false), 0);

    EXPECT_LE(MaxError(f), kRowTolerance);
    EXPECT_EQ(m.Defect, nullptr);
}

TEST(CorrectDefectsExposureTest, FailuresAndNothingToDo)
{
    CCalibrationMethods none(nullptr);
    none.Width = 16;
    none.Height = 35;
    none.RowPeriod = 10;
    none.FirstRowPeriod = 0;
    TestFrame f = Smooth(16, 35);
    const TestFrame before = f;

    EXPECT_EQ(none.CorrectDefects(nullptr, -1, -1, true, false, false), ErrInvalidArgument);
    EXPECT_EQ(none.CorrectDefects(f.data(), -1, -1, true, false, false), ErrInvalidArgument); // no data, no status
    // The same refused line returns 0 when a template exists; without data nothing is left to
    // repair, so it becomes an error.
    EXPECT_EQ(none.CorrectDefects(f.data(), 10, 4, false, false, false), ErrInvalidArgument); // refused, no data
    EXPECT_EQ(none.CorrectDefects(f.data(), -5, 2, false, false, false), ErrInvalidArgument);
    EXPECT_EQ(none.CorrectDefects(f.data(), 3, 7, false, false, false), 0); // other status
    EXPECT_EQ(none.Defect, nullptr);

    ExposureRig rig;
    // Data exist, but there is no line, doLines is off, points are skipped and the matcher is off,
    // so no step remains and the call is refused.
    EXPECT_EQ(rig->CorrectDefects(f.data(), -1, -1, false, true, false), ErrInvalidArgument);
    // One frame went through all the calls above, so this covers the refused ones and the one with
    // status 7.
    EXPECT_EQ(f.pixels, before.pixels);
}

TEST(CorrectDefectsExposureTest, MatcherGetsTemplateAndExposureLines)
{
    ExposureRig rig;
    rig.BadRow(30);
    rig.BadColumn(2);
    rig.Commit();
    // An arbitrary number, chosen only to be recognised when the matcher reports the delta it was
    // run with.
    rig->Config_->Defect.ExtraLineDftMaxDelta = 321;
    defect_rig::RecordingMatcher* matcher = defect_rig::InstallRecordingMatcher(*rig);
    TestFrame f = rig.Hot({});

    EXPECT_EQ(rig->CorrectDefects(f.data(), 3, 4, false, true, true), 0);

    EXPECT_EQ(matcher->clears, 1);
    // The order counts: the template row 30 comes first, then the exposure rows in ascending
    // order.
    EXPECT_EQ(matcher->Rows(), (std::vector<int32_t>{30, 3, 13, 23, 33}));
    EXPECT_EQ(matcher->Columns(), (std::vector<int32_t>{2}));
    EXPECT_EQ(matcher->runs, 1);
    EXPECT_EQ(matcher->lastDelta, 321);
    rig.ExpectRestored();
}

// ---- No exposure line ---------------------------------------------------------------------

struct PointRig : Rig {
    PointRig() : Rig(40, 30)
    {
        // Single pixels, a 2 x 2 cluster and a pixel at the frame's edge.
        for (const auto& [y, x] :
             std::vector<std::pair<int, int>>{{5, 5}, {12, 30}, {20, 7}, {21, 7}, {20, 8}, {21, 8}, {0, 17}, {29, 39}})
            Pixel(y, x);
        Commit();
    }
    // Damages whatever the template map holds at the time of the call, so a pixel added to the map
    // later by a test becomes hot as well.
    TestFrame Damaged() const
    {
        TestFrame f = Smooth(w, h);
        const DefectCorrectionData& d = *m->Defect;
        for (size_t i = 0; i < d.TemplateMap.size(); ++i)
            if (d.TemplateMap[i] != 0)
                f.pixels[i] = kHot;
        return f;
    }
};

TEST(CorrectDefectsNoLineTest, MapRepairComesCloseToTheTruth)
{
    PointRig rig;
    TestFrame f = rig.Damaged();

    EXPECT_EQ(rig->CorrectDefects(f.data(), -1, -1, false, false, false), 0);

    EXPECT_LE(MaxError(f), 12);
    rig.ExpectRestored();
}

TEST(CorrectDefectsNoLineTest, PreparedListGivesTheMapRepair)
{
    PointRig byMap;
    // The map repair serves as the reference. Both rigs hold the same defects, so the list repair
    // must give the same pixels bit for bit.
    TestFrame expected = byMap.Damaged();
    ASSERT_EQ(byMap->CorrectDefects(expected.data(), -1, -1, false, false, false), 0);

    PointRig byList;
    DefectRepairList& list = byList->RepairList;
    // The entries are sized to the capacity before the build, which has to succeed for the eight
    // template pixels.
    list.capacity = 64;
    list.entries.assign(list.capacity, DefectRepairEntry{});
    RepairGeometry g;
    g.width = byList.w;
    g.height = byList.h;
    ASSERT_TRUE(BuildDefectLists(list, byList.Data().TemplateMap.data(), nullptr, 0, g));
    byList->MarkDefects = true;
    // A list path that still walked the map would find this pixel; the list does not hold it.
    byList.Data().TemplateMap[static_cast<size_t>(15) * byList.w + 15] = 255;
    byList.Commit();
    TestFrame f = byList.Damaged();
    // Must follow Damaged, which has just set this pixel to kHot because the map now holds it.
    f(15, 15) = 77;

    EXPECT_EQ(byList->CorrectDefects(f.data(), -1, -1, false, false, false), 0);

    EXPECT_EQ(f(15, 15), 77);
    // The one intended difference is levelled, so the whole frames can be compared exactly.
    f(15, 15) = expected(15, 15);
    EXPECT_EQ(f.pixels, expected.pixels);
}

TEST(CorrectDefectsNoLineTest, TemplateLinesByTheLineKernel)
{
    Rig rig(24, 20);
    rig.Data().TemplateRowFlags[9] = 255;
    rig.Data().TemplateColumnFlags[13] = 255;
    rig.Commit();
    TestFrame f = Smooth(24, 20);
    f.Row(9, kHot);
    // Written after the row, so the crossing (9, 13) is 0. Its direct neighbours in row and column
    // are damaged too, yet it must come within the tolerance.
    f.Column(13, 0);

    EXPECT_EQ(rig->CorrectDefects(f.data(), -1, -1, true, true, false), 0);

    EXPECT_LE(MaxError(f), 12);
    rig.ExpectRestored();
}

// ---- Exposure line without status -----------------------------------------------------------

TEST(CorrectDefectsRowTest, PreOffsetPairOnARowRamp)
{
    // Rows 20 and 21 are marked; afterwards the row-pair repair rewrites rows 19 and 20 from rows
    // 14 to 18 and 21 to 25. On p(y) = 100 + y row 19 becomes 117 and row 20 becomes 122.
    Rig rig(8, 40);
    rig.Commit();
    rig->PreOffsetSelected = true;
    TestFrame f(8, 40);
    f.Fill([](int y, int) { return 100 + y; });
    // Copied before the repair, so each row not rewritten below must keep its exact ramp value.
    TestFrame expected = f;
    // The steps between rows are 1. Row 18 (118) is above row 17 (117), so the step is taken off:
    // 118 - 1 = 117. Row 20 mirrors this from below: 121 is not above 122, giving 121 + 1 = 122.
    expected.Row(19, 117);
    expected.Row(20, 122);
    expected.Row(21, 121); // the point repair of the marked row 21 from rows 20 and 22

    EXPECT_EQ(rig->CorrectDefects(f.data(), 60, -1, false, false, false), 0); // 60 mod 40

    EXPECT_EQ(f.pixels, expected.pixels);
    rig.ExpectRestored();
}

struct RowPairCase {
    const char* name;
    // Sets the upper limit of the result: 14 bits end at 16383.
    int32_t bitDepth;
    std::vector<int> above; // rows 14 .. 18
    uint16_t expected;      // row 19
};

class RowPairLimitTest : public ::testing::TestWithParam<RowPairCase> {};

TEST_P(RowPairLimitTest, ResultsStayInsideThePixelRange)
{
    const RowPairCase& c = GetParam();
    Rig rig(8, 40);
    rig.Commit();
    rig->PreOffsetSelected = true;
    rig->BitDepth = c.bitDepth;
    TestFrame f(8, 40);
    // The ramp fills the rows below the pair; rows 14 to 18 are then overwritten, and they alone
    // decide row 19, the only row compared.
    f.Fill([](int y, int) { return 100 + y; });
    for (int i = 0; i < 5; ++i)
        f.Row(14 + i, static_cast<uint16_t>(c.above[static_cast<size_t>(i)]));

    EXPECT_EQ(rig->CorrectDefects(f.data(), 20, -1, false, false, false), 0);

    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(f(19, x), c.expected) << x;
}

// The name of each case becomes part of the test name, so it must be unique and hold only letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Limits, RowPairLimitTest,
                         ::testing::Values(
                             // g = 10000, p(18) = 5 > p(17): 5 - 10000 is limited to 0.
                             RowPairCase{"BelowZero", 16, {30000, 20000, 10000, 0, 5}, 0},
                             // g = 8000, p(18) <= p(17): 16380 + 8000 is limited to the 14-bit maximum.
                             RowPairCase{"AboveMaximum", 14, {0, 8000, 16000, 16383, 16380}, 16383}),
                         [](const ::testing::TestParamInfo<RowPairCase>& p) { return std::string(p.param.name); });

TEST(CorrectDefectsRowTest, LastRowTakesNoRowRepair)
{
    // Both lines mean row 39, since 79 mod 40 = 39. It has no row below it to form a pair.
    for (const int line : {39, 79}) {
        Rig rig(8, 40);
        rig.Pixel(10, 3);
        rig.Commit();
        rig->PreOffsetSelected = true;
        TestFrame f = Smooth(8, 40);
        f(10, 3) = kHot;
        // 500 stands out from the smooth rows around it, so a row repair reaching row 38 would
        // change it.
        f.Row(38, 500); // an untouched row stays as it is
        TestFrame expected = Smooth(8, 40);
        expected.Row(38, 500);

        EXPECT_EQ(rig->CorrectDefects(f.data(), line, -1, false, false, false), 0);

        EXPECT_LE(std::abs(f(10, 3) - Truth(10, 3)), 3);
        // The repaired point may be off by 3; once it is levelled, everything else must match
        // exactly.
        f(10, 3) = expected(10, 3);
        EXPECT_EQ(f.pixels, expected.pixels) << line;
        rig.ExpectRestored();
    }
}

TEST(CorrectDefectsRowTest, ExposureRowRepairedWithLines)
{
    for (const bool skipPoints : {false, true}) {
        Rig rig(24, 40);
        rig.Commit();
        rig->PreOffsetSelected = true;
        TestFrame f = Smooth(24, 40);
        f.Row(17, kHot);
        f.Row(18, 0);

        EXPECT_EQ(rig->CorrectDefects(f.data(), 17, -1, true, skipPoints, false), 0);

        EXPECT_LE(MaxError(f), 12) << skipPoints;
        rig.ExpectRestored();
    }
}

TEST(CorrectDefectsRowTest, ParityDriftOfTheExposureRowIsLevelled)
{
    Rig rig(32, 40);
    rig.Commit();
    TestFrame f = Smooth(32, 40);
    // A truth of 1000 would read 1200 in an even column and 850 in an odd one: a drift between the
    // parities, not a dead row.
    for (int x = 0; x < 32; ++x)
        f(17, x) = static_cast<uint16_t>(Truth(17, x) * (x % 2 == 0 ? 1.2 : 0.85));
    const int before = MaxError(f);

    EXPECT_EQ(rig->CorrectDefects(f.data(), 17, -1, false, false, false), 0);

    // A relative bound: levelling has to remove more than three quarters of the largest error, not
    // restore exact values.
    EXPECT_LT(MaxError(f), before / 4);
    rig.ExpectRestored();
}

TEST(CorrectDefectsRowTest, MatcherGetsTheRowAndItsPair)
{
    Rig rig(8, 40);
    rig.Commit();
    rig->PreOffsetSelected = true;
    defect_rig::RecordingMatcher* matcher = defect_rig::InstallRecordingMatcher(*rig);
    TestFrame f = Smooth(8, 40);

    EXPECT_EQ(rig->CorrectDefects(f.data(), 25, -1, false, true, true), 0);

    EXPECT_EQ(matcher->Rows(), (std::vector<int32_t>{25, 26}));
    EXPECT_EQ(matcher->runs, 1);
    rig.ExpectRestored();
}

// ---- Restoring: a frame never sees the lines of the frame before -------------------------------

TEST(CorrectDefectsRestoreTest, SecondFrameMatchesAFreshObject)
{
    struct Step {
        int line;
        int status;
        bool doLines;
        bool skipPoints;
    };
    const std::vector<std::pair<Step, Step>> sequences = {
        {{3, 4, false, false}, {5, 4, false, false}},     {{3, 4, true, false}, {-1, -1, true, false}},
        {{7, 2, true, false}, {6, 2, false, false}},      {{21, -1, true, false}, {-1, -1, true, false}},
        {{21, -1, false, false}, {12, -1, false, false}}, {{14, -1, true, true}, {-1, -1, true, false}},
    };
    for (const auto& [first, second] : sequences) {
        // Builds equal rigs, so the used and the fresh object differ only in the frame already
        // processed. Template row 4 lies next to exposure rows 3 and 5 of the first sequence,
        // which brings neighbouring bad lines into play.
        auto make = [] {
            auto rig = std::make_unique<Rig>(16, 35);
            (*rig)->RowPeriod = 10;
            (*rig)->FirstRowPeriod = 0;
            (*rig)->PreOffsetSelected = true;
            (*rig)->Config_->Defect.EnableDoubleBadLineDefect = true;
            rig->Pixel(8, 8);
            rig->BadRow(4);
            rig->Commit();
            return rig;
        };
        auto used = make();
        TestFrame a = Smooth(16, 35);
        ASSERT_EQ((*used)->CorrectDefects(a.data(), first.line, first.status, first.doLines, first.skipPoints, false),
                  0);
        used->ExpectRestored();

        // Content that any repair of a good pixel would change.
        auto fresh = make();
        TestFrame b1(16, 35);
        b1.Fill([](int y, int x) { return Truth(y, x) + (x * 7 + y * 13) % 50; });
        // Both objects get identical pixels, so a difference afterwards can only come from state
        // kept by the first call.
        TestFrame b2 = b1;
        ASSERT_EQ(
            (*used)->CorrectDefects(b1.data(), second.line, second.status, second.doLines, second.skipPoints, false),
            0);
        ASSERT_EQ(
            (*fresh)->CorrectDefects(b2.data(), second.line, second.status, second.doLines, second.skipPoints, false),
            0);
        EXPECT_EQ(b1.pixels, b2.pixels) << first.line << "/" << first.status << " then " << second.line;
        // Equal pixels alone could hide a stale count, so this part of the defect data is compared
        // directly.
        EXPECT_EQ(used->Data().LinePairCount, fresh->Data().LinePairCount);
    }
}

} // namespace
