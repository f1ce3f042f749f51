#pragma once
// The pictures of a calibration run, as 8-bit PNG files: each test image raw, corrected and its
// difference to the ground truth, and the defect map.
#include <filesystem>
#include <string>
#include <vector>

#include "host/Fidelity.h"

namespace fpdhost {

// Writes the pictures into `dir` and appends each path written to `paths`; false with a reason at
// the first file that cannot be written.
bool WritePictures(const std::filesystem::path& dir, const SyntheticPanel& panel,
                   const std::vector<CorrectedImage>& images, const FidelityReport& report,
                   const std::vector<uint8_t>& repairedMap, std::vector<std::filesystem::path>* paths,
                   std::string* error);

} // namespace fpdhost
