#pragma once
// The defect template generator: it stores each light/dark pair the host selects as a defect-frame file and,
// once every pair is stored, answers 30 so that the engine searches the defects in those files.
#include <cstdint>
#include <memory>

#include "portable/generators/TemplateGeneration.h"

namespace vexa_calib_portable {

// UnselectImageGroup of a generator whose selected frames are saved at once.
inline constexpr uint32_t kPortableCannotUnselect = 3;

class TemplateGenerationOfDefect : public TemplateGeneration {
public:
    TemplateGenerationOfDefect() = default;
    ~TemplateGenerationOfDefect() override;

    uint32_t Init(FpdParams* fpd, ImageSizeMode* geometry, ParamSetting* source, GenerationParams* request,
                  InnerCacheParams* cache) override;
    void Release() override;
    // With two sets an even index saves the light half of pair index / 2, an odd one the dark half; the frame
    // saved must have arrived.
    uint32_t SelectLastImage(uint32_t group, uint32_t index) override;
    uint32_t UnselectImageGroup(uint32_t group, bool first, bool second) override;
    uint32_t LoadExistImageFile(void* image, uint32_t bytes, uint32_t index, PortableImageResult* result) override;
    uint32_t GenerateTemplate(uint32_t code) override;
    uint32_t GetValidFrameCount(TemplateKind kind) override;
    uint32_t GetTotalFrameCount(TemplateKind kind) override;

private:
    bool TwoSets() const { return request_->group_has_two_half_light_and_dark != 0; }

    std::unique_ptr<double> base_;
    uint64_t pairs_ = 0; // S
};

// "defect" "Cfg_FindingDefectVersion" 0 gives kPortableEngineDefectSearch, any other kPortableNotReady.
uint32_t EngineDefectSearchOrRefusal(const ParamSetting* source);

} // namespace vexa_calib_portable
