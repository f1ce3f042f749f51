// The generator base's frame road: factory correction, sorting into the light and dark buffers, and the
// correction of the caller's frame.
#include "portable/core/ImageRectArea.h"
#include "portable/core/ImageSizeMode.h"
#include "portable/core/InnerCacheParams.h"
#include "portable/core/PortableResult.h"
#include "portable/corrections/DoOffsetData.h"
#include "portable/core/RegionStatistics.h"
#include "portable/core/SubtractOffsetImage.h"
#include "portable/corrections/TemplateApplyingOfDefect.h"
#include "portable/corrections/TemplateApplyingOfGain.h"
#include "portable/corrections/TemplateApplyingOfOffset.h"
#include "portable/generators/TemplateGeneration.h"

namespace vexa_calib_portable {

namespace {

// Takes each pushed frame through factory correction, copies it into the light or dark buffer by
// its image type, and then corrects the caller's own image in place or marks it withheld.
// ProcessImage makes these choices and PreprocessImage does the correction: one kind of offset,
// the mean values, gain, then defect. The buffers are filled before PreprocessImage runs, because
// it overwrites the image they are copied from.
constexpr uint32_t kSeriesLightAfterDark = 2;
constexpr uint32_t kSeriesDefect = 3;
constexpr uint32_t kSeriesDefectLight = 4;

void Withhold(PortableImageResult* result)
{
    if (result != nullptr)
        result->withheld = 1;
}

} // namespace

uint32_t TemplateGeneration::ProcessImage(void* image, uint32_t, PortableImageResult* result,
                                          const PortableImageInfo* info, const FramePartContext* context)
{
    if (pixelFormat_ == nullptr || image == nullptr)
        return kPortableNotReady;
    const uint32_t part = context != nullptr ? context->part : 0;
    // The factory correction changes the image itself and comes first, so the light and dark
    // buffers receive corrected pixels. An error returns before either buffer is touched.
    if (appliesFactoryOffset_ || appliesFactoryGain_ || appliesFactoryDefect_) {
        PhysicalLibrary* library = cache_->Library(part);
        if (library == nullptr)
            return kPortableLibraryNotLoaded;
        const DoOffsetData* dark =
            factoryOffsetApplier_ != nullptr ? factoryOffsetApplier_->GetOffsetData(part) : nullptr;
        const int corrected =
            library->OriginalImageCorrectionDo2(image, dark != nullptr ? dark->GetTemplateData() : nullptr);
        if (corrected != 0)
            return static_cast<uint32_t>(corrected);
    }
    const uint32_t type = info != nullptr ? info->imageType : kPortableImageOrdinary;
    const uint32_t series = request_->image_series;
    // A pair dark is only kept for the light frame that follows. There is nothing to subtract from
    // it yet, so the caller's image is withheld.
    if (type == kPortableImagePairDark) {
        if (darkFrame_ != nullptr)
            darkFrame_->CopyPartFrom(image, part);
        Withhold(result);
        return kPortableOk;
    }
    if (type == kPortableImageSequenceGain || type == kPortableImagePortableOnly) {
        // In this series such a frame is withheld without being stored, so the dark buffer keeps
        // its contents.
        if (series == kSeriesLightAfterDark) {
            Withhold(result);
            return kPortableOk;
        }
        if (darkFrame_ == nullptr)
            return kPortableOk;
        darkFrame_->CopyPartFrom(image, part);
        // Once a light frame is there, the caller gets light minus this dark frame instead of the
        // bare dark frame.
        if (lightFrame_ != nullptr && lightFrame_->IsFilled())
            PreprocessImage(image, result, info, part, nullptr, lightFrame_->GetPartData(part));
        return kPortableOk;
    }
    if (lightFrame_ != nullptr)
        lightFrame_->CopyPartFrom(image, part);
    const bool option = request_->defect_series_option != 0;
    // The three cases differ in the offset used. Series 3 with the option passes no frame and so
    // falls back on the offset applier, series 3 and 4 without it are withheld, and the others,
    // including series 4 with the option, subtract the dark buffer once it is filled.
    if (series == kSeriesDefect && option) {
        PreprocessImage(image, result, info, part, nullptr, nullptr);
    } else if ((series == kSeriesDefect || series == kSeriesDefectLight) && !option) {
        Withhold(result);
    } else {
        const bool dark = darkFrame_ != nullptr && darkFrame_->IsFilled();
        PreprocessImage(image, result, info, part, dark ? darkFrame_->GetPartData(part) : nullptr, nullptr);
    }
    return kPortableOk;
}

uint32_t TemplateGeneration::PreprocessImage(void* image, PortableImageResult* result, const PortableImageInfo* info,
                                             uint32_t part, const void* dark, const void* light)
{
    if (pixelFormat_ == nullptr || image == nullptr)
        return kPortableNotReady;
    const uint64_t n = geometry_->GetPixelCount();
    uint32_t applied = 0;
    // At most one offset is applied: a given dark frame comes before a given light frame, and the
    // offset applier serves only when both are null.
    if (dark != nullptr) {
        SubtractOffsetImage(image, image, pixelFormat_.get(), n, dark, config_->base, 0.0);
        applied |= kAppliedOffset;
    } else if (light != nullptr) {
        // Here image holds the dark frame: it is subtracted from light and then overwritten with
        // the difference. This is reported through secondOffsetFlag and not as kAppliedOffset.
        SubtractOffsetImage(image, light, pixelFormat_.get(), n, image, config_->base, 0.0);
        if (result != nullptr)
            result->secondOffsetFlag = 1;
    } else if (offsetApplier_ != nullptr) {
        ApplyTemplateArgs args;
        args.partIndex = part;
        args.info = const_cast<PortableImageInfo*>(info);
        offsetApplier_->Apply(image, &args);
        applied |= kAppliedOffset;
    }
    // The means are taken at this point so that they describe the image after offset but before
    // gain and defect correction.
    CalcKeyAreaMean(result, image);
    if (gainApplier_ != nullptr) {
        ApplyTemplateArgs args;
        args.partIndex = part;
        gainApplier_->Apply(image, &args);
        applied |= kAppliedGain;
    }
    if (defectApplier_ != nullptr) {
        ApplyTemplateArgs args;
        args.partIndex = part;
        args.result = result;
        args.info = const_cast<PortableImageInfo*>(info);
        defectApplier_->Apply(image, &args);
        applied |= kAppliedDefect;
    }
    // The bits are added with OR, so corrections already noted in the result stay.
    if (result != nullptr)
        result->appliedCorrections |= applied;
    return kPortableOk;
}

void TemplateGeneration::CalcKeyAreaMean(PortableImageResult* result, const void* image)
{
    if (result == nullptr || image == nullptr || config_ == nullptr || config_->finalImageAvg != 0)
        return;
    const uint32_t w = geometry_->GetWidth();
    const uint32_t h = geometry_->GetHeight();
    ImageRectArea dummy;
    geometry_->GetDummyArea(&dummy);
    result->centreAverageValue =
        MeanOfRegion(pixelFormat_->type, image, w, h, static_cast<uint32_t>(config_->keyAreaBeginX),
                     static_cast<uint32_t>(config_->keyAreaBeginY), static_cast<uint32_t>(config_->keyAreaEndX),
                     static_cast<uint32_t>(config_->keyAreaEndY), 0);
    // The dummy area gives margins, so the right and bottom ones are counted back from the image
    // size. With w = 1000, x0 = 10 and x1 = 20, the region runs from column 10 to 979.
    result->averageValue =
        config_->calcAvgValueOfImage != 0
            ? MeanOfRegion(pixelFormat_->type, image, w, h, dummy.x0, dummy.y0, w - dummy.x1 - 1, h - dummy.y1 - 1, 0)
            : 0;
}

} // namespace vexa_calib_portable
