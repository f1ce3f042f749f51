// After a first frame, a pushed frame allocates nothing on any thread from PushImage to the end of
// OnCorrectFinished: the benchmark's chain, the pairing road and the frames of the pre-offset and
// gain generations, with the log writing info lines.
#include "tests/support/AllocationCounter.h" // the one file of this executable that includes it

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/calibration/CCalibration.h"
#include "tests/support/CountingHost.h"
#include "tests/support/TempDir.h"
#include "tests/support/TemplateWriter.h"
#include "tests/support/TestPanel.h"

namespace {

// Measures heap allocations while a warmed-up engine handles a frame. AllocationRig writes a full
// template set for a synthetic panel and prepares the engine with the mask under test. A test then
// pushes once outside the counting window, so that first-use buffers are already there, and again
// inside it. Counts are read while the window is open and checked after it closes, which keeps the
// checks' own allocations out. Deliveries are checked as well, since a frame that was dropped
// could also show a count of zero.
constexpr int32_t kWidth = 1100; // above 1,048,576 pixels: the default lanes run on the pool
constexpr int32_t kHeight = 1000;

using QuietHost = testsupport::CountingHost;

// The engine is given a pointer to the host, so the host is declared first and destroyed after it.
// Calibration text, templates and host values must all be in place before Initialize and
// PrepareCorrection use them.
struct AllocationRig {
    testsupport::TempDir dir;
    QuietHost host;
    CCalibration engine;
    testsupport::TestPanel panel{kWidth, kHeight, 100};

    explicit AllocationRig(uint32_t mask)
    {
        testsupport::WriteFile(dir.File("calib.ini"),
                               "[offset]\nCfg_Base=100\n[clipping]\nCfg_EnableClipping=1\nCfg_ClippingValue=16000\n");
        // The product code 29 matches the one the host reports below.
        testsupport::TemplateWriter files(testsupport::TemplateWriter::SubsetDirectory(dir.Path()), kWidth, kHeight,
                                          29);
        // Three flat levels, so the gain template has three planes with their targets.
        const std::vector<int> flat = {1000, 2500, 4000};
        files.Offset(files.OffsetName(), panel.OffsetPlane());
        files.Gain(files.GainName(), panel.GainPlanes(flat), panel.Targets(flat), panel.Targets(flat));
        files.Defect(files.DefectName(), panel.DefectMap());
        host.params = {{HostParamId::ProductCode, 29},
                       {HostParamId::FactoryTemplate, 1},
                       {HostParamId::FullImageWidth, kWidth},
                       {HostParamId::FullImageHeight, kHeight},
                       {HostParamId::FrameCorrectOption, static_cast<int32_t>(mask)}};
        EXPECT_EQ(engine.Initialize(&host, kWidth, kHeight, kWidth, kHeight, dir.WStr().c_str(), nullptr, 2), ErrOk);
        EXPECT_EQ(engine.SetSize(kWidth, kHeight, 0, 0, kWidth, kHeight), ErrOk);
        EXPECT_EQ(engine.PrepareCorrection(mask, 0, false), ErrOk);
    }
    std::filesystem::path GainFile() const
    {
        // This second writer serves only to obtain the file name; the directory comes from
        // SubsetDirectory.
        return testsupport::TemplateWriter::SubsetDirectory(dir.Path()) /
               testsupport::TemplateWriter(dir.Path(), kWidth, kHeight, 29).GainName();
    }
    void Push(TestFrame& frame, uint32_t type)
    {
        ImageInfo info{};
        info.ImageType = type;
        info.FreeSyncExpStatus = 255;
        engine.PushImage(frame.data(), frame.size() * 2, &info);
    }
};

// Brightness rises along both axes, from 1500 at the top left to 1500 + 1099 + 1998 = 4597 at the
// bottom right, which stays below the clipping value of 16000.
double Scene(int y, int x)
{
    return 1500.0 + x + 2.0 * y;
}

TEST(RoadAllocation, TheBenchmarksChainAllocatesNothingAfterAFirstFrame)
{
    AllocationRig rig(CorrectSwPreOffset | CorrectSwGain | CorrectSwDefect);
    TestFrame raw = rig.panel.Raw(Scene);
    TestFrame frame = raw;
    rig.Push(frame, 0);
    ASSERT_EQ(rig.host.delivered, 1);
    // Restores the raw pixels, so the second push gets the same input as the first. The copy is
    // made before the window opens and is not counted.
    frame = raw;
    int64_t counted = 0;
    {
        alloc_count::Window window;
        rig.Push(frame, 0);
        counted = window.Count();
    }
    EXPECT_EQ(rig.host.delivered, 2);
    EXPECT_EQ(rig.host.failed, 0);
    EXPECT_EQ(counted, 0);
}

TEST(RoadAllocation, ThePairingRoadAllocatesNothingAfterAFirstPair)
{
    AllocationRig rig(CorrectPairedDark | CorrectSwGain | CorrectSwDefect);
    TestFrame light = rig.panel.Raw(Scene);
    TestFrame dark = rig.panel.Dark();
    rig.Push(light, ImageTypePairLight);
    rig.Push(dark, 0);
    ASSERT_EQ(rig.host.delivered, 1);
    int64_t counted = 0;
    {
        // The window covers both pushes of the pair, so work done when the light frame arrives is
        // counted as well as the correction on the dark one. A pair makes one delivery.
        alloc_count::Window window;
        rig.Push(light, ImageTypePairLight);
        rig.Push(dark, 0);
        counted = window.Count();
    }
    EXPECT_EQ(rig.host.delivered, 2);
    EXPECT_EQ(rig.host.failed, 0);
    EXPECT_EQ(counted, 0);
}

TEST(RoadAllocation, GenerationFramesAllocateNothingAfterAFirstFrame)
{
    AllocationRig rig(CorrectSwPreOffset);
    // A first gain generation: no earlier gain template that the portable gain applier would apply to
    // the delivered frames (its part threads allocate).
    ASSERT_TRUE(std::filesystem::remove(rig.GainFile()));
    TestFrame dark = rig.panel.Dark();
    TestFrame flat = rig.panel.Raw(Scene);
    struct Kind {
        int (CCalibration::*prepare)();
        TestFrame* frame;
        int64_t deliveredPerFrame; // summed pre-offset frames are not handed back
    };
    for (const Kind& k : {Kind{&CCalibration::PrepareGeneratePreOffsetTemplate, &dark, 0},
                          Kind{&CCalibration::PrepareGenerateGainTemplate, &flat, 1}}) {
        ASSERT_EQ((rig.engine.*k.prepare)(), ErrOk);
        // The host's counter runs on across both kinds, so the check uses the difference.
        const int64_t before = rig.host.delivered;
        // The first frame after a preparation stays uncounted, as it may set up buffers for this
        // kind.
        rig.Push(*k.frame, 0);
        int64_t counted = 0;
        {
            alloc_count::Window window;
            rig.Push(*k.frame, 0);
            counted = window.Count();
        }
        // Two frames were pushed since the count was taken: 0 deliveries for the pre-offset kind,
        // 2 for the gain kind.
        EXPECT_EQ(rig.host.delivered - before, 2 * k.deliveredPerFrame);
        EXPECT_EQ(rig.host.failed, 0);
        EXPECT_EQ(counted, 0) << "delivered per frame " << k.deliveredPerFrame;
    }
}

} // namespace
