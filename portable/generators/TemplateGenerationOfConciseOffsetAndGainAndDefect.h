#pragma once
// The concise generator: from one group of N frames, the first half light and the second half dark, it writes
// the offset template (the dark average), a one-plane gain template and the light/dark pairs of the defect search.
#include <cstdint>
#include <memory>

#include "portable/core/ImageGroup.h"
#include "portable/generators/TemplateGeneration.h"

namespace vexa_calib_portable {

class TemplateGenerationOfConciseOffsetAndGainAndDefect : public TemplateGeneration {
public:
    TemplateGenerationOfConciseOffsetAndGainAndDefect() = default;
    ~TemplateGenerationOfConciseOffsetAndGainAndDefect() override;

    // An odd N is refused: its last index would have no slot.
    uint32_t Init(FpdParams* fpd, ImageSizeMode* geometry, ParamSetting* source, GenerationParams* request,
                  InnerCacheParams* cache) override;
    void Release() override;
    uint32_t SelectLastImage(uint32_t group, uint32_t index) override;
    uint32_t UnselectImageGroup(uint32_t group, bool first, bool second) override;
    uint32_t LoadExistImageFile(void* image, uint32_t bytes, uint32_t index, PortableImageResult* result) override;
    // 0xFFFFFFFF the three parts in order, stopping at the first non-zero result; 1, 2 or 4 one part.
    uint32_t GenerateTemplate(uint32_t code) override;
    uint32_t GetValidFrameCount(TemplateKind kind) override;
    uint32_t GetTotalFrameCount(TemplateKind kind) override;
    virtual uint32_t GenerateOffsetPart();
    virtual uint32_t GenerateGainPart();
    virtual uint32_t GenerateDefectPart();

private:
    uint32_t Half() const { return request_->image_count_of_group / 2; }

    std::unique_ptr<double> base_;
    std::unique_ptr<ImageGroup> group_;
};

} // namespace vexa_calib_portable
