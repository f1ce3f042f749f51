// Directory and header of the stored frame files.
#include "portable/files/FrameFileHeader.h"

#include <bit>
#include <filesystem>
#include <system_error>

#include "portable/core/ImageSizeMode.h"
#include "portable/files/DataFileWithHeader.h"
#include "portable/files/TemplatePath.h"

namespace vexa_calib_portable {

// Holds what the frame stores have in common: where their directory lies, which header fields
// describe a frame, and which PGA entry belongs to a part. FrameFileDirectory appends the energy
// tag, so each single-bit EnergyType gets its own directory: 4 has bit 2 set and gives "_t3".
// Values such as 0 or 6 give no tag and share one directory.
std::string EnergyTag(uint32_t energyType)
{
    if (std::popcount(energyType) != 1)
        return {};
    return Concat({"_t", UIntToString(static_cast<uint32_t>(std::countr_zero(energyType)) + 1)});
}

// For "gainframes", factory frames and EnergyType 4 the last part is "gainframes-fac_t3/". No
// separator is put before the word, so TemplateDirectory has to supply it.
std::string FrameFileDirectory(const std::string& word, bool factory, const FpdParams& fpd)
{
    return Concat({TemplateDirectory(fpd, SubsetName(fpd, false)), word, factory ? "-fac" : "",
                   EnergyTag(fpd.values[FpdParams::kEnergyType]), "/"});
}

bool SetFrameFileHeader(DataFileWithHeader& file, const FpdParams& fpd, const ImageSizeMode& geometry)
{
    // Ids are counted separately per field width, so U8, U16 and U32 id 1 are three different
    // fields. The chain stops at the first refusal, with the earlier fields already set.
    return file.SetU16(static_cast<uint16_t>(fpd.values[FpdParams::kProductNo]), 1) &&
           file.SetU16(static_cast<uint16_t>(geometry.GetWidth()), 3) &&
           file.SetU16(static_cast<uint16_t>(geometry.GetHeight()), 4) &&
           file.SetU8(static_cast<uint8_t>(geometry.GetBinningMode()), 1) &&
           file.SetU8(static_cast<uint8_t>(fpd.values[FpdParams::kPga]), 3) &&
           file.SetU8(static_cast<uint8_t>(geometry.GetZoomMode()), 2) &&
           file.SetU32(fpd.values[FpdParams::kSequenceIntervalTime], 1) &&
           file.SetU32(fpd.values[FpdParams::kEnergyType], 2) &&
           file.SetString(fpd.texts[FpdParams::kProductSerialNo], 1);
}

uint32_t PgaOfPart(const FpdParams& fpd, uint32_t partNumber)
{
    // The range check keeps other part numbers, including 0, from indexing unrelated values.
    if (partNumber >= 2 && partNumber <= 4)
        return fpd.values[FpdParams::kPga + partNumber - 1];
    return fpd.values[FpdParams::kPga];
}

void MakeDirectory(const std::string& path)
{
    std::error_code error;
    // The error_code overloads report instead of throwing; a directory that could not be made
    // shows up when the caller fails to write into it.
    if (!std::filesystem::is_directory(path, error))
        std::filesystem::create_directories(path, error);
}

} // namespace vexa_calib_portable
