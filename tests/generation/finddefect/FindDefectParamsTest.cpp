// Run fields of the defect search: gate-divider rows, margins, gain frame and dose groups.
#include <array>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "EngineTypes.h"
#include "generation/finddefect/FindDefectParams.h"

using finddefect::FindDefectRunInputs;
using finddefect::ListGateDividerRows;
using finddefect::PrepareFindDefectParams;

namespace {

// Collects the marked rows in ascending order, for comparison with a written-out list. It reads
// the mask form, so it suits a gate whose IsMask is 1.
std::vector<int32_t> MaskRows(const LineSet& gate, int32_t height)
{
    std::vector<int32_t> rows;
    for (int32_t r = 0; r < height; ++r) {
        if (gate.RowMask()[r]) {
            rows.push_back(r);
        }
    }
    return rows;
}

// A valid set of inputs that each test then changes: 64 x 48 pixels and three dose groups, the
// last of which gets the 5 frames.
FindDefectRunInputs Inputs()
{
    FindDefectRunInputs in;
    in.width = 64;
    in.height = 48;
    in.base = 100;
    in.doseCount = 3;
    in.highestDoseFrames = 5;
    return in;
}

} // namespace

TEST(ListGateDividerRows, RowsBesideEveryGateBoundaryInMaskForm)
{
    auto gate = std::make_unique<LineSet>();
    ASSERT_TRUE(ListGateDividerRows(*gate, 3072, 3072, 0, 0, 256, 0));
    std::vector<int32_t> expected;
    // 3072 / 256 gives 12 groups and so 11 inner boundaries; the rows on both sides of each make
    // 22, from 255 and 256 up to 2815 and 2816.
    for (int k = 1; k <= 11; ++k) {
        expected.push_back(256 * k - 1);
        expected.push_back(256 * k);
    }
    EXPECT_EQ(gate->IsMask, 1);
    EXPECT_EQ(gate->RowCount, 22);
    EXPECT_EQ(MaskRows(*gate, 3072), expected);
    EXPECT_EQ(gate->ColumnCount, 0);

    // Binning 0x81 and 1 both halve: frame row r covers full rows 2r and 2r + 1.
    for (int32_t binning : {0x81, 1}) {
        ASSERT_TRUE(ListGateDividerRows(*gate, 1536, 3072, binning, 0, 256, 0));
        EXPECT_EQ(gate->RowCount, 22) << binning;
        // The boundary between full rows 255 and 256 falls between frame rows 127 and 128, so
        // halving the frame still leaves 22 rows.
        EXPECT_EQ(MaskRows(*gate, 1536)[0], 127) << binning; // rows 254, 255
    }
}

TEST(ListGateDividerRows, UnsupportedModesListNothing)
{
    auto gate = std::make_unique<LineSet>();
    struct Case {
        const char* what;
        int32_t height, full, binning, zoom, group, partial;
    };
    // The last case has 40960 / 8 = 5120 groups, hence 5119 boundaries and 10238 rows to list.
    const Case cases[] = {
        {"zoom 7 needs 256 rows", 512, 3072, 0, 7, 256, 0},
        {"zoom 3", 3072, 3072, 0, 3, 256, 0},
        {"partial gate rows", 3072, 3072, 0, 0, 256, 1},
        {"gate-group height 0", 3072, 3072, 0, 0, 0, 0},
        {"group not dividing the height", 3072, 3072, 0, 0, 250, 0},
        {"frame taller than the binned height", 2000, 3072, 1, 0, 256, 0},
        {"odd difference", 3071, 3072, 0, 0, 256, 0},
        {"binning factor below 1", 3072, 3072, -1, 0, 256, 0},
        {"more rows than a list holds", 40960, 40960, 0, 0, 8, 0},
    };
    for (const Case& c : cases) {
        // A stale count, to show that a refusal empties the list and does not leave earlier rows
        // in force.
        gate->RowCount = 7;
        EXPECT_FALSE(ListGateDividerRows(*gate, c.height, c.full, c.binning, c.zoom, c.group, c.partial)) << c.what;
        EXPECT_EQ(gate->RowCount, 0) << c.what;
    }
    // Above 10240 rows the list form is used.
    ASSERT_TRUE(ListGateDividerRows(*gate, 12288, 12288, 0, 0, 4096, 0));
    EXPECT_EQ(gate->IsMask, 0);
    // 12288 / 4096 = 3 groups, so two boundaries with two rows at each.
    EXPECT_EQ(gate->RowCount, 4);
    EXPECT_EQ((std::vector<int32_t>(gate->Rows, gate->Rows + 4)), (std::vector<int32_t>{4095, 4096, 8191, 8192}));
}

TEST(PrepareFindDefectParams, DoseGroupsAreCheckedBeforeAnythingIsWritten)
{
    auto cfg = std::make_unique<FindDefectConfig>();
    std::unique_ptr<uint16_t[]> gain;
    // Neither this mark nor the zero width of the new configuration may change when the dose
    // groups are refused.
    cfg->FramesPerDose[0] = 77;
    for (auto [doses, frames] : {std::pair{0, 5}, {16, 5}, {-3, 5}, {3, 0}}) {
        FindDefectRunInputs in = Inputs();
        in.doseCount = doses;
        in.highestDoseFrames = frames;
        EXPECT_EQ(PrepareFindDefectParams(*cfg, nullptr, in, gain, nullptr), ErrInvalidArgument)
            << doses << "," << frames;
    }
    EXPECT_EQ(cfg->FramesPerDose[0], 77);
    EXPECT_EQ(cfg->Width, 0);

    // Four bytes are enough because just the address is compared; other calls here pass nullptr
    // and still get ErrOk.
    uint8_t maps[4] = {};
    FindDefectRunInputs in = Inputs();
    in.doseCount = 15;
    ASSERT_EQ(PrepareFindDefectParams(*cfg, maps, in, gain, nullptr), ErrOk);
    // With 15 groups, the largest count accepted, the last one takes the highest dose frames and
    // the one before it a single frame.
    EXPECT_EQ(cfg->FramesPerDose[13], 1);
    EXPECT_EQ(cfg->FramesPerDose[14], 5);
    EXPECT_EQ(cfg->DefectMaps, maps);
    EXPECT_EQ(cfg->Base2, 100);
}

TEST(PrepareFindDefectParams, MarginsCountFromTheNonFullFieldAreaAndTheGainFrameFollowsTheRequest)
{
    auto cfg = std::make_unique<FindDefectConfig>();
    std::unique_ptr<uint16_t[]> gain;
    cfg->SetDefaults(256, 0, 0, 0, 0);
    cfg->DummyTop[0] = 0;
    cfg->DummyLeft[2] = 6;
    cfg->Cfg_FullFieldEdgeLeft[0] = 8;
    cfg->GridLengthX[0] = 32;
    cfg->Cfg_WeakCut6KeepGateDividerGood = true;
    auto splice = std::make_unique<LineSet>();
    splice->ColumnCount = 2;
    splice->Columns[0] = 10;
    splice->Columns[1] = 11;
    FindDefectRunInputs in = Inputs();
    // The four values run left, top, right, bottom, so 10 is a top margin.
    in.nffDummy = {0, 10, 0, 0};
    in.nffInFrame = {0, 10, 0, 0};
    in.enableFullField = true;
    in.productCode = 45;
    in.productCode45 = true;
    in.wantGainFrame = true;
    in.permissionBits = 0x2000;
    in.gainKeyArea = {4, 4, 40, 30};
    in.spliceLines = splice.get();
    // Halves and rounds up, so 10 becomes 5, 6 becomes 3 and 8 becomes 4.
    in.convert = [](const std::array<int32_t, 4>& m) {
        return std::array<int32_t, 4>{(m[0] + 1) / 2, (m[1] + 1) / 2, (m[2] + 1) / 2, (m[3] + 1) / 2};
    };
    bool unsupported = false;
    ASSERT_EQ(PrepareFindDefectParams(*cfg, nullptr, in, gain, &unsupported), ErrOk);
    EXPECT_NE(cfg->GainWorkFrame, nullptr);
    EXPECT_EQ(cfg->PixelCount, 64 * 48 * 2);
    EXPECT_TRUE(unsupported);               // no gate-group height given
    EXPECT_FALSE(cfg->Cfg_EnableFullField); // configured non-full-field margins
    EXPECT_TRUE(cfg->DumpGainFrames);
    EXPECT_EQ(cfg->DummyTop[1], 5 - 10); // converted (0 + 10), less the frame's own top
    EXPECT_EQ(cfg->DummyLeft[3], 3);     // converted 6
    EXPECT_EQ(cfg->DummyLeft[5], 2);     // weak cut 6 default 4, converted
    EXPECT_EQ(cfg->Cfg_FullFieldEdgeLeft[1], 4);
    // Unlike the margins, the window length is taken over unconverted.
    EXPECT_EQ(cfg->GridLengthX[1], 32);
    EXPECT_EQ(cfg->GridLengthX[5], 64);
    // The area is counted in the frame without its splice columns: 10 and 11 both lie left of the
    // right edge, so 40 becomes 38, while the left edge 4 comes before them and stays.
    EXPECT_EQ((std::vector<int32_t>(cfg->GainArea, cfg->GainArea + 4)), (std::vector<int32_t>{4, 4, 38, 30}));
    EXPECT_EQ(cfg->SpliceLines.ColumnCount, 2);

    // Full gain area; no gain frame wanted; products 32, 37, 59, 62 take the weak-cut-6 margins
    // (4, 1, 4, 1) or, from the configuration, entry 4 without the non-full-field adjustment.
    in.fullGainArea = true;
    // cfg is reused, so the gain frame of the first call has to be dropped and PixelCount has to
    // fall back to one plane.
    in.wantGainFrame = false;
    in.productCode = 37;
    in.productCode45 = false;
    in.nffDummy = {0, 0, 0, 0};
    ASSERT_EQ(PrepareFindDefectParams(*cfg, nullptr, in, gain, nullptr), ErrOk);
    EXPECT_EQ(cfg->GainWorkFrame, nullptr);
    EXPECT_EQ(cfg->PixelCount, 64 * 48);
    EXPECT_TRUE(cfg->Cfg_EnableFullField);
    // The last column, 63, becomes 61 because of the same two splice columns.
    EXPECT_EQ((std::vector<int32_t>(cfg->GainArea, cfg->GainArea + 4)), (std::vector<int32_t>{0, 0, 61, 47}));
    EXPECT_EQ(cfg->DummyTop[5], 1);
    cfg->DummyTop[4] = 9;
    in.weakCut6FromConfig = true;
    ASSERT_EQ(PrepareFindDefectParams(*cfg, nullptr, in, gain, nullptr), ErrOk);
    // (9 + 1) / 2 = 5, with nothing taken off for the top of 10 in nffInFrame, unlike entry 1
    // above.
    EXPECT_EQ(cfg->DummyTop[5], 5);
}
