// Cluster detection from the above and below masks of the threshold fit.
#include <gtest/gtest.h>

#include "tests/filters/odml/OdmlRig.h"

namespace {

// A checkerboard of above and below pixels (no window lies on one side) with blocks set above.
void Checkerboard(OdmlRig& rig, int w, int h)
{
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            rig.above(y, x) = (x + y) % 2;
            rig.below(y, x) = 1 - (x + y) % 2;
        }
    }
}

void SetAbove(OdmlRig& rig, int y0, int x0, int rows, int columns, int step = 1)
{
    for (int y = y0; y < y0 + rows; ++y) {
        for (int x = x0; x < x0 + step * columns; x += step) {
            rig.above(y, x) = 1;
            rig.below(y, x) = 0;
        }
    }
}

int Marked(OdmlRig& rig, int w, int h)
{
    int n = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            n += rig.cluster(y, x);
        }
    }
    return n;
}

TEST(OdmlClusters, BlockOfTheWindowSizeIsMarkedExactly)
{
    OdmlRig rig(PlainParams(), 60, 40);
    Checkerboard(rig, 60, 40);
    SetAbove(rig, 10, 20, 10, 10);
    SetAbove(rig, 25, 40, 10, 9); // one column short
    RunClusterDetect(10, 10, false, false, false);
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 60; ++x) {
            const bool inside = y >= 10 && y < 20 && x >= 20 && x < 30;
            EXPECT_EQ(rig.cluster(y, x), inside ? 1 : 0) << y << "," << x;
        }
    }
}

TEST(OdmlClusters, WholeFrameOnOneSideIsMarkedEntirely)
{
    OdmlRig rig(PlainParams(), 30, 20);
    for (auto& b : rig.st().BelowMask) {
        b = 1;
    }
    RunClusterDetect(10, 10, false, false, false);
    EXPECT_EQ(Marked(rig, 30, 20), 600);
}

TEST(OdmlClusters, ClosingJoinsNearBlocksAndKeepsEveryMark)
{
    OdmlRig rig(PlainParams(), 60, 40);
    Checkerboard(rig, 60, 40);
    SetAbove(rig, 10, 10, 10, 10);
    SetAbove(rig, 10, 24, 10, 10); // a gap of four columns
    RunClusterDetect(10, 10, false, false, false);
    EXPECT_EQ(Marked(rig, 60, 40), 200);
    Checkerboard(rig, 60, 40);
    SetAbove(rig, 10, 10, 10, 10);
    SetAbove(rig, 10, 24, 10, 10);
    RunClusterDetect(10, 10, true, false, false);
    for (int x = 10; x < 34; ++x) {
        EXPECT_EQ(rig.cluster(15, x), 1) << x;
    }
    EXPECT_EQ(rig.cluster(15, 9), 0);
    EXPECT_EQ(rig.cluster(15, 34), 0);
}

TEST(OdmlClusters, PairingMarksBothColumnsOfAPair)
{
    OdmlRig rig(PlainParams(), 40, 30);
    Checkerboard(rig, 40, 30);
    SetAbove(rig, 5, 11, 10, 10); // columns 11 .. 20
    RunClusterDetect(10, 10, false, true, false);
    EXPECT_EQ(rig.cluster(8, 10), 1);
    EXPECT_EQ(rig.cluster(8, 21), 1);
    EXPECT_EQ(rig.cluster(8, 22), 0);
    EXPECT_EQ(Marked(rig, 40, 30), 10 * 12);
}

TEST(OdmlClusters, ParityKeepingWindowsSeeOneParity)
{
    OdmlParams p = PlainParams();
    p.IsDual = true;
    OdmlRig rig(p, 60, 30);
    Checkerboard(rig, 60, 30);
    SetAbove(rig, 5, 21, 10, 10, 2); // odd columns 21 .. 39
    RunClusterDetect(10, 10, false, false, true);
    for (int x = 0; x < 60; ++x) {
        EXPECT_EQ(rig.cluster(8, x), x % 2 == 1 && x >= 21 && x <= 39 ? 1 : 0) << x;
    }
}

} // namespace
