// Accumulation and average of the pre-offset frame sum.
#include "generation/FrameSumBuffer.h"

#include <algorithm>

#include "EngineTypes.h"

namespace generation {

int32_t FrameSumBuffer::CapFrameCount(int32_t configured)
{
    return std::clamp(configured, 0, kMaxFrames);
}

int32_t FrameSumBuffer::Accumulate(const uint16_t* frame, const uint16_t* reference)
{
    // Testing the count before the increment keeps the u16 counter from wrapping. At most 65535
    // frames of magnitude 65535 enter a sum, about 4.3e9, which needs more than 32 bits.
    if (frame == nullptr || FrameCount >= kMaxFrames) {
        return ErrInvalidArgument;
    }
    const size_t n = Sums.size();
    int64_t* sums = Sums.data();
    // Two plain loops so that each vectorises.
    if (reference != nullptr) {
        for (size_t i = 0; i < n; ++i) {
            sums[i] += static_cast<int64_t>(frame[i]) - static_cast<int64_t>(reference[i]);
        }
    } else {
        for (size_t i = 0; i < n; ++i) {
            sums[i] += frame[i];
        }
    }
    ++FrameCount;
    return ErrOk;
}

bool FrameSumBuffer::Average(uint16_t* out, int32_t frames) const
{
    if (out == nullptr || frames < 1) {
        return false;
    }
    const size_t n = Sums.size();
    for (size_t i = 0; i < n; ++i) {
        // The divisor is the caller's `frames`, not FrameCount. Division comes before the limit: a
        // sum of -7 over 2 frames gives -3 and is stored as 0.
        out[i] = static_cast<uint16_t>(std::clamp<int64_t>(Sums[i] / frames, 0, 65535));
    }
    return true;
}

} // namespace generation
