#pragma once
// The sequence gain and defect generator: G groups of N frames, the first half of each group light and the
// second half dark. The last T + 1 groups are the dose points of the gain (summed per set); the F = G - T - 1
// before them, and one dose point chosen by "Cfg_LastDefectInGainGroups", are stored frame by frame for the
// defect search and, with lag correction, for the lag maps.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "portable/core/ImageAccumulatorGroup.h"
#include "portable/core/ImageGroup.h"
#include "portable/generators/TemplateGeneration.h"

namespace vexa_calib_portable {

class DoOffsetData;

// "gain" "Cfg_LastDefectInGainGroups", 0xFFFFFFFF when absent.
void ReadLastDefectInGainGroupsConfig(uint32_t* value, const ParamSetting* source);

class TemplateGenerationOfSequenceGainAndDefect : public TemplateGeneration {
public:
    TemplateGenerationOfSequenceGainAndDefect() = default;
    ~TemplateGenerationOfSequenceGainAndDefect() override;

    // An odd N is refused: its last index would have no slot.
    uint32_t Init(FpdParams* fpd, ImageSizeMode* geometry, ParamSetting* source, GenerationParams* request,
                  InnerCacheParams* cache) override;
    void Release() override;
    uint32_t ProcessImage(void* image, uint32_t bytes, PortableImageResult* result, const PortableImageInfo* info,
                          const FramePartContext* context) override;
    uint32_t SelectLastImage(uint32_t group, uint32_t index) override;
    uint32_t UnselectImageGroup(uint32_t group, bool first, bool second) override;
    uint32_t LoadExistImageFile(void* image, uint32_t bytes, uint32_t index, PortableImageResult* result) override;
    // 0xFFFFFFFF the gain part and then the defect part; 2 the gain part; 4 or 64 the defect part.
    uint32_t GenerateTemplate(uint32_t code) override;
    uint32_t GetValidFrameCount(TemplateKind kind) override;
    uint32_t GetTotalFrameCount(TemplateKind kind) override;
    virtual uint32_t GenerateGainPart();
    virtual uint32_t GenerateLagGainPart();
    virtual uint32_t GenerateDefectPart();

    uint32_t LastDefectInGain() const { return lastDefectInGain_; }

private:
    uint32_t Half() const { return request_->image_count_of_group / 2; }
    uint32_t Stored() const { return storedGroups_; } // F
    uint32_t DosePoints() const { return request_->group_count_of_data_tail + 1; }
    std::vector<DoOffsetData>* OffsetWorkers() const;
    uint32_t WriteLagTemplate(uint32_t part, const uint32_t* map) const;

    std::unique_ptr<uint32_t> lastDefectSetting_;
    std::unique_ptr<double> base_;
    std::unique_ptr<ImageGroupArray> frames_;
    std::unique_ptr<ImageAccumulatorGroupArray> sums_;
    uint32_t lastDefectInGain_ = 0; // L
    uint32_t storedGroups_ = 0;     // F
    std::array<std::unique_ptr<MultiplePartImageBuf>, 2> lagFrames_;
    std::array<bool, 2> lagReceived_ = {false, false};
};

} // namespace vexa_calib_portable
