// Gain-frame files and their index.
#include "portable/files/GainFrameFiles.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>
#include <vector>

#include "portable/core/ImageSizeMode.h"
#include "portable/core/InnerCacheParams.h"
#include "portable/core/LibraryForms.h"
#include "portable/core/ParamSettingBySdkIniParser.h"
#include "portable/core/PortableResult.h"
#include "portable/files/DataFileWithHeaderBySdkTemplate.h"
#include "portable/files/FrameFileHeader.h"
#include "portable/files/TemplatePath.h"
#include "portable/core/ImageGroup.h"

namespace vexa_calib_portable {

namespace {

// Stores the frames of a gain generation one per file beside a text index, and later feeds the
// listed ones to the defect search. Saving drops the old index, writes the two counts and then
// adds a key after each frame file that was saved. Loading opens just the frames whose key is set
// and passes their parts to OffsetGenerateDefectMap. File numbers are group times frames per group
// plus position, so the loader must take the count per group from the index.
constexpr char kIndexFile[] = "count.ini";
constexpr uint32_t kGainFramesKind = static_cast<uint32_t>(TemplateFileKind::GainFrames);

void RemoveFile(const std::string& path)
{
    // A file that does not exist is no error here, and other failures are dropped without an
    // exception.
    std::error_code error;
    std::filesystem::remove(path, error);
}

std::string HasFrameKey(uint32_t group, uint32_t index)
{
    // Writer and reader share this key, which uses group and position rather than the file number:
    // group 1, position 2 gives "HasGroup1Image2".
    return Concat({"HasGroup", UIntToString(group), "Image", UIntToString(index)});
}

} // namespace

void GainFrameFileName(std::string* out, bool factory, const FpdParams* fpd)
{
    if (out != nullptr && fpd != nullptr)
        *out = FrameFileDirectory("gainframes", factory, *fpd);
}

void GainFrameFilePath(std::string* out, uint32_t frameNumber, bool factory, const FpdParams* fpd)
{
    if (out == nullptr || fpd == nullptr)
        return;
    GainFrameFileName(out, factory, fpd);
    *out = Concat({*out, UIntToString(frameNumber), ".gnf"});
}

uint32_t SaveGainFrames(ImageGroupArray* frames, bool factory, const FpdParams* fpd, ImageSizeMode* geometry,
                        const PixelTypeInfo* format, double base)
{
    if (frames == nullptr || fpd == nullptr || geometry == nullptr || format == nullptr)
        return kPortableAdapterFailed;
    const uint64_t frameBytes = uint64_t{format->bytesPerPixel} * geometry->GetHeight() * geometry->GetWidth();
    const uint32_t groups = frames->GetGroupCount();
    const ImageGroup* first = frames->GetGroup(0);
    // Group 0 sets the count for all groups. If it is null the count is 0, no frame is saved, and
    // LoadGainFrames refuses the resulting index.
    const uint32_t perGroup = first != nullptr ? first->GetFrameCount(true, false) : 0;

    std::string directory;
    GainFrameFileName(&directory, factory, fpd);
    MakeDirectory(directory);
    const std::string indexPath = directory + kIndexFile;
    // The old index goes before any frame file is touched, so it cannot list frames that this run
    // deletes or replaces.
    RemoveFile(indexPath);
    std::ofstream index(indexPath, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!index)
        return kPortableAdapterFailed;
    index << "GroupCount=" << groups << "\n"
          << "ImageCountOfGroup=" << perGroup << "\n";
    index.flush();

    DataFileWithHeaderBySdkTemplate file;
    uint8_t* block = nullptr;
    // One file object serves all frames: the header is set once and block 0 is overwritten for
    // each frame before SaveAs writes it under a new path.
    if (!file.Create(kGainFramesKind) || !SetFrameFileHeader(file, *fpd, *geometry) ||
        !file.ResizeBlock(frameBytes, &block, 0, true) || block == nullptr)
        return kPortableAdapterFailed;

    for (uint32_t g = 0; g < groups; ++g) {
        const ImageGroup* group = frames->GetGroup(g);
        for (uint32_t j = 0; j < perGroup; ++j) {
            std::string path;
            // Numbering starts at 0 and leaves gaps for unfilled positions: with 5 frames per
            // group, group 1 position 2 is always "7.gnf".
            GainFrameFilePath(&path, g * perGroup + j, factory, fpd);
            // Deleted even when the position is unfilled, so a frame of an earlier run does not
            // stay behind under this number.
            RemoveFile(path);
            if (!frames->IsFrameFilled(g, j, true, true))
                continue;
            // The store's parts must hold a whole output frame.
            const MultiplePartImageBuf* frame = group->GetFrame(j, false);
            if (frame == nullptr || group->PartBytes() < frameBytes)
                return kPortableAdapterFailed;
            if (frames->HasSecondSet()) {
                // GetFrameMinusDark writes every part; a frame file holds part 0.
                std::vector<uint8_t> all(group->PartBytes() * frame->GetPartCount());
                group->GetFrameMinusDark(all.data(), nullptr, base, j);
                if (!file.WriteBlock(all.data(), frameBytes, 0, 0))
                    return kPortableAdapterFailed;
            } else if (!file.WriteBlock(frame->GetPartData(0), frameBytes, 0, 0)) {
                return kPortableAdapterFailed;
            }
            if (!file.SaveAs(path, true))
                return kPortableAdapterFailed;
            // The key follows a successful SaveAs and is flushed at once. If a later frame fails,
            // the index on disk still lists just the frames that were completely saved.
            index << HasFrameKey(g, j) << "=1\n";
            index.flush();
        }
    }
    // A failed write or flush leaves the stream in an error state, so this single test covers all
    // the index lines above.
    return index ? kPortableOk : kPortableAdapterFailed;
}

uint32_t LoadGainFrames(uint8_t* map, const FpdParams* fpd, ImageSizeMode* geometry, const PixelTypeInfo* format,
                        InnerCacheParams* cache, double base)
{
    if (fpd == nullptr || geometry == nullptr || format == nullptr || cache == nullptr)
        return kPortableGainFramesMissing;
    const uint32_t width = geometry->GetWidth();
    const uint32_t height = geometry->GetHeight();
    const uint64_t frameBytes = uint64_t{format->bytesPerPixel} * height * width;
    const uint32_t parts = cache->partCount;

    std::string directory;
    // The flag is fixed to true: the search reads the factory directory, whatever else was saved.
    GainFrameFileName(&directory, true, fpd);
    ParamSettingBySdkIniParser index;
    uint32_t groups = 0;
    uint32_t perGroup = 0;
    if (!index.Open(directory + kIndexFile, "") || !index.GetUInt(&groups, "GroupCount", "", "") ||
        !index.GetUInt(&perGroup, "ImageCountOfGroup", "", "") || groups == 0 || perGroup == 0)
        return kPortableGainFramesMissing;
    // Frame numbers g x K + j must fit their u32.
    if (uint64_t{groups} * perGroup - 1 > std::numeric_limits<uint32_t>::max())
        return kPortableGainFramesMissing;

    DataFileWithHeaderBySdkTemplate file;
    for (uint32_t g = 0; g < groups; ++g) {
        for (uint32_t j = 0; j < perGroup; ++j) {
            bool listed = false;
            // A missing key counts as an unfilled position and is skipped. If no frame is listed,
            // the function returns kPortableOk without touching map.
            if (!index.GetBool(&listed, HasFrameKey(g, j), "", "") || !listed)
                continue;
            std::string path;
            GainFrameFilePath(&path, g * perGroup + j, true, fpd);
            // Each frame starts from a newly created file, so nothing of the previous one remains
            // in the header or block.
            file.Close();
            if (!file.Create(kGainFramesKind) || !file.Open(path))
                return kPortableGainFramesMissing;
            // The pointer belongs to file and is used up before the next Close.
            const uint8_t* data = file.GetBlockData(0);
            // Every part is read from block 0: it must hold them all, at the output size.
            if (data == nullptr || file.GetU16(3) != width || file.GetU16(4) != height ||
                file.GetBlockSize(0) < frameBytes * parts)
                return kPortableGainFramesMissing;
            // Looked up after the frame file has been checked, so a bad file is reported ahead of
            // a library that is not loaded.
            PhysicalLibrary* library = cache->Library(0);
            if (library == nullptr)
                return kPortableLibraryNotLoaded;
            for (uint32_t p = 0; p < parts; ++p) {
                // Part p starts p times frameBytes into the block. The first nonzero result ends
                // the whole search, and marks that earlier calls made in map stay there.
                const int result =
                    OffsetGenerateDefectMap(*library, map, data + p * frameBytes, 1, fpd, geometry, base);
                if (result != 0)
                    return static_cast<uint32_t>(result);
            }
        }
    }
    return kPortableOk;
}

} // namespace vexa_calib_portable
