// The multi-point gain map over the gain frame store.
#include "generation/DynamicGainMap.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "EngineTypes.h"
#include "engine/defect/Chamfer.h"
#include "engine/kernels/ImageStatistics.h"
#include "engine/kernels/Kernels.h"
#include "generation/finddefect/BlockMedian.h"
#include "generation/finddefect/GridSplit.h"

using kernels::GainKernel;
using kernels::MeanOfRoi16;
using kernels::MedianOfRoi16;
using kernels::MedianOfRoi32;

using defect::FillChamferCorners;
using finddefect::RunBlockMedianOverParts;
using finddefect::RunRectMedianOverParts;
using finddefect::SplitIntoGridRects;

namespace generation {

namespace {

bool HeldBackMode(const DynamicGainMapConfig& c)
{
    return c.HeldBack != HeldBackFrame::None;
}

// Every dose point acquired with enough selected light frames (two when one is held back).
bool StoreHoldsEnoughFrames(const GenGainFrameStore& store, bool heldBack)
{
    const long needed = heldBack ? 2 : 1;
    // An empty store passes this test; BuildDynamicGainMap refuses it afterwards.
    return std::all_of(store.DosePoints.begin(), store.DosePoints.end(), [&](const GenGainDosePoint& p) {
        const long light = std::count_if(p.Frames.begin(), p.Frames.end(),
                                         [](const GenGainFrameEntry& e) { return e.LightAcquired != 0; });
        return p.Acquired != 0 && p.FrameCount > 0 && light >= needed;
    });
}

// Allocated once per map and reused for each dose point, with N the pixels of a frame. The buffers
// start uninitialised, so each is written before it is read.
struct WorkBuffers {
    std::unique_ptr<uint32_t[]> sum;
    std::unique_ptr<uint16_t[]> plane; // N, or 2N: the plane, then the corrected held-back frame
    // Copy of the plane finished before this one, the floor for the next.
    std::unique_ptr<uint16_t[]> prev;
};

// Sums the point's selected light frames from the last entry down; with holdBack the first one
// met is left out and returned in *heldBack. The count of summed frames.
uint32_t SumLightFrames(const GenGainDosePoint& point, size_t n, bool holdBack, uint32_t* sum,
                        const uint16_t** heldBack)
{
    // The buffer still holds the previous point's sum, or nothing defined for the first point.
    std::fill_n(sum, n, 0u);
    uint32_t count = 0;
    for (size_t j = point.Frames.size(); j-- > 0;) {
        const GenGainFrameEntry& entry = point.Frames[j];
        if (entry.LightAcquired == 0) {
            continue;
        }
        // A null *heldBack means that no frame has been held back yet, so the caller must pass it
        // in as null. With entries 1 and 3 of 0..3 selected, entry 3 is held back and only entry 1
        // is summed, giving a count of 1.
        if (holdBack && *heldBack == nullptr) {
            *heldBack = entry.LightFrame.get();
            continue;
        }
        // An entry marked as acquired must own a frame of at least n pixels; the pointer is not
        // checked here.
        const uint16_t* frame = entry.LightFrame.get();
        for (size_t i = 0; i < n; ++i) {
            // 32 bits hold up to 65537 frames of full-scale 16-bit pixels.
            sum[i] += frame[i];
        }
        ++count;
    }
    return count;
}

// plane[i] = max(sum[i] / count, floor[i] + 1) limited to 65535, floor being the base (first
// point) or the plane before.
void MakePlane(uint16_t* plane, const uint32_t* sum, uint32_t count, const uint16_t* prev, uint16_t base, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const uint32_t m = sum[i] / count;
        // The floor makes each pixel rise from plane to plane: a sum of 3001 over 3 frames gives
        // 1000, but with 1000 in the plane before it becomes 1001. The addition is done in 32
        // bits, so 65535 gives 65536 rather than 0, and the limit below brings it back to 65535,
        // where the rise ends.
        const uint32_t floor = (prev != nullptr ? prev[i] : base) + 1u;
        plane[i] = static_cast<uint16_t>(std::min<uint32_t>(std::max(m, floor), 65535u));
    }
}

bool BlockMedianMax(const uint16_t* frame, int32_t width, int32_t height, uint32_t* s)
{
    // The 16-bit median writes a 16-bit result, so it is widened here. These overload pairs let
    // MedianStatistic use one body for sums and planes.
    uint16_t m = 0;
    const bool ok = RunBlockMedianOverParts(frame, width, height, &m);
    *s = m;
    return ok;
}
bool BlockMedianMax(const uint32_t* frame, int32_t width, int32_t height, uint32_t* s)
{
    return RunBlockMedianOverParts(frame, width, height, s);
}
uint32_t MedianOfRoi(const uint16_t* frame, uint32_t w, uint32_t h, uint32_t x1, uint32_t y1, uint32_t x2, uint32_t y2)
{
    return MedianOfRoi16(frame, w, h, x1, y1, x2, y2);
}
uint32_t MedianOfRoi(const uint32_t* frame, uint32_t w, uint32_t h, uint32_t x1, uint32_t y1, uint32_t x2, uint32_t y2)
{
    return MedianOfRoi32(frame, w, h, x1, y1, x2, y2);
}
bool RectMedianMax(const uint16_t* frame, int32_t stride, const CGridPartition& partition, uint32_t* s)
{
    uint16_t m = 0;
    const bool ok = RunRectMedianOverParts(&m, frame, stride, partition);
    *s = m;
    return ok;
}
bool RectMedianMax(const uint32_t* frame, int32_t stride, const CGridPartition& partition, uint32_t* s)
{
    return RunRectMedianOverParts(s, frame, stride, partition);
}

// Statistic s of the data (a u32 sum of frames or a single u16 plane) for the median methods;
// false when the statistic fails.
template <typename T>
bool MedianStatistic(const DynamicGainMapConfig& c, const T* data, uint32_t* s)
{
    const KeyArea& a = c.GainKeyArea;
    switch (c.Method) {
    case kGainValueBlockMedian: return BlockMedianMax(data, c.Width, c.Height, s);
    case kGainValueMedianOfKeyArea:
        // Negative corners turn into coordinates outside the frame, which the median refuses with 0.
        *s = MedianOfRoi(data, static_cast<uint32_t>(c.Width), static_cast<uint32_t>(c.Height),
                         static_cast<uint32_t>(a.BeginX), static_cast<uint32_t>(a.BeginY),
                         static_cast<uint32_t>(a.EndX), static_cast<uint32_t>(a.EndY));
        // A refused area counts as success here, but its 0 makes ReferenceValue return 0, which
        // callers take as failure.
        return true;
    // Takes every other method value. The mean method does not arrive here, as ReferenceValue
    // answers it first.
    default: {
        CGridPartition partition;
        const MarginRect& m = c.GridMargins;
        if (!SplitIntoGridRects(partition, c.Width, c.Height, m.Left, m.Top, m.Right, m.Bottom, c.GridWidth,
                                c.GridHeight, std::max(c.GridMaxThreads, 1), c.GridAligned)) {
            return false;
        }
        return RectMedianMax(data, c.Width, partition, s);
    }
    }
}

// Reference value of a plane (0: failure), the statistic taken over data, the sum of count frames
// (data may be the plane itself, count 1). Fills the chamfer corners as the method asks.
template <typename T>
uint32_t ReferenceValue(const DynamicGainMapConfig& c, T* data, uint16_t* plane, uint32_t count)
{
    // A fixed value returns before any chamfer work, so the plane's corners keep their averaged
    // pixels. The mean method below leaves them alone as well.
    if (c.FixedReferenceValue > 0) {
        return static_cast<uint32_t>(c.FixedReferenceValue);
    }
    const KeyArea& a = c.GainKeyArea;
    if (c.Method == kGainValueMeanOfKeyArea) {
        return MeanOfRoi16(plane, static_cast<uint32_t>(c.Width), static_cast<uint32_t>(c.Height),
                           static_cast<uint32_t>(a.BeginX), static_cast<uint32_t>(a.BeginY),
                           static_cast<uint32_t>(a.EndX), static_cast<uint32_t>(a.EndY));
    }
    if (c.ChamferLength > 0) {
        // Zeroed corners cannot raise the median. This changes data itself, so a sum must already
        // have been turned into its plane by now.
        FillChamferCorners<T>(data, c.Width, c.Height, c.ChamferMargins, c.ChamferLength, T{0});
    }
    uint32_t s = 0;
    if (!MedianStatistic(c, data, &s)) {
        return 0;
    }
    // The statistic of a sum is scaled back to one frame: a median of 3001 over 3 frames gives
    // 1000. A statistic below count gives 0 and so counts as failure.
    const uint32_t v = s / count;
    // The corners take the reference value itself. When data is the plane, this also replaces the
    // zeros written above; if v is 0 those zeros stay.
    if (v != 0 && c.ChamferLength > 0) {
        FillChamferCorners<uint16_t>(plane, c.Width, c.Height, c.ChamferMargins, c.ChamferLength,
                                     static_cast<uint16_t>(v));
    }
    return v;
}

} // namespace

DynamicGainMapConfig GainReferenceSettings(const CalibrationConfig& config, const ActiveModeValues& modes,
                                           int32_t width, int32_t height)
{
    DynamicGainMapConfig c;
    c.Width = width;
    c.Height = height;
    c.Base = config.Base;
    c.FixedReferenceValue = config.FixedGainReferenceVal;
    c.Method = modes.CalcGainValueMethod;
    c.GainKeyArea = config.KeyAreas.EffectiveGainKeyArea;
    c.ChamferLength = config.ChamferingLength;
    // The same margins serve both the chamfer corners and the median grid.
    c.ChamferMargins = config.NonFullField.NffDummyInFrame;
    c.GridMargins = config.NonFullField.NffDummyInFrame;
    c.GridWidth = config.MedianGainGridWidth;
    c.GridHeight = config.MedianGainGridHeight;
    c.GridMaxThreads = config.MedianGainMaxThreads;
    c.GridAligned = config.MedianGainDummyInGrid;
    return c;
}

uint32_t PlaneReferenceValue(const DynamicGainMapConfig& config, uint16_t* plane)
{
    if (plane == nullptr || config.Width < 1 || config.Height < 1) {
        return 0;
    }
    // The plane is both the data and the target of the corner fill, and a count of 1 leaves its
    // statistic undivided.
    return ReferenceValue<uint16_t>(config, plane, plane, 1);
}

// Works through the dose points in order, because each plane needs the finished one before it as
// its floor. For each point the selected frames are summed, averaged into a plane, given a
// reference value and stored in the file. Only the last point can hold a frame back, which is
// corrected with that point's plane. A failure partway leaves the file partly filled, so the
// caller must use it only after ErrOk.
int32_t BuildDynamicGainMap(const GenGainFrameStore& store, const DynamicGainMapConfig& config, CGainTemplateFile& file,
                            std::vector<uint16_t>* flatImage)
{
    const bool heldBack = HeldBackMode(config);
    // Equal counts skip the look through the store; a point that still has no frame to average
    // then ends in ErrFailed below, not ErrGenerationIncomplete.
    if (config.FramesDone != config.FramesExpected && !StoreHoldsEnoughFrames(store, heldBack)) {
        return ErrGenerationIncomplete;
    }
    // The template takes width and height as 16-bit values, and the check also keeps negative
    // sizes out of the product below.
    if (config.Width < 1 || config.Height < 1 || config.Width > 65535 || config.Height > 65535) {
        return ErrFailed;
    }
    const size_t n = static_cast<size_t>(config.Width) * static_cast<size_t>(config.Height);
    if (n != store.PixelCount || store.DosePoints.empty()) {
        return ErrFailed;
    }

    WorkBuffers work;
    try {
        work.sum = std::make_unique_for_overwrite<uint32_t[]>(n);
        work.plane = std::make_unique_for_overwrite<uint16_t[]>(heldBack ? 2 * n : n);
        work.prev = std::make_unique_for_overwrite<uint16_t[]>(n);
        // Sized up front so that the copy at the end has room for n pixels; after a later failure
        // it holds zeros.
        if (config.HeldBack == HeldBackFrame::FlatImage && flatImage != nullptr) {
            flatImage->assign(n, 0);
        }
    } catch (const std::bad_alloc&) {
        return ErrOutOfResources;
    } catch (const std::length_error&) {
        return ErrOutOfResources;
    }

    const size_t points = store.DosePoints.size();
    const uint16_t base = config.Base < 1 ? uint16_t{1} : static_cast<uint16_t>(config.Base);
    // Capped so the count stays within the template's limit; a point beyond it still fails at
    // SetPlane.
    file.SetPlaneCount(static_cast<uint16_t>(std::min<size_t>(points, CGainTemplateFile::kMaxPlanes)));
    const uint64_t planeBytes = static_cast<uint64_t>(n) * 2;
    const uint64_t blockPlanes = file.GetPlaneCount() + (config.HeldBack == HeldBackFrame::ExtraPlane ? 1u : 0u);
    // The block size is passed as an int32_t. Planes of 4096 x 4096 take 33554432 bytes, so 63
    // fit, while 64 make 2147483648, one byte too many.
    if (blockPlanes * planeBytes > 0x7FFFFFFFu ||
        file.Create(static_cast<uint16_t>(config.Width), static_cast<uint16_t>(config.Height),
                    static_cast<int32_t>(blockPlanes * planeBytes)) != 0) {
        return ErrFailed;
    }
    file.SetBase(base);

    for (size_t k = 0; k < points; ++k) {
        const GenGainDosePoint& point = store.DosePoints[k];
        const bool last = k + 1 == points;
        const uint16_t* held = nullptr;
        const uint32_t count = SumLightFrames(point, n, heldBack && last, work.sum.get(), &held);
        // Must come before MakePlane, which divides by count. A last point whose only selected
        // frame was held back ends here too.
        if (count < 1) {
            return ErrFailed;
        }
        uint16_t* plane = work.plane.get();
        // The first point has no plane before it and prev is still uninitialised, so base serves
        // as the floor.
        MakePlane(plane, work.sum.get(), count, k == 0 ? nullptr : work.prev.get(), base, n);
        if (k < CGainTemplateFile::kMaxPlanes) {
            file.SetPlaneValue(k, point.Value);
        }
        // Has to follow MakePlane, since the median methods may zero the corners of the sum.
        const uint32_t v = ReferenceValue(config, work.sum.get(), plane, count);
        if (v == 0) {
            return ErrFailed;
        }
        if (k < CGainTemplateFile::kMaxPlanes) {
            file.SetPlaneTarget(k, static_cast<uint16_t>(v));
        }

        uint32_t bytes = static_cast<uint32_t>(planeBytes);
        if (held != nullptr) {
            // The corrected frame lies directly behind the plane in the same buffer, so for
            // ExtraPlane a single SetPlane call with twice the bytes stores both.
            uint16_t* corrected = plane + n;
            GainKernel(corrected, held, plane, point.Value, config.BitDepth, static_cast<uint16_t>(config.Base),
                       static_cast<int32_t>(n));
            if (config.HeldBack == HeldBackFrame::ExtraPlane) {
                bytes = static_cast<uint32_t>(2 * planeBytes);
            } else if (flatImage != nullptr) {
                std::copy_n(corrected, n, flatImage->begin());
            }
        }
        // Plane indices past the template's 64 are refused by SetPlane; 255 stands for all of them.
        if (file.SetPlane(static_cast<uint8_t>(std::min<size_t>(k, 255)), plane, bytes) != 0) {
            return ErrFailed;
        }
        // Copied after ReferenceValue, so the next floor includes the filled chamfer corners: a
        // corner filled with 1000 makes the next plane at least 1001 there.
        std::memcpy(work.prev.get(), plane, planeBytes);
    }
    return ErrOk;
}

} // namespace generation
