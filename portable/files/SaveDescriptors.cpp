/*
 * Answers the template writers' questions from whichever frame store a descriptor points to.
 * SaveOffsetData prefers the accumulators and then uses its group for the dawn frames, whereas
 * SaveGainData looks at group, then frames, then sums when it averages. SaveGainData::Average also
 * passes the lag step, a DoLag2Data, on to the group's averaging. Results go into buffers the
 * caller has already sized.
 */
#include "portable/files/SaveDescriptors.h"

#include <cstring>

#include "algolib/PhysicalLibrary.h"
#include "portable/core/PortableResult.h"
#include "portable/core/SubtractOffsetImage.h"
#include "portable/core/ImageAccumulatorGroup.h"
#include "portable/core/ImageGroup.h"

namespace vexa_calib_portable {

// Stores the pointers as they are, so the library and the maps must outlive their use in Process.
void DoLag2Data::Set(const PixelTypeInfo* pixelFormat, PhysicalLibrary* partLibrary, const uint32_t* maps,
                     uint32_t frameWidth, uint32_t frameHeight)
{
    format = pixelFormat;
    library = partLibrary;
    lagMaps = maps;
    width = frameWidth;
    height = frameHeight;
}

void DoLag2Data::Clear()
{
    Set(nullptr, nullptr, nullptr, 0, 0);
}

uint32_t DoLag2Data::Process(void* frame, const void* previous, bool first)
{
    // After Clear, or before the first Set, library is null and the frame stays untouched.
    if (library == nullptr)
        return kPortableEntryMissing;
    // The cast keeps the bits of the library's signed result: -1 comes back as 4294967295.
    return static_cast<uint32_t>(library->LagCorr(frame, previous, lagMaps, first, width, height));
}

uint32_t SaveOffsetData::GetGroupCount() const
{
    if (accumulators != nullptr)
        return accumulators->GetGroupCount();
    return group != nullptr ? 1 : 0;
}

bool SaveOffsetData::IsComplete(bool exact) const
{
    // With accumulators the group holds dawn frames, so both must be complete; a null group means
    // there are none to wait for.
    if (accumulators != nullptr)
        return accumulators->IsComplete(exact, true, true) &&
               (group == nullptr || group->HasFilledFrames(exact, true, true));
    return group != nullptr && group->HasFilledFrames(exact, false, true);
}

void SaveOffsetData::CopyAverage(void* destination, uint32_t part) const
{
    // The chain writes one plane per group, so destination needs GetGroupCount() planes; the group
    // branch writes a single one.
    if (accumulators != nullptr)
        accumulators->AverageChain(destination, part, nullptr, true);
    else if (group != nullptr)
        group->Average(destination, part, nullptr, nullptr, true);
}

void SaveOffsetData::CopyDawnFrame(void* destination, uint32_t index, uint32_t part) const
{
    const MultiplePartImageBuf* frame = group != nullptr ? group->GetFrame(index, false) : nullptr;
    const uint8_t* data = frame != nullptr ? frame->GetPartData(part) : nullptr;
    // The length comes from the stored part, so destination must have room for GetPartSize(part)
    // bytes.
    if (destination != nullptr && data != nullptr)
        std::memcpy(destination, data, static_cast<size_t>(frame->GetPartSize(part)));
}

uint32_t SaveGainData::GetPlaneCount() const
{
    if (group != nullptr)
        return 1;
    if (frames != nullptr)
        return frames->GetGroupCount();
    return sums != nullptr ? sums->GetGroupCount() : 0;
}

void SaveGainData::GetFirstPair(void** light, void** dark, uint32_t part) const
{
    if (light == nullptr || dark == nullptr)
        return;
    *light = nullptr;
    *dark = nullptr;
    // Both outputs are already null here, so each early return below reports that there is no
    // pair. A frame array qualifies only when it has exactly one group.
    const ImageGroup* first = group != nullptr ? group : frames != nullptr ? frames->GetGroup(0) : nullptr;
    if (sums != nullptr || first == nullptr || GetPlaneCount() != 1)
        return;
    *light = first->GetFramePart(0, part, false);
    *dark = first->GetFramePart(0, part, true);
}

void SaveGainData::Average(void* destination, const void* dark, double base, uint32_t part) const
{
    // The lag step applies to a single group only; with frames or sums, lag is ignored.
    if (group != nullptr) {
        if (lag != nullptr)
            group->AverageMinusDarkProcessed(destination, dark, base, lag, part, &base, nullptr);
        else
            group->AverageMinusDark(destination, dark, base, part, &base, nullptr);
    } else if (frames != nullptr) {
        frames->AverageMinusDarkChain(destination, dark, base, part, &base);
    } else if (sums != nullptr) {
        sums->AverageMinusDarkChain(destination, dark, base, part, &base);
    }
}

void SaveGainData::GetFirstFrameOfGroup(void* destination, uint32_t groupIndex, const PixelTypeInfo* format,
                                        uint64_t pixelCount, double base, uint32_t part) const
{
    // A single group serves every groupIndex.
    const ImageGroup* g = group != nullptr ? group : frames != nullptr ? frames->GetGroup(groupIndex) : nullptr;
    if (g == nullptr || destination == nullptr || format == nullptr)
        return;
    const uint8_t* light = g->GetFramePart(0, part, false);
    if (light == nullptr)
        return;
    // No more pixels than the part holds.
    const uint64_t held =
        format->bytesPerPixel != 0 ? g->GetFrame(0, false)->GetPartSize(part) / format->bytesPerPixel : 0;
    // A part of 2000 bytes at 2 bytes per pixel holds 1000 pixels, so a request for 1200 writes
    // 1000 and leaves the rest of destination alone. A pixel size of 0 gives n = 0.
    const uint64_t n = pixelCount < held ? pixelCount : held;
    // Base is added only along with the dark subtraction; without a second set the raw light
    // values are copied.
    if (g->HasSecondSet())
        SubtractOffsetImage(destination, light, format, n, g->GetFramePart(0, part, true), base, 0.0);
    else
        std::memcpy(destination, light, static_cast<size_t>(n * format->bytesPerPixel));
}

} // namespace vexa_calib_portable
