// Whole frames through ApplyOdml: stage order, protection, determinism, and the life cycle of the
// process-wide state.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "tests/filters/odml/OdmlRig.h"

namespace {

// Flat field with noise, two line segments and a row stripe.
TestFrame NoisyFrame(int w, int h, uint32_t seed)
{
    // The segments scale with the frame: at 300 x 90 the bright one covers row 30, columns 75 to
    // 149, the dark one row 46, columns 10 to 289, and the stripe is the whole of row 60.
    TestFrame f(w, h);
    // A fixed seed makes calls with the same arguments give the same frame. The output of
    // normal_distribution differs between standard libraries, so the tests compare only frames
    // computed in the same run, never stored pixel values.
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 30.0);
    f.Fill([&](int y, int x) {
        double v = 8000 + noise(rng);
        if (y == h / 3 && x >= w / 4 && x < w / 2) {
            v += 300;
        }
        if (y == h / 2 + 1 && x >= 10 && x < w - 10) {
            v -= 200;
        }
        if (y == 2 * h / 3) {
            v += 60;
        }
        return static_cast<int>(v);
    });
    return f;
}

// Takes the frame by value, so the caller keeps its input for comparison. The filter stays set up
// on return: a caller may read Odml() afterwards and has to call ReleaseOdml itself. The checks
// are EXPECT because ASSERT cannot be used in a function that returns a value.
TestFrame Filtered(const OdmlParams& p, TestFrame f, bool protect = false)
{
    EXPECT_EQ(InitOdml(&p, f.w, f.h), kOdmlInitReady);
    EXPECT_EQ(ApplyOdml(f.data(), f.w, f.h, protect), kOdmlFiltered);
    return f;
}

TEST(OdmlPipeline, PassPRepairsALineAndTouchesOnlyLinePixels)
{
    OdmlParams p = ConfiguredParams();
    // With pass W off, each changed pixel must come from pass P, so it can be held against
    // LineMask.
    p.EnableW = false;
    TestFrame f(400, 120, 1000);
    for (int x = 100; x < 300; ++x) {
        f(50, x) = 1040;
    }
    const TestFrame out = Filtered(p, f);
    // Taken before ReleaseOdml, while the state of the filtered frame still stands. The mask has
    // one entry per pixel in row order, so row 50, column 200 is entry 50 * 400 + 200.
    const OdmlPlane<uint8_t> lines = Odml().LineMask;
    for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 400; ++x) {
            EXPECT_NEAR(out(y, x), 1000, 1) << y << "," << x;
            // The tolerance of 1 above would let small changes to the background through; outside
            // the mask the frame has to be bit-identical.
            if (lines[static_cast<size_t>(y) * 400 + x] == 0) {
                ASSERT_EQ(out(y, x), f(y, x)) << y << "," << x;
            }
        }
    }
    EXPECT_EQ(lines[50 * 400 + 200], 1);
    ReleaseOdml();
}

TEST(OdmlPipeline, NoPassLeavesTheFrameBitIdentical)
{
    OdmlParams p = ConfiguredParams();
    p.EnableP = p.EnableW = false;
    // The pixels lie near 8000, so restoring a protected value of 100 would pull them all down to
    // 100. Equality thus also shows that protection changes nothing when both passes are off, even
    // though it is requested.
    p.Pro[0] = 100;
    const TestFrame f = NoisyFrame(64, 48, 1);
    EXPECT_EQ(Filtered(p, f, true).pixels, f.pixels);
    ReleaseOdml();
}

TEST(OdmlPipeline, ProtectedValueComesBackAndCapsTheFrame)
{
    OdmlParams p = ConfiguredParams();
    p.Pro[0] = 16383;
    TestFrame f(300, 80);
    std::mt19937 rng(5);
    // The random values lie on both sides of 16383, so the frame holds pixels to protect as well
    // as pixels that filtering may lift over the limit. The rows set below add long runs of
    // exactly 16383.
    f.FillRandom(rng, 15000, 17000);
    for (int y = 20; y < 30; ++y) {
        f.Row(y, 16383);
    }
    const TestFrame out = Filtered(p, f, true);
    for (size_t i = 0; i < f.pixels.size(); ++i) {
        ASSERT_LE(out.pixels[i], 16383) << i;
        // The input decides: a pixel that came in at 16900 returns as 16383, not as 16900 and not
        // as a filtered value. A pixel that came in lower may change but stays capped.
        if (f.pixels[i] >= 16383) {
            ASSERT_EQ(out.pixels[i], 16383) << i;
        }
    }
    ReleaseOdml();
}

TEST(OdmlPipeline, StageOrderFollowsIsFirstP)
{
    OdmlParams p = ConfiguredParams();
    const TestFrame f = NoisyFrame(300, 90, 2);
    const TestFrame first = Filtered(p, f);
    p.IsFirstP = false;
    // InitOdml runs again inside Filtered, so the changed order takes effect without a release in
    // between.
    const TestFrame second = Filtered(p, f);
    EXPECT_NE(first.pixels, second.pixels);
    // The two orders could also differ if the P-first run did nothing; this rules that out.
    EXPECT_NE(first.pixels, f.pixels);
    ReleaseOdml();
}

// PP skips stage 3 (the only pass P writer of AboveMask) and WP 2 the threshold fit and the cluster
// detection: the masks they would write keep what they held.
TEST(OdmlPipeline, PpAndWp2SkipTheirStages)
{
    const TestFrame f = NoisyFrame(300, 90, 10);
    // The run with skip false is the counter-check: there both masks must lose the marker, which
    // shows that the stages do write them when they are not skipped.
    for (const bool skip : {true, false}) {
        OdmlParams p = ConfiguredParams();
        p.PP = skip ? 1 : 0;
        p.WP = skip ? 2 : 0;
        ASSERT_EQ(InitOdml(&p, f.w, f.h), kOdmlInitReady);
        OdmlState& st = Odml();
        // The marker has to be set between InitOdml and ApplyOdml, because the masks belong to the
        // state that the set-up prepares. The test relies on the stages writing something other
        // than 7.
        std::fill(st.AboveMask.begin(), st.AboveMask.end(), 7);
        std::fill(st.ClusterMask.begin(), st.ClusterMask.end(), 7);
        TestFrame g = f;
        ASSERT_EQ(ApplyOdml(g.data(), g.w, g.h, false), kOdmlFiltered);
        const bool aboveKept = std::all_of(st.AboveMask.begin(), st.AboveMask.end(), [](uint8_t m) { return m == 7; });
        const bool clusterKept =
            std::all_of(st.ClusterMask.begin(), st.ClusterMask.end(), [](uint8_t m) { return m == 7; });
        EXPECT_EQ(aboveKept, skip);
        EXPECT_EQ(clusterKept, skip);
    }
    ReleaseOdml();
}

TEST(OdmlLifecycle, FrameIsUntouchedUnlessReadyForItsSize)
{
    const OdmlParams p = ConfiguredParams();
    const TestFrame f = NoisyFrame(64, 40, 6);
    TestFrame g = f;
    // The state is process-wide, so this drops whatever an earlier test may have left set up.
    ReleaseOdml();
    EXPECT_EQ(ApplyOdml(g.data(), 64, 40, false), kOdmlNotReady);
    EXPECT_EQ(InitOdml(&p, 4, 40), kOdmlInitRefused); // parity-keeping needs 6 columns
    EXPECT_EQ(ApplyOdml(g.data(), 64, 40, false), kOdmlNotReady);
    EXPECT_EQ(InitOdml(&p, 70000, 70000), kOdmlInitOutOfMemory);
    EXPECT_EQ(ApplyOdml(g.data(), 64, 40, false), kOdmlNotReady);
    ASSERT_EQ(InitOdml(&p, 64, 40), kOdmlInitReady);
    EXPECT_EQ(ApplyOdml(nullptr, 64, 40, false), kOdmlNullFrame);
    // 40 x 64 has the same 2560 pixels as 64 x 40, so comparing pixel counts would not be enough
    // to refuse it.
    EXPECT_EQ(ApplyOdml(g.data(), 40, 64, false), kOdmlOtherSize);
    // Protection is requested here, so the comparison below also covers masking and restoring on a
    // refused frame.
    EXPECT_EQ(ApplyOdml(g.data(), 63, 40, true), kOdmlOtherSize);
    EXPECT_EQ(g.pixels, f.pixels);
    ReleaseOdml();
    EXPECT_EQ(ApplyOdml(g.data(), 64, 40, false), kOdmlNotReady);
    EXPECT_EQ(g.pixels, f.pixels);
}

TEST(OdmlLifecycle, SetUpsOfDifferentSizesReplaceEachOther)
{
    const OdmlParams p = ConfiguredParams();
    const TestFrame small = NoisyFrame(40, 30, 7);
    const TestFrame large = NoisyFrame(120, 70, 8);
    ASSERT_EQ(InitOdml(&p, 120, 70), kOdmlInitReady);
    // SetUp tells one set-up from another: it must change when InitOdml replaces the state.
    const uint64_t first = OdmlSetUpGeometry().SetUp;
    ASSERT_EQ(InitOdml(&p, 40, 30), kOdmlInitReady);
    const OdmlGeometry g = OdmlSetUpGeometry();
    EXPECT_TRUE(g.Ready);
    EXPECT_EQ(g.Width, 40);
    EXPECT_EQ(g.Height, 30);
    EXPECT_NE(g.SetUp, first);
    TestFrame l = large;
    EXPECT_EQ(ApplyOdml(l.data(), 120, 70, false), kOdmlOtherSize);
    EXPECT_EQ(l.pixels, large.pixels);
    TestFrame s = small;
    EXPECT_EQ(ApplyOdml(s.data(), 40, 30, false), kOdmlFiltered);
    ReleaseOdml();
}

// A second engine sets the filter up and releases it while the first filters frames: each frame
// comes back filtered for its size or untouched, never half-filtered, and no buffer is freed under
// a running frame.
TEST(OdmlLifecycle, SetUpAndReleaseWaitForARunningFrame)
{
    const OdmlParams p = ConfiguredParams();
    const TestFrame f = NoisyFrame(160, 60, 9);
    ASSERT_EQ(InitOdml(&p, 160, 60), kOdmlInitReady);
    TestFrame expected = f;
    // The reference comes from a frame filtered before the second thread starts, with nothing else
    // using the state.
    ASSERT_EQ(ApplyOdml(expected.data(), 160, 60, false), kOdmlFiltered);
    std::atomic<bool> done{false};
    std::thread other([&] {
        for (int i = 0; i < 30; ++i) {
            // Widths alternate between 80 and 160, and each third round releases. After i = 1 the
            // filter is ready for this frame, after i = 2 for another size, and after i = 3 not at
            // all, so the loop below can meet all three states.
            InitOdml(&p, i % 2 == 0 ? 80 : 160, 60);
            if (i % 3 == 0) {
                ReleaseOdml();
            }
        }
        // Round 29 already sets up 160, but this last set-up makes the final state independent of
        // the loop's pattern. It must precede done, as the last frame below counts on it.
        InitOdml(&p, 160, 60);
        done = true;
    });
    int filtered = 0;
    while (!done) {
        TestFrame g = f;
        const int r = ApplyOdml(g.data(), 160, 60, false);
        if (r == kOdmlFiltered) {
            ++filtered;
            ASSERT_EQ(g.pixels, expected.pixels);
        } else {
            ASSERT_EQ(g.pixels, f.pixels);
        }
    }
    other.join();
    TestFrame g = f;
    // How many frames the loop filters depends on timing. After the join the state is known, so
    // this frame must be filtered.
    EXPECT_EQ(ApplyOdml(g.data(), 160, 60, false), kOdmlFiltered);
    EXPECT_EQ(g.pixels, expected.pixels);
    ReleaseOdml();
}

} // namespace
