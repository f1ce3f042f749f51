#pragma once
// Running per-pixel sums of a series of frames in the wider accumulator type, optionally with a second series (the
// dark frames of light and dark pairs), and the averages made from them. A series holds at most the frames its
// sum type can hold at full scale (Capacity); Init refuses a larger expected count and Accumulate ignores frames
// beyond it. Group and part indices out of range write nothing (false, null).
#include <cstdint>
#include <memory>
#include <vector>

#include "portable/core/PixelTypeInfo.h"
#include "portable/core/MultiplePartImageBuf.h"

namespace vexa_calib_portable {

class ImageAccumulatorGroup {
public:
    ImageAccumulatorGroup() = default;
    virtual ~ImageAccumulatorGroup();
    ImageAccumulatorGroup(const ImageAccumulatorGroup&) = delete;
    ImageAccumulatorGroup& operator=(const ImageAccumulatorGroup&) = delete;

    // Frames of this source type a series can sum at full scale: 65,537 u16, 65,536 i16, 257 u8, 256 i8; the
    // 32-bit and floating types are limited by the u32 count only.
    static uint32_t Capacity(uint32_t pixelType);

    // Releases, then zero-filled sums of partCount parts (and the second series with withSecondSeries); false for
    // an expected count above Capacity, a size of 0 or a type without accumulator.
    virtual bool Init(const PixelTypeInfo* format, uint64_t pixelCount, uint32_t expectedCount, uint32_t partCount,
                      bool withSecondSeries);
    virtual void Release();
    // Part k of frame (from k x source bytes x pixelCount) is added to part k of the series; reset empties the
    // series first.
    virtual void Accumulate(const void* frame, bool reset, bool second);
    virtual void AccumulateImage(const MultiplePartImageBuf* frame, bool reset, bool second);
    virtual void Reset(bool first, bool second);
    virtual uint32_t GetCount(bool first, bool second) const;
    // exact: every asked series holds the expected count; else every asked series holds a frame.
    virtual bool IsComplete(bool exact, bool first, bool second) const;
    virtual bool HasSecondSeries() const { return hasSecondSeries_; }
    virtual uint8_t* GetPartSums(uint32_t part, bool second) const;
    // Each pixel of the part is sum / count in the source type (integers truncated toward zero); nothing is written
    // without frames. Then RaiseAboveBase with base and reference.
    virtual void Average(void* out, uint32_t part, const double* base, const void* reference, bool second) const;
    // Light average minus the dark (darkImage, or the second series' average) plus offsetBase, then
    // RaiseAboveBase; without a second series the plain Average.
    virtual void AverageMinusDark(void* out, const void* darkImage, double offsetBase, uint32_t part,
                                  const double* base, const void* reference) const;
    // Adds pixelCount source pixels to the part's sums, widened to the sum type.
    virtual void AccumulatePart(const void* source, uint32_t part, bool second);

    const PixelTypeInfo* Format() const { return pixelType_.get(); }
    uint64_t PixelCount() const { return pixelCount_; }

private:
    bool UsesSecond(bool second) const { return second && hasSecondSeries_; }
    uint64_t SourcePartBytes() const;

    std::unique_ptr<PixelTypeInfo> pixelType_;
    uint64_t pixelCount_ = 0;
    uint64_t sumPartSize_ = 0;
    uint32_t expectedCount_ = 0;
    std::unique_ptr<MultiplePartImageBuf> sums_;
    uint32_t count_ = 0;
    bool hasSecondSeries_ = false;
    std::unique_ptr<MultiplePartImageBuf> secondSums_;
    uint32_t secondCount_ = 0;
};

// One accumulator group per dose level, averaged in order so that each level ends above the one before it.
class ImageAccumulatorGroupArray {
public:
    ImageAccumulatorGroupArray() = default;
    virtual ~ImageAccumulatorGroupArray();
    ImageAccumulatorGroupArray(const ImageAccumulatorGroupArray&) = delete;
    ImageAccumulatorGroupArray& operator=(const ImageAccumulatorGroupArray&) = delete;

    virtual bool Init(const PixelTypeInfo* format, uint32_t groupCount, uint32_t expectedCount, uint64_t pixelCount,
                      uint32_t partCount, bool withSecondSeries);
    virtual void Release();
    virtual void Accumulate(uint32_t group, const void* frame, bool reset, bool second);
    virtual void AccumulateImage(uint32_t group, const MultiplePartImageBuf* frame, bool reset, bool second);
    virtual void Reset(uint32_t group, bool first, bool second);
    virtual void ResetAll(bool first, bool second);
    virtual uint32_t GetCount(bool first, bool second) const;
    virtual bool HasSecondSeries() const { return hasSecondSeries_; }
    virtual uint8_t* GetPartSums(uint32_t group, uint32_t part, bool second) const;
    virtual ImageAccumulatorGroup* GetGroup(uint32_t index) const;
    virtual uint32_t GetGroupCount() const { return static_cast<uint32_t>(groups_.size()); }
    virtual bool IsComplete(bool exact, bool first, bool second) const;
    // Group g writes image g of source bytes x pixelCount at out, with image g - 1 as its reference.
    virtual void AverageChain(void* out, uint32_t part, const double* base, bool second) const;
    virtual void AverageMinusDarkChain(void* out, const void* darkImage, double offsetBase, uint32_t part,
                                       const double* base) const;

private:
    std::unique_ptr<PixelTypeInfo> pixelType_;
    uint64_t pixelCount_ = 0;
    std::vector<std::unique_ptr<ImageAccumulatorGroup>> groups_;
    bool hasSecondSeries_ = false;
};

} // namespace vexa_calib_portable
