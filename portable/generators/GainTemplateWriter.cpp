// The gain template writer.
#include "portable/generators/GainTemplateWriter.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "portable/core/ImageRectArea.h"
#include "portable/core/ImageSizeMode.h"
#include "portable/core/InnerCacheParams.h"
#include "portable/core/LibraryForms.h"
#include "portable/core/PortableResult.h"
#include "portable/core/TemplateApplyingArgs.h"
#include "portable/core/TemplateKinds.h"
#include "portable/core/ApplierConfig.h"
#include "portable/corrections/DoGainData.h"
#include "portable/corrections/DoOffsetData.h"
#include "portable/core/RegionStatistics.h"
#include "portable/corrections/ShadingPlane.h"
#include "portable/corrections/TemplateApplyingOfGain.h"
#include "portable/files/DataFileWithHeaderBySdkTemplate.h"
#include "portable/files/FrameFileHeader.h"
#include "portable/files/GainFrameFiles.h"
#include "portable/files/SaveDescriptors.h"
#include "portable/files/TemplatePath.h"

namespace vexa_calib_portable {

namespace {

// Turns the averaged or first frames held by a SaveGainData into one gain file per image part.
// GenerateGainTemplate checks the request, works out the plane count and finds the factory gain
// data, then hands everything to a Writer that it runs part by part until one fails. For a part,
// WritePart creates the file, fills its header, sizes the data block, lets GainPlanes and then
// ShadingPlanes fill that block, and saves last, so a failed calculation leaves no new file for
// that part. The two plane methods share the block and the list of 16-bit target items, so their
// offsets have to agree.
constexpr uint32_t kGainKind = static_cast<uint32_t>(TemplateFileKind::Gain);
constexpr uint32_t kShadingMethodNone = 1;
constexpr uint32_t kShadingMethodFirstFrame = 2;
constexpr uint32_t kGainValueByBlockMedians = 1;
constexpr uint8_t kShadingMade = 21;
// Fixed-point scale with 21 fractional bits: a ratio of 1.5 is stored as 3145728, and ratios from
// about 2048 upwards saturate in TruncateToU32.
constexpr double kRatioScale = 2097152.0; // 2^21
// Upper limit for either side of the median grid, which bounds the work buffer: 4096 x 4096 cells
// of two bytes take 32 MiB.
constexpr int32_t kMaxMedianGrid = 4096;

// A double truncated toward zero into the u32 range; NaN is 0.
uint32_t TruncateToU32(double value)
{
    // Written as a negated comparison so that NaN, which fails every ordering test, takes this
    // exit together with zero and negative values.
    if (!(value > 0.0))
        return 0;
    // Converting a double beyond the target range is undefined in C++, so large values are capped
    // before the cast; 3.9 passes through and becomes 3.
    if (value >= 4294967295.0)
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(value);
}

// The low 16 bits of a double truncated toward zero; NaN and values outside the i64 range give 0.
uint16_t Low16(double value)
{
    // The limit sits just below 2^63, which keeps the signed cast below defined; NaN and
    // infinities also fail the test.
    if (!(std::fabs(value) < 9.2e18))
        return 0;
    // Going through the signed type first keeps negative values defined and wraps them: 65537.9
    // gives 1 and -1.5 gives 65535.
    return static_cast<uint16_t>(static_cast<uint64_t>(static_cast<int64_t>(value)));
}

// The low 16 bits of one value of the pixel format.
uint16_t Low16Of(const void* value, const PixelTypeInfo& format)
{
    // Floating-point pixels are converted by value, while the other formats are taken as raw
    // integer bytes. Using memcpy lets the source have any alignment.
    switch (format.type) {
    case kPixelFloat: {
        float v;
        std::memcpy(&v, value, sizeof v);
        return Low16(v);
    }
    case kPixelDouble: {
        double v;
        std::memcpy(&v, value, sizeof v);
        return Low16(v);
    }
    default: {
        uint64_t v = 0;
        // The copy is limited to eight bytes and lands in a zeroed holder, so on a little-endian
        // host a narrower pixel is simply widened before its low 16 bits are taken.
        std::memcpy(&v, value, std::min<size_t>(format.bytesPerPixel, sizeof v));
        return static_cast<uint16_t>(v);
    }
    }
}

// Chains the setters with &&, so the first one that fails ends the work and the caller gets false.
// Item numbers count separately for each value width, which is why item 1 appears for U8, U16, U32
// and the string. U8 item 9 and U32 item 3 are left to ShadingPlanes, and WritePart rewrites U8
// item 8 for the ordinary copy of a factory gain.
bool SetGainHeader(DataFileWithHeader& file, const FpdParams& fpd, const ImageSizeMode& geometry,
                   const GenerationParams& request, uint32_t partNumber, double base, uint32_t planes)
{
    const uint32_t energy = fpd.values[FpdParams::kEnergyType];
    return file.SetU16(static_cast<uint16_t>(fpd.values[FpdParams::kProductNo]), 1) &&
           file.SetU16(static_cast<uint16_t>(geometry.GetWidth()), 3) &&
           file.SetU16(static_cast<uint16_t>(geometry.GetHeight()), 4) &&
           file.SetU8(static_cast<uint8_t>(geometry.GetBinningMode()), 1) &&
           file.SetU8(static_cast<uint8_t>(geometry.GetZoomMode()), 2) &&
           file.SetU8(static_cast<uint8_t>(PgaOfPart(fpd, partNumber)), 3) &&
           file.SetU8(static_cast<uint8_t>(energy != 0 ? partNumber : 0), 4) &&
           file.SetU8(static_cast<uint8_t>(request.gain_type), 8) &&
           file.SetU8(fpd.flags[FpdParams::kFactoryAtBt] != 0 ? 1 : 0, 12) && file.SetU16(Low16(base), 6) &&
           file.SetU16(static_cast<uint16_t>(planes), 7) &&
           file.SetU32(fpd.values[FpdParams::kSequenceIntervalTime], 1) && file.SetU32(energy, 2) &&
           file.SetString(fpd.texts[FpdParams::kProductSerialNo], 1);
}

// Everything one part's file needs besides its planes.
struct Writer {
    SaveGainData& descriptor;
    const FpdParams& fpd;
    ImageSizeMode& geometry;
    InnerCacheParams& cache;
    const GenerationParams& request;
    const PixelTypeInfo& format;
    const ShadingGenerationConfig& config;
    // Null when more than one plane is written, which makes DarkOf return null and the averages
    // run without a dark template.
    std::vector<DoOffsetData>* offsetWorkers;
    // Planes of one kind in the file, already reduced by one for a factory gain at bt; a
    // gain-and-shading file holds twice this number.
    uint32_t planes;
    uint32_t width;
    uint32_t height;
    uint64_t pixels;
    uint64_t planeBytes;
    ImageRectArea margins;
    bool factoryAtBt;

    // Falls back to null when there are no workers or fewer workers than parts, so callers pass
    // the result on without checking the index themselves.
    const void* DarkOf(uint32_t part) const
    {
        return offsetWorkers != nullptr && part < offsetWorkers->size() ? (*offsetWorkers)[part].GetTemplateData()
                                                                        : nullptr;
    }

    // Fills the first planes of the block and the target items from 0 up. The gain type picks the
    // source: the library working from frame files, the library scaling a factory gain by one
    // light and dark pair, or the descriptor's own average. A pure shading request leaves the
    // block alone here because ShadingPlanes fills it from its start.
    uint32_t GainPlanes(DataFileWithHeader& file, uint8_t* block, uint32_t part, DoGainData* factory) const
    {
        const double base = config.base;
        if (factoryAtBt && request.gain_type == kGainTypeFactory) {
            PhysicalLibrary* library = cache.Library(part);
            if (library == nullptr)
                return kPortableLibraryNotLoaded;
            // Room for one pixel-sized value per plane, counted in 16-bit units, plus one spare
            // element: 3 planes of four-byte pixels give 3 * 4 / 2 + 1 = 7.
            std::vector<uint16_t> targets(planes * std::max<uint32_t>(format.bytesPerPixel, 2) / 2 + 1, 0);
            // When half of a group is dark, only the light half counts: a group of 10 images is
            // passed on as 5.
            const uint32_t perGroup = request.group_has_two_half_light_and_dark != 0 ? request.image_count_of_group / 2
                                                                                     : request.image_count_of_group;
            const int result = GainGeneration(*library, block, targets.data(), request.group_count_of_data, perGroup,
                                              GainFramePattern(fpd), &fpd, &geometry, base, &config.configuredKeyArea);
            if (result != 0)
                return static_cast<uint32_t>(result);
            for (uint32_t k = 0; k < planes; ++k)
                file.SetU16Item(targets[k], 1, k);
            return kPortableOk;
        }
        if (request.gain_type == kGainTypeConciseTwoFrames) {
            // This route handles exactly one factory plane and writes only target item 0.
            if (factory == nullptr || factory->GetPlaneCount() != 1)
                return kPortableAdapterFailed;
            PhysicalLibrary* library = cache.Library(part);
            if (library == nullptr)
                return kPortableLibraryNotLoaded;
            void* light = nullptr;
            void* dark = nullptr;
            descriptor.GetFirstPair(&light, &dark, part);
            // Only a missing light frame stops the work; the dark pointer is handed to the library
            // as it was returned.
            if (light == nullptr)
                return kPortableIncomplete;
            uint64_t target = 0;
            const int result =
                GenerateClassicGainByFactoryGain(*library, block, &target, factory->GetGainPlanes(),
                                                 static_cast<const uint16_t*>(factory->GetTargetValues()), light, dark,
                                                 &fpd, &geometry, base, &config.configuredKeyArea);
            if (result != 0)
                return static_cast<uint32_t>(result);
            file.SetU16Item(Low16Of(&target, format), 1, 0);
            return kPortableOk;
        }
        if (request.gain_type == kGainTypeShading)
            return kPortableOk;
        // The averages must be in the block before the loop below, which derives the target values
        // from them.
        descriptor.Average(block, DarkOf(part), base, part);
        std::vector<uint8_t> work;
        // The scratch area for the block medians is needed by this method only; otherwise the
        // vector stays empty and its null or unused pointer is never passed on.
        if (config.gainValueMethod == kGainValueByBlockMedians)
            work.resize(uint64_t(config.medianGridWidth) * uint64_t(config.medianGridHeight) * format.bytesPerPixel);
        for (uint32_t k = 0; k < planes; ++k) {
            // k * pixels is an offset in pixels, not bytes, and selects plane k of the block. The
            // median method works inside the dummy margins, the mean method inside the configured
            // key area.
            const uint64_t target =
                config.gainValueMethod == kGainValueByBlockMedians
                    ? MaxOfBlockMedians(format.type, block, width, height, work.data(),
                                        static_cast<uint32_t>(config.medianGridWidth),
                                        static_cast<uint32_t>(config.medianGridHeight), margins.x0, margins.y0,
                                        margins.x1, margins.y1, k * pixels)
                    : MeanOfRegion(format.type, block, width, height, config.keyArea.x0, config.keyArea.y0,
                                   config.keyArea.x1, config.keyArea.y1, k * pixels);
            file.SetU16Item(static_cast<uint16_t>(target), 1, k);
        }
        return kPortableOk;
    }

    // Fills the shading planes and their target items, and records in the header that shading was
    // made. It runs after GainPlanes, and with the method set to none it leaves block and header
    // untouched.
    uint32_t ShadingPlanes(DataFileWithHeader& file, uint8_t* block, uint32_t part, DoGainData* factory) const
    {
        if (config.shadingGenerationMethod == static_cast<int32_t>(kShadingMethodNone))
            return kPortableOk;
        const bool shadingOnly = request.gain_type == kGainTypeShading;
        // In a combined file shading follows the gain planes, in the block and in the target items
        // alike. With 3 planes, shading plane 1 starts at 4 * planeBytes and its target is item 4;
        // in a shading-only file both positions are 1.
        uint8_t* shading = shadingOnly ? block : block + planes * planeBytes;
        const uint32_t firstItem = shadingOnly ? 0 : planes;
        // Single frames are used only while the descriptor has not accumulated them; an
        // accumulated one falls back to the average even when the first-frame method is
        // configured.
        const bool fromFirstFrame = config.shadingGenerationMethod == static_cast<int32_t>(kShadingMethodFirstFrame) &&
                                    !descriptor.IsAccumulated();
        if (!fromFirstFrame)
            descriptor.Average(shading, DarkOf(part), config.base, part);
        const uint64_t k = static_cast<uint64_t>(config.shadingMedianKernelLength);
        // The work plane is larger than the image by kernel length minus one in both directions: a
        // 100 x 80 image with a kernel of 5 needs 104 x 84 pixels. The range check in
        // GenerateGainTemplate keeps a negative length from reaching this unsigned arithmetic.
        std::vector<uint8_t> work((height + k - 1) * (width + k - 1) * format.bytesPerPixel);
        uint64_t holder = 0;
        if (!file.SetU8(kShadingMade, 9))
            return kPortableOutOfResources;
        for (uint32_t j = 0; j < planes; ++j) {
            uint8_t* plane = shading + j * planeBytes;
            // The buffer is shared by all planes, so it is cleared to keep the previous plane's
            // pixels out of this one.
            std::fill(work.begin(), work.end(), uint8_t{0});
            double ratio = 0.0;
            if (fromFirstFrame)
                descriptor.GetFirstFrameOfGroup(plane, j, &format, pixels, config.base, part);
            // Eight bytes are enough for the widest pixel format handled by Low16Of, and zeroing
            // them removes what the previous plane left.
            holder = 0;
            // The ratio is requested for the first plane only, since the header has a single item
            // for it. The right and bottom margins are turned into coordinates: a width of 1000
            // with a margin of 2 gives column 997.
            PrepareShadingPlane(plane, &holder, j == 0 ? &ratio : nullptr, &format, width, height, margins.x0,
                                margins.y0, width - margins.x1 - 1, height - margins.y1 - 1, factory,
                                static_cast<uint32_t>(k), work.data(), config.base);
            file.SetU16Item(Low16Of(&holder, format), 1, firstItem + j);
            if (j == 0 && !file.SetU32(TruncateToU32(ratio * kRatioScale), 3))
                return kPortableOutOfResources;
        }
        return kPortableOk;
    }

    // Produces the file of one part from start to finish; the file object is local, so nothing
    // carries over to the next part.
    uint32_t WritePart(uint32_t part, DoGainData* factory) const
    {
        // A part without an entry in the cache's list is written under number 0.
        const uint32_t partNumber = part < cache.parts.size() ? cache.parts[part] : 0;
        const bool withShading = request.gain_type == kGainTypeShading || request.gain_type == kGainTypeGainAndShading;
        // Gain and shading together need two sets of planes: 3 planes of 1000 bytes take 6000
        // bytes instead of 3000.
        const uint64_t blockBytes = (request.gain_type == kGainTypeGainAndShading ? 2 : 1) * planes * planeBytes;
        DataFileWithHeaderBySdkTemplate file;
        uint8_t* block = nullptr;
        if (!file.Create(kGainKind) || !SetGainHeader(file, fpd, geometry, request, partNumber, config.base, planes) ||
            !file.ResizeBlock(blockBytes, &block, 0, true) || block == nullptr)
            return kPortableOutOfResources;
        uint32_t result = GainPlanes(file, block, part, factory);
        if (result == kPortableOk && withShading)
            result = ShadingPlanes(file, block, part, factory);
        if (result != kPortableOk)
            return result;

        const bool factoryGain = request.gain_type == kGainTypeFactory;
        std::string path;
        TemplatePathQuery query(&path, factoryGain ? kTemplateFactoryGain : kTemplateGain,
                                static_cast<uint8_t>(partNumber), 0, 0, 1);
        TemplatePathOfGain().BuildPath(&query, &fpd, &geometry, nullptr);
        if (!file.SaveAs(path, true))
            return kPortableAdapterFailed;
        if (factoryGain && !factoryAtBt) {
            // The ordinary copy of a factory gain.
            query.kind = kTemplateGain;
            // Only the query, the path and header item 8, which carried the gain type, change for
            // the second save; the planes are reused as they are. If this save fails, the factory
            // file has already been written.
            query.gain_variant = 0;
            TemplatePathOfGain().BuildPath(&query, &fpd, &geometry, nullptr);
            if (!file.SetU8(0, 8) || !file.SaveAs(path, true))
                return kPortableAdapterFailed;
        }
        return kPortableOk;
    }
};

} // namespace

std::string GainFramePattern(const FpdParams& fpd)
{
    std::string directory;
    GainFrameFileName(&directory, true, &fpd);
    std::string pattern;
    // The result is used as a printf-style format, where a lone '%' in the directory would be read
    // as a conversion: "a%b/" becomes "a%%b/%d.gnf".
    for (const char c : directory) {
        pattern += c;
        if (c == '%')
            pattern += '%';
    }
    return pattern + "%d.gnf";
}

uint32_t GenerateGainTemplate(SaveGainData* descriptor, const FpdParams* fpd, ImageSizeMode* geometry,
                              ParamSetting* source, InnerCacheParams* cache, const GenerationParams* request,
                              const PixelTypeInfo* format, std::vector<DoOffsetData>* offsetWorkers)
{
    if (descriptor == nullptr || fpd == nullptr || geometry == nullptr || cache == nullptr || request == nullptr ||
        format == nullptr)
        return kPortableInvalidArgument;
    ShadingGenerationConfig config;
    ReadShadingGenerationConfig(&config, source, geometry);
    const bool factoryAtBt = fpd->flags[FpdParams::kFactoryAtBt] != 0;
    const uint32_t groups = descriptor->GetPlaneCount();
    uint32_t planes = groups;
    // With 4 groups 3 planes are written; a single group leaves none and is refused by the check
    // that follows.
    if (factoryAtBt && request->gain_type == kGainTypeFactory) {
        // The library is told the request's groups and fills one plane fewer.
        if (groups != request->group_count_of_data)
            return kPortableInvalidArgument;
        planes = groups - 1;
    }
    if (planes == 0)
        return kPortableInvalidArgument;
    const uint32_t width = geometry->GetWidth();
    const uint32_t height = geometry->GetHeight();
    const int32_t kernel = config.shadingMedianKernelLength;
    const bool withShading = request->gain_type == kGainTypeShading || request->gain_type == kGainTypeGainAndShading;
    // The sign is tested first, so the unsigned cast only sees values from zero up. The kernel may
    // be as long as the shorter image side but no longer.
    if (withShading && (kernel < 0 || static_cast<uint32_t>(kernel) > std::min(width, height)))
        return kPortableOutOfResources;
    // Both sides must be at least 1 and at most 4096 before GainPlanes multiplies them into a
    // buffer size.
    if (config.gainValueMethod == kGainValueByBlockMedians &&
        (config.medianGridWidth < 1 || config.medianGridHeight < 1 || config.medianGridWidth > kMaxMedianGrid ||
         config.medianGridHeight > kMaxMedianGrid))
        return kPortableOutOfResources;

    ImageRectArea margins;
    geometry->GetDummyArea(&margins);
    Writer writer{*descriptor,
                  *fpd,
                  *geometry,
                  *cache,
                  *request,
                  *format,
                  config,
                  planes > 1 ? nullptr : offsetWorkers,
                  planes,
                  width,
                  height,
                  geometry->GetPixelCount(),
                  geometry->GetPixelCount() * format->bytesPerPixel,
                  margins,
                  factoryAtBt};

    // Factory gain workers: the engine's lent ones when they cover every part, else a local applier.
    const bool needsFactory = request->gain_type == kGainTypeShading || request->gain_type == kGainTypeGainAndShading ||
                              request->gain_type == kGainTypeConciseTwoFrames;
    // The lent array is indexed by part in the loop below, so it is used only if its count reaches
    // the part count.
    const bool lent = cache->gainData != nullptr && cache->gainDataFlag >= cache->partCount;
    std::unique_ptr<TemplateApplyingOfGain> local;
    if (needsFactory && !lent) {
        local = std::make_unique<TemplateApplyingOfGain>();
        // The applier only reads the detector record.
        const TemplateApplyingArgs args(kTemplateFactoryGain, const_cast<FpdParams*>(fpd), geometry, source, cache, 0,
                                        0);
        const uint32_t loaded = local->Load(&args);
        if (loaded != kPortableOk)
            return loaded;
    }

    uint32_t result = kPortableOk;
    // Catches a failed allocation in the part loop so that it becomes a result code and the local
    // applier is still released.
    try {
        // Stops at the first failing part; files saved for earlier parts stay on disk.
        for (uint32_t i = 0; i < cache->partCount && result == kPortableOk; ++i) {
            DoGainData* factory = !needsFactory ? nullptr : lent ? &cache->gainData[i] : local->GetGainData(i);
            result = writer.WritePart(i, factory);
        }
    } catch (const std::bad_alloc&) {
        result = kPortableOutOfResources;
    }
    if (local != nullptr)
        local->Release();
    // This code is non-zero although all files were written, so callers have to tell it apart from
    // a failure.
    if (result == kPortableOk && config.findDefectsAfterFactoryGain && request->gain_type == kGainTypeFactory)
        return kPortableEngineDefectSearch;
    return result;
}

} // namespace vexa_calib_portable
