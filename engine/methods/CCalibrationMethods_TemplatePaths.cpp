// Binding of the correction methods to the template directory, and the names of the pre-offset,
// gain, lag and defect templates in it.
#include <algorithm>
#include <filesystem>
#include <iterator>

#include "EngineTypes.h"
#include "PortableRecords.h"
#include "engine/methods/CCalibrationMethods.h"
#include "engine/methods/TemplateNames.h"
#include "platform/Text.h"
#include "settings/ProdManager.h"
#include "settings/ProductTraits.h"
#include "settings/Utilities.h"

using vexa_calib_portable::FpdParams;
using namespace template_names;

namespace {

// Binds the correction methods to one template directory and composes the names of the template
// files in it. ResolveTemplateDirectory has to succeed first: it keeps the parameter pointers,
// picks the offset variant and sets Ready, without which the path methods return ErrNotBound.
// PreOffsetTemplatePath then chooses a name from those stored flags, while gain, lag and defect
// names go through SizedTemplatePath. Image rectangle, width and height are read at each call, so
// a name follows their current values.
bool IsDirectory(const std::wstring& path)
{
    // The error_code overload reports a failed lookup as false instead of throwing, so an
    // unreadable path ends in ErrInvalidArgument like an absent one.
    std::error_code ec;
    return std::filesystem::is_directory(std::filesystem::path(platform::WideToUtf8(path)), ec);
}

} // namespace

int32_t CCalibrationMethods::ResolveTemplateDirectory(uint32_t correctOption, const FpdParams* fpd,
                                                      const vexa_calib_portable::SizeParams* size,
                                                      vexa_calib_portable::PhysicalLibrary* library)
{
    // Cleared before any check, so a failed call also cancels an earlier binding and the path
    // methods refuse to work.
    Ready = false;
    if (fpd == nullptr)
        return ErrInvalidArgument;
    const std::wstring subset = fpd->texts[1].empty() ? std::wstring(L"Default") : StringToWString(fpd->texts[1]);
    // No separator is put before "Correct/", so texts[0] must already end in one: "/data/" with an
    // empty subset gives "/data/Correct/Default" plus the closing separator.
    TemplateDirectory = AppendPathSeparator(StringToWString(fpd->texts[0]) + L"Correct/" + subset);
    if (!IsDirectory(TemplateDirectory))
        return ErrInvalidArgument;

    Library = library;
    // A caller's library takes precedence; otherwise the object's own one is used and loaded on
    // first need, so later calls reuse it.
    if (Library == nullptr) {
        Library = &OwnLibrary;
        if (!OwnLibrary.IsLoaded())
            OwnLibrary.Load(platform::WideToUtf8(ModuleDirectory(L"libKorvax.so")), nullptr);
    }

    // Only the pointer is kept and the path methods read through it later, so the parameters must
    // outlive the binding, and changes to them show up in later names.
    Fpd = fpd;
    Size = size;
    const CalibrationConfig& c = *Config_;
    DefectMethod = c.Modes.DynamicActive ? c.Defect.DefectMethod_dynamic : c.Defect.DefectMethod;
    PreOffsetSelected = (correctOption & (CorrectOffsetMode1 | CorrectSwPreOffset)) != 0;
    // The clipping limit has to match the offset stage chosen just above: either pre-offset bit
    // selects the pre value, neither selects the post value.
    ClipValue = static_cast<uint32_t>(PreOffsetSelected ? c.ClippingPreValue : c.ClippingPostValue);

    const auto product = static_cast<int32_t>(fpd->values[FpdParams::kProductNo]);
    const auto trigger = static_cast<int32_t>(fpd->values[FpdParams::kTriggerMode]);
    const auto prepCapture = static_cast<int32_t>(fpd->values[FpdParams::kPrepCapMode]);
    const auto exposureMode = static_cast<int32_t>(fpd->values[FpdParams::kExpMode]);
    MatrixOffset = false;
    FreeSync = trigger == 5;
    ImageGroupKindOne = ImageGroupKindOfProduct(product, trigger, prepCapture, true, exposureMode, 0) == 1;
    if (HasMatrixPreOffset(product)) {
        MatrixOffset = true;
    } else if (PairsFramesInExposureMode81(product)) {
        // Mode 0x81 clears FreeSync because PreOffsetTemplatePath tests that flag before the mode
        // bit; left set, trigger 5 would yield the freesync name instead of the one carrying mode
        // and interval.
        if (exposureMode == 0x81) {
            FreeSync = false;
            ImageGroupKindOne = false;
        } else {
            MatrixOffset = true;
        }
    } else if (HasExposureModeGroups(product) && exposureMode == 0) {
        MatrixOffset = true;
    }

    Ready = true;
    return ErrOk;
}

// Composes the name without checking that the file exists. The branches run by precedence: plain,
// force2000, free sync, mode bit 0x80, matrix, then the ordinary name. A null directory means the
// bound one, and mode and interval come from the bound parameters unless their use flags are set.
int32_t CCalibrationMethods::PreOffsetTemplatePath(std::wstring* out, std::wstring* second, bool force2000, bool plain,
                                                   bool useMode, int32_t mode, bool useInterval, int32_t interval,
                                                   const std::wstring* directory)
{
    if (!Ready)
        return ErrNotBound;
    const std::wstring& dir = directory != nullptr ? *directory : TemplateDirectory;
    const auto product = static_cast<int32_t>(Fpd->values[FpdParams::kProductNo]);
    if (!useMode)
        mode = static_cast<int32_t>(Fpd->values[FpdParams::kExpMode]);
    if (!useInterval)
        interval = static_cast<int32_t>(Fpd->values[FpdParams::kSequenceIntervalTime]);
    const bool sized = !NamesTemplatesWithoutSize(product);
    const ImageRectInfo& r = ImageRect_;
    const std::wstring full = L"_" + SizeTag(r.FullWidth, r.FullHeight);
    const std::wstring region = RegionTag(r.RoiX, r.RoiY, Width, Height);
    // Both tags start with "_". An active region of 512x256 at 16,32 gives "_L16T32_512x256"; the
    // freesync and matrix names take the full-size tag even then.
    const std::wstring sizeTag = r.RoiActive ? region : full;

    std::wstring name;
    std::wstring secondName;
    if (plain) {
        name = sized ? dir + L"offset" + sizeTag + L".off" : dir + L"offset.off";
    } else if (force2000) {
        name = sized ? dir + L"offset" + sizeTag + L"_2000.off" : dir + L"offset_2000.off";
    } else if (FreeSync) {
        name = sized ? dir + L"offset" + full + L"_freesync.off" : dir + L"offset_freesync.off";
    } else if ((mode & 0x80) != 0) {
        // The mode is written in decimal: 0x81 with interval 500 on a full 1024x1024 image gives
        // "offset_1024x1024_129_500.off".
        name = sized ? dir + L"offset" + sizeTag + L"_" + std::to_wstring(mode) + L"_" + std::to_wstring(interval) +
                           L".off"
                     : dir + L"offset.off";
    } else if (MatrixOffset && !ImageGroupKindOne) {
        name = sized ? dir + L"offset" + full + L"_matrix.kp" : dir + L"offset_matrix.kp";
        // The matrix case is the one that yields two files, the matrix itself and a "_2000"
        // offset.
        secondName = sized ? dir + L"offset" + full + L"_2000.off" : dir + L"offset_2000.off";
    } else {
        name = sized ? dir + L"offset" + sizeTag + L".off" : dir + L"offset.off";
    }
    if (out != nullptr)
        *out = std::move(name);
    // Written in every case, so outside the matrix branch the caller gets an empty text rather
    // than a stale name.
    if (second != nullptr)
        *second = std::move(secondName);
    return ErrOk;
}

namespace {

// "<kind>_L<x>T<y>_<w>x<h><ext>" for a region (falling back to the full-size name when allowed and
// the region's file is missing), "<kind>_<W>x<H><ext>", or "<kind><ext>" for product 128.
std::wstring SizedTemplateName(const std::wstring& dir, const wchar_t* kind, const wchar_t* extension, int32_t product,
                               const ImageRectInfo& r, int32_t width, int32_t height, bool noFallback)
{
    if (NamesTemplatesWithoutSize(product))
        return dir + kind + extension;
    const std::wstring full = dir + kind + L"_" + SizeTag(r.FullWidth, r.FullHeight) + extension;
    if (!r.RoiActive)
        return full;
    std::wstring region = dir + kind + RegionTag(r.RoiX, r.RoiY, width, height) + extension;
    // With noFallback the region name is returned without looking at the disk. The full-size
    // fallback is not probed either, so the result may still name an absent file.
    return noFallback || PathExists(region) ? region : full;
}

} // namespace

// Common path for gain, lag and defect names; the product decides which of the two extensions
// applies. A null out still reports whether the object is bound.
int32_t CCalibrationMethods::SizedTemplatePath(std::wstring* out, const wchar_t* kind, const wchar_t* sizedExtension,
                                               const wchar_t* plainExtension, bool noFallback,
                                               const std::wstring* directory)
{
    if (!Ready)
        return ErrNotBound;
    const auto product = static_cast<int32_t>(Fpd->values[FpdParams::kProductNo]);
    if (out != nullptr)
        *out = SizedTemplateName(directory != nullptr ? *directory : TemplateDirectory, kind,
                                 !NamesTemplatesWithoutSize(product) ? sizedExtension : plainExtension, product,
                                 ImageRect_, Width, Height, noFallback);
    return ErrOk;
}

int32_t CCalibrationMethods::GainTemplatePath(std::wstring* out, bool noFallback, const std::wstring* directory)
{
    return SizedTemplatePath(out, L"gain", L".gn", L".gn", noFallback, directory);
}

int32_t CCalibrationMethods::LagTemplatePath(std::wstring* out, bool noFallback, const std::wstring* directory)
{
    return SizedTemplatePath(out, L"lag", L"", L"", noFallback, directory);
}

int32_t CCalibrationMethods::DefectTemplatePath(std::wstring* out, bool noFallback, const std::wstring* directory)
{
    // The extension changes along with the naming scheme: "defect_1024x1024.dft" for sized
    // products, "defect.fct" for the others.
    return SizedTemplatePath(out, L"defect", L".dft", L".fct", noFallback, directory);
}
