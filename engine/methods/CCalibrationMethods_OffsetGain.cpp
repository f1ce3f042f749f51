// Offset and gain drivers of the correction methods.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>

#include "EngineTypes.h"
#include "engine/methods/CCalibrationMethods.h"
#include "engine/kernels/Kernels.h"
#include "engine/kernels/Lanes.h"
#include "PortableRecords.h"
#include "portable/core/PixelTypeInfo.h"
#include "portable/core/PortableResult.h"
#include "portable/corrections/TemplateApplyingOfGainFactoryAndShading.h"
#include "settings/ProdManager.h"
#include "settings/ProductTraits.h"

using kernels::GainKernel;
using kernels::kCacheChunk;
using kernels::MarkKernel;
using kernels::MultiGainKernel;
using kernels::OffsetGainKernel;
using kernels::OffsetKernel;
using kernels::RunLaneSlices;
using kernels::SaturationMark;

using vexa_calib_portable::FpdParams;
using vexa_calib_portable::ToSdkErrorCode;

namespace {} // namespace

// ---- Shared argument helpers ---------------------------------------------------------------

int32_t CCalibrationMethods::PixelCount() const
{
    // Unset or negative sizes count as no pixels. Callers treat a result of 0 as an invalid
    // argument and leave the frame alone.
    if (Width < 1 || Height < 1)
        return 0;
    // The product is formed in 64 bits, because two valid int32 sizes can exceed the range: 65536
    // x 32768 is 2147483648, one more than int32 holds, and gives 0 instead of a negative count.
    const int64_t n = static_cast<int64_t>(Width) * Height;
    return n > std::numeric_limits<int32_t>::max() ? 0 : static_cast<int32_t>(n);
}

uint8_t CCalibrationMethods::DepthArg() const
{
    // An unset depth (-1) selects the kernels' 14-bit maximum, as any unknown depth does.
    return BitDepth >= 0 && BitDepth <= 255 ? static_cast<uint8_t>(BitDepth) : uint8_t{0};
}

uint16_t CCalibrationMethods::BaseArg() const
{
    // A negative base would wrap to a level near the maximum; it counts as 0.
    return static_cast<uint16_t>(std::clamp<int32_t>(Config_->Base, 0, 0xFFFF));
}

uint32_t CCalibrationMethods::FpdValue(int index) const
{
    // Without a detector record every value reads as 0, so the mode tests in ApplyOffset simply
    // see 0. The index is not checked here; pass the FpdParams constants.
    return Fpd != nullptr ? Fpd->values[index] : 0;
}

// Returns the loaded gain only when its buffers cover n pixels, so the passes below can index
// without checks of their own. The planes lie one after another, n values each: 3 points at 3072 x
// 3072 need 28311552 values. The pointer stays owned by the object and dies with ReleaseGainData.
const GainRecord* CCalibrationMethods::UsableGain(int32_t n)
{
    const GainRecord* g = GainData();
    // GainData gives null while factory templates are on, so that mode ends here too, even with a
    // gain record loaded.
    if (g == nullptr || g->PointCount < 1 || n < 1 || g->TargetLevels.size() < g->PointCount ||
        g->Planes.size() < static_cast<size_t>(g->PointCount) * static_cast<size_t>(n))
        return nullptr;
    return g;
}

const uint16_t* CCalibrationMethods::UsablePreOffset(int32_t n) const
{
    // A template larger than the region is accepted, and its first n values are taken; a smaller
    // one counts as not loaded.
    return n >= 1 && PreOffsetFrame.size() >= static_cast<size_t>(n) ? PreOffsetFrame.data() : nullptr;
}

bool CCalibrationMethods::HasUsableGain(int32_t n)
{
    // Follows the same split as ApplyGain: factory templates need the portable gain object,
    // anything else a gain record that fits n.
    if (FactoryTemplatesEnabled())
        return PortableGain != nullptr;
    return UsableGain(n) != nullptr;
}

// ---- Lane passes ---------------------------------------------------------------------------

void CCalibrationMethods::ApplyOffsetPlanes(uint16_t* frame, const uint16_t* offset, const int16_t* secondOffset,
                                            const GainRecord* fusedGain, int32_t n, bool clearMap,
                                            const ParallelLanesPair* lanePair, const uint16_t* source)
{
    // With no offset the frame stays untouched, and a separate source has not been copied into it
    // either.
    if (frame == nullptr || offset == nullptr)
        return;
    // The lane body captures one reference, so handing it to the lanes allocates nothing.
    const struct {
        uint16_t* frame;
        // Equal to frame when the correction runs in place; the fused branch tests this to decide
        // whether it must copy.
        const uint16_t* source;
        const uint16_t* offset;
        const int16_t* second;
        const uint16_t* gain;
        // Level of the single gain point. The fused kernel takes one plane and one target, so a
        // fused gain must have PointCount 1.
        uint16_t target;
        uint8_t depth;
        uint16_t base;
        // Null when the caller does not want the map cleared. Otherwise it must hold at least n
        // bytes, which ApplyOffset checks through mapFits.
        uint8_t* map;
    } a{frame,
        source != nullptr ? source : frame,
        offset,
        secondOffset,
        fusedGain != nullptr ? fusedGain->Planes.data() : nullptr,
        fusedGain != nullptr ? fusedGain->TargetLevels[0] : uint16_t{0},
        DepthArg(),
        BaseArg(),
        clearMap ? SaturationMap.data() : nullptr};
    // This branch does not look at the second offset, so callers pass a fused gain only when there
    // is none.
    if (fusedGain != nullptr) {
        const ParallelLanesPair& lanes = lanePair != nullptr ? *lanePair : Config_->ParallelLanes.OffsetAndGain;
        // The body touches only the elements from start to start + count in each buffer, so slices
        // do not depend on each other. Keep it that way when adding work here.
        RunLaneSlices(lanes.Auto, lanes.Lanes, n, PoolKey, [&a](int32_t start, int32_t count) {
            // The fused kernel works in place: a separate source is brought in chunk by chunk, so the
            // kernel reads it from the cache.
            if (a.source != a.frame) {
                // The last chunk may be shorter: a slice of two and a half chunks runs as two full
                // ones and a half one.
                for (int32_t done = 0; done < count; done += kCacheChunk) {
                    const int32_t at = start + done;
                    const int32_t c = std::min(kCacheChunk, count - done);
                    std::memcpy(a.frame + at, a.source + at, static_cast<size_t>(c) * sizeof(uint16_t));
                    OffsetGainKernel(a.frame + at, a.offset + at, a.gain + at, a.target, a.depth, a.base, c);
                }
            } else {
                OffsetGainKernel(a.frame + start, a.offset + start, a.gain + start, a.target, a.depth, a.base, count);
            }
            // One byte per pixel, so the slice's pixel count is also its byte count. Clearing here
            // saves a separate walk over the map.
            if (a.map != nullptr)
                std::memset(a.map + start, 0, static_cast<size_t>(count));
        });
        return;
    }
    // A caller's own lane setting wins over the configured offset lanes; the held-frame correction
    // passes its Ghost lanes this way.
    const ParallelLanesPair& lanes = lanePair != nullptr ? *lanePair : Config_->ParallelLanes.Offset;
    RunLaneSlices(lanes.Auto, lanes.Lanes, n, PoolKey, [&a](int32_t start, int32_t count) {
        // Unlike the fused kernel, this one takes source and destination separately, so no copy is
        // needed first.
        OffsetKernel(a.frame + start, a.source + start, a.offset + start,
                     a.second != nullptr ? a.second + start : nullptr, a.depth, a.base, count);
        if (a.map != nullptr)
            std::memset(a.map + start, 0, static_cast<size_t>(count));
    });
}

// Applies the gain in place. The record must have passed UsableGain for the same n, and markLimit
// must be 0 or come from SaturationLimit(n), since neither the plane size nor the map size is
// checked again here. A limit of 0 turns the marking off by leaving the map pointer null.
void CCalibrationMethods::ApplyGainPlanes(uint16_t* frame, const GainRecord& gain, int32_t n,
                                          const ParallelLanesPair& lanes, uint16_t markLimit)
{
    const struct {
        uint16_t* frame;
        const uint16_t* planes;
        const uint16_t* targets;
        uint8_t* map;
        // The full pixel count goes along with the slice because it is the distance between
        // planes. With n = 1000 and a slice starting at 250, the second point's value for the
        // slice's first pixel is at 1250.
        int32_t n;
        uint16_t points;
        uint16_t markLimit;
        uint16_t base;
        uint8_t depth;
        uint8_t method;
    } a{frame,
        gain.Planes.data(),
        gain.TargetLevels.data(),
        markLimit >= 1 ? SaturationMap.data() : nullptr,
        n,
        gain.PointCount,
        markLimit,
        BaseArg(),
        DepthArg(),
        static_cast<uint8_t>(Config_->MethodOfMultiGain)};
    RunLaneSlices(lanes.Auto, lanes.Lanes, n, PoolKey, [&a](int32_t start, int32_t count) {
        // The kernels mark the saturated pixels as they store them.
        const SaturationMark mark{a.map != nullptr ? a.map + start : nullptr, a.markLimit};
        if (a.points == 1)
            GainKernel(a.frame + start, a.frame + start, a.planes + start, a.targets[0], a.depth, a.base, count, mark);
        else
            MultiGainKernel(a.frame + start, a.points, a.planes + start, a.targets, a.depth, a.base, count, a.n,
                            a.method, mark);
    });
}

// ---- ApplyOffset -----------------------------------------------------------------------------

int32_t CCalibrationMethods::ApplyOffset(uint16_t* frame, const uint16_t* offsetOverride, bool withGain,
                                         uint16_t interval, int32_t frameIndex, const uint16_t* source, BandPass* band)
{
    const int32_t n = PixelCount();
    // A separate source reaches the frame either through an offset pass or, on every other way out
    // (and before anything corrects the frame in place), as a copy.
    struct SourceIntake {
        uint16_t* frame;
        const uint16_t* source;
        int32_t n;
        // Copies at most once: the source is dropped afterwards, so the destructor cannot put raw
        // pixels back over a corrected frame.
        void Take()
        {
            if (source != nullptr && source != frame && frame != nullptr && n >= 1)
                std::memcpy(frame, source, static_cast<size_t>(n) * sizeof(uint16_t));
            source = nullptr;
        }
        // Covers the early returns and the exception path, so the caller finds the raw image in
        // frame even when no correction ran.
        ~SourceIntake() { Take(); }
    } intake{frame, source, n};
    // The saturation map is cleared on every call: by the offset pass when there is one, else here.
    bool mapCleared = false;
    // The size must match exactly for the offset pass to clear the map. A map of another size is
    // cleared over its own length by the exit guard instead.
    const bool mapFits = n >= 1 && SaturationMap.size() == static_cast<size_t>(n);
    struct MapClear {
        std::vector<uint8_t>& map;
        // Held by reference, so the guard sees the value the flag has at exit, not the one at
        // construction.
        const bool& done;
        ~MapClear()
        {
            if (!done)
                std::fill(map.begin(), map.end(), uint8_t{0});
        }
    } clearOnExit{SaturationMap, mapCleared};
    // Both guards already exist here, so even this return clears the map.
    if (frame == nullptr || n < 1)
        return ErrInvalidArgument;

    // The guards live outside the try block and still run after a catch. If a pass throws before
    // intake.source is dropped, a separate source is copied again and the frame ends up raw, not
    // half corrected.
    try {
        const uint16_t* preOffset = UsablePreOffset(n);

        // What to subtract: the offset, a second offset (paired dark frames), or the library's
        // dynamic offset fit.
        const uint16_t* offset = nullptr;
        const int16_t* secondOffset = nullptr;
        bool dynamicFit = false;

        if (offsetOverride == nullptr && FpdValue(FpdParams::kTriggerMode) == FpdParams::kFreeSyncTrigger) {
            // Free-sync trigger: only some sequences are offset-corrected here.
            const uint32_t v17 = FpdValue(FpdParams::kValue17);
            // The other sequences count as done: the frame stays raw and gets no gain either, even
            // when withGain is set.
            if (v17 != 3 && v17 != 4)
                return ErrOk;
            // This mode needs the pre-offset itself; the frame set and the dynamic fit are not
            // tried as replacements.
            if (preOffset == nullptr)
                return ErrWrongState;
            offset = preOffset;
        } else if (SubtractsGroupDarkFrame(FpdValue(FpdParams::kProductNo)) && preOffset != nullptr &&
                   ImageGroupKindOfProduct(static_cast<int>(FpdValue(FpdParams::kProductNo)),
                                           static_cast<int>(FpdValue(FpdParams::kTriggerMode)),
                                           static_cast<int>(FpdValue(FpdParams::kPrepCapMode)), false,
                                           static_cast<int>(FpdValue(FpdParams::kExpMode)), 0) == 3) {
            // These image groups need the caller's dark frame as well; the pre-offset alone is not
            // enough.
            if (offsetOverride == nullptr)
                return ErrWrongState;
            // frame - dark - pre-offset + base; the pre-offset taken as signed 16-bit.
            offset = offsetOverride;
            // A stored 0xFFFB is read as -5, so subtracting it adds 5: pixel 1000, dark 200 and
            // base 100 give 1000 - 200 + 5 + 100 = 905.
            secondOffset = reinterpret_cast<const int16_t*>(preOffset);
        } else if (offsetOverride != nullptr) {
            offset = offsetOverride;
        } else {
            if (preOffset == nullptr && DynamicOffsetData.empty())
                return ErrWrongState;
            offset = preOffset;
            // A frame of its own in the offset set takes precedence over the single pre-offset.
            // With n = 1000, frameIndex 2 starts at element 2000. An index outside the set, or a
            // set too small for this n, falls back to the pre-offset.
            if (OffsetFrameSet.size() >= static_cast<size_t>(OffsetFrameCount) * static_cast<size_t>(n) &&
                frameIndex >= 0 && frameIndex < OffsetFrameCount)
                offset = OffsetFrameSet.data() + static_cast<size_t>(frameIndex) * static_cast<size_t>(n);
            // Reached when only dynamic offset data is loaded; the fit itself is done by the
            // library, so it must be loaded.
            if (offset == nullptr) {
                if (Library == nullptr || !Library->IsLoaded())
                    return ErrFailed;
                dynamicFit = true;
            }
        }

        if (dynamicFit) {
            // The fit works on frame in place, so a separate source has to be there before the
            // call.
            intake.Take();
            std::fill(SaturationMap.begin(), SaturationMap.end(), uint8_t{0});
            mapCleared = true;
            const int32_t r = ToSdkErrorCode(Library->DynamicOffsetFitDo(frame, interval, DynamicOffsetData.data()));
            if (r != ErrOk)
                return r;
        } else {
            // Null when gain is not wanted, does not fit, or factory templates are on. In the last
            // two cases the ApplyGain call at the end still runs and reports its own result.
            const GainRecord* gain = withGain ? UsableGain(n) : nullptr;
            // A multi-point gain that ApplyGain would run as plain planes (not the library's, not the
            // 3N-line compensation) follows the offset in the same lane run, slice by slice.
            if (gain != nullptr && gain->PointCount > 1 && secondOffset == nullptr &&
                !(Config_->SpliceGain.EnableDoMultipleGainByLibrary && Library != nullptr && Library->IsLoaded()) &&
                !(Config_->EnableCompensate3NLines && Width == 3072 && Height == 3072)) {
                BandPass plain;
                RunBandPass(frame, intake.source, offset, *gain, n, mapFits, band != nullptr ? *band : plain);
                // The run has consumed the source; left set, the exit guard would copy the raw
                // pixels over the result.
                intake.source = nullptr;
                mapCleared = mapFits;
                return ErrOk;
            }
            // One fused pass instead of an offset pass and a gain pass.
            const bool fused = gain != nullptr && gain->PointCount == 1 && secondOffset == nullptr;
            // A second offset rules out fusing, since the fused kernel takes one offset; the gain
            // then follows as its own pass.
            ApplyOffsetPlanes(frame, offset, secondOffset, fused ? gain : nullptr, n, mapFits, nullptr, intake.source);
            if (offset != nullptr)
                intake.source = nullptr;
            // Must be set before ApplyGain runs: it marks saturated pixels in this map, and the
            // exit guard would otherwise wipe the marks on return.
            mapCleared = mapFits;
            if (fused)
                return ErrOk;
        }
        // The offset stays applied when the gain step fails; its code is the result.
        return withGain ? ApplyGain(frame) : ErrOk;
    } catch (...) {
        return ErrFailed;
    }
}

// ---- ApplyGain ---------------------------------------------------------------------------------

int32_t CCalibrationMethods::ApplyGain(uint16_t* frame)
{
    const int32_t n = PixelCount();
    if (frame == nullptr || n < 1)
        return ErrInvalidArgument;

    if (FactoryTemplatesEnabled()) {
        if (PortableGain == nullptr)
            return ErrWrongState;
        const vexa_calib_portable::ApplyTemplateArgs args{};
        // A positive result is an error and is folded into one code; zero and negative values
        // count as success.
        return PortableGain->Apply(frame, &args) > 0 ? ErrPortableOther : ErrOk;
    }

    const GainRecord* gain = UsableGain(n);
    if (gain == nullptr)
        return ErrWrongState;

    // Only multi-point gains go to the library; a single-point gain keeps to the planes below even
    // with the option on. No marking is done here on the library route.
    if (Config_->SpliceGain.EnableDoMultipleGainByLibrary && Library != nullptr && Library->IsLoaded() &&
        gain->PointCount > 1)
        return ToSdkErrorCode(Library->OriginalImageCorrectionDo(frame));

    if (Config_->EnableCompensate3NLines && Width == 3072 && Height == 3072) {
        // The compensation works on the whole gained frame: the marking follows it.
        ApplyGainPlanes(frame, *gain, n, Config_->ParallelLanes.Gain, 0);
        Compensate3NLines(frame);
        MarkSaturation(frame, n);
    } else {
        ApplyGainPlanes(frame, *gain, n, Config_->ParallelLanes.Gain, SaturationLimit(n));
    }
    return ErrOk;
}

void CCalibrationMethods::Compensate3NLines(uint16_t* frame)
{
    const CalibrationConfig& c = *Config_;
    // A negative lower threshold means the configured base level is the lower bound.
    const int64_t low = c.Compensate3NLinesThreshLow < 0 ? c.Base : c.Compensate3NLinesThreshLow;
    const int64_t high = c.Compensate3NLinesThreshHigh;
    // 16383 for 14-bit detectors, 65535 for every other depth (15 included).
    const int32_t maximum = vexa_calib_portable::U16FormatMaximum(static_cast<uint32_t>(BitDepth));
    const size_t w = static_cast<size_t>(Width);
    const size_t pixels = w * static_cast<size_t>(Height);
    const uint8_t* map = nullptr;
    // A defect map too small for the frame is ignored, and then all pixels within the thresholds
    // count.
    if (Defect != nullptr && Defect->TemplateMap.size() >= pixels)
        map = Defect->TemplateMap.data();

    // Set A: the first two rows of every group of three; set B: the third row.
    double sumA = 0.0;
    double sumB = 0.0;
    int64_t countA = 0;
    int64_t countB = 0;
    for (size_t row = 0; row < static_cast<size_t>(Height); ++row) {
        const uint16_t* p = frame + row * w;
        const uint8_t* m = map != nullptr ? map + row * w : nullptr;
        // Summed as integers per row, so a row's sum is exact before it joins the floating-point
        // total.
        uint64_t sum = 0;
        int64_t count = 0;
        for (size_t col = 0; col < w; ++col) {
            const int64_t v = p[col];
            if (v >= low && v <= high && (m == nullptr || m[col] == 0)) {
                sum += static_cast<uint64_t>(v);
                ++count;
            }
        }
        if (row % 3 == 2) {
            sumB += static_cast<double>(sum);
            countB += count;
        } else {
            sumA += static_cast<double>(sum);
            countA += count;
        }
    }
    constexpr int64_t kMinimumCount = 9217;
    // Too few counted pixels in either set leaves the frame as it is; this also keeps the
    // divisions below from dividing by zero.
    if (countA < kMinimumCount || countB < kMinimumCount)
        return;
    // Truncation drops the fraction: means of 1205.8 and 1200.1 differ by 5.7, which gives 5.
    const double delta = std::trunc(sumA / static_cast<double>(countA) - sumB / static_cast<double>(countB));
    // Only third rows that are darker by at least 1 and at most the configured maximum are raised.
    // Brighter ones give a negative delta and stay.
    if (!(delta >= 1.0 && delta <= static_cast<double>(c.Compensate3NLinesMaxDelta)))
        return;
    const int32_t add = static_cast<int32_t>(delta);
    // Starts at row 2 and raises the whole row, including pixels left out of the means. The sum is
    // made in 32 bits and then capped: at 14 bits, 16380 + 5 becomes 16383.
    for (size_t row = 2; row < static_cast<size_t>(Height); row += 3) {
        uint16_t* p = frame + row * w;
        for (size_t col = 0; col < w; ++col)
            p[col] = static_cast<uint16_t>(std::min(p[col] + add, maximum));
    }
}

uint16_t CCalibrationMethods::SaturationLimit(int32_t n) const
{
    // ClipValue counts as signed: the unset value (-1) marks nothing; above 16 bits no pixel
    // reaches it.
    const int64_t clip = static_cast<int32_t>(ClipValue);
    // A result of 0 means no marking, for ApplyGainPlanes and MarkSaturation alike. The size test
    // here is what allows them to write n map bytes.
    if (n < 1 || SaturationMap.size() < static_cast<size_t>(n) || clip < 1 || clip > 0xFFFF)
        return 0;
    return static_cast<uint16_t>(clip);
}

// Separate marking pass for when pixel values still change after the gain, as with the 3N-line
// compensation. It uses the same limit and lanes as the gain pass.
void CCalibrationMethods::MarkSaturation(const uint16_t* frame, int32_t n)
{
    const uint16_t limit = SaturationLimit(n);
    if (limit == 0)
        return;
    const struct {
        const uint16_t* frame;
        uint8_t* map;
        uint16_t limit;
    } a{frame, SaturationMap.data(), limit};
    const ParallelLanesPair& lanes = Config_->ParallelLanes.Gain;
    RunLaneSlices(lanes.Auto, lanes.Lanes, n, PoolKey, [&a](int32_t start, int32_t count) {
        MarkKernel(a.frame + start, {a.map + start, a.limit}, count);
    });
}
