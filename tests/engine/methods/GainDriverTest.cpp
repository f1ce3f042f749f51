// The gain driver: portable applier, library, one- and multi-point kernels, the 3N-line
// compensation of 3072 x 3072 frames and the saturation map.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "EngineTypes.h"
#include "tests/engine/methods/DriverRig.h"

using drivertest::Frame;
using drivertest::Rig;

TEST(GainDriver, OnePointGainScalesAroundTheBase)
{
    Rig r(4, 1, 14);
    r.cfg().Base = 1000;
    r.SetGain({3000}, {2000});
    r.m.Gain->Planes[3] = 1000; // a gain pixel at the base gives the base
    Frame f = {2000, 1500, 900, 7000};
    ASSERT_EQ(r.m.ApplyGain(f.data()), ErrOk);
    EXPECT_EQ(f, (Frame{3000, 2000, 800, 1000}));
}

TEST(GainDriver, MultiPointGainUsesTheConfiguredMethod)
{
    for (int method : {0, 1}) {
        SCOPED_TRACE(method);
        Rig r(3, 1, 14);
        r.cfg().MethodOfMultiGain = method;
        r.SetGain({1000, 2000, 3000}, {900, 2100, 2900});
        Frame f = {500, 1500, 3300};
        ASSERT_EQ(r.m.ApplyGain(f.data()), ErrOk);
        EXPECT_EQ(f, method == 0 ? (Frame{555, 1500, 3500}) : (Frame{555, 1500, 3413}));
    }
}

TEST(GainDriver, RefusesWithoutGainData)
{
    Rig r(2, 2);
    Frame f = r.Filled(500);
    EXPECT_EQ(r.m.ApplyGain(f.data()), ErrWrongState);
    EXPECT_EQ(r.m.ApplyGain(nullptr), ErrInvalidArgument);
    // A record whose planes do not cover the frame is not used.
    r.SetGain({1000, 2000}, {900, 2100});
    r.m.Gain->Planes.resize(r.n() + 1);
    EXPECT_EQ(r.m.ApplyGain(f.data()), ErrWrongState);
    EXPECT_EQ(f, r.Filled(500));
    // Factory templates enabled but no portable applier.
    r.fpd.flags[vexa_calib_portable::FpdParams::kFactoryTemplate] = 1;
    EXPECT_EQ(r.m.ApplyGain(f.data()), ErrWrongState);
    EXPECT_EQ(f, r.Filled(500));
}

TEST(GainDriver, FactoryTemplatesGoThroughThePortableApplierOnly)
{
    struct Case {
        uint32_t applierResult;
        int32_t expected;
    } cases[] = {{0, ErrOk}, {10, ErrPortableOther}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.applierResult);
        Rig r(2, 2);
        r.SetGain({1000}, {500}); // a classic record is ignored while factory templates are on
        auto* applier = r.UsePortableGain(c.applierResult);
        r.m.ClipValue = 100;
        r.m.SaturationMap.assign(r.n(), 0);
        Frame f = r.Filled(500);
        EXPECT_EQ(r.m.ApplyGain(f.data()), c.expected);
        EXPECT_EQ(applier->calls, 1);
        EXPECT_TRUE(applier->argsAllZero);
        EXPECT_EQ(f, r.Filled(501));
        EXPECT_EQ(r.m.SaturationMap, std::vector<uint8_t>(r.n(), 0));
    }
}

TEST(GainDriver, LibraryTakesMultiPointGainWhenEnabled)
{
    Rig r(2, 2);
    r.cfg().SpliceGain.EnableDoMultipleGainByLibrary = true;
    r.UseLibrary();
    r.SetGain({1000, 2000}, {1000, 2000});
    Frame f = r.Filled(500);
    EXPECT_EQ(r.m.ApplyGain(f.data()), ErrOk);
    EXPECT_EQ(r.library.gainCalls, 1);
    EXPECT_EQ(f[0], 1234);
    r.library.gainResult = 40;
    EXPECT_EQ(r.m.ApplyGain(f.data()), ErrFileOpen);

    // With the library not loaded the engine's own kernels run.
    r.library.loaded = false;
    f = r.Filled(500);
    EXPECT_EQ(r.m.ApplyGain(f.data()), ErrOk);
    EXPECT_EQ(f, r.Filled(500));
    EXPECT_EQ(r.library.gainCalls, 2);
}

TEST(GainDriver, MarksPixelsAtOrAboveTheClipValue)
{
    Rig r(4, 1, 14);
    r.SetGain({1000}, {1000}); // identity
    r.m.ClipValue = 16000;
    r.m.SaturationMap = {7, 7, 0, 0};
    Frame f = {15999, 16000, 16383, 3};
    ASSERT_EQ(r.m.ApplyGain(f.data()), ErrOk);
    EXPECT_EQ(r.m.SaturationMap, (std::vector<uint8_t>{7, 255, 255, 0}));

    // ClipValue unset (-1) or 0 marks nothing.
    for (uint32_t clip : {0u, static_cast<uint32_t>(-1)}) {
        r.m.ClipValue = clip;
        r.m.SaturationMap.assign(4, 0);
        ASSERT_EQ(r.m.ApplyGain(f.data()), ErrOk);
        EXPECT_EQ(r.m.SaturationMap, std::vector<uint8_t>(4, 0));
    }
}

// ---- 3N-line compensation on 3072 x 3072 frames ----

namespace {

constexpr int32_t kSide = 3072;

// Rows of set A average 1010.7 (seven of ten pixels 1011), rows of set B (every third) 1000.
Frame ThreeLineFrame()
{
    Frame f(static_cast<size_t>(kSide) * kSide);
    for (int32_t row = 0; row < kSide; ++row)
        for (int32_t col = 0; col < kSide; ++col)
            f[static_cast<size_t>(row) * kSide + col] =
                row % 3 == 2 ? uint16_t{1000} : (col % 10 < 7 ? uint16_t{1011} : uint16_t{1010});
    return f;
}

class ThreeLines : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        rig_ = new Rig(kSide, kSide, 14, 1);
        rig_->SetGain({1000}, {1000}); // identity, so the frame reaches the statistic unchanged
        CalibrationConfig& c = rig_->cfg();
        c.EnableCompensate3NLines = true;
        c.Compensate3NLinesThreshLow = -1; // the base (0)
        c.Compensate3NLinesThreshHigh = 15000;
        c.Compensate3NLinesMaxDelta = 20;
        base_ = new Frame(ThreeLineFrame());
    }
    static void TearDownTestSuite()
    {
        delete rig_;
        delete base_;
        rig_ = nullptr;
        base_ = nullptr;
    }
    void SetUp() override { rig_->m.Defect.reset(); }

    static size_t At(int32_t row, int32_t col) { return static_cast<size_t>(row) * kSide + col; }

    static Rig* rig_;
    static Frame* base_;
};

Rig* ThreeLines::rig_ = nullptr;
Frame* ThreeLines::base_ = nullptr;

} // namespace

TEST_F(ThreeLines, AddsTheTruncatedDifferenceToEveryThirdRow)
{
    Frame f = *base_;
    f[At(5, 7)] = 16380; // limited to the 14-bit maximum
    ASSERT_EQ(rig_->m.ApplyGain(f.data()), ErrOk);
    EXPECT_EQ(f[At(2, 0)], 1010); // delta 10, not 11
    EXPECT_EQ(f[At(3071, 3071)], 1010);
    EXPECT_EQ(f[At(5, 7)], 16383);
    EXPECT_EQ(f[At(0, 0)], 1011); // set A unchanged
    EXPECT_EQ(f[At(4, 9)], 1010);
}

TEST_F(ThreeLines, LeavesTheFrameWhenTheDeltaIsOutOfRangeOrTooFewPixelsCount)
{
    struct Case {
        const char* name;
        int32_t maxDelta;
        int32_t countingInB; // pixels of set B inside the thresholds; -1: all
    } cases[] = {
        {"delta above the maximum", 9, -1},
        {"9216 counting pixels in set B", 20, 9216},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig_->cfg().Compensate3NLinesMaxDelta = c.maxDelta;
        Frame f = *base_;
        if (c.countingInB >= 0) {
            // 9 pixels per row of set B stay at 1000; the others lie above the high threshold (15000).
            for (int32_t row = 2; row < kSide; row += 3)
                for (int32_t col = 9; col < kSide; ++col)
                    f[At(row, col)] = 16000;
        }
        const Frame before = f;
        ASSERT_EQ(rig_->m.ApplyGain(f.data()), ErrOk);
        EXPECT_EQ(f, before);
    }
    rig_->cfg().Compensate3NLinesMaxDelta = 20;
}

TEST_F(ThreeLines, DefectivePixelsDoNotCount)
{
    // 9217 counting pixels in set B would be enough; one of them marked defective is not.
    Frame f = *base_;
    for (int32_t row = 2; row < kSide; row += 3)
        for (int32_t col = 9; col < kSide; ++col)
            f[At(row, col)] = 16000;
    f[At(2, 9)] = 1000;
    Frame before = f;
    Frame enough = f;
    ASSERT_EQ(rig_->m.ApplyGain(enough.data()), ErrOk);
    EXPECT_EQ(enough[At(2, 0)], 1010);

    rig_->m.Defect = std::make_unique<DefectCorrectionData>();
    rig_->m.Defect->TemplateMap.assign(static_cast<size_t>(kSide) * kSide, 0);
    rig_->m.Defect->TemplateMap[At(5, 3)] = 1;
    ASSERT_EQ(rig_->m.ApplyGain(f.data()), ErrOk);
    EXPECT_EQ(f, before);
}

TEST_F(ThreeLines, DeltaZeroChangesNothing)
{
    Frame f = *base_;
    for (int32_t row = 0; row < kSide; ++row)
        if (row % 3 != 2)
            for (int32_t col = 0; col < kSide; ++col)
                f[At(row, col)] = col % 2 == 0 ? 1000 : 1001; // mean 1000.5
    const Frame before = f;
    ASSERT_EQ(rig_->m.ApplyGain(f.data()), ErrOk);
    EXPECT_EQ(f, before);
}
