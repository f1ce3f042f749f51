#pragma once
// Process-wide results of CCalibration::BenchmarkBlockMedian: runs and total milliseconds of the
// u32 block-median fan-out and of CGainArithBaseT. They only grow.
#include <cstdint>

struct BlockMedianBenchmarkTotals {
    uint64_t fanOutRuns = 0;
    uint64_t fanOutMs = 0;
    uint64_t tileRuns = 0;
    uint64_t tileMs = 0;
};

BlockMedianBenchmarkTotals BlockMedianBenchmarkResults();
