/*
 * Subtracts the offset of each image part, by one of two routes chosen from the kind byte of the
 * part's template. For a plain dark image Load fills a worker and Apply runs it; for a dynamic
 * model Load copies the model into a buffer and initialises the part's library, and Apply passes
 * frame and model to that library. Whether a part's buffer is filled is what tells Apply which
 * route to take. The libraries belong to the cache whose address Load remembers, so that cache
 * must stay alive until Release has run.
 */
#include "portable/corrections/TemplateApplyingOfOffset.h"

#include "portable/core/ImageSizeMode.h"
#include "portable/core/InnerCacheParams.h"
#include "portable/core/LibraryForms.h"
#include "portable/core/PortableImageInfo.h"
#include "portable/core/PortableResult.h"
#include "portable/corrections/ApplierParts.h"
#include "portable/files/DataFileWithHeaderBySdkTemplate.h"
#include "portable/files/TemplatePath.h"
#include "templates/TemplateFormat.h"

namespace vexa_calib_portable {

namespace {

// Numbered header fields of an offset template (DataFileWithHeader ids).
constexpr uint32_t kOffsetFieldProduct = 1;  // u16, header 398
constexpr uint32_t kOffsetFieldWidth = 3;    // u16, header 402
constexpr uint32_t kOffsetFieldHeight = 4;   // u16, header 404
constexpr uint32_t kOffsetFieldFactory = 12; // u8, header 422
constexpr uint32_t kOffsetFieldKind = 14;    // u8, header 423: 0, 1 dark image; k >= 2 dynamic model

// Lowest kind that is treated as a dynamic model; a model of kind k holds k - 1 values per pixel.
constexpr uint8_t kFirstDynamicKind = 2;
constexpr uint64_t kModelBytesPerValue = 8;
constexpr uint64_t kModelTrailerBytes = 128;

} // namespace

TemplateApplyingOfOffset::~TemplateApplyingOfOffset()
{
    TemplateApplyingOfOffset::Release();
}

uint32_t TemplateApplyingOfOffset::Load(const TemplateApplyingArgs* args)
{
    if (args == nullptr)
        return kPortableInvalidArgument;
    // A matching key leaves workers, model buffers and library state as they are and only
    // refreshes the settings.
    if (config_ != nullptr && LoadKeyMatches(args)) {
        ReadOffsetApplyConfig(config_.get(), args->setting);
        return kPortableOk;
    }
    ApplierParts parts;
    if (!parts.Of(*args))
        return kPortableInvalidArgument;
    const FpdParams& fpd = *args->fpd;
    const PixelTypeInfo format(fpd.values[FpdParams::kPixelType], fpd.values[FpdParams::kBitDepth]);
    const uint64_t W = parts.width, H = parts.height;

    // Must run before cache_ is overwritten, because it ends the dynamic-offset state in the
    // libraries of the previous cache.
    Release();
    config_ = std::make_unique<OffsetApplyConfig>();
    ReadOffsetApplyConfig(config_.get(), args->setting);
    workers_.resize(parts.count);
    buffers_.resize(parts.count);
    cache_ = args->cache;

    for (uint32_t i = 0; i < parts.count; ++i) {
        std::string path;
        TemplatePathQuery query(&path, args->templateCode, parts.EnergyOf(*args, i), 0, 0, 0);
        TemplatePathOfOffset naming;
        naming.BuildPath(&query, args->fpd, args->geometry, nullptr);
        DataFileWithHeaderBySdkTemplate file;
        // Open needs the file object that Create makes, and a held object refuses a second Create,
        // so each part uses a fresh one.
        if (!file.Create(static_cast<uint32_t>(TemplateFileKind::Offset)))
            return kPortableAdapterFailed;
        if (!file.Open(path))
            return kPortableTemplateMissing;
        // Product, size and the factory flag must all agree with the detector before any block is
        // read, since the sizes below are computed from W and H and not from the file.
        if (file.GetU16(kOffsetFieldProduct) != fpd.values[FpdParams::kProductNo] ||
            file.GetU16(kOffsetFieldWidth) != W || file.GetU16(kOffsetFieldHeight) != H ||
            file.GetU8(kOffsetFieldFactory) != fpd.flags[FpdParams::kFactoryAtBt])
            return kPortableFileMismatch;

        const uint8_t kind = file.GetU8(kOffsetFieldKind);
        if (kind < kFirstDynamicKind) {
            if (format.type != kPixelU16 && format.type != kPixelU32)
                return kPortableEntryMissing;
            // A larger block is accepted. A 1000 x 1000 u16 image needs at least 2000000 bytes.
            if (file.GetBlockSize(0) < W * H * format.bytesPerPixel)
                return kPortableFileMismatch;
            if (const uint32_t r = workers_[i].Load(&format, W * H, file.GetBlockData(0)); r != kPortableOk)
                return r;
            continue;
        }
        PhysicalLibrary* library = cache_ != nullptr ? cache_->Library(i) : nullptr;
        if (library == nullptr || !library->IsLoaded())
            return kPortableLibraryNotLoaded;
        // The 1ull makes the product 64 bits wide. Kind 3 at 1000 x 1000 gives 2 * 1000000 * 8 +
        // 128 = 16000128 bytes.
        const uint64_t modelBytes = (kind - 1ull) * W * H * kModelBytesPerValue + kModelTrailerBytes;
        if (file.GetBlockSize(0) < modelBytes)
            return kPortableFileMismatch;
        buffers_[i].Allocate(modelBytes, true, true);
        buffers_[i].CopyFrom(file.GetBlockData(0));
        const int result =
            DynamicOffsetFitInit(*library, args->fpd, args->geometry->GetSizeParams(), static_cast<uint32_t>(W),
                                 static_cast<uint32_t>(H), static_cast<double>(config_->base));
        if (result != 0)
            return static_cast<uint32_t>(result);
    }
    // Reached only when each part has loaded, so a failed Load leaves no key and the next one
    // starts again from the files.
    StoreLoadKey(args);
    return kPortableOk;
}

void TemplateApplyingOfOffset::Release()
{
    // Visits all parts of the cache, including those with a plain dark image, and skips libraries
    // that are not loaded. On a second call cache_ is null and nothing is ended twice.
    if (cache_ != nullptr) {
        for (uint32_t i = 0; i < cache_->partCount; ++i) {
            if (PhysicalLibrary* library = cache_->Library(i); library != nullptr && library->IsLoaded())
                library->DynamicOffsetFitUninit();
        }
    }
    cache_ = nullptr;
    workers_.clear();
    buffers_.clear();
    config_.reset();
    loadKey_.reset();
}

uint32_t TemplateApplyingOfOffset::Apply(void* frame, const ApplyTemplateArgs* args)
{
    const uint32_t part = args != nullptr ? args->partIndex : 0;
    if (config_ == nullptr || part >= workers_.size())
        return kPortableTemplateMissing;
    if (buffers_[part].IsFilled()) {
        // The frame interval is an input of the fit, so a dynamic part cannot be corrected without
        // image information; a plain part can.
        if (args == nullptr || args->info == nullptr)
            return kPortableInvalidArgument;
        PhysicalLibrary* library = cache_ != nullptr ? cache_->Library(part) : nullptr;
        if (library == nullptr || !library->IsLoaded())
            return kPortableLibraryNotLoaded;
        return static_cast<uint32_t>(
            library->DynamicOffsetFitDo(frame, args->info->framesInterval, buffers_[part].Data()));
    }
    workers_[part].Apply(frame, static_cast<double>(config_->base), 0.0);
    return kPortableOk;
}

// The pointer refers to an element of workers_ and becomes invalid with the next Release or
// rebuilding Load.
DoOffsetData* TemplateApplyingOfOffset::GetOffsetData(uint32_t part)
{
    return part < workers_.size() ? &workers_[part] : nullptr;
}

} // namespace vexa_calib_portable
