/*
 * Turns the inputs of one run into the configuration the defect search reads.
 * PrepareFindDefectParams checks the sizes first, then fills in counts, flags, line sets, the gain
 * area and the frames per group, and finally derives the second slot of each paired grid, margin
 * and edge setting from the first. It calls ListGateDividerRows for the rows at gate group borders
 * and reports an unsupported geometry through a flag instead of failing. The configured first
 * slots must be in place before the call, since the derived ones are computed from them.
 */
#include "generation/finddefect/FindDefectParams.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "EngineTypes.h"
#include "HostParams.h"
#include "settings/ProductTraits.h"

namespace finddefect {

namespace {

// Zoom modes 6 ... 11 and the frame height each requires.
constexpr int32_t kZoomHeights[] = {512, 256, 3072, 2048, 1536, 1024};

// Mode 0 accepts any height. Modes 6 to 11 index the table from 0, so mode 8 reads entry 2 and
// needs 3072 rows; any other mode is refused.
bool ZoomAllows(int32_t zoomMode, int32_t height)
{
    if (zoomMode == 0) {
        return true;
    }
    return zoomMode >= 6 && zoomMode <= 11 && kZoomHeights[zoomMode - 6] == height;
}

std::array<int32_t, 4> Convert(const FindDefectRunInputs& in, const std::array<int32_t, 4>& margins)
{
    return in.convert ? in.convert(margins) : margins;
}

} // namespace

// Fills gate with the rows of the frame that touch a border between gate groups. IsMask and
// RowCount are set to their final values only at the very end, so a false return leaves the set
// with a count of 0.
bool ListGateDividerRows(LineSet& gate, int32_t height, int32_t fullImageHeight, int32_t binningMode, int32_t zoomMode,
                         int32_t gateGroupHeight, int32_t partialGateRows)
{
    gate.IsMask = 0;
    gate.ColumnCount = 0;
    gate.RowCount = 0;
    // The mode is one less than the binning factor, except that 0x81 stands for a factor of 2.
    const int32_t b = binningMode == 0x81 ? 2 : binningMode + 1;
    if (b < 1 || height < 1 || !ZoomAllows(zoomMode, height)) {
        return false;
    }
    // The frame is taken as centred in the binned full image. With 3072 full rows, factor 2 and
    // height 1024, q is 1536, d is 512 and the frame starts at binned row 256. An odd d could not
    // be centred and is refused below.
    const int32_t q = fullImageHeight / b;
    const int32_t rem = fullImageHeight % b;
    const int32_t d = q - height;
    const int32_t off = d / 2;
    const int32_t g = gateGroupHeight;
    if (off < 0 || rem != 0 || q < height || d % 2 != 0 || partialGateRows != 0 || g <= 0 || fullImageHeight % g != 0) {
        return false;
    }
    const bool mask = height <= LineSet::kMaxMaskEntries;
    if (mask) {
        std::memset(gate.RowMask(), 0, static_cast<size_t>(height));
    }
    int32_t count = 0;
    for (int32_t r = 0; r < height; ++r) {
        const int64_t s = (int64_t{off} + r) * b;
        // The outermost binned rows of the full image would match the test below but have no
        // neighbouring group beyond them, so they are left out.
        if (s <= 0 || s >= int64_t{fullImageHeight} - b) {
            continue;
        }
        bool divider = false;
        // A binned row covers b full rows and counts as a divider if one of them is the first or
        // last of its group. With groups of 256 and factor 2, the binned rows starting at 254 and
        // at 256 both qualify.
        for (int64_t row = s; row < s + b && !divider; ++row) {
            divider = row % g == 0 || row % g == g - 1;
        }
        if (!divider) {
            continue;
        }
        // Small heights store one flag per row; larger ones store row numbers, whose number is
        // limited.
        if (mask) {
            gate.RowMask()[r] = 1;
        } else if (count < LineSet::kMaxListEntries) {
            gate.Rows[count] = r;
        } else {
            return false; // more rows than a list holds
        }
        ++count;
    }
    gate.IsMask = mask ? 1 : 0;
    gate.RowCount = count;
    return true;
}

// Invalid sizes are rejected before cfg is changed. gainFrame owns the buffer and
// cfg.GainWorkFrame only points into it, so gainFrame must live as long as cfg is used; maps is
// likewise only referenced.
int32_t PrepareFindDefectParams(FindDefectConfig& cfg, uint8_t* maps, const FindDefectRunInputs& in,
                                std::unique_ptr<uint16_t[]>& gainFrame, bool* gateRowsUnsupported)
{
    if (gateRowsUnsupported != nullptr) {
        *gateRowsUnsupported = false;
    }
    // The product is formed in 64 bits so that oversized dimensions are caught by the INT32_MAX
    // check instead of overflowing.
    const int64_t pixels = int64_t{in.width} * in.height * (in.productCode45 ? 2 : 1);
    if (in.doseCount < 1 || in.doseCount >= cfg.MaxDoseCount || cfg.MaxDoseCount > FindDefectConfig::kMaxDoseCount ||
        in.highestDoseFrames < 1 || in.width < 1 || in.height < 1 || pixels > INT32_MAX) {
        return ErrInvalidArgument;
    }
    std::fill(std::begin(cfg.StepCounts), std::end(cfg.StepCounts), 0);
    std::fill(std::begin(cfg.StepFrames), std::end(cfg.StepFrames), 0);

    cfg.PixelCount = static_cast<int32_t>(pixels);
    // A failed allocation gives null, which the search treats the same as no gain frame being
    // wanted. The buffer's contents start out uninitialised.
    gainFrame.reset(in.wantGainFrame ? new (std::nothrow) uint16_t[static_cast<size_t>(pixels)] : nullptr);
    cfg.GainWorkFrame = gainFrame.get();
    cfg.DefectMaps = maps;
    cfg.Cfg_Base = in.base;
    cfg.Base2 = in.base;
    cfg.DoseCount = in.doseCount;
    // A single non-zero entry in nffDummy switches full field off, even if it was requested.
    cfg.Cfg_EnableFullField =
        in.enableFullField && std::all_of(in.nffDummy.begin(), in.nffDummy.end(), [](int32_t v) { return v == 0; });
    cfg.Width = in.width;
    cfg.Height = in.height;
    cfg.LastFrameOnly = SearchesDefectsInLastFrameOnly(in.productCode);
    cfg.ProductIs104 = ChecksTwelveDividerColumns(in.productCode);
    cfg.BadLinePercent = in.badLinePercent;
    cfg.SplitHalves = in.splitFlag != 0;
    cfg.Cfg_ChamferingLength = in.chamferingLength;
    cfg.DumpGainFrames = (in.permissionBits & static_cast<uint32_t>(PermissionBits::GhostTest)) != 0;
    if (in.spliceLines != nullptr) {
        cfg.SpliceLines = *in.spliceLines;
    } else {
        cfg.SpliceLines.IsMask = 0;
        cfg.SpliceLines.ColumnCount = cfg.SpliceLines.RowCount = 0;
    }

    cfg.GateRows.IsMask = 0;
    cfg.GateRows.ColumnCount = cfg.GateRows.RowCount = 0;
    if (cfg.Cfg_WeakCut6KeepGateDividerGood &&
        !ListGateDividerRows(cfg.GateRows, in.height, in.fullImageHeight, in.binningMode, in.zoomMode,
                             in.gateGroupHeight, in.partialGateRows) &&
        gateRowsUnsupported != nullptr) {
        *gateRowsUnsupported = true;
    }

    std::copy(in.nffInFrame.begin(), in.nffInFrame.end(), cfg.FrameMargins);
    const int32_t c = std::max(cfg.SpliceLines.ColumnCount, 0);
    const int32_t r = std::max(cfg.SpliceLines.RowCount, 0);
    if (in.fullGainArea) {
        // The area holds inclusive corners: width 3072 with 2 splice columns ends at column 3069.
        const int32_t area[4] = {0, 0, in.width - 1 - c, in.height - 1 - r};
        std::copy(area, area + 4, cfg.GainArea);
    } else {
        const int32_t area[4] = {in.gainKeyArea[0], in.gainKeyArea[1], in.gainKeyArea[2] - c, in.gainKeyArea[3] - r};
        std::copy(area, area + 4, cfg.GainArea);
    }

    // Every group but the last has one frame: three doses with 4 highest-dose frames give 1, 1, 4.
    // The generic pass relies on the multi-frame group being last.
    for (int32_t k = 0; k + 1 < in.doseCount; ++k) {
        cfg.FramesPerDose[k] = 1;
    }
    cfg.FramesPerDose[in.doseCount - 1] = in.highestDoseFrames;

    // Each array holds three pairs, and the configured even slot is copied to the odd slot after
    // it.
    for (int32_t* grid :
         {cfg.GridLengthX, cfg.GridLengthY, cfg.GridEdgeL, cfg.GridEdgeT, cfg.GridEdgeR, cfg.GridEdgeB}) {
        for (int k = 0; k < 3; ++k) {
            grid[2 * k + 1] = grid[2 * k];
        }
    }
    int32_t* dummies[4] = {cfg.DummyLeft, cfg.DummyTop, cfg.DummyRight, cfg.DummyBottom};
    for (int k = 0; k < 3; ++k) {
        std::array<int32_t, 4> margins{};
        for (int side = 0; side < 4; ++side) {
            // The extra margin is added before conversion and the in-frame part is taken off
            // afterwards. With 4 configured, 2 extra, 1 in frame and no converter, the odd slot
            // becomes 5.
            margins[side] = dummies[side][2 * k] + in.nffDummy[side];
        }
        const auto converted = Convert(in, margins);
        for (int side = 0; side < 4; ++side) {
            dummies[side][2 * k + 1] = converted[side] - in.nffInFrame[side];
        }
    }
    // This must follow the loop, because it replaces the slot 5 values written there. Slot 4 still
    // holds the configured values, and here no in-frame margin is subtracted.
    if (SubtractsGroupDarkFrame(in.productCode)) {
        const std::array<int32_t, 4> weak =
            in.weakCut6FromConfig
                ? std::array<int32_t, 4>{cfg.DummyLeft[4], cfg.DummyTop[4], cfg.DummyRight[4], cfg.DummyBottom[4]}
                : std::array<int32_t, 4>{4, 1, 4, 1};
        const auto converted = Convert(in, weak);
        for (int side = 0; side < 4; ++side) {
            dummies[side][5] = converted[side];
        }
    }
    int32_t* edges[4] = {cfg.Cfg_FullFieldEdgeLeft, cfg.Cfg_FullFieldEdgeTop, cfg.Cfg_FullFieldEdgeRight,
                         cfg.Cfg_FullFieldEdgeBottom};
    // The converter works on all four sides together, in the order left, top, right, bottom, so
    // the sides cannot be converted one by one.
    const auto convertedEdges = Convert(in, {edges[0][0], edges[1][0], edges[2][0], edges[3][0]});
    for (int side = 0; side < 4; ++side) {
        edges[side][1] = convertedEdges[side];
    }
    return ErrOk;
}

} // namespace finddefect
