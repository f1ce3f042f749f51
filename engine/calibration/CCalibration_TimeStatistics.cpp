// The six time statistics and their report.
#include "engine/calibration/CCalibration.h"

// Collects operation times in Config.TimeStatistics and writes them to the log. Samples count only
// for enabled entries, while resets ignore that switch.
void CCalibration::AddTimeStatistic(uint32_t index, uint32_t milliseconds)
{
    if (index >= TimeStatistic::kEntries || !Config.TimeStatisticEnabled(index))
        return;
    AddTimeSample(Config.TimeStatistics, index, milliseconds);
}

void CCalibration::ResetTimeStatistic(uint32_t index)
{
    ResetTimeEntry(Config.TimeStatistics, index);
}

void CCalibration::ResetTimeStatisticsExcept(uint32_t index)
{
    for (uint32_t i = 0; i < TimeStatistic::kEntries; ++i)
        if (i != index)
            ResetTimeEntry(Config.TimeStatistics, i);
}

// The caller must have begun prepareTimer. Its sample is added before the report, so the printed
// lines include it.
void CCalibration::ReportTimeStatistics(PerfTimer& prepareTimer)
{
    if (Config.TimeStatisticEnabled(TimePrepareCorrection)) {
        prepareTimer.End();
        const uint32_t ms = QpcElapsedMs(prepareTimer);
        AddTimeStatistic(TimePrepareCorrection, ms);
        Log.info("Time consuming of last %s:%ums.", TimeStatisticName(TimePrepareCorrection), ms);
    }
    // The level is tested first to avoid building text that would not be logged.
    for (uint32_t i = 0; i < TimeStatistic::kEntries; ++i)
        if (Config.TimeStatisticEnabled(i) && Log.Enabled(LogLevel::Info))
            Log.info("%s", FormatTimeStatistic(Config.TimeStatistics, i).c_str());
    // The other entries start afresh after a report, while the prepare-correction entry keeps
    // adding up across preparations.
    ResetTimeStatisticsExcept(TimePrepareCorrection);
}
