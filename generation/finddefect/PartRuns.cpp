/*
 * Works out how many runs a cell list gets and where each begins.
 */
#include "generation/finddefect/PartRuns.h"

namespace finddefect {

std::vector<int32_t> PartStarts(int32_t count, int32_t partCount)
{
    const int32_t parts = partCount < 1 ? 1 : partCount;
    std::vector<int32_t> starts(static_cast<size_t>(parts));
    const int64_t n = count < 0 ? 0 : count;
    int64_t s = 0;
    for (int32_t i = 0; i < parts; ++i) {
        starts[size_t(i)] = static_cast<int32_t>(s);
        // Dividing what is left by the runs left pushes the remainder to the end: 10 cells in 4
        // runs give sizes 2, 2, 3, 3.
        s += (n - s) / (parts - i);
    }
    return starts;
}

int32_t RunCountFor(int32_t count, int32_t maxThreads)
{
    return maxThreads < 2 || maxThreads > count ? 1 : maxThreads;
}

} // namespace finddefect
