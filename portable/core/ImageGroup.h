#pragma once
// The frames of one acquisition group as whole frames (one multi-part buffer per slot), optionally with a second,
// parallel set of slots for the dark frames of light and dark pairs, and the averages made from them. A call that
// asks for the second set of a group without one works on the first. Slot and part indices out of range write
// nothing (false, null).
#include <cstdint>
#include <memory>
#include <vector>

#include "portable/core/PixelTypeInfo.h"
#include "portable/core/ImageFrameProcessor.h"
#include "portable/core/MultiplePartImageBuf.h"

namespace vexa_calib_portable {

class ImageGroup {
public:
    ImageGroup() = default;
    virtual ~ImageGroup();
    ImageGroup(const ImageGroup&) = delete;
    ImageGroup& operator=(const ImageGroup&) = delete;

    // frameCount slots (in both sets with withSecondSet) of partCount zero-filled parts of source bytes x
    // pixelCount; slots whose part size is unchanged keep their content. Throws BadAllocation when memory runs out.
    virtual bool Init(const PixelTypeInfo* format, uint32_t frameCount, uint64_t pixelCount, uint32_t partCount,
                      bool withSecondSet);
    virtual void Release();
    // Part k of the slot takes the bytes at source + k x part size.
    virtual void CopyFrame(uint32_t slot, const void* source, bool second);
    virtual void CopyFrameFromImage(uint32_t slot, const MultiplePartImageBuf* source, bool second);
    virtual void ClearFrame(uint32_t slot, bool first, bool second);
    virtual void ClearAll(bool first, bool second);
    virtual uint32_t CountFilled(bool first, bool second) const;
    virtual uint32_t GetFrameCount(bool first, bool second) const;
    // all: every slot of each examined set is filled (an empty set passes); else each holds a filled slot.
    virtual bool HasFilledFrames(bool all, bool first, bool second) const;
    virtual bool IsFrameFilled(uint32_t slot, bool first, bool second) const;
    virtual bool HasSecondSet() const { return hasSecondSet_; }
    // Null when the second set is asked and absent, or out of range.
    virtual uint8_t* GetFramePart(uint32_t slot, uint32_t part, bool second) const;
    virtual MultiplePartImageBuf* GetFrame(uint32_t slot, bool second) const;
    // The average of part `part` of the filled slots, each passed through the processor first (u16 only, else 51);
    // the processor's non-zero result ends it unchanged.
    virtual uint32_t AverageProcessed(void* out, ImageFrameProcessor* processor, uint32_t part, const double* base,
                                      const void* reference, bool second) const;
    // The average of part `part` of the filled slots, then RaiseAboveBase with base and reference.
    virtual void Average(void* out, uint32_t part, const double* base, const void* reference, bool second) const;
    // Each light slot minus its dark (darkImage, or the first filled dark slot found so far) plus offsetBase,
    // processed, then averaged.
    virtual uint32_t AverageMinusDarkProcessed(void* out, const void* darkImage, double offsetBase,
                                               ImageFrameProcessor* processor, uint32_t part, const double* base,
                                               const void* reference) const;
    // The light average minus the dark (darkImage, or the dark average) plus offsetBase, then RaiseAboveBase.
    virtual void AverageMinusDark(void* out, const void* darkImage, double offsetBase, uint32_t part,
                                  const double* base, const void* reference) const;
    // All parts of the slot one after the other, dark-subtracted when the group has dark slots.
    virtual void GetFrameMinusDark(void* out, const void* darkImage, double offsetBase, uint32_t slot) const;

    const PixelTypeInfo* Format() const { return pixelType_.get(); }
    uint64_t PartBytes() const;

private:
    using Slots = std::vector<std::unique_ptr<MultiplePartImageBuf>>;
    const Slots& SetOf(bool second) const { return second && hasSecondSet_ ? secondFrames_ : frames_; }
    bool HasPart(uint32_t part) const;

    std::unique_ptr<PixelTypeInfo> pixelType_;
    uint64_t pixelCount_ = 0;
    Slots frames_;
    bool hasSecondSet_ = false;
    Slots secondFrames_;
};

// One image group per group, with chained averages in which each group ends above the one before it. Group indices
// out of range write nothing (false, null).
class ImageGroupArray {
public:
    ImageGroupArray() = default;
    virtual ~ImageGroupArray();
    ImageGroupArray(const ImageGroupArray&) = delete;
    ImageGroupArray& operator=(const ImageGroupArray&) = delete;

    virtual bool Init(const PixelTypeInfo* format, uint32_t groupCount, uint32_t framesPerGroup, uint64_t pixelCount,
                      uint32_t partCount, bool withSecondSet);
    virtual void Release();
    virtual void CopyFrame(uint32_t group, uint32_t slot, const void* source, bool second);
    virtual void CopyFrameFromImage(uint32_t group, uint32_t slot, const MultiplePartImageBuf* source, bool second);
    virtual void ClearFrame(uint32_t group, uint32_t slot, bool first, bool second);
    virtual void ClearGroup(uint32_t group, bool first, bool second);
    virtual void ClearAll(bool first, bool second);
    virtual uint32_t CountFilled(bool first, bool second) const;
    virtual uint32_t GetFrameCount(bool first, bool second) const;
    virtual uint8_t* GetFramePart(uint32_t group, uint32_t slot, uint32_t part, bool second) const;
    virtual MultiplePartImageBuf* GetFrame(uint32_t group, uint32_t slot, bool second) const;
    virtual ImageGroup* GetGroup(uint32_t index) const;
    virtual uint32_t GetGroupCount() const { return static_cast<uint32_t>(groups_.size()); }
    virtual bool HasFilledFrames(bool all, bool first, bool second) const;
    virtual bool IsFrameFilled(uint32_t group, uint32_t slot, bool first, bool second) const;
    virtual bool HasSecondSet() const { return hasSecondSet_; }
    // Group g writes image g of source bytes x pixelCount at out, with image g - 1 as its reference.
    virtual void AverageChain(void* out, uint32_t part, const double* base, bool second) const;
    virtual void AverageMinusDarkChain(void* out, const void* darkImage, double offsetBase, uint32_t part,
                                       const double* base) const;
    // Each group's GetFrameMinusDark of the same slot into consecutive images.
    virtual void GetFramesMinusDark(void* out, const void* darkImage, double offsetBase, uint32_t slot) const;

private:
    uint64_t ImageBytes() const;

    std::unique_ptr<PixelTypeInfo> pixelType_;
    uint64_t pixelCount_ = 0;
    std::vector<std::unique_ptr<ImageGroup>> groups_;
    bool hasSecondSet_ = false;
};

} // namespace vexa_calib_portable
