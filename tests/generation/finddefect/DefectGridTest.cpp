// The zone layouts: default grids (special widths, gate rows), grids from defect_grid.ini and its
// broken rules, the clip to the zone windows, the direct layout, the dump and the failures.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "generation/finddefect/DefectGrid.h"
#include "tests/support/TempDir.h"

using finddefect::DefectGridCellsText;
using finddefect::DefectGridHost;
using finddefect::LayOutGridPartitions;
using finddefect::LoadDefectGridIni;
using finddefect::SetUpDefectGridRects;

namespace {

// A parameter block as the run preparation leaves it: defaults, the frame size and the entries in
// use (1, 3, 5) copied from the configured ones (0, 2, 4).
std::unique_ptr<FindDefectConfig> Block(int32_t width, int32_t height)
{
    // SetDefaults runs first because the loop below copies its values from each configured entry
    // to the entry in use. A test that changes the configured entry after this call has no effect
    // on the one in use, so the tests set entries 1, 3 and 5.
    auto c = std::make_unique<FindDefectConfig>();
    c->SetDefaults(256, 0, 0, 0, 0);
    c->Width = width;
    c->Height = height;
    for (int k : {1, 3, 5}) {
        c->GridLengthX[k] = c->GridLengthX[k - 1];
        c->GridLengthY[k] = c->GridLengthY[k - 1];
        c->DummyLeft[k] = c->DummyLeft[k - 1];
        c->DummyTop[k] = c->DummyTop[k - 1];
        c->DummyRight[k] = c->DummyRight[k - 1];
        c->DummyBottom[k] = c->DummyBottom[k - 1];
    }
    return c;
}

// Cell widths of the first row (columns) or heights of the first column (rows).
std::vector<int32_t> Widths(const CGridPartition& p)
{
    std::vector<int32_t> out;
    // Relies on the cells being stored row by row: the first cell with another top edge ends the
    // first row.
    for (const CGridRect& r : p.Rects) {
        if (r.Top != p.Rects[0].Top) {
            break;
        }
        // Right and Bottom are inclusive, hence the + 1 here and in Heights.
        out.push_back(r.Right - r.Left + 1);
    }
    return out;
}

std::vector<int32_t> Heights(const CGridPartition& p)
{
    std::vector<int32_t> out;
    for (const CGridRect& r : p.Rects) {
        if (r.Left == p.Rects[0].Left) {
            out.push_back(r.Bottom - r.Top + 1);
        }
    }
    return out;
}

// Builds an expected list from a head, n equal values and a tail. For example {200}, 256, 8, {200}
// gives ten widths that add up to 2448.
std::vector<int32_t> Repeated(std::vector<int32_t> head, int32_t value, int n, std::vector<int32_t> tail)
{
    head.insert(head.end(), size_t(n), value);
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Writes the text to a temporary folder and parses it. The constructor uses EXPECT_TRUE because
// the ASSERT macros contain a return statement that a constructor does not allow.
struct GridFile {
    testsupport::TempDir dir;
    CIniParser ini;

    explicit GridFile(const std::string& text)
    {
        testsupport::WriteFile(dir.File("defect_grid.ini"), text);
        EXPECT_TRUE(ini.Load(dir.File("defect_grid.ini")));
    }
};

// The shared host values. Tests that need another gate row count or default step change a copy.
constexpr DefectGridHost kHost{2448, 3072, 256, 256, 0};

} // namespace

// Lengths of 0 and below select fixed layouts, and each must fill the width exactly: 200 + 8 x 256
// + 200, 72 + 36 x 64 + 72 and 9 x 256 + 144 all give 2448.
TEST(LoadDefectGridIni, SpecialCellWidthsOfTheFullWidthOf2448)
{
    struct Case {
        int32_t length;
        std::vector<int32_t> widths;
    } cases[] = {
        {-2, Repeated({200}, 256, 8, {200})},
        {-1, Repeated({72}, 64, 36, {72})},
        {0, Repeated({}, 256, 9, {144})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        auto cfg = Block(2448, 512);
        // Entry 1 is the one that partition 0 is laid out from. The null ini pointer below means
        // that no grid file is used.
        cfg->GridLengthX[1] = c.length;
        ASSERT_TRUE(LoadDefectGridIni(*cfg, kHost, nullptr, 0, 0));
        EXPECT_EQ(Widths(cfg->Partitions[0]), c.widths);
        EXPECT_EQ(cfg->Partitions[0].Bounds.Right, 2447);
    }
}

// All three layouts cover 3072 rows. With 128 gate rows the partial group is split off at both
// ends, 128 + 11 x 256 + 128, while 256 and 0 give twelve equal cells.
TEST(LoadDefectGridIni, PartialGateGroupsGoToTheBottomOrToBothEnds)
{
    struct Case {
        int32_t gateRows;
        std::vector<int32_t> heights;
    } cases[] = {
        {256, Repeated({}, 256, 12, {})},
        {128, Repeated({128}, 256, 11, {128})},
        {0, Repeated({}, 256, 12, {})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gateRows);
        auto cfg = Block(1024, 3072);
        // A length of 0 leaves the row layout to the host's gate row count instead of a fixed
        // step.
        cfg->GridLengthY[1] = 0;
        DefectGridHost host = kHost;
        host.gateRows = c.gateRows;
        ASSERT_TRUE(LoadDefectGridIni(*cfg, host, nullptr, 0, 0));
        EXPECT_EQ(Heights(cfg->Partitions[0]), c.heights);
    }
}

TEST(LoadDefectGridIni, FileGridExtrapolatesMissingCoordinatesAndSplitsRuns)
{
    // The first group has another width than the frame, so the second one is used. Its OffsetX
    // equals the 4 passed to the loader.
    GridFile f("[basic]\nGroups=2\n[group1]\nWidth=640\nHeight=100\n"
               "[group2]\nWidth=300\nHeight=100\nOffsetX=4\nCountAX=5\nCountAY=2\nAX1=0\nAX2=100\nAY2=50\n"
               "CountBX=1\nCountBY=1\n");
    auto cfg = Block(300, 100);
    ASSERT_TRUE(LoadDefectGridIni(*cfg, kHost, &f.ini, 4, 0));
    // Letter A: columns 0, 100, then 200 (2 x 100 - 0), 300 would reach W: the file is broken.
    EXPECT_EQ(cfg->Partitions[0].StepX, 256); // the default grid
    // With three columns the extrapolated start at 200 is the last one, and its cell ends at the
    // frame edge, 299. AY1 is not given, and the first row still starts at 0.
    GridFile ok("[basic]\nGroups=1\n[group1]\nWidth=300\nHeight=100\nOffsetX=4\nCountAX=3\nCountAY=2\nAX1=0\n"
                "AX2=100\nAY2=50\nCountBX=1\nCountBY=1\n");
    cfg->Cfg_FindDefectMaxThreads = 4;
    ASSERT_TRUE(LoadDefectGridIni(*cfg, kHost, &ok.ini, 4, 0));
    const CGridPartition& a = cfg->Partitions[0];
    EXPECT_EQ(Widths(a), (std::vector<int32_t>{100, 100, 100}));
    EXPECT_EQ(Heights(a), (std::vector<int32_t>{50, 50}));
    // A step of 0 marks a grid read from a file, whose cells need not be equal. A default grid
    // carries its real step, which is how these tests tell the two apart.
    EXPECT_EQ(a.StepX, 0);
    // Six cells in four runs. The runs take 1, 1, 2 and 2 cells, so the remainder goes to the last
    // ones.
    EXPECT_EQ(a.PartStarts, (std::vector<int32_t>{0, 1, 2, 4}));
    // Zones 2 to 4 take letter B (one cell), 5 falls back to A; pair zones start unextended.
    EXPECT_EQ(cfg->Partitions[2].Count, 1);
    EXPECT_EQ(cfg->Partitions[3].Pairs.size(), 1u);
    EXPECT_FALSE(cfg->Partitions[3].Pairs[0].Extended);
    EXPECT_EQ(cfg->Partitions[3].Pairs[0].OuterRight, 0);
    // Letter A again: 3 columns x 2 rows.
    EXPECT_EQ(cfg->Partitions[5].Count, 6);
}

TEST(LoadDefectGridIni, BrokenFilesGiveTheDefaultGrid)
{
    // The head matches the 300 x 100 frame, so the group is chosen and the body alone decides
    // whether the file is refused.
    const std::string head = "[basic]\nGroups=1\n[group1]\nWidth=300\nHeight=100\n";
    struct Case {
        const char* name;
        std::string body;
    } cases[] = {
        {"no Y count", "CountAX=2\nAX2=100\n"},
        {"count above W", "CountAX=301\nCountAY=1\n"},
        {"first coordinate not 0", "CountAX=2\nCountAY=1\nAX1=5\nAX2=100\n"},
        {"second coordinate missing", "CountAX=3\nCountAY=1\n"},
        {"not ascending", "CountAX=3\nCountAY=1\nAX2=100\nAX3=90\n"},
        {"coordinate at W", "CountAX=2\nCountAY=1\nAX2=300\n"},
        {"unparsable", "CountAX=2x\nCountAY=1\nAX2=100\n"},
        {"B without Y count", "CountAX=1\nCountAY=1\nCountBX=1\n"},
        {"removed columns make W differ", "CountAX=1\nCountAY=1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GridFile f(head + c.body);
        auto cfg = Block(300, 100);
        if (std::string(c.name).rfind("removed", 0) == 0) {
            // The body of this case is valid in itself. One removed column leaves 299 usable
            // columns, which no longer match the Width of 300 in the file.
            cfg->SpliceLines.ColumnCount = 1; // Width 300, W 299
        }
        // A broken file is not a failure of the call: it returns true and the zones get the
        // default grid, seen by its step of 256.
        ASSERT_TRUE(LoadDefectGridIni(*cfg, kHost, &f.ini, 0, 0));
        EXPECT_EQ(cfg->Partitions[0].StepX, 256);
    }
}

TEST(LoadDefectGridIni, ADefaultStepBelowOneFailsAndResetsEveryZone)
{
    auto cfg = Block(300, 100);
    // A successful layout comes first, so the empty zones checked below show a reset and not just
    // a block that was never filled.
    ASSERT_TRUE(LoadDefectGridIni(*cfg, kHost, nullptr, 0, 0));
    // The length is not usable as a step, so the host's default step is needed, and that is set to
    // 0 here. One zone without a valid step fails the whole call and empties the others too.
    cfg->GridLengthY[5] = -3;
    DefectGridHost host = kHost;
    host.defaultStepY = 0;
    EXPECT_FALSE(LoadDefectGridIni(*cfg, host, nullptr, 0, 0));
    for (const CGridPartition& p : cfg->Partitions) {
        EXPECT_EQ(p.Count, 0);
        EXPECT_TRUE(p.Rects.empty() && p.Pairs.empty());
    }
    // Edges that leave no whole cell.
    auto wide = Block(300, 100);
    wide->GridLengthX[1] = 64;
    // The edges take 200 + 200 = 400 columns from a frame of 300, so not even one cell of 64 is
    // left between them.
    wide->GridEdgeL[1] = 200;
    wide->GridEdgeR[1] = 200;
    EXPECT_FALSE(LoadDefectGridIni(*wide, kHost, nullptr, 0, 0));
}

TEST(SetUpDefectGridRects, ClipsToTheWindowsWidensZoneFourAndExtendsTheFullFieldZones)
{
    auto source = Block(100, 80);
    // Steps of 32 on 100 x 80 put the column boundaries at 0, 32, 64 and 96 and the row boundaries
    // at 0, 32 and 64. The target keeps these boundaries and clips the cells to its own windows.
    for (int k : {1, 3}) {
        source->GridLengthX[k] = 32;
        source->GridLengthY[k] = 32;
    }
    ASSERT_TRUE(LoadDefectGridIni(*source, kHost, nullptr, 0, 0));
    auto target = Block(100, 80);
    target->DummyLeft[3] = 30; // window columns 30 ... 93: first cell 30 ... 31, 2 wide
    target->DummyRight[3] = 6;
    target->DummyTop[3] = 4;
    target->DummyBottom[3] = 4; // window rows 4 ... 75: last cell 64 ... 75
    target->Cfg_FullFieldEdgeLeft[1] = 3;
    target->Cfg_FullFieldEdgeTop[1] = 2;
    target->Cfg_FullFieldEdgeRight[1] = 3;
    target->Cfg_FullFieldEdgeBottom[1] = 2;
    // Cells of zone 4 narrower or lower than this are widened. The clipped first column, 30 ...
    // 31, is the one that needs it, while the last row still has 12 rows.
    target->Cfg_GridMinLengthX = 8;
    target->Cfg_GridMinLengthY = 8;
    ASSERT_TRUE(SetUpDefectGridRects(*source, *target));

    const CGridPartition& z4 = target->Partitions[4];
    EXPECT_EQ(z4.Bounds.Left, 30);
    EXPECT_EQ(z4.StepX, 32);
    EXPECT_EQ(z4.Rects[0].Left, 30);
    EXPECT_EQ(z4.Rects[0].Right, 37); // widened to 8 inside the window
    EXPECT_EQ(z4.Rects[0].Top, 4);
    const CGridPartition& z2 = target->Partitions[2];
    EXPECT_EQ(z2.Rects[0].Right, 31); // zone 2 keeps the clipped cell
    // Widening moves edges but neither adds nor drops cells, so zones 2 and 4 still correspond
    // cell by cell.
    EXPECT_EQ(z2.Count, z4.Count);

    // Zone 1: window 3 ... 96 x 2 ... 77; the top-left cell reaches up and left.
    const CGridPartition& z1 = target->Partitions[1];
    // The pair keeps two rectangles: the cell clipped to the window and an outer one that also
    // covers the strip between window and frame edge. Only sides that touch the window edge move
    // outward, so OuterRight stays at the cell's own Right.
    const CGridRectPair& corner = z1.Pairs[0];
    EXPECT_TRUE(corner.Extended);
    EXPECT_EQ(corner.Left, 3);
    EXPECT_EQ(corner.OuterLeft, 0);
    EXPECT_EQ(corner.OuterTop, 0);
    EXPECT_EQ(corner.OuterRight, corner.Right);
    // The opposite corner: right and bottom reach the frame's last column 99 and last row 79,
    // while the inner sides stay in place.
    const CGridRectPair& last = z1.Pairs.back();
    EXPECT_EQ(last.OuterRight, 99);
    EXPECT_EQ(last.OuterBottom, 79);
    EXPECT_EQ(last.OuterTop, last.Top);
    EXPECT_EQ(last.OuterLeft, last.Left);
}

TEST(SetUpDefectGridRects, ACellOnTheTopAndBottomEdgeReachesDownOnly)
{
    auto source = Block(64, 20);
    source->GridLengthX[1] = 32;
    // A step of 64 is more than the 20 rows, so a single row of cells touches both the top and the
    // bottom of the window, rows 2 ... 17.
    source->GridLengthY[1] = 64;
    ASSERT_TRUE(LoadDefectGridIni(*source, kHost, nullptr, 0, 0));
    auto target = Block(64, 20);
    target->Cfg_FullFieldEdgeTop[1] = 2;
    target->Cfg_FullFieldEdgeBottom[1] = 2;
    ASSERT_TRUE(SetUpDefectGridRects(*source, *target));
    const CGridRectPair& cell = target->Partitions[1].Pairs[0];
    EXPECT_EQ(cell.Top, 2);
    // The bottom edge takes precedence when a cell touches both. The top stays at the window row
    // 2, and the bottom reaches the last frame row, 19.
    EXPECT_EQ(cell.OuterTop, 2);
    EXPECT_EQ(cell.OuterBottom, 19);
    EXPECT_TRUE(cell.Extended);
}

TEST(LayOutGridPartitions, CellsStartAtTheWindowOnTheGridBoundaries)
{
    auto cfg = Block(1000, 600);
    // Entries 0 and 2 are the left and right margins: they move the window to 10 ... 989 but not
    // the grid. The boundaries stay at 256, 512 and 768, so only the outer columns shrink, to 246
    // and 222.
    cfg->FrameMargins[0] = 10;
    cfg->FrameMargins[2] = 10;
    cfg->Cfg_GridMinLengthX = 300;
    ASSERT_TRUE(LayOutGridPartitions(*cfg, kHost));
    // Default step 256, partial last column 1000 mod 256 = 232: window 10 ... 989.
    const CGridPartition& z0 = cfg->Partitions[0];
    EXPECT_EQ(Widths(z0), (std::vector<int32_t>{246, 256, 256, 222}));
    EXPECT_EQ(z0.Rects[0].Left, 10);
    EXPECT_EQ(z0.Bounds.Right, 989);
    // Zone 4 with a minimum of 300: the first column widened to 10 ... 309, the last pulled back.
    const CGridPartition& z4 = cfg->Partitions[4];
    EXPECT_EQ(z4.Rects[0].Right, 309);
    // The last column would be 768 ... 989. At the window edge it can only grow to the left, and
    // 989 - 300 + 1 = 690. Widened cells therefore reach over their neighbours.
    EXPECT_EQ(z4.Rects[3].Left, 690);
}

TEST(DumpDefectGridRects, CompressedTextOfADefaultAndAFileGrid)
{
    auto cfg = Block(10, 6);
    cfg->GridLengthX[1] = 4;
    cfg->GridLengthY[1] = 3;
    ASSERT_TRUE(LoadDefectGridIni(*cfg, kHost, nullptr, 0, 0));
    // Steps of 4 x 3 on 10 x 6 give six cells, three in each of two rows. The plain text shortens
    // them to the first and the last cell.
    EXPECT_EQ(DefectGridCellsText(cfg->Partitions[0]), "(0,0,3,2)(8,3,9,5)");
    // In a pair zone the outer rectangle follows the & sign and is all zeros as long as the cell
    // is not extended. Here cells 2 to 6 are written out with their number in front, and the last
    // one is repeated at the end.
    EXPECT_EQ(DefectGridCellsText(cfg->Partitions[1]),
              "(0,0,3,2&0,0,0,0)2(4,0,7,2&0,0,0,0)3(8,0,9,2&0,0,0,0)4(0,3,3,5&0,0,0,0)5(4,3,7,5&0,0,0,0)"
              "6(8,3,9,5&0,0,0,0)(8,3,9,5&0,0,0,0)");
    // Columns start at 0 and 3, rows at 0, 1 and 4. The row heights of 1, 3 and 2 differ, yet the
    // text still shortens to the first and last cell.
    GridFile f("[basic]\nGroups=1\n[group1]\nWidth=10\nHeight=6\nCountAX=2\nCountAY=3\nAX2=3\nAY2=1\nAY3=4\n");
    ASSERT_TRUE(LoadDefectGridIni(*cfg, kHost, &f.ini, 0, 0));
    // Rows 0, 1 ... 3, 4 ... 5: each row starts below the one before in the same columns.
    EXPECT_EQ(DefectGridCellsText(cfg->Partitions[0]), "(0,0,2,0)(3,4,9,5)");
    CGridPartition empty;
    EXPECT_EQ(DefectGridCellsText(empty), "");
    CGridPartition one;
    one.Set(CGridRect{}, {{1, 2, 3, 4, 0}}, {}, 1, 0, 0, 1, {0});
    // With a single cell, first and last are the same and it is written once.
    EXPECT_EQ(DefectGridCellsText(one), "(1,2,3,4)");
}
