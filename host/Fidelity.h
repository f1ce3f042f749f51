#pragma once
// How good a correction is: the delivered test images against the panel's ground truth, and the
// defect template against the planted defects.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "host/SyntheticPanel.h"

namespace fpdhost {

// One delivered test image with its truth.
struct CorrectedImage {
    const PanelImage* image = nullptr;
    std::vector<uint16_t> corrected;
};

struct ErrorStats {
    size_t pixels = 0;
    double mean = 0.0; // mean absolute error, grey levels
    double max = 0.0;
};

struct DefectTally {
    size_t planted = 0; // defect objects: a pixel, a line or a cluster
    size_t found = 0;
    std::vector<std::string> missed; // kinds of the missed objects
    size_t falsePixels = 0;          // marked by the template, not planted
};

// Timed pushes: PushImage to its delivery, with the host's buffers reused.
struct FrameTiming {
    int frames = 0;
    double seconds = 0.0;
};

struct FidelityReport {
    bool gainApplied = false;
    bool defectApplied = false;
    // The corrected level of a good pixel is level + scale x dose (x its own gain without a gain
    // correction); both are fitted over the good pixels, as the engine picks its own reference.
    double level = 0.0;
    double scale = 0.0;
    double noiseFloor = 0.0;
    ErrorStats good;
    ErrorStats repaired;
    DefectTally defects;
    FrameTiming timing;
    std::vector<std::string> failures; // thresholds not met; empty: passed
};

// The ideal corrected value of every pixel of one image under the fitted level and scale.
std::vector<float> TruthOf(const SyntheticPanel& panel, const PanelImage& image, const FidelityReport& report);

// `repairedMap`: one byte per pixel, non-zero where the defect template marks a pixel (empty when
// no defect template was applied).
FidelityReport MeasureFidelity(const SyntheticPanel& panel, const std::vector<CorrectedImage>& images,
                               const std::vector<uint8_t>& repairedMap, bool gainApplied, FrameTiming timing);

void PrintFidelity(const FidelityReport& report, std::ostream& out);

} // namespace fpdhost
