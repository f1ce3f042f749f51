#pragma once
// The base of the template generators: the generation configuration, the light and dark frame buffers a
// generator asks for, the appliers that correct frames while generating (factory correction through the
// algorithm library, the generator's own offset, gain and defect appliers), and the common frame road that sorts
// a frame into the light or dark buffer and corrects the caller's copy. A null result record is skipped and a
// null frame information reads as image type 0, part 0, frame index 0.
#include <cstdint>
#include <memory>
#include <vector>

#include "PortableRecords.h"
#include "portable/core/PixelTypeInfo.h"
#include "portable/core/PortableImageInfo.h"
#include "portable/core/TemplateKinds.h"
#include "portable/core/MultiplePartImageBuf.h"

namespace vexa_calib_portable {

class ImageSizeMode;
class InnerCacheParams;
class ParamSetting;
class TemplateApplyingOfDefect;
class TemplateApplyingOfGain;
class TemplateApplyingOfOffset;

struct GenerationConfig {
    double base = 100.0;             // "offset" "Cfg_Base"
    uint8_t calcAvgValueOfImage = 0; // "else" "Cfg_EnableCalcAvgValueOfImage"
    int32_t keyAreaBeginX = -1;      // "else" "Cfg_DefKeyAreaBeginX", resolved into output coordinates
    int32_t keyAreaBeginY = -1;      // "else" "Cfg_DefKeyAreaBeginY"
    int32_t keyAreaEndX = -1;        // "else" "Cfg_DefKeyAreaEndX"
    int32_t keyAreaEndY = -1;        // "else" "Cfg_DefKeyAreaEndY"
    uint8_t finalImageAvg = 0;       // "else" "Cfg_EnableFinalImageAvg": the averages are left to post-processing
};

void ReadGenerationConfig(GenerationConfig* config, const ParamSetting* source, const ImageSizeMode* geometry);

// Which image part a frame is: the energy index and the part index (Part context of the facade).
struct FramePartContext {
    uint32_t energyIndex = 0;
    uint32_t part = 0;
};

// Values of frameStates.
enum FrameState : uint32_t { kFrameMissing = 0, kFrameSelected = 1, kFrameSaved = 2 };

class TemplateGeneration {
public:
    TemplateGeneration();
    virtual ~TemplateGeneration();
    TemplateGeneration(const TemplateGeneration&) = delete;
    TemplateGeneration& operator=(const TemplateGeneration&) = delete;

    // 0; kPortableNotReady (initialised already, or a part without a loaded library for the factory correction);
    // kPortableInvalidArgument (request checks); kPortableOtherProduct (a template it must correct with is
    // missing); the library's result.
    virtual uint32_t Init(FpdParams* fpd, ImageSizeMode* geometry, ParamSetting* source, GenerationParams* request,
                          InnerCacheParams* cache);
    virtual void Release();
    virtual uint32_t ProcessImage(void* image, uint32_t bytes, PortableImageResult* result,
                                  const PortableImageInfo* info, const FramePartContext* context);
    virtual uint32_t SelectLastImage(uint32_t group, uint32_t index);
    virtual uint32_t UnselectImageGroup(uint32_t group, bool first, bool second);
    virtual uint32_t LoadExistImageFile(void* image, uint32_t bytes, uint32_t index, PortableImageResult* result);
    virtual uint32_t GenerateTemplate(uint32_t code) = 0;
    virtual uint32_t GetValidFrameCount(TemplateKind kind);
    virtual uint32_t GetTotalFrameCount(TemplateKind kind);
    // Corrects the frame in place: dark subtracted (or the frame taken as the dark of light), the averages, gain
    // and defect.
    virtual uint32_t PreprocessImage(void* image, PortableImageResult* result, const PortableImageInfo* info,
                                     uint32_t part, const void* dark, const void* light);
    virtual void CalcKeyAreaMean(PortableImageResult* result, const void* image);

    bool IsInitialised() const { return pixelFormat_ != nullptr; }
    MultiplePartImageBuf* LightFrame() const { return lightFrame_.get(); }
    MultiplePartImageBuf* DarkFrame() const { return darkFrame_.get(); }
    const std::vector<uint32_t>& FrameStates() const { return frameStates_; }
    const GenerationConfig* Config() const { return config_.get(); }

protected:
    // A dark buffer made after the base Init (the gain generator's light/dark pairs).
    void AllocateDarkFrame();
    uint64_t FrameBytes() const; // output width x height x bytes per pixel
    // Reads defect-frame pair `index` into light and dark, every part one after another: 0, kPortableOutOfResources
    // (no size or no memory) or the loader's code.
    uint32_t LoadPair(uint32_t index, std::vector<uint8_t>& light, std::vector<uint8_t>& dark) const;
    // The caller's image becomes the loaded light minus dark plus the base, with the averages and the appliers.
    void PreprocessLoadedPair(void* image, PortableImageResult* result, const std::vector<uint8_t>& light,
                              const std::vector<uint8_t>& dark);

    std::unique_ptr<GenerationConfig> config_;
    FpdParams* fpd_ = nullptr;
    ImageSizeMode* geometry_ = nullptr;
    ParamSetting* source_ = nullptr;
    InnerCacheParams* cache_ = nullptr;
    GenerationParams* request_ = nullptr;
    std::unique_ptr<PixelTypeInfo> pixelFormat_;
    std::vector<uint32_t> frameStates_;
    std::unique_ptr<MultiplePartImageBuf> lightFrame_;
    std::unique_ptr<MultiplePartImageBuf> darkFrame_;
    std::unique_ptr<TemplateApplyingOfOffset> factoryOffsetApplier_;
    std::unique_ptr<TemplateApplyingOfGain> factoryGainApplier_;
    std::unique_ptr<TemplateApplyingOfOffset> offsetApplier_;
    std::unique_ptr<TemplateApplyingOfGain> gainApplier_;
    std::unique_ptr<TemplateApplyingOfDefect> defectApplier_;
    bool wantsLightFrame_ = false;
    bool wantsDarkFrame_ = false;
    bool appliesFactoryOffset_ = false;
    bool appliesFactoryGain_ = false;
    bool appliesFactoryDefect_ = false;
    bool wantsOffsetApplier_ = false;
    bool wantsGainApplier_ = false;
    bool wantsDefectApplier_ = false;

private:
    uint32_t CheckRequest(const GenerationParams& request) const;
    uint32_t LoadFactoryCorrection();
    uint32_t LoadOwnAppliers();
};

} // namespace vexa_calib_portable
