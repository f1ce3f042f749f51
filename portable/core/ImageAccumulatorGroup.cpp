// Per-pixel sums of frame series and their averages.
#include "portable/core/ImageAccumulatorGroup.h"

#include <cstddef>
#include <limits>

#include "portable/core/AutomaticRecyclingData.h"
#include "portable/core/RaiseAboveBase.h"
#include "portable/core/SubtractOffsetImage.h"

namespace vexa_calib_portable {

namespace {

// Widening add of one part; a contiguous loop the compiler vectorises.
template <class Source, class Sum>
void AddPart(Sum* sums, const Source* source, size_t n)
{
    // No overflow check here: the callers that count frames stop at Capacity, which keeps the
    // integer sums in range.
    for (size_t i = 0; i < n; ++i)
        sums[i] += static_cast<Sum>(source[i]);
}

// Integer sums are truncated towards zero: 7 over 2 frames gives 3, and -7 gives -3. The count
// must not be 0, which Average makes sure of, and it fits the sum type because it never exceeds
// Capacity.
template <class Source, class Sum>
void DividePart(Source* out, const Sum* sums, size_t n, uint32_t count)
{
    const Sum divisor = static_cast<Sum>(count);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<Source>(sums[i] / divisor);
}

// Calls f(Source{}, Sum{}) with the source type and its sum type; false for a type without accumulator.
template <class F>
bool WithTypes(uint32_t type, F&& f)
{
    // The values passed to f carry no data; the callee recovers the two types with decltype.
    // Integer sums are twice as wide as their pixels, float is summed in double, and double stays
    // double.
    switch (type) {
    case kPixelU16: f(uint16_t{}, uint32_t{}); return true;
    case kPixelI16: f(int16_t{}, int32_t{}); return true;
    case kPixelU8: f(uint8_t{}, uint16_t{}); return true;
    case kPixelI8: f(int8_t{}, int16_t{}); return true;
    case kPixelU32: f(uint32_t{}, uint64_t{}); return true;
    case kPixelI32: f(int32_t{}, int64_t{}); return true;
    case kPixelFloat: f(float{}, double{}); return true;
    case kPixelDouble: f(double{}, double{}); return true;
    default: return false;
    }
}

} // namespace

ImageAccumulatorGroup::~ImageAccumulatorGroup()
{
    Release();
}

// The largest number of frames whose sum still fits the sum type, taken at the extreme pixel
// value. For unsigned 16-bit pixels 65,537 * 65,535 is exactly 4,294,967,295. For signed 8-bit
// pixels 256 * -128 is -32,768, the lowest 16-bit value. The wider types are limited by the 32-bit
// frame counter instead.
uint32_t ImageAccumulatorGroup::Capacity(uint32_t pixelType)
{
    switch (pixelType) {
    case kPixelU16: return 0xFFFFFFFFu / 0xFFFFu; // 65,537
    case kPixelI16: return 0x80000000u / 0x8000u; // 65,536
    case kPixelU8: return 0xFFFFu / 0xFFu;        // 257
    case kPixelI8: return 0x8000u / 0x80u;        // 256
    default: return std::numeric_limits<uint32_t>::max();
    }
}

// The size of one part of an incoming frame, not of its sums; 0 while the group is not
// initialised.
uint64_t ImageAccumulatorGroup::SourcePartBytes() const
{
    return pixelType_ != nullptr ? uint64_t{pixelType_->bytesPerPixel} * pixelCount_ : 0;
}

bool ImageAccumulatorGroup::Init(const PixelTypeInfo* format, uint64_t pixelCount, uint32_t expectedCount,
                                 uint32_t partCount, bool withSecondSeries)
{
    Release();
    // A target above the capacity could never be reached, since further frames are ignored: 300
    // frames of unsigned 8-bit pixels are refused because the limit is 257.
    if (format == nullptr || expectedCount > Capacity(format->type))
        return false;
    // A private copy of the format, so the caller's object need not outlive this call. It is
    // created before sums_ because the other methods test only the sums and then use pixelType_.
    pixelType_ = std::make_unique<PixelTypeInfo>(format->type, format->bitDepth);
    pixelCount_ = pixelCount;
    sumPartSize_ = uint64_t{pixelType_->accumulatorBytesPerPixel} * pixelCount;
    expectedCount_ = expectedCount;
    sums_ = std::make_unique<MultiplePartImageBuf>();
    bool ok = pixelType_->bytesPerPixel != 0 && sums_->Allocate(sumPartSize_, partCount, true, true);
    if (ok && withSecondSeries) {
        hasSecondSeries_ = true;
        secondSums_ = std::make_unique<MultiplePartImageBuf>();
        ok = secondSums_->Allocate(sumPartSize_, partCount, true, true);
    }
    // A failure in the second series also drops the first, so a failed Init leaves no half-built
    // group behind.
    if (!ok)
        Release();
    return ok;
}

void ImageAccumulatorGroup::Release()
{
    sums_.reset();
    secondSums_.reset();
    pixelType_.reset();
    hasSecondSeries_ = false;
    count_ = 0;
    secondCount_ = 0;
    pixelCount_ = 0;
    sumPartSize_ = 0;
}

// Adds a single part and nothing more: the frame counter, the filled flag and the capacity check
// belong to Accumulate and AccumulateImage, which call this once per part.
void ImageAccumulatorGroup::AccumulatePart(const void* source, uint32_t part, bool second)
{
    MultiplePartImageBuf* series = UsesSecond(second) ? secondSums_.get() : sums_.get();
    if (series == nullptr || source == nullptr || part >= series->GetPartCount())
        return;
    const auto n = static_cast<size_t>(pixelCount_);
    uint8_t* sums = series->GetPartData(part);
    WithTypes(pixelType_->type, [&](auto s, auto a) {
        using Source = decltype(s);
        using Sum = decltype(a);
        AddPart(reinterpret_cast<Sum*>(sums), static_cast<const Source*>(source), n);
    });
}

void ImageAccumulatorGroup::Accumulate(const void* frame, bool reset, bool second)
{
    MultiplePartImageBuf* series = UsesSecond(second) ? secondSums_.get() : sums_.get();
    if (series == nullptr || frame == nullptr)
        return;
    const bool useSecond = UsesSecond(second);
    // Clears the chosen series only, and does so before the capacity check, so a full series
    // accepts a frame that comes with reset.
    if (reset)
        Reset(!useSecond, useSecond);
    uint32_t& count = useSecond ? secondCount_ : count_;
    // A frame the sums cannot hold any more is ignored.
    if (count >= Capacity(pixelType_->type))
        return;
    const auto* bytes = static_cast<const uint8_t*>(frame);
    const uint64_t step = SourcePartBytes();
    // The parts of a raw frame lie back to back: with 1000 unsigned 16-bit pixels per part, part 2
    // starts at byte 4000. The frame must therefore hold as many parts as the series.
    for (uint32_t k = 0; k < series->GetPartCount(); ++k)
        AccumulatePart(bytes + k * step, k, second);
    series->SetFilled(true);
    ++count;
}

// Same course as Accumulate, but each part is fetched through its own pointer, so the parts of the
// frame need not be contiguous.
void ImageAccumulatorGroup::AccumulateImage(const MultiplePartImageBuf* frame, bool reset, bool second)
{
    MultiplePartImageBuf* series = UsesSecond(second) ? secondSums_.get() : sums_.get();
    if (series == nullptr || frame == nullptr)
        return;
    const bool useSecond = UsesSecond(second);
    if (reset)
        Reset(!useSecond, useSecond);
    uint32_t& count = useSecond ? secondCount_ : count_;
    if (count >= Capacity(pixelType_->type))
        return;
    for (uint32_t k = 0; k < series->GetPartCount(); ++k) {
        // A part shorter than a source part would be read past its end.
        if (frame->GetPartSize(k) >= SourcePartBytes())
            AccumulatePart(frame->GetPartData(k), k, second);
    }
    series->SetFilled(true);
    ++count;
}

// Sums and counter are cleared together, because Average divides one by the other. A request for
// the second series is ignored in a group without one.
void ImageAccumulatorGroup::Reset(bool first, bool second)
{
    if (first && sums_ != nullptr) {
        sums_->Clear();
        count_ = 0;
    }
    if (second && hasSecondSeries_ && secondSums_ != nullptr) {
        secondSums_->Clear();
        secondCount_ = 0;
    }
}

uint32_t ImageAccumulatorGroup::GetCount(bool first, bool second) const
{
    return (first ? count_ : 0) + (second && hasSecondSeries_ ? secondCount_ : 0);
}

// With exact the count must equal the expected number, otherwise one frame is enough: 5 of 8
// frames is complete only without exact. A second series that does not exist does not hold the
// answer back, and with neither series selected the answer is true.
bool ImageAccumulatorGroup::IsComplete(bool exact, bool first, bool second) const
{
    const auto complete = [&](uint32_t count) { return exact ? count == expectedCount_ : count != 0; };
    if (first && !complete(count_))
        return false;
    if (second && hasSecondSeries_ && !complete(secondCount_))
        return false;
    return true;
}

// Asking for the second series of a group without one gives null here, not the sums of the first.
uint8_t* ImageAccumulatorGroup::GetPartSums(uint32_t part, bool second) const
{
    const MultiplePartImageBuf* series = second ? secondSums_.get() : sums_.get();
    return series != nullptr ? series->GetPartData(part) : nullptr;
}

void ImageAccumulatorGroup::Average(void* out, uint32_t part, const double* base, const void* reference,
                                    bool second) const
{
    const MultiplePartImageBuf* series = UsesSecond(second) ? secondSums_.get() : sums_.get();
    if (series == nullptr || out == nullptr || part >= series->GetPartCount())
        return;
    const uint32_t n = UsesSecond(second) ? secondCount_ : count_;
    // With no frames there is nothing to divide: out keeps what the caller put there, and
    // RaiseAboveBase below still runs on it.
    if (n != 0) {
        const uint8_t* sums = series->GetPartData(part);
        WithTypes(pixelType_->type, [&](auto s, auto a) {
            using Source = decltype(s);
            using Sum = decltype(a);
            DividePart(static_cast<Source*>(out), reinterpret_cast<const Sum*>(sums), static_cast<size_t>(pixelCount_),
                       n);
        });
    }
    RaiseAboveBase(out, pixelType_.get(), pixelCount_, base, reference);
}

void ImageAccumulatorGroup::AverageMinusDark(void* out, const void* darkImage, double offsetBase, uint32_t part,
                                             const double* base, const void* reference) const
{
    // Without a second series this is the plain average; darkImage and offsetBase are not used.
    if (!hasSecondSeries_) {
        Average(out, part, base, reference, false);
        return;
    }
    if (sums_ == nullptr || out == nullptr || part >= sums_->GetPartCount())
        return;
    // Declared outside the branch because darkImage may point into it until the subtraction is
    // done.
    AutomaticRecyclingData averagedDark;
    if (darkImage == nullptr) {
        // Zero-filled because Average writes no quotients when no dark frame was counted, and the
        // heap memory would otherwise be uninitialised. The size of a sums part is ample, as sums
        // are at least as wide as pixels.
        averagedDark.Allocate(sumPartSize_, true, true);
        Average(averagedDark.Data(), part, nullptr, nullptr, true);
        darkImage = averagedDark.Data();
    }
    // base and reference are held back here and applied after the subtraction, so that the floor
    // acts on the difference and is not itself reduced by the dark image.
    Average(out, part, nullptr, nullptr, false);
    SubtractOffsetImage(out, out, pixelType_.get(), pixelCount_, darkImage, offsetBase, 0.0);
    RaiseAboveBase(out, pixelType_.get(), pixelCount_, base, reference);
}

ImageAccumulatorGroupArray::~ImageAccumulatorGroupArray()
{
    Release();
}

// Gives each group its own sums with the same format and layout. The first group that fails
// releases them all, and success leaves no null entry, which the loops over groups_ in the other
// methods count on.
bool ImageAccumulatorGroupArray::Init(const PixelTypeInfo* format, uint32_t groupCount, uint32_t expectedCount,
                                      uint64_t pixelCount, uint32_t partCount, bool withSecondSeries)
{
    Release();
    if (format == nullptr)
        return false;
    pixelType_ = std::make_unique<PixelTypeInfo>(format->type, format->bitDepth);
    pixelCount_ = pixelCount;
    hasSecondSeries_ = withSecondSeries;
    groups_.resize(groupCount);
    for (auto& group : groups_) {
        group = std::make_unique<ImageAccumulatorGroup>();
        if (!group->Init(pixelType_.get(), pixelCount, expectedCount, partCount, withSecondSeries)) {
            Release();
            return false;
        }
    }
    return true;
}

void ImageAccumulatorGroupArray::Release()
{
    groups_.clear();
    pixelType_.reset();
    hasSecondSeries_ = false;
    pixelCount_ = 0;
}

// An index past the last group is ignored without a sign to the caller, here as in AccumulateImage
// and Reset.
void ImageAccumulatorGroupArray::Accumulate(uint32_t group, const void* frame, bool reset, bool second)
{
    if (ImageAccumulatorGroup* g = GetGroup(group))
        g->Accumulate(frame, reset, second);
}

void ImageAccumulatorGroupArray::AccumulateImage(uint32_t group, const MultiplePartImageBuf* frame, bool reset,
                                                 bool second)
{
    if (ImageAccumulatorGroup* g = GetGroup(group))
        g->AccumulateImage(frame, reset, second);
}

void ImageAccumulatorGroupArray::Reset(uint32_t group, bool first, bool second)
{
    if (ImageAccumulatorGroup* g = GetGroup(group))
        g->Reset(first, second);
}

void ImageAccumulatorGroupArray::ResetAll(bool first, bool second)
{
    for (auto& g : groups_)
        g->Reset(first, second);
}

// The total over all groups: three groups with 8 frames each in the first series give 24.
uint32_t ImageAccumulatorGroupArray::GetCount(bool first, bool second) const
{
    uint32_t total = 0;
    for (const auto& g : groups_)
        total += g->GetCount(first, second);
    return total;
}

uint8_t* ImageAccumulatorGroupArray::GetPartSums(uint32_t group, uint32_t part, bool second) const
{
    const ImageAccumulatorGroup* g = GetGroup(group);
    return g != nullptr ? g->GetPartSums(part, second) : nullptr;
}

// Null for an index out of range, which the callers use as their bounds check. The group can be
// modified even though the method is const; it stays owned by the array.
ImageAccumulatorGroup* ImageAccumulatorGroupArray::GetGroup(uint32_t index) const
{
    return index < groups_.size() ? groups_[index].get() : nullptr;
}

// One incomplete group is enough for false. An array without groups answers true, so this says
// nothing about whether Init has run.
bool ImageAccumulatorGroupArray::IsComplete(bool exact, bool first, bool second) const
{
    for (const auto& g : groups_)
        if (!g->IsComplete(exact, first, second))
            return false;
    return true;
}

// Writes the averages of one part, group after group, into out, which must hold one image per
// group. The finished image of the previous group is the reference for the next, so the groups
// have to run in ascending order. With 1000 unsigned 16-bit pixels the images start at bytes 0,
// 2000 and 4000, and group 2 refers to the one at 2000; group 0 has no reference.
void ImageAccumulatorGroupArray::AverageChain(void* out, uint32_t part, const double* base, bool second) const
{
    if (out == nullptr || pixelType_ == nullptr)
        return;
    const uint64_t image = uint64_t{pixelType_->bytesPerPixel} * pixelCount_;
    auto* bytes = static_cast<uint8_t*>(out);
    for (size_t g = 0; g < groups_.size(); ++g)
        groups_[g]->Average(bytes + g * image, part, base, g == 0 ? nullptr : bytes + (g - 1) * image, second);
}

// The same chain with the dark image subtracted, so the reference is the previous group's
// corrected image. A given darkImage serves all groups; with null, each group that has a second
// series averages its own.
void ImageAccumulatorGroupArray::AverageMinusDarkChain(void* out, const void* darkImage, double offsetBase,
                                                       uint32_t part, const double* base) const
{
    if (out == nullptr || pixelType_ == nullptr)
        return;
    const uint64_t image = uint64_t{pixelType_->bytesPerPixel} * pixelCount_;
    auto* bytes = static_cast<uint8_t*>(out);
    for (size_t g = 0; g < groups_.size(); ++g)
        groups_[g]->AverageMinusDark(bytes + g * image, darkImage, offsetBase, part, base,
                                     g == 0 ? nullptr : bytes + (g - 1) * image);
}

} // namespace vexa_calib_portable
