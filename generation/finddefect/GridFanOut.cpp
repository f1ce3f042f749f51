/*
 * Spreads the judging of grid cells over threads and adds up the marks. Each RunOverGridParts
 * overload wraps one rectangle worker in a lambda holding its settings by value, and FanOut does
 * the rest: it checks the arguments, then calls the worker directly for fewer than two runs or
 * gives each run of cells its own thread. The threads share the defect map and the frame, but each
 * counts into a slot of its own. FanOutEither sits in between for the workers that also take pair
 * lists.
 */
#include "generation/finddefect/GridFanOut.h"

#include <span>
#include <vector>

#include "generation/finddefect/GridWorkers.h"
#include "generation/finddefect/PartRuns.h"

namespace finddefect {

namespace {

// The one fan-out: worker(slot, cells) runs once per run of the partition.
template <class Cell, class Worker>
bool FanOut(uint32_t* countOut, const void* map, const void* frame, int32_t stride, const CGridPartition& p,
            std::span<const Cell> cells, Worker&& worker)
{
    // Must come first, since the next check reports its failure through countOut.
    if (countOut == nullptr) {
        return false;
    }
    // A negative Count is taken as 0 before the cast; as a size_t it would become huge and no cell
    // list could satisfy it.
    if (map == nullptr || frame == nullptr || stride == 0 || cells.size() < size_t(p.Count < 0 ? 0 : p.Count)) {
        *countOut = 0;
        return false;
    }
    if (p.PartCount < 2) {
        // A lone run takes the whole span without looking at PartStarts; a PartCount of 0 or less
        // ends up here too.
        worker(countOut, cells);
        return true;
    }
    std::vector<uint32_t> slots(static_cast<size_t>(p.PartCount), 0);
    // The captures by reference hold because RunOnThreads joins its threads before it returns;
    // those joins also complete the slots before they are summed, so no lock is needed.
    const bool ran = RunOnThreads(slots.size(), [&](size_t i) { worker(&slots[i], RunCells(p, cells, int32_t(i))); });
    if (!ran) {
        // Runs that did start have finished by now, so their marks stay in the map although no
        // count is reported.
        return false;
    }
    uint32_t total = 0;
    for (uint32_t s : slots) {
        total += s;
    }
    *countOut = total;
    return true;
}

// The same over whichever array the partition holds.
template <class Worker>
bool FanOutEither(uint32_t* countOut, const void* map, const void* frame, int32_t stride, const CGridPartition& p,
                  Worker&& worker)
{
    if (p.HoldsPairs()) {
        return FanOut(countOut, map, frame, stride, p, std::span<const CGridRectPair>(p.Pairs), worker);
    }
    return FanOut(countOut, map, frame, stride, p, std::span<const CGridRect>(p.Rects), worker);
}

} // namespace

bool RunOverGridParts(uint32_t* countOut, uint8_t* map, const uint16_t* frame, int32_t stride,
                      const CGridPartition& partition, float low, float high, bool excludeMarked,
                      bool repeatWhileMarking, bool populationDeviation, bool doubleCornerFactor)
{
    // Reads the plain list only: with a positive Count and empty Rects, FanOut refuses the
    // partition.
    return FanOut(countOut, map, frame, stride, partition, std::span<const CGridRect>(partition.Rects),
                  [=](uint32_t* slot, std::span<const CGridRect> cells) {
                      GridUniformityWorker(slot, map, frame, stride, cells, low, high, excludeMarked,
                                           repeatWhileMarking, populationDeviation, doubleCornerFactor);
                  });
}

bool RunOverGridParts(uint32_t* countOut, uint8_t* map, const uint16_t* frame, int32_t stride,
                      const CGridPartition& partition, float low, float high, bool excludeMarked, bool skipZeros,
                      bool repeatWhileMarking, bool populationDeviation, float trim, uint8_t varianceMode,
                      const GateRows* gate)
{
    return FanOut(countOut, map, frame, stride, partition, std::span<const CGridRect>(partition.Rects),
                  [=](uint32_t* slot, std::span<const CGridRect> cells) {
                      // The values are positional, so their order must match
                      // FDP_Params_UniformityOfGrid_2; each run builds its own object around its
                      // slot and cells.
                      GridUniformityWorker2(FDP_Params_UniformityOfGrid_2{
                          slot, map, frame, stride, cells, low, high, excludeMarked, skipZeros, repeatWhileMarking,
                          populationDeviation, trim, varianceMode, gate});
                  });
}

bool RunOverGridParts(uint32_t* countOut, uint8_t* map, const uint16_t* frame, int32_t stride,
                      const CGridPartition& partition, float lowFactor, float highFactor, float clipDistance,
                      bool skipMarked, bool repeat, bool populationStd)
{
    return FanOut(countOut, map, frame, stride, partition, std::span<const CGridRect>(partition.Rects),
                  [=](uint32_t* slot, std::span<const CGridRect> cells) {
                      FindDefectInGridRects(slot, map, frame, stride, cells, lowFactor, highFactor, clipDistance,
                                            skipMarked, repeat, populationStd);
                  });
}

bool RunOverGridParts(uint32_t* countOut, uint8_t* map, const float* frame, int32_t stride,
                      const CGridPartition& partition, float lowRatio, float highRatio, bool pairs,
                      float secondLowRatio, float secondHighRatio)
{
    // The auto parameter lets one lambda serve both cell types: the span's element type picks the
    // overload of the worker.
    return FanOutEither(countOut, map, frame, stride, partition, [=](uint32_t* slot, auto cells) {
        FindDefectInGridRectsByMean(slot, map, frame, stride, cells, lowRatio, highRatio, pairs, secondLowRatio,
                                    secondHighRatio);
    });
}

bool RunOverGridParts(uint32_t* countOut, uint8_t* map, const uint16_t* frame, int32_t stride,
                      const CGridPartition& partition, float lowFactor, float highFactor, bool pairs,
                      float secondLowFactor, float secondHighFactor, bool populationStd)
{
    return FanOutEither(countOut, map, frame, stride, partition, [=](uint32_t* slot, auto cells) {
        FindDefectInGridRectPairs(slot, map, frame, stride, cells, lowFactor, highFactor, pairs, secondLowFactor,
                                  secondHighFactor, populationStd);
    });
}

} // namespace finddefect
