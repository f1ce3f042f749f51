#pragma once
// The light (and dark) frames selected for a gain generation, grouped by dose point.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace generation {

struct GenGainFrameEntry {
    uint8_t LightAcquired = 0;
    uint8_t DarkAcquired = 0;
    std::unique_ptr<uint16_t[]> LightFrame; // width x height, not cleared when made
    std::unique_ptr<uint16_t[]> DarkFrame;  // only when dark frames are kept
};

struct GenGainDosePoint {
    static constexpr uint16_t kInitialValue = 5000;

    uint8_t Acquired = 0;
    uint16_t Value = kInitialValue;
    uint16_t FrameCount = 0;
    std::vector<GenGainFrameEntry> Frames; // FrameCount entries
};

struct GenGainFrameStore {
    uint16_t DosePointCount = 0;
    std::vector<GenGainDosePoint> DosePoints; // DosePointCount entries
    size_t PixelCount = 0;                    // pixels of every stored frame
    bool KeepsDarkFrames = false;

    // Copies a frame into entry (dosePoint, frame): the light frame and its flag, the dark frame and
    // its flag when one is given and kept; the dose point's acquired flag is set. false (nothing
    // changed) for an index outside the store or a null light frame.
    bool Store(int32_t dosePoint, int32_t frame, const uint16_t* light, const uint16_t* dark);
    // Clears the dose point's acquired flag and the flags of its entries; false for an index
    // outside 0 .. DosePointCount - 1.
    bool ClearDosePoint(int32_t dosePoint);
    // Entries with the light (dark) flag over the dose points whose acquired flag is set.
    uint32_t AcquiredLightFrames() const;
    uint32_t AcquiredDarkFrames() const;
    // Per-pixel mean (integer division, 64-bit sums) of the dark frames whose flag is set in the dose
    // points whose acquired flag is set, into PixelCount values of out. false (nothing written) when
    // there is no such frame or out is null.
    bool AverageDarkFrames(uint16_t* out) const;
};

// A store of `points` dose points of `frames` entries of width x height frames (a dark frame per
// entry when keepDark). ErrOk; ErrInvalidArgument for points or frames outside 1 .. 65535 or an
// empty frame; ErrOutOfResources when the frames cannot be allocated (store left null).
int32_t MakeGenGainFrameStore(std::unique_ptr<GenGainFrameStore>& store, int32_t points, int32_t frames, int32_t width,
                              int32_t height, bool keepDark);

} // namespace generation
