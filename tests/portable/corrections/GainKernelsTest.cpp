// Multi-point gain and factory-and-shading kernels on the worked values, and the lane split.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "portable/core/PixelTypeInfo.h"
#include "portable/corrections/DoGainData.h"
#include "portable/corrections/DoGainFactoryAndShadingData.h"
#include "portable/corrections/GainKernels.h"

namespace vexa_calib_portable {
namespace {

// One pixel through the u16 multi-point kernel with planes p, targets t.
uint16_t Gain16(uint16_t x, std::vector<uint16_t> p, std::vector<uint16_t> t, uint32_t method, uint16_t base,
                uint16_t clip)
{
    uint16_t pixel = x;
    MultiPointGainKernel<uint16_t>(&pixel, static_cast<uint32_t>(p.size()), 1, 1, p.data(), t.data(), method, base,
                                   clip);
    return pixel;
}

TEST(MultiPointGain, WorkedValuesOfTwoPlanesAt14Bits)
{
    struct Case {
        uint16_t x;
        uint32_t method;
        uint16_t expected;
    } cases[] = {
        {2100, 0, 2000}, {2100, 1, 2000}, {2100, 2, 2000}, {600, 0, 550},  {4100, 0, 4000}, {4100, 1, 3966},
        {4100, 2, 3966}, {1050, 0, 955},  {1050, 2, 955},  {1050, 1, 950}, {1100, 0, 1000}, // x equal to a plane value
                                                                                            // ends the segment at that
                                                                                            // plane
    };
    for (const Case& c : cases)
        EXPECT_EQ(Gain16(c.x, {1100, 3100}, {1000, 3000}, c.method, 100, 16383), c.expected)
            << "x " << c.x << " method " << c.method;
}

TEST(MultiPointGain, OnePlaneAt16BitsRoundsAtTheEnds)
{
    EXPECT_EQ(Gain16(107, {105}, {46839}, 0, 100, 65535), 65535); // 65534.6
    EXPECT_EQ(Gain16(101, {105}, {46839}, 0, 100, 65535), 9447);  // 9447.8
    EXPECT_EQ(Gain16(4, {3}, {49151}, 0, 0, 65535), 65535);       // 65534.67
    EXPECT_EQ(Gain16(5, {10}, {1}, 0, 0, 65535), 0);              // 0.5
    EXPECT_EQ(Gain16(51, {100}, {1}, 0, 0, 65535), 0);            // 0.51
    EXPECT_EQ(Gain16(19, {10}, {1}, 0, 0, 65535), 1);             // 1.9
}

TEST(MultiPointGain, DegenerateSegmentsGiveTheBase)
{
    EXPECT_EQ(Gain16(500, {100}, {1000}, 0, 100, 16383), 100); // plane equal to the base
    EXPECT_EQ(Gain16(2000, {1100, 1100, 3100}, {1000, 2000, 3000}, 0, 100, 16383), 2450);
    EXPECT_EQ(Gain16(1100, {1100, 1100}, {1000, 3000}, 0, 100, 16383), 1000); // first segment ends at 1100
    EXPECT_EQ(Gain16(1200, {1100, 1100}, {1000, 3000}, 0, 100, 16383), 100);  // equal planes
}

TEST(MultiPointGain, IntegerPathLimitsWithoutOverflow)
{
    // 14 bits: results above 16383 store 16383, at or below 0 store 0.
    EXPECT_EQ(Gain16(9000, {1100}, {16000}, 0, 100, 16383), 16383);
    EXPECT_EQ(Gain16(400, {200}, {50}, 0, 100, 16383), 0);
    // A clipping value above 46340 with large differences: the product leaves 32 bits.
    EXPECT_EQ(Gain16(60000, {1}, {60000}, 0, 0, 50000), 50000);
    EXPECT_EQ(Gain16(30000, {60000}, {60000}, 0, 0, 50000), 30000);
}

TEST(MultiPointGain, OtherPixelTypesFollowTheSameSegments)
{
    uint32_t x32 = 4100;
    const uint32_t p32[] = {1100, 3100}, t32[] = {1000, 3000};
    MultiPointGainKernel<uint32_t>(&x32, 2, 1, 1, p32, t32, 1, 100, 16383);
    EXPECT_EQ(x32, 3966u);
    double xd = 4100;
    const double pd[] = {1100, 3100}, td[] = {1000, 3000};
    MultiPointGainKernel<double>(&xd, 2, 1, 1, pd, td, 1, 100, 0); // c = 0: b = min(base, c) = 0, no limits
    EXPECT_NEAR(xd, 4100.0 * 3000.0 / 3100.0, 1e-9);
}

// A part of n pixels with two planes and its raw frame.
struct TwoPlanePart {
    uint32_t n;
    std::vector<uint16_t> planes;
    std::vector<uint16_t> raw;

    explicit TwoPlanePart(uint32_t pixels) : n(pixels), planes(2 * pixels), raw(pixels)
    {
        for (uint32_t i = 0; i < n; ++i) {
            planes[i] = static_cast<uint16_t>(1000 + 7 * i);
            planes[n + i] = static_cast<uint16_t>(3000 + 11 * i);
            raw[i] = static_cast<uint16_t>(500 + 397 * i);
        }
    }
    void Load(DoGainData& worker) const
    {
        const PixelTypeInfo format(kPixelU16, 14);
        EXPECT_EQ(worker.Load(&format, n, 2, {1000.0, 3000.0}, planes.data(), 0, 0, 0, 0), 0u);
    }
    std::vector<uint16_t> Corrected(DoGainData& worker, uint32_t lanes) const
    {
        std::vector<uint16_t> frame = raw;
        worker.Apply(frame.data(), 0, 100.0, 0.0, false, lanes);
        return frame;
    }
};

// The part of n pixels corrected by a new worker with the given lanes.
std::vector<uint16_t> CorrectWithLanes(uint32_t n, uint32_t lanes)
{
    const TwoPlanePart part(n);
    DoGainData worker;
    part.Load(worker);
    return part.Corrected(worker, lanes);
}

TEST(GainLanes, FourLanesGiveTheOneLaneResult)
{
    EXPECT_EQ(CorrectWithLanes(10, 4), CorrectWithLanes(10, 1));
    EXPECT_EQ(CorrectWithLanes(3, 4), CorrectWithLanes(3, 1)); // not above the thread count: calling thread
    EXPECT_EQ(CorrectWithLanes(100003, 7), CorrectWithLanes(100003, 0));
}

TEST(GainLanes, AThreadThatCannotStartLeavesItsSlicesToTheCaller)
{
    const auto expected = CorrectWithLanes(10, 1);
    for (uint32_t failing : {1u, 3u, 4u}) {
        gain_lanes_testing::FailThreadStart(failing);
        EXPECT_EQ(CorrectWithLanes(10, 4), expected) << "start " << failing << " failed";
        gain_lanes_testing::FailThreadStart(0);
    }
}

TEST(GainLanes, AWorkerKeepsItsLanesFromFrameToFrameAndMakesThemAnewForAnotherCount)
{
    const TwoPlanePart part(100003);
    DoGainData worker;
    part.Load(worker);
    const auto expected = part.Corrected(worker, 1);
    for (uint32_t lanes : {4u, 4u, 7u, 7u, 1u, 4u})
        EXPECT_EQ(part.Corrected(worker, lanes), expected) << lanes << " lanes";
    // Threads that cannot start leave the frame to the caller; the next frame makes them.
    gain_lanes_testing::FailThreadStart(2);
    EXPECT_EQ(part.Corrected(worker, 5), expected);
    gain_lanes_testing::FailThreadStart(0);
    EXPECT_EQ(part.Corrected(worker, 5), expected);
    worker.Release();
    part.Load(worker);
    EXPECT_EQ(part.Corrected(worker, 5), expected);
}

TEST(DoGainData, HoldsOnlyU16AndU32AndKeepsBuffersOfTheSameShape)
{
    const PixelTypeInfo f(kPixelFloat, 0);
    const float planes[] = {1.0f, 2.0f};
    DoGainData worker;
    EXPECT_EQ(worker.Load(&f, 2, 1, {1.0}, planes, 0, 0, 0, 0), 51u);
    EXPECT_FALSE(worker.Holds());
    float frame[] = {5.0f, 6.0f};
    worker.Apply(frame, 0, 0.0, 0.0, false, 0); // holds nothing: the frame stays
    EXPECT_EQ(frame[0], 5.0f);

    const PixelTypeInfo u16(kPixelU16, 16);
    const uint16_t first[] = {1100, 1100}, second[] = {2100, 2100};
    ASSERT_EQ(worker.Load(&u16, 2, 1, {1000.0}, first, 0, 0, 0, 0), 0u);
    const void* held = worker.GetGainPlanes();
    ASSERT_EQ(worker.Load(&u16, 2, 1, {2000.0}, second, 0, 0, 0, 0), 0u);
    EXPECT_EQ(worker.GetGainPlanes(), held);
    EXPECT_EQ(static_cast<const uint16_t*>(worker.GetGainPlanes())[0], 2100);
    EXPECT_EQ(static_cast<const uint16_t*>(worker.GetTargetValues())[0], 2000);
}

TEST(DoGainData, WindowOfALargerSourceIsCopiedRowByRow)
{
    // Source 4 x 3 per plane, two planes; the part is the 2 x 2 window at column 1, row 1.
    std::vector<uint16_t> source(24);
    for (uint16_t i = 0; i < 24; ++i)
        source[i] = i;
    const PixelTypeInfo u16(kPixelU16, 16);
    DoGainData worker;
    ASSERT_EQ(worker.Load(&u16, 4, 2, {1.0, 2.0}, source.data(), 2, 1 * 4 + 1, 4, 12), 0u);
    const auto* p = static_cast<const uint16_t*>(worker.GetGainPlanes());
    EXPECT_EQ(std::vector<uint16_t>(p, p + 8), (std::vector<uint16_t>{5, 6, 9, 10, 17, 18, 21, 22}));
}

TEST(DoGainData, ClippingValueAtOrBelowZeroOrNaNMeansTheMaximum)
{
    const PixelTypeInfo u16(kPixelU16, 14);
    const uint16_t plane[] = {1100};
    DoGainData worker;
    ASSERT_EQ(worker.Load(&u16, 1, 1, {1000.0}, plane, 0, 0, 0, 0), 0u);
    EXPECT_EQ(worker.ClippingValue(0.0), 16383.0);
    EXPECT_EQ(worker.ClippingValue(-5.0), 16383.0);
    EXPECT_EQ(worker.ClippingValue(0.0 / 0.0 + 0.0 * worker.ClippingValue(1.0)), 16383.0);
    EXPECT_EQ(worker.ClippingValue(20000.0), 16383.0);
    EXPECT_EQ(worker.ClippingValue(12000.0), 12000.0);
}

// One pixel through the factory-and-shading kernel: factory planes a / targets t, shading S_0, S_1 and
// U_0, U_1.
uint16_t Shade16(uint16_t x, std::vector<uint16_t> a, std::vector<uint16_t> t, uint16_t s0, uint16_t s1, uint16_t u0,
                 uint16_t u1, double factor, double threshold, uint16_t clip = 65535)
{
    uint16_t pixel = x;
    const uint16_t s[] = {s0, s1}, u[] = {u0, u1};
    FactoryAndShadingKernel<uint16_t>(&pixel, 1, 1, static_cast<uint32_t>(a.size()), a.data(), t.data(), s, u, factor,
                                      threshold, 100, clip);
    return pixel;
}

TEST(FactoryAndShading, WorkedValues)
{
    EXPECT_EQ(Shade16(2100, {1100, 3100}, {1000, 3000}, 1100, 2100, 1000, 2000, 1.0, -1.0), 1905);
    // At or below the threshold: the first shading plane alone times the factor.
    EXPECT_EQ(Shade16(600, {1100, 3100}, {1000, 3000}, 1100, 2100, 1000, 2000, 2097152 / 2097152.0, 1000.0), 550);
    EXPECT_EQ(Shade16(600, {1100, 3100}, {1000, 3000}, 1100, 2100, 1000, 2000, 1048576 / 2097152.0, 1000.0), 325);
    // S_1 equal to the base stores the base, also above the threshold.
    EXPECT_EQ(Shade16(2100, {1100, 3100}, {1000, 3000}, 1100, 100, 1000, 2000, 1.0, -1.0), 100);
    // One factory plane: x equal to A_0 gives T_0 before the shading ratio (1000 - 100) * 1900 / 2000.
    EXPECT_EQ(Shade16(1100, {1100}, {1000}, 1100, 2100, 1000, 2000, 1.0, -1.0), 955);
}

TEST(FactoryAndShading, WorkerWithoutFactoryPlanesIsAnOrdinaryGain)
{
    const PixelTypeInfo u16(kPixelU16, 14);
    const uint16_t planes[] = {1100, 3100};
    DoGainFactoryAndShadingData worker;
    ASSERT_EQ(worker.Load(&u16, 1, 2, {1000.0, 3000.0}, planes, 0, 0, 0, 0), 0u);
    uint16_t x = 4100;
    worker.Apply(&x, 1, 100.0, 0.0, false, 0);
    EXPECT_EQ(x, 3966);
}

} // namespace
} // namespace vexa_calib_portable

namespace vexa_calib_portable {
namespace {

// The u16 kernel chooses the segment of two and three planes by selects; the u32 kernel by the search.
// Both compute the same formulas, so on random planes, targets and values they must agree.
TEST(MultiPointGain, SelectedSegmentsMatchTheSearchedOnes)
{
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> value(0, 20000);
    const uint64_t n = 4000;
    for (uint32_t planes : {2u, 3u}) {
        for (uint32_t method : {0u, 1u, 2u, 7u}) {
            for (uint16_t clip : {uint16_t{16383}, uint16_t{65535}}) {
                std::vector<uint16_t> p16(planes * n), x16(n);
                std::vector<uint16_t> t16(planes);
                for (auto& v : p16)
                    v = static_cast<uint16_t>(value(rng));
                for (auto& v : x16)
                    v = static_cast<uint16_t>(value(rng));
                for (auto& v : t16)
                    v = static_cast<uint16_t>(value(rng));
                std::vector<uint32_t> p32(p16.begin(), p16.end()), x32(x16.begin(), x16.end()),
                    t32(t16.begin(), t16.end());
                MultiPointGainKernel<uint16_t>(x16.data(), planes, n, n, p16.data(), t16.data(), method, 100, clip);
                MultiPointGainKernel<uint32_t>(x32.data(), planes, n, n, p32.data(), t32.data(), method, 100, clip);
                for (uint64_t i = 0; i < n; ++i)
                    ASSERT_EQ(x16[i], x32[i])
                        << planes << " planes, method " << method << ", clip " << clip << ", pixel " << i;
            }
        }
    }
}

} // namespace
} // namespace vexa_calib_portable

namespace vexa_calib_portable {
namespace {

// The u16 factory-and-shading kernel of one to three planes computes every case and selects; the u32
// kernel branches. On random planes, values and thresholds they must agree.
TEST(FactoryAndShading, SelectedCasesMatchTheBranchingKernel)
{
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> value(0, 20000);
    const uint64_t n = 3000;
    for (uint32_t planes : {1u, 2u, 3u}) {
        for (double threshold : {-1.0, 5000.0}) {
            for (uint16_t clip : {uint16_t{16383}, uint16_t{65535}}) {
                std::vector<uint16_t> a16(planes * n), s16(2 * n), x16(n), t16(planes), u16{1000, 3000};
                for (auto* v : {&a16, &s16, &x16, &t16})
                    for (auto& e : *v)
                        e = static_cast<uint16_t>(value(rng) % 3 == 0 ? 100 : value(rng)); // some at the base
                std::vector<uint32_t> a32(a16.begin(), a16.end()), s32(s16.begin(), s16.end()),
                    x32(x16.begin(), x16.end()), t32(t16.begin(), t16.end()), u32(u16.begin(), u16.end());
                FactoryAndShadingKernel<uint16_t>(x16.data(), n, n, planes, a16.data(), t16.data(), s16.data(),
                                                  u16.data(), 0.7, threshold, 100, clip);
                FactoryAndShadingKernel<uint32_t>(x32.data(), n, n, planes, a32.data(), t32.data(), s32.data(),
                                                  u32.data(), 0.7, threshold, 100, clip);
                for (uint64_t i = 0; i < n; ++i)
                    ASSERT_EQ(x16[i], x32[i])
                        << planes << " planes, threshold " << threshold << ", clip " << clip << ", pixel " << i;
            }
        }
    }
}

} // namespace
} // namespace vexa_calib_portable
