#pragma once
// The multi-point gain map: one plane per dose point of the gain frame store, each the mean of the
// point's selected light frames kept above the plane before it, with the reference value the gain
// correction scales that plane to.
#include <cstdint>
#include <vector>

#include "generation/GenGainFrameStore.h"
#include "settings/CalibrationConfig.h"
#include "settings/MarginRect.h"
#include "templates/TemplateFiles.h"

namespace generation {

// What is done with one selected frame of the last dose point, held back from its mean and
// gain-corrected with that point's plane.
enum class HeldBackFrame {
    None,       // every selected frame is averaged
    ExtraPlane, // stored as the plane after the last one (the template holds PlaneCount + 1 planes)
    FlatImage,  // handed out for the flat-image file
};

// Reference-value methods (besides a fixed value above 0).
enum GainValueMethod : int32_t {
    kGainValueMeanOfKeyArea = 0,   // mean of the plane over the key area
    kGainValueBlockMedian = 2,     // largest 64 x 64 block median of the sum
    kGainValueMedianOfKeyArea = 3, // median of the sum over the key area
    // any other value: largest cell median of the sum over the median grid
};

struct DynamicGainMapConfig {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Base = 0;                // the configured base; below 1 the map uses 1
    int32_t FixedReferenceValue = 0; // above 0: every plane's reference value
    int32_t Method = kGainValueMeanOfKeyArea;
    KeyArea GainKeyArea{}; // inclusive frame coordinates
    int32_t ChamferLength = 0;
    MarginRect ChamferMargins{};
    MarginRect GridMargins{}; // margins left out of the median grid
    int32_t GridWidth = 0;
    int32_t GridHeight = 0;
    int32_t GridMaxThreads = 1; // below 1 counts as 1
    bool GridAligned = false;
    HeldBackFrame HeldBack = HeldBackFrame::None;
    uint8_t BitDepth = 16; // of the held-back frame's correction
    // Light frames the host reports as selected, and selected frames a full store holds: when they
    // are equal the store is taken as complete.
    uint64_t FramesDone = 0;
    uint64_t FramesExpected = 0;
};

// The reference-value settings of a frame of width x height from the configuration and the working
// gain value method; the held-back frame and the frame counts stay at their defaults.
DynamicGainMapConfig GainReferenceSettings(const CalibrationConfig& config, const ActiveModeValues& modes,
                                           int32_t width, int32_t height);

// Fills `file` (created here: Width, Height, Base, PlaneCount, plane values and targets, the planes)
// from the store; the caller sets the remaining header fields and saves it. With
// HeldBackFrame::FlatImage, `flatImage` receives the corrected held-back frame.
// ErrOk; ErrGenerationIncomplete when a dose point lacks frames (store not complete);
// ErrOutOfResources when the working buffers cannot be had; ErrFailed for a dose point without
// frames, a statistic that fails or gives 0, a frame size other than the store's, or a plane the
// template cannot take (more than 64 dose points).
int32_t BuildDynamicGainMap(const GenGainFrameStore& store, const DynamicGainMapConfig& config, CGainTemplateFile& file,
                            std::vector<uint16_t>* flatImage);

// The reference value of a single plane, which is also the data of its statistic: the fixed value
// above 0, else by Method (the other fields of config besides the frame size, key area, chamfer and
// median grid take no part). The median methods clear the plane's chamfer corners before the
// statistic and fill them with the value after it. 0 when the statistic fails or gives 0.
uint32_t PlaneReferenceValue(const DynamicGainMapConfig& config, uint16_t* plane);

} // namespace generation
