#pragma once
// Bookkeeping of the classic template generations that the engine owns between a prepare
// operation and the end of the generation.
#include <cstdint>
#include <memory>
#include <vector>

// Sum of the frames of a pre-offset generation.
struct FrameSumBuffer {
    uint16_t FrameCount = 0;
    std::vector<uint32_t> Sums; // width x height
};

struct ClassicGenerationData {
    std::unique_ptr<FrameSumBuffer> FrameSum;
    // Defect generation: two flags (light, dark) per dose-point slot.
    std::vector<uint8_t> DosePointFlags;

    void ReleaseFrameSum();
    void ReleaseDosePointFlags();
    // Frees everything the generations hold.
    void Release();
};
