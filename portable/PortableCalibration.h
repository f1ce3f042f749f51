#pragma once
// Facade of the portable calibration core: generic template generation and image calibration. Each
// job keeps a set of records of its own (the generation set, the applying set); the getters and the
// setters work on the current set: the generation set while a generator exists, else the applying
// set.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PortableRecords.h"
#include "portable/core/PortableResult.h"
#include "portable/core/TemplateKinds.h"

class CLog;

namespace vexa_calib_portable {

class DoGainData;
class ImageSizeMode;
class InnerCacheParams;
class ParamSetting;
struct PortableImageInfo;
struct PortableImageResult;
struct PostProcessConfig;
class TemplateGeneration;

// The apply options the engine hands over with each preparation: words 0 and 1 the u64 template-item
// mask (low word first), word 2 the word the engine logs; the rest belongs to the core.
struct ApplyOptions {
    static constexpr int kWords = 32;
    uint32_t words[kWords] = {0, 0, 1};

    uint64_t ItemMask() const { return uint64_t{words[0]} | uint64_t{words[1]} << 32; }
    void SetItemMask(uint64_t mask)
    {
        words[0] = static_cast<uint32_t>(mask);
        words[1] = static_cast<uint32_t>(mask >> 32);
    }
};

class PortableCalibration {
public:
    PortableCalibration();
    // Ends an open generation and releases the image-calibration set.
    virtual ~PortableCalibration();
    PortableCalibration(const PortableCalibration&) = delete;
    PortableCalibration& operator=(const PortableCalibration&) = delete;

    // ---- Generation ----------------------------------------------------------------------------
    // Creates the generator of the request's routine (1 offset, 2/3 gain, 4/5 defect, 7 sequence gain and
    // defect, 9 concise), fills the generation set from the records and initialises the generator: 0; 2 while
    // a generation is open; 4 another routine or a refused record; the generator's code. A failure ends the
    // generation.
    virtual PortableResult PrepareGeneration(const GenerationParams* request, const FpdParams* fpd,
                                             const SizeParams* size, ParamSetting* source, CLog* log);
    // Hands a frame to the generator (in place, or on a copy in the work buffer whose address goes to *out)
    // and post-processes the frame it delivers. 2 without a generation or, with out, without a work buffer;
    // 4 a frame shorter than one part, longer than the work buffer (with out) or of an energy above 32.
    virtual PortableResult ProcessImage(void** out, void* image, uint32_t bytes, PortableImageResult* result,
                                        const PortableImageInfo* info);
    virtual PortableResult SelectLastImage(uint32_t group, uint32_t index);
    virtual PortableResult UnselectImageGroup(uint32_t group, bool first, bool second);
    virtual PortableResult LoadExistImageFile(void* image, uint32_t bytes, uint32_t index, PortableImageResult* result);
    // Lends the engine's gain workers (one per part, lentWorkers of them) to the generation's cache.
    virtual void SetGainData(DoGainData* gainData, uint32_t lentWorkers);
    // The generator's result; 30 asks the engine for its own defect search.
    virtual PortableResult GenerateTemplate(uint32_t code);
    // Deletes the generator and the generation's set; safe when nothing is open.
    virtual void EndGeneration();
    // The normalised routine of the open generation; 0 when none.
    virtual uint32_t GetTemplateRoutine();
    virtual uint32_t GetValidFrameCount(TemplateKind kind);
    virtual uint32_t GetTotalFrameCount(TemplateKind kind);

    // ---- Members of the current set, possibly null --------------------------------------------
    virtual FpdParams* GetFpdParams();
    virtual ImageSizeMode* GetImageSizeMode();
    virtual ParamSetting* GetParamSetting();
    virtual InnerCacheParams* GetInnerCacheParams();

    // Writes the name or path of the template the query names (kinds 1, 2, 16, 4, 64) into its result
    // text. 0; 4 a null query or result text, or another kind; 2 without a detector record or geometry in the set.
    virtual PortableResult GetTemplatePath(TemplatePathQuery* query, const uint32_t* override);
    // Mode 1 the gain-frame file name, mode 2 the defect-frame file name: 0; 2 without a detector record or
    // geometry; 4 another mode or a null text.
    virtual PortableResult GetTemporaryDataPath(std::string* out, uint32_t mode, bool factory);

    // ---- Image calibration -------------------------------------------------------------------
    // Takes the records into the applying set, rebuilding only what changed: 0; 2 while a generation
    // is open; 4 a detector record of another pixel type, an invalid geometry or a pixel type without
    // a work buffer. A failure releases the applying set.
    virtual PortableResult PrepareImageCalibration(const ApplyOptions* options, const FpdParams* fpd,
                                                   const SizeParams* size, ParamSetting* source, CLog* log);
    virtual void ReleaseImageCalibration();

    // Setters of the current set; each marks the set changed when it replaced or re-made a member.
    virtual PortableResult SetFpdParams(const FpdParams* fpd);
    virtual PortableResult SetSizeParams(const SizeParams* size);
    virtual PortableResult SetParamSetting(ParamSetting* source);
    virtual PortableResult SetInnerCacheParams(CLog* log);
    virtual PortableResult AllocateImageBuffer();
    // A normalised copy of the request into the generation set.
    virtual PortableResult SetGenerationParams(const GenerationParams* request);
    virtual PortableResult SetApplyOptions(const ApplyOptions* options);

    // Low clipping, dummy border, chamfer and the averages into result (may be null) of a frame of the
    // current set's output size; nothing without an image or a prepared set.
    virtual void PostProcessImage(PortableImageResult* result, void* image);

private:
    struct RecordSet {
        std::unique_ptr<FpdParams> fpd;
        ParamSetting* setting = nullptr; // not owned
        std::unique_ptr<ImageSizeMode> geometry;
        std::unique_ptr<InnerCacheParams> cache;
        std::vector<uint8_t> buffer;
        std::unique_ptr<PostProcessConfig> post;
        std::unique_ptr<ApplyOptions> options;     // applying set only
        std::unique_ptr<GenerationParams> request; // generation set only
    };
    RecordSet& Current() { return generator_ != nullptr ? generation_ : applying_; }
    // Bytes of one part of a frame in the current set; the largest value without geometry or cache.
    uint64_t PartBytes();
    // The detector, size, configuration and cache records of the current set and its image buffer, in
    // that order; the first failure stops.
    PortableResult SetDetectorRecords(const FpdParams* fpd, const SizeParams* size, ParamSetting* source, CLog* log);
    PortableResult PrepareGenerationSteps(const GenerationParams* request, const FpdParams* fpd, const SizeParams* size,
                                          ParamSetting* source, CLog* log);

    std::unique_ptr<TemplateGeneration> generator_;
    RecordSet generation_;
    RecordSet applying_;
    bool changed_ = false;
};

// Names a template without a facade: 0; 4 a null argument or result text, an invalid geometry or another kind.
PortableResult QueryTemplatePath(TemplatePathQuery* query, const FpdParams* fpd, const SizeParams* size);

} // namespace vexa_calib_portable
