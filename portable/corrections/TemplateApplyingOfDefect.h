#pragma once
// Defect applier: reads the defect template of every image part, merges the factory and user-edit maps
// into it when the template does not carry them yet, and builds one worker per part, chosen by the
// defect method, the trigger mode and the memory a table of recorded repairs would take.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "portable/core/PixelTypeInfo.h"
#include "portable/corrections/DefectApplyConfig.h"
#include "portable/corrections/DoDefectData.h"
#include "portable/corrections/TemplateApplying.h"

namespace vexa_calib_portable {

class TemplateApplyingOfDefect : public TemplateApplying {
public:
    TemplateApplyingOfDefect() = default;
    ~TemplateApplyingOfDefect() override;

    // 0; 1 the data-file object cannot be made; 10 a template cannot be opened; 11 a template of another
    // product, read-out kind or size, or with a block shorter than its header says; 5 a worker refused its
    // set-up; 4 arguments without detector, geometry or cache.
    uint32_t Load(const TemplateApplyingArgs* args) override;
    void Release() override;
    // frame: the part's u16 pixels. 10 when not loaded or the part has no worker, else 0. The temporary
    // worker first takes the lines the frame's image information reports.
    uint32_t Apply(void* frame, const ApplyTemplateArgs* args) override;
    // The template path of a part; empty out of range.
    virtual std::string GetTemplatePath(uint32_t part) const;

    const DefectApplyConfig* Config() const { return config_.get(); }
    DoDefectData* Worker(uint32_t part) const { return part < workers_.size() ? workers_[part].get() : nullptr; }

private:
    std::unique_ptr<DefectApplyConfig> config_;
    std::vector<std::unique_ptr<DoDefectData>> workers_;
    std::unique_ptr<PixelTypeInfo> pixelType_;
    std::vector<std::string> templatePaths_;
    std::vector<uint32_t> lineRows_;    // reused per frame; room for every row with a free-sync trigger
    std::vector<uint32_t> lineColumns_; // reused per frame; room for every column with a free-sync trigger
};

} // namespace vexa_calib_portable
