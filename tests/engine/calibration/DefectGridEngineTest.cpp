// The engine's grid operations: defect_grid.ini from the work directory, the dump in the log and
// the block-median benchmark's counts.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/calibration/BlockMedianBenchmark.h"
#include "tests/engine/calibration/EngineRig.h"

using enginetest::EngineRig;

namespace {

// Copies the engine's search settings into a separate block, so a test can change grid switches
// without touching the engine's own. Cells of 32 x 16 on the 64 x 48 panel give 2 x 3 = 6 zones.
std::unique_ptr<FindDefectConfig> RunBlock(const FindDefectConfig& from)
{
    auto cfg = std::make_unique<FindDefectConfig>();
    cfg->CopyFrom(from);
    cfg->Width = EngineRig::kWidth;
    cfg->Height = EngineRig::kHeight;
    for (int k : {1, 3, 5}) {
        cfg->GridLengthX[k] = 32;
        cfg->GridLengthY[k] = 16;
    }
    return cfg;
}

} // namespace

TEST(DefectGridEngine, ReadsTheWorkDirectoryGridOnlyWhenEnabledAndDumpsTheZones)
{
    EngineRig rig;
    ASSERT_EQ(rig.Init(nullptr, 3), 0);
    // The file is in place before the first load, so the 6 zones found there show that it is
    // ignored while the switch is off.
    testsupport::WriteFile(rig.dir.File("defect_grid.ini"),
                           "[basic]\nGroups=1\n[group1]\nWidth=64\nHeight=48\nCountAX=2\nCountAY=1\nAX2=10\n");
    auto cfg = RunBlock(rig.engine->FindDefect);
    ASSERT_TRUE(rig.engine->LoadDefectGridIni(*cfg, 64, 48, 256, 256, 0));
    EXPECT_EQ(cfg->Partitions[0].Count, 6); // the configured 32 x 16 grid
    cfg->Cfg_EnableReadGridFromFile = true;
    ASSERT_TRUE(rig.engine->LoadDefectGridIni(*cfg, 64, 48, 256, 256, 0));
    // Loading again into the same block replaces the old layout. AX2=10 starts the second column
    // zone at 10, giving columns 0 to 9 and 10 to 63.
    EXPECT_EQ(cfg->Partitions[0].Count, 2);

    auto target = RunBlock(rig.engine->FindDefect);
    ASSERT_TRUE(rig.engine->SetUpDefectGridRects(*cfg, *target));
    rig.engine->DumpDefectGridRects(*target);
    const std::string log = rig.LogText();
    EXPECT_NE(log.find("#1 (0,0,63,47)=2= (0,0,9,47)(10,0,63,47)"), std::string::npos);
    EXPECT_NE(log.find("#2 (0,0,63,47)=2= (0,0,9,47&0,0,9,47)(10,0,63,47&10,0,63,47)"), std::string::npos);
    // Six layouts are dumped, each with the two zones from the file.
    EXPECT_EQ(enginetest::CountOf(log, "=2= "), 6u);
}

TEST(DefectGridEngine, BenchmarkAddsOneRunToEachRoutine)
{
    EngineRig rig;
    // The totals may already hold earlier runs, so only the difference is checked.
    const BlockMedianBenchmarkTotals before = BlockMedianBenchmarkResults();
    rig.engine->BenchmarkBlockMedian();
    rig.engine->BenchmarkBlockMedian();
    const BlockMedianBenchmarkTotals after = BlockMedianBenchmarkResults();
    EXPECT_EQ(after.fanOutRuns, before.fanOutRuns + 2);
    EXPECT_EQ(after.tileRuns, before.tileRuns + 2);
    EXPECT_GE(after.fanOutMs, before.fanOutMs);
}
