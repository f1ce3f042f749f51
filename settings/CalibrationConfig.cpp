// Defaults and queries of the engine configuration record.
#include "settings/CalibrationConfig.h"

#include "settings/ProductTraits.h"

// Puts the engine configuration into a known state and answers a small query on it.
// CalibrationConfig::SetDefaults calls this defect part first and then fills its own blocks; the
// product code decides only the ghost values and the key areas. ClearFilesAndModes covers the
// loaded ini data, paths and mode flags, which SetDefaults leaves alone, so clearing both groups
// takes both calls.
void DefectConfig::SetDefaults(bool detailCoordinates, int noDoubleBadLine)
{
    GenDefectTmplMinSpaceMB = 2000;
    DoseCount = 4;
    DoseCount_dynamic = 3;
    FramesOfHighestDose = 16;
    FramesOfHighestDose_dynamic = 19;
    // The argument is a negative switch: 0 enables the setting and any other value disables it.
    EnableDoubleBadLineDefect = noDoubleBadLine == 0;
    EnableMarkDefectReferences = true;
    EnableOuputStepDefectPoints = false;
    EnableGenGainByDefect = false;
    MaxCountOfTooHigh = 9999;
    MaxBadPointsInLinePercent = 5;
    MaxBadPointsInLinePercent_dynamic = 5;
    EnableDefectDetailCoordinates = detailCoordinates;
    EnableDefectInfoIncludeSN = false;
    EnableFullGainAreaDuringFindingDefect = false;
    DefectMethod = 0;
    DefectMethod_dynamic = 0;
    ClusterDftWndRadius = -1;
    ClusterDftRangeRadius = -1;
    ClusterDftMinSize = -1;
    ClusterDftMaxSize = -1;
    ExtraLineDftMethod = 0;
    ExtraLineDftWndRadius = -1;
    ExtraLineDftRangeRadius = -1;
    ExtraLineDftMaxDelta = -1;
    ExtraLineDftStepMethod = -1;
    EnableSaveMergedAnyway = false;
    EnableSaveMergedCurrently = false;
    EnableSpliceDefect = false;
    EnableSpliceDefect4Prev = false;
    EnableSpliceDefect_dynamic = false;
    EnableFindDefectByLibrary = false;
    EnableFindLiveDefectBySdk = false;
    EnableDoDefectByLibrary = false;
    EnableFindDefectAfterFactoryGain = false;
}

// Maps an index to one of the six switches that SetDefaults turns off. Callers rely on this order,
// so a new switch belongs at the end.
bool CalibrationConfig::TimeStatisticEnabled(unsigned index) const
{
    switch (index) {
    case 0: return EnableTimeStatisticOfPrepareCorrection;
    case 1: return EnableTimeStatisticOfPushImage;
    case 2: return EnableTimeStatisticOfCorrctionFinished;
    case 3: return EnableTimeStatisticOfDoingOffset;
    case 4: return EnableTimeStatisticOfDoingGain;
    case 5: return EnableTimeStatisticOfDoingDefect;
    // An unknown index reads as disabled and is not an error.
    default: return false;
    }
}

// Overwrites its members without looking at their old values, so it has to run before settings are
// read into the record. The dummy and info margins, detailCoordinates and noDoubleBadLine come
// from the caller because they are not derived from the product code here.
void CalibrationConfig::SetDefaults(int productCode, int subProduct, int dummyLeft, int dummyTop, int dummyRight,
                                    int dummyBottom, int infoLeft, int infoTop, int infoRight, int infoBottom,
                                    bool detailCoordinates, int noDoubleBadLine)
{
    // Block 2.
    Defect.SetDefaults(detailCoordinates, noDoubleBadLine);

    // Block 3.
    GridLine.GrEnableSpecialBadLines = true;
    GridLine.GrSpecialBadLinesMethod = 0;
    GridLine.GrClippingValue = 0;
    GridLine.GridRemoval.Reset();
    // Set after Reset, so that this value holds whatever Reset leaves in the field.
    GridLine.GridRemoval.RingingMethod = 0;

    // Block 4.
    Base = 100;
    EnableSaveStepImg = false;
    EnableSaveGhostTestData = false;
    CalcGainValueMethod = 0;
    CalcGainValueByMedian_dynamic = 0;
    MedianGainDummyInGrid = false;
    MedianGainGridWidth = 64;
    MedianGainGridHeight = 64;
    MedianGainMaxThreads = 4;
    FixedGainReferenceVal = 0;
    MaxGainPoints = 1;
    MaxGainPoints_dynamic = 1;
    MaxGainFramesInPoint = 5;
    MaxGainFramesInPoint_dynamic = 5;
    MethodOfMultiGain = 0;
    // As a 32-bit value, -1 has the same bits as the 0xFFFFFFFF that
    // ReadLastDefectInGainGroupsConfig starts from. The sequence gain generator turns that into
    // the last dose point.
    LastDefectInGainGroups = -1;
    ConciseCaliTotalFrames = 10;
    EnableMicrophonyRemoval = false;
    LagThresholdPre = 0.75;
    LagThresholdPost = 0.2;
    FsyncLag = 0.0003f;
    MaxRoiThreshold = 16383;
    EnableOriginalDarkImage = false;
    FsyncLossOffsetCorrectRemedy = 0;
    EnableGhost = false;
    EnableDynLag = false;
    DynLagKeyFrameCnt = 10;
    // The two ratios are reciprocals, so the default range reaches a factor of four either way.
    // Changing only one makes it lopsided.
    DynLagFramerateMinRatio = 0.25;
    DynLagFramerateMaxRatio = 4.0;
    EnableClipping = true;
    ClippingMethod = 0;
    ClippingPreValue = 13000;
    ClippingPostValue = 13000;
    EnableLowClipping = false;
    LowClippingValue = 0;
    PreOffsetTotalFrames = 4;
    PreOffsetTotalFrames_dynamic = 4;

    // Block 5.
    ParallelLanes = ParallelLanesConfig{};

    // Block 6.
    GhostMethod = 0;
    GhostSmoothRaidus = 0;
    // This product check is used again for the ghost base column below, so such products differ in
    // both the interval and the coefficients.
    GhostIntervalTime = HasOwnExposureCounting(productCode) ? 300.0 : 600.0;
    GhostCurrentInterval = 0.0;
    using G = GhostCoefficients;
    // Each array is one column of the ghost table, with one entry per row. If RowCount grew, the
    // entries not listed here would silently become 0, so all six arrays must be extended with it.
    static constexpr double kBase58Sub0[G::RowCount] = {0.619, -0.2326, 0.3639, -0.0357, 1.04};
    static constexpr double kBase58[G::RowCount] = {0.7631, -0.0391, 0.2148, -0.0059, 1.0};
    static constexpr double kBaseOther[G::RowCount] = {0.7239, 0.0001061, -0.4875, -0.08906, 1.0};
    static constexpr double kPost[G::RowCount] = {0.4091, -0.05798, 0.05416, -0.001123, 1.1};
    static constexpr double kPost71[G::RowCount] = {0.2945, -0.0891, 0.1519, -0.02417, 1.0};
    static constexpr double kPost72[G::RowCount] = {0.1666, -0.01658, 0.4895, -0.1028, 1.0};
    // Only the base column depends on the product. subProduct matters only for products with their
    // own exposure counting, where 0 picks kBase58Sub0 and any other value kBase58.
    const double* base = HasOwnExposureCounting(productCode) ? (subProduct == 0 ? kBase58Sub0 : kBase58) : kBaseOther;
    // Copies the arrays into the table column by column: kPost[1], which is -0.05798, ends up in
    // row 1 of the Post column.
    for (int r = 0; r < G::RowCount; ++r) {
        Ghost.Values[r][G::Base] = base[r];
        Ghost.Values[r][G::Post] = kPost[r];
        Ghost.Values[r][G::Post_7_1] = kPost71[r];
        Ghost.Values[r][G::Post_7_2] = kPost72[r];
    }

    // Block 7.
    EnableFullField = false;
    MinIdleTimeBeforeGenTempl = 0;
    GenPreOffsetTmplMinSpaceMB = 100;
    GenGainTmplMinSpaceMB = 100;
    EnableFillDummy = false;
    EnableCalibrationByFlatImage = false;
    EconomizeGainMemory = false;
    EnableDoOffsetWithGain = true;
    EnableCalcAvgValueOfImage = false;
    EnableHighestThreadPriority = false;

    // Block 8 (EffectiveGainKeyArea is left to the reader).
    if (HasOwnKeyAreas(productCode)) {
        // Products with their own key areas start with the same rectangle for defect and gain. The
        // others get a small area around zero for defect and an all-zero one for gain.
        KeyAreas.DefKeyArea = {-1280, -320, -640, 320};
        KeyAreas.GainKeyArea = {-1280, -320, -640, 320};
    } else {
        KeyAreas.DefKeyArea = {-50, -50, 49, 49};
        KeyAreas.GainKeyArea = {0, 0, 0, 0};
    }

    // Block 9.
    JudgeExposureGridCnt = 16;
    JudgeExposureThreshold = 3000;
    GhostDelayFrames = 3;
    ChamferingLength = 0;
    EnableFillChamfering = false;
    EnableCompensate3NLines = false;
    Compensate3NLinesThreshLow = -1;
    Compensate3NLinesThreshHigh = 8000;
    Compensate3NLinesMaxDelta = 40;

    // Block 10.
    EnableTimeStatisticOfPrepareCorrection = false;
    EnableTimeStatisticOfPushImage = false;
    EnableTimeStatisticOfCorrctionFinished = false;
    EnableTimeStatisticOfDoingOffset = false;
    EnableTimeStatisticOfDoingGain = false;
    EnableTimeStatisticOfDoingDefect = false;
    // Assigning a fresh object drops the statistics gathered so far, along with the switches
    // turned off above.
    TimeStatistics = TimeStatistic{};

    // Block 11.
    NonFullField.NFFDummy = {dummyLeft, dummyTop, dummyRight, dummyBottom};
    // Both dummy areas start from the same four margins but are separate members, so a later
    // change to one does not reach the other.
    NonFullField.NffDummyInFrame = {dummyLeft, dummyTop, dummyRight, dummyBottom};
    NonFullField.NFFInfoDummy = {infoLeft, infoTop, infoRight, infoBottom};
    // Goes with the GridRemoval.Reset() above: once those settings are reset, the record must not
    // still report grid removal as ready.
    GridRemovalReady = false;

    // Block 12.
    Odml.SetDefaults();

    // Block 13.
    EnableOdml = false;
    OdmlEnableWhenGenGain = false;
    OdmlEnableWhenGenDefect = false;
    OdmlEnableWhenGenOffset = false;
    OdmlEnableWhenDark = false;

    // Block 14.
    EnableDenoise = false;
    EnableTdiSpliceCorrection = false;
    EnableFinalImageAvg = false;

    // Block 15.
    SpliceGain.EnableSpliceGain = false;
    SpliceGain.EnableSpliceGain4Prev = false;
    SpliceGain.SpliceGainObjThreshold = 0.05;
    SpliceGain.SpliceGainLsbThreshold = 30000;
    SpliceGain.SpliceGainGradsCoeff = 5;
    SpliceGain.SpliceGainGradsDifferenceThreshold = 200;
    SpliceGain.SpliceGainLsbDifference1Threshold = 200;
    SpliceGain.SpliceGainLsbDifference2Threshold = 300;
    SpliceGain.SpliceGainLsbDifference3Threshold = 500;
    SpliceGain.SpliceGainAvoidLsbMin = 4000;
    SpliceGain.SpliceGainAvoidLsbMax = 30000;
    SpliceGain.SpliceGainFitFactors = 5;
    SpliceGain.EnableDoMultipleGainByLibrary = false;
}

// Forgets the loaded ini data, both paths and the mode flags. The settings filled by SetDefaults
// keep their values.
void CalibrationConfig::ClearFilesAndModes()
{
    EnableUpdateIni = false;
    CalibIni.Clear();
    GrIni.Clear();
    CalibPath.clear();
    GrPath.clear();
    Modes = AcquisitionModeFlags{};
}
