// Stored frames of one group and their averages.
#include "portable/core/ImageGroup.h"

#include <algorithm>
#include <cstring>

#include "portable/core/PortableResult.h"
#include "portable/core/AutomaticRecyclingData.h"
#include "portable/core/RaiseAboveBase.h"
#include "portable/core/SubtractOffsetImage.h"
#include "portable/core/ImageAccumulatorGroup.h"

namespace vexa_calib_portable {

namespace {

// Keeps the stored frames of acquisition groups in multi-part buffers, one per slot, and turns
// them into averages, with dark frames subtracted where a group has a second set. Averages are
// built by feeding the filled slots to a temporary one-part ImageAccumulatorGroup, so they leave
// the stored frames untouched. The processed variants run each frame through an
// ImageFrameProcessor first. ImageGroupArray forwards to its groups and chains their averages,
// handing each finished image to the next group as reference. Init must succeed before frames are
// copied in, because it creates the slots and sets the pixel type and count that fix all sizes.
bool Filled(const std::vector<std::unique_ptr<MultiplePartImageBuf>>& set, uint32_t slot)
{
    return slot < set.size() && set[slot]->IsFilled();
}

// A one-part accumulator for the slots of a set.
bool StartAverage(ImageAccumulatorGroup& sum, const PixelTypeInfo& format, uint64_t pixelCount, size_t slots)
{
    const uint32_t expected =
        static_cast<uint32_t>(std::min<size_t>(slots, ImageAccumulatorGroup::Capacity(format.type)));
    return sum.Init(&format, pixelCount, expected, 1, false);
}

} // namespace

// In a destructor the virtual call resolves to this class's own Release, so an override in a
// derived class does not run here.
ImageGroup::~ImageGroup()
{
    Release();
}

// 0 before Init and after Release, when there is no pixel type. A u16 group of 1,000 pixels gives
// 2,000.
uint64_t ImageGroup::PartBytes() const
{
    return pixelType_ != nullptr ? uint64_t{pixelType_->bytesPerPixel} * pixelCount_ : 0;
}

// Both sets get the same frameCount and every slot the same part layout. ClearAll, HasPart and
// GetFrameMinusDark rely on this when they take the size of one set or slot for the others. A null
// format leaves the group as it was.
bool ImageGroup::Init(const PixelTypeInfo* format, uint32_t frameCount, uint64_t pixelCount, uint32_t partCount,
                      bool withSecondSet)
{
    if (format == nullptr)
        return false;
    pixelType_ = std::make_unique<PixelTypeInfo>(format->type, format->bitDepth);
    pixelCount_ = pixelCount;
    hasSecondSet_ = withSecondSet;
    // PartBytes reads pixelType_ and pixelCount_, so both have to be set before this line.
    const uint64_t partBytes = PartBytes();
    const auto make = [&](Slots& set) {
        set.resize(frameCount);
        for (auto& slot : set) {
            // Existing buffers are kept and handed to Allocate again, which is how a repeated Init
            // can preserve slot content. Only slots added by the resize start as null.
            if (slot == nullptr)
                slot = std::make_unique<MultiplePartImageBuf>();
            if (!slot->Allocate(partBytes, partCount, true, true))
                return false;
        }
        return true;
    };
    // One failed slot drops the whole group, so a false result never leaves a partly allocated set
    // behind.
    if (!make(frames_) || (withSecondSet && !make(secondFrames_))) {
        Release();
        return false;
    }
    // A second set from an earlier Init would otherwise stay in memory, unreachable through
    // hasSecondSet_.
    if (!withSecondSet)
        secondFrames_.clear();
    return true;
}

void ImageGroup::Release()
{
    hasSecondSet_ = false;
    frames_.clear();
    secondFrames_.clear();
    pixelType_.reset();
}

// source must hold all parts back to back. The size of part 0 serves as the stride because Init
// allocates equal parts: with 2,000-byte parts, part 2 is read from offset 4,000. A null source or
// a slot out of range changes nothing.
void ImageGroup::CopyFrame(uint32_t slot, const void* source, bool second)
{
    const Slots& set = SetOf(second);
    if (slot >= set.size() || source == nullptr)
        return;
    MultiplePartImageBuf& frame = *set[slot];
    const auto* bytes = static_cast<const uint8_t*>(source);
    for (uint32_t k = 0; k < frame.GetPartCount(); ++k)
        frame.CopyPartFrom(bytes + k * frame.GetPartSize(0), k);
}

// Copies the parts both images have. Parts of the slot that the source lacks, or holds too short,
// keep their earlier content.
void ImageGroup::CopyFrameFromImage(uint32_t slot, const MultiplePartImageBuf* source, bool second)
{
    const Slots& set = SetOf(second);
    if (slot >= set.size() || source == nullptr)
        return;
    MultiplePartImageBuf& frame = *set[slot];
    for (uint32_t k = 0; k < source->GetPartCount() && k < frame.GetPartCount(); ++k) {
        // A shorter source part would be read past its end.
        if (source->GetPartSize(k) >= frame.GetPartSize(k))
            frame.CopyPartFrom(source->GetPartData(k), k);
    }
}

// Each flag clears only its own set. Asking for the second set of a group without one clears
// nothing here; it does not fall back to the first as SetOf does.
void ImageGroup::ClearFrame(uint32_t slot, bool first, bool second)
{
    if (first && slot < frames_.size())
        frames_[slot]->Clear();
    if (second && hasSecondSet_ && slot < secondFrames_.size())
        secondFrames_[slot]->Clear();
}

void ImageGroup::ClearAll(bool first, bool second)
{
    // The size of the first set covers the second too, since Init gives both the same slot count.
    for (uint32_t i = 0; i < frames_.size(); ++i)
        ClearFrame(i, first, second);
}

// Adds up the sets asked for. A missing second set counts as 0, so the first set is not counted
// twice when both flags are set.
uint32_t ImageGroup::CountFilled(bool first, bool second) const
{
    const auto count = [](const Slots& set) {
        return static_cast<uint32_t>(
            std::count_if(set.begin(), set.end(), [](const auto& s) { return s->IsFilled(); }));
    };
    return (first ? count(frames_) : 0) + (second && hasSecondSet_ ? count(secondFrames_) : 0);
}

uint32_t ImageGroup::GetFrameCount(bool first, bool second) const
{
    return (first ? static_cast<uint32_t>(frames_.size()) : 0) +
           (second && hasSecondSet_ ? static_cast<uint32_t>(secondFrames_.size()) : 0);
}

// The first set is examined when it is asked for, or when the second is asked for but absent. With
// neither flag nothing is examined and the result is true.
bool ImageGroup::HasFilledFrames(bool all, bool first, bool second) const
{
    const auto fails = [all](const Slots& set) {
        const auto filled = [](const auto& s) { return s->IsFilled(); };
        // An empty set passes the all test but fails the other one, because none_of is true for an
        // empty range.
        return all ? !std::all_of(set.begin(), set.end(), filled) : std::none_of(set.begin(), set.end(), filled);
    };
    if ((first || !hasSecondSet_) && (first || second) && fails(frames_))
        return false;
    if (second && hasSecondSet_ && fails(secondFrames_))
        return false;
    return true;
}

// Chooses the sets as HasFilledFrames does. A slot out of range counts as not filled in an
// examined set.
bool ImageGroup::IsFrameFilled(uint32_t slot, bool first, bool second) const
{
    if ((first || !hasSecondSet_) && (first || second) && !Filled(frames_, slot))
        return false;
    if (second && hasSecondSet_ && !Filled(secondFrames_, slot))
        return false;
    return true;
}

uint8_t* ImageGroup::GetFramePart(uint32_t slot, uint32_t part, bool second) const
{
    const MultiplePartImageBuf* frame = GetFrame(slot, second);
    return frame != nullptr ? frame->GetPartData(part) : nullptr;
}

// The group keeps ownership of the buffer; the pointer ends with Release or an Init that drops the
// slot. An absent second set gives null here, so a caller can tell it from the first.
MultiplePartImageBuf* ImageGroup::GetFrame(uint32_t slot, bool second) const
{
    if (second && !hasSecondSet_)
        return nullptr;
    const Slots& set = second ? secondFrames_ : frames_;
    return slot < set.size() ? set[slot].get() : nullptr;
}

// Slot 0 of the first set answers for every slot of both sets, as Init gives them all the same
// part count. A group without slots has no parts.
bool ImageGroup::HasPart(uint32_t part) const
{
    return !frames_.empty() && part < frames_[0]->GetPartCount();
}

// Empty slots are skipped and do not count in the divisor: three filled slots out of five give sum
// / 3.
void ImageGroup::Average(void* out, uint32_t part, const double* base, const void* reference, bool second) const
{
    if (out == nullptr || pixelType_ == nullptr || !HasPart(part))
        return;
    ImageAccumulatorGroup sum;
    const Slots& set = SetOf(second);
    if (StartAverage(sum, *pixelType_, pixelCount_, set.size())) {
        for (const auto& slot : set)
            if (slot->IsFilled())
                sum.Accumulate(slot->GetPartData(part), false, false);
        sum.Average(out, 0, base, reference, false);
    } else {
        // Without an accumulator no average is written, and the raise works on what out already
        // holds.
        RaiseAboveBase(out, pixelType_.get(), pixelCount_, base, reference);
    }
}

// Each filled frame is copied, processed and then summed, so the stored frames stay as read. The
// average is written only after the last frame, so a non-zero processor result leaves out
// untouched.
uint32_t ImageGroup::AverageProcessed(void* out, ImageFrameProcessor* processor, uint32_t part, const double* base,
                                      const void* reference, bool second) const
{
    if (pixelType_ == nullptr || pixelType_->type != kPixelU16)
        return kPortableEntryMissing;
    if (out == nullptr || processor == nullptr || !HasPart(part))
        return kPortableInvalidArgument;
    const Slots& set = SetOf(second);
    ImageAccumulatorGroup sum;
    if (!StartAverage(sum, *pixelType_, pixelCount_, set.size()))
        return kPortableInvalidArgument;
    const uint64_t bytes = PartBytes();
    AutomaticRecyclingData current;
    AutomaticRecyclingData previous;
    current.Allocate(bytes, false, true);
    previous.Allocate(bytes, true, true);
    bool first = true;
    for (const auto& slot : set) {
        const uint8_t* data = slot->IsFilled() ? slot->GetPartData(part) : nullptr;
        if (data == nullptr)
            continue;
        current.CopyFrom(data);
        if (const uint32_t r = processor->Process(current.Data(), previous.Data(), first); r != 0)
            return r;
        first = false;
        sum.Accumulate(current.Data(), false, false);
        // Takes the stored data, not the processed copy, because the processor expects the
        // preceding frame as it was read. Skipped slots do not touch it, so the predecessor is the
        // last filled slot.
        previous.CopyFrom(data);
    }
    sum.Average(out, 0, base, reference, false);
    return kPortableOk;
}

uint32_t ImageGroup::AverageMinusDarkProcessed(void* out, const void* darkImage, double offsetBase,
                                               ImageFrameProcessor* processor, uint32_t part, const double* base,
                                               const void* reference) const
{
    // Without dark slots, darkImage and offsetBase are ignored and the plain frames are averaged.
    if (!hasSecondSet_)
        return AverageProcessed(out, processor, part, base, reference, false);
    if (pixelType_->type != kPixelU16)
        return kPortableEntryMissing;
    if (out == nullptr || processor == nullptr || !HasPart(part))
        return kPortableInvalidArgument;
    ImageAccumulatorGroup sum;
    if (!StartAverage(sum, *pixelType_, pixelCount_, frames_.size()))
        return kPortableInvalidArgument;
    const uint64_t bytes = PartBytes();
    AutomaticRecyclingData current;
    AutomaticRecyclingData previous;
    current.Allocate(bytes, false, true);
    previous.Allocate(bytes, true, true);
    // A darkImage from the caller takes precedence, and the dark slots are then not looked at.
    const void* dark = darkImage;
    bool first = true;
    for (uint32_t i = 0; i < frames_.size(); ++i) {
        // The first filled dark slot serves this slot and every later one.
        if (dark == nullptr && i < secondFrames_.size() && secondFrames_[i]->IsFilled())
            dark = secondFrames_[i]->GetPartData(part);
        const uint8_t* light = frames_[i]->IsFilled() ? frames_[i]->GetPartData(part) : nullptr;
        // Light frames ahead of the first filled dark slot are left out of the average. With dark
        // slot 0 empty and 1 filled, light 0 is skipped while light 1 and later ones use dark 1.
        if (light == nullptr || dark == nullptr)
            continue;
        // out doubles as scratch space for the difference, so it must hold a whole part and is
        // overwritten even when the processor ends the run early.
        SubtractOffsetImage(out, light, pixelType_.get(), pixelCount_, dark, offsetBase, 0.0);
        current.CopyFrom(out);
        if (const uint32_t r = processor->Process(current.Data(), previous.Data(), first); r != 0)
            return r;
        first = false;
        sum.Accumulate(current.Data(), false, false);
        // out still holds the unprocessed difference, since the processor worked on the copy in
        // current. The next frame thus sees its predecessor dark-subtracted but not processed.
        previous.CopyFrom(out);
    }
    sum.Average(out, 0, base, reference, false);
    return kPortableOk;
}

void ImageGroup::AverageMinusDark(void* out, const void* darkImage, double offsetBase, uint32_t part,
                                  const double* base, const void* reference) const
{
    // As in the processed variant, a group without dark slots ignores darkImage and offsetBase.
    if (!hasSecondSet_) {
        Average(out, part, base, reference, false);
        return;
    }
    if (out == nullptr || !HasPart(part))
        return;
    // Declared outside the block because darkImage may point into it until the subtraction below
    // is done.
    AutomaticRecyclingData averagedDark;
    if (darkImage == nullptr) {
        averagedDark.Allocate(PartBytes(), true, true);
        Average(averagedDark.Data(), part, nullptr, nullptr, true);
        darkImage = averagedDark.Data();
    }
    // Both averages are taken without base and reference, because the raise belongs on the
    // dark-subtracted result. Raising before the subtraction would let the dark image pull pixels
    // down again.
    Average(out, part, nullptr, nullptr, false);
    SubtractOffsetImage(out, out, pixelType_.get(), pixelCount_, darkImage, offsetBase, 0.0);
    RaiseAboveBase(out, pixelType_.get(), pixelCount_, base, reference);
}

// out must hold part count x PartBytes. Whether the slot is filled is not checked; its buffers are
// used as they stand.
void ImageGroup::GetFrameMinusDark(void* out, const void* darkImage, double offsetBase, uint32_t slot) const
{
    if (out == nullptr || slot >= frames_.size())
        return;
    const MultiplePartImageBuf& frame = *frames_[slot];
    const uint64_t bytes = PartBytes();
    auto* dst = static_cast<uint8_t*>(out);
    for (uint32_t k = 0; k < frame.GetPartCount(); ++k) {
        // Without dark slots the parts are copied unchanged, so neither darkImage nor offsetBase
        // has an effect.
        if (!hasSecondSet_) {
            std::memcpy(dst + k * bytes, frame.GetPartData(k), static_cast<size_t>(bytes));
            continue;
        }
        // One darkImage serves every part, whereas the dark slot supplies the matching part k. The
        // slot index is valid in the second set because both sets have the same size.
        const void* dark = darkImage != nullptr ? darkImage : secondFrames_[slot]->GetPartData(k);
        SubtractOffsetImage(dst + k * bytes, frame.GetPartData(k), pixelType_.get(), pixelCount_, dark, offsetBase,
                            0.0);
    }
}

ImageGroupArray::~ImageGroupArray()
{
    Release();
}

// Size of one part of one group, which is the distance between neighbouring images in the chained
// averages.
uint64_t ImageGroupArray::ImageBytes() const
{
    return pixelType_ != nullptr ? uint64_t{pixelType_->bytesPerPixel} * pixelCount_ : 0;
}

// Releases first, so the groups are always new and no frame content survives, unlike a repeated
// Init of a single group. A null format therefore also leaves the array empty.
bool ImageGroupArray::Init(const PixelTypeInfo* format, uint32_t groupCount, uint32_t framesPerGroup,
                           uint64_t pixelCount, uint32_t partCount, bool withSecondSet)
{
    Release();
    if (format == nullptr)
        return false;
    pixelType_ = std::make_unique<PixelTypeInfo>(format->type, format->bitDepth);
    pixelCount_ = pixelCount;
    hasSecondSet_ = withSecondSet;
    groups_.resize(groupCount);
    for (auto& group : groups_) {
        group = std::make_unique<ImageGroup>();
        if (!group->Init(pixelType_.get(), framesPerGroup, pixelCount, partCount, withSecondSet)) {
            Release();
            return false;
        }
    }
    return true;
}

void ImageGroupArray::Release()
{
    groups_.clear();
    pixelType_.reset();
    hasSecondSet_ = false;
    pixelCount_ = 0;
}

void ImageGroupArray::CopyFrame(uint32_t group, uint32_t slot, const void* source, bool second)
{
    if (ImageGroup* g = GetGroup(group))
        g->CopyFrame(slot, source, second);
}

void ImageGroupArray::CopyFrameFromImage(uint32_t group, uint32_t slot, const MultiplePartImageBuf* source, bool second)
{
    if (ImageGroup* g = GetGroup(group))
        g->CopyFrameFromImage(slot, source, second);
}

void ImageGroupArray::ClearFrame(uint32_t group, uint32_t slot, bool first, bool second)
{
    if (ImageGroup* g = GetGroup(group))
        g->ClearFrame(slot, first, second);
}

void ImageGroupArray::ClearGroup(uint32_t group, bool first, bool second)
{
    if (ImageGroup* g = GetGroup(group))
        g->ClearAll(first, second);
}

void ImageGroupArray::ClearAll(bool first, bool second)
{
    for (auto& g : groups_)
        g->ClearAll(first, second);
}

uint32_t ImageGroupArray::CountFilled(bool first, bool second) const
{
    uint32_t total = 0;
    for (const auto& g : groups_)
        total += g->CountFilled(first, second);
    return total;
}

uint32_t ImageGroupArray::GetFrameCount(bool first, bool second) const
{
    uint32_t total = 0;
    for (const auto& g : groups_)
        total += g->GetFrameCount(first, second);
    return total;
}

uint8_t* ImageGroupArray::GetFramePart(uint32_t group, uint32_t slot, uint32_t part, bool second) const
{
    const ImageGroup* g = GetGroup(group);
    return g != nullptr ? g->GetFramePart(slot, part, second) : nullptr;
}

MultiplePartImageBuf* ImageGroupArray::GetFrame(uint32_t group, uint32_t slot, bool second) const
{
    const ImageGroup* g = GetGroup(group);
    return g != nullptr ? g->GetFrame(slot, second) : nullptr;
}

// The bounds check behind the methods that take a group index: they turn its null into no action,
// null or false. The array keeps ownership of the group.
ImageGroup* ImageGroupArray::GetGroup(uint32_t index) const
{
    return index < groups_.size() ? groups_[index].get() : nullptr;
}

// Every group has to pass. An array without groups gives true, because all_of holds for an empty
// range.
bool ImageGroupArray::HasFilledFrames(bool all, bool first, bool second) const
{
    return std::all_of(groups_.begin(), groups_.end(),
                       [&](const auto& g) { return g->HasFilledFrames(all, first, second); });
}

bool ImageGroupArray::IsFrameFilled(uint32_t group, uint32_t slot, bool first, bool second) const
{
    const ImageGroup* g = GetGroup(group);
    return g != nullptr && g->IsFrameFilled(slot, first, second);
}

// out must hold one image per group. The groups have to run in ascending order, since each reads
// the finished image before it. With 2,000-byte images, group 2 writes at offset 4,000 and takes
// the image at 2,000 as reference; group 0 has none.
void ImageGroupArray::AverageChain(void* out, uint32_t part, const double* base, bool second) const
{
    if (out == nullptr)
        return;
    const uint64_t image = ImageBytes();
    auto* bytes = static_cast<uint8_t*>(out);
    for (size_t g = 0; g < groups_.size(); ++g)
        groups_[g]->Average(bytes + g * image, part, base, g == 0 ? nullptr : bytes + (g - 1) * image, second);
}

// Runs in the same order as AverageChain. The reference is the previous group's final image,
// already dark-subtracted and raised, so the levels are compared after correction. A given
// darkImage is shared by all groups.
void ImageGroupArray::AverageMinusDarkChain(void* out, const void* darkImage, double offsetBase, uint32_t part,
                                            const double* base) const
{
    if (out == nullptr)
        return;
    const uint64_t image = ImageBytes();
    auto* bytes = static_cast<uint8_t*>(out);
    for (size_t g = 0; g < groups_.size(); ++g)
        groups_[g]->AverageMinusDark(bytes + g * image, darkImage, offsetBase, part, base,
                                     g == 0 ? nullptr : bytes + (g - 1) * image);
}

// Writes all parts of each group, so the step is larger than in the chained averages: three parts
// of 2,000 bytes put group 1 at offset 6,000.
void ImageGroupArray::GetFramesMinusDark(void* out, const void* darkImage, double offsetBase, uint32_t slot) const
{
    if (out == nullptr)
        return;
    auto* bytes = static_cast<uint8_t*>(out);
    uint64_t at = 0;
    for (const auto& g : groups_) {
        const MultiplePartImageBuf* frame = g->GetFrame(slot, false);
        g->GetFrameMinusDark(bytes + at, darkImage, offsetBase, slot);
        // A slot out of range wrote nothing, so the offset does not advance and no gap is left in
        // out.
        at += frame != nullptr ? g->PartBytes() * frame->GetPartCount() : 0;
    }
}

} // namespace vexa_calib_portable
