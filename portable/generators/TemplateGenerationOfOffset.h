#pragma once
// The offset (dark) template generator: every pushed frame is a dark frame; the first dawn_image_count are kept
// aside as dawn frames, the rest summed group by group; the writer stores the average or the dynamic model.
#include <cstdint>
#include <memory>

#include "portable/core/ApplierConfig.h"
#include "portable/core/ImageAccumulatorGroup.h"
#include "portable/core/ImageGroup.h"
#include "portable/generators/TemplateGeneration.h"

namespace vexa_calib_portable {

class TemplateGenerationOfOffset : public TemplateGeneration {
public:
    TemplateGenerationOfOffset() = default;
    ~TemplateGenerationOfOffset() override;

    uint32_t Init(FpdParams* fpd, ImageSizeMode* geometry, ParamSetting* source, GenerationParams* request,
                  InnerCacheParams* cache) override;
    void Release() override;
    // Frames past the series (M x G + d) are withheld and counted nowhere.
    uint32_t ProcessImage(void* image, uint32_t bytes, PortableImageResult* result, const PortableImageInfo* info,
                          const FramePartContext* context) override;
    uint32_t GenerateTemplate(uint32_t code) override;
    uint32_t GetValidFrameCount(TemplateKind kind) override;
    uint32_t GetTotalFrameCount(TemplateKind kind) override;

private:
    std::unique_ptr<OffsetApplyConfig> offsetConfig_;
    std::unique_ptr<ImageAccumulatorGroupArray> accumulators_;
    std::unique_ptr<ImageGroup> dawnImages_;
    uint64_t frameCount_ = 0;
    uint64_t framesPerGroup_ = 0; // M
};

} // namespace vexa_calib_portable
