#pragma once
// Settings of the defect applier and of the defect generators, read from calib.ini through a
// ParamSetting: defaults first, an absent key keeps its default.
#include <cstdint>

#include "PortableRecords.h"

namespace vexa_calib_portable {

class ParamSetting;

struct DefectApplyConfig {
    int32_t method = 0;                     // "defect" "Cfg_DefectMethod"
    int32_t maxBadPointsInLinePercent = 5;  // "defect" "Cfg_MaxBadPointsInLinePercent"
    bool enableMarkDefectReferences = true; // "defect" "Cfg_EnableMarkDefectReferences"
    int32_t markDefectMaxMB = 16;           // "defect" "Cfg_MarkDefectMaxMB"
    bool enableDoubleBadLineDefect = true;  // "defect" "Cfg_EnableDoubleBadLineDefect"
    int32_t clusterWndRadius = 1;           // "defect" "Cfg_ClusterDftWndRadius"
    int32_t clusterRangeRadius = 10;        // "defect" "Cfg_ClusterDftRangeRadius"
    int32_t clusterMinSize = 5;             // "defect" "Cfg_ClusterDftMinSize"
    int32_t clusterMaxSize = 40;            // "defect" "Cfg_ClusterDftMaxSize"
    int32_t chamferingLength = 0;           // "else" "Cfg_ChamferingLength"
    bool enableSpliceGain = false;          // "gain" "Cfg_EnableSpliceGain"
};

struct DefectGenerationConfig {
    double base = 100.0;               // "offset" "Cfg_Base"
    uint32_t findingDefectVersion = 0; // "defect" "Cfg_FindingDefectVersion"
};

// With ExpMode (FpdParams values[6]) 128 or more the "_dynamic" method and line percentage override.
void ReadDefectApplyConfig(DefectApplyConfig* config, const ParamSetting* source, const FpdParams* fpd);
void ReadDefectGenerationConfig(DefectGenerationConfig* config, const ParamSetting* source);

} // namespace vexa_calib_portable
