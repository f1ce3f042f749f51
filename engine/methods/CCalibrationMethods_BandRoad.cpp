// The offset pass with a multi-point gain as the one-pass chain runs it: the offset, the gain and the
// saturation marks, the copy of the pixels a defect repair will read, the clipping and the sums of the
// frame means, chunk by chunk in one lane run, so each pixel is read from memory and written once;
// and the write-back of the repaired pixels after the repair.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "engine/kernels/ImageStatistics.h"
#include "engine/kernels/Kernels.h"
#include "engine/kernels/Lanes.h"
#include "engine/methods/CCalibrationMethods.h"

using kernels::BitDepthMaximum;
using kernels::ClipKernel;
using kernels::OffsetMultiGainKernel;
using kernels::RunLaneSlices;
using kernels::SaturationMark;
using kernels::StreamCopy16;
using kernels::StreamCopy8;
using kernels::StreamFence;
using kernels::SumOfRegionInFrameRun16;

namespace {

// Pixels of one chunk of the pass: its corrected pixels and marks (96 KB) stay in the lane's
// second-level cache until they are written, and the processor's prefetchers follow each input
// for that many pixels before the lane moves on.
constexpr int32_t kBandChunk = 32768;

} // namespace

void CCalibrationMethods::RunBandPass(uint16_t* frame, const uint16_t* source, const uint16_t* offset,
                                      const GainRecord& gain, int32_t n, bool mapFits, BandPass& band)
{
    // The marks take the limit of the frame before this frame's clipping sets it, as the stepwise
    // gain does.
    const uint16_t markLimit = SaturationLimit(n);
    int64_t limit = 0;
    if (band.clipping)
        limit = TakeClippingLimit(band.clipValue, -1);
    const bool clips = limit >= 1;
    const uint8_t depth = DepthArg();
    band.clipLimit =
        clips ? std::min<uint16_t>(BitDepthMaximum(depth), static_cast<uint16_t>(std::min<int64_t>(limit, 0xFFFF)))
              : uint16_t{0};
    struct {
        uint16_t* frame;
        const uint16_t* source;
        const uint16_t* offset;
        const uint16_t* planes;
        const uint16_t* targets;
        uint8_t* map;
        const BandPass* band;
        std::atomic<uint64_t> sums[2];
        int32_t n;
        uint32_t width;
        uint16_t points;
        uint16_t markLimit;
        uint16_t clip;
        uint16_t base;
        uint8_t depth;
        uint8_t method;
    } a{frame,
        source != nullptr ? source : frame,
        offset,
        gain.Planes.data(),
        gain.TargetLevels.data(),
        mapFits ? SaturationMap.data() : nullptr,
        &band,
        {0, 0},
        n,
        static_cast<uint32_t>(Width),
        gain.PointCount,
        markLimit,
        band.clipLimit,
        BaseArg(),
        depth,
        static_cast<uint8_t>(Config_->MethodOfMultiGain)};
    const ParallelLanesPair& lanes = Config_->ParallelLanes.OffsetAndGain;
    // The lanes take the chunks in turn rather than one slice each, so a lane held up by the machine
    // does not hold up the frame; every chunk gives the same pixels whichever lane corrects it.
    std::atomic<int32_t> next{0};
    const int32_t chunks = (n + kBandChunk - 1) / kBandChunk;
    RunLaneSlices(lanes.Auto, lanes.Lanes, n, PoolKey, [&a, &next, chunks](int32_t, int32_t) {
        const BandPass& b = *a.band;
        const uint32_t* kept = b.kept;
        uint64_t sums[2] = {0, 0};
        // Each chunk is corrected, marked and clipped on the lane's stack, then written once with stores
        // that do not read the frame and the map in first.
        alignas(64) uint16_t out[kBandChunk];
        alignas(64) uint8_t marks[kBandChunk];
        for (int32_t chunk = next.fetch_add(1, std::memory_order_relaxed); chunk < chunks;
             chunk = next.fetch_add(1, std::memory_order_relaxed)) {
            const int32_t at = chunk * kBandChunk;
            const int32_t c = std::min(kBandChunk, a.n - at);
            uint32_t k =
                static_cast<uint32_t>(std::lower_bound(kept, kept + b.keptCount, static_cast<uint32_t>(at)) - kept);
            if (a.map != nullptr)
                std::memset(marks, 0, static_cast<size_t>(c));
            const SaturationMark mark{a.map != nullptr && a.markLimit >= 1 ? marks : nullptr, a.markLimit};
            OffsetMultiGainKernel(out, a.source + at, a.offset + at, a.points, a.planes + at, a.targets, a.depth,
                                  a.base, c, a.n, a.method, mark);
            // The pixels the repair reads, before the clipping.
            const uint32_t end = static_cast<uint32_t>(at + c);
            for (; k < b.keptCount && kept[k] < end; ++k)
                b.keptValues[k] = out[kept[k] - static_cast<uint32_t>(at)];
            if (a.clip != 0)
                ClipKernel(out, out, a.depth, a.clip, c);
            for (int r = 0; r < 2; ++r) {
                const BandPass::Region& g = b.regions[r];
                if (g.valid)
                    sums[r] += SumOfRegionInFrameRun16(out, a.width, g.x1, g.y1, g.x2, g.y2, static_cast<uint64_t>(at),
                                                       static_cast<uint64_t>(c));
            }
            StreamCopy16(a.frame + at, out, c);
            if (a.map != nullptr)
                StreamCopy8(a.map + at, marks, c);
        }
        StreamFence();
        for (int r = 0; r < 2; ++r)
            a.sums[r].fetch_add(sums[r], std::memory_order_relaxed);
    });
    band.sums[0] = a.sums[0].load();
    band.sums[1] = a.sums[1].load();
    band.done = true;
}

void CCalibrationMethods::WriteBandRepairs(uint16_t* frame, const uint32_t* pixels, const uint32_t* written,
                                           const uint16_t* values, const uint16_t* before, uint32_t count,
                                           const BandPass& band, uint64_t (&sums)[2])
{
    const int32_t n = PixelCount();
    if (frame == nullptr || count == 0 || n < 1 || Width < 1)
        return;
    struct {
        uint16_t* frame;
        const uint32_t* pixels;
        const uint32_t* written;
        const uint16_t* values;
        const uint16_t* before;
        uint32_t count;
        uint64_t width;
        const BandPass* band;
        std::atomic<int64_t> changes[2];
    } a{frame, pixels, written, values, before, count, static_cast<uint64_t>(Width), &band, {0, 0}};
    // Each lane takes the repaired pixels within its slice of the frame: the stores miss the caches
    // (the pass streamed the frame past them), so they are spread over the lanes.
    const ParallelLanesPair& lanes = Config_->ParallelLanes.OffsetAndGain;
    RunLaneSlices(lanes.Auto, lanes.Lanes, n, PoolKey, [&a](int32_t start, int32_t size) {
        const BandPass& b = *a.band;
        auto firstAtOrAbove = [&a](uint32_t pixel) {
            return static_cast<uint32_t>(std::partition_point(a.written, a.written + a.count,
                                                              [&a, pixel](uint32_t w) { return a.pixels[w] < pixel; }) -
                                         a.written);
        };
        const uint32_t end = firstAtOrAbove(static_cast<uint32_t>(start) + static_cast<uint32_t>(size));
        uint32_t i = firstAtOrAbove(static_cast<uint32_t>(start));
        if (i >= end)
            return;
        int64_t changes[2] = {0, 0};
        // The pixels ascend: their row follows without a division per pixel.
        uint64_t y = a.pixels[a.written[i]] / a.width;
        uint64_t rowStart = y * a.width;
        for (; i < end; ++i) {
            const uint32_t pixel = a.pixels[a.written[i]];
            uint16_t v = a.values[a.written[i]];
            if (b.clipLimit != 0 && v > b.clipLimit)
                v = b.clipLimit;
            if (v == a.before[i])
                continue;
            while (pixel >= rowStart + a.width) {
                rowStart += a.width;
                ++y;
            }
            const uint64_t x = pixel - rowStart;
            for (int r = 0; r < 2; ++r) {
                const BandPass::Region& g = b.regions[r];
                if (g.valid && y >= g.y1 && y <= g.y2 && x >= g.x1 && x <= g.x2)
                    changes[r] += static_cast<int64_t>(v) - static_cast<int64_t>(a.before[i]);
            }
            a.frame[pixel] = v;
        }
        for (int r = 0; r < 2; ++r)
            a.changes[r].fetch_add(changes[r], std::memory_order_relaxed);
    });
    for (int r = 0; r < 2; ++r)
        sums[r] = static_cast<uint64_t>(static_cast<int64_t>(sums[r]) + a.changes[r].load());
}
