#pragma once
// Parameter block of the defect search. Configured fields (preset by SetDefaults, read from
// calib.ini by ReadFindDefectConfig) are named after their keys; run fields are filled by the
// find-defect run preparation before every search.
//
// Six-entry geometry arrays: index 0 configured value of set 1 (key without suffix), 1 value in
// use in search round 1, 2 configured value of set 2 (key ending in "2"), 3 value in use in round 2,
// 4 configured value of weak cut 6, 5 value in use in weak cut 6.
// Threshold tables: [row - 1][set - 1], rows 1..12, sets 1 and 2.
#include <cstdint>

#include "settings/GridPartition.h"

struct CalibrationConfig;

// Columns and rows of a frame, as lists of numbers or (with IsMask) as one byte per column / row.
struct LineSet {
    static constexpr int kMaxListEntries = 2560;
    static constexpr int kMaxMaskEntries = 10240;
    uint8_t IsMask = 0;
    int32_t ColumnCount = 0;
    int32_t RowCount = 0;
    int32_t Columns[kMaxListEntries] = {};
    int32_t Rows[kMaxListEntries] = {};

    // The lists seen as byte masks of kMaxMaskEntries bytes.
    uint8_t* ColumnMask() { return reinterpret_cast<uint8_t*>(Columns); }
    uint8_t* RowMask() { return reinterpret_cast<uint8_t*>(Rows); }
    const uint8_t* ColumnMask() const { return reinterpret_cast<const uint8_t*>(Columns); }
    const uint8_t* RowMask() const { return reinterpret_cast<const uint8_t*>(Rows); }
};
static_assert(sizeof(LineSet::Columns) == LineSet::kMaxMaskEntries);

struct FindDefectConfig {
    static constexpr int kTableRows = 12;
    static constexpr int kMaxDoseCount = 16;
    static constexpr int kStepEntries = 24;
    static constexpr int kZoneCount = 6;

    // ---- configured fields ----
    int32_t Cfg_Base = 0;             // offset; overwritten by the run preparation
    int32_t Cfg_FindMethod = 0;       // defect
    bool Cfg_EnableFullField = false; // else; the run preparation rewrites it
    bool Cfg_EnableOldStd = false;    // defect
    int32_t Cfg_ChamferingLength = 0; // else; the run preparation rewrites it
    int32_t Cfg_ChamferingReplaceAreaLeft = 0;
    int32_t Cfg_ChamferingReplaceAreaTop = 0;
    int32_t Cfg_ChamferingReplaceAreaRight = 0;
    int32_t Cfg_ChamferingReplaceAreaBottom = 0;
    // {configured, in use}
    int32_t Cfg_FullFieldEdgeLeft[2] = {};
    int32_t Cfg_FullFieldEdgeTop[2] = {};
    int32_t Cfg_FullFieldEdgeRight[2] = {};
    int32_t Cfg_FullFieldEdgeBottom[2] = {};
    int32_t DummyLeft[6] = {}; // Cfg_DummyLineLeft, Cfg_DummyLineLeft2, Cfg_WeakCut6DummyLeft
    int32_t DummyTop[6] = {};
    int32_t DummyRight[6] = {};
    int32_t DummyBottom[6] = {};
    int32_t GridLengthX[6] = {}; // Cfg_GridLengthX (or Cfg_GridLength), Cfg_GridLengthX2 (or Cfg_GridLength2)
    int32_t GridLengthY[6] = {};
    int32_t Cfg_GridMinLengthX = 0; // or Cfg_GridMinLength
    int32_t Cfg_GridMinLengthY = 0;
    int32_t GridEdgeL[6] = {}; // Cfg_GridEdgeL, Cfg_GridEdgeL2
    int32_t GridEdgeT[6] = {};
    int32_t GridEdgeR[6] = {};
    int32_t GridEdgeB[6] = {};
    int32_t Cfg_FindDefectMaxThreads = 0;
    int32_t Cfg_WeakCut6RoundNum = 0;
    int32_t Cfg_WeakCut6Method = 0;
    int32_t Cfg_WeakCut6GridLengthSameWith = 0;
    bool Cfg_WeakCut6KeepGateDividerGood = false;
    bool Cfg_FilterBadLinesByRound2 = false;
    bool Cfg_EnablePreGridPartition = false;
    bool Cfg_EnableOutputGridPartition = false;
    bool Cfg_EnableReadGridFromFile = false;
    // "Cfg_StdHardCut%dMin%s" / "...Max%s"; row 7 of HardCutMin in set 2 is the method-8 segment length.
    int32_t HardCutMin[kTableRows][2] = {};
    int32_t HardCutMax[kTableRows][2] = {};
    // "Cfg_StdWeakCut%dMin%s", "...Max%s", "...EdgeMin%s", "...EdgeMax%s", "...Trim%s".
    float WeakCutMin[kTableRows][2] = {};
    float WeakCutMax[kTableRows][2] = {};
    float WeakCutEdgeMin[kTableRows][2] = {};
    float WeakCutEdgeMax[kTableRows][2] = {};
    float WeakCutTrim[kTableRows][2] = {};

    // ---- run fields (find-defect run preparation and core) ----
    int32_t MaxDoseCount = kMaxDoseCount;
    uint8_t* DefectMaps = nullptr;     // not owned
    uint16_t* GainWorkFrame = nullptr; // not owned: the gain frame buffer of one defect search
    uint16_t* OffsetFrame = nullptr;   // not owned
    int32_t Base2 = 0;
    int32_t DoseCount = 0;
    int32_t FramesPerDose[kMaxDoseCount] = {};
    bool LastFrameOnly = false;
    bool ProductIs104 = false;
    bool DumpGainFrames = false;
    int32_t Width = 0;
    int32_t Height = 0;
    LineSet SpliceLines{};
    int32_t GainArea[4] = {}; // left, top, right, bottom (inclusive)
    int32_t PixelCount = 0;
    int32_t FrameMargins[4] = {}; // left, top, right, bottom
    int32_t BadLinePercent = 0;
    bool SplitHalves = false;
    LineSet GateRows{};
    int32_t StepCounts[kStepEntries] = {};
    int32_t StepFrames[kStepEntries] = {};
    // Grid layouts of the six zones of the search (laid out before a run, reset after it).
    CGridPartition Partitions[kZoneCount];

    // Presets the configured defaults (gridValue: weak-cut-6 window height; the four sides: the
    // frame's non-full-field margins) and the run fields OffsetFrame, BadLinePercent, SplitHalves
    // and the GateRows flag and counts. Threshold entries without a default are zeroed.
    void SetDefaults(int gridValue, int left, int top, int right, int bottom);
    // Member-by-member copy (the pointers are shared, not duplicated; the partitions' cells are copied).
    void CopyFrom(const FindDefectConfig& other) { *this = other; }
};

// Reads the configured fields from the calib parser of config (or a fresh load of its calib path
// when Cfg_EnableUpdateIni is set): base sections first, then the mode section (section; null:
// ModeSectionName(config); "": no mode pass). false for a null argument or a failed fresh load.
bool ReadFindDefectConfig(FindDefectConfig* findDefect, CalibrationConfig* config, const char* section);
