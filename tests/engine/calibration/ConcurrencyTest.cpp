// Engines of one process driven from threads of their own.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/calibration/EngineRig.h"

using enginetest::EngineRig;

TEST(Concurrency, TwoEnginesRunTheirLifeCyclesSideBySide)
{
    constexpr int kRounds = 15;
    EngineRig rigs[2];
    // Different settings per engine, so the two threads do not run identical configurations.
    rigs[0].WriteCalib("[ghost]\nCfg_EnableGhost=1\n");
    rigs[1].WriteCalib("[else]\nCfg_EnableDynLag=1\nCfg_DynLagKeyFrameCnt=2\n");
    // Each thread adds only to its own element, and the main thread reads them after the joins, so
    // no lock is needed.
    int failures[2] = {0, 0};

    auto run = [&](int i) {
        EngineRig& rig = rigs[i];
        for (int round = 0; round < kRounds; ++round) {
            failures[i] += rig.Init(i == 0 ? L"A" : L"B") != ErrOk;
            // The width shrinks from 40 to 26 over the 15 rounds, so each round sets a new size.
            failures[i] += rig.engine->SetSize(64, 48, 4, 4, 40 - round, 30) != ErrOk;
            failures[i] += rig.engine->SwitchSubset(L"C") != ErrOk;
            failures[i] += rig.engine->SetLogLevel(2) != ErrOk;
            failures[i] += rig.engine->PrepareGenerateGridTemplate() != ErrOk;
            rig.engine->AbortOperation();
            rig.engine->Uninitialize();
        }
    };
    std::thread first(run, 0);
    std::thread second(run, 1);
    first.join();
    second.join();

    EXPECT_EQ(failures[0], 0);
    EXPECT_EQ(failures[1], 0);
    for (EngineRig& rig : rigs) {
        // Exactly 15 in each rig's log: a lost line or one from the other engine would change the
        // count.
        EXPECT_EQ(enginetest::CountOf(rig.LogText(), "Initialized."), static_cast<size_t>(kRounds));
        EXPECT_EQ(rig.engine->State, StateUninitialized);
    }
}
