// Kind word, prefix and extension of the offset, gain, defect and lag template names.
#include "portable/core/ImageSizeMode.h"
#include "portable/core/TemplateKinds.h"
#include "portable/files/TemplatePath.h"
#include "settings/ProductTraits.h"

namespace vexa_calib_portable {

namespace {

constexpr uint32_t kPreparedTrigger = 3;
constexpr uint32_t kSequenceModeFirst = 128;

// "_b<binning>_p<PGA>" of the templates kept in the default subset.
std::string BinningAndPga(const FpdParams& fpd, const ImageSizeMode& geometry)
{
    // Binning mode 1 and PGA 3 give "_b1_p3".
    return Concat({"_b", UIntToString(geometry.GetBinningMode()), "_p", UIntToString(fpd.values[FpdParams::kPga])});
}

bool AtBt(const FpdParams& fpd)
{
    return fpd.flags[FpdParams::kFactoryAtBt] != 0;
}

bool GainInSubset(const FpdParams& fpd)
{
    return fpd.flags[FpdParams::kFactoryGainInSubset] != 0;
}

} // namespace

// The first product trait that matches decides alone, so the order of the tests matters for a
// product with several traits.
bool IsMatrixOffsetTemplate(const FpdParams& fpd, uint32_t mode)
{
    const uint32_t trigger = fpd.values[FpdParams::kTriggerMode];
    const bool freeSync = trigger == FpdParams::kFreeSyncTrigger;
    // Trigger 3 alone is not enough; the prep capture mode must be 1 as well.
    const bool prepared = trigger == kPreparedTrigger && fpd.values[FpdParams::kPrepCapMode] == 1;
    const auto product = static_cast<int32_t>(fpd.values[FpdParams::kProductNo]);
    if (HasPortableMatrixOffset(product))
        return !freeSync && !prepared;
    if (GroupsInTriggerMode1(product))
        return !freeSync && !prepared && trigger != 1;
    // Modes other than 128 use a matrix whatever the trigger; mode 128 does so only when the
    // trigger is neither free sync nor prepared.
    if (HasDynamicExposureRules(product))
        return mode != kSequenceModeFirst || (!freeSync && !prepared);
    if (HasExposureModeGroups(product))
        return mode != 0 && mode != 4;
    return false;
}

void TemplatePathOfOffset::BuildPath(const TemplatePathQuery* query, const FpdParams* fpd,
                                     const ImageSizeMode* geometry, const uint32_t* override)
{
    if (query == nullptr || fpd == nullptr || geometry == nullptr)
        return;
    // An override replaces the exposure mode here and the second value further down, so a name can
    // be built for settings the detector does not have at the moment.
    const uint32_t mode = override != nullptr ? override[0] : fpd->values[FpdParams::kExpMode];
    useDefaultSubset_ = 0;
    kindWord_ = "offset";
    prefix_.clear();
    // Free sync is tested first and so wins over a matrix, even where IsMatrixOffsetTemplate would
    // return true.
    if (fpd->values[FpdParams::kTriggerMode] == FpdParams::kFreeSyncTrigger)
        extension_ = "_freesync.off";
    else if (IsMatrixOffsetTemplate(*fpd, mode))
        extension_ = "_matrix.kp";
    else
        extension_ = ".off";

    // A factory name discards the free sync or matrix extension chosen above and gets no sequence
    // tag. Without the AtBt flag, variant 1 keeps the ordinary offset name.
    if (AtBt(*fpd) && (query->kind == kTemplateFactoryOffset || query->offset_variant == 1)) {
        kindWord_ = "fac";
        extension_ = ".dt";
        // The default subset does not depend on the configured one, so binning and PGA go into the
        // name to keep the files apart, as in "fac_1024x1024_b1_p3.dt".
        if (!GainInSubset(*fpd)) {
            useDefaultSubset_ = 1;
            extension_ = Concat({BinningAndPga(*fpd, *geometry), ".dt"});
        }
    } else if (mode >= kSequenceModeFirst) {
        // Mode 130 with second value 33 gives the prefix "_130_33", placed after the size tag.
        const uint32_t second = override != nullptr ? override[1] : fpd->values[FpdParams::kSequenceIntervalTime];
        prefix_ = Concat({"_", UIntToString(mode), "_", UIntToString(second)});
    }
    TemplatePath::BuildPath(query, fpd, geometry, override);
}

void TemplatePathOfGain::BuildPath(const TemplatePathQuery* query, const FpdParams* fpd, const ImageSizeMode* geometry,
                                   const uint32_t* override)
{
    // The base class tests for null too, but query->kind and the detector flags are read before it
    // is called.
    if (query == nullptr || fpd == nullptr || geometry == nullptr)
        return;
    useDefaultSubset_ = 0;
    kindWord_ = "gain";
    prefix_.clear();
    extension_ = ".gn";
    // Unlike the offset, a factory gain has its own name without the AtBt flag: "gain" with
    // ".fac.gn" instead of "fac" with ".at".
    if (query->kind == kTemplateFactoryGain || query->gain_variant == 1) {
        if (AtBt(*fpd)) {
            kindWord_ = "fac";
            extension_ = ".at";
        } else {
            extension_ = ".fac.gn";
        }
        if (!GainInSubset(*fpd)) {
            useDefaultSubset_ = 1;
            // Must follow the choice of extension, since the tag goes in front of it: ".fac.gn"
            // becomes "_b1_p3.fac.gn".
            extension_ = Concat({BinningAndPga(*fpd, *geometry), extension_});
        }
    }
    TemplatePath::BuildPath(query, fpd, geometry, override);
}

void TemplatePathOfDefect::BuildPath(const TemplatePathQuery* query, const FpdParams* fpd,
                                     const ImageSizeMode* geometry, const uint32_t* override)
{
    if (query == nullptr || fpd == nullptr || geometry == nullptr)
        return;
    useDefaultSubset_ = 0;
    kindWord_ = "defect";
    prefix_.clear();
    extension_ = NamesTemplatesWithoutSize(static_cast<int32_t>(fpd->values[FpdParams::kProductNo])) ? ".fct" : ".dft";
    // The factory kind counts as variant 3 and overrides the variant in the query.
    const uint32_t variant = query->kind == kTemplateFactoryDefect ? 3 : query->defect_variant;
    switch (variant) {
    case 1:
        kindWord_ = "factory_defect";
        useDefaultSubset_ = 1;
        break;
    case 2:
        kindWord_ = "useredit_defect";
        useDefaultSubset_ = 1;
        break;
    case 3:
        kindWord_ = AtBt(*fpd) ? "fac" : "factory_defect";
        if (AtBt(*fpd))
            extension_ = ".bt";
        // Runs after ".bt" is set, so the tag lands before the final extension, as in "_b1_p3.bt".
        if (!GainInSubset(*fpd))
            extension_ = Concat({BinningAndPga(*fpd, *geometry), extension_});
        useDefaultSubset_ = GainInSubset(*fpd) ? 0 : 1;
        break;
    // Same word as variant 2, but the default subset is used only while the gain-in-subset flag is
    // clear, and no binning tag is added.
    case 4:
        kindWord_ = "useredit_defect";
        useDefaultSubset_ = GainInSubset(*fpd) ? 0 : 1;
        break;
    // These names carry no extension and end with the size or energy tag, as in
    // "live_defect_1024x1024".
    case 5:
    case 8:
        kindWord_ = "live_defect";
        extension_.clear();
        break;
    case 7:
        kindWord_ = "merge_defect";
        useDefaultSubset_ = 1;
        break;
    // Other variants, such as 0 and 6, keep the plain "defect" name in the configured subset.
    default: break;
    }
    TemplatePath::BuildPath(query, fpd, geometry, override);
}

// Reads nothing from its arguments, so the null tests of the base class are enough. The name has
// no extension, as in "lag_1024x1024".
void TemplatePathOfLag2::BuildPath(const TemplatePathQuery* query, const FpdParams* fpd, const ImageSizeMode* geometry,
                                   const uint32_t* override)
{
    useDefaultSubset_ = 0;
    kindWord_ = "lag";
    prefix_.clear();
    extension_.clear();
    TemplatePath::BuildPath(query, fpd, geometry, override);
}

} // namespace vexa_calib_portable
