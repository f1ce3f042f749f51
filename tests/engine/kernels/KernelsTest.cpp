// Tests of the per-pixel kernels.
#include "engine/kernels/Kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

using kernels::BitDepthMaximum;
using kernels::BoxSmoothKernel;
using kernels::ClipKernel;
using kernels::GainKernel;
using kernels::MeanOfImage16;
using kernels::MultiGainKernel;
using kernels::OffsetGainKernel;
using kernels::OffsetKernel;
using kernels::OstrelKernel;

namespace {

using Frame = std::vector<uint16_t>;

// Scalar formulas with 64-bit integer division in narrow mode, written independently of the
// vectorised kernels so that the two can be compared on random data.
int32_t RefMaximum(int bitDepth)
{
    // Every depth other than 15 and 16, including 0 and 12, falls through to the 14-bit maximum,
    // as the ByDepth test expects of BitDepthMaximum.
    return bitDepth == 16 ? 65535 : bitDepth == 15 ? 32767 : 16383;
}

// Computes num / den + add limited to 0..maximum. The maximum also selects the arithmetic: 65535
// means wide mode in doubles, anything else narrow mode in integers. den must not be zero, so each
// caller handles equal gain and base, or equal planes, before calling.
int32_t RefLimit(int64_t num, int64_t den, int64_t add, int32_t maximum)
{
    if (maximum == 65535) {
        // In wide mode add joins the quotient before the fraction is dropped, in narrow mode
        // after. With num -1, den 3 and add 100 this path gives 99.67 and then 99, while the
        // integer path gives 0 + 100 = 100.
        const double v = static_cast<double>(num) / static_cast<double>(den) + static_cast<double>(add);
        if (v <= 0.5) {
            return 0;
        }
        // Values in between are truncated, so without this test 65534.5 would come out as 65534
        // instead of the maximum.
        if (v >= 65534.5) {
            return 65535;
        }
        return static_cast<int32_t>(v);
    }
    // C++ integer division drops the fraction toward zero, so -100 / 3 is -33 and not the floor
    // -34. A vector version that floors would differ by one on negative quotients.
    const int64_t v = num / den + add;
    return v <= 0 ? 0 : v >= maximum ? maximum : static_cast<int32_t>(v);
}

// Maps the base to itself and the gain pixel to the target: (x - b)(target - b) / (g - b) + b.
// Only the base is limited to the depth maximum; x, g and target enter as given.
uint16_t RefGain(int x, int g, int target, int bitDepth, int base)
{
    const int32_t maximum = RefMaximum(bitDepth);
    const int b = std::min(base, maximum);
    // A gain pixel equal to the limited base would make the denominator zero; the result is then
    // the base itself, whatever x is.
    if (g == b) {
        return static_cast<uint16_t>(b);
    }
    // The braces widen the first factor, so the product is formed in 64 bits. With both factors
    // near 65535 it would overflow an int.
    return static_cast<uint16_t>(RefLimit(int64_t{x - b} * (target - b), g - b, b, maximum));
}

// Same as RefGain except that the numerator subtracts the pixel's own offset. The denominator and
// the added term still use the limited base, so the degenerate case is unchanged.
uint16_t RefOffsetGain(int x, int offset, int g, int target, int bitDepth, int base)
{
    const int32_t maximum = RefMaximum(bitDepth);
    const int b = std::min(base, maximum);
    if (g == b) {
        return static_cast<uint16_t>(b);
    }
    return static_cast<uint16_t>(RefLimit(int64_t{x - offset} * (target - b), g - b, b, maximum));
}

// Piecewise linear correction of one pixel through the points (planes[i], targets[i]). Method 1
// looks for the segment by comparing x with the targets, any other method by comparing it with the
// planes. Segments 0 and p are lines through the base; those between join two neighbouring points.
uint16_t RefMultiGain(int x, const std::vector<int>& planes, const std::vector<int>& targets, int bitDepth, int base,
                      int method)
{
    const int p = static_cast<int>(planes.size());
    const int32_t maximum = RefMaximum(bitDepth);
    const int b = std::min(base, maximum);
    int k = -1;
    // The first match wins, which settles the choice when the planes are not ascending. The last
    // point is left out of the loop because a pixel above all earlier ones belongs to the top
    // segment anyway.
    for (int i = 0; i + 1 < p; ++i) {
        if (method == 1 ? x <= targets[i] : x <= planes[i]) {
            k = i;
            break;
        }
    }
    if (k < 0) {
        // Without a match the top segment is taken, and method 0 extrapolates it upward. Only
        // method 1 has a further segment p above the last target. With one point p - 1 is 0, so
        // both outcomes use the same plane and target.
        k = p - 1;
        if (method == 1 && x > targets[p - 1]) {
            k = p;
        }
    }
    // The end segments are the single gain formula with the first or the last point, including its
    // rule that a plane equal to the base gives the base.
    if (k == 0 || k == p) {
        const int g = k == 0 ? planes[0] : planes[p - 1];
        const int tk = k == 0 ? targets[0] : targets[p - 1];
        if (g == b) {
            return static_cast<uint16_t>(b);
        }
        return static_cast<uint16_t>(RefLimit(int64_t{tk - b} * (x - b), g - b, b, maximum));
    }
    const int lo = planes[k - 1];
    const int hi = planes[k];
    // Equal neighbouring planes leave no slope to interpolate with, so the base is returned
    // instead of dividing by zero. Disordered planes with hi below lo are allowed and just make
    // the denominator negative.
    if (hi == lo) {
        return static_cast<uint16_t>(b);
    }
    return static_cast<uint16_t>(
        RefLimit(int64_t{x - lo} * (targets[k] - targets[k - 1]), hi - lo, targets[k - 1], maximum));
}

// Both bounds are inclusive and must lie in 0..65535, otherwise the cast wraps. The generator is
// passed by reference, so each call continues one sequence: adding or reordering calls changes all
// later data of a test.
Frame RandomFrame(std::mt19937& rng, size_t n, int lo, int hi)
{
    std::uniform_int_distribution<int> d(lo, hi);
    Frame f(n);
    for (auto& v : f) {
        v = static_cast<uint16_t>(d(rng));
    }
    return f;
}

// Runs a check once with the kernels the processor selects and once with the baseline build.
template <typename Check>
void ForEachKernelBuild(Check check)
{
    // A failed ASSERT inside the check returns only from the lambda, so the loop goes on to the
    // other build and the call after the loop still runs.
    for (bool baseline : {false, true}) {
        kernels::testing::UseBaselineOnly(baseline);
        // The same assertions run twice, so the trace is what tells in a failure message which
        // build was active.
        SCOPED_TRACE(baseline ? "baseline build" : "selected build");
        check();
    }
    // Puts the selection back so that tests running later in this process are not left on the
    // baseline build.
    kernels::testing::UseBaselineOnly(false);
}

TEST(BitDepthMaximum, ByDepth)
{
    EXPECT_EQ(BitDepthMaximum(16), 65535);
    EXPECT_EQ(BitDepthMaximum(15), 32767);
    EXPECT_EQ(BitDepthMaximum(14), 16383);
    EXPECT_EQ(BitDepthMaximum(0), 16383);
    EXPECT_EQ(BitDepthMaximum(12), 16383);
}

TEST(ClipKernel, LimitIsTheSmallerOfDepthMaximumAndClipValue)
{
    const Frame src{0, 100, 16383, 16384, 20000, 60000, 60001, 65535};
    Frame dst(src.size());
    // The clip value 20000 lies above the 14-bit maximum, so 16383 is the effective limit. In the
    // next call 60000 lies below 65535 and takes over.
    ClipKernel(dst.data(), src.data(), 14, 20000, static_cast<int32_t>(src.size()));
    EXPECT_EQ(dst, (Frame{0, 100, 16383, 16383, 16383, 16383, 16383, 16383}));
    ClipKernel(dst.data(), src.data(), 16, 60000, static_cast<int32_t>(src.size()));
    EXPECT_EQ(dst, (Frame{0, 100, 16383, 16384, 20000, 60000, 60000, 60000}));
    // Source and destination may be the same array; the result must equal the one just written to
    // a separate frame.
    Frame inPlace = src;
    ClipKernel(inPlace.data(), inPlace.data(), 16, 60000, static_cast<int32_t>(src.size()));
    EXPECT_EQ(inPlace, dst);
}

TEST(GainKernel, NarrowModeWorkedValues)
{
    struct Case {
        int raw, gain, target, base;
        uint16_t expected;
    };
    // The first two rows are the plain case: a raw pixel equal to its gain pixel gives the target,
    // and 1500 gives 500 x 2000 / 1000 + 1000 = 2000. The row above the maximum reaches 11000 x
    // 2000 / 1 + 1000 = 22001000 before it is limited.
    const Case cases[] = {
        {2000, 2000, 3000, 1000, 3000},   {1500, 2000, 3000, 1000, 2000},
        {900, 2000, 3000, 1000, 800},     // (-100 x 2000) / 1000 + 1000
        {5000, 1000, 3000, 1000, 1000},   // gain equal to the base
        {12000, 1001, 3000, 1000, 16383}, // above the maximum
        {0, 1500, 3000, 1000, 0},         // negative result
        {99, 103, 200, 100, 67},          // (-1 x 100) / 3 = -33 toward zero
    };
    for (const auto& c : cases) {
        const uint16_t raw = static_cast<uint16_t>(c.raw);
        const uint16_t gain = static_cast<uint16_t>(c.gain);
        uint16_t out = 0;
        GainKernel(&out, &raw, &gain, static_cast<uint16_t>(c.target), 14, static_cast<uint16_t>(c.base), 1);
        EXPECT_EQ(out, c.expected) << "raw " << c.raw << " gain " << c.gain;
    }
}

TEST(GainKernel, WideModeTruncatesAndLimitsAtHalves)
{
    struct Case {
        int raw, gain, target, base;
        uint16_t expected;
    };
    // Bases of 0 leave the bare quotient raw x target / gain, which makes the limits easy to hit:
    // 53 x 2473 / 2 is exactly 65534.5 and must become 65535, while 24 x 13653 / 5 = 65534.4 must
    // stay 65534.
    const Case cases[] = {
        {1, 3, 1000, 0, 333},     // 333.33 truncated
        {2, 3, 1000, 0, 666},     // 666.67 truncated, not 667
        {1, 2, 1, 0, 0},          // exactly 0.5
        {3, 5, 1, 0, 0},          // 0.6 truncated
        {3, 2, 1, 0, 1},          // 1.5
        {53, 2, 2473, 0, 65535},  // exactly 65534.5
        {24, 5, 13653, 0, 65534}, // 65534.4
        {60000, 1, 65535, 0, 65535},
        {0, 2000, 65535, 1000, 0}, // negative
        {7, 7, 1, 7, 7},           // gain equal to the base
    };
    for (const auto& c : cases) {
        const uint16_t raw = static_cast<uint16_t>(c.raw);
        const uint16_t gain = static_cast<uint16_t>(c.gain);
        // Starts at 1 so that an expected 0 can only come from a write by the kernel.
        uint16_t out = 1;
        GainKernel(&out, &raw, &gain, static_cast<uint16_t>(c.target), 16, static_cast<uint16_t>(c.base), 1);
        EXPECT_EQ(out, c.expected) << "raw " << c.raw << " gain " << c.gain << " target " << c.target;
    }
}

TEST(GainKernel, RawAboveTheDepthMaximumDoesNotWrap)
{
    // 65535 x 60000 does not fit in 32 bits; the exact quotient is above the maximum.
    const uint16_t raw = 65535;
    const uint16_t gain = 40000;
    uint16_t out = 0;
    GainKernel(&out, &raw, &gain, 60000, 14, 0, 1);
    // 65535 x 60000 / 40000 is about 98302, far above the limit. A product wrapped to a negative
    // signed 32-bit number would be limited to 0 instead, so the two outcomes cannot be confused.
    EXPECT_EQ(out, 16383);
    uint16_t frame = 65535;
    const uint16_t offset = 0;
    OffsetGainKernel(&frame, &offset, &gain, 60000, 15, 0, 1);
    EXPECT_EQ(frame, 32767);
}

TEST(GainKernel, BaseIsLimitedToTheMaximum)
{
    // Base 20000 at 14 bits becomes 16383: a gain pixel of 16383 gives 16383.
    const Frame raw{5000, 17000};
    const Frame gain{16383, 16384};
    Frame out(2);
    GainKernel(out.data(), raw.data(), gain.data(), 16384, 14, 20000, 2);
    // Were the base left at 20000, this pixel would be -15000 x -3616 / -3617 + 20000 = 5005.
    // Limiting the base first makes the gain pixel equal to it and selects the degenerate case.
    EXPECT_EQ(out[0], 16383);
    EXPECT_EQ(out[1], RefGain(17000, 16384, 16384, 14, 20000));
}

// Each call carries one argument that must stop the kernel: a null plane, a count of zero or
// below, no gain points or a zero stride. One frame serves all calls, so a single comparison at
// the end covers them.
TEST(ElementWiseKernels, NullPlanesOrEmptyCountWriteNothing)
{
    Frame a{1, 2, 3};
    const Frame b{4, 5, 6};
    const Frame keep = a;
    ClipKernel(nullptr, b.data(), 16, 1, 3);
    ClipKernel(a.data(), nullptr, 16, 1, 3);
    ClipKernel(a.data(), b.data(), 16, 1, 0);
    GainKernel(a.data(), b.data(), nullptr, 1, 16, 0, 3);
    GainKernel(a.data(), b.data(), b.data(), 1, 16, 0, -1);
    OffsetGainKernel(a.data(), nullptr, b.data(), 1, 16, 0, 3);
    // Only the null offset is at fault here; the null after it is the optional second offset,
    // which may be absent.
    OffsetKernel(a.data(), b.data(), nullptr, nullptr, 16, 0, 3);
    MultiGainKernel(a.data(), 0, b.data(), b.data(), 16, 0, 3, 3, 0);
    MultiGainKernel(a.data(), 2, b.data(), nullptr, 16, 0, 3, 3, 0);
    // The arguments before the method are count and stride, so this call has three pixels but a
    // stride of 0.
    MultiGainKernel(a.data(), 2, b.data(), b.data(), 16, 0, 3, 0, 0);
    OstrelKernel(a.data(), b.data(), b.data(), 0, 1.0, 0, 100);
    EXPECT_EQ(a, keep);
}

TEST(OffsetKernel, WorkedValues)
{
    struct Case {
        int src, offset;
        bool second;
        int secondValue;
        uint16_t expected;
    };
    // The result is src - offset + base - second, limited to 0..16383 with base 100. For example
    // 300 - 250 + 100 - (-5) = 155, and 300 - 250 + 100 - 200 = -50 becomes 0.
    const Case cases[] = {
        {50, 200, false, 0, 0},    {20000, 100, false, 0, 16383}, {300, 250, false, 0, 150},
        {300, 250, true, -5, 155}, {300, 250, true, 40, 110},     {300, 250, true, 200, 0},
    };
    for (const auto& c : cases) {
        const uint16_t src = static_cast<uint16_t>(c.src);
        const uint16_t offset = static_cast<uint16_t>(c.offset);
        // The second offset is signed, unlike the first, so a negative value raises the result.
        const int16_t second = static_cast<int16_t>(c.secondValue);
        uint16_t out = 7;
        OffsetKernel(&out, &src, &offset, c.second ? &second : nullptr, 14, 100, 1);
        EXPECT_EQ(out, c.expected) << c.src << " " << c.offset << " " << c.secondValue;
    }
    // In place, 16 bits: 65535 - 0 + 100 limited to 65535.
    Frame frame{65535, 0};
    const Frame offset{0, 0};
    OffsetKernel(frame.data(), frame.data(), offset.data(), nullptr, 16, 100, 2);
    EXPECT_EQ(frame, (Frame{65535, 100}));
}

TEST(OffsetGainKernel, OffsetPixelTakesThePlaceOfTheBaseInTheNumerator)
{
    // (frame - offset)(T - b)/(g - b) + b: (1500 - 500)(3000 - 1000)/(2000 - 1000) + 1000 = 3000.
    Frame frame{1500, 1500, 400};
    const Frame offset{500, 500, 500};
    const Frame gain{2000, 1000, 2000};
    OffsetGainKernel(frame.data(), offset.data(), gain.data(), 3000, 14, 1000, 3);
    // The second pixel has a gain equal to the base and gives 1000. The third lies below its
    // offset: -100 x 2000 / 1000 + 1000 = 800.
    EXPECT_EQ(frame, (Frame{3000, 1000, 800}));
}

TEST(MultiGainKernel, WorkedValuesOfThreePoints)
{
    // Planes 900, 2100, 2900 at the pixel; targets 1000, 2000, 3000; base 0; 14 bits.
    const uint16_t targets[] = {1000, 2000, 3000};
    struct Case {
        int x;
        uint8_t method;
        uint16_t expected;
    };
    // The pair with x = 3300 shows where the methods part: method 0 prolongs the line through the
    // last two points, method 1 switches to the line from the base through the last point.
    const Case cases[] = {
        {500, 0, 555},   // 1000 x 500 / 900
        {1500, 0, 1500}, // 1000 + 600 x 1000 / 1200
        {3300, 0, 3500}, // top segment extrapolated: 2000 + 1200 x 1000 / 800
        {3300, 1, 3413}, // above the last target: 3000 x 3300 / 2900
        {1500, 1, 1500}, // 1500 <= 2000: segment 1
        {900, 1, 1000},  // 900 <= 1000: segment 0
        {2500, 1, 2500}, // 2500 <= 3000: top segment, 2000 + 400 x 1000 / 800
    };
    for (const auto& c : cases) {
        // One pixel with stride 1, so plane k is simply element k. The frame is corrected in place
        // and is therefore set up again for each case.
        uint16_t planes[] = {900, 2100, 2900};
        uint16_t frame = static_cast<uint16_t>(c.x);
        MultiGainKernel(&frame, 3, planes, targets, 14, 0, 1, 1, c.method);
        EXPECT_EQ(frame, c.expected) << "x " << c.x << " method " << int(c.method);
    }
}

TEST(MultiGainKernel, EqualNeighbouringPlanesGiveTheBase)
{
    const uint16_t targets[] = {1000, 2000, 3000};
    const uint16_t planes[] = {900, 2000, 2000}; // stride 1: one pixel per plane
    uint16_t frame = 2500;                       // above plane 1: top segment, hi == lo
    MultiGainKernel(&frame, 3, planes, targets, 14, 100, 1, 1, 0);
    EXPECT_EQ(frame, 100);
    const uint16_t atBase[] = {100, 2000, 2900};
    frame = 50; // segment 0 with plane 0 equal to the base
    MultiGainKernel(&frame, 3, atBase, targets, 14, 100, 1, 1, 0);
    EXPECT_EQ(frame, 100);
}

// With one point both the first and the last plane are the same, so the result is the GainKernel
// formula: 1500 gives 500 x 2000 / 1000 + 1000 = 2000, and a gain equal to the base gives the
// base.
TEST(MultiGainKernel, OnePointIsTheSingleGain)
{
    const Frame gain{2000, 2000, 1000};
    const uint16_t target = 3000;
    Frame frame{2000, 1500, 7};
    MultiGainKernel(frame.data(), 1, gain.data(), &target, 14, 1000, 3, 3, 0);
    EXPECT_EQ(frame, (Frame{3000, 2000, 1000}));
}

// Every element-wise kernel against the scalar formulas, for every depth, with raw pixels above
// the depth maximum, bases above it, in place and on slices that do not start on a vector boundary.
TEST(ElementWiseKernels, MatchScalarFormulasOnRandomData)
{
    ForEachKernelBuild([] {
        std::mt19937 rng(12345);
        // 1037 is odd, so any vector width of two or more pixels leaves a remainder that the
        // kernels must handle as well.
        const int n = 1000 + 37;
        for (int depth : {14, 15, 16}) {
            for (int base : {0, 100, 1000, 20000, 40000}) {
                const Frame raw = RandomFrame(rng, n, 0, 65535);
                Frame gain = RandomFrame(rng, n, 0, 65535);
                for (int i = 0; i < n; i += 7) {
                    // The limited base is needed here. At 14 bits a gain pixel of 20000 would not
                    // equal the effective base 16383, and the pixel would not be degenerate. One
                    // in seven mixes such pixels with ordinary ones.
                    gain[i] = static_cast<uint16_t>(std::min(base, RefMaximum(depth))); // degenerate pixels
                }
                const Frame offset = RandomFrame(rng, n, 0, 4000);
                const Frame secondU = RandomFrame(rng, n, 0, 65535);
                // Reading the same bits as signed numbers covers the whole int16_t range, negative
                // values included. Accessing an unsigned type through its signed counterpart is
                // allowed by the aliasing rules.
                const auto* second = reinterpret_cast<const int16_t*>(secondU.data());
                // The target may fall below the base, which makes target - b negative and
                // exercises both signs of the slope.
                const uint16_t target = static_cast<uint16_t>(std::uniform_int_distribution<int>(0, 65535)(rng));
                // Three pixels are six bytes, which shifts all three pointers off the boundary
                // their arrays start on.
                const int from = 3;
                const int count = n - from;

                Frame out(n, 0);
                GainKernel(out.data() + from, raw.data() + from, gain.data() + from, target,
                           static_cast<uint8_t>(depth), static_cast<uint16_t>(base), count);
                Frame inPlace = raw;
                GainKernel(inPlace.data(), inPlace.data(), gain.data(), target, static_cast<uint8_t>(depth),
                           static_cast<uint16_t>(base), n);
                Frame fused = raw;
                OffsetGainKernel(fused.data(), offset.data(), gain.data(), target, static_cast<uint8_t>(depth),
                                 static_cast<uint16_t>(base), n);
                Frame off(n), off2(n);
                OffsetKernel(off.data(), raw.data(), offset.data(), nullptr, static_cast<uint8_t>(depth),
                             static_cast<uint16_t>(base), n);
                OffsetKernel(off2.data(), raw.data(), offset.data(), second, static_cast<uint8_t>(depth),
                             static_cast<uint16_t>(base), n);
                const double factor = std::uniform_real_distribution<double>(-3.0, 3.0)(rng);
                Frame ostrel(n);
                OstrelKernel(ostrel.data(), raw.data(), offset.data(), n, factor, static_cast<uint16_t>(base),
                             static_cast<uint16_t>(RefMaximum(depth)));
                Frame clipped(n);
                ClipKernel(clipped.data(), raw.data(), static_cast<uint8_t>(depth), static_cast<uint16_t>(base), n);
                const int maximum = RefMaximum(depth);
                const int b = std::min(base, maximum);
                for (int i = 0; i < n; ++i) {
                    const uint16_t g = RefGain(raw[i], gain[i], target, depth, base);
                    if (i >= from) {
                        ASSERT_EQ(out[i], g) << "depth " << depth << " base " << base << " i " << i;
                    } else {
                        // The pixels before the slice were zeroed and must still be zero, which
                        // catches a kernel that writes ahead of its destination pointer.
                        ASSERT_EQ(out[i], 0);
                    }
                    ASSERT_EQ(inPlace[i], g);
                    ASSERT_EQ(fused[i], RefOffsetGain(raw[i], offset[i], gain[i], target, depth, base)) << i;
                    // The offset kernels add the base after limiting it to the depth maximum,
                    // whereas the OstrelKernel reference below uses the base unlimited as its
                    // level.
                    const int t1 = std::clamp(raw[i] - offset[i] + b, 0, maximum);
                    const int t2 = std::clamp(raw[i] - offset[i] + b - second[i], 0, maximum);
                    ASSERT_EQ(off[i], t1);
                    ASSERT_EQ(off2[i], t2);
                    const double t = static_cast<double>(base - offset[i]) * factor + static_cast<double>(raw[i]);
                    // Converting before limiting is fine for this data: the factor is at most 3 in
                    // size, so t stays within about 190000 and fits an int.
                    const int ti = static_cast<int>(t);
                    ASSERT_EQ(ostrel[i], ti <= 0 ? 0 : ti >= maximum ? maximum : ti) << i;
                    ASSERT_EQ(clipped[i], std::min<int>(raw[i], std::min(base, maximum)));
                }
            }
        }
    });
}

// Quotients exactly on, just below and just above integers and halves, for small and large
// denominators of both signs: where a rounded double quotient could be truncated wrongly.
TEST(GainKernel, QuotientsAtIntegerAndHalfBoundaries)
{
    ForEachKernelBuild([] {
        for (int depth : {14, 16}) {
            for (int base : {0, 3000}) {
                Frame raw, gain;
                // The gain pixel is base + den, so each entry is the denominator itself. With base
                // 0 the negative ones are skipped below as out of range; base 3000 admits them,
                // down to a gain pixel of 0.
                for (int den : {1, 2, 3, 7, 64, 999, 1000, 4096, 12345, 30000, 62535, -1, -2, -3, -999, -3000}) {
                    const int g = base + den;
                    if (g < 0 || g > 65535) {
                        continue;
                    }
                    // The values of k lie at the small end and around both the 14-bit and the
                    // 16-bit maximum, where truncation and limiting meet.
                    for (int k : {0, 1, 2, 5, 100, 16382, 16383, 65534, 65535}) {
                        for (int e : {-1, 0, 1}) {
                            // T - b = 1: num = x - b = k * |den| + e, and the half way point.
                            for (int half : {0, 1}) {
                                // For den 3 and k 2, e runs through 5, 6 and 7, whose quotients
                                // 1.67, 2 and 2.33 must truncate to 1, 2 and 2. A quotient rounded
                                // up to 2 too early would fail on the first.
                                const long long num =
                                    static_cast<long long>(k) * std::abs(den) + e + (half ? std::abs(den) / 2 : 0);
                                for (int sign : {1, -1}) {
                                    const long long x = base + sign * num;
                                    if (x < 0 || x > 65535) {
                                        continue;
                                    }
                                    raw.push_back(static_cast<uint16_t>(x));
                                    gain.push_back(static_cast<uint16_t>(g));
                                }
                            }
                        }
                    }
                }
                // A target one above the base makes the second factor 1, so the numerator is
                // exactly the num built above.
                const uint16_t target = static_cast<uint16_t>(base + 1);
                Frame out(raw.size());
                GainKernel(out.data(), raw.data(), gain.data(), target, static_cast<uint8_t>(depth),
                           static_cast<uint16_t>(base), static_cast<int32_t>(raw.size()));
                // Large products too: T - b = 65535 - b with the same pixels.
                Frame big(raw.size());
                GainKernel(big.data(), raw.data(), gain.data(), 65535, static_cast<uint8_t>(depth),
                           static_cast<uint16_t>(base), static_cast<int32_t>(raw.size()));
                for (size_t i = 0; i < raw.size(); ++i) {
                    ASSERT_EQ(out[i], RefGain(raw[i], gain[i], target, depth, base))
                        << "depth " << depth << " raw " << raw[i] << " gain " << gain[i];
                    ASSERT_EQ(big[i], RefGain(raw[i], gain[i], 65535, depth, base))
                        << "depth " << depth << " raw " << raw[i] << " gain " << gain[i];
                }
            }
        }
    });
}

TEST(MultiGainKernel, MatchesScalarFormulasOnRandomData)
{
    ForEachKernelBuild([] {
        std::mt19937 rng(777);
        // The length is odd as well, so the final vector is never full.
        const int n = 1500 + 11; // more than one block, ragged end
        for (int depth : {14, 16}) {
            for (int points : {2, 3, 5}) {
                for (uint8_t method : {uint8_t{0}, uint8_t{1}}) {
                    // Rows are five pixels longer than the frame, so a kernel that steps by the
                    // count instead of the stride reads the wrong plane values.
                    const int stride = n + 5;
                    std::vector<uint16_t> planes(static_cast<size_t>(points) * stride);
                    std::vector<uint16_t> targets(points);
                    for (int k = 0; k < points; ++k) {
                        targets[k] = static_cast<uint16_t>(2000 * (k + 1));
                        // The jitter of 2500 exceeds the step of 2000 between planes, so
                        // neighbours can swap order and give negative denominators.
                        for (int i = 0; i < n; ++i) {
                            // Roughly ascending planes with some disorder and equal neighbours.
                            int v = 2000 * (k + 1) + std::uniform_int_distribution<int>(-2500, 2500)(rng);
                            planes[static_cast<size_t>(k) * stride + i] =
                                static_cast<uint16_t>(std::clamp(v, 0, 65535));
                        }
                    }
                    for (int i = 0; i < n; i += 13) {
                        planes[i] = 100; // plane 0 equal to the base
                        if (points > 2) {
                            // Plane 1 is made equal to plane 0 at the pixel next to the one with
                            // the base value, so both degenerate cases occur close together.
                            planes[static_cast<size_t>(stride) + i + 1] = planes[i + 1];
                        }
                    }
                    const Frame x = RandomFrame(rng, n, 0, 65535);
                    Frame frame = x;
                    MultiGainKernel(frame.data(), static_cast<uint16_t>(points), planes.data(), targets.data(),
                                    static_cast<uint8_t>(depth), 100, n, stride, method);
                    for (int i = 0; i < n; ++i) {
                        std::vector<int> px(points), tg(points);
                        for (int k = 0; k < points; ++k) {
                            // Collects the pixel's value from every plane, since the reference
                            // works on one pixel while the kernel walks whole rows.
                            px[k] = planes[static_cast<size_t>(k) * stride + i];
                            tg[k] = targets[k];
                        }
                        ASSERT_EQ(frame[i], RefMultiGain(x[i], px, tg, depth, 100, method))
                            << "depth " << depth << " points " << points << " method " << int(method) << " i " << i;
                    }
                }
            }
        }
    });
}

// With a factor of 0 the smoothed frame and the level drop out and t is the source pixel, so only
// the limit of 16383 acts.
TEST(OstrelKernel, FactorZeroLimitsOnly)
{
    const Frame src{0, 100, 16383, 20000};
    const Frame smooth{500, 500, 500, 500};
    Frame out(4);
    OstrelKernel(out.data(), src.data(), smooth.data(), 4, 0.0, 300, 16383);
    EXPECT_EQ(out, (Frame{0, 100, 16383, 16383}));
}

TEST(OstrelKernel, TruncatesTowardZeroAndLimits)
{
    // t = (level - smoothed) x factor + src.
    const Frame src{1000, 1000, 10, 60000, 1000};
    const Frame smooth{100, 300, 300, 0, 100};
    Frame out(5);
    OstrelKernel(out.data(), src.data(), smooth.data(), 5, 0.25, 200, 65535);
    // 1000 + 25, 1000 - 25, 10 - 25 -> 0, 60000 + 50 = 60050, 1025
    EXPECT_EQ(out, (Frame{1025, 975, 0, 60050, 1025}));
    Frame huge(5);
    // The products are far outside the int range, and converting such a double to int is undefined
    // in C++. The result must therefore come from limits applied before conversion; its end
    // depends on the sign of level - smoothed.
    OstrelKernel(huge.data(), src.data(), smooth.data(), 5, 1e300, 200, 65535);
    EXPECT_EQ(huge, (Frame{65535, 0, 0, 65535, 65535}));
    // Filled with 9 so that the zeros expected for a NaN factor prove that the pixels were
    // written.
    Frame nan(5, 9);
    OstrelKernel(nan.data(), src.data(), smooth.data(), 5, std::nan(""), 200, 65535);
    EXPECT_EQ(nan, (Frame(5, 0)));
    // Fractions: (200 - 199) x 0.7 + 10 = 10.7 -> 10.
    const uint16_t s1 = 10, m1 = 199;
    uint16_t o1 = 0;
    OstrelKernel(&o1, &s1, &m1, 1, 0.7, 200, 65535);
    EXPECT_EQ(o1, 10);
}

TEST(BoxSmoothKernel, OnlyPixelsWithAFullNeighbourhoodChange)
{
    const Frame src{1, 2, 3, 4, 50, 6, 7, 8, 9};
    Frame dst(9, 0);
    BoxSmoothKernel(dst.data(), src.data(), 3, 3, 1);
    // Border pixels are expected as copies of the source; dst began as zeros, so they must have
    // been written. Only the centre has a full 3 x 3 neighbourhood, with mean 90 / 9 = 10.
    Frame expected = src;
    expected[4] = (1 + 2 + 3 + 4 + 50 + 6 + 7 + 8 + 9) / 9;
    EXPECT_EQ(dst, expected);
    // Radius 0 does not mean a plain copy: it averages the pixel with its four direct neighbours,
    // here 70 / 5 = 14.
    BoxSmoothKernel(dst.data(), src.data(), 3, 3, 0);
    expected[4] = (2 + 4 + 50 + 6 + 8) / 5;
    EXPECT_EQ(dst, expected);

    std::vector<uint16_t> four(16);
    for (int i = 0; i < 16; ++i) {
        four[i] = static_cast<uint16_t>(i * 100);
    }
    Frame out4(16, 1);
    // A radius of 2 needs a 5 x 5 neighbourhood, which no pixel of a 4 x 4 frame has, so the whole
    // frame is copied over the ones in out4.
    BoxSmoothKernel(out4.data(), four.data(), 4, 4, 2);
    EXPECT_EQ(out4, four);
}

TEST(BoxSmoothKernel, LargeRadiusMatchesDirectBoxSums)
{
    std::mt19937 rng(5);
    const int w = 23, h = 17;
    const Frame src = RandomFrame(rng, w * h, 60000, 65535);
    // With radius 8 the box is 17 pixels high, exactly the frame height, so only row 8 is
    // smoothed. The bright pixels keep the sums well above 16 bits.
    for (int r : {2, 3, 8}) {
        Frame dst(w * h);
        BoxSmoothKernel(dst.data(), src.data(), w, h, static_cast<uint8_t>(r));
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                uint16_t expected = src[y * w + x];
                if (y >= r && y < h - r && x >= r && x < w - r) {
                    uint64_t sum = 0;
                    for (int yy = y - r; yy <= y + r; ++yy) {
                        for (int xx = x - r; xx <= x + r; ++xx) {
                            sum += src[yy * w + xx];
                        }
                    }
                    expected = static_cast<uint16_t>(sum / ((2 * r + 1) * (2 * r + 1)));
                }
                ASSERT_EQ(dst[y * w + x], expected) << "r " << r << " at " << x << "," << y;
            }
        }
    }
}

TEST(BoxSmoothKernel, RadiusLargerThanTheFrameCopiesAndSameArrayIsRefused)
{
    const Frame src{1, 2, 3, 4};
    Frame dst(4, 0);
    BoxSmoothKernel(dst.data(), src.data(), 2, 2, 1);
    EXPECT_EQ(dst, src);
    Frame same{10, 20, 30, 40, 50, 60, 70, 80, 90};
    const Frame keep = same;
    // Smoothing in place would read neighbours already overwritten, so the call must leave the
    // array as it is.
    BoxSmoothKernel(same.data(), same.data(), 3, 3, 1);
    EXPECT_EQ(same, keep);
    BoxSmoothKernel(nullptr, src.data(), 2, 2, 1);
}

TEST(MeanOfImage16, FloorOfTheMeanWithoutOverflow)
{
    const Frame all(100000, 65535);
    // The sum, 6553500000, exceeds 32 bits, so an accumulator of that width would wrap.
    EXPECT_EQ(MeanOfImage16(all.data(), 100000), 65535u);
    const Frame three{1, 2, 2};
    EXPECT_EQ(MeanOfImage16(three.data(), 3), 1u);
    EXPECT_EQ(MeanOfImage16(nullptr, 3), 0u);
    EXPECT_EQ(MeanOfImage16(three.data(), 0), 0u);
    // Exactly one and a bit chunks of 65536 pixels.
    Frame chunked(65536 + 2, 65535);
    // The single zero sits in the short second chunk. The sum is 65535 x 65537 = 4294967295 and
    // the floor of the mean is 65534; leaving out the last pixel would give 65535.
    chunked[65537] = 0;
    EXPECT_EQ(MeanOfImage16(chunked.data(), 65538), static_cast<uint32_t>(uint64_t{65535} * 65537 / 65538));
}

} // namespace
