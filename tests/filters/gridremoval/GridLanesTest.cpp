// The filter on lanes against the plain line-by-line form (GridReference.h), in every mode and
// both directions: the same pixels to within one grey level of transform rounding, and exactly the
// same where no transform runs.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include <gtest/gtest.h>

#include "engine/kernels/Lanes.h"
#include "tests/filters/gridremoval/GridReference.h"
#include "tests/filters/gridremoval/GridRig.h"

using kernels::RegisterPool;
using kernels::UnregisterPool;

using namespace gridtest;

namespace {

// A pool key of the engine's registry for the tests of this file.
struct PoolKey {
    int32_t key = RegisterPool();
    ~PoolKey() { UnregisterPool(key); }
};

int MaxDifference(const TestFrame& a, const TestFrame& b)
{
    int d = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        d = std::max(d, std::abs(int{a.pixels[i]} - int{b.pixels[i]}));
    return d;
}

bool Guarded(int8_t mode)
{
    return gridremoval::TraitsOf(mode).suppression == gridremoval::Suppression::GuardedNotch;
}

GridRemovalParams CaseParams(int8_t mode, int8_t ringing)
{
    GridRemovalParams p = Params(mode, 6);
    p.RingingMethod = ringing;
    if (mode == 10 || mode == 16 || mode == 17)
        UseScoreSettings(p);
    return p;
}

// Sets up with the lanes, fixes the peaks on the frame as the grid template and filters a copy.
TestFrame Filtered(const GridRemovalParams& p, const TestFrame& in, const GridLanes& lanes, GridRemovalStatus& st)
{
    EXPECT_EQ(InitGridRemoval(p, in.w, in.h, lanes), kGridSetupOk);
    DetectGridOnTemplate(3, in.pixels.data(), in.w, in.h);
    TestFrame out = in;
    EXPECT_EQ(ApplyGridRemoval(out.data(), out.w, out.h), GridRemovalResult::Done);
    st = GetGridRemovalStatus();
    return out;
}

// Every mode and ringing setting in both grid directions on a grid over content, with lanes of the
// pool: the plain form within one grey level, the margins kept, and one lane alike.
void ExpectEveryModeGivesThePlainForm(const TestFrame& content, int32_t poolKey, int gridAmplitude)
{
    const Area area = Area::Inside(content, 6);
    for (int8_t mode = 0; mode <= 20; ++mode) {
        for (int8_t ringing : {0, 1}) {
            if (ringing != 0 && !Guarded(mode))
                continue;
            for (bool rows : {true, false}) {
                SCOPED_TRACE(testing::Message() << "mode " << int{mode} << ", ringing " << int{ringing}
                                                << (rows ? ", row grid" : ", column grid"));
                // The grid over the content, limited to the pixel range.
                const double frequency = mode == 8 ? 0.4004 : kBin450;
                TestFrame in = content;
                in.Fill([&](int y, int x) {
                    const double v = content(y, x) + GridValue(rows, frequency, gridAmplitude, y, x);
                    return static_cast<int>(std::clamp<long>(std::lround(v), 0, 65535));
                });
                const GridRemovalParams p = CaseParams(mode, ringing);
                GridRemovalStatus st;
                const TestFrame out = Filtered(p, in, GridLanes{false, 4, poolKey}, st);
                ASSERT_EQ(st.LaneCount, 4);
                TestFrame plain = in;
                ReferenceSuppress(st, plain);
                EXPECT_LE(MaxDifference(out, plain), 1);
                EXPECT_EQ(MarginDifferences(out, in, area), 0);
                const bool suppressed = st.Direction == GridDirection::Columns ||
                                        (st.Direction == GridDirection::Rows && !(mode >= 8 && mode <= 11));
                if (suppressed)
                    EXPECT_NE(out.pixels, in.pixels);
                else
                    EXPECT_EQ(out.pixels, in.pixels);

                // One lane decides the same and gives the same pixels.
                GridRemovalStatus one;
                const TestFrame single = Filtered(p, in, GridLanes{}, one);
                EXPECT_EQ(one.LaneCount, 1);
                EXPECT_EQ(one.Direction, st.Direction);
                EXPECT_EQ(one.Peaks, st.Peaks);
                EXPECT_LE(MaxDifference(single, out), 1);
            }
        }
    }
}

} // namespace

TEST(GridLanes, EveryModeOnFourLanesGivesThePlainFormWithinOneGreyLevel)
{
    ReleasedAfter released;
    const PoolKey pool;
    // Odd sizes: lanes of unequal line counts, part batches and part tiles. W' = 289, H' = 245.
    TestFrame content = SmoothFrame(301, 257, 2);
    // Bright spikes, which the ringing guard smooths around.
    for (int i = 0; i < 12; ++i)
        content(20 + 19 * i, 30 + 21 * i) = 9000;
    ExpectEveryModeGivesThePlainForm(content, pool.key, 80);
}

// Content just below the top of the range, where the grid's crests clip at 65535, with dark spikes
// to 0: the limits of the stored pixels and the largest sums of the single-precision steps.
TEST(GridLanes, EveryModeNearTheTopOfTheRangeGivesThePlainFormWithinOneGreyLevel)
{
    ReleasedAfter released;
    const PoolKey pool;
    TestFrame content = SmoothFrame(301, 257, 2);
    content.Fill([&](int y, int x) { return std::min(65535, content(y, x) + 63000); });
    for (int i = 0; i < 12; ++i)
        content(20 + 19 * i, 30 + 21 * i) = 0;
    ExpectEveryModeGivesThePlainForm(content, pool.key, 300);
}
