// Directory and file name of a template: the base composition and the helpers.
#include "portable/files/TemplatePath.h"

#include <cstdio>

#include "portable/core/ImageSizeMode.h"
#include "portable/core/TemplateKinds.h"
#include "settings/ProductTraits.h"

namespace vexa_calib_portable {

namespace {

// Width 1024 and height 768 give "_1024x768".
std::string SizeTag(uint32_t width, uint32_t height)
{
    return Concat({"_", UIntToString(width), "x", UIntToString(height)});
}

} // namespace

std::string Concat(std::initializer_list<std::string_view> pieces)
{
    std::string text;
    for (std::string_view piece : pieces)
        text += piece;
    return text;
}

std::string IntToString(int32_t value)
{
    // The longest value, -2147483648, takes 11 characters and the terminator, so 16 are enough.
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return text;
}

std::string UIntToString(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u", value);
    return text;
}

std::string SubsetName(const FpdParams& fpd, bool useDefault)
{
    const std::string& subset = fpd.texts[FpdParams::kSubset];
    return useDefault || subset.empty() ? std::string("Default") : subset;
}

std::string TemplateDirectory(const FpdParams& fpd, const std::string& subset)
{
    // No separator is put after the work directory, so it must bring its own: "/data/" and
    // "Default" give "/data/Correct/Default/".
    std::string directory = Concat({fpd.texts[FpdParams::kWorkDir], "Correct/", subset});
    // back() needs a non-empty text, which the fixed "Correct/" guarantees. An empty subset adds
    // no second slash.
    if (directory.back() != '/' && directory.back() != '\\')
        directory += '/';
    return directory;
}

std::string SizeDirectory(const FpdParams& fpd)
{
    const std::string& alternative = fpd.texts[FpdParams::kAlternativeSubset];
    return TemplateDirectory(fpd, alternative.empty() ? SubsetName(fpd, false) : alternative);
}

bool FileExists(const std::string& path)
{
    // Existence is tested by opening, so a file that may not be read counts as absent.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    std::fclose(file);
    return true;
}

// Joins the name from the four members, so a derived class must set them before it calls this.
void TemplatePath::BuildPath(const TemplatePathQuery* query, const FpdParams* fpd, const ImageSizeMode* geometry,
                             const uint32_t*)
{
    if (query == nullptr || query->result == nullptr || fpd == nullptr || geometry == nullptr)
        return;
    const auto product = static_cast<int32_t>(fpd->values[FpdParams::kProductNo]);
    std::string directory = TemplateDirectory(*fpd, SubsetName(*fpd, useDefaultSubset_ != 0));

    std::string energy;
    // Index 0 puts the characters %d into the name as they stand, giving "_t%d"; index 2 gives
    // "_t2". Energy type 0 adds no tag.
    if (fpd->values[FpdParams::kEnergyType] != 0)
        energy = Concat({"_t", query->energy_index == 0 ? std::string("%d") : IntToString(query->energy_index)});

    std::string size;
    std::string roi;
    if (!NamesTemplatesWithoutSize(product)) {
        if (query->size_directory != 0 && query->no_fallback == 0) {
            // Replaces the directory chosen above, even when the default subset was asked for.
            directory = SizeDirectory(*fpd);
            size = !KeepsFrameSizeInSizeDirectory(product)
                       ? SizeTag(fpd->values[FpdParams::kReferenceWidth], fpd->values[FpdParams::kReferenceHeight])
                       : SizeTag(geometry->GetWidth(), geometry->GetHeight());
        } else {
            size = SizeTag(geometry->GetWidth(), geometry->GetHeight());
        }
        // Products named without a size get no ROI tag either, and therefore never reach the
        // fallback below.
        if (geometry->GetMode() == kSizeModeRoi)
            roi = Concat(
                {"_L", UIntToString(geometry->GetRoiLeftBinned()), "T", UIntToString(geometry->GetRoiTopBinned())});
    }

    // A gain template at left 20, top 10 with 512 x 512 pixels and energy 2 becomes
    // "gain_L20T10_512x512_t2.gn". The fallback drops the ROI tag and uses the binned full size,
    // which OpenGainTemplate accepts and cuts to the window. That second name is not tested for
    // existence, so the caller learns of its absence on opening.
    std::string name = Concat({kindWord_, roi, size, prefix_, energy, extension_});
    // A ROI template that does not exist falls back to the full-size one, except for offsets.
    if (!roi.empty() && query->kind != kTemplateOffset && query->no_fallback == 0 &&
        !FileExists(Concat({directory, name})))
        name = Concat({kindWord_, SizeTag(geometry->GetBinnedFullWidth(), geometry->GetBinnedFullHeight()), prefix_,
                       energy, extension_});
    *query->result = query->name_only != 0 ? name : Concat({directory, name});
}

} // namespace vexa_calib_portable
