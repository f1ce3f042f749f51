// Defect report files: statistics, point and line lists, additions against a previous map.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "generation/finddefect/DefectReport.h"
#include "tests/support/TempDir.h"

using finddefect::DefectReportRecord;
using finddefect::WriteDefectReport;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

// Builds a blank defect map in memory with the record that describes it, and reads back what the
// report writer leaves in a temporary directory. A test marks pixels with Set, fills in further
// record fields, calls WriteDefectReport and compares Txt, Xy and Add with text spelled out in
// full. The record holds a raw pointer into map, so map must keep its size once the rig is built.
struct ReportRig {
    TempDir dir;
    int w;
    int h;
    std::vector<uint8_t> map;
    DefectReportRecord record;

    ReportRig(int width, int height) : w(width), h(height), map(static_cast<size_t>(width) * height, 0)
    {
        record.width = w;
        record.height = h;
        record.defectMap = map.data();
        record.pathPrefix = dir.File("dft");
    }
    // Takes the row before the column, as the report lists do, and does not check the range. 255
    // marks a defect; the tests below also store 127, a value that must not count as one.
    void Set(int y, int x, uint8_t v = 255) { map[static_cast<size_t>(y) * w + x] = v; }
    std::string Txt() const { return ReadFile(dir.File("dft.txt")); }
    std::string Xy() const { return ReadFile(dir.File("dft.xy")); }
    std::string Add() const { return ReadFile(dir.File("dft.add")); }
};

// Spells out the statistics text that a report must match byte for byte, CRLF line ends included.
// full needs nine entries, indexed by the number of defective neighbours from 0 to 8; lines needs
// five. The Meta7+8 classes are fixed at 0, so the helper fits maps that leave those classes
// empty.
std::string Statistics(const std::vector<int>& full, const std::vector<int>& lines, int gapRows, int gapColumns)
{
    std::string s;
    for (int i = 0; i <= 8; ++i) {
        s += "Full Class" + std::to_string(i) + ":\t" + std::to_string(full[i]) + "\r\n";
    }
    for (int i = 1; i <= 8; ++i) {
        s += "Meta7+8 Class" + std::to_string(i) + ":\t0\r\n";
    }
    s += "Single Horizontal Defect Lines:\t" + std::to_string(lines[0]) + "\r\n";
    s += "Single Vertical Defect Lines:\t" + std::to_string(lines[1]) + "\r\n";
    s += "Double Horizontal Defect Lines:\t" + std::to_string(lines[2]) + "\r\n";
    s += "Double Vertical Defect Lines:\t" + std::to_string(lines[3]) + "\r\n";
    s += "Triple Horizontal or Vertical Defect Lines:\t" + std::to_string(lines[4]) + "\r\n";
    s += "Min Gap Between Horizontal Defect Lines/Line Pairs:\t" + std::to_string(gapRows) + "\r\n";
    s += "Min Gap Between Vertical Defect Lines/Line Pairs:\t" + std::to_string(gapColumns) + "\r\n";
    return s;
}

} // namespace

TEST(WriteDefectReport, ABlockGivesItsClassesAndListsByteForByte)
{
    ReportRig rig(5, 5);
    for (int y = 1; y <= 3; ++y) {
        for (int x = 1; x <= 3; ++x) {
            rig.Set(y, x);
        }
    }
    rig.record.writeLists = true;
    rig.record.serialNumber = "SN42";
    ASSERT_TRUE(WriteDefectReport(&rig.record, false));
    // Inside the 3x3 block each corner touches 3 other defects, each side pixel 5 and the centre
    // 8, which gives 4 pixels in class 3, 4 in class 5 and 1 in class 8. With no flagged lines the
    // gaps take the frame size, here 5 and 5.
    EXPECT_EQ(rig.Txt(), Statistics({0, 0, 0, 4, 0, 4, 0, 0, 1}, {0, 0, 0, 0, 0}, 5, 5) + "\r\nSN:\tSN42\r\n");
    std::string xy = "Count of defect points in format 'row_id,column_id': 9\r\n";
    for (int y = 1; y <= 3; ++y) {
        for (int x = 1; x <= 3; ++x) {
            xy += std::to_string(y) + "," + std::to_string(x) + "\r\n";
        }
    }
    xy += "Count of defect rows in format 'row_id': 0\r\nCount of defect columns in format 'column_id': 0\r\n";
    EXPECT_EQ(rig.Xy(), xy);
    // No previous map: every count line of the additions holds 0.
    EXPECT_EQ(rig.Add(), "Count of additional defect points in format 'row_id,column_id': 0\r\n"
                         "Count of additional defect rows in format 'row_id': 0\r\n"
                         "Count of additional defect columns in format 'column_id': 0\r\n");
    // The full name and the statistics alone.
    rig.record.writeLists = false;
    ASSERT_TRUE(WriteDefectReport(&rig.record, true));
    EXPECT_TRUE(std::filesystem::exists(rig.dir.File("dftdefect.txt")));
}

TEST(WriteDefectReport, LineRunsGapsAndFlaggedPixelsLeftOutOfThePoints)
{
    ReportRig rig(8, 30);
    std::vector<uint8_t> rows(30, 0);
    std::vector<uint8_t> columns(8, 0);
    // Rows 10 and 11 form one double line and row 20 a single one; columns 2 to 4 form one triple
    // line.
    rows[10] = rows[11] = rows[20] = 1;
    columns[2] = columns[3] = columns[4] = 1;
    for (int x = 0; x < 8; ++x) {
        rig.Set(10, x); // row pixels: not points
    }
    rig.Set(5, 3);       // on a flagged column
    rig.Set(25, 6);      // a lone point
    rig.Set(26, 0, 127); // not a defect
    rig.record.rowFlags = rows.data();
    rig.record.columnFlags = columns.data();
    rig.record.writeLists = true;
    ASSERT_TRUE(WriteDefectReport(&rig.record, false));
    // The row gap runs from the end of the pair to the next line, 20 - 11 = 9. The columns form a
    // single run, so their gap falls back to the frame width, 8.
    EXPECT_EQ(rig.Txt(), Statistics({1, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 1, 0, 1}, 9, 8));
    EXPECT_EQ(rig.Xy(), "Count of defect points in format 'row_id,column_id': 1\r\n25,6\r\n"
                        "Count of defect rows in format 'row_id': 3\r\n10\r\n11\r\n20\r\n"
                        "Count of defect columns in format 'column_id': 3\r\n2\r\n3\r\n4\r\n");
}

TEST(WriteDefectReport, SplitModeHalvesAndAdditionsAgainstThePreviousTemplate)
{
    // With 12 rows the halves are rows 0 to 5 and 6 to 11, each with its own column flags; the row
    // flags span both.
    ReportRig rig(6, 12);
    std::vector<uint8_t> rows(12, 0), top(6, 0), bottom(6, 0);
    std::vector<uint8_t> refRows(12, 0), refTop(6, 0), refBottom(6, 0);
    rows[8] = 1; // h / 2 + 2 with row 4 clear: an extra triple line
    top[1] = 1;
    bottom[1] = bottom[4] = 1; // the gap is measured within a half: 3
    refTop[1] = 1;
    refBottom[4] = 1;
    rig.Set(2, 1); // cleared by the top-half column 1
    rig.Set(9, 1); // cleared by the bottom-half column 1
    rig.Set(1, 3); // new point
    rig.Set(3, 5); // also in the previous map
    std::vector<uint8_t> ref(rig.map.size(), 0);
    ref[3 * 6 + 5] = 255;
    ref[1 * 6 + 3] = 127; // good in the previous map: the point is new
    rig.record.rowFlags = rows.data();
    rig.record.columnFlags = top.data();
    rig.record.bottomColumnFlags = bottom.data();
    rig.record.refDefectMap = ref.data();
    rig.record.refRowFlags = refRows.data();
    rig.record.refColumnFlags = refTop.data();
    rig.record.refBottomColumnFlags = refBottom.data();
    rig.record.splitMode = 1;
    rig.record.writeLists = true;
    ASSERT_TRUE(WriteDefectReport(&rig.record, false));
    // Row 8 counts twice, as a single horizontal line and as the extra triple. The three vertical
    // lines are column 1 of the top half and columns 1 and 4 of the bottom half, with the gap 4 -
    // 1 = 3; a lone row leaves the row gap at the height, 12.
    EXPECT_EQ(rig.Txt(), Statistics({2, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 3, 0, 0, 1}, 12, 3));
    EXPECT_EQ(rig.Xy(), "Count of defect points in format 'row_id,column_id': 2\r\n1,3\r\n3,5\r\n"
                        "Count of defect rows in format 'row_id': 1\r\n8\r\n"
                        "Count of defect columns(top) in format 'column_id': 1\r\n1\r\n"
                        "Count of defect columns(bottom) in format 'column_id': 2\r\n1\r\n4\r\n");
    // An entry is an addition when the previous template lacks it in the same half: bottom column
    // 1 is new although top column 1 was known, and bottom column 4 is left out because refBottom
    // has it.
    EXPECT_EQ(rig.Add(), "Count of additional defect points in format 'row_id,column_id': 1\r\n1,3\r\n"
                         "Count of additional defect rows in format 'row_id': 1\r\n8\r\n"
                         "Count of additional defect columns(top) in format 'column_id': 0\r\n"
                         "Count of additional defect columns(bottom) in format 'column_id': 1\r\n1\r\n");
}

TEST(WriteDefectReport, MarginsBoundTheAreaAndNegativeOnesCountAsZero)
{
    ReportRig rig(4, 4);
    rig.Set(0, 0);
    rig.Set(3, 3);
    rig.record.writeLists = true;
    // These margins drop row 0 and column 0, so the point at 0,0 goes and 3,3 stays, listed with
    // its coordinates in the full frame.
    rig.record.top = 1;
    rig.record.left = 1;
    ASSERT_TRUE(WriteDefectReport(&rig.record, false));
    EXPECT_EQ(rig.Xy().rfind("Count of defect points in format 'row_id,column_id': 1\r\n3,3\r\nCount", 0), 0u);
    rig.record.top = rig.record.left = rig.record.right = rig.record.bottom = -50;
    ASSERT_TRUE(WriteDefectReport(&rig.record, false));
    EXPECT_EQ(rig.Xy().rfind("Count of defect points in format 'row_id,column_id': 2\r\n0,0\r\n3,3\r\nCount", 0), 0u);
}

TEST(WriteDefectReport, RefusesBadRecordsAndReplacesReadOnlyFilesWithoutFollowingLinks)
{
    ReportRig rig(3, 3);
    EXPECT_FALSE(WriteDefectReport(nullptr, false));
    // Each copy spoils one field, so the refusal can be put down to that field. The copies keep
    // the path of the rig, which lets the check below see that no file was started.
    DefectReportRecord noMap = rig.record;
    noMap.defectMap = nullptr;
    EXPECT_FALSE(WriteDefectReport(&noMap, false));
    DefectReportRecord noSize = rig.record;
    noSize.height = 0;
    EXPECT_FALSE(WriteDefectReport(&noSize, false));
    EXPECT_FALSE(std::filesystem::exists(rig.dir.File("dft.txt")));

    testsupport::WriteFile(rig.dir.File("dft.txt"), "old");
    std::filesystem::permissions(rig.dir.File("dft.txt"), std::filesystem::perms::owner_read);
    // A second name of the old file: a report written through the old file (as root may) would show
    // there; a replaced one leaves it as it was.
    std::filesystem::create_hard_link(rig.dir.File("dft.txt"), rig.dir.File("old-name"));
    testsupport::WriteFile(rig.dir.File("foreign"), "keep");
    // A link in place of the list file: the report must replace the link itself, so foreign keeps
    // its text. writeLists is switched on so that dft.xy gets written.
    std::filesystem::create_symlink(rig.dir.File("foreign"), rig.dir.File("dft.xy"));
    rig.record.writeLists = true;
    ASSERT_TRUE(WriteDefectReport(&rig.record, false));
    EXPECT_EQ(rig.Txt().substr(0, 10), "Full Class");
    EXPECT_EQ(ReadFile(rig.dir.File("old-name")), "old");
    EXPECT_EQ(ReadFile(rig.dir.File("foreign")), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(rig.dir.File("dft.xy")));

    // A report directory that does not exist: false.
    rig.record.pathPrefix = rig.dir.File("missing/dft");
    EXPECT_FALSE(WriteDefectReport(&rig.record, false));
}
