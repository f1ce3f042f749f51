#pragma once
// Per-pixel sum of the dark frames of a pre-offset generation.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace generation {

// Counts and sums are kept so that neither can wrap: the sums are signed 64-bit (a frame minus its
// reference may be negative), and the count stops at the u16 maximum.
struct FrameSumBuffer {
    static constexpr int32_t kMaxFrames = 65535;

    uint16_t FrameCount = 0;
    std::vector<int64_t> Sums; // width x height, zeroed when made

    // Frames a generation may accumulate for a configured count: the count limited to 0 .. kMaxFrames.
    static int32_t CapFrameCount(int32_t configured);

    // ErrOk; ErrInvalidArgument for a null frame or a full count. sum[i] += frame[i], or
    // frame[i] - reference[i] when a reference frame is given.
    int32_t Accumulate(const uint16_t* frame, const uint16_t* reference);
    // Average of `frames` frames: sum[i] / frames, truncated toward zero and limited to 0 .. 65535.
    // false (nothing written) for frames < 1 or a null destination.
    bool Average(uint16_t* out, int32_t frames) const;
};

} // namespace generation
