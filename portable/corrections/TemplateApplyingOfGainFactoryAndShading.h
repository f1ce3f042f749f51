#pragma once
// Gain applier of the factory gain and shading templates. The engine keeps one as the portable gain
// applier of its correction methods while factory templates are enabled and calls Apply once per
// frame with an all-zero argument record.
#include "portable/corrections/TemplateApplying.h"

namespace vexa_calib_portable {

class TemplateApplyingOfGainFactoryAndShading : public TemplateApplying {
public:
    TemplateApplyingOfGainFactoryAndShading() = default;
    ~TemplateApplyingOfGainFactoryAndShading() override = default;
};

} // namespace vexa_calib_portable
