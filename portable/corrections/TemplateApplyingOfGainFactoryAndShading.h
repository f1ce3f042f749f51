#pragma once
// Gain applier of the factory gain and shading templates. The engine keeps one as the portable gain
// applier of its correction methods while factory templates are enabled and calls Apply once per
// frame with an all-zero argument record. Per part the code-2 template decides: gain kind 3 is a
// two-plane shading template combined with the factory gain (code 16); kinds 0, 1 and 4 are an ordinary
// multi-point gain. It keeps no load key: every Load rebuilds.
#include <cstdint>
#include <memory>
#include <vector>

#include "portable/core/ApplierConfig.h"
#include "portable/corrections/DoGainFactoryAndShadingData.h"
#include "portable/corrections/TemplateApplying.h"

namespace vexa_calib_portable {

class TemplateApplyingOfGainFactoryAndShading : public TemplateApplying {
public:
    TemplateApplyingOfGainFactoryAndShading() = default;
    ~TemplateApplyingOfGainFactoryAndShading() override;

    // 0, 10 (a shading or factory file missing), 11 (a header that does not match, a refused gain kind, a
    // factory file of kind 3, parts of different kinds, a short block, a plane count outside its range),
    // 51 (a pixel type the workers do not hold), 4 (arguments without detector, geometry or cache).
    uint32_t Load(const TemplateApplyingArgs* args) override;
    void Release() override;
    // 10 when not loaded or the part index has no worker, else 0.
    uint32_t Apply(void* frame, const ApplyTemplateArgs* args) override;

    const ShadingApplyConfig* Config() const { return config_.get(); }
    DoGainFactoryAndShadingData* Worker(uint32_t part)
    {
        return part < workers_.size() ? workers_[part].get() : nullptr;
    }

private:
    std::unique_ptr<ShadingApplyConfig> config_;
    std::vector<std::unique_ptr<DoGainFactoryAndShadingData>> workers_;
};

} // namespace vexa_calib_portable
