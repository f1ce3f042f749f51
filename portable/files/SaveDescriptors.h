#pragma once
// What a generator hands to the template writers: the one frame store it filled and the few answers a writer
// needs. Built on the stack for one writer call; they own nothing.
#include <cstdint>

#include "portable/core/PixelTypeInfo.h"
#include "portable/core/ImageFrameProcessor.h"

namespace vexa_calib_portable {

class ImageGroup;
class ImageGroupArray;
class ImageAccumulatorGroupArray;
class PhysicalLibrary;

// The lag correction of the sequence generator, run on each frame while it is averaged.
class DoLag2Data : public ImageFrameProcessor {
public:
    DoLag2Data() = default;
    ~DoLag2Data() override { Clear(); }

    virtual void Set(const PixelTypeInfo* format, PhysicalLibrary* library, const uint32_t* lagMaps, uint32_t width,
                     uint32_t height);
    virtual void Clear();
    // The library's lag correction of frame in place with the previous frame; 51 without a library.
    uint32_t Process(void* frame, const void* previous, bool first) override;

    const PixelTypeInfo* format = nullptr;
    PhysicalLibrary* library = nullptr; // of the first image part
    const uint32_t* lagMaps = nullptr;  // one u32 per pixel and part
    uint32_t width = 0;
    uint32_t height = 0;
};

// For the offset writer.
class SaveOffsetData {
public:
    SaveOffsetData() = default;
    SaveOffsetData(ImageGroup* dawnOrPair, ImageAccumulatorGroupArray* sums) : group(dawnOrPair), accumulators(sums) {}
    virtual ~SaveOffsetData() = default;

    // The accumulators' group count; else 1 with a group; else 0.
    virtual uint32_t GetGroupCount() const;
    virtual bool IsComplete(bool exact) const;
    // With accumulators, each group's average one plane after the other; else the dark half of the group.
    virtual void CopyAverage(void* destination, uint32_t part) const;
    // Part `part` of frame `index` of the group's first set; nothing when it does not exist.
    virtual void CopyDawnFrame(void* destination, uint32_t index, uint32_t part) const;

    ImageGroup* group = nullptr;                        // dawn frames, or the one light/dark group
    ImageAccumulatorGroupArray* accumulators = nullptr; // one accumulator group per group value
};

// For the gain writer; exactly one of group, frames and sums is set.
class SaveGainData {
public:
    SaveGainData() = default;
    virtual ~SaveGainData() = default;

    virtual uint32_t GetPlaneCount() const;
    virtual bool IsAccumulated() const { return sums != nullptr; }
    // Stored frames of one plane only: part `part` of frame 0 of the first and second set; else both null.
    virtual void GetFirstPair(void** light, void** dark, uint32_t part) const;
    // One plane per group in group order, each the light average minus dark plus base (dark null: none).
    virtual void Average(void* destination, const void* dark, double base, uint32_t part) const;
    // Stored frames only: frame 0 of group groupIndex, light - dark + base with two sets, else a copy.
    virtual void GetFirstFrameOfGroup(void* destination, uint32_t groupIndex, const PixelTypeInfo* format,
                                      uint64_t pixelCount, double base, uint32_t part) const;

    ImageGroup* group = nullptr;
    ImageGroupArray* frames = nullptr;
    ImageAccumulatorGroupArray* sums = nullptr;
    DoLag2Data* lag = nullptr;
};

} // namespace vexa_calib_portable
