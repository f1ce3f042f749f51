// Defect-frame files.
#include "portable/files/DefectFrameFiles.h"

#include <cstring>

#include "portable/core/ImageSizeMode.h"
#include "portable/core/PortableResult.h"
#include "portable/files/DataFileWithHeaderBySdkTemplate.h"
#include "portable/files/FrameFileHeader.h"
#include "portable/files/TemplatePath.h"
#include "portable/core/MultiplePartImageBuf.h"

namespace vexa_calib_portable {

namespace {

// Keeps the light and dark frame of a pair as two blocks of one file and copies them back on
// request. Saving first opens an existing file and replaces just the halves it was given, so light
// and dark can arrive in separate calls; the result goes to disk in the final SaveAs. Loading
// checks header and block sizes before it copies anything. Both directions build their path with
// DefectFrameFilePath, so a pair is found again only with the same index, factory flag and
// parameters.
constexpr uint32_t kDefectFramesKind = static_cast<uint32_t>(TemplateFileKind::DefectFrames);

// Block index takes every part of the frame in part order.
bool StoreFrame(DataFileWithHeader& file, const MultiplePartImageBuf& frame, uint32_t index, uint64_t partBytes,
                uint32_t parts)
{
    uint8_t* block = nullptr;
    // The block gets its full size before the first part is written, because WriteBlock stays
    // inside the block. Two parts of 2097152 bytes give a block of 4194304 bytes, with part 1 at
    // offset 2097152.
    if (!file.ResizeBlock(partBytes * parts, &block, index, true))
        return false;
    for (uint32_t p = 0; p < parts; ++p) {
        const uint8_t* data = frame.GetPartData(p);
        // A part longer than partBytes is stored up to that length; a shorter one fails the save,
        // since copying it would read past its end.
        if (data == nullptr || frame.GetPartSize(p) < partBytes ||
            !file.WriteBlock(data, partBytes, index, p * partBytes))
            return false;
    }
    return true;
}

} // namespace

void DefectFrameFileName(std::string* out, bool factory, const FpdParams* fpd)
{
    if (out != nullptr && fpd != nullptr)
        *out = FrameFileDirectory("dftframes", factory, *fpd);
}

void DefectFrameFilePath(std::string* out, uint32_t pairIndex, bool factory, const FpdParams* fpd)
{
    // With a null argument out keeps its old value, so callers that check fpd first can rely on a
    // path being set.
    if (out == nullptr || fpd == nullptr)
        return;
    DefectFrameFileName(out, factory, fpd);
    *out = Concat({*out, UIntToString(pairIndex + 1), ".dff"});
}

uint32_t SaveDefectFrames(MultiplePartImageBuf* light, MultiplePartImageBuf* dark, uint32_t pairIndex, bool factory,
                          const FpdParams* fpd, ImageSizeMode* geometry, const PixelTypeInfo* format)
{
    if (light == nullptr && dark == nullptr)
        return kPortableNotReady;
    if (fpd == nullptr || geometry == nullptr || format == nullptr)
        return kPortableAdapterFailed;
    std::string directory;
    DefectFrameFileName(&directory, factory, fpd);
    MakeDirectory(directory);
    std::string path;
    DefectFrameFilePath(&path, pairIndex, factory, fpd);

    DataFileWithHeaderBySdkTemplate file;
    if (!file.Create(kDefectFramesKind))
        return kPortableAdapterFailed;
    // Opening the earlier file brings in its blocks, which is how the half not passed in this call
    // survives the rewrite.
    if (FileExists(path) && !file.Open(path)) {
        // An unreadable earlier file is replaced as a whole.
        file.Close();
        if (!file.Create(kDefectFramesKind))
            return kPortableAdapterFailed;
    }
    // Comes after Open, so the current parameters replace the header values that were read from
    // the earlier file.
    if (!SetFrameFileHeader(file, *fpd, *geometry))
        return kPortableAdapterFailed;
    // Widening the first factor to 64 bits makes the whole product 64-bit, so large frames do not
    // wrap.
    const uint64_t partBytes = uint64_t{format->bytesPerPixel} * geometry->GetHeight() * geometry->GetWidth();
    const uint32_t parts = (light != nullptr ? light : dark)->GetPartCount();
    // Block 1 follows a block 0, which stays as it was until the light half arrives.
    CDataBlock* first = nullptr;
    if (!file.GetBlock(&first, 0, true))
        return kPortableAdapterFailed;
    if (light != nullptr && !StoreFrame(file, *light, 0, partBytes, parts))
        return kPortableAdapterFailed;
    if (dark != nullptr && !StoreFrame(file, *dark, 1, partBytes, parts))
        return kPortableAdapterFailed;
    return file.SaveAs(path, true) ? kPortableOk : kPortableAdapterFailed;
}

uint32_t LoadDefectFrames(void* light, void* dark, uint32_t pairIndex, bool factory, const FpdParams* fpd,
                          ImageSizeMode* geometry, uint64_t blockBytes)
{
    if (light == nullptr && dark == nullptr)
        return kPortableNotReady;
    if (fpd == nullptr || geometry == nullptr)
        return kPortableTemplateMissing;
    std::string path;
    DefectFrameFilePath(&path, pairIndex, factory, fpd);
    DataFileWithHeaderBySdkTemplate file;
    if (!file.Create(kDefectFramesKind) || !file.Open(path))
        return kPortableTemplateMissing;
    // The product number is narrowed just as SetFrameFileHeader narrowed it: 70000 is stored as
    // 4464, and comparing the full value would reject a matching file.
    if (file.GetU16(3) != geometry->GetWidth() || file.GetU16(4) != geometry->GetHeight() ||
        file.GetU16(1) != static_cast<uint16_t>(fpd->values[FpdParams::kProductNo]) ||
        file.GetU32(2) != fpd->values[FpdParams::kEnergyType])
        return kPortableFileMismatch;
    // Only whole blocks of the destinations' size are copied.
    const auto fits = [&](void* destination, uint32_t index) {
        return destination == nullptr ||
               (file.GetBlockData(index) != nullptr && file.GetBlockSize(index) == blockBytes);
    };
    // Both halves are checked before either is copied; a file with a good light block but no
    // usable dark one must not leave light half of the result.
    if (blockBytes == 0 || !fits(light, 0) || !fits(dark, 1))
        return kPortableFileMismatch;
    if (light != nullptr)
        std::memcpy(light, file.GetBlockData(0), blockBytes);
    if (dark != nullptr)
        std::memcpy(dark, file.GetBlockData(1), blockBytes);
    return kPortableOk;
}

} // namespace vexa_calib_portable
