#pragma once
// The gain template generator: pushed frames only replace the latest light (or dark) frame; the host stores
// them with SelectLastImage, one group per dose point, as frames or, for a factory gain with the accumulator
// configured, as running sums. GenerateTemplate writes the gain-frame files and the gain template.
#include <cstdint>
#include <memory>

#include "portable/core/ImageAccumulatorGroup.h"
#include "portable/core/ImageGroup.h"
#include "portable/generators/TemplateGeneration.h"

namespace vexa_calib_portable {

struct GainGenerationConfig {
    double base = 100.0;                // "offset" "Cfg_Base"
    uint8_t factoryGainAccumulator = 0; // "gain" "Cfg_EnableFactoryGainAccumulator"
};

void ReadGainGenerationConfig(GainGenerationConfig* config, const ParamSetting* source);

class TemplateGenerationOfGain : public TemplateGeneration {
public:
    TemplateGenerationOfGain() = default;
    ~TemplateGenerationOfGain() override;

    uint32_t Init(FpdParams* fpd, ImageSizeMode* geometry, ParamSetting* source, GenerationParams* request,
                  InnerCacheParams* cache) override;
    void Release() override;
    // A frame of a dark image type never replaces the latest light frame.
    uint32_t ProcessImage(void* image, uint32_t bytes, PortableImageResult* result, const PortableImageInfo* info,
                          const FramePartContext* context) override;
    uint32_t SelectLastImage(uint32_t group, uint32_t index) override;
    uint32_t UnselectImageGroup(uint32_t group, bool first, bool second) override;
    uint32_t GenerateTemplate(uint32_t code) override;
    uint32_t GetValidFrameCount(TemplateKind kind) override;
    uint32_t GetTotalFrameCount(TemplateKind kind) override;
    // Each light frame is preceded by its own dark frame (image_series 2).
    virtual bool UsesDarkFrames() const;

private:
    std::unique_ptr<GainGenerationConfig> gainConfig_;
    std::unique_ptr<ImageGroupArray> frames_;
    std::unique_ptr<ImageAccumulatorGroupArray> sums_;
};

} // namespace vexa_calib_portable
