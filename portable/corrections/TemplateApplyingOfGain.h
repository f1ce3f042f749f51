#pragma once
// Multi-point gain applier: reads the gain template of every image part and corrects a part through its
// DoGainData worker. Keeps a load key: a repeated Load for the same set-up only re-reads the configuration.
#include <cstdint>
#include <memory>
#include <vector>

#include "portable/core/ApplierConfig.h"
#include "portable/corrections/DoGainData.h"
#include "portable/corrections/TemplateApplying.h"

namespace vexa_calib_portable {

class TemplateApplyingOfGain : public TemplateApplying {
public:
    TemplateApplyingOfGain() = default;
    ~TemplateApplyingOfGain() override;

    // 0, 10 (a file missing), 11 (a file that does not match or is short, P outside 1..64), 51 (a pixel
    // type the workers do not hold), 4 (arguments without detector, geometry or cache).
    uint32_t Load(const TemplateApplyingArgs* args) override;
    void Release() override;
    // 10 when not loaded or the part index has no worker, else 0.
    uint32_t Apply(void* frame, const ApplyTemplateArgs* args) override;
    // The part's worker; null when there is none.
    virtual DoGainData* GetGainData(uint32_t part);

    const GainApplyConfig* Config() const { return config_.get(); }

private:
    std::unique_ptr<GainApplyConfig> config_;
    std::vector<std::unique_ptr<DoGainData>> workers_;
};

// The clipping value an Apply hands to the gain workers: 0 without clipping, else the configured pre or post
// value.
double SelectedClipping(const GainApplyConfig& config, const ApplyTemplateArgs& args);
// The configured lane count as extra lanes: none for a count at or below 0.
uint32_t ExtraLanes(const GainApplyConfig& config);

} // namespace vexa_calib_portable
