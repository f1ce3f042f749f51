#pragma once
// Performance-counter timers and the six per-operation time statistics kept in the configuration.
#include <cstdint>
#include <string>

#include "settings/CalibrationConfig.h"

// A timer on the performance counter.
struct PerfTimer {
    int64_t Frequency = 0;
    int64_t Start = 0;
    int64_t Stop = 0;
    bool Stopped = true;

    void Begin();
    void End();
};

// Elapsed milliseconds: (d x 1000000 / frequency) / 1000 with d the stopped span, or the span up to
// now while running; cut to 32 bits. 0 for a timer that never read its frequency.
uint32_t QpcElapsedMs(const PerfTimer& timer);

// Indices and report names of the six statistics.
enum TimeStatisticIndex : uint32_t {
    TimePrepareCorrection = 0,
    TimePushImage = 1,
    TimeCorrectFinish = 2,
    TimeDoOffset = 3,
    TimeDoGain = 4,
    TimeDoDefect = 5,
};
const char* TimeStatisticName(uint32_t index);

// One sample into entry index; entries other than 0 to 5 are ignored. The caller tests the switch.
void AddTimeSample(TimeStatistic& stats, uint32_t index, uint32_t milliseconds);
// Clears entry index (sum, buckets, count); other indices are ignored.
void ResetTimeEntry(TimeStatistic& stats, uint32_t index);
// "Time statistic of %s <sum/count,1:..,1000:..>" for entry index.
std::string FormatTimeStatistic(const TimeStatistic& stats, uint32_t index);
