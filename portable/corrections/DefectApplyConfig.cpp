/*
 * Fills the two defect settings structs from a parameter source. Both readers reset the struct
 * first, so nothing survives from an earlier read and a null source leaves plain defaults, and
 * then read one field per key. The apply reader adds a second round of reads when ExpMode is high
 * enough.
 */
#include "portable/corrections/DefectApplyConfig.h"

#include "portable/core/ParamSetting.h"

namespace vexa_calib_portable {

namespace {

const std::string kNoAltKey;
// Lowest ExpMode that counts as dynamic: 127 keeps to the plain keys, 128 reads the _dynamic ones
// as well.
constexpr uint32_t kDynamicExpMode = 128;

} // namespace

void ReadDefectApplyConfig(DefectApplyConfig* config, const ParamSetting* source, const FpdParams* fpd)
{
    if (config == nullptr)
        return;
    *config = DefectApplyConfig{};
    if (source == nullptr)
        return;
    DefectApplyConfig& c = *config;
    source->GetInt(&c.method, "Cfg_DefectMethod", "defect", kNoAltKey);
    source->GetInt(&c.maxBadPointsInLinePercent, "Cfg_MaxBadPointsInLinePercent", "defect", kNoAltKey);
    source->GetBool(&c.enableMarkDefectReferences, "Cfg_EnableMarkDefectReferences", "defect", kNoAltKey);
    source->GetInt(&c.markDefectMaxMB, "Cfg_MarkDefectMaxMB", "defect", kNoAltKey);
    source->GetBool(&c.enableDoubleBadLineDefect, "Cfg_EnableDoubleBadLineDefect", "defect", kNoAltKey);
    source->GetInt(&c.clusterWndRadius, "Cfg_ClusterDftWndRadius", "defect", kNoAltKey);
    source->GetInt(&c.clusterRangeRadius, "Cfg_ClusterDftRangeRadius", "defect", kNoAltKey);
    source->GetInt(&c.clusterMinSize, "Cfg_ClusterDftMinSize", "defect", kNoAltKey);
    source->GetInt(&c.clusterMaxSize, "Cfg_ClusterDftMaxSize", "defect", kNoAltKey);
    source->GetInt(&c.chamferingLength, "Cfg_ChamferingLength", "else", kNoAltKey);
    source->GetBool(&c.enableSpliceGain, "Cfg_EnableSpliceGain", "gain", kNoAltKey);
    // Has to follow the plain reads, because it writes the same two fields; if a _dynamic key is
    // absent, the plain value stays. Without a detector record the plain values hold.
    if (fpd != nullptr && fpd->values[FpdParams::kExpMode] >= kDynamicExpMode) {
        source->GetInt(&c.method, "Cfg_DefectMethod_dynamic", "defect", kNoAltKey);
        source->GetInt(&c.maxBadPointsInLinePercent, "Cfg_MaxBadPointsInLinePercent_dynamic", "defect", kNoAltKey);
    }
}

void ReadDefectGenerationConfig(DefectGenerationConfig* config, const ParamSetting* source)
{
    if (config == nullptr)
        return;
    *config = DefectGenerationConfig{};
    if (source == nullptr)
        return;
    // Looked up under "offset", not "defect": changing that key also changes what the defect
    // generators get.
    source->GetDouble(&config->base, "Cfg_Base", "offset", kNoAltKey);
    source->GetUInt(&config->findingDefectVersion, "Cfg_FindingDefectVersion", "defect", kNoAltKey);
}

} // namespace vexa_calib_portable
