/*
 * Remembers what a load was made for, as copies of the detector record and the size words plus the
 * template code, so that a subclass can tell whether a new request needs a full load.
 */
#include "portable/corrections/TemplateApplying.h"

#include "portable/core/ImageSizeMode.h"

namespace vexa_calib_portable {

std::unique_ptr<TemplateLoadKey> TemplateLoadKey::Of(const TemplateApplyingArgs& args)
{
    if (args.fpd == nullptr || args.geometry == nullptr)
        return nullptr;
    auto key = std::make_unique<TemplateLoadKey>();
    key->fpd = *args.fpd;
    key->size = *args.geometry->GetSizeParams();
    key->templateCode = args.templateCode;
    return key;
}

bool TemplateLoadKey::Matches(const TemplateApplyingArgs& args) const
{
    return args.fpd != nullptr && args.geometry != nullptr && fpd == *args.fpd &&
           size == *args.geometry->GetSizeParams() && templateCode == args.templateCode;
}

bool TemplateApplying::LoadKeyMatches(const TemplateApplyingArgs* args) const
{
    return args != nullptr && loadKey_ != nullptr && loadKey_->Matches(*args);
}

void TemplateApplying::StoreLoadKey(const TemplateApplyingArgs* args)
{
    // Missing arguments clear the key, so the next LoadKeyMatches is false.
    loadKey_ = args != nullptr ? TemplateLoadKey::Of(*args) : nullptr;
}

} // namespace vexa_calib_portable
