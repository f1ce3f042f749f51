// Loading of the pre-offset, gain and lag templates into the correction methods. Each file is read
// whole, and every length it gives is checked in 64 bits against the header and the frame before a
// byte is copied; a file that does not match releases every member of its kind.
#include <algorithm>
#include <cstring>
#include <span>

#include "EngineTypes.h"
#include "PortableRecords.h"
#include "engine/methods/CCalibrationMethods.h"
#include "engine/methods/TemplateNames.h"
#include "portable/core/ImageSizeMode.h"
#include "portable/core/InnerCacheParams.h"
#include "portable/core/ParamSettingBySdkIniParser.h"
#include "portable/core/PortableResult.h"
#include "portable/core/TemplateApplyingArgs.h"
#include "portable/core/TemplateKinds.h"
#include "portable/corrections/TemplateApplyingOfGainFactoryAndShading.h"
#include "settings/ConfigReaders.h"
#include "settings/ProductTraits.h"
#include "settings/Utilities.h"
#include "templates/TemplateFiles.h"

using vexa_calib_portable::AlgoParams;
using vexa_calib_portable::ToSdkErrorCode;

namespace {

// Block `index` of a file, or null when the file has no such block or it is empty.
const CDataBlock* NonEmptyBlock(const CFpdFileBase& file, size_t index)
{
    // The index is compared with the block count before the block is looked at, so a file with
    // fewer blocks gives null instead of an access past the end.
    const auto& blocks = file.Blocks();
    return index < blocks.size() && !blocks[index].Empty() ? &blocks[index] : nullptr;
}

// Copies the rectangle (x, y, width, height) of each of `planes` full planes (fullWidth x fullHeight
// elements of T, one after the other) into out, plane after plane.
template <class T>
void CutRegion(const uint8_t* source, size_t planes, size_t fullWidth, size_t fullHeight, size_t x, size_t y,
               size_t width, size_t height, T* out)
{
    // The source is addressed in bytes, the output in elements of T. With fullWidth 10, x 2, y 3
    // and a 2-byte T, the first row of plane 0 starts at byte (3 * 10 + 2) * 2 = 64. Nothing is
    // checked here: the caller must have compared the block with all the full planes, and the
    // rectangle must lie inside a plane.
    for (size_t p = 0; p < planes; ++p) {
        const uint8_t* plane = source + p * fullWidth * fullHeight * sizeof(T);
        for (size_t row = 0; row < height; ++row)
            std::memcpy(out + (p * height + row) * width, plane + ((y + row) * fullWidth + x) * sizeof(T),
                        width * sizeof(T));
    }
}

} // namespace

std::span<const uint32_t> CCalibrationMethods::SizeWords() const
{
    // The span only views the record's words, so it must not be used longer than Size itself
    // lives. Without a size record the callers get an empty span.
    return Size != nullptr ? std::span<const uint32_t>(Size->words) : std::span<const uint32_t>{};
}

// Picks one of two candidate files, checks its header, then stores it in one of two layouts: three
// whole frames for some products, otherwise one frame or a dynamic block followed by extra frames.
int32_t CCalibrationMethods::LoadPreOffsetTemplate(const wchar_t* path)
{
    if (!Ready)
        return ErrNotBound;
    std::wstring first;
    std::wstring second;
    // Both candidates are built even when the caller gives a path: that path replaces only the
    // first, and the second stays as the fallback when the first does not exist.
    PreOffsetTemplatePath(&first, &second, false, false, false, 0, false, 0, nullptr);
    if (path != nullptr)
        first = path;
    const std::wstring* chosen = nullptr;
    if (PathExists(first))
        chosen = &first;
    else if (!second.empty() && PathExists(second))
        chosen = &second;
    if (chosen == nullptr)
        return ErrFileNotExist;
    // In this mode the existence of a file is enough for success. It is not opened, and the data
    // loaded earlier stays as it was.
    if (FreeSync)
        return ErrOk;

    // Any exception on the way, a failed allocation included, ends in the handler below and leaves
    // no half-filled template behind.
    try {
        CCommonTemplateFile file;
        if (file.Load(*chosen) != kTemplateOk || file.GetWidth() != Width || file.GetHeight() != Height ||
            file.GetTypeName() != kTypeNameOffset || file.Blocks().empty()) {
            ReleasePreOffsetData();
            return ErrFileNotMatch;
        }
        // The old data goes before the new is stored because the layouts fill different members;
        // otherwise a dynamic block or extra frames of the previous file could remain beside a
        // plain frame.
        ReleasePreOffsetData();
        const uint64_t n = uint64_t{file.GetWidth()} * file.GetHeight();
        const uint64_t frameBytes = n * 2;
        const CDataBlock& block0 = file.Blocks()[0];

        if (HasThreePlanePreOffset(static_cast<int32_t>(Fpd->values[vexa_calib_portable::FpdParams::kProductNo]))) {
            // Frame 1 is block 1 (frame 0 when absent or empty), frame 2 block 2 (frame 1 when absent).
            const CDataBlock* planes[3] = {&block0, NonEmptyBlock(file, 1), NonEmptyBlock(file, 2)};
            // The order of the two fallbacks matters, since the third plane takes over whatever
            // the second ended up as. A file with block 0 alone uses it for all three.
            if (planes[1] == nullptr)
                planes[1] = planes[0];
            if (planes[2] == nullptr)
                planes[2] = planes[1];
            // All three planes are measured before the destination is resized, so no copy below
            // can read past its block.
            for (const CDataBlock* b : planes) {
                if (b->Size() < frameBytes) {
                    ReleasePreOffsetData();
                    return ErrFileNotMatch;
                }
            }
            // The frames lie one after the other, frame k from element k * n on. The resize counts
            // pixels, the copy counts bytes.
            PreOffsetFrame.resize(3 * n);
            for (size_t k = 0; k < 3; ++k)
                std::memcpy(PreOffsetFrame.data() + k * n, planes[k]->Data(), frameBytes);
            return ErrOk;
        }

        // The leading part of block 0 depends on the plane count. With n = 1000, fewer than 2
        // planes take 2000 bytes, while 3 planes take 2 * 1000 * 8 + 128 = 16128. Two extra frames
        // after the latter need 16128 + 4000 = 20128 bytes in all.
        const uint32_t planes = file.GetDynamicOffsetPlanes();
        const uint32_t extraFrames = file.GetExtraOffsetFrames();
        const uint64_t taken = planes < 2 ? frameBytes : uint64_t{planes - 1} * n * 8 + 128;
        // Every part the header announces must lie inside block 0 before the library is needed.
        if (block0.Size() < taken + uint64_t{extraFrames} * frameBytes) {
            ReleasePreOffsetData();
            return ErrFileNotMatch;
        }
        if (planes < 2) {
            PreOffsetFrame.assign(reinterpret_cast<const uint16_t*>(block0.Data()),
                                  reinterpret_cast<const uint16_t*>(block0.Data()) + n);
        } else {
            // Dynamic data is kept only together with an initialised library; without a loaded one
            // the file counts as not matching.
            if (Library == nullptr || !Library->IsLoaded()) {
                ReleasePreOffsetData();
                return ErrFileNotMatch;
            }
            // Copied, because the file object and its blocks end with this try block.
            DynamicOffsetData.assign(block0.Data(), block0.Data() + taken);
            AlgoParams params{};
            vexa_calib_portable::PhysicalLibrary::FillAlgoParams(&params, Fpd, SizeWords(),
                                                                 static_cast<uint32_t>(Width),
                                                                 static_cast<uint32_t>(Height), Config_->Base, nullptr);
            if (ToSdkErrorCode(Library->DynamicOffsetFitInit(params)) != ErrOk) {
                ReleasePreOffsetData();
                return ErrFileNotMatch;
            }
        }
        // The extra frames start right behind the part taken above, and the size check already
        // covered them.
        if (extraFrames > 0) {
            const auto* extra = reinterpret_cast<const uint16_t*>(block0.Data() + taken);
            OffsetFrameSet.assign(extra, extra + extraFrames * n);
            OffsetFrameCount = static_cast<uint8_t>(extraFrames);
        }
        return ErrOk;
    } catch (...) {
        ReleasePreOffsetData();
        return ErrFileNotMatch;
    }
}

// Uses the factory template when that is enabled, otherwise reads a gain file of either the
// region's size or the full frame's size, cutting the region out of the latter. The new record is
// built aside and replaces Gain only as the last step.
int32_t CCalibrationMethods::LoadGainTemplate()
{
    if (!Ready)
        return ErrNotBound;
    if (FactoryTemplatesEnabled())
        return LoadFactoryGainTemplate();

    std::wstring path;
    GainTemplatePath(&path, false, nullptr);
    if (!PathExists(path))
        return ErrFileNotExist;
    try {
        CGainTemplateFile file;
        // A failed load becomes width 0, which the check below refuses together with the wrong
        // sizes.
        const uint32_t fw = file.Load(path) == kTemplateOk ? file.GetWidth() : 0;
        const uint32_t fh = file.GetHeight();
        const bool regionSize = fw == static_cast<uint32_t>(Width) && fh == static_cast<uint32_t>(Height);
        const bool fullSize =
            fw == static_cast<uint32_t>(ImageRect_.FullWidth) && fh == static_cast<uint32_t>(ImageRect_.FullHeight);
        const uint16_t planes = file.GetPlaneCount();
        // Load has checked the type name, 1..64 planes and that block 0 holds them all.
        if (fw == 0 || !(regionSize || fullSize) || planes == 0 || file.Blocks()[0].Size() < file.AllPlanesBytes()) {
            ReleaseGainData();
            return ErrFileNotMatch;
        }
        auto gain = std::make_unique<GainRecord>();
        gain->PointCount = planes;
        // Values and targets are appended in plane order, so index p means the same plane in both
        // lists and in the pixel data.
        for (uint16_t p = 0; p < planes; ++p) {
            gain->PlaneValues.push_back(file.GetPlaneValue(p));
            gain->TargetLevels.push_back(file.GetPlaneTarget(p));
        }
        const size_t n = static_cast<size_t>(Width) * static_cast<size_t>(Height);
        gain->Planes.resize(planes * n);
        const uint8_t* data = file.Blocks()[0].Data();
        // When the region is the whole frame both size tests hold, and the plain copy of all
        // planes at once is taken.
        if (regionSize)
            std::memcpy(gain->Planes.data(), data, planes * n * 2);
        else
            CutRegion<uint16_t>(data, planes, fw, fh, static_cast<size_t>(ImageRect_.RoiX),
                                static_cast<size_t>(ImageRect_.RoiY), static_cast<size_t>(Width),
                                static_cast<size_t>(Height), gain->Planes.data());

        if (Config_->SpliceGain.EnableDoMultipleGainByLibrary && Library != nullptr && Library->IsLoaded() &&
            planes > 1) {
            AlgoParams params{};
            FillLibraryParams(&params);
            // The library receives pointers into the new record. Moving the unique_ptr afterwards
            // hands over ownership without relocating the record, so these addresses do not
            // change.
            const int32_t r = ToSdkErrorCode(
                Library->OriginalImageCorrectionInit(params, gain->Planes.data(), gain->TargetLevels.data(), planes));
            // Unlike the other failures here, the library's own code goes back to the caller, and
            // the gain data is released.
            if (r != ErrOk) {
                ReleaseGainData();
                return r;
            }
        }
        Gain = std::move(gain);
        return ErrOk;
    } catch (...) {
        ReleaseGainData();
        return ErrFileNotMatch;
    }
}

// Follows the gain loader with a single plane of 32-bit elements. The type name and the block are
// checked here before anything is copied.
int32_t CCalibrationMethods::LoadLagTemplate()
{
    if (!Ready)
        return ErrNotBound;
    std::wstring path;
    LagTemplatePath(&path, false, nullptr);
    if (!PathExists(path))
        return ErrFileNotExist;
    try {
        CLagTemplateFile2 file;
        const uint32_t fw = file.Load(path) == kTemplateOk ? file.GetWidth() : 0;
        const uint32_t fh = file.GetHeight();
        const bool regionSize = fw == static_cast<uint32_t>(Width) && fh == static_cast<uint32_t>(Height);
        const bool fullSize =
            fw == static_cast<uint32_t>(ImageRect_.FullWidth) && fh == static_cast<uint32_t>(ImageRect_.FullHeight);
        const CDataBlock* block0 = NonEmptyBlock(file, 0);
        if (fw == 0 || !(regionSize || fullSize) || file.GetTypeName() != kTypeNameLag2 || block0 == nullptr ||
            block0->Size() < uint64_t{fw} * fh * 4) {
            ReleaseLagData();
            return ErrFileNotMatch;
        }
        const size_t n = static_cast<size_t>(Width) * static_cast<size_t>(Height);
        // Filled aside and moved into Lag once complete; a failure releases the old lag data
        // instead of keeping it.
        std::vector<uint32_t> lag(n);
        if (regionSize)
            std::memcpy(lag.data(), block0->Data(), n * 4);
        else
            CutRegion<uint32_t>(block0->Data(), 1, fw, fh, static_cast<size_t>(ImageRect_.RoiX),
                                static_cast<size_t>(ImageRect_.RoiY), static_cast<size_t>(Width),
                                static_cast<size_t>(Height), lag.data());
        Lag = std::move(lag);
        return ErrOk;
    } catch (...) {
        ReleaseLagData();
        return ErrFileNotMatch;
    }
}

// Hands the work to the portable applier. Every failure, exceptions included, releases the gain
// data and is reported as a missing file.
int32_t CCalibrationMethods::LoadFactoryGainTemplate()
{
    try {
        using namespace vexa_calib_portable;
        ParamSettingBySdkIniParser setting;
        // The file name is appended without a separator, so the directory text has to end with its
        // own.
        setting.Open(Fpd->texts[0] + "calib.ini", ModeSectionName(Config_));
        ImageSizeMode geometry;
        geometry.Init(Size, true, true, true);
        if (Size == nullptr || !geometry.IsValid()) {
            ReleaseGainData();
            return ErrFileNotExist;
        }
        InnerCacheParams cache;
        cache.Init(Fpd, &geometry, false, nullptr, 0);
        // The applier only reads the detector record.
        const TemplateApplyingArgs args(kTemplateFactoryGain, const_cast<FpdParams*>(Fpd), &geometry, &setting, &cache,
                                        0, 0);
        auto* applier = new TemplateApplyingOfGainFactoryAndShading();
        // Ownership passes to PortableGain before Load runs, so an exception from Load cannot leak
        // the applier. The raw pointer stays only to call Load.
        PortableGain.reset(applier);
        if (applier->Load(&args) != 0) {
            ReleaseGainData();
            return ErrFileNotExist;
        }
        return ErrOk;
    } catch (...) {
        ReleaseGainData();
        return ErrFileNotExist;
    }
}
