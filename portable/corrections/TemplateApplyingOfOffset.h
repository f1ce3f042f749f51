#pragma once
// Offset applier: reads the offset template of every image part. A plain dark image is subtracted by the
// part's DoOffsetData worker; a dynamic-offset model is handed to the part's algorithm library, which fits
// it to each frame. Keeps a load key: a repeated Load for the same set-up only re-reads the configuration.
#include <cstdint>
#include <memory>
#include <vector>

#include "portable/core/ApplierConfig.h"
#include "portable/core/AutomaticRecyclingData.h"
#include "portable/corrections/DoOffsetData.h"
#include "portable/corrections/TemplateApplying.h"

namespace vexa_calib_portable {

class InnerCacheParams;

class TemplateApplyingOfOffset : public TemplateApplying {
public:
    TemplateApplyingOfOffset() = default;
    ~TemplateApplyingOfOffset() override;

    // 0; 1 the data-file object cannot be made; 10 a file missing; 11 a header that does not match or a
    // short block; 50 a dynamic model for a part without a loaded library; 51 a pixel type the workers do
    // not hold; 4 arguments without detector, geometry or cache; else the library's initialisation result.
    uint32_t Load(const TemplateApplyingArgs* args) override;
    // Ends the library's dynamic-offset state of every part of the remembered cache, then empties.
    void Release() override;
    // 10 when not loaded or the part index has no worker; a dynamic part: 4 without image information,
    // 50 without its library, else the library's result; a plain part: 0.
    uint32_t Apply(void* frame, const ApplyTemplateArgs* args) override;
    // The part's worker; null out of range.
    virtual DoOffsetData* GetOffsetData(uint32_t part);
    virtual std::vector<DoOffsetData>* GetOffsetDataList() { return &workers_; }

    const OffsetApplyConfig* Config() const { return config_.get(); }
    bool IsDynamic(uint32_t part) const { return part < buffers_.size() && buffers_[part].IsFilled(); }

private:
    std::unique_ptr<OffsetApplyConfig> config_;
    std::vector<DoOffsetData> workers_;
    std::vector<AutomaticRecyclingData> buffers_; // a filled buffer holds its part's dynamic model
    InnerCacheParams* cache_ = nullptr;
};

} // namespace vexa_calib_portable
