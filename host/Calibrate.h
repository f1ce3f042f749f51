#pragma once
// `fpdhost calibrate`: a synthetic panel calibrated through the engine's public interface, as a
// host drives it: pre-offset, gain and defect templates generated from frame series, then test
// images corrected, measured against the panel's ground truth and shown as pictures.
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <utility>
#include <vector>

namespace fpdhost {

inline constexpr int32_t kDefaultPanelSize = 256;
inline constexpr int32_t kDefaultSeriesFrames = 8;

struct CalibrateOptions {
    std::filesystem::path workDir; // empty: a fresh directory under the system temp folder
    std::optional<int32_t> productCode;
    int32_t width = kDefaultPanelSize;
    int32_t height = kDefaultPanelSize;
    int32_t frames = kDefaultSeriesFrames; // dark frames, flats per dose point, frames of the highest dose
    uint64_t seed = 1;
    bool terminal = false; // progress as one updating line
    uint32_t logLevel = 3;
    // Host parameters served besides the panel's own (id, value), e.g. the trigger mode 2019 that
    // makes a product take dark/light groups.
    std::vector<std::pair<int32_t, int32_t>> params;
};

// Smallest and largest panel side the command accepts, and the frame count range. Below 128 pixels a
// side the planted lines alone make the defect map's line analysis mark the whole panel.
inline constexpr int32_t kMinPanelSize = 128;
inline constexpr int32_t kMaxPanelSize = 4096;
inline constexpr int32_t kMinSeriesFrames = 2;
inline constexpr int32_t kMaxSeriesFrames = 64;

// 0 when every step ran and the fidelity thresholds hold; 1 otherwise (a step that the engine does
// not support yet is reported by name and leaves its correction out; a product that needs the
// algorithm library is refused in one line).
int RunCalibrate(const CalibrateOptions& options, std::ostream& out, std::ostream& err);

} // namespace fpdhost
