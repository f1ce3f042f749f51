// Creation, filling and bookkeeping of the gain frame store.
#include "generation/GenGainFrameStore.h"

#include <algorithm>
#include <new>
#include <vector>

#include "EngineTypes.h"

namespace generation {

namespace {

// Limit for dose points and frames per point, because both counts are stored in uint16_t fields.
constexpr int32_t kMaxCount = 65535;

// Entries whose `flag` is set, over the dose points whose acquired flag is set.
uint32_t CountFlags(const std::vector<GenGainDosePoint>& points, uint8_t GenGainFrameEntry::*flag)
{
    // The member pointer lets one loop serve both the light and the dark count. Entries of a dose
    // point without its own flag are skipped whatever their flags say.
    uint32_t count = 0;
    for (const GenGainDosePoint& point : points) {
        if (point.Acquired != 0) {
            for (const GenGainFrameEntry& entry : point.Frames) {
                count += entry.*flag != 0 ? 1u : 0u;
            }
        }
    }
    return count;
}

} // namespace

int32_t MakeGenGainFrameStore(std::unique_ptr<GenGainFrameStore>& store, int32_t points, int32_t frames, int32_t width,
                              int32_t height, bool keepDark)
{
    // The old store goes first, so its memory is free before the new one is allocated and every
    // error return leaves the caller with null.
    store.reset();
    if (points < 1 || points > kMaxCount || frames < 1 || frames > kMaxCount || width < 1 || height < 1) {
        return ErrInvalidArgument;
    }
    try {
        auto made = std::make_unique<GenGainFrameStore>();
        made->DosePointCount = static_cast<uint16_t>(points);
        // Both sides are widened before the multiplication, so the product is not formed in 32
        // bits.
        made->PixelCount = static_cast<size_t>(width) * static_cast<size_t>(height);
        made->KeepsDarkFrames = keepDark;
        made->DosePoints.resize(static_cast<size_t>(points));
        for (GenGainDosePoint& point : made->DosePoints) {
            point.FrameCount = static_cast<uint16_t>(frames);
            point.Frames.resize(static_cast<size_t>(frames));
            for (GenGainFrameEntry& entry : point.Frames) {
                // The pixels are indeterminate until Store copies a frame in, so a reader must
                // check the entry's flag first. Skipping the zero fill avoids writing each buffer
                // twice.
                entry.LightFrame = std::make_unique_for_overwrite<uint16_t[]>(made->PixelCount);
                if (keepDark) {
                    entry.DarkFrame = std::make_unique_for_overwrite<uint16_t[]>(made->PixelCount);
                }
            }
        }
        // The caller's pointer is set only after every buffer exists. If an allocation throws
        // halfway, `made` frees what was built so far.
        store = std::move(made);
    } catch (const std::bad_alloc&) {
        return ErrOutOfResources;
    } catch (const std::length_error&) {
        return ErrOutOfResources;
    }
    return ErrOk;
}

bool GenGainFrameStore::Store(int32_t dosePoint, int32_t frame, const uint16_t* light, const uint16_t* dark)
{
    // Both indices and the light pointer are checked before the first write, which is what keeps a
    // rejected call free of side effects.
    if (light == nullptr || dosePoint < 0 || dosePoint >= static_cast<int32_t>(DosePoints.size())) {
        return false;
    }
    GenGainDosePoint& point = DosePoints[static_cast<size_t>(dosePoint)];
    if (frame < 0 || frame >= static_cast<int32_t>(point.Frames.size())) {
        return false;
    }
    GenGainFrameEntry& entry = point.Frames[static_cast<size_t>(frame)];
    // A dark frame given to a store made without dark buffers is ignored and the call still
    // succeeds. Storing again without a dark frame leaves an earlier dark frame and its flag in
    // place.
    if (dark != nullptr && entry.DarkFrame) {
        std::copy_n(dark, PixelCount, entry.DarkFrame.get());
        entry.DarkAcquired = 1;
    }
    std::copy_n(light, PixelCount, entry.LightFrame.get());
    entry.LightAcquired = 1;
    // One stored frame is enough to mark the dose point. CountFlags and AverageDarkFrames depend
    // on this flag to look at its entries at all.
    point.Acquired = 1;
    return true;
}

bool GenGainFrameStore::ClearDosePoint(int32_t dosePoint)
{
    if (dosePoint < 0 || dosePoint >= static_cast<int32_t>(DosePoints.size())) {
        return false;
    }
    GenGainDosePoint& point = DosePoints[static_cast<size_t>(dosePoint)];
    // Only flags are cleared; the buffers stay allocated with their old pixels, so the dose point
    // can be filled again without a new allocation.
    point.Acquired = 0;
    for (GenGainFrameEntry& entry : point.Frames) {
        entry.LightAcquired = 0;
        entry.DarkAcquired = 0;
    }
    return true;
}

uint32_t GenGainFrameStore::AcquiredLightFrames() const
{
    return CountFlags(DosePoints, &GenGainFrameEntry::LightAcquired);
}

uint32_t GenGainFrameStore::AcquiredDarkFrames() const
{
    return CountFlags(DosePoints, &GenGainFrameEntry::DarkAcquired);
}

bool GenGainFrameStore::AverageDarkFrames(uint16_t* out) const
{
    if (out == nullptr) {
        return false;
    }
    // Even 65535 points of 65535 frames at full scale sum to about 2.8e14 per pixel, far inside 64
    // bits.
    std::vector<uint64_t> sum(PixelCount, 0);
    uint64_t count = 0;
    for (const GenGainDosePoint& point : DosePoints) {
        if (point.Acquired == 0) {
            continue;
        }
        for (const GenGainFrameEntry& entry : point.Frames) {
            if (entry.DarkAcquired == 0 || !entry.DarkFrame) {
                continue;
            }
            const uint16_t* dark = entry.DarkFrame.get();
            for (size_t i = 0; i < PixelCount; ++i) {
                sum[i] += dark[i];
            }
            ++count;
        }
    }
    // Without this test the division below would divide by zero, for example when the store keeps
    // no dark frames.
    if (count < 1) {
        return false;
    }
    for (size_t i = 0; i < PixelCount; ++i) {
        // A mean of u16 values is itself at most 65535, so the cast loses nothing. Dark values 10
        // and 13 give 23 / 2 = 11.
        out[i] = static_cast<uint16_t>(sum[i] / count);
    }
    return true;
}

} // namespace generation
