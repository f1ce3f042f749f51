// Defaults and derived values of the defect search parameters.
#include "settings/FindDefectConfig.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "settings/CalibrationConfig.h"
#include "settings/ConfigPass.h"
#include "settings/ConfigReaders.h"
#include "settings/Utilities.h"

using settings::detail::ChooseParser;
using settings::detail::ConfigPass;
using settings::detail::RunPasses;

namespace {

// max(need - side, 0) without overflow for any side the host reports.
int32_t MarginShortfall(int32_t need, int32_t side)
{
    // Subtracting in 64 bits matters for extreme sides: need 4 and side -2147483648 give
    // 2147483652, which is clamped to 2147483647. In the ordinary case side 1 gives 3 and side 10
    // gives 0.
    const int64_t shortfall = static_cast<int64_t>(need) - side;
    return static_cast<int32_t>(std::clamp<int64_t>(shortfall, 0, std::numeric_limits<int32_t>::max()));
}

} // namespace

// Prepares the record for ReadFindDefectConfig, which only lays the values it finds over these.
// Calling it after the reader would discard the file's settings.
void FindDefectConfig::SetDefaults(int gridValue, int left, int top, int right, int bottom)
{
    Cfg_FindMethod = 2;
    Cfg_EnableFullField = false;
    Cfg_EnableOldStd = false;
    Cfg_ChamferingReplaceAreaLeft = -1;
    Cfg_ChamferingReplaceAreaTop = -1;
    Cfg_ChamferingReplaceAreaRight = -1;
    Cfg_ChamferingReplaceAreaBottom = -1;
    Cfg_FullFieldEdgeLeft[0] = 0;
    Cfg_FullFieldEdgeTop[0] = 0;
    Cfg_FullFieldEdgeRight[0] = 0;
    Cfg_FullFieldEdgeBottom[0] = 0;

    // All six entries start alike. Entry 4 gets its own values below; the reader later fills entry
    // 0 from the plain keys and entry 2 from the keys ending in 2.
    for (int i = 0; i < 6; ++i) {
        DummyLeft[i] = DummyTop[i] = DummyRight[i] = DummyBottom[i] = 0;
        GridLengthX[i] = GridLengthY[i] = 256;
        GridEdgeL[i] = GridEdgeT[i] = GridEdgeR[i] = GridEdgeB[i] = 0;
    }
    // Entry 4 only makes up what the frame margins lack: 4 on the left and right, 1 at the top and
    // bottom. Margins of 1 on the left and 6 on the right give DummyLeft[4] = 3 and DummyRight[4]
    // = 0.
    DummyLeft[4] = MarginShortfall(4, left);
    DummyTop[4] = MarginShortfall(1, top);
    DummyRight[4] = MarginShortfall(4, right);
    DummyBottom[4] = MarginShortfall(1, bottom);
    GridLengthX[4] = 64;
    // The callers pass host parameter 1016 here, or 0 if the host has no value. The reader has no
    // key for the grid lengths of entry 4, so this value and the 64 above survive the read.
    GridLengthY[4] = gridValue;
    Cfg_GridMinLengthX = 32;
    Cfg_GridMinLengthY = 32;

    Cfg_FindDefectMaxThreads = 4;
    Cfg_WeakCut6RoundNum = 2;
    Cfg_WeakCut6Method = 1;
    Cfg_WeakCut6GridLengthSameWith = 0;
    Cfg_WeakCut6KeepGateDividerGood = false;
    Cfg_FilterBadLinesByRound2 = false;
    Cfg_EnablePreGridPartition = false;
    Cfg_EnableOutputGridPartition = false;
    Cfg_EnableReadGridFromFile = false;

    // Entries without a default start from zero, so a key removed from the file takes no value
    // left over from an earlier read.
    std::fill(&HardCutMin[0][0], &HardCutMin[0][0] + kTableRows * 2, 0);
    std::fill(&HardCutMax[0][0], &HardCutMax[0][0] + kTableRows * 2, 0);
    // The list holds addresses, so the member tables themselves are cleared and not copies. A
    // table added here must have the same type as the others, or auto cannot be deduced.
    for (auto* table : {&WeakCutMin, &WeakCutMax, &WeakCutEdgeMin, &WeakCutEdgeMax, &WeakCutTrim})
        std::fill(&(*table)[0][0], &(*table)[0][0] + kTableRows * 2, 0.0f);
    // The second index selects the key set: 0 for keys without a suffix, 1 for those ending in 2.
    // Only the first hard cut row has non-zero defaults.
    for (int s = 0; s < 2; ++s) {
        HardCutMin[0][s] = 5000;
        HardCutMax[0][s] = 65000;
    }
    struct Preset {
        float min[2], max[2];
    };
    // Row n holds the defaults of the Cfg_StdWeakCut keys numbered n + 1. Row 2, for example,
    // belongs to Cfg_StdWeakCut3 and gives 6.0 in the first column and 6.5 in the second, for
    // minimum and maximum alike.
    static constexpr Preset kWeak[7] = {
        {{0.01f, 0.01f}, {6.0f, 6.0f}}, {{0.01f, 0.01f}, {6.0f, 6.0f}}, {{6.0f, 6.5f}, {6.0f, 6.5f}},
        {{6.0f, 6.0f}, {6.0f, 6.0f}},   {{7.0f, 7.0f}, {7.0f, 7.0f}},   {{6.0f, 6.0f}, {6.0f, 6.0f}},
        {{6.0f, 6.0f}, {6.0f, 6.0f}},
    };
    // The presets cover seven rows, while the reader accepts keys for nine; the last two stay zero
    // unless the file sets them.
    for (int row = 0; row < 7; ++row) {
        for (int s = 0; s < 2; ++s) {
            WeakCutMin[row][s] = kWeak[row].min[s];
            WeakCutMax[row][s] = kWeak[row].max[s];
        }
    }
    // Only rows 1 and 2, the keys numbered 2 and 3, have non-zero edge defaults. In row 2 minimum
    // and maximum coincide: 12 in the first column, 15 in the second.
    WeakCutEdgeMin[1][0] = WeakCutEdgeMin[1][1] = 0.001f;
    WeakCutEdgeMax[1][0] = WeakCutEdgeMax[1][1] = 10.0f;
    WeakCutEdgeMin[2][0] = WeakCutEdgeMax[2][0] = 12.0f;
    WeakCutEdgeMin[2][1] = WeakCutEdgeMax[2][1] = 15.0f;

    // None of the fields from here to the end has a key in the reader, so a file cannot change
    // these starting values. The pointer is just cleared; nothing is released.
    OffsetFrame = nullptr;
    BadLinePercent = 5;
    SplitHalves = false;
    GateRows.IsMask = 0;
    GateRows.ColumnCount = 0;
    GateRows.RowCount = 0;
}

namespace {

// Runs once per pass on the same record, so what the base pass stored is the starting point of the
// mode pass. The order inside matters too, because later steps use fields read earlier.
void ReadFindDefectPass(const ConfigPass& r, FindDefectConfig& f)
{
    r.Int("offset", "Cfg_Base", f.Cfg_Base);
    r.Bool("else", "Cfg_EnableFullField", f.Cfg_EnableFullField);
    r.Int("else", "Cfg_ChamferingLength", f.Cfg_ChamferingLength);
    r.Bool("defect", "Cfg_EnableOldStd", f.Cfg_EnableOldStd);
    r.Int("defect", "Cfg_FindMethod", f.Cfg_FindMethod);
    r.Int("defect", "Cfg_ChamferingReplaceAreaLeft", f.Cfg_ChamferingReplaceAreaLeft);
    r.Int("defect", "Cfg_ChamferingReplaceAreaTop", f.Cfg_ChamferingReplaceAreaTop);
    r.Int("defect", "Cfg_ChamferingReplaceAreaRight", f.Cfg_ChamferingReplaceAreaRight);
    r.Int("defect", "Cfg_ChamferingReplaceAreaBottom", f.Cfg_ChamferingReplaceAreaBottom);
    r.Int("defect", "Cfg_FindDefectMaxThreads", f.Cfg_FindDefectMaxThreads);
    r.Int("defect", "Cfg_WeakCut6RoundNum", f.Cfg_WeakCut6RoundNum);
    r.Int("defect", "Cfg_WeakCut6Method", f.Cfg_WeakCut6Method);
    r.Int("defect", "Cfg_WeakCut6GridLengthSameWith", f.Cfg_WeakCut6GridLengthSameWith);
    r.Bool("defect", "Cfg_WeakCut6KeepGateDividerGood", f.Cfg_WeakCut6KeepGateDividerGood);
    r.Bool("defect", "Cfg_FilterBadLinesByRound2", f.Cfg_FilterBadLinesByRound2);
    r.Bool("defect", "Cfg_EnablePreGridPartition", f.Cfg_EnablePreGridPartition);
    r.Bool("defect", "Cfg_EnableOutputGridPartition", f.Cfg_EnableOutputGridPartition);
    r.Bool("defect", "Cfg_EnableReadGridFromFile", f.Cfg_EnableReadGridFromFile);

    r.Int("defect", "Cfg_FullFieldEdgeTop", f.Cfg_FullFieldEdgeTop[0]);
    r.Int("defect", "Cfg_FullFieldEdgeBottom", f.Cfg_FullFieldEdgeBottom[0]);
    r.Int("defect", "Cfg_FullFieldEdgeLeft", f.Cfg_FullFieldEdgeLeft[0]);
    r.Int("defect", "Cfg_FullFieldEdgeRight", f.Cfg_FullFieldEdgeRight[0]);
    // These keys replace the shortfalls that SetDefaults worked out for entry 4 from the frame
    // margins.
    r.Int("defect", "Cfg_WeakCut6DummyTop", f.DummyTop[4]);
    r.Int("defect", "Cfg_WeakCut6DummyBottom", f.DummyBottom[4]);
    r.Int("defect", "Cfg_WeakCut6DummyLeft", f.DummyLeft[4]);
    r.Int("defect", "Cfg_WeakCut6DummyRight", f.DummyRight[4]);
    r.Int("defect", "Cfg_DummyLineTop", f.DummyTop[0]);
    r.Int("defect", "Cfg_DummyLineBottom", f.DummyBottom[0]);
    r.Int("defect", "Cfg_DummyLineLeft", f.DummyLeft[0]);
    r.Int("defect", "Cfg_DummyLineRight", f.DummyRight[0]);
    r.Int("defect", "Cfg_GridEdgeL", f.GridEdgeL[0]);
    r.Int("defect", "Cfg_GridEdgeT", f.GridEdgeT[0]);
    r.Int("defect", "Cfg_GridEdgeR", f.GridEdgeR[0]);
    r.Int("defect", "Cfg_GridEdgeB", f.GridEdgeB[0]);
    r.Int("defect", "Cfg_DummyLineTop2", f.DummyTop[2]);
    r.Int("defect", "Cfg_DummyLineBottom2", f.DummyBottom[2]);
    r.Int("defect", "Cfg_DummyLineLeft2", f.DummyLeft[2]);
    r.Int("defect", "Cfg_DummyLineRight2", f.DummyRight[2]);

    // The key for one axis wins, and the shared key is tried only when it is absent. With
    // Cfg_GridLength=128 and Cfg_GridLengthX=64, X becomes 64 and Y 128. The minimum lengths
    // follow the same rule.
    if (!r.Int("defect", "Cfg_GridLengthX", f.GridLengthX[0]))
        r.Int("defect", "Cfg_GridLength", f.GridLengthX[0]);
    if (!r.Int("defect", "Cfg_GridLengthY", f.GridLengthY[0]))
        r.Int("defect", "Cfg_GridLength", f.GridLengthY[0]);
    if (!r.Int("defect", "Cfg_GridMinLengthX", f.Cfg_GridMinLengthX))
        r.Int("defect", "Cfg_GridMinLength", f.Cfg_GridMinLengthX);
    if (!r.Int("defect", "Cfg_GridMinLengthY", f.Cfg_GridMinLengthY))
        r.Int("defect", "Cfg_GridMinLength", f.Cfg_GridMinLengthY);
    // Entry 2 tries its own key, then the shared second key, and finally copies entry 0. This must
    // stay below the reads of entry 0: with only Cfg_GridLengthX=128 in the file the copy gives
    // 128, whereas earlier it would pick up the default 256.
    if (!r.Int("defect", "Cfg_GridLengthX2", f.GridLengthX[2]) && !r.Int("defect", "Cfg_GridLength2", f.GridLengthX[2]))
        f.GridLengthX[2] = f.GridLengthX[0];
    if (!r.Int("defect", "Cfg_GridLengthY2", f.GridLengthY[2]) && !r.Int("defect", "Cfg_GridLength2", f.GridLengthY[2]))
        f.GridLengthY[2] = f.GridLengthY[0];
    // The edges have no shared key and fall back directly to entry 0. The Cfg_DummyLine keys
    // ending in 2 have no such fallback.
    if (!r.Int("defect", "Cfg_GridEdgeL2", f.GridEdgeL[2]))
        f.GridEdgeL[2] = f.GridEdgeL[0];
    if (!r.Int("defect", "Cfg_GridEdgeT2", f.GridEdgeT[2]))
        f.GridEdgeT[2] = f.GridEdgeT[0];
    if (!r.Int("defect", "Cfg_GridEdgeR2", f.GridEdgeR[2]))
        f.GridEdgeR[2] = f.GridEdgeR[0];
    if (!r.Int("defect", "Cfg_GridEdgeB2", f.GridEdgeB[2]))
        f.GridEdgeB[2] = f.GridEdgeB[0];

    // The longest name built here, such as Cfg_StdWeakCut9EdgeMin2, takes 23 characters and a
    // terminator, so 64 bytes leave ample room.
    char key[64];
    for (int s = 0; s < 2; ++s) {
        const char* suffix = s == 0 ? "" : "2";
        // Key numbers start at 1 and table rows at 0, hence row - 1. Cfg_StdHardCut2Max2 is built
        // with row 2 and s 1 and lands in HardCutMax[1][1].
        for (int row = 1; row <= 2; ++row) {
            FormatNarrow(key, sizeof key, "%s%dMin%s", "Cfg_StdHardCut", row, suffix);
            r.Int("defect", key, f.HardCutMin[row - 1][s]);
            FormatNarrow(key, sizeof key, "%s%dMax%s", "Cfg_StdHardCut", row, suffix);
            r.Int("defect", key, f.HardCutMax[row - 1][s]);
        }
        // Writes up to row index 8, so the tables need at least nine rows.
        for (int row = 1; row <= 9; ++row) {
            FormatNarrow(key, sizeof key, "%s%dMin%s", "Cfg_StdWeakCut", row, suffix);
            r.Float("defect", key, f.WeakCutMin[row - 1][s]);
            FormatNarrow(key, sizeof key, "%s%dMax%s", "Cfg_StdWeakCut", row, suffix);
            r.Float("defect", key, f.WeakCutMax[row - 1][s]);
            FormatNarrow(key, sizeof key, "%s%dEdgeMin%s", "Cfg_StdWeakCut", row, suffix);
            r.Float("defect", key, f.WeakCutEdgeMin[row - 1][s]);
            FormatNarrow(key, sizeof key, "%s%dEdgeMax%s", "Cfg_StdWeakCut", row, suffix);
            r.Float("defect", key, f.WeakCutEdgeMax[row - 1][s]);
            FormatNarrow(key, sizeof key, "%s%dTrim%s", "Cfg_StdWeakCut", row, suffix);
            r.Float("defect", key, f.WeakCutTrim[row - 1][s]);
        }
    }

    // Must follow the loops, since for method 8 these keys take precedence over the second-column
    // values of Cfg_StdWeakCut4 just read. The method itself was read near the top of this pass.
    if (f.Cfg_FindMethod == 8) {
        r.Float("defect", "Cfg_StdWeakCut4MM2", f.WeakCutMin[3][1]);
        r.Float("defect", "Cfg_StdWeakCut4D2", f.WeakCutMax[3][1]);
        r.Float("defect", "Cfg_StdWeakCut4L2", f.WeakCutEdgeMin[3][1]);
        r.Float("defect", "Cfg_StdWeakCut4G2", f.WeakCutEdgeMax[3][1]);
        // The integer goes into a hard cut row that the numbered keys, which stop at row index 1,
        // do not reach.
        r.Int("defect", "Cfg_StdWeakCut4S2", f.HardCutMin[6][1]);
    }
}

} // namespace

bool ReadFindDefectConfig(FindDefectConfig* findDefect, CalibrationConfig* config, const char* section)
{
    if (findDefect == nullptr || config == nullptr)
        return false;
    // Resolving a null section relies on the mode flags in config, so they have to be up to date
    // before the call.
    const std::string mode = section != nullptr ? std::string(section) : ModeSectionName(config);
    // ChooseParser may load into this object and return a pointer to it, so it has to live until
    // the passes are done.
    CIniParser fresh;
    const CIniParser* ini = ChooseParser(config->CalibIni, config->CalibPath, config->EnableUpdateIni, fresh);
    if (ini != nullptr)
        RunPasses(*ini, mode, [&](const ConfigPass& r) { ReadFindDefectPass(r, *findDefect); });

    FindDefectConfig& f = *findDefect;
    // Done once after both passes, so a negative value from either section ends up as 0:
    // Cfg_DummyLineLeft=-3 gives DummyLeft[0] = 0. These are the entries that file keys can write.
    for (int entry : {0, 2, 4}) {
        for (int32_t* array : {f.DummyLeft, f.DummyTop, f.DummyRight, f.DummyBottom, f.GridEdgeL, f.GridEdgeR})
            array[entry] = std::max(array[entry], 0);
    }
    // False means there was no parser to read from; the record then keeps its earlier values,
    // apart from the clamping above.
    return ini != nullptr;
}
