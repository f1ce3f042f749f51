// The six time statistics: buckets, switches, resets and the report.
#include <string>

#include <gtest/gtest.h>

#include "engine/calibration/TimeStatistic.h"
#include "tests/engine/calibration/EngineRig.h"

using enginetest::CountOf;
using enginetest::EngineRig;

TEST(TimeStatistics, SamplesFallIntoTheFirstBucketThatHoldsThem)
{
    struct Case {
        uint32_t ms;
        int bucket; // -1: none
    };
    // The upper bounds belong to their buckets: 5 ms is in bucket 1 (up to 5) and 6 ms in bucket 2
    // (up to 10). Above 1000 ms no bucket takes the sample.
    const Case cases[] = {{0, 0},   {1, 0},   {2, 1},   {5, 1},   {6, 2},    {25, 3},    {26, 4},
                          {100, 5}, {250, 6}, {251, 7}, {500, 7}, {1000, 8}, {1001, -1}, {90000, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        TimeStatistic stats;
        AddTimeSample(stats, TimeDoGain, c.ms);
        // Samples beyond the last bucket still count in the sum and in the total. The total sits
        // in the slot after the buckets, at index kBuckets.
        EXPECT_EQ(stats.Sums[TimeDoGain], c.ms);
        EXPECT_EQ(stats.Counts[TimeDoGain][TimeStatistic::kBuckets], 1u);
        for (int k = 0; k < TimeStatistic::kBuckets; ++k)
            EXPECT_EQ(stats.Counts[TimeDoGain][k], k == c.bucket ? 1u : 0u) << "bucket " << k;
    }
}

TEST(TimeStatistics, SwitchesAndIndices)
{
    CCalibration engine;
    // The engine is not initialised; for adding a sample only the switch of the entry matters.
    engine.Config.EnableTimeStatisticOfPushImage = true;
    engine.AddTimeStatistic(TimePushImage, 3);
    engine.AddTimeStatistic(TimeDoOffset, 3); // switched off
    // Valid indices are 0 to 5, so 6 is the first one past the end, and the next call tries the
    // largest value. Both must be dropped without writing outside the arrays.
    engine.AddTimeStatistic(6, 3);            // no such entry
    engine.AddTimeStatistic(0xFFFFFFFFu, 3);
    // This is a reference to the engine's own statistics, so it also shows the assignment and the
    // reset further down.
    const TimeStatistic& s = engine.Config.TimeStatistics;
    EXPECT_EQ(s.Sums[TimePushImage], 3u);
    EXPECT_EQ(s.Sums[TimeDoOffset], 0u);
    engine.ResetTimeStatistic(99); // ignored
    EXPECT_EQ(s.Sums[TimePushImage], 3u);

    // The entries are filled through AddTimeSample, which knows no switches. AddTimeStatistic
    // would drop the samples of every entry that is switched off.
    TimeStatistic stats;
    for (uint32_t i = 0; i < TimeStatistic::kEntries; ++i)
        AddTimeSample(stats, i, 10);
    engine.Config.TimeStatistics = stats;
    engine.ResetTimeStatisticsExcept(TimePrepareCorrection);
    EXPECT_EQ(s.Sums[TimePrepareCorrection], 10u);
    EXPECT_EQ(s.Counts[TimePrepareCorrection][TimeStatistic::kBuckets], 1u);
    // Starting at 1 relies on TimePrepareCorrection being entry 0, the one that was kept.
    for (uint32_t i = 1; i < TimeStatistic::kEntries; ++i) {
        EXPECT_EQ(s.Sums[i], 0u);
        EXPECT_EQ(s.Counts[i][TimeStatistic::kBuckets], 0u);
    }
}

TEST(TimeStatistics, ReportLine)
{
    TimeStatistic stats;
    AddTimeSample(stats, TimeCorrectFinish, 1);
    AddTimeSample(stats, TimeCorrectFinish, 7);
    AddTimeSample(stats, TimeCorrectFinish, 4000);
    // The line starts with sum and number of samples: 1 + 7 + 4000 = 4008 in 3. The buckets add up
    // to only 2, because 4000 ms fits none of them.
    EXPECT_EQ(FormatTimeStatistic(stats, TimeCorrectFinish),
              "Time statistic of correct-finish <4008/3,1:1,5:0,10:1,25:0,50:0,100:0,250:0,500:0,"
              "1000:0>");
}

TEST(TimeStatistics, ElapsedMilliseconds)
{
    PerfTimer t;
    EXPECT_EQ(QpcElapsedMs(t), 0u); // never started
    // At 10,000,000 ticks a second, 12,345,678 ticks are 1234.5678 ms, and the fraction is cut
    // off, not rounded.
    t.Frequency = 10'000'000;
    t.Start = 5;
    t.Stop = 5 + 12'345'678;
    t.Stopped = true;
    EXPECT_EQ(QpcElapsedMs(t), 1234u);
    // The timer is used again. If the old span were kept, its 1234 ms would fail the limit below.
    t.Begin();
    t.End();
    EXPECT_LT(QpcElapsedMs(t), 1000u);
}

TEST(TimeStatistics, ReportShowsOnlyTheSwitchedEntriesAndStartsThemAgain)
{
    EngineRig rig;
    ASSERT_EQ(rig.Init(), ErrOk);
    CCalibration& e = *rig.engine;
    e.Config.EnableTimeStatisticOfPushImage = true;
    e.AddTimeStatistic(TimePushImage, 2);
    PerfTimer timer;
    timer.Begin();
    e.ReportTimeStatistics(timer);
    // Added after the first report. Had that report not cleared the entry, the second line would
    // read 32/2 instead of 30/1.
    e.AddTimeStatistic(TimePushImage, 30);
    e.ReportTimeStatistics(timer);

    const std::string log = rig.LogText();
    // Two reports give two lines, as push-image is the only entry switched on.
    EXPECT_EQ(CountOf(log, "Time statistic of "), 2u);
    EXPECT_NE(log.find("Time statistic of push-image <2/1,1:0,5:1,"), std::string::npos);
    EXPECT_NE(log.find("Time statistic of push-image <30/1,1:0,5:0,10:0,25:0,50:1,"), std::string::npos);
    EXPECT_EQ(log.find("Time consuming of last"), std::string::npos);

    e.Config.EnableTimeStatisticOfPrepareCorrection = true;
    timer.Begin();
    e.ReportTimeStatistics(timer);
    EXPECT_NE(rig.LogText().find("Time consuming of last prepare-correction:"), std::string::npos);
    // The report itself adds the timer's span as a sample of prepare-correction, and the entry
    // still holds it afterwards, while push-image starts again after a report.
    EXPECT_EQ(e.Config.TimeStatistics.Counts[TimePrepareCorrection][TimeStatistic::kBuckets], 1u);
}
