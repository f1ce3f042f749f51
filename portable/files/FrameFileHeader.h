#pragma once
// What the written files share: the directory of stored frames inside the template directory, the header fields
// that tie a frame file to the detector and the output size, and the PGA entry of an image part.
#include <cstdint>
#include <string>

#include "PortableRecords.h"

namespace vexa_calib_portable {

class DataFileWithHeader;
class ImageSizeMode;

// "_t" and the 1-based number of the only set bit of EnergyType; empty for no bit or several.
std::string EnergyTag(uint32_t energyType);
// Template directory of the current subset + word + "-fac" for factory frames + energy tag + "/".
std::string FrameFileDirectory(const std::string& word, bool factory, const FpdParams& fpd);
// Product, output size, binning, PGA, zoom, interval, EnergyType and serial number; false at the first refusal.
bool SetFrameFileHeader(DataFileWithHeader& file, const FpdParams& fpd, const ImageSizeMode& geometry);
// The PGA entry of an image part: values[8], [9], [10] for part numbers 2, 3, 4, else values[7].
uint32_t PgaOfPart(const FpdParams& fpd, uint32_t partNumber);
// Creates the directory when it is not one; a failure is not reported.
void MakeDirectory(const std::string& path);

} // namespace vexa_calib_portable
