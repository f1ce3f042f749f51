// Readers that fill the configuration from calib.ini and gr.ini.
#include "settings/ConfigReaders.h"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include "settings/ConfigPass.h"
#include "settings/Utilities.h"

using settings::detail::AtLeast;
using settings::detail::ChooseParser;
using settings::detail::ConfigPass;
using settings::detail::Limit;
using settings::detail::RunPasses;

namespace {

// Picks the section for the second read pass. A null section means "derive it from the mode
// flags", while a non-null empty string is kept as it is and means "no mode pass". ReadCalibConfig
// relies on that difference when it hands its resolved mode on to the defect and gr readers: an
// empty result stays empty instead of being derived again.
std::string ResolveMode(const CalibrationConfig* config, const char* section)
{
    return section != nullptr ? std::string(section) : ModeSectionName(config);
}

// A key of the dynamic mode: its field starts in the base pass from the value of the field it
// varies, then is read like any key.
template <typename T>
void ReadDynamic(const ConfigPass& r, std::string_view section, std::string_view key, T& field, const T& base)
{
    // Seeding happens in the base pass only. If the base section has Cfg_DoseCount=5 and no
    // dynamic key, DoseCount_dynamic becomes 5; a mode section that then sets Cfg_DoseCount=8
    // changes DoseCount to 8 but leaves the dynamic field at 5, unless it also carries
    // Cfg_DoseCount_dynamic.
    if (r.First())
        field = base;
    // The branch is chosen at compile time because Bool and Int take their target by reference to
    // exactly bool or int32_t; the untaken call would not compile for the other type.
    if constexpr (std::is_same_v<T, bool>)
        r.Bool(section, key, field);
    else
        r.Int(section, key, field);
}

// ---- calib.ini ----

void ReadOffsetGainGhostElse(const ConfigPass& r, CalibrationConfig& c)
{
    // Nothing is reset before these reads: a key that is absent leaves the field as it was, which
    // is the preset in the base pass and the base section's value in the mode pass. Range checks
    // wait for ApplyCalibLimits, so out-of-range values can be seen by the readers that run later
    // in the same pass.
    r.Int("offset", "Cfg_GenPreOffsetTmplMinSpaceMB", c.GenPreOffsetTmplMinSpaceMB);
    r.Int("offset", "Cfg_Base", c.Base);
    r.Int("offset", "Cfg_PreOffsetTotalFrames", c.PreOffsetTotalFrames);

    r.Int("gain", "Cfg_GenGainTmplMinSpaceMB", c.GenGainTmplMinSpaceMB);
    // Two keys fill the same field, and the order decides which one wins: with
    // Cfg_CalcGainValueByMedian=1 and Cfg_CalcGainValueMethod=2 in one section the result is 2.
    // The first key counts only where the second is missing.
    r.Int("gain", "Cfg_CalcGainValueByMedian", c.CalcGainValueMethod);
    r.Int("gain", "Cfg_CalcGainValueMethod", c.CalcGainValueMethod);
    r.Bool("gain", "Cfg_MedianGainDummyInGrid", c.MedianGainDummyInGrid);
    r.Int("gain", "Cfg_MedianGainGridWidth", c.MedianGainGridWidth);
    r.Int("gain", "Cfg_MedianGainGridHeight", c.MedianGainGridHeight);
    r.Int("gain", "Cfg_MedianGainMaxThreads", c.MedianGainMaxThreads);
    r.Int("gain", "Cfg_FixedGainReferenceVal", c.FixedGainReferenceVal);
    r.Int("gain", "Cfg_MaxGainPoints", c.MaxGainPoints);
    r.Int("gain", "Cfg_MaxGainFramesInPoint", c.MaxGainFramesInPoint);
    r.Int("gain", "Cfg_MethodOfMultiGain", c.MethodOfMultiGain);
    r.Int("gain", "Cfg_LastDefectInGainGroups", c.LastDefectInGainGroups);
    // Key area values are offsets from the frame centre, so negative numbers are legal and
    // ApplyCalibLimits leaves them alone.
    r.Int("gain", "Cfg_GainKeyAreaBeginX", c.KeyAreas.GainKeyArea.BeginX);
    r.Int("gain", "Cfg_GainKeyAreaBeginY", c.KeyAreas.GainKeyArea.BeginY);
    r.Int("gain", "Cfg_GainKeyAreaEndX", c.KeyAreas.GainKeyArea.EndX);
    r.Int("gain", "Cfg_GainKeyAreaEndY", c.KeyAreas.GainKeyArea.EndY);
    SpliceGainConfig& s = c.SpliceGain;
    r.Bool("gain", "Cfg_EnableSpliceGain", s.EnableSpliceGain);
    r.Bool("gain", "Cfg_EnableSpliceGain4Prev", s.EnableSpliceGain4Prev);
    r.Double("gain", "Cfg_SpliceGainObjThreshold", s.SpliceGainObjThreshold);
    r.Int("gain", "Cfg_SpliceGainLsbThreshold", s.SpliceGainLsbThreshold);
    r.Int("gain", "Cfg_SpliceGainGradsCoeff", s.SpliceGainGradsCoeff);
    r.Int("gain", "Cfg_SpliceGainGradsDifferenceThreshold", s.SpliceGainGradsDifferenceThreshold);
    r.Int("gain", "Cfg_SpliceGainLsbDifference1Threshold", s.SpliceGainLsbDifference1Threshold);
    r.Int("gain", "Cfg_SpliceGainLsbDifference2Threshold", s.SpliceGainLsbDifference2Threshold);
    r.Int("gain", "Cfg_SpliceGainLsbDifference3Threshold", s.SpliceGainLsbDifference3Threshold);
    r.Int("gain", "Cfg_SpliceGainAvoidLsbMin", s.SpliceGainAvoidLsbMin);
    r.Int("gain", "Cfg_SpliceGainAvoidLsbMax", s.SpliceGainAvoidLsbMax);
    r.Int("gain", "Cfg_SpliceGainFitFactors", s.SpliceGainFitFactors);
    r.Bool("gain", "Cfg_EnableDoMultipleGainByLibrary", s.EnableDoMultipleGainByLibrary);

    r.Bool("ghost", "Cfg_EnableGhost", c.EnableGhost);
    // GhostMethod has to be known before ReadGhostCoefficients runs in the same pass, since it
    // decides whether a preset coefficient column is loaded.
    r.Int("ghost", "Cfg_GhostMethod", c.GhostMethod);
    // The key is matched as text against the INI file, so its spelling is part of the file format;
    // correcting it here would make existing files lose the setting. The same goes for "parellel"
    // and "Corrction" in other keys.
    r.Int("ghost", "Cfg_GhostSmoothRaidus", c.GhostSmoothRaidus);
    r.Double("ghost", "Cfg_GhostIntervalTime", c.GhostIntervalTime);
    r.Int("ghost", "Cfg_GhostDelayFrames", c.GhostDelayFrames);

    r.Bool("else", "Cfg_EnableSaveStepImg", c.EnableSaveStepImg);
    r.Bool("else", "Cfg_EnableSaveGhostTestData", c.EnableSaveGhostTestData);
    // ReadNonFullField tests this flag later in the same pass, so the key must be read before it.
    r.Bool("else", "Cfg_EnableFullField", c.EnableFullField);
    r.Int("else", "Cfg_MinIdleTimeBeforeGenTempl", c.MinIdleTimeBeforeGenTempl);
    r.Bool("else", "Cfg_EnableDoOffsetWithGain", c.EnableDoOffsetWithGain);
    r.Bool("else", "Cfg_EnableCalcAvgValueOfImage", c.EnableCalcAvgValueOfImage);
    r.Bool("else", "Cfg_EnableHighestThreadPriority", c.EnableHighestThreadPriority);
    r.Int("else", "Cfg_ConciseCaliTotalFrames", c.ConciseCaliTotalFrames);
    r.Bool("else", "Cfg_EnableMicrophonyRemoval", c.EnableMicrophonyRemoval);
    r.Double("else", "Cfg_LagThresholdPre", c.LagThresholdPre);
    r.Double("else", "Cfg_LagThresholdPost", c.LagThresholdPost);
    r.Int("else", "Cfg_MaxRoiThreshold", c.MaxRoiThreshold);
    r.Float("else", "Cfg_FsyncLag", c.FsyncLag);
    r.Bool("else", "Cfg_EnableOriginalDarkImage", c.EnableOriginalDarkImage);
    r.Int("else", "Cfg_FsyncLossOffsetCorrectRemedy", c.FsyncLossOffsetCorrectRemedy);
    r.Bool("else", "Cfg_EnableDynLag", c.EnableDynLag);
    r.Int("else", "Cfg_DynLagKeyFrameCnt", c.DynLagKeyFrameCnt);
    r.Double("else", "Cfg_DynLagFramerateMinRatio", c.DynLagFramerateMinRatio);
    r.Double("else", "Cfg_DynLagFramerateMaxRatio", c.DynLagFramerateMaxRatio);
    r.Bool("else", "Cfg_EnableFillDummy", c.EnableFillDummy);
    r.Bool("else", "Cfg_EnableCalibrationByFlatImage", c.EnableCalibrationByFlatImage);
    r.Bool("else", "Cfg_EnableDenoise", c.EnableDenoise);
    r.Bool("else", "Cfg_EnableTdiSpliceCorrection", c.EnableTdiSpliceCorrection);
    r.Bool("else", "Cfg_EnableFinalImageAvg", c.EnableFinalImageAvg);
    r.Int("else", "Cfg_DefKeyAreaBeginX", c.KeyAreas.DefKeyArea.BeginX);
    r.Int("else", "Cfg_DefKeyAreaBeginY", c.KeyAreas.DefKeyArea.BeginY);
    r.Int("else", "Cfg_DefKeyAreaEndX", c.KeyAreas.DefKeyArea.EndX);
    r.Int("else", "Cfg_DefKeyAreaEndY", c.KeyAreas.DefKeyArea.EndY);
    r.Int("else", "Cfg_JudgeExposureGridCnt", c.JudgeExposureGridCnt);
    r.Int("else", "Cfg_JudgeExposureThreshold", c.JudgeExposureThreshold);
    r.Int("else", "Cfg_ChamferingLength", c.ChamferingLength);
    r.Bool("else", "Cfg_EnableFillChamfering", c.EnableFillChamfering);
    r.Bool("else", "Cfg_EnableCompensate3NLines", c.EnableCompensate3NLines);
    r.Int("else", "Cfg_Compensate3NLinesThreshLow", c.Compensate3NLinesThreshLow);
    r.Int("else", "Cfg_Compensate3NLinesThreshHigh", c.Compensate3NLinesThreshHigh);
    r.Int("else", "Cfg_Compensate3NLinesMaxDelta", c.Compensate3NLinesMaxDelta);
    r.Bool("else", "Cfg_EnableTimeStatisticOfPrepareCorrection", c.EnableTimeStatisticOfPrepareCorrection);
    r.Bool("else", "Cfg_EnableTimeStatisticOfPushImage", c.EnableTimeStatisticOfPushImage);
    r.Bool("else", "Cfg_EnableTimeStatisticOfCorrctionFinished", c.EnableTimeStatisticOfCorrctionFinished);
    r.Bool("else", "Cfg_EnableTimeStatisticOfDoingOffset", c.EnableTimeStatisticOfDoingOffset);
    r.Bool("else", "Cfg_EnableTimeStatisticOfDoingGain", c.EnableTimeStatisticOfDoingGain);
    r.Bool("else", "Cfg_EnableTimeStatisticOfDoingDefect", c.EnableTimeStatisticOfDoingDefect);
}

// Runs after ReadOffsetGainGhostElse in each pass, because the dynamic fields at its end are
// seeded from the offset and gain fields read there. In turn it must run before ReadOdml, which
// may take its first values from the clipping fields.
void ReadClippingAndLanes(const ConfigPass& r, CalibrationConfig& c)
{
    r.Bool("clipping", "Cfg_EnableClipping", c.EnableClipping);
    r.Int("clipping", "Cfg_ClippingMethod", c.ClippingMethod);
    r.Bool("clipping", "Cfg_EnableLowClipping", c.EnableLowClipping);
    r.Int("clipping", "Cfg_LowClippingValue", c.LowClippingValue);

    // The pair is held by reference, so the loop below writes straight into the configuration; a
    // copy would lose the values read.
    struct Lane {
        const char* autoKey;
        const char* countKey;
        ParallelLanesPair& pair;
    };
    ParallelLanesConfig& p = c.ParallelLanes;
    // A further correction kind needs a pair in ParallelLanesConfig and one row here; the loop
    // picks it up without change.
    const Lane lanes[] = {
        {"Cfg_AutoParellelLanesOfOffset", "Cfg_ParellelLanesOfOffset", p.Offset},
        {"Cfg_AutoParellelLanesOfGain", "Cfg_ParellelLanesOfGain", p.Gain},
        {"Cfg_AutoParellelLanesOfOffsetAndGain", "Cfg_ParellelLanesOfOffsetAndGain", p.OffsetAndGain},
        {"Cfg_AutoParellelLanesOfGhost", "Cfg_ParellelLanesOfGhost", p.Ghost},
        {"Cfg_AutoParellelLanesOfClipping", "Cfg_ParellelLanesOfClipping", p.Clipping},
    };
    for (const Lane& lane : lanes) {
        r.Bool("parellel", lane.autoKey, lane.pair.Auto);
        r.Int("parellel", lane.countKey, lane.pair.Lanes);
    }

    // A local receives the common value so that both clipping fields change together, and only
    // when the key exists.
    int32_t clipping = 0;
    // Within one section Cfg_ClippingValue overrides the separate pre and post keys, which are
    // then not even read. The choice is made anew in each pass: with Cfg_ClippingValue=60000 in
    // the base section and only Cfg_ClippingPreValue=50000 in the mode section, the result is pre
    // 50000 and post 60000.
    if (r.Int("clipping", "Cfg_ClippingValue", clipping)) {
        c.ClippingPreValue = clipping;
        c.ClippingPostValue = clipping;
    } else {
        r.Int("clipping", "Cfg_ClippingPreValue", c.ClippingPreValue);
        r.Int("clipping", "Cfg_ClippingPostValue", c.ClippingPostValue);
    }

    // The setting applies to the dynamic mode alone. Outside it the field is forced to false,
    // whatever the preset or the file says. DynamicActive comes from the host and must be set
    // before the read.
    if (c.Modes.DynamicActive)
        r.Bool("gain", "Cfg_EconomizeGainMemory", c.EconomizeGainMemory);
    else
        c.EconomizeGainMemory = false;

    // These seeds must follow the reads of their base fields; moved earlier, they would copy the
    // presets instead of the values from the file.
    ReadDynamic(r, "offset", "Cfg_PreOffsetTotalFrames_dynamic", c.PreOffsetTotalFrames_dynamic,
                c.PreOffsetTotalFrames);
    // The dynamic variant is seeded from CalcGainValueMethod, so it starts from whichever of the
    // two base keys won.
    ReadDynamic(r, "gain", "Cfg_CalcGainValueByMedian_dynamic", c.CalcGainValueByMedian_dynamic, c.CalcGainValueMethod);
    ReadDynamic(r, "gain", "Cfg_MaxGainPoints_dynamic", c.MaxGainPoints_dynamic, c.MaxGainPoints);
    ReadDynamic(r, "gain", "Cfg_MaxGainFramesInPoint_dynamic", c.MaxGainFramesInPoint_dynamic, c.MaxGainFramesInPoint);
}

// The eight non-full-field keys (with suffix) into the two temporaries, in the file's order,
// stopping at the first missing key; true when all eight were found.
bool ReadNffKeys(const ConfigPass& r, const std::string& suffix, MarginRect& dummy, MarginRect& info)
{
    // The table binds each key to a member of the caller's temporaries, not to the configuration,
    // so an incomplete set can be dropped.
    const struct {
        const char* key;
        int32_t* target;
    } keys[] = {
        {"Cfg_NFFDummyTop", &dummy.Top},      {"Cfg_NFFDummyBottom", &dummy.Bottom},
        {"Cfg_NFFDummyLeft", &dummy.Left},    {"Cfg_NFFDummyRight", &dummy.Right},
        {"Cfg_NFFInfoDummyTop", &info.Top},   {"Cfg_NFFInfoDummyBottom", &info.Bottom},
        {"Cfg_NFFInfoDummyLeft", &info.Left}, {"Cfg_NFFInfoDummyRight", &info.Right},
    };
    for (const auto& k : keys) {
        // An early exit leaves the temporaries partly overwritten: if the sixth key is missing,
        // the first five targets already hold new values. Callers must therefore use them only
        // after a true result.
        if (!r.Int("non-full-field", std::string(k.key) + suffix, *k.target))
            return false;
    }
    return true;
}

// Takes the margins as complete sets: either all eight keys of a set are present and replace both
// rectangles, or the previous rectangles stay. Mixing sides from different sets would describe a
// frame that no section defines.
void ReadNonFullField(const ConfigPass& r, CalibrationConfig& c)
{
    // Full-field operation skips the margin keys of this pass. The flag is the one just read, so a
    // mode section can switch it for its own pass; margins stored by the base pass are not undone.
    if (c.EnableFullField)
        return;
    MarginRect dummy{};
    MarginRect info{};
    if (ReadNffKeys(r, "", dummy, info)) {
        c.NonFullField.NFFDummy = dummy;
        c.NonFullField.NFFInfoDummy = info;
    }
    // The "_gos" set is tried second so that it replaces the plain set of the same section.
    // Reusing the temporaries is harmless, as a true result means all eight values were
    // overwritten. Across passes the later one wins: a complete plain set in the mode section
    // replaces a "_gos" set from the base section.
    if (c.Modes.GosActive && ReadNffKeys(r, "_gos", dummy, info)) {
        c.NonFullField.NFFDummy = dummy;
        c.NonFullField.NFFInfoDummy = info;
    }
}

void ReadGhostCoefficients(const ConfigPass& r, CalibrationConfig& c)
{
    using G = GhostCoefficients;
    // Method 1 brings its own numbers for the Base column, in row order A, B, C, D, K; the post
    // columns keep their values. They are written before the keys are read, so a key in the
    // section being read can still replace a single coefficient. This runs in each pass, so the
    // mode pass starts the Base column from these numbers again.
    if (c.GhostMethod == 1) {
        static constexpr double kMethod1[G::RowCount] = {-10.29, -1.577, 0.7269, 0.0, 1.03};
        for (int row = 0; row < G::RowCount; ++row)
            c.Ghost.Values[row][G::Base] = kMethod1[row];
    }
    static const char* const kRows[G::RowCount] = {"A", "B", "C", "D", "K"};
    // Prefix and suffix are indexed by column and the row letter goes between them, so these
    // tables must keep the order of the enums in GhostCoefficients.
    static const char* const kPrefix[G::ColumnCount] = {"Cfg_Ghost", "Cfg_PostGhost", "Cfg_PostGhost", "Cfg_PostGhost"};
    static const char* const kSuffix[G::ColumnCount] = {"", "", "_7_1", "_7_2"};
    for (int column = 0; column < G::ColumnCount; ++column) {
        for (int row = 0; row < G::RowCount; ++row) {
            // For column Post_7_1 and row C this gives "Cfg_PostGhostC_7_1"; for column Base and
            // row K it gives "Cfg_GhostK".
            const std::string key = std::string(kPrefix[column]) + kRows[row] + kSuffix[column];
            r.Double("ghost", key, c.Ghost.Values[row][column]);
        }
    }
}

// Must run after ReadClippingAndLanes in the same pass, because an unset first Pro value is taken
// from the clipping fields.
void ReadOdml(const ConfigPass& r, CalibrationConfig& c)
{
    r.Bool("od-ml", "Cfg_EnableOdml", c.EnableOdml);
    // While the switch is off the other keys are not looked at. If only the mode section turns it
    // on, the base pass has skipped its "od-ml" keys, so the fields hold their presets plus what
    // the mode section sets.
    if (!c.EnableOdml)
        return;
    OdmlParams& o = c.Odml;
    r.Bool("od-ml", "Cfg_OdmlEnableWhenDark", c.OdmlEnableWhenDark);
    r.Bool("od-ml", "Cfg_OdmlEnableWhenGenOffset", c.OdmlEnableWhenGenOffset);
    r.Bool("od-ml", "Cfg_OdmlEnableWhenGenGain", c.OdmlEnableWhenGenGain);
    r.Bool("od-ml", "Cfg_OdmlEnableWhenGenDefect", c.OdmlEnableWhenGenDefect);
    r.Bool("od-ml", "Cfg_OdmlEnableP", o.EnableP);
    r.Bool("od-ml", "Cfg_OdmlEnableW", o.EnableW);
    r.Bool("od-ml", "Cfg_OdmlIsFirstP", o.IsFirstP);
    r.Bool("od-ml", "Cfg_OdmlIsDual", o.IsDual);
    r.Bool("od-ml", "Cfg_OdmlEnableControlTrailing", o.EnableControlTrailing);
    r.Bool("od-ml", "Cfg_OdmlEnableAutoProcessors", o.EnableAutoProcessors);
    r.Int("od-ml", "Cfg_OdmlProcessorNum", o.ProcessorNum);
    r.Int("od-ml", "Cfg_OdmlWK", o.WK);
    r.Int("od-ml", "Cfg_OdmlWL", o.WL);
    r.Int("od-ml", "Cfg_OdmlWPK", o.WPK);
    r.Double("od-ml", "Cfg_OdmlWPT", o.WPT);

    // These fields are one byte wide and go through LowBits, which wraps instead of limiting: -1
    // is stored as 255 and 256 as 0.
    const struct {
        const char* key;
        uint8_t* field;
    } bytes[] = {
        {"Cfg_OdmlProX", &o.ProX}, {"Cfg_OdmlProY", &o.ProY}, {"Cfg_OdmlPP", &o.PP},     {"Cfg_OdmlPPA", &o.PPA},
        {"Cfg_OdmlPPB", &o.PPB},   {"Cfg_OdmlPS", &o.PS},     {"Cfg_OdmlWA", &o.WA},     {"Cfg_OdmlWB", &o.WB},
        {"Cfg_OdmlWC", &o.WC},     {"Cfg_OdmlWD", &o.WD},     {"Cfg_OdmlWP", &o.WP},     {"Cfg_OdmlWPA", &o.WPA},
        {"Cfg_OdmlWPB", &o.WPB},   {"Cfg_OdmlWPC", &o.WPC},   {"Cfg_OdmlWPC2", &o.WPC2}, {"Cfg_OdmlWPD", &o.WPD},
        {"Cfg_OdmlWPD2", &o.WPD2}, {"Cfg_OdmlWPF", &o.WPF},   {"Cfg_OdmlWPG", &o.WPG},
    };
    for (const auto& b : bytes)
        r.LowBits("od-ml", b.key, *b.field);

    // The longest key built here, "Cfg_OdmlPro_4", needs 14 characters with its terminator. Check
    // the size again before adding a longer name.
    char key[32];
    for (int k = 1; k <= 4; ++k) {
        FormatNarrow(key, sizeof key, "Cfg_OdmlPro_%d", k);
        // Keys count from 1 and the arrays from 0, so Cfg_OdmlPro_1 lands in Pro[0].
        r.LowBits("od-ml", key, o.Pro[k - 1]);
    }
    // Zero in Pro[0] means "not given", and the clipping values step in. With pre 60000 and post
    // 50000 the first three entries become 60000, 50000, 0; with both at 60000 they start 60000, 0
    // and Pro[2] is left as read. Pro[3] is not touched. A nonzero result of the base pass counts
    // as given in the mode pass.
    if (o.Pro[0] == 0) {
        // The clipping values have not been through ApplyCalibLimits yet, so they are limited
        // here. A plain cast would wrap 70000 to 4464; this yields 65535, and a negative value
        // yields 0.
        const auto toU16 = [](int32_t v) { return static_cast<uint16_t>(std::clamp<int32_t>(v, 0, 65535)); };
        o.Pro[0] = toU16(c.ClippingPreValue);
        if (c.ClippingPreValue != c.ClippingPostValue) {
            o.Pro[1] = toU16(c.ClippingPostValue);
            o.Pro[2] = 0;
        } else {
            o.Pro[1] = 0;
        }
    }
    // PK is read as a full integer and PT as a double, while PA, PB, PF and PG keep just the low
    // bits that fit their fields.
    for (int k = 1; k <= 4; ++k) {
        FormatNarrow(key, sizeof key, "Cfg_OdmlPK_%d", k);
        r.Int("od-ml", key, o.PK[k - 1]);
        FormatNarrow(key, sizeof key, "Cfg_OdmlPT_%d", k);
        r.Double("od-ml", key, o.PT[k - 1]);
        FormatNarrow(key, sizeof key, "Cfg_OdmlPA_%d", k);
        r.LowBits("od-ml", key, o.PA[k - 1]);
        FormatNarrow(key, sizeof key, "Cfg_OdmlPB_%d", k);
        r.LowBits("od-ml", key, o.PB[k - 1]);
        FormatNarrow(key, sizeof key, "Cfg_OdmlPF_%d", k);
        r.LowBits("od-ml", key, o.PF[k - 1]);
        FormatNarrow(key, sizeof key, "Cfg_OdmlPG_%d", k);
        r.LowBits("od-ml", key, o.PG[k - 1]);
    }
}

// Brings the values into their permitted ranges after both passes, so that presets, base values
// and mode values are all covered. The base and dynamic fields are limited separately, since each
// may come from its own key. For example, PreOffsetTotalFrames 0 becomes 1 and 5000 becomes 1024,
// and a MaxGainFramesInPoint of 1 becomes 2. Fields not listed keep what the file gave.
void ApplyCalibLimits(CalibrationConfig& c)
{
    Limit(c.PreOffsetTotalFrames, 1, 1024);
    Limit(c.PreOffsetTotalFrames_dynamic, 1, 1024);
    AtLeast(c.MaxGainPoints, 1);
    AtLeast(c.MaxGainPoints_dynamic, 1);
    AtLeast(c.MaxGainFramesInPoint, 2);
    AtLeast(c.MaxGainFramesInPoint_dynamic, 2);
    Limit(c.FixedGainReferenceVal, 0, 65535);
    Limit(c.GhostSmoothRaidus, 0, 12);
    Limit(c.MinIdleTimeBeforeGenTempl, 0, 1000000);
    Limit(c.GenPreOffsetTmplMinSpaceMB, 0, 1000000);
    Limit(c.GenGainTmplMinSpaceMB, 0, 1000000);
    Limit(c.ClippingPreValue, 0, 65535);
    Limit(c.ClippingPostValue, 0, 65535);
    Limit(c.JudgeExposureGridCnt, 1, 1024);
    Limit(c.JudgeExposureThreshold, 1, 65535);
    Limit(c.GhostDelayFrames, 1, 1024);
    Limit(c.DynLagKeyFrameCnt, 1, 1024);
    AtLeast(c.MaxRoiThreshold, 1);
}

// ---- gr.ini ----

// An integer key read over the field's current value and, found or not, clamped into [low, high]
// and stored as the field's low bits: a byte field given 255 holds -1, the "not set" value.
template <typename T>
void ReadClamped(const ConfigPass& r, const char* key, T& field, int32_t low, int32_t high)
{
    // Starting from the field lets a missing key keep the present value, which in the mode pass is
    // the outcome of the base pass.
    int32_t v = field;
    r.Int("std", key, v);
    field = static_cast<T>(std::clamp(v, low, high));
}

// Reads one pass of gr.ini into the given group. The integer parameters of GridRemoval are limited
// as they are read, which is why ReadGrConfig has no limiting step of its own; the group's own
// integers and the floating-point values are stored without a range check.
void ReadGrPass(const ConfigPass& r, GridLineConfig& g)
{
    GridRemovalParams& p = g.GridRemoval;
    r.Bool("std", "Cfg_GrEnableSpecialBadLines", g.GrEnableSpecialBadLines);
    r.Int("std", "Cfg_GrSpecialBadLinesMethod", g.GrSpecialBadLinesMethod);
    r.Int("std", "Cfg_GrClippingValue", g.GrClippingValue);
    r.Bool("std", "Cfg_GrIndependent", p.Independent);
    // The one key here whose name differs from its field: Cfg_GrBranch fills Mode.
    ReadClamped(r, "Cfg_GrBranch", p.Mode, -1, 255);
    // The lower bound of -1 keeps "not set" expressible, and anything below it collapses to -1.
    // With the upper bound of 8, a configured 12 is stored as 8.
    ReadClamped(r, "Cfg_GrMaxPeaks", p.MaxPeaks, -1, 8);
    ReadClamped(r, "Cfg_GrDeputyPeaks", p.DeputyPeaks, -1, 32);
    ReadClamped(r, "Cfg_GrBorderMethod", p.BorderMethod, -1, 255);
    ReadClamped(r, "Cfg_GrRingingMethod", p.RingingMethod, -1, 255);
    ReadClamped(r, "Cfg_GrNoiseMethod", p.NoiseMethod, -1, 255);
    ReadClamped(r, "Cfg_GrLineRange", p.LineRange, -1, 102400);
    ReadClamped(r, "Cfg_GrScratchLine", p.ScratchLine, -1, 100000);
    ReadClamped(r, "Cfg_GrMarginZone", p.MarginZone, -1, 100000);
    ReadClamped(r, "Cfg_GrBlankUnitSize", p.BlankUnitSize, -1, 10000);
    ReadClamped(r, "Cfg_GrBlankUnitCnt", p.BlankUnitCnt, -1, 1000);
    ReadClamped(r, "Cfg_GrLeftSlope", p.LeftSlope, -1, 10000);
    ReadClamped(r, "Cfg_GrRightSlope", p.RightSlope, -1, 10000);
    ReadClamped(r, "Cfg_GrBufferSize", p.BufferSize, -1, 1000);
    ReadClamped(r, "Cfg_GrNoiseDepth", p.NoiseDepth, -1, 1000);
    ReadClamped(r, "Cfg_GrMagicNum", p.MagicNum, -1, 1000);
    r.Double("std", "Cfg_GrDropRange", p.DropRange);
    r.Double("std", "Cfg_GrMinRatio", p.MinRatio);
    r.Double("std", "Cfg_GrNoiseRatio", p.NoiseRatio);
    r.Float("std", "Cfg_GrSlopeRatio", p.SlopeRatio);
    r.Float("std", "Cfg_GrSlopeLow", p.SlopeLow);
    r.Float("std", "Cfg_GrSlopeHigh", p.SlopeHigh);
}

// ---- defect ----

void ReadDefectPass(const ConfigPass& r, DefectConfig& d)
{
    // The target is the caller's record, which need not be the one inside the configuration.
    // Limits are applied by ReadDefectConfig once the passes are done.
    r.Int("defect", "Cfg_GenDefectTmplMinSpaceMB", d.GenDefectTmplMinSpaceMB);
    r.Int("defect", "Cfg_DoseCount", d.DoseCount);
    r.Int("defect", "Cfg_FramesOfHighestDose", d.FramesOfHighestDose);
    r.Bool("defect", "Cfg_EnableDoubleBadLineDefect", d.EnableDoubleBadLineDefect);
    r.Bool("defect", "Cfg_EnableMarkDefectReferences", d.EnableMarkDefectReferences);
    r.Bool("defect", "Cfg_EnableOuputStepDefectPoints", d.EnableOuputStepDefectPoints);
    r.Bool("defect", "Cfg_EnableGenGainByDefect", d.EnableGenGainByDefect);
    r.Int("defect", "Cfg_MaxCountOfTooHigh", d.MaxCountOfTooHigh);
    r.Int("defect", "Cfg_MaxBadPointsInLinePercent", d.MaxBadPointsInLinePercent);
    r.Bool("defect", "Cfg_EnableDefectDetailCoordinates", d.EnableDefectDetailCoordinates);
    r.Bool("defect", "Cfg_EnableDefectInfoIncludeSN", d.EnableDefectInfoIncludeSN);
    r.Bool("defect", "Cfg_EnableFullGainAreaDuringFindingDefect", d.EnableFullGainAreaDuringFindingDefect);
    r.Int("defect", "Cfg_DefectMethod", d.DefectMethod);
    // The cluster and extra-line values may be -1 for "not set", and ReadDefectConfig applies no
    // limits to them, so code that uses them has to handle that value.
    r.Int("defect", "Cfg_ClusterDftWndRadius", d.ClusterDftWndRadius);
    r.Int("defect", "Cfg_ClusterDftRangeRadius", d.ClusterDftRangeRadius);
    r.Int("defect", "Cfg_ClusterDftMinSize", d.ClusterDftMinSize);
    r.Int("defect", "Cfg_ClusterDftMaxSize", d.ClusterDftMaxSize);
    r.Int("defect", "Cfg_ExtraLineDftMethod", d.ExtraLineDftMethod);
    r.Int("defect", "Cfg_ExtraLineDftWndRadius", d.ExtraLineDftWndRadius);
    r.Int("defect", "Cfg_ExtraLineDftRangeRadius", d.ExtraLineDftRangeRadius);
    r.Int("defect", "Cfg_ExtraLineDftMaxDelta", d.ExtraLineDftMaxDelta);
    r.Int("defect", "Cfg_ExtraLineDftStepMethod", d.ExtraLineDftStepMethod);
    r.Bool("defect", "Cfg_EnableSaveMergedAnyway", d.EnableSaveMergedAnyway);
    r.Bool("defect", "Cfg_EnableSaveMergedCurrently", d.EnableSaveMergedCurrently);
    r.Bool("defect", "Cfg_EnableSpliceDefect", d.EnableSpliceDefect);
    r.Bool("defect", "Cfg_EnableSpliceDefect4Prev", d.EnableSpliceDefect4Prev);
    r.Bool("defect", "Cfg_EnableFindDefectByLibrary", d.EnableFindDefectByLibrary);
    r.Bool("defect", "Cfg_EnableFindLiveDefectBySdk", d.EnableFindLiveDefectBySdk);
    r.Bool("defect", "Cfg_EnableDoDefectByLibrary", d.EnableDoDefectByLibrary);
    r.Bool("defect", "Cfg_EnableFindDefectAfterFactoryGain", d.EnableFindDefectAfterFactoryGain);

    // The dynamic fields come last because they are seeded from the fields read above.
    ReadDynamic(r, "defect", "Cfg_DoseCount_dynamic", d.DoseCount_dynamic, d.DoseCount);
    ReadDynamic(r, "defect", "Cfg_FramesOfHighestDose_dynamic", d.FramesOfHighestDose_dynamic, d.FramesOfHighestDose);
    ReadDynamic(r, "defect", "Cfg_MaxBadPointsInLinePercent_dynamic", d.MaxBadPointsInLinePercent_dynamic,
                d.MaxBadPointsInLinePercent);
    ReadDynamic(r, "defect", "Cfg_DefectMethod_dynamic", d.DefectMethod_dynamic, d.DefectMethod);
    ReadDynamic(r, "defect", "Cfg_EnableSpliceDefect_dynamic", d.EnableSpliceDefect_dynamic, d.EnableSpliceDefect);
}

} // namespace

// Derives the mode section from the flags; an empty result means that only the base sections are
// read. Sub-product 6 goes first and needs no enable. The other modes count only when enabled in
// calib.ini and active on the host. Dynamic beats PrepAcq2, which beats MFS, which beats MFSA, and
// Gos combines with any one of them. For example, Gos, PrepAcq2 and MFS together give
// "b_gos_prepacq2".
std::string ModeSectionName(const CalibrationConfig* config)
{
    if (config == nullptr)
        return {};
    const AcquisitionModeFlags& m = config->Modes;
    if (m.SubProduct6Active)
        return "b_subproduct6";
    // Computed ahead of the dynamic test because Gos does not compete with the other modes but
    // selects the combined variant of their section.
    const bool gos = m.EnableChildGos && m.GosActive;
    if (m.EnableChildDynamic && m.DynamicActive)
        return gos ? "b_dynamic_gos" : "b_dynamic";
    const bool prepAcq2 = m.EnableChildPrepAcq2 && m.PrepAcq2Active;
    const bool mfs = m.EnableChildSoftMFS && m.MfsActive;
    const bool mfsa = m.EnableChildSoftMFSA && m.MfsaActive;
    if (!gos) {
        if (prepAcq2)
            return "b_prepacq2";
        if (mfs)
            return "b_mfs";
        if (mfsa)
            return "b_mfsa";
        return {};
    }
    if (prepAcq2)
        return "b_gos_prepacq2";
    if (mfs)
        return "b_gos_mfs";
    if (mfsa)
        return "b_gos_mfsa";
    // Gos on its own, with none of the modes it combines with.
    return "b_gos";
}

// Loads both files into the cache and reads the switches that must be known before a mode section
// can be chosen. Returns false for a null configuration or when calib.ini cannot be loaded; in the
// latter case the earlier cache, paths and flags remain untouched.
bool OpenConfigFiles(CalibrationConfig* config, const std::string& calibPath, const std::string& grPath)
{
    if (config == nullptr)
        return false;
    // With unchanged paths the cache is used as it is, so edits on disk are not noticed here;
    // EnableUpdateIni exists for that. The test for an empty path keeps a freshly cleared
    // configuration, whose stored paths are empty, from passing as loaded.
    if (!calibPath.empty() && calibPath == config->CalibPath && grPath == config->GrPath)
        return true;
    // Each file replaces the cached content: keys of a previously loaded file must not survive.
    CIniParser calib;
    if (!calib.Load(calibPath))
        return false;
    // gr.ini is optional: the result of its load is ignored and does not affect the return value.
    CIniParser gr;
    (void)gr.Load(grPath);
    // The parsers are moved in only after calib.ini has loaded, so a failure cannot leave new
    // content under old paths.
    config->CalibIni = std::move(calib);
    config->GrIni = std::move(gr);
    // Cleared before the key is read, since a new file without Cfg_EnableUpdateIni would otherwise
    // inherit the setting of the previous one.
    config->EnableUpdateIni = false;
    config->CalibPath = calibPath;
    config->GrPath = grPath;

    const CIniParser& ini = config->CalibIni;
    AcquisitionModeFlags& m = config->Modes;
    // These keys are taken directly from "else" and not through a ConfigPass: the name of the mode
    // section depends on them, so they cannot be overridden there. The active flags belong to the
    // host and are not changed.
    ini.GetBool("else", "Cfg_EnableUpdateIni", config->EnableUpdateIni);
    ini.GetBool("else", "Cfg_EnableChildDynamic", m.EnableChildDynamic);
    ini.GetBool("else", "Cfg_EnableChildGos", m.EnableChildGos);
    ini.GetBool("else", "Cfg_EnableChildPrepAcq2", m.EnableChildPrepAcq2);
    ini.GetBool("else", "Cfg_EnableChildSoftMFS", m.EnableChildSoftMFS);
    ini.GetBool("else", "Cfg_EnableChildSoftMFSA", m.EnableChildSoftMFSA);
    return true;
}

// Runs the whole load: open the files, resolve the mode, read base then mode values, limit them,
// then fill the defect and grid groups. It does not set presets, so the caller must do that
// beforehand if old values should not show through. The host's active flags must also be in place.
bool ReadCalibConfig(CalibrationConfig* config, const std::string& calibPath, const std::string& grPath,
                     const char* section)
{
    // Opening comes before resolving the mode, because it fills the enable flags that
    // ModeSectionName tests.
    if (config == nullptr || !OpenConfigFiles(config, calibPath, grPath))
        return false;
    CalibrationConfig& c = *config;
    const std::string mode = ResolveMode(config, section);

    // Declared outside the passes because ini may point to it; it has to live until they are
    // finished.
    CIniParser fresh;
    const CIniParser* ini = ChooseParser(c.CalibIni, c.CalibPath, c.EnableUpdateIni, fresh);
    if (ini != nullptr) {
        // The order inside a pass matters: the general keys supply GhostMethod, EnableFullField
        // and the seeds of the dynamic fields, and the clipping keys supply the fallback for
        // ReadOdml. The whole chain finishes for the base sections before it starts again on the
        // mode section.
        RunPasses(*ini, mode, [&](const ConfigPass& r) {
            ReadOffsetGainGhostElse(r, c);
            ReadClippingAndLanes(r, c);
            ReadNonFullField(r, c);
            ReadGhostCoefficients(r, c);
            ReadOdml(r, c);
        });
    }
    // Done even when the fresh load failed, so the values that remain are within range as well.
    ApplyCalibLimits(c);
    // Copied after the mode pass so that a key area from the mode section is included; at this
    // point both still hold the configured offsets.
    c.KeyAreas.EffectiveGainKeyArea = c.KeyAreas.GainKeyArea;
    (void)ReadDefectConfig(&c.Defect, config, mode.c_str());
    (void)ReadGrConfig(&c.GridLine, config, mode.c_str());
    // Reports on the general calib.ini read alone; the results of the defect and grid readers are
    // dropped.
    return ini != nullptr;
}

// Can be called by itself or as part of ReadCalibConfig. It uses the paths and cache already in
// the configuration and opens no new ones, so OpenConfigFiles must have run first. A null section
// derives the mode from the flags.
bool ReadDefectConfig(DefectConfig* defect, CalibrationConfig* config, const char* section)
{
    if (defect == nullptr || config == nullptr)
        return false;
    const std::string mode = ResolveMode(config, section);
    CIniParser fresh;
    const CIniParser* ini = ChooseParser(config->CalibIni, config->CalibPath, config->EnableUpdateIni, fresh);
    if (ini != nullptr)
        RunPasses(*ini, mode, [&](const ConfigPass& r) { ReadDefectPass(r, *defect); });

    // Limits apply whether or not the file could be read, so a false result still leaves the
    // record in range. MaxBadPointsInLinePercent, for instance, turns 0 into 1 and 150 into 100.
    AtLeast(defect->DoseCount, 1);
    AtLeast(defect->DoseCount_dynamic, 1);
    AtLeast(defect->FramesOfHighestDose, 2);
    AtLeast(defect->FramesOfHighestDose_dynamic, 2);
    Limit(defect->MaxBadPointsInLinePercent, 1, 100);
    Limit(defect->MaxBadPointsInLinePercent_dynamic, 1, 100);
    Limit(defect->GenDefectTmplMinSpaceMB, 0, 1000000);
    return ini != nullptr;
}

// Same scheme as ReadDefectConfig, but on gr.ini and its cached parser.
bool ReadGrConfig(GridLineConfig* grGroup, CalibrationConfig* config, const char* section)
{
    if (grGroup == nullptr || config == nullptr)
        return false;
    const std::string mode = ResolveMode(config, section);
    CIniParser fresh;
    const CIniParser* ini = ChooseParser(config->GrIni, config->GrPath, config->EnableUpdateIni, fresh);
    // A failed fresh load leaves the group exactly as the caller passed it; there is no later step
    // that would change it.
    if (ini == nullptr)
        return false;
    RunPasses(*ini, mode, [&](const ConfigPass& r) { ReadGrPass(r, *grGroup); });
    return true;
}
