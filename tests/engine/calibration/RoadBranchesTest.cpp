// Branches of the frame road and of the post-correction that depend on the product, the host's
// parameters and the algorithm library: the Ostrel column, product 58's exposure counting, the
// pre-exposure frame, the stage clipping methods, the splice gain fallback, the library finishing
// steps, the automatic stop and the mean values a generation frame brings along.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/engine/calibration/FrameRoadRig.h"

namespace enginetest {
namespace {

using Frame = std::vector<uint16_t>;

constexpr size_t kPixels = 64 * 48;
constexpr size_t kProbe = 20 * 64 + 10; // row 20, column 10

// k1 of the Ostrel line "Applied Ostrel calibration (t=..., k1=..., v=...)." that was logged last.
double LastOstrelFactor(const std::string& log)
{
    const size_t at = log.rfind("Applied Ostrel calibration (t=");
    if (at == std::string::npos)
        return -1.0;
    double t = 0.0;
    double k1 = 0.0;
    int v = 0;
    if (std::sscanf(log.c_str() + at, "Applied Ostrel calibration (t=%lf, k1=%lf, v=%d).", &t, &k1, &v) != 3)
        return -1.0;
    return k1;
}

TEST(RoadBranches, OstrelTakesTheCoefficientColumnOfThePgaAndTheDelay)
{
    // Model 0: factor = (C exp(D t) + A exp(B t)) K; with A = 1 and B = C = D = 0 it is K, so each
    // column is told apart by its K.
    std::string calib = "[ghost]\nCfg_EnableGhost=1\nCfg_GhostMethod=0\n";
    const struct {
        const char* prefix;
        const char* suffix;
        const char* k;
    } columns[] = {{"Cfg_Ghost", "", "7"},
                   {"Cfg_PostGhost", "", "2"},
                   {"Cfg_PostGhost", "_7_1", "3"},
                   {"Cfg_PostGhost", "_7_2", "5"}};
    for (const auto& column : columns) {
        const std::string p = column.prefix;
        const std::string s = column.suffix;
        calib += p + "A" + s + "=1\n" + p + "B" + s + "=0\n" + p + "C" + s + "=0\n" + p + "D" + s + "=0\n" + p + "K" +
                 s + "=" + column.k + "\n";
    }
    struct Case {
        int32_t pga;
        int32_t delay;
        double factor;
    };
    for (const Case c : {Case{0, 0, 2.0}, Case{7, 1000, 3.0}, Case{7, 2000, 5.0}, Case{7, 1500, 2.0},
                         Case{3, 1000, 2.0}, Case{3, 2000, 2.0}}) {
        FrameRoadRig rig;
        rig.Calib(calib);
        rig.host.Set(HostParamId::Permissions, 0x2001);
        rig.host.Set(HostParamId::Pga, c.pga);
        rig.host.Set(HostParamId::DelayTime, c.delay);
        ASSERT_EQ(rig.Init(), ErrOk);
        auto files = rig.Files();
        files.Offset(files.OffsetName(), files.Flat(100));
        ASSERT_EQ(rig.Prepare(0x10000), ErrOk);
        Frame frame(kPixels, 1000);
        ASSERT_EQ(rig.engine->ApplyOstrel(frame.data()), ErrOk);
        const std::string log = rig.LogText();
        EXPECT_DOUBLE_EQ(LastOstrelFactor(log), c.factor) << c.pga << " " << c.delay;
        const std::string line = "pga=" + std::to_string(c.pga) + ", delaytime=" + std::to_string(c.delay) + ").";
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }

    // Image group kind 3: the base column, and no correction runs.
    FrameRoadRig rig;
    rig.Calib(calib);
    rig.host.Set(HostParamId::Permissions, 0x2001);
    rig.host.Set(HostParamId::Pga, 7);
    rig.host.Set(HostParamId::DelayTime, 1000);
    ASSERT_EQ(rig.Init(), ErrOk);
    auto files = rig.Files();
    files.Offset(files.OffsetName(), files.Flat(100));
    ASSERT_EQ(rig.Prepare(0x30000), ErrOk);
    rig.host.Set(HostParamId::ExposureMode, 0x84);
    rig.host.Set(HostParamId::GroupKindPairOrder, 1);
    ASSERT_EQ(rig.engine->GetImageGroupKind(0), 3);
    Frame frame(kPixels, 1000);
    ASSERT_EQ(rig.engine->ApplyOstrel(frame.data()), ErrOk);
    EXPECT_EQ(LastOstrelFactor(rig.LogText()), 0.0);
    EXPECT_EQ(rig.LogText().find("pga=7"), std::string::npos);
    EXPECT_EQ(frame, Frame(kPixels, 1000));
}

TEST(RoadBranches, Product58CountsFramesSinceTheExposureEndedAndTimesTheGhostByThem)
{
    FrameRoadRig rig(58);
    // Delay 1: the ghost reference is the second frame after the exposure, the Ostrel step runs
    // from the third on with the interval counter - 2.
    rig.Calib("[ghost]\nCfg_EnableGhost=1\nCfg_GhostDelayFrames=1\nCfg_GhostIntervalTime=100\n"
              "[else]\nCfg_JudgeExposureGridCnt=2\nCfg_JudgeExposureThreshold=2000\n");
    ASSERT_EQ(rig.Init(), ErrOk);
    auto files = rig.Files();
    files.Offset(files.OffsetName(), files.Flat(100));
    files.Gain(files.GainName(), {files.Flat(1000)}, {1000}, {1000});
    files.Defect(files.DefectName(), files.EmptyMap());
    ASSERT_EQ(rig.Prepare(0x150000), ErrOk);

    struct Step {
        uint16_t level;  // every pixel of the pushed frame
        int32_t counter; // ExposureCounter after the frame
        bool ostrel;     // the Ostrel step ran for it
    };
    const Step steps[] = {
        {3000, 0, false}, // exposed
        {3000, 0, false}, // exposed
        {300, 1, false},  // the exposure ended
        {300, 2, false},  // counter = delay + 1: the ghost reference
        {300, 3, true},   // interval 1
        {300, 4, true},   // interval 2
    };
    uint32_t tick = 1000;
    size_t ostrelRuns = 0;
    for (size_t s = 0; s < std::size(steps); ++s) {
        Frame frame(kPixels, steps[s].level);
        ImageInfo info = FrameRoadRig::Info();
        info.TimeTick = tick += 100;
        rig.Push(frame, info);
        ASSERT_EQ(rig.Delivered(), s + 1);
        EXPECT_TRUE(rig.Last().ok) << s;
        EXPECT_EQ(rig.engine->ExposureCounter, steps[s].counter) << s;
        ostrelRuns += steps[s].ostrel ? 1 : 0;
        EXPECT_EQ(CountOf(rig.LogText(), "To apply Ostrel calibration."), ostrelRuns) << s;
        if (s == 3) {
            EXPECT_EQ(rig.engine->PrevLightTick, info.TimeTick);
            EXPECT_EQ(rig.engine->ReferenceFrame, rig.Last().image);
        }
        if (s >= 4) {
            EXPECT_DOUBLE_EQ(rig.engine->Config.GhostCurrentInterval, steps[s].counter - 2.0) << s;
        }
    }
    EXPECT_EQ(CountOf(rig.LogText(), "Frame of has exposure(counter:0)."), 2u);
    EXPECT_EQ(CountOf(rig.LogText(), "Frame of no exposure(counter:4)."), 1u);
}

TEST(RoadBranches, APreExposureFrameSkipsTheDefectStepAndGoesToTheLaterSteps)
{
    struct Case {
        uint32_t type;
        int32_t exposureMode;
        bool preExposure;
    };
    for (const Case c :
         {Case{ImageTypePreExposure, 2, true}, Case{ImageTypePreExposure, 0, false}, Case{0, 2, false}}) {
        FrameRoadRig rig;
        rig.host.Set(HostParamId::ExposureMode, c.exposureMode);
        ASSERT_EQ(rig.Init(), ErrOk);
        auto files = rig.Files();
        files.Offset(files.OffsetName(), files.Flat(100));
        std::vector<uint8_t> map = files.EmptyMap();
        map[kProbe] = 255;
        files.Defect(files.DefectName(), map);
        ASSERT_EQ(rig.Prepare(0x110000), ErrOk);
        const int32_t base = rig.engine->Config.Base;
        Frame frame(kPixels, 1000);
        frame[kProbe] = 5000;
        rig.Push(frame, FrameRoadRig::Info(c.type));
        ASSERT_EQ(rig.Delivered(), 1u);
        EXPECT_TRUE(rig.Last().ok);
        // Offset 100 with the base: raw - 100 + base; the repaired pixel takes its neighbours' value.
        EXPECT_EQ(rig.Last().image[kProbe], (c.preExposure ? 5000 : 1000) - 100 + base) << c.type;
        EXPECT_EQ(rig.Last().image[0], 1000 - 100 + base);
        EXPECT_EQ(CountOf(rig.LogText(), "Now frame of pre-exposure."), c.preExposure ? 1u : 0u);
    }
}

TEST(RoadBranches, StageClippingSetsThePixelsSaturatedInTheRawFrame)
{
    struct Case {
        int32_t method;
        uint32_t mask;
        bool clips;
    };
    // Method 3 needs the offset step; methods other than 1 and 3 do nothing.
    for (const Case c : {Case{1, 0x10000, true}, Case{3, 0x10000, true}, Case{3, 0, false}, Case{2, 0x10000, false},
                         Case{1, 0, true}}) {
        FrameRoadRig rig;
        rig.Calib("[clipping]\nCfg_EnableClipping=1\nCfg_ClippingMethod=" + std::to_string(c.method) +
                  "\nCfg_ClippingPostValue=12345\n");
        ASSERT_EQ(rig.Init(), ErrOk);
        auto files = rig.Files();
        files.Offset(files.OffsetName(), files.Flat(100));
        ASSERT_EQ(rig.Prepare(c.mask), ErrOk);
        const int32_t base = rig.engine->Config.Base;
        const int32_t shift = c.mask != 0 ? base - 100 : 0;
        Frame frame(kPixels, 1000);
        frame[kProbe] = 0x3FFF;         // saturated (14 bits)
        frame[kProbe + 1] = 0x3FFF - 1; // one below
        rig.Push(frame, FrameRoadRig::Info(ImageTypePairLight));
        ASSERT_EQ(rig.Delivered(), 1u);
        const Frame& out = rig.Last().image;
        EXPECT_EQ(out[kProbe], c.clips ? 12345 : std::min(0x3FFF + shift, 0x3FFF)) << c.method << " " << c.mask;
        EXPECT_EQ(out[kProbe + 1], std::min(0x3FFF - 1 + shift, 0x3FFF)) << c.method << " " << c.mask;
        EXPECT_EQ(out[0], 1000 + shift);
    }
}

TEST(RoadBranches, SpliceGainFallsBackToTheInternalCorrectionOnlyWithoutTheLibraryEntry)
{
    struct Case {
        bool library;
        int forced; // result forced for the library's splice gain; 0: none
        int code;   // the translated result in the log line
        bool internal;
    };
    for (const Case c : {Case{false, 0, 0, true}, Case{true, 0, ErrOk, false}, Case{true, 51, ErrNotSupported, true},
                         Case{true, 4, ErrInvalidArgument, false}}) {
        StandinRoadRig rig;
        rig.Calib("[gain]\nCfg_EnableSpliceGain=1\n");
        ASSERT_EQ(rig.Init(), ErrOk);
        if (c.library) {
            ASSERT_TRUE(rig.UseStandinLibrary());
            ASSERT_TRUE(rig.standin.Ok());
            rig.standin.Reset();
        } else {
            ASSERT_EQ(rig.engine->Library, nullptr);
        }
        auto files = rig.Files();
        files.Offset(files.OffsetName(), files.Flat(100));
        ASSERT_EQ(rig.Prepare(0x10000), ErrOk);
        if (c.forced != 0)
            rig.standin.Force("VEXA_ALGO_SpliceGain_Do", c.forced);
        Frame frame(kPixels, 1000);
        rig.Push(frame, FrameRoadRig::Info());
        ASSERT_EQ(rig.Delivered(), 1u);
        EXPECT_TRUE(rig.Last().ok);
        const std::string log = rig.LogText();
        EXPECT_EQ(CountOf(log, "To apply splice gain correction ("), 1u);
        const std::string third = "Apply 3rd splice gain correction(error:" + std::to_string(c.code) + ")!";
        EXPECT_EQ(CountOf(log, third), c.library ? 1u : 0u) << c.forced;
        EXPECT_EQ(CountOf(log, "Apply internal splice gain correction."), c.internal ? 1u : 0u) << c.forced;
        EXPECT_EQ(CountOf(log, "Applied splice gain correction."), 1u);
        if (c.library) {
            EXPECT_EQ(rig.standin.Calls("VEXA_ALGO_SpliceGain_Do"), 1);
        }
    }
}

TEST(RoadBranches, TheLibraryFinishingStepsFollowTheFramesDefectAndGainBits)
{
    struct Case {
        uint32_t mask;
        int bandpass;
        int splice;
        int denoise;
    };
    // Offset mode 1; 0x10 asks for defect, 0x4 for gain; offset mode 0 runs none of them.
    for (const Case c : {Case{0x15, 1, 1, 1}, Case{0x11, 1, 0, 0}, Case{0x5, 0, 0, 0}, Case{0x14, 0, 0, 0}}) {
        StandinRoadRig rig;
        rig.Start("[else]\nCfg_EnableTdiSpliceCorrection=1\nCfg_EnableDenoise=1\n");
        ASSERT_EQ(rig.Prepare(c.mask), ErrOk);
        rig.standin.Reset();
        for (uint32_t index : {0u, 3u}) {
            Frame frame(kPixels, 1000);
            ImageInfo info = FrameRoadRig::Info();
            info.FrameIndexInGroup = index;
            rig.Push(frame, info);
            EXPECT_TRUE(rig.Last().ok);
            if (c.bandpass != 0) {
                EXPECT_EQ(rig.standin.Arg("VEXA_ALGO_DoBandpassfilter", 1), index) << c.mask;
            }
            if (c.splice != 0) {
                EXPECT_EQ(rig.standin.Arg("VEXA_ALGO_SpliceCorrection_Do", 1), index == 0 ? 1u : 0u) << c.mask;
            }
        }
        EXPECT_EQ(rig.standin.Calls("VEXA_ALGO_DoBandpassfilter"), 2 * c.bandpass) << c.mask;
        EXPECT_EQ(rig.standin.Calls("VEXA_ALGO_SpliceCorrection_Do"), 2 * c.splice) << c.mask;
        EXPECT_EQ(rig.standin.Calls("CMOS_Denoise"), 2 * c.denoise) << c.mask;
    }
}

TEST(RoadBranches, TheAutomaticStopIsAskedForOnceTheCounterReachedTheDelayAfterAnExposure)
{
    // The counter moves for product 58 with ghost correction only; the delay is at least 1.
    for (const int32_t host520 : {1, 0}) {
        FrameRoadRig rig(58);
        rig.Calib("[ghost]\nCfg_EnableGhost=1\nCfg_GhostDelayFrames=2\n"
                  "[else]\nCfg_JudgeExposureGridCnt=2\nCfg_JudgeExposureThreshold=2000\n");
        rig.host.Set(HostParamId::AutoStopSequence, host520);
        ASSERT_EQ(rig.Prepare(0), ErrOk);
        struct Step {
            uint16_t level;
            bool stop;
        };
        // Counters 0, 0, 1, 2, 3, 4: the stop from counter 2 while no exposure is seen.
        const Step steps[] = {{3000, false}, {3000, false}, {300, false}, {300, true}, {300, true}, {3000, false}};
        size_t stops = 0;
        for (size_t s = 0; s < std::size(steps); ++s) {
            Frame frame(kPixels, steps[s].level);
            rig.Push(frame, FrameRoadRig::Info());
            ASSERT_EQ(rig.Delivered(), s + 1);
            const bool stop = steps[s].stop && host520 == 1;
            EXPECT_EQ(rig.Last().info.AutoStop, stop ? 1 : 0) << host520 << " " << s;
            stops += stop ? 1 : 0;
            EXPECT_EQ(CountOf(rig.LogText(), "Auto stop SeqAcq."), stops) << host520 << " " << s;
        }
    }
}

TEST(RoadBranches, AKeyAreaMeanAlreadySetIsKeptUnlessTheFinalMeanIsAsked)
{
    struct Case {
        bool finalAverage;
        uint16_t given;
        uint16_t expected;
    };
    // A flat frame: whatever the key area, both means are 1000 when they are computed.
    for (const Case c : {Case{false, 1234, 1234}, Case{false, 0, 1000}, Case{true, 1234, 1000}}) {
        FrameRoadRig rig;
        rig.Calib(std::string("[else]\nCfg_EnableCalcAvgValueOfImage=1\nCfg_EnableFinalImageAvg=") +
                  (c.finalAverage ? "1" : "0") + "\n");
        ASSERT_EQ(rig.Prepare(0), ErrOk);
        uint16_t* frame = rig.engine->CurrentFrame.data();
        std::fill(frame, frame + kPixels, uint16_t{1000});
        ImageInfo info = FrameRoadRig::Info();
        info.CenterAvgVal = c.given;
        info.AvgVal = 7;
        rig.engine->FinishCorrection(true, frame, &info, 0);
        ASSERT_EQ(rig.Delivered(), 1u);
        EXPECT_EQ(rig.Last().info.CenterAvgVal, c.expected) << c.finalAverage << " " << c.given;
        // The frame mean is computed with the key area's, or kept with it.
        EXPECT_EQ(rig.Last().info.AvgVal, c.expected == c.given ? 7 : 1000) << c.finalAverage << " " << c.given;
    }
}

} // namespace
} // namespace enginetest
