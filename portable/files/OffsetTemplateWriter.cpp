// The offset template writer.
#include "portable/files/OffsetTemplateWriter.h"

#include <limits>
#include <vector>

#include "portable/core/ImageSizeMode.h"
#include "portable/core/InnerCacheParams.h"
#include "portable/core/LibraryForms.h"
#include "portable/core/PortableResult.h"
#include "portable/core/TemplateKinds.h"
#include "portable/core/ApplierConfig.h"
#include "portable/files/DataFileWithHeaderBySdkTemplate.h"
#include "portable/files/FrameFileHeader.h"
#include "portable/files/SaveDescriptors.h"
#include "portable/files/TemplatePath.h"
#include "portable/core/MultiplePartImageBuf.h"

namespace vexa_calib_portable {

namespace {

constexpr uint32_t kOffsetKind = static_cast<uint32_t>(TemplateFileKind::Offset);
// Header 423 is a u8.
constexpr uint32_t kMaxGroups = std::numeric_limits<uint8_t>::max();
// The dynamic model: (k - 1) planes of doubles and a 128-byte tail.
constexpr uint64_t kModelTailBytes = 128;

// The setters are chained with &&, so the first one that fails ends the header and the caller
// gives up on the part. Field numbers count separately for each value type, which is why 1 appears
// for U16, U8, U32 and the string.
bool SetOffsetHeader(DataFileWithHeader& file, const FpdParams& fpd, const ImageSizeMode& geometry,
                     const GenerationParams& request, uint32_t partNumber, uint32_t groups)
{
    const uint32_t interval = fpd.values[FpdParams::kSequenceIntervalTime];
    // Interval 0 would divide by zero and is stored as rate 0. The division drops the remainder:
    // 33 gives 30, and intervals above 1000 give 0.
    const uint16_t frameRate = interval == 0 ? 0 : static_cast<uint16_t>(1000 / interval);
    return file.SetU16(static_cast<uint16_t>(fpd.values[FpdParams::kProductNo]), 1) &&
           file.SetU16(static_cast<uint16_t>(geometry.GetWidth()), 3) &&
           file.SetU16(static_cast<uint16_t>(geometry.GetHeight()), 4) &&
           file.SetU8(static_cast<uint8_t>(geometry.GetBinningMode()), 1) &&
           file.SetU8(static_cast<uint8_t>(PgaOfPart(fpd, partNumber)), 3) && file.SetU16(frameRate, 5) &&
           file.SetU8(static_cast<uint8_t>(geometry.GetZoomMode()), 2) && file.SetU32(interval, 1) &&
           file.SetU8(static_cast<uint8_t>(partNumber), 4) && file.SetU32(fpd.values[FpdParams::kEnergyType], 2) &&
           file.SetU8(static_cast<uint8_t>(request.offset_type), 13) &&
           file.SetU8(fpd.flags[FpdParams::kFactoryAtBt] != 0 ? 1 : 0, 12) &&
           file.SetU8(static_cast<uint8_t>(groups), 14) && file.SetU8(request.dawn_image_count, 15) &&
           file.SetString(fpd.texts[FpdParams::kProductSerialNo], 1);
}

} // namespace

// Checks what holds for the whole series first, then builds, fills and saves one file per part.
// The first failure returns at once, so files of earlier parts are already written by then.
uint32_t WriteOffsetTemplate(MultiplePartImageBuf* darkToUpdate, SaveOffsetData* descriptor, const FpdParams* fpd,
                             ImageSizeMode* geometry, ParamSetting* source, InnerCacheParams* cache,
                             const GenerationParams* request, const PixelTypeInfo* format)
{
    if (descriptor == nullptr || fpd == nullptr || geometry == nullptr || cache == nullptr || request == nullptr ||
        format == nullptr)
        return kPortableInvalidArgument;
    const uint32_t groups = descriptor->GetGroupCount();
    // Several groups need one group value each for the fit; a single group is stored as a plain
    // average and needs none.
    if (groups > kMaxGroups || (groups >= 2 && request->group_values.size() != groups))
        return kPortableInvalidArgument;
    if (!descriptor->IsComplete(request->must_whole_images_every_group != 0))
        return kPortableIncomplete;

    OffsetApplyConfig config;
    ReadOffsetApplyConfig(&config, source);
    const double base = static_cast<double>(config.base);
    const uint64_t frameBytes = geometry->GetPixelCount() * format->bytesPerPixel;
    // Size of what precedes the dawn frames. With 1000 pixels of 2 bytes, one group takes 2000
    // bytes, while four groups take 3 * 1000 * 8 + 128 = 24128.
    const uint64_t offsetBytes =
        groups <= 1 ? frameBytes : (groups - 1) * geometry->GetPixelCount() * sizeof(double) + kModelTailBytes;
    const uint32_t dawn = request->dawn_image_count;

    for (uint32_t i = 0; i < cache->partCount; ++i) {
        // A part list shorter than partCount gives the remaining parts number 0.
        const uint32_t partNumber = i < cache->parts.size() ? cache->parts[i] : 0;
        DataFileWithHeaderBySdkTemplate file;
        uint8_t* block = nullptr;
        if (!file.Create(kOffsetKind) || !SetOffsetHeader(file, *fpd, *geometry, *request, partNumber, groups) ||
            !file.ResizeBlock(offsetBytes + dawn * frameBytes, &block, 0, true) || block == nullptr)
            return kPortableAdapterFailed;
        std::string path;
        TemplatePathQuery query(&path, kTemplateOffset, static_cast<uint8_t>(partNumber), 0, 0, 1);
        // The offset namer reads offset_variant to choose the factory name, so it must be set
        // before BuildPath.
        query.offset_variant = request->offset_type;
        TemplatePathOfOffset().BuildPath(&query, fpd, geometry, nullptr);

        if (groups <= 1) {
            descriptor->CopyAverage(block, i);
        } else {
            PhysicalLibrary* library = cache->Library(i);
            if (library == nullptr)
                return kPortableLibraryNotLoaded;
            // The fit takes its input as one plane per group, back to back, so the averages are
            // gathered here and only the model goes into the block.
            std::vector<uint8_t> averages(groups * frameBytes);
            descriptor->CopyAverage(averages.data(), i);
            const int result = DynamicOffsetFitGeneration(*library, averages.data(), request->group_values, block, fpd,
                                                          geometry, base);
            // Leaving before SaveAs means that a failed fit writes no file for this part.
            if (result != 0)
                return static_cast<uint32_t>(result);
        }
        // Frame j starts j whole frames after the average or model. With 24128 offset bytes and
        // 2000-byte frames, frame 2 starts at 28128. A frame that does not exist leaves its slot
        // as ResizeBlock supplied it.
        for (uint32_t j = 0; j < dawn; ++j)
            descriptor->CopyDawnFrame(block + offsetBytes + j * frameBytes, j, i);
        if (!file.SaveAs(path, true))
            return kPortableAdapterFailed;
        // Runs after the save, so the dark in memory is not replaced when writing fails. With
        // several groups the block starts with a model of doubles, not a frame, and cannot be
        // copied as one.
        if (groups <= 1 && darkToUpdate != nullptr)
            darkToUpdate->CopyPartFrom(block, i);
    }
    return kPortableOk;
}

} // namespace vexa_calib_portable
