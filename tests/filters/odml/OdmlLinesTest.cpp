// Line detection, the interpolated copy, the line block of stage 3 and the line repair.
#include <gtest/gtest.h>

#include <vector>

#include "tests/filters/odml/OdmlRig.h"

namespace {

int CountMarks(const OdmlPlane<uint8_t>& mask)
{
    int n = 0;
    for (uint8_t m : mask) {
        n += m;
    }
    return n;
}

// Residual of a line: `height` at row y, columns [x0, x1).
void PlantLineResidual(OdmlRig& rig, int y, int x0, int x1, double height)
{
    for (int x = x0; x < x1; ++x) {
        rig.residual(y, x) = height;
    }
}

TEST(OdmlLines, WindowsWithEnoughHitsAreMarked)
{
    OdmlRig rig(PlainParams(), 300, 8);
    PlantLineResidual(rig, 3, 100, 220, 10.0);
    RunLineDetect(16, 10, 1, false, 5.0);
    // Windows of x cover x - 7 .. x + 8; the first with 10 hits is x = 101, the last x = 217.
    for (int x = 0; x < 300; ++x) {
        EXPECT_EQ(rig.line(3, x), x >= 94 && x <= 225 ? 1 : 0) << x;
    }
    EXPECT_EQ(CountMarks(rig.st().LineMask), 225 - 94 + 1);

    // clear 10 keeps the marks; a second line adds its own.
    PlantLineResidual(rig, 3, 100, 220, 0.0);
    PlantLineResidual(rig, 6, 0, 300, 10.0);
    RunLineDetect(16, 10, 10, false, 5.0);
    EXPECT_EQ(rig.line(3, 150), 1);
    EXPECT_EQ(rig.line(6, 0), 1);
    RunLineDetect(16, 10, 1, false, 5.0);
    EXPECT_EQ(rig.line(3, 150), 0);
}

TEST(OdmlLines, FlatResidualHitsOnlyBelowANegativeThreshold)
{
    for (bool dual : {false, true}) {
        OdmlParams p = PlainParams();
        p.IsDual = dual;
        OdmlRig rig(p, 64, 6);
        RunLineDetect(8, 4, 1, dual, 0.0);
        EXPECT_EQ(CountMarks(rig.st().LineMask), 0);
        RunLineDetect(8, 4, 1, dual, -1.0);
        EXPECT_EQ(CountMarks(rig.st().LineMask), 64 * 6) << dual;
        RunLineDetect(8, 9, 1, dual, -1.0); // G above L
        EXPECT_EQ(CountMarks(rig.st().LineMask), 0) << dual;
    }
}

TEST(OdmlLines, ParityKeepingWindowsSeeOneParity)
{
    OdmlParams p = PlainParams();
    p.IsDual = true;
    OdmlRig rig(p, 200, 6);
    for (int x = 61; x < 141; x += 2) {
        rig.residual(2, x) = 10.0; // odd columns only
    }
    RunLineDetect(16, 8, 1, true, 5.0);
    for (int x = 0; x < 200; x += 2) {
        EXPECT_EQ(rig.line(2, x), 0) << x;
    }
    EXPECT_EQ(rig.line(2, 101), 1);
}

TEST(OdmlLines, CopyFillsLinePixelsTowardTheGoodPixelBelow)
{
    OdmlRig rig(PlainParams(), 2, 5);
    TestFrame f(2, 5, 0);
    const uint16_t column[5] = {100, 7, 7, 7, 200};
    for (int y = 0; y < 5; ++y) {
        f(y, 0) = column[y];
        f(y, 1) = 50;
    }
    for (int y : {1, 2, 3}) {
        rig.line(y, 0) = 1;
    }
    rig.line(0, 1) = 1; // row 0 takes the first good pixel below
    rig.line(4, 1) = 1; // the last row takes the value above
    f(0, 1) = 9;
    f(1, 1) = 60;
    f(4, 1) = 9;
    std::vector<uint16_t> work(10);
    CopyWithLineMask(work.data(), f.data());
    const uint16_t expected[5][2] = {{100, 60}, {150, 60}, {175, 50}, {188, 50}, {200, 50}};
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 2; ++x) {
            EXPECT_EQ(work[y * 2 + x], expected[y][x]) << y << "," << x;
        }
    }
}

// A column masked all the way down keeps the value above; a frame that is all line is linear in
// time (the search from each run starts once).
TEST(OdmlLines, CopyOfAFullyMaskedFrame)
{
    OdmlRig rig(PlainParams(), 64, 64);
    TestFrame f(64, 64, 321);
    for (auto& m : rig.st().LineMask) {
        m = 1;
    }
    std::vector<uint16_t> work(64 * 64);
    CopyWithLineMask(work.data(), f.data());
    for (uint16_t v : work) {
        ASSERT_EQ(v, 321);
    }
}

TEST(OdmlLines, LineBlockClosesOneColumnGaps)
{
    struct Case {
        int second;
        bool filled;
    };
    for (const Case c : {Case{12, true}, Case{13, false}}) {
        OdmlRig rig(PlainParams(), 40, 6);
        rig.line(2, 10) = 1;
        rig.line(2, c.second) = 1;
        RunLineBlockDetect(8, 8, 1, 2, false, 1e9); // no stage-3 window
        EXPECT_EQ(rig.line(2, 11), c.filled ? 1 : 0) << c.second;
        EXPECT_EQ(rig.line(2, 12), c.second == 12 ? 1 : 0);
        EXPECT_EQ(CountMarks(rig.st().LineMask), c.filled ? 3 : 2);
    }
    // A 1 x 1 block adds nothing; pixels under a stage-3 window keep their mark but seed nothing.
    OdmlRig rig(PlainParams(), 40, 6);
    rig.line(2, 10) = 1;
    rig.line(2, 12) = 1;
    RunLineBlockDetect(8, 8, 1, 1, false, 1e9);
    EXPECT_EQ(CountMarks(rig.st().LineMask), 2);
    PlantLineResidual(rig, 2, 0, 40, 10.0);
    RunLineBlockDetect(8, 8, 1, 2, false, 5.0);
    EXPECT_EQ(rig.line(2, 10), 1);
    EXPECT_EQ(rig.line(2, 11), 0);
}

TEST(OdmlLineRepair, LineOfConstantHeightIsRemoved)
{
    OdmlRig rig(PlainParams(), 20, 3);
    TestFrame f(20, 3, 100);
    for (int x = 5; x < 15; ++x) {
        f(1, x) = 110;
        rig.line(1, x) = 1;
    }
    std::vector<uint16_t> work(60);
    CopyWithLineMask(work.data(), f.data());
    RepairMaskedPixels(f.data(), work.data(), 3, false);
    for (int x = 0; x < 20; ++x) {
        EXPECT_EQ(f(1, x), 100) << x;
    }
}

TEST(OdmlLineRepair, MedianKeepsTheRowTexture)
{
    // Columns are constant down the frame (each its own value); row 2 carries k over 10 .. 39.
    for (bool dual : {false, true}) {
        for (int k : {25, -500}) {
            OdmlRig rig(PlainParams(), 60, 5);
            TestFrame f(60, 5);
            f.Fill([](int, int x) { return 1000 + 37 * x; });
            for (int x = 10; x < 40; ++x) {
                f(2, x) = static_cast<uint16_t>(f(2, x) + k);
                rig.line(2, x) = 1;
            }
            std::vector<uint16_t> work(300);
            CopyWithLineMask(work.data(), f.data());
            RepairMaskedPixels(f.data(), work.data(), 5, dual);
            // The first run's half window takes the interpolation, the rest loses k.
            const int first = dual ? 14 : 12;
            for (int x = 0; x < 60; ++x) {
                EXPECT_EQ(f(2, x), x < first ? work[2 * 60 + x] : 1000 + 37 * x) << dual << " k " << k << " x " << x;
            }
        }
    }
}

TEST(OdmlLineRepair, CorrectionIsLimitedToTheRange)
{
    struct Case {
        uint16_t around, line, odd;
        uint16_t want;
    };
    // A pixel whose own difference is far from the median of its neighbours' clamps.
    for (const Case c : {Case{100, 5000, 0, 0}, Case{65535, 60000, 65535, 65535}}) {
        OdmlRig rig(PlainParams(), 20, 3);
        TestFrame f(20, 3, c.around);
        for (int x = 2; x < 18; ++x) {
            f(1, x) = x == 10 ? c.odd : c.line;
            rig.line(1, x) = 1;
        }
        std::vector<uint16_t> work(60);
        CopyWithLineMask(work.data(), f.data());
        RepairMaskedPixels(f.data(), work.data(), 3, false);
        EXPECT_EQ(f(1, 10), c.want);
        EXPECT_EQ(f(1, 9), c.around);
    }
}

TEST(OdmlLineRepair, RunStartingInTheLastWindowIsLeft)
{
    OdmlRig rig(PlainParams(), 20, 3);
    TestFrame f(20, 3, 100);
    for (int x = 17; x < 20; ++x) {
        f(1, x) = 130;
        rig.line(1, x) = 1;
    }
    std::vector<uint16_t> work(60);
    CopyWithLineMask(work.data(), f.data());
    RepairMaskedPixels(f.data(), work.data(), 7, false);
    EXPECT_EQ(f(1, 17), 130);
    EXPECT_EQ(f(1, 19), 130);
}

} // namespace
