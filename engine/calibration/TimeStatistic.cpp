// Performance-counter timers and the per-operation time statistics.
#include "engine/calibration/TimeStatistic.h"

#include <cinttypes>
#include <cstdio>

#include "platform/Clock.h"

namespace {

// Measures elapsed time with the performance counter and sorts millisecond samples into buckets
// with these upper limits. A PerfTimer is begun, optionally ended and read by QpcElapsedMs;
// AddTimeSample then adds the result to an entry's sum, total and bucket. The limits must stay
// ascending, because the first one that fits takes the sample.
constexpr uint32_t kBucketLimits[TimeStatistic::kBuckets] = {1, 5, 10, 25, 50, 100, 250, 500, 1000};
// Indexed by the statistic's number, so the order must match the Time constants.
constexpr const char* kNames[TimeStatistic::kEntries] = {
    "prepare-correction", "push-image", "correct-finish", "do-offset", "do-gain", "do-defect",
};

} // namespace

void PerfTimer::Begin()
{
    Frequency = static_cast<int64_t>(platform::PerfFrequency());
    Start = static_cast<int64_t>(platform::PerfCounter());
    Stopped = false;
}

void PerfTimer::End()
{
    Stop = static_cast<int64_t>(platform::PerfCounter());
    Stopped = true;
}

uint32_t QpcElapsedMs(const PerfTimer& timer)
{
    if (timer.Frequency <= 0)
        return 0;
    // A timer that is still running is read against the current counter and keeps running.
    const int64_t end = timer.Stopped ? timer.Stop : static_cast<int64_t>(platform::PerfCounter());
    const int64_t d = end - timer.Start;
    // Both divisions round down: at 10 MHz, 123456 ticks give 12345 us and so 12 ms.
    const int64_t us = d * 1000000 / timer.Frequency;
    return static_cast<uint32_t>(us / 1000);
}

const char* TimeStatisticName(uint32_t index)
{
    return index < TimeStatistic::kEntries ? kNames[index] : "";
}

void AddTimeSample(TimeStatistic& stats, uint32_t index, uint32_t milliseconds)
{
    if (index >= TimeStatistic::kEntries)
        return;
    stats.Sums[index] += milliseconds;
    // The slot after the last bucket holds the total.
    stats.Counts[index][TimeStatistic::kBuckets] += 1;
    for (int k = 0; k < TimeStatistic::kBuckets; ++k) {
        // Buckets are not cumulative: 30 ms goes past 25 and counts under 50 only. A sample of
        // 1200 ms fits none and shows only in the sum and the total.
        if (milliseconds <= kBucketLimits[k]) {
            stats.Counts[index][k] += 1;
            break;
        }
    }
}

void ResetTimeEntry(TimeStatistic& stats, uint32_t index)
{
    if (index >= TimeStatistic::kEntries)
        return;
    stats.Sums[index] = 0;
    // Covers the total's slot as well as the buckets.
    for (uint32_t& count : stats.Counts[index])
        count = 0;
}

std::string FormatTimeStatistic(const TimeStatistic& stats, uint32_t index)
{
    if (index >= TimeStatistic::kEntries)
        return {};
    const uint32_t* c = stats.Counts[index];
    char line[256];
    // The labels repeat kBucketLimits by hand, so a changed limit has to be changed here too. The
    // first pair is the sum and the sample count, not an average.
    std::snprintf(line, sizeof line,
                  "Time statistic of %s <%" PRIu64 "/%u,1:%u,5:%u,10:%u,25:%u,50:%u,100:%u,250:%u,"
                  "500:%u,1000:%u>",
                  kNames[index], stats.Sums[index], c[TimeStatistic::kBuckets], c[0], c[1], c[2], c[3], c[4], c[5],
                  c[6], c[7], c[8]);
    return line;
}
