#pragma once
// Bookkeeping of the classic template generations that the engine owns between a prepare
// operation and the end of the generation.
#include <cstdint>
#include <memory>
#include <vector>

#include "generation/FrameSumBuffer.h"
#include "generation/GenGainFrameStore.h"

namespace generation {

struct ClassicGenerationData {
    std::unique_ptr<FrameSumBuffer> FrameSum;
    std::unique_ptr<GenGainFrameStore> GainStore;
    // Defect generation: one flag per selection index (generation/DosePointFlags.h).
    std::vector<uint8_t> DosePointFlags;

    // A new frame sum of width x height zeroed sums, count 0. ErrOk; ErrInvalidArgument for an
    // empty frame; ErrOutOfResources when it cannot be allocated (no sum then).
    int32_t AllocFrameSum(int32_t width, int32_t height);
    // ErrOk; ErrWrongState without a frame sum; otherwise the code of FrameSumBuffer::Accumulate.
    int32_t AccumulateFrame(const uint16_t* frame, const uint16_t* reference);
    void ReleaseFrameSum();

    // Replaces the gain frame store by one of `points` x `frames` entries (see MakeGenGainFrameStore).
    int32_t CreateGenGainData(int32_t points, int32_t frames, int32_t width, int32_t height, bool keepDark);
    void DestoryGenGainData();

    void ReleaseDosePointFlags();
    // Frees everything the generations hold.
    void Release();
};

} // namespace generation
