// The offset driver: choice of the offset, the free-sync and paired-dark paths, the fused
// offset-and-gain pass, the library's dynamic offset and the refusals.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "EngineTypes.h"
#include "tests/engine/methods/DriverRig.h"

using drivertest::Frame;
using drivertest::Rig;
using vexa_calib_portable::FpdParams;

TEST(OffsetDriver, SubtractsThePreOffsetAroundTheBaseWithinTheBitDepth)
{
    Rig r(3, 1, 14);
    r.cfg().Base = 100;
    r.m.PreOffsetFrame = {200, 100, 250};
    // Each pixel becomes frame - offset + base: 50 - 200 + 100 = -50 is limited to 0, 20000 - 100
    // + 100 to the 14-bit maximum 16383, and 300 - 250 + 100 gives 150.
    Frame f = {50, 20000, 300};
    ASSERT_EQ(r.m.ApplyOffset(f.data(), nullptr, false, 0, -1), ErrOk);
    EXPECT_EQ(f, (Frame{0, 16383, 150}));
}

TEST(OffsetDriver, RefusesWithoutOffsetDataAndLeavesTheFrame)
{
    struct Case {
        const char* name;
        bool dynamicOnly;
        bool library;
        bool libraryLoaded;
        int32_t expected;
    } cases[] = {
        {"nothing loaded", false, false, false, ErrWrongState},
        {"dynamic data, no library", true, false, false, ErrFailed},
        {"dynamic data, library not loaded", true, true, false, ErrFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(4, 2);
        // The pre-offset frame stays empty, so the driver has only the dynamic data to work from,
        // and that needs a loaded library.
        if (c.dynamicOnly)
            r.m.DynamicOffsetData.assign(64, 7);
        if (c.library)
            r.UseLibrary(c.libraryLoaded);
        Frame f = r.Filled(500);
        EXPECT_EQ(r.m.ApplyOffset(f.data(), nullptr, false, 0, -1), c.expected);
        EXPECT_EQ(f, r.Filled(500));
    }
}

TEST(OffsetDriver, RefusesANullFrameAndAppliesTheOffsetWhenTheGainIsNotLoaded)
{
    Rig r(4, 2);
    r.SetPreOffset(10);
    EXPECT_EQ(r.m.ApplyOffset(nullptr, nullptr, false, 0, -1), ErrInvalidArgument);
    Frame f = r.Filled(500);
    // The offset is applied; the gain step that follows finds no gain data and says so.
    EXPECT_EQ(r.m.ApplyOffset(f.data(), nullptr, true, 0, -1), ErrWrongState);
    EXPECT_EQ(f, r.Filled(490));
}

TEST(OffsetDriver, OffsetFrameSetIsPickedByAnIndexInsideIt)
{
    // Indices 0 to 3 pick a frame of the set. 4 is one past the end and -1 means no choice; both
    // fall back to the pre-offset of 5, which gives 995.
    struct Case {
        int32_t index;
        uint16_t expected;
    } cases[] = {{2, 1000 - 30}, {0, 1000 - 10}, {3, 1000 - 40}, {4, 1000 - 5}, {-1, 1000 - 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        Rig r(2, 2);
        r.SetPreOffset(5);
        // The set is one buffer of whole frames placed one after another, so frame i starts at i x
        // n pixels. OffsetFrameCount has to agree with the number of frames inserted here.
        for (uint16_t v : {10, 20, 30, 40})
            r.m.OffsetFrameSet.insert(r.m.OffsetFrameSet.end(), r.n(), v);
        r.m.OffsetFrameCount = 4;
        Frame f = r.Filled(1000);
        ASSERT_EQ(r.m.ApplyOffset(f.data(), nullptr, false, 0, c.index), ErrOk);
        EXPECT_EQ(f, r.Filled(c.expected));
    }
}

TEST(OffsetDriver, AnOverrideReplacesTheLoadedOffset)
{
    Rig r(2, 1);
    r.SetPreOffset(5);
    const Frame dark = {100, 200};
    Frame f = {1000, 1000};
    // The two dark values differ so that the subtraction is seen to go pixel by pixel; the loaded
    // offset of 5 would have given 995 twice.
    ASSERT_EQ(r.m.ApplyOffset(f.data(), dark.data(), false, 0, -1), ErrOk);
    EXPECT_EQ(f, (Frame{900, 800}));
}

TEST(OffsetDriver, FreeSyncTriggerCorrectsOnlyTheSequencesItServes)
{
    Rig r(2, 2);
    r.fpd.values[FpdParams::kTriggerMode] = 5;
    // Marks of 255 are set beforehand so that clearing the map can be seen.
    r.m.SaturationMap.assign(r.n(), 255);

    // In trigger mode 5 this value decides whether the sequence is corrected. With 2 the call
    // answers ErrOk and leaves the pixels alone, although a pre-offset is loaded.
    r.fpd.values[FpdParams::kValue17] = 2;
    r.SetPreOffset(100);
    Frame f = r.Filled(1000);
    EXPECT_EQ(r.m.ApplyOffset(f.data(), nullptr, false, 0, -1), ErrOk);
    EXPECT_EQ(f, r.Filled(1000));
    EXPECT_EQ(r.m.SaturationMap, std::vector<uint8_t>(r.n(), 0)); // only the map is cleared

    // The frame still holds 1000 from the skipped call, so one subtraction of 100 gives 900.
    r.fpd.values[FpdParams::kValue17] = 3;
    EXPECT_EQ(r.m.ApplyOffset(f.data(), nullptr, false, 0, -1), ErrOk);
    EXPECT_EQ(f, r.Filled(900));

    // Without a pre-offset this path refuses with ErrWrongState. Falling back to the dynamic data
    // would have given ErrFailed here, since no library is set.
    r.m.PreOffsetFrame.clear();
    r.m.DynamicOffsetData.assign(16, 1); // not used on this path
    r.fpd.values[FpdParams::kValue17] = 4;
    f = r.Filled(1000);
    EXPECT_EQ(r.m.ApplyOffset(f.data(), nullptr, false, 0, -1), ErrWrongState);
    EXPECT_EQ(f, r.Filled(1000));
}

TEST(OffsetDriver, PairedDarkFramesSubtractTheDarkAndTheSignedPreOffset)
{
    Rig r(2, 1);
    r.cfg().Base = 100;
    r.fpd.values[FpdParams::kProductNo] = 32;
    r.fpd.values[FpdParams::kTriggerMode] = 3; // with sub mode 1: image group kind 3
    r.fpd.values[FpdParams::kPrepCapMode] = 1;
    // The pre-offset is read as signed on this path: -5 is stored as 65531 but must count as -5.
    // Subtracting it raises the first pixel to 805, while 20 lowers the second to 780.
    r.m.PreOffsetFrame = {static_cast<uint16_t>(-5), 20};
    Frame f = {1000, 1000};
    // The loaded pre-offset alone is not enough for this group kind; without a dark frame the call
    // refuses and the pixels stay.
    EXPECT_EQ(r.m.ApplyOffset(f.data(), nullptr, false, 0, -1), ErrWrongState);
    EXPECT_EQ(f, (Frame{1000, 1000}));

    const Frame dark = {300, 300};
    ASSERT_EQ(r.m.ApplyOffset(f.data(), dark.data(), false, 0, -1), ErrOk);
    EXPECT_EQ(f, (Frame{1000 - 300 + 5 + 100, 1000 - 300 - 20 + 100}));

    // Another group kind: the dark frame is an ordinary override.
    r.fpd.values[FpdParams::kPrepCapMode] = 0;
    f = {1000, 1000};
    // As an override the dark frame takes the place of the pre-offset, so both pixels end at 1000
    // - 300 + 100 = 800 and the -5 and 20 play no part.
    ASSERT_EQ(r.m.ApplyOffset(f.data(), dark.data(), false, 0, -1), ErrOk);
    EXPECT_EQ(f, (Frame{800, 800}));
}

TEST(OffsetDriver, OnePointGainIsFusedWithTheOffset)
{
    Rig r(3, 1, 14);
    r.SetPreOffset(100);
    r.SetGain({2000}, {1000});
    Frame f = {600, 100, 50};
    ASSERT_EQ(r.m.ApplyOffset(f.data(), nullptr, true, 0, -1), ErrOk);
    // (frame - offset) x 2000 / 1000, limited at 0.
    EXPECT_EQ(f, (Frame{1000, 0, 0}));
}

TEST(OffsetDriver, MultiPointGainFollowsTheOffsetPass)
{
    Rig r(3, 1, 14);
    r.SetPreOffset(10);
    r.SetGain({1000, 2000, 3000}, {900, 2100, 2900});
    // After the offset the pixels are 500, 1500 and 3300. 500 lies below the first point and
    // scales from zero, 500 x 1000 / 900 = 555. 1500 is interpolated between 900 and 2100. 3300
    // extends the last segment: 3000 + 400 x 1000 / 800 = 3500.
    Frame f = {510, 1510, 3310};
    ASSERT_EQ(r.m.ApplyOffset(f.data(), nullptr, true, 0, -1), ErrOk);
    EXPECT_EQ(f, (Frame{555, 1500, 3500}));
}

TEST(OffsetDriver, ReportsTheGainFailure)
{
    {
        Rig r(2, 2);
        r.SetPreOffset(10);
        r.SetGain({1000, 2000}, {900, 2100});
        r.cfg().SpliceGain.EnableDoMultipleGainByLibrary = true;
        r.UseLibrary();
        // The library's result 50 must come back from ApplyOffset as ErrLibraryNotLoaded, so a
        // failing gain step is not hidden by the offset that succeeded.
        r.library.gainResult = 50;
        Frame f = r.Filled(500);
        EXPECT_EQ(r.m.ApplyOffset(f.data(), nullptr, true, 0, -1), ErrLibraryNotLoaded);
        EXPECT_EQ(r.library.gainCalls, 1);
        // The offset pass ran before the library's gain (which marks pixel 0).
        EXPECT_EQ(f, (Frame{1234, 490, 490, 490}));
    }
    {
        Rig r(2, 2);
        r.SetPreOffset(10);
        // A gain failure does not undo earlier work: the caller gets the error together with a
        // frame that has already been changed.
        r.UsePortableGain(10);
        Frame f = r.Filled(500);
        EXPECT_EQ(r.m.ApplyOffset(f.data(), nullptr, true, 0, -1), ErrPortableOther);
        EXPECT_EQ(f, r.Filled(491)); // offset, then the applier's + 1
    }
}

TEST(OffsetDriver, DynamicOffsetGoesThroughTheLibrary)
{
    Rig r(2, 2);
    // No pre-offset is set, which is what sends the call to the library's dynamic offset.
    r.m.DynamicOffsetData.assign(136, 3);
    r.UseLibrary();
    Frame f = r.Filled(500);
    ASSERT_EQ(r.m.ApplyOffset(f.data(), nullptr, false, 77, -1), ErrOk);
    EXPECT_EQ(r.library.fitCalls, 1);
    EXPECT_EQ(r.library.lastInterval, 77u);
    // Equal pointers show that the library receives the loaded data itself and not a copy of it.
    EXPECT_EQ(r.library.lastModel, r.m.DynamicOffsetData.data());
    EXPECT_EQ(f[0], 4321);

    r.library.fitResult = 51; // entry point missing
    EXPECT_EQ(r.m.ApplyOffset(f.data(), nullptr, false, 77, -1), ErrNotSupported);
}
