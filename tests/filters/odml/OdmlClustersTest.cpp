// Cluster detection from the above and below masks of the threshold fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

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

// The count is of set pixels, not of columns spanned: x0 = 21, columns = 10 and step = 2 set
// columns 21, 23 .. 39 and leave the even ones alone. Clearing below as well keeps each pixel in
// one mask only.
void SetAbove(OdmlRig& rig, int y0, int x0, int rows, int columns, int step = 1)
{
    for (int y = y0; y < y0 + rows; ++y) {
        for (int x = x0; x < x0 + step * columns; x += step) {
            rig.above(y, x) = 1;
            rig.below(y, x) = 0;
        }
    }
}

// Adds up the mask values themselves, so the result is a pixel count only while the marks are 0
// and 1.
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
    // A window of 10 covers offsets -4 .. 5, so only the one centred at row 14, column 24 fits the
    // first block, and it marks rows 10 .. 19 and columns 20 .. 29. The 9-column block holds no
    // whole window, because the checkerboard beside it alternates from row to row.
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
    // Centres at the border count too, so all 30 * 20 = 600 pixels are expected.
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
    // The marks at columns 10 .. 19 and 24 .. 33 grow by -4 .. 5 into one stretch, 6 .. 38. A
    // window then fits inside it only for centres 10 .. 33, so the gap is filled while columns 9
    // and 34 stay clear.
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
    // Pairs start at even columns. The block's ends at 11 and 20 therefore bring in 10 and 21,
    // which gives 12 columns in each of 10 rows, while 22 opens the next pair.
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
    // With a column step of 2, the window centred at column 29 reads 21, 23 .. 39, exactly the
    // planted pixels. Within one parity the checkerboard still alternates by row, so no other
    // window is whole.
    RunClusterDetect(10, 10, false, false, true);
    for (int x = 0; x < 60; ++x) {
        EXPECT_EQ(rig.cluster(8, x), x % 2 == 1 && x >= 21 && x <= 39 ? 1 : 0) << x;
    }
}

// The window test and marking, the closing and the pairing written out pixel by pixel.
OdmlPlane<uint8_t> Reference(OdmlState& st, int a, int b, bool close, bool pair, bool dual)
{
    const int w = st.Width;
    const int h = st.Height;
    const int step = dual ? 2 : 1;
    // The offsets run from b / 2 - b + 1 to b / 2, which is exactly b rows: -4 .. 5 for 10, -3 ..
    // 3 for 7 and 0 .. 1 for 2. Even sizes reach one further down and right.
    const int dy0 = b / 2 - b + 1;
    const int dx0 = a / 2 - a + 1;
    const auto window = [&](int y, int x, auto&& f) {
        for (int dy = dy0; dy <= b / 2; ++dy) {
            for (int dx = dx0; dx <= a / 2; ++dx) {
                f(st.Offset(y + dy, x + step * dx));
            }
        }
    };
    const auto whole = [&](const OdmlPlane<uint8_t>& m, int y, int x) {
        bool all = true;
        window(y, x, [&](int32_t p) { all = all && m[p] == 1; });
        return all;
    };
    // Results go to a local plane and the state's masks are only read, so the stage can run
    // afterwards on the same input.
    OdmlPlane<uint8_t> cluster(st.PixelCount, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (whole(st.AboveMask, y, x) || whole(st.BelowMask, y, x)) {
                window(y, x, [&](int32_t p) { cluster[p] = 1; });
            }
        }
    }
    if (close) {
        OdmlPlane<uint8_t> dilated(st.PixelCount, 0);
        // Without the parity step, centres outside the frame dilate too, each taking the mark of
        // the pixel Offset maps it to. For b = 10 the rows run from -4 to h + 3, and the last
        // still reaches row h - 1 with its offset of -4.
        const int ry = dual ? 0 : -dy0;
        const int rx = dual ? 0 : -dx0;
        for (int y = -ry; y < h + ry; ++y) {
            for (int x = -rx; x < w + rx; ++x) {
                if (cluster[st.Offset(y, x)] == 1) {
                    window(y, x, [&](int32_t p) { dilated[p] = 1; });
                }
            }
        }
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // The test reads dilated and not cluster, so overwriting cluster during the scan
                // cannot influence later pixels.
                cluster[y * w + x] = whole(dilated, y, x) ? 1 : 0;
            }
        }
    }
    if (pair) {
        // Pairs are taken on the flat index, so they stay within a row only for an even width,
        // such as the 96 used below.
        for (size_t i = 0; i + 1 < cluster.size(); i += 2) {
            cluster[i] = cluster[i + 1] = cluster[i] | cluster[i + 1];
        }
    }
    return cluster;
}

// Blocky random masks: the stage equals the pixel-by-pixel form in every mode.
TEST(OdmlClusters, MatchesThePixelByPixelForm)
{
    std::mt19937 rng(13);
    for (bool dual : {false, true}) {
        for (bool close : {false, true}) {
            for (const auto& [a, b] : {std::pair{10, 10}, std::pair{5, 7}, std::pair{3, 2}}) {
                OdmlParams p = PlainParams();
                p.IsDual = dual;
                OdmlRig rig(p, 96, 40);
                OdmlState& st = rig.st();
                // Dropping one pixel in a hundred leaves a 10 x 10 window whole with a chance of
                // about 0.37 and a 3 x 2 window with about 0.94, so both outcomes occur often.
                std::bernoulli_distribution on(0.99);
                for (int y = 0; y < 40; ++y) {
                    for (int x = 0; x < 96; ++x) {
                        // Tiles of 24 x 13 pixels alternate between the sides. Even the widest
                        // parity-keeping window, 10 taps over 19 columns, fits inside one.
                        const bool side = ((x / 24) + (y / 13)) % 2 == 0;
                        const bool keep = on(rng);
                        rig.above(y, x) = side && keep ? 1 : 0;
                        rig.below(y, x) = !side && keep ? 1 : 0;
                    }
                }
                const OdmlPlane<uint8_t> want = Reference(st, a, b, close, true, dual);
                RunClusterDetect(a, b, close, true, dual);
                EXPECT_EQ(st.ClusterMask, want) << dual << close << a << "x" << b;
                // Guards against a match of two nearly empty masks, which would prove nothing.
                EXPECT_GT(std::count(want.begin(), want.end(), 1), 100) << dual << close << a << "x" << b;
            }
        }
    }
}

} // namespace
