// Tests of the frame and region statistics.
#include "engine/kernels/ImageStatistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using kernels::CGainArithBaseT;
using kernels::MeanOfFrame16;
using kernels::MeanOfRoi16;
using kernels::MedianOfRoi16;
using kernels::MedianOfRoi32;
using kernels::SumOfRegionInFrameRun16;

namespace {

TEST(MeanOfFrame16, FloorOfTheMean)
{
    const std::vector<uint16_t> three{1, 2, 2};
    EXPECT_EQ(MeanOfFrame16(three.data(), 3), 1u);
    const std::vector<uint16_t> full(65537, 65535);
    EXPECT_EQ(MeanOfFrame16(full.data(), 65537), 65535u);
    EXPECT_EQ(MeanOfFrame16(nullptr, 3), 0u);
    EXPECT_EQ(MeanOfFrame16(three.data(), 0), 0u);
}

TEST(MeanOfRoi16, RegionsAndInvalidRegions)
{
    // 5 x 4 frame, value = 10 y + x.
    std::vector<uint16_t> f(20);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) {
            f[y * 5 + x] = static_cast<uint16_t>(10 * y + x);
        }
    }
    struct Case {
        uint32_t x1, y1, x2, y2, expected;
    };
    const Case cases[] = {
        {2, 3, 2, 3, 32}, // single pixel
        {0, 0, 4, 3, 17}, // whole frame: mean 17
        {1, 1, 2, 2, 16}, // 11, 12, 21, 22 -> 16.5 floor
        {0, 0, 5, 0, 0},  // x2 == width
        {5, 0, 5, 0, 0},  // x1 == width
        {3, 0, 2, 0, 0},  // x1 > x2
        {0, 2, 0, 1, 0},  // y1 > y2
        {0, 0, 0, 4, 0},  // y2 == height
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MeanOfRoi16(f.data(), 5, 4, c.x1, c.y1, c.x2, c.y2), c.expected)
            << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
    }
    EXPECT_EQ(MeanOfRoi16(nullptr, 5, 4, 0, 0, 1, 1), 0u);
}

TEST(MeanOfRoi16, RegionWiderThan65537PixelsTerminatesAndIsExact)
{
    const uint32_t w = 70000;
    std::vector<uint16_t> f(static_cast<size_t>(w) * 2, 65535);
    f[w + 5] = 0;
    const uint64_t expected = (uint64_t{65535} * (2 * w - 1)) / (2 * w);
    EXPECT_EQ(MeanOfRoi16(f.data(), w, 2, 0, 0, w - 1, 1), expected);
}

// Runs of any length and start, cut anywhere in a row, sum to the region's pixels (worked out pixel by
// pixel here), for regions touching the frame's edges, one column wide and one row high.
TEST(SumOfRegionInFrameRun16, RunsCoveringTheFrameAddUpToTheRegionsSum)
{
    const uint32_t w = 37;
    const uint32_t h = 23;
    std::vector<uint16_t> frame(w * h);
    std::mt19937 rng(9);
    for (uint16_t& p : frame)
        p = static_cast<uint16_t>(rng());
    const uint32_t regions[][4] = {
        {0, 0, w - 1, h - 1}, {5, 3, 30, 20}, {0, 7, 0, 7}, {36, 0, 36, 22}, {2, 22, 35, 22}};
    for (const auto& r : regions) {
        uint64_t want = 0;
        for (uint32_t y = r[1]; y <= r[3]; ++y)
            for (uint32_t x = r[0]; x <= r[2]; ++x)
                want += frame[y * w + x];
        for (uint64_t run : {1u, 7u, 36u, 37u, 38u, 100u, 851u}) {
            uint64_t got = 0;
            for (uint64_t first = 0; first < frame.size(); first += run) {
                const uint64_t count = std::min<uint64_t>(run, frame.size() - first);
                got += SumOfRegionInFrameRun16(frame.data() + first, w, r[0], r[1], r[2], r[3], first, count);
            }
            EXPECT_EQ(got, want) << "region " << r[0] << "," << r[1] << "-" << r[2] << "," << r[3] << ", runs of "
                                 << run;
        }
    }
}

TEST(MedianOfRoi, OddEvenAndSingle)
{
    const std::vector<uint16_t> odd{5, 1, 3};
    EXPECT_EQ(MedianOfRoi16(odd.data(), 3, 1, 0, 0, 2, 0), 3);
    const std::vector<uint16_t> even{4, 1, 3, 2};
    EXPECT_EQ(MedianOfRoi16(even.data(), 2, 2, 0, 0, 1, 1), 2);
    EXPECT_EQ(MedianOfRoi16(even.data(), 2, 2, 1, 1, 1, 1), 2);
    EXPECT_EQ(MedianOfRoi16(even.data(), 2, 2, 0, 0, 2, 1), 0);
    EXPECT_EQ(MedianOfRoi16(nullptr, 2, 2, 0, 0, 1, 1), 0);

    // Region inside a larger frame: only the region's rows and columns count.
    const std::vector<uint32_t> frame{9, 9, 9, 9, 9, 7, 1, 9, 9, 5, 3, 9};
    EXPECT_EQ(MedianOfRoi32(frame.data(), 4, 3, 1, 1, 2, 2), 4u); // 1, 3, 5, 7 -> (3 + 5) / 2
    // Two large u32 middle values: their mean does not wrap.
    const std::vector<uint32_t> big{4000000000u, 4000000002u};
    EXPECT_EQ(MedianOfRoi32(big.data(), 2, 1, 0, 0, 1, 0), 4000000001u);
    EXPECT_EQ(MedianOfRoi32(big.data(), 2, 1, 0, 0, 0, 1), 0u);
}

using BlockMedian = CGainArithBaseT<uint32_t>;

// Direct tile medians for checking: the tile placement rules written out again.
uint32_t ExpectedBlockMedian(const std::vector<uint32_t>& f, int w, int h)
{
    const int rows = (h + 63) / 64;
    const int cols = (w + 63) / 64;
    uint32_t best = 0;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const int top = (r == rows - 1 && h % 64 != 0) ? std::max(0, h - 64) : r * 64;
            const int left = (c == cols - 1 && w % 64 != 0) ? std::max(0, w - 64) : c * 64;
            std::vector<uint32_t> v;
            for (int y = top; y < std::min(top + 64, h); ++y) {
                for (int x = left; x < std::min(left + 64, w); ++x) {
                    v.push_back(f[static_cast<size_t>(y) * w + x]);
                }
            }
            std::sort(v.begin(), v.end());
            best = std::max(best, v[v.size() / 2]);
        }
    }
    return best;
}

TEST(CGainArithBaseT, EdgeTilesMoveInwardAndTheLastBandTakesTheRest)
{
    // 100 x 70: 2 x 2 tiles; the last tile row starts at row 6, the last column at column 36.
    const int w = 100, h = 70;
    std::vector<uint32_t> f(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            f[static_cast<size_t>(y) * w + x] = static_cast<uint32_t>(y * 1000 + x);
        }
    }
    BlockMedian stat(w, h);
    EXPECT_EQ(stat.TileRows(), 2);
    EXPECT_EQ(stat.TileColumns(), 2);
    ASSERT_EQ(stat.Run(f.data()), 0);
    // Bottom-right tile: rows 6..69, columns 36..99; element 2048 of its sorted values is row 6+32,
    // column 36.
    EXPECT_EQ(stat.Result(), 38036u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(stat.ThreadRecord(i).tileRowCount, 0);
        EXPECT_EQ(stat.ThreadRecord(i).state, 2u);
    }
    EXPECT_EQ(stat.ThreadRecord(3).firstTileRow, 0);
    EXPECT_EQ(stat.ThreadRecord(3).tileRowCount, 2);
    // A second run on the same object gives the same result.
    ASSERT_EQ(stat.Run(f.data()), 0);
    EXPECT_EQ(stat.Result(), 38036u);
}

TEST(CGainArithBaseT, MatchesDirectTileMedians)
{
    std::mt19937 rng(21);
    struct Size {
        int w, h;
    };
    // 1126 x 34 is lower than one tile: its tiles are 64 x 34 and stay inside the frame.
    for (const Size s : {Size{1126, 34}, Size{320, 577}, Size{64, 64}, Size{30, 20}, Size{65, 129}}) {
        std::vector<uint32_t> f(static_cast<size_t>(s.w) * s.h);
        for (size_t i = 0; i < f.size(); i += 64) {
            const uint32_t v = rng();
            std::fill(f.begin() + static_cast<ptrdiff_t>(i),
                      f.begin() + static_cast<ptrdiff_t>(std::min(f.size(), i + 64)), v);
        }
        for (auto& v : f) {
            v ^= rng() & 0xFF;
        }
        BlockMedian stat(s.w, s.h);
        ASSERT_EQ(stat.Run(f.data()), 0) << s.w << "x" << s.h;
        EXPECT_EQ(stat.Result(), ExpectedBlockMedian(f, s.w, s.h)) << s.w << "x" << s.h;
    }
}

// Holding the object's lock stands for a run in progress.
class HeldBlockMedian : public BlockMedian {
public:
    using BlockMedian::BlockMedian;
    std::mutex& Lock() { return lock_; }
};

TEST(CGainArithBaseT, ConcurrentRunIsRefusedAtOnce)
{
    std::vector<uint32_t> f(64 * 64, 7);
    HeldBlockMedian stat(64, 64);
    {
        std::lock_guard<std::mutex> held(stat.Lock());
        EXPECT_EQ(stat.Run(f.data()), -2);
    }
    EXPECT_EQ(stat.Run(f.data()), 0);
    EXPECT_EQ(stat.Result(), 7u);
    EXPECT_EQ(stat.Run(nullptr), -1);
}

TEST(CGainArithBaseT, EmptyFrameSize)
{
    BlockMedian stat(0, 10);
    EXPECT_EQ(stat.TileRows(), 0);
    std::vector<uint32_t> f(1, 1);
    EXPECT_EQ(stat.Run(f.data()), 0);
    EXPECT_EQ(stat.Result(), 0u);
}

} // namespace
