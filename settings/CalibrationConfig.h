#pragma once
// The engine's whole configuration in one record: the two cached INI files (calib.ini, gr.ini),
// the acquisition-mode flags that choose a mode section, and every setting those files carry, each
// preset to its default by SetDefaults. A field that a key fills is named after the key without the
// "Cfg_" prefix; the comment gives the base section. Readers: settings/ConfigReaders.h.
#include <cstdint>
#include <string>

#include "settings/GridRemovalParams.h"
#include "settings/IniParser.h"
#include "settings/MarginRect.h"
#include "settings/OdmlParams.h"

// The flags that select the mode section: five enables from section "else", the sub-product flag
// and the five active flags set from host parameters.
struct AcquisitionModeFlags {
    bool EnableChildDynamic = false;  // Cfg_EnableChildDynamic (else)
    bool EnableChildGos = false;      // Cfg_EnableChildGos (else)
    bool EnableChildPrepAcq2 = false; // Cfg_EnableChildPrepAcq2 (else)
    bool EnableChildSoftMFS = false;  // Cfg_EnableChildSoftMFS (else)
    bool EnableChildSoftMFSA = false; // Cfg_EnableChildSoftMFSA (else)
    bool SubProduct6Active = false;   // host sub-product is 6
    bool DynamicActive = false;
    bool GosActive = false;
    bool PrepAcq2Active = false;
    bool MfsActive = false;
    bool MfsaActive = false;
};

// Section "defect".
struct DefectConfig {
    int32_t GenDefectTmplMinSpaceMB = 0;
    int32_t DoseCount = 0;
    int32_t DoseCount_dynamic = 0;
    int32_t FramesOfHighestDose = 0;
    int32_t FramesOfHighestDose_dynamic = 0;
    bool EnableDoubleBadLineDefect = false;
    bool EnableMarkDefectReferences = false;
    bool EnableOuputStepDefectPoints = false;
    bool EnableGenGainByDefect = false;
    int32_t MaxCountOfTooHigh = 0;
    int32_t MaxBadPointsInLinePercent = 0;
    int32_t MaxBadPointsInLinePercent_dynamic = 0;
    bool EnableDefectDetailCoordinates = false;
    bool EnableDefectInfoIncludeSN = false;
    bool EnableFullGainAreaDuringFindingDefect = false;
    int32_t DefectMethod = 0;
    int32_t DefectMethod_dynamic = 0;
    int32_t ClusterDftWndRadius = 0; // -1: not set (also the four below and the extra-line fields)
    int32_t ClusterDftRangeRadius = 0;
    int32_t ClusterDftMinSize = 0;
    int32_t ClusterDftMaxSize = 0;
    int32_t ExtraLineDftMethod = 0;
    int32_t ExtraLineDftWndRadius = 0;
    int32_t ExtraLineDftRangeRadius = 0;
    int32_t ExtraLineDftMaxDelta = 0;
    int32_t ExtraLineDftStepMethod = 0;
    bool EnableSaveMergedAnyway = false;
    bool EnableSaveMergedCurrently = false;
    bool EnableSpliceDefect = false;
    bool EnableSpliceDefect4Prev = false;
    bool EnableSpliceDefect_dynamic = false;
    bool EnableFindDefectByLibrary = false;
    bool EnableFindLiveDefectBySdk = false;
    bool EnableDoDefectByLibrary = false;
    bool EnableFindDefectAfterFactoryGain = false;

    void SetDefaults(bool detailCoordinates, int noDoubleBadLine);
};

// gr.ini, section "std".
struct GridLineConfig {
    bool GrEnableSpecialBadLines = false;
    int32_t GrSpecialBadLinesMethod = 0;
    int32_t GrClippingValue = 0;
    GridRemovalParams GridRemoval{};
};

// Section "parellel": one auto flag and one lane count per correction kind.
struct ParallelLanesPair {
    bool Auto = false; // Cfg_AutoParellelLanesOf<kind>
    int32_t Lanes = 0; // Cfg_ParellelLanesOf<kind>
};
struct ParallelLanesConfig {
    ParallelLanesPair Offset{};
    ParallelLanesPair Gain{};
    ParallelLanesPair OffsetAndGain{};
    ParallelLanesPair Ghost{};
    ParallelLanesPair Clipping{};
};

// Section "ghost": rows A, B, C, D, K by columns base, Post, Post_7_1, Post_7_2.
struct GhostCoefficients {
    enum Row { A = 0, B, C, D, K, RowCount };
    enum Column { Base = 0, Post, Post_7_1, Post_7_2, ColumnCount };
    double Values[RowCount][ColumnCount] = {};
};

struct KeyArea {
    int32_t BeginX = 0;
    int32_t BeginY = 0;
    int32_t EndX = 0;
    int32_t EndY = 0;
};
// Offsets from the frame centre until the configuration load converts them to frame coordinates;
// four zeros stand for the whole frame inside the dummy margins.
struct KeyAreaConfig {
    KeyArea DefKeyArea{};           // Cfg_DefKeyArea* (else)
    KeyArea GainKeyArea{};          // Cfg_GainKeyArea* (gain)
    KeyArea EffectiveGainKeyArea{}; // no key: copy of GainKeyArea, converted by the load
};

// Section "non-full-field".
struct NonFullFieldConfig {
    MarginRect NFFDummy{};        // Cfg_NFFDummyLeft/Top/Right/Bottom, full-detector pixels
    MarginRect NffDummyInFrame{}; // no key: NFFDummy in the current frame's coordinates
    MarginRect NFFInfoDummy{};    // Cfg_NFFInfoDummyLeft/Top/Right/Bottom, converted in place by the load
};

// Section "gain".
struct SpliceGainConfig {
    bool EnableSpliceGain = false;
    bool EnableSpliceGain4Prev = false;
    double SpliceGainObjThreshold = 0.0;
    int32_t SpliceGainLsbThreshold = 0;
    int32_t SpliceGainGradsCoeff = 0;
    int32_t SpliceGainGradsDifferenceThreshold = 0;
    int32_t SpliceGainLsbDifference1Threshold = 0;
    int32_t SpliceGainLsbDifference2Threshold = 0;
    int32_t SpliceGainLsbDifference3Threshold = 0;
    int32_t SpliceGainAvoidLsbMin = 0;
    int32_t SpliceGainAvoidLsbMax = 0;
    int32_t SpliceGainFitFactors = 0;
    bool EnableDoMultipleGainByLibrary = false;
};

// Counters of the six time statistics: per entry a sum of milliseconds and ten counts (nine
// buckets for at most 1, 5, 10, 25, 50, 100, 250, 500, 1000 ms, then the total count).
struct TimeStatistic {
    static constexpr int kEntries = 6;
    static constexpr int kBuckets = 9;
    uint64_t Sums[kEntries] = {};
    uint32_t Counts[kEntries][kBuckets + 1] = {};
};

struct CalibrationConfig {
    // Block 1: files and modes.
    bool EnableUpdateIni = false; // Cfg_EnableUpdateIni (else): every reader loads a fresh copy
    CIniParser CalibIni{};
    CIniParser GrIni{};
    std::string CalibPath{};
    std::string GrPath{};
    AcquisitionModeFlags Modes{};

    // Block 2.
    DefectConfig Defect{};

    // Block 3.
    GridLineConfig GridLine{};

    // Block 4: offset, gain, lag and clipping.
    int32_t Base = 0;                     // offset
    bool EnableSaveStepImg = false;       // else
    bool EnableSaveGhostTestData = false; // else
    int32_t CalcGainValueMethod = 0;      // gain; also filled by Cfg_CalcGainValueByMedian
    int32_t CalcGainValueByMedian_dynamic = 0;
    bool MedianGainDummyInGrid = false;
    int32_t MedianGainGridWidth = 0;
    int32_t MedianGainGridHeight = 0;
    int32_t MedianGainMaxThreads = 0;
    int32_t FixedGainReferenceVal = 0;
    int32_t MaxGainPoints = 0;
    int32_t MaxGainPoints_dynamic = 0;
    int32_t MaxGainFramesInPoint = 0;
    int32_t MaxGainFramesInPoint_dynamic = 0;
    int32_t MethodOfMultiGain = 0;
    int32_t LastDefectInGainGroups = 0;
    int32_t ConciseCaliTotalFrames = 0;       // else
    bool EnableMicrophonyRemoval = false;     // else
    double LagThresholdPre = 0.0;             // else
    double LagThresholdPost = 0.0;            // else
    float FsyncLag = 0.0f;                    // else
    int32_t MaxRoiThreshold = 0;              // else
    bool EnableOriginalDarkImage = false;     // else
    int32_t FsyncLossOffsetCorrectRemedy = 0; // else
    bool EnableGhost = false;                 // ghost
    bool EnableDynLag = false;                // else
    int32_t DynLagKeyFrameCnt = 0;            // else
    double DynLagFramerateMinRatio = 0.0;     // else
    double DynLagFramerateMaxRatio = 0.0;     // else
    bool EnableClipping = false;              // clipping
    int32_t ClippingMethod = 0;               // clipping
    int32_t ClippingPreValue = 0;             // clipping; also filled by Cfg_ClippingValue
    int32_t ClippingPostValue = 0;            // clipping; also filled by Cfg_ClippingValue
    bool EnableLowClipping = false;           // clipping
    int32_t LowClippingValue = 0;             // clipping
    int32_t PreOffsetTotalFrames = 0;         // offset
    int32_t PreOffsetTotalFrames_dynamic = 0;

    // Block 5.
    ParallelLanesConfig ParallelLanes{};

    // Block 6: ghost model.
    int32_t GhostMethod = 0;           // ghost
    int32_t GhostSmoothRaidus = 0;     // ghost
    double GhostIntervalTime = 0.0;    // ghost
    double GhostCurrentInterval = 0.0; // run time: time since the previous frame
    GhostCoefficients Ghost{};

    // Block 7: general switches.
    bool EnableFullField = false;              // else
    int32_t MinIdleTimeBeforeGenTempl = 0;     // else
    int32_t GenPreOffsetTmplMinSpaceMB = 0;    // offset
    int32_t GenGainTmplMinSpaceMB = 0;         // gain
    bool EnableFillDummy = false;              // else
    bool EnableCalibrationByFlatImage = false; // else
    bool EconomizeGainMemory = false;          // gain
    bool EnableDoOffsetWithGain = false;       // else
    bool EnableCalcAvgValueOfImage = false;    // else
    bool EnableHighestThreadPriority = false;  // else

    // Block 8.
    KeyAreaConfig KeyAreas{};

    // Block 9: exposure, chamfer and line compensation (else, except GhostDelayFrames: ghost).
    int32_t JudgeExposureGridCnt = 0;
    int32_t JudgeExposureThreshold = 0;
    int32_t GhostDelayFrames = 0;
    int32_t ChamferingLength = 0;
    bool EnableFillChamfering = false;
    bool EnableCompensate3NLines = false;
    int32_t Compensate3NLinesThreshLow = 0;
    int32_t Compensate3NLinesThreshHigh = 0;
    int32_t Compensate3NLinesMaxDelta = 0;

    // Block 10: time statistics (else), in the order of the TimeStatistic entries.
    bool EnableTimeStatisticOfPrepareCorrection = false;
    bool EnableTimeStatisticOfPushImage = false;
    bool EnableTimeStatisticOfCorrctionFinished = false;
    bool EnableTimeStatisticOfDoingOffset = false;
    bool EnableTimeStatisticOfDoingGain = false;
    bool EnableTimeStatisticOfDoingDefect = false;
    TimeStatistic TimeStatistics{};

    // Block 11.
    NonFullFieldConfig NonFullField{};
    bool GridRemovalReady = false; // run time: grid template loaded and grid removal set up

    // Block 12.
    OdmlParams Odml{};

    // Block 13: OD_ML switches (od-ml).
    bool EnableOdml = false;
    bool OdmlEnableWhenGenGain = false;
    bool OdmlEnableWhenGenDefect = false;
    bool OdmlEnableWhenGenOffset = false;
    bool OdmlEnableWhenDark = false;

    // Block 14: finishing switches (else).
    bool EnableDenoise = false;
    bool EnableTdiSpliceCorrection = false;
    bool EnableFinalImageAvg = false;

    // Block 15.
    SpliceGainConfig SpliceGain{};

    // Switch of time statistic entry index (0..5); false for any other index.
    bool TimeStatisticEnabled(unsigned index) const;

    // Every field of blocks 2 to 15 to its default; the NFF dummy and NffDummyInFrame take the four
    // dummy margins, the NFF info dummy the info margins. Leaves block 1 and EffectiveGainKeyArea.
    void SetDefaults(int productCode, int subProduct, int dummyLeft, int dummyTop, int dummyRight, int dummyBottom,
                     int infoLeft, int infoTop, int infoRight, int infoBottom, bool detailCoordinates,
                     int noDoubleBadLine);

    // The engine's reset: clears the update flag, both parsers, both paths and the mode flags.
    void ClearFilesAndModes();
};

// Working values that the engine keeps beside the record: the "_dynamic" variant while the dynamic
// acquisition mode is active, the base variant otherwise (see SelectModeValues).
struct ActiveModeValues {
    int32_t PreOffsetTotalFrames = 0;
    int32_t CalcGainValueMethod = 0;
    int32_t MaxGainPoints = 0;
    int32_t MaxGainFramesInPoint = 0;
    int32_t DoseCount = 0;
    int32_t FramesOfHighestDose = 0;
    int32_t MaxBadPointsInLinePercent = 0;
    int32_t DefectMethod = 0;
    bool EnableSpliceDefect = false;
    bool EconomizeGainMemory = false;
};
