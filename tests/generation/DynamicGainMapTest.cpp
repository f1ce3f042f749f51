// The multi-point gain map on small frames with hand-worked planes and reference values.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "EngineTypes.h"
#include "generation/DynamicGainMap.h"

using generation::BuildDynamicGainMap;
using generation::DynamicGainMapConfig;
using generation::GenGainFrameStore;
using generation::HeldBackFrame;
using generation::kGainValueBlockMedian;
using generation::kGainValueMeanOfKeyArea;
using generation::kGainValueMedianOfKeyArea;
using generation::MakeGenGainFrameStore;

namespace {

using Frame = std::vector<uint16_t>;

// A store whose dose point k holds the frames of points[k] (entries 0, 1, ... in order).
std::unique_ptr<GenGainFrameStore> StoreOf(int w, int h, const std::vector<std::vector<Frame>>& points,
                                           int framesPerPoint = 0)
{
    // Starts at 1 so that the store has room for an entry even if every point is empty.
    size_t m = 1;
    for (const auto& p : points) {
        m = std::max(m, p.size());
    }
    std::unique_ptr<GenGainFrameStore> store;
    // A given framesPerPoint makes the store larger than the supplied frames, which leaves entries
    // missing on purpose.
    const int32_t frames = framesPerPoint > 0 ? framesPerPoint : static_cast<int32_t>(m);
    EXPECT_EQ(MakeGenGainFrameStore(store, static_cast<int32_t>(points.size()), frames, w, h, false), ErrOk);
    for (size_t k = 0; k < points.size(); ++k) {
        for (size_t j = 0; j < points[k].size(); ++j) {
            EXPECT_TRUE(store->Store(static_cast<int32_t>(k), static_cast<int32_t>(j), points[k][j].data(), nullptr));
        }
    }
    return store;
}

// A valid configuration that each test then changes in the fields it is about. The key area's
// corners are inclusive, so it covers the whole frame, and the grid cells are one column wide and
// as high as the frame.
DynamicGainMapConfig ConfigOf(int w, int h, int32_t method, int32_t base = 100)
{
    DynamicGainMapConfig c;
    c.Width = w;
    c.Height = h;
    c.Base = base;
    c.Method = method;
    c.GainKeyArea = {0, 0, w - 1, h - 1};
    c.GridWidth = 1;
    c.GridHeight = h;
    c.GridMaxThreads = 2;
    return c;
}

Frame Plane(const CGainTemplateFile& file, size_t k)
{
    // Planes lie one after the other in the first block, two bytes per pixel. The index is not
    // checked against GetPlaneCount, which lets a test read the extra plane stored behind the
    // counted ones.
    const size_t n = static_cast<size_t>(file.GetWidth()) * file.GetHeight();
    Frame out(n);
    std::memcpy(out.data(), file.Blocks()[0].Data() + k * n * 2, n * 2);
    return out;
}

// The 50 lies below the usual base of 100 and the others above it, so only the first pixel is
// raised in plane 0.
const Frame kMeans{50, 200, 300, 400};

} // namespace

TEST(DynamicGainMap, PlanesRiseAboveTheBaseAndTheirPredecessor)
{
    struct Case {
        int32_t base;
        Frame plane0;
        Frame plane1;
        uint16_t headerBase;
    };
    // Each pixel is at least base + 1 and at least one above the plane before: with base 100, 50
    // becomes 101 and then 102. This keeps the divisor, plane minus base, of the gain correction
    // above zero. Bases of 0 and -7 both count as 1.
    for (const Case& c : {Case{100, {101, 200, 300, 400}, {102, 201, 301, 401}, 100},
                          Case{0, {50, 200, 300, 400}, {51, 201, 301, 401}, 1},
                          Case{-7, {50, 200, 300, 400}, {51, 201, 301, 401}, 1}}) {
        const auto store = StoreOf(2, 2, {{kMeans}, {kMeans}});
        CGainTemplateFile file;
        ASSERT_EQ(BuildDynamicGainMap(*store, ConfigOf(2, 2, kGainValueMeanOfKeyArea, c.base), file, nullptr), ErrOk);
        EXPECT_EQ(file.GetPlaneCount(), 2);
        EXPECT_EQ(file.GetBase(), c.headerBase);
        EXPECT_EQ(Plane(file, 0), c.plane0) << c.base;
        EXPECT_EQ(Plane(file, 1), c.plane1) << c.base;
        EXPECT_EQ(file.GetPlaneValue(0), 5000);
        EXPECT_EQ(file.GetPlaneValue(1), 5000);
    }
    // A base of 0 floors a dark pixel at 2.
    const auto store = StoreOf(2, 2, {{{0, 1, 2, 3}}});
    CGainTemplateFile file;
    ASSERT_EQ(BuildDynamicGainMap(*store, ConfigOf(2, 2, kGainValueMeanOfKeyArea, 0), file, nullptr), ErrOk);
    // The effective base is 1, so 0 and 1 rise to 2, while 2 and 3 are already above it.
    EXPECT_EQ(Plane(file, 0), (Frame{2, 2, 2, 3}));
}

TEST(DynamicGainMap, PlanesSaturateInsteadOfWrappingToTheDarkest)
{
    // Adding 1 to 65535 in 16 bits would give 0, the darkest value. The limit takes precedence
    // over the strict rise: 65534 becomes 65535 in plane 1 and stays there in plane 2, while 1000
    // goes on to 1001 and 1002.
    const Frame bright{65535, 65534, 1000, 1000};
    const auto store = StoreOf(2, 2, {{bright}, {bright}, {bright}});
    CGainTemplateFile file;
    ASSERT_EQ(BuildDynamicGainMap(*store, ConfigOf(2, 2, kGainValueMeanOfKeyArea), file, nullptr), ErrOk);
    EXPECT_EQ(Plane(file, 1), (Frame{65535, 65535, 1001, 1001}));
    EXPECT_EQ(Plane(file, 2), (Frame{65535, 65535, 1002, 1002}));
}

TEST(DynamicGainMap, ReferenceValuePerMethod)
{
    // Two frames per point: the sums are twice the means, each statistic is divided by 2.
    // Mean of plane 0 [101,200,300,400] = 250; median of the sum over the key area = 500 / 2;
    // 64 x 64 block median (element 2 of 4) = 600 / 2; largest median of the 1 x 2 column cells
    // ({50,300}: 300, {200,400}: 400) = 800 / 2.
    struct Case {
        int32_t method;
        uint16_t target0;
    };
    // The exact mean of plane 0 is 1001 / 4 = 250.25, stored as 250. The other statistics work on
    // the sums {100, 400, 600, 800}, where the dark pixel is not raised to the base. Method 7 must
    // give the same result as method 1.
    for (const Case& c : {Case{kGainValueMeanOfKeyArea, 250}, Case{kGainValueMedianOfKeyArea, 250},
                          Case{kGainValueBlockMedian, 300}, Case{1, 400}, Case{7, 400}}) {
        const auto store = StoreOf(2, 2, {{kMeans, kMeans}, {kMeans, kMeans}});
        CGainTemplateFile file;
        ASSERT_EQ(BuildDynamicGainMap(*store, ConfigOf(2, 2, c.method), file, nullptr), ErrOk) << c.method;
        EXPECT_EQ(file.GetPlaneTarget(0), c.target0) << c.method;
        // Plane 1 is plane 0 + 1: only the mean of the plane sees it.
        EXPECT_EQ(file.GetPlaneTarget(1), c.method == kGainValueMeanOfKeyArea ? 251 : c.target0) << c.method;
    }
}

TEST(DynamicGainMap, FixedReferenceValueSetsEveryTargetAndLeavesTheChamfer)
{
    Frame f(15, 1000);
    // Pixels 0 and 4 are the chamfer corners for length 1. Without a fixed value they would be
    // overwritten with the reference value, so keeping 60000 shows that this step is left out.
    f[0] = f[4] = 60000;
    const auto store = StoreOf(5, 3, {{f}, {f}, {f}});
    DynamicGainMapConfig c = ConfigOf(5, 3, kGainValueBlockMedian);
    c.FixedReferenceValue = 1234;
    c.ChamferLength = 1;
    CGainTemplateFile file;
    ASSERT_EQ(BuildDynamicGainMap(*store, c, file, nullptr), ErrOk);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(file.GetPlaneTarget(k), 1234);
    }
    EXPECT_EQ(Plane(file, 0)[0], 60000);
}

TEST(DynamicGainMap, ChamferCornersLeaveTheStatisticAndTakeTheReferenceValue)
{
    // 5 x 3 frame, chamfer length 1: the corners are pixels 0 and 4 of row 0. Eight of fifteen
    // pixels are bright, two of them corners: with the corners zeroed the median is 1000.
    Frame f(15, 1000);
    // Sorted, the median is element 7 of 15. With the corners left in, seven pixels of 1000 come
    // first and element 7 is 60000. With the corners zeroed, two zeros and seven pixels of 1000
    // come first, and element 7 is 1000.
    for (int i : {0, 4, 6, 7, 8, 11, 12, 13}) {
        f[static_cast<size_t>(i)] = 60000;
    }
    struct Case {
        int32_t method;
        int32_t chamfer;
        uint16_t target;
        uint16_t corner;
    };
    for (const Case& c :
         {Case{kGainValueBlockMedian, 1, 1000, 1000}, Case{kGainValueMedianOfKeyArea, 1, 1000, 1000},
          Case{kGainValueBlockMedian, 0, 60000, 60000}, Case{kGainValueMedianOfKeyArea, 0, 60000, 60000}}) {
        const auto store = StoreOf(5, 3, {{f}});
        DynamicGainMapConfig config = ConfigOf(5, 3, c.method);
        config.ChamferLength = c.chamfer;
        CGainTemplateFile file;
        ASSERT_EQ(BuildDynamicGainMap(*store, config, file, nullptr), ErrOk);
        EXPECT_EQ(file.GetPlaneTarget(0), c.target) << c.method << " " << c.chamfer;
        const Frame p = Plane(file, 0);
        // With a chamfer the corners hold the plane's target, 1000, instead of their measured
        // 60000; without one they keep what was measured.
        EXPECT_EQ(p[0], c.corner);
        EXPECT_EQ(p[4], c.corner);
        EXPECT_EQ(p[6], 60000); // not a corner
    }
}

TEST(DynamicGainMap, HeldBackFrameBecomesTheExtraPlaneOrTheFlatImage)
{
    // Last point: entry 1 (the highest index) is held back, entry 0 alone makes the plane 3000.
    // Corrected: (1500 - 100) * (5000 - 100) / (3000 - 100) + 100 = 2465.5 -> 2465; a raw pixel
    // equal to the plane gives the target 5000.
    const Frame f0(4, 1000), f1(4, 2000), f2(4, 3000);
    const Frame held{1500, 3000, 3000, 100};
    // The last pixel equals the base, so its difference is 0 and the result is the base itself,
    // 100.
    const Frame corrected{2465, 5000, 5000, 100};
    {
        const auto store = StoreOf(2, 2, {{f0, f0}, {f1, f1}, {f2, held}});
        DynamicGainMapConfig c = ConfigOf(2, 2, kGainValueMeanOfKeyArea);
        c.HeldBack = HeldBackFrame::ExtraPlane;
        CGainTemplateFile file;
        ASSERT_EQ(BuildDynamicGainMap(*store, c, file, nullptr), ErrOk);
        // The extra plane is not counted: the header says 3 planes, while the block holds 4 planes
        // of 4 pixels at 2 bytes.
        EXPECT_EQ(file.GetPlaneCount(), 3);
        EXPECT_EQ(file.Blocks()[0].Size(), 4u * 4 * 2);
        // Had the held-back frame entered the mean, pixel 0 would be (3000 + 1500) / 2 = 2250.
        EXPECT_EQ(Plane(file, 2), f2);
        EXPECT_EQ(Plane(file, 3), corrected);
        EXPECT_EQ(file.GetPlaneTarget(2), 3000);
    }
    {
        const auto store = StoreOf(2, 2, {{f0, f0}, {f1, f1}, {f2, held}});
        DynamicGainMapConfig c = ConfigOf(2, 2, kGainValueMeanOfKeyArea);
        c.HeldBack = HeldBackFrame::FlatImage;
        CGainTemplateFile file;
        std::vector<uint16_t> flat;
        ASSERT_EQ(BuildDynamicGainMap(*store, c, file, &flat), ErrOk);
        EXPECT_EQ(file.GetPlaneCount(), 3);
        // In this mode the corrected frame goes to the caller's vector alone, and the block holds
        // no more than the counted planes.
        EXPECT_EQ(file.Blocks()[0].Size(), 3u * 4 * 2);
        EXPECT_EQ(Plane(file, 2), f2);
        EXPECT_EQ(flat, corrected);
    }
}

TEST(DynamicGainMap, FramesMissingOrUnusable)
{
    const Frame f(4, 1000);
    // The same gap gives two errors, depending on the host's count: a point without usable frames
    // is ErrGenerationIncomplete while frames are still expected and ErrFailed once the count is
    // complete.
    struct Case {
        const char* name;
        std::vector<std::vector<Frame>> points;
        int framesPerPoint;
        HeldBackFrame heldBack;
        bool complete; // the host's count equals the expected count
        int32_t expected;
    };
    // One usable frame per point is enough, even with a single frame done out of six. Holding back
    // a frame can use up a point's only one, which then counts as a point without frames.
    const std::vector<Case> cases{
        {"fewer frames than expected, each point has one", {{f}, {f}}, 3, HeldBackFrame::None, false, ErrOk},
        {"a point without frames", {{f}, {}}, 2, HeldBackFrame::None, false, ErrGenerationIncomplete},
        {"a point without frames, count complete", {{f}, {}}, 2, HeldBackFrame::None, true, ErrFailed},
        {"one frame while one is held back",
         {{f, f}, {f}},
         2,
         HeldBackFrame::ExtraPlane,
         false,
         ErrGenerationIncomplete},
        {"held back leaves none, count complete", {{f}, {f}}, 1, HeldBackFrame::ExtraPlane, true, ErrFailed},
    };
    for (const Case& c : cases) {
        const auto store = StoreOf(2, 2, c.points, c.framesPerPoint);
        DynamicGainMapConfig config = ConfigOf(2, 2, kGainValueMeanOfKeyArea);
        config.HeldBack = c.heldBack;
        config.FramesExpected = 6;
        // Only the reported count differs here; the frames in the store are the same either way.
        config.FramesDone = c.complete ? 6 : 1;
        CGainTemplateFile file;
        EXPECT_EQ(BuildDynamicGainMap(*store, config, file, nullptr), c.expected) << c.name;
    }
}

TEST(DynamicGainMap, FailuresOfTheStatisticsAndTheTemplate)
{
    const Frame f(4, 1000);
    struct Case {
        const char* name;
        int32_t method;
        int32_t gridWidth;
        KeyArea area;
        int32_t width;
    };
    // Each case spoils one input. Columns of the 2 x 2 frame end at 1, so a right edge of 2 is
    // outside. In the last case the key area is a single pixel that also fits the narrower frame,
    // which leaves the size mismatch as the only reason to fail.
    for (const Case& c : {Case{"grid width 0", 1, 0, {0, 0, 1, 1}, 2}, Case{"key area outside", 3, 1, {0, 0, 2, 1}, 2},
                          Case{"mean over a negative area", 0, 1, {-1, 0, 1, 1}, 2},
                          Case{"frame size not the store's", 0, 1, {0, 0, 0, 0}, 1}}) {
        const auto store = StoreOf(2, 2, {{f}});
        DynamicGainMapConfig config = ConfigOf(c.width, 2, c.method);
        config.GridWidth = c.gridWidth;
        config.GainKeyArea = c.area;
        CGainTemplateFile file;
        EXPECT_EQ(BuildDynamicGainMap(*store, config, file, nullptr), ErrFailed) << c.name;
    }
    // 65 dose points: the template takes 64 planes.
    std::vector<std::vector<Frame>> points(65, std::vector<Frame>{Frame{1000}});
    // The 1 x 1 frames with a matching key area are valid in themselves, so only the number of
    // points can cause the failure, and it is reported as an error rather than cut to 64 planes.
    const auto store = StoreOf(1, 1, points);
    CGainTemplateFile file;
    EXPECT_EQ(BuildDynamicGainMap(*store, ConfigOf(1, 1, kGainValueMeanOfKeyArea), file, nullptr), ErrFailed);
}
