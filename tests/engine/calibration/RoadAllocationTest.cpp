// After a first frame, a pushed frame allocates nothing on any thread from PushImage to the end of
// OnCorrectFinished: the benchmark's chain, the pairing road, the frames of the pre-offset and gain
// generations (also over earlier gain and defect templates, through every defect worker), the
// factory-template road and a generic defect generation on the portable core's road, with the log
// writing info lines.
#include "tests/support/AllocationCounter.h" // the one file of this executable that includes it

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <typeinfo>
#include <vector>

#include "engine/calibration/CCalibration.h"
#include "portable/PortableCalibration.h"
#include "portable/core/PortableImageInfo.h"
#include "portable/corrections/DoDefectDataByCluster.h"
#include "portable/corrections/DoDefectDataByMark.h"
#include "portable/corrections/DoDefectDataTemporary.h"
#include "portable/corrections/SplitLines.h"
#include "portable/corrections/TemplateApplyingOfGainFactoryAndShading.h"
#include "tests/support/CountingHost.h"
#include "tests/support/TempDir.h"
#include "tests/support/TemplateFixtures.h"
#include "tests/support/TemplateWriter.h"
#include "tests/support/TestPanel.h"

namespace {

constexpr int32_t kWidth = 1100; // above 1,048,576 pixels: the default lanes run on the pool
constexpr int32_t kHeight = 1000;

using QuietHost = testsupport::CountingHost;

struct AllocationRig {
    testsupport::TempDir dir;
    QuietHost host;
    CCalibration engine;
    testsupport::TestPanel panel{kWidth, kHeight, 100};

    // ini is added to calib.ini; params are set over the rig's host parameters.
    explicit AllocationRig(uint32_t mask, const std::string& ini = "", const std::map<int32_t, int32_t>& params = {})
    {
        testsupport::WriteFile(dir.File("calib.ini"),
                               "[offset]\nCfg_Base=100\n[clipping]\nCfg_EnableClipping=1\nCfg_ClippingValue=16000\n" +
                                   ini);
        testsupport::TemplateWriter files(testsupport::TemplateWriter::SubsetDirectory(dir.Path()), kWidth, kHeight,
                                          29);
        const std::vector<int> flat = {1000, 2500, 4000};
        files.Offset(files.OffsetName(), panel.OffsetPlane());
        files.Gain(files.GainName(), panel.GainPlanes(flat), panel.Targets(flat), panel.Targets(flat));
        files.Defect(files.DefectName(), panel.DefectMap());
        host.params = {{HostParamId::ProductCode, 29},
                       {HostParamId::FactoryTemplate, 1},
                       {HostParamId::FullImageWidth, kWidth},
                       {HostParamId::FullImageHeight, kHeight},
                       {HostParamId::FrameCorrectOption, static_cast<int32_t>(mask)}};
        for (const auto& [id, value] : params)
            host.params[id] = value;
        EXPECT_EQ(engine.Initialize(&host, kWidth, kHeight, kWidth, kHeight, dir.WStr().c_str(), nullptr, 2), ErrOk);
        EXPECT_EQ(engine.SetSize(kWidth, kHeight, 0, 0, kWidth, kHeight), ErrOk);
        EXPECT_EQ(engine.PrepareCorrection(mask, 0, false), ErrOk);
    }
    std::filesystem::path GainFile() const
    {
        return testsupport::TemplateWriter::SubsetDirectory(dir.Path()) /
               testsupport::TemplateWriter(dir.Path(), kWidth, kHeight, 29).GainName();
    }
    // status and line: the free-sync report of the frame (255: none).
    void Push(TestFrame& frame, uint32_t type, uint8_t status = 255, uint16_t line = 0)
    {
        ImageInfo info{};
        info.ImageType = type;
        info.FreeSyncExpStatus = status;
        info.FreeSyncExpLine = line;
        engine.PushImage(frame.data(), frame.size() * 2, &info);
    }
    // The path of a portable template of the prepared engine.
    std::string PortablePath(uint32_t code)
    {
        std::string path;
        vexa_calib_portable::TemplatePathQuery query(&path, code, 0, 0, 0, 0);
        engine.Portable->GetTemplatePath(&query, nullptr);
        return path;
    }
};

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
    // A first gain generation: no earlier gain template for the portable gain applier (below).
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
        const int64_t before = rig.host.delivered;
        rig.Push(*k.frame, 0);
        int64_t counted = 0;
        {
            alloc_count::Window window;
            rig.Push(*k.frame, 0);
            counted = window.Count();
        }
        EXPECT_EQ(rig.host.delivered - before, 2 * k.deliveredPerFrame);
        EXPECT_EQ(rig.host.failed, 0);
        EXPECT_EQ(counted, 0) << "delivered per frame " << k.deliveredPerFrame;
    }
}

TEST(RoadAllocation, AGainGenerationOverEarlierTemplatesAllocatesNothingAfterAFirstFrame)
{
    // The portable gain applier (on its lane threads) and each defect worker correct the delivered
    // frames. Free-sync frames report lines from the second frame on, at other rows each frame; that
    // detector has no pre-offset template of its own.
    constexpr uint8_t kLineReport = 4;
    struct Worker {
        const char* name;
        uint32_t mask;
        std::string ini;
        std::map<int32_t, int32_t> params;
        bool (*holds)(vexa_calib_portable::DoDefectData*);
        size_t reportedRows; // rows each counted frame reports
    };
    using namespace vexa_calib_portable;
    const Worker workers[] = {
        {"marked lists",
         CorrectSwPreOffset,
         "",
         {},
         [](DoDefectData* w) { return dynamic_cast<DoDefectDataByMark*>(w) != nullptr; },
         0},
        {"map walk, automatic gain lanes",
         CorrectSwPreOffset,
         "[defect]\nCfg_EnableMarkDefectReferences=0\n[parellel]\nCfg_AutoParellelLanesOfGain=1\n",
         {},
         [](DoDefectData* w) { return typeid(*w) == typeid(DoDefectData); },
         0},
        {"clusters",
         CorrectSwPreOffset,
         "[defect]\nCfg_DefectMethod=2\n",
         {},
         [](DoDefectData* w) { return dynamic_cast<DoDefectDataByCluster*>(w) != nullptr; },
         0},
        {"temporary lines",
         0,
         "",
         {{HostParamId::TriggerMode, 5}, {HostParamId::RowPartHeight, 250}},
         [](DoDefectData* w) { return dynamic_cast<DoDefectDataTemporary*>(w) != nullptr; },
         4},
    };
    for (const Worker& w : workers) {
        SCOPED_TRACE(w.name);
        AllocationRig rig(w.mask, w.ini, w.params);
        ASSERT_EQ(rig.engine.PrepareGenerateGainTemplate(), ErrOk);
        ASSERT_NE(rig.engine.PortableGainApplier, nullptr);
        ASSERT_NE(rig.engine.PortableDefectApplier, nullptr);
        ASSERT_TRUE(w.holds(rig.engine.PortableDefectApplier->Worker(0)));
        PortableImageInfo report{};
        report.freeSyncExpStatus = kLineReport;
        report.freeSyncExpLine = 10;
        std::vector<uint32_t> rows, columns;
        CollectSplitLineDefects(rows, columns, *rig.engine.Fpd, *rig.engine.Portable->GetImageSizeMode(), report);
        ASSERT_EQ(rows.size(), w.reportedRows);
        TestFrame flat = rig.panel.Raw(Scene);
        rig.Push(flat, 0);
        int64_t counted = 0;
        {
            alloc_count::Window window;
            for (uint16_t line = 10; line < 13; ++line)
                rig.Push(flat, 0, kLineReport, line);
            counted = window.Count();
        }
        EXPECT_EQ(rig.host.delivered, 4);
        EXPECT_EQ(rig.host.failed, 0);
        EXPECT_EQ(counted, 0);
    }
}

TEST(RoadAllocation, TheFactoryTemplateRoadAllocatesNothingAfterAFirstFrame)
{
    // The engine's gain step through the factory-and-shading applier: first with the ordinary gain
    // template, then with a shading template and a factory gain.
    const uint32_t mask = CorrectSwPreOffset | CorrectSwGain | CorrectSwDefect;
    AllocationRig rig(mask, "", {{HostParamId::FactoryTemplate, 0}});
    for (const bool shading : {false, true}) {
        SCOPED_TRACE(shading ? "shading and factory gain" : "ordinary gain");
        if (shading) {
            const std::vector<uint16_t> planes(2u * kWidth * kHeight, 2000);
            for (const uint32_t code : {vexa_calib_portable::kTemplateGain, vexa_calib_portable::kTemplateFactoryGain})
                templatetest::GainTemplate(29, kWidth, kHeight, code == vexa_calib_portable::kTemplateGain ? 1 : 2,
                                           {1000, 3000}, 0, code == vexa_calib_portable::kTemplateGain ? 3 : 1, 2097152,
                                           templatetest::U16Bytes(planes))
                    .Write(rig.PortablePath(code));
            // Without the gain step and with it again: the gain template is read anew.
            ASSERT_EQ(rig.engine.PrepareCorrection(CorrectSwPreOffset, 0, false), ErrOk);
            ASSERT_EQ(rig.engine.PrepareCorrection(mask, 0, false), ErrOk);
        }
        ASSERT_NE(rig.engine.Methods->PortableGain, nullptr);
        ASSERT_EQ(rig.engine.Methods->PortableGain->Worker(0)->GetFactoryPlaneCount(), shading ? 2u : 0u);
        TestFrame raw = rig.panel.Raw(Scene);
        TestFrame frame = raw;
        const int64_t before = rig.host.delivered;
        rig.Push(frame, 0);
        frame = raw;
        int64_t counted = 0;
        {
            alloc_count::Window window;
            rig.Push(frame, 0);
            counted = window.Count();
        }
        EXPECT_EQ(rig.host.delivered - before, 2);
        EXPECT_EQ(rig.host.failed, 0);
        EXPECT_EQ(counted, 0);
    }
}

TEST(RoadAllocation, AGenericDefectGenerationAllocatesNothingAfterAFirstFrame)
{
    // ProcessImage on the portable core's road: the defect generator corrects each light frame with
    // the portable offset, gain and defect appliers before it stores it.
    AllocationRig rig(CorrectSwPreOffset, "", {{HostParamId::FactoryTemplate, 0}});
    vexa_calib_portable::GenerationParams request;
    request.template_routine = vexa_calib_portable::kRoutineDefect;
    request.image_series = 3; // defect frames, corrected by the appliers with the series option
    request.defect_series_option = 1;
    request.group_count_of_data = 2;
    request.image_count_of_group = 4;
    ASSERT_EQ(rig.engine.PrepareGeneration(&request), ErrOk);
    TestFrame flat = rig.panel.Raw(Scene);
    const auto bytes = static_cast<uint32_t>(flat.size() * 2);
    ImageInfo info{};
    info.FreeSyncExpStatus = 255;
    ASSERT_EQ(rig.engine.ProcessImage(flat.data(), bytes, &info, true, false), ErrOk);
    const uint32_t applied = AppliedOffsetUnpaired | AppliedGain | AppliedDefect;
    ASSERT_EQ(info.ActualCorrectOption & applied, applied);
    int64_t counted = 0;
    {
        alloc_count::Window window;
        for (int i = 0; i < 2; ++i) {
            ImageInfo next{};
            next.FreeSyncExpStatus = 255;
            rig.engine.ProcessImage(flat.data(), bytes, &next, true, false);
        }
        counted = window.Count();
    }
    EXPECT_EQ(rig.host.delivered, 3);
    EXPECT_EQ(rig.host.failed, 0);
    EXPECT_EQ(counted, 0);
}

} // namespace
