// Every 16-bit pixel value through the gain kernels, in the AVX2 and in the baseline build, against the
// formulas evaluated in double precision: the kernels find the quotient without a division, and must
// give the same pixel everywhere.
#include "engine/kernels/Kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using kernels::GainKernel;
using kernels::GainRules;
using kernels::GainSegments;
using kernels::MultiGainKernel;
using kernels::OffsetGainKernel;
using kernels::OffsetKernel;
using kernels::OffsetMultiGainKernel;
using kernels::SaturationMark;

namespace {

using Frame = std::vector<uint16_t>;

// One pixel for each possible 16-bit value, 0 to 65535. The same number is the distance between
// neighbouring planes, so pixel i of plane k lies at k * kValues + i.
constexpr int kValues = 65536;

// The formula as written: v = num / den + add in double precision, then the limits of the mode.
uint16_t Reference(double num, double den, double add, int maximum)
{
    // Maximum 65535 selects the wide mode, where add joins the quotient before the fraction is
    // dropped. The narrow mode drops it first, which matters for negative quotients: -0.5 with add
    // 100 gives trunc(99.5) = 99 here but 0 + 100 = 100 there.
    if (maximum == 65535) {
        const double v = num / den + add;
        // Truncation alone would also turn 0.5 into 0. The test is needed for negative values,
        // which must not reach the conversion to an unsigned type.
        if (v <= 0.5)
            return 0;
        // The upper limit starts half a step early. Base 65534, target 65535 and gain 65532 turn x
        // = 65533 into -1 / -2 + 65534 = 65534.5, which gives 65535, where truncation would give
        // 65534.
        if (v >= 65534.5)
            return 65535;
        return static_cast<uint16_t>(std::trunc(v));
    }
    // The quotient is cut toward zero on its own, and add is a whole number, so v is whole and
    // only the limits remain to be applied.
    const double v = std::trunc(num / den) + add;
    // The limits come before the conversion because converting a double outside the range of
    // uint16_t is undefined behaviour.
    return static_cast<uint16_t>(v <= 0.0 ? 0.0 : v >= maximum ? maximum : v);
}

int MaximumOf(int bits)
{
    // Every depth other than 16 and 15 takes the 14-bit maximum, so a depth passed here by mistake
    // is not reported.
    return bits == 16 ? 65535 : bits == 15 ? 32767 : 16383;
}

// Line through (base, base) and (g, target), with the subtracted value passed separately. Passing
// the limited base as offset gives the plain gain; passing a pixel's own offset gives the fused
// offset and gain, because the base added by the offset step cancels against the one subtracted by
// the gain.
uint16_t ReferenceGain(int x, int offset, int g, int target, int bits, int base, int maximum = 0)
{
    // 0 means that the maximum follows from bits. With a stated maximum bits is not read, which
    // lets a caller pass 0 for it.
    if (maximum == 0)
        maximum = MaximumOf(bits);
    // The base is limited before it enters the formula, so base 65535 at 14 bits acts as 16383 in
    // the difference, the divisor and the add.
    const int b = std::min(base, maximum);
    // The divisor g - b would be 0. The agreed result is the base itself, whatever x is: base 1000
    // and gain 1000 give 1000 for the whole frame.
    if (g == b)
        return static_cast<uint16_t>(b);
    // The difference becomes a double before the multiplication, because a product such as 65535 x
    // 65535 does not fit a 32-bit int.
    return Reference(static_cast<double>(x - offset) * (target - b), g - b, b, maximum);
}

// Segment rules of the reference: by the planes, by the targets (and past the last target), by the
// planes and past the top plane.
enum class Segments { ByPlanes, ByTargets, ByPlanesPastTop };

// Picks a segment k for the pixel and evaluates the straight line belonging to it. Segment 0 and
// segment `points` are lines from the base through the first and the last point; segments 1 to top
// join neighbouring points. It is called here with two or more points.
uint16_t ReferenceMultiGainUpTo(int x, const int* planes, const int* targets, int points, int maximum, int base,
                                Segments rule)
{
    const int b = std::min(base, maximum);
    const int top = points - 1;
    const bool byTargets = rule == Segments::ByTargets;
    int k = -1;
    // The first bound that x does not exceed wins, and the bound belongs to the lower segment.
    // Bounds are tried in index order even when they fall, so the order of the points decides, not
    // their size. The last point is left out, as it is looked at only when nothing matches.
    for (int i = 0; i < top && k < 0; ++i)
        if (byTargets ? x <= targets[i] : x <= planes[i])
            k = i;
    // Without a match, ByPlanes extends the top segment without end, while the other rules leave
    // it once x passes the last bound. Base 100, planes 4100, 8050, 11900 and targets 4000, 8000,
    // 12000 at 14 bits turn x = 12000 into 8000 + trunc(3950 x 4000 / 3850) = 12103 with ByPlanes,
    // but into 100 + trunc(11900 x 11900 / 11800) = 12100 with ByPlanesPastTop.
    if (k < 0)
        k = rule != Segments::ByPlanes && x > (byTargets ? targets[top] : planes[top]) ? points : top;
    // Both outer segments start from the base. With base 100, plane 4100 and target 4000, x = 2100
    // gives 3900 x 2000 / 4000 + 100 = 2050.
    if (k == 0 || k == points) {
        const int g = k == 0 ? planes[0] : planes[top];
        const int t = k == 0 ? targets[0] : targets[top];
        // The outer line has no slope when its plane value equals the base, so the base is
        // returned, as in the one-point formula.
        if (g == b)
            return static_cast<uint16_t>(b);
        return Reference(static_cast<double>(t - b) * (x - b), g - b, b, maximum);
    }
    const int lo = planes[k - 1];
    const int hi = planes[k];
    // Equal neighbouring planes leave a segment of zero width, and the result is the base, not
    // either target. With two points, planes 3000 and 3000 and base 100, x = 3001 matches no
    // plane, falls to the top segment and gives 100.
    if (hi == lo)
        return static_cast<uint16_t>(b);
    // Interpolation from the lower point: planes 4100 and 8050 with targets 4000 and 8000 turn x =
    // 6075 into 1975 x 4000 / 3950 + 4000 = 6000. Targets above the maximum enter unlimited; only
    // the finished value is limited.
    return Reference(static_cast<double>(x - lo) * (targets[k] - targets[k - 1]), hi - lo, targets[k - 1], maximum);
}

uint16_t ReferenceMultiGain(int x, const int* planes, const int* targets, int points, int bits, int base, int method)
{
    // Method 1 compares the pixel with the targets, any other method with the planes. The third
    // rule, ByPlanesPastTop, has no method number here and is reached only through stated rules.
    return ReferenceMultiGainUpTo(x, planes, targets, points, MaximumOf(bits), base,
                                  method == 1 ? Segments::ByTargets : Segments::ByPlanes);
}

// Pixel i holds the value i, so the index returned by FirstDifference is also the raw value that
// went wrong.
Frame AllValues()
{
    Frame f(kValues);
    for (int i = 0; i < kValues; ++i)
        f[i] = static_cast<uint16_t>(i);
    return f;
}

Frame Constant(int value)
{
    return Frame(kValues, static_cast<uint16_t>(value));
}

// The fixed seed repeats the same frame from run to run. The standard leaves the distribution's
// algorithm open, so another standard library may give other pixels; expected results must
// therefore be computed from the frame and not written down as numbers.
Frame Random(uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> any(0, 65535);
    Frame f(kValues);
    for (uint16_t& p : f)
        p = static_cast<uint16_t>(any(rng));
    return f;
}

// count random planes of kValues pixels, one after the other.
Frame RandomPlanes(int count, uint32_t seed)
{
    Frame planes(static_cast<size_t>(count) * kValues);
    for (int k = 0; k < count; ++k) {
        // Plane k uses seed + k, so a call occupies count consecutive seeds. Seeds for raw, offset
        // and gain frames in the same test should stay outside that range, or two inputs become
        // identical.
        const Frame p = Random(seed + static_cast<uint32_t>(k));
        std::copy(p.begin(), p.end(), planes.begin() + static_cast<ptrdiff_t>(k) * kValues);
    }
    return planes;
}

// Index of the first differing pixel, or -1.
int FirstDifference(const Frame& got, const Frame& want)
{
    // The second range is given by its start only, so want must hold at least as many pixels as
    // got.
    const auto it = std::mismatch(got.begin(), got.end(), want.begin());
    return it.first == got.end() ? -1 : static_cast<int>(it.first - got.begin());
}

// Runs body once with the AVX2 build (when the processor has it) and once with the baseline build.
template <class Body>
void InBothBuilds(Body body)
{
    // The switch stays set after the call, so body must do all work meant for one build. A failed
    // ASSERT inside a lambda leaves only that lambda: the other build still runs and the switch is
    // still put back below.
    for (bool baseline : {false, true}) {
        kernels::testing::UseBaselineOnly(baseline);
        // The label asks which build is in use instead of repeating the request, so it stays right
        // where the processor has no AVX2.
        SCOPED_TRACE(kernels::testing::Avx2InUse() ? "AVX2 build" : "baseline build");
        body();
    }
    kernels::testing::UseBaselineOnly(false);
}

// One-point cases: base b, target T and a gain value g for every pixel (-1: random gains).
struct OnePointCase {
    const char* name;
    int base;
    int target;
    int gain;
};

// Gains at, just above and just below the base give the divisors 0, 1 and -1; targets below the
// base turn the slope round. The two cases of halves place exact .5 results next to the limits of
// the wide mode: base 0, target 1 and gain 2 turn x = 1 into 0.5, which gives 0. A base above a
// depth's maximum is limited, so one row tests different lines at different depths.
const OnePointCase kOnePoint[] = {
    {"typical", 100, 8000, 8100},
    {"gain equal to base", 1000, 3000, 1000},
    {"gain one above base", 1000, 3000, 1001},
    {"gain one below base", 1000, 3000, 999},
    {"gain below base", 1000, 3000, 500},
    {"target below base", 1000, 500, 2000},
    {"target 0", 100, 0, 4000},
    {"target 65535", 100, 65535, 4000},
    {"target 65535 over gain 1", 0, 65535, 1},
    {"base 0", 0, 9000, 6000},
    {"base at the 14-bit maximum", 16383, 20000, 16000},
    {"base 65535", 65535, 3000, 2000},
    {"halves: v = (x - b) / 2 + b", 65534, 65535, 65532},
    {"halves from zero", 0, 1, 2},
    {"random gains", 100, 8000, -1},
    {"random gains, base 0, target 65535", 0, 65535, -1},
};

// The expected frames are computed once per case and depth, outside the builds, so both builds are
// held to the same pixels.
TEST(GainQuotient, OnePointAndFusedKernelsMatchTheDoubleFormulaForEveryPixelValue)
{
    const Frame raw = AllValues();
    const Frame randomOffset = Random(7);
    for (const OnePointCase& c : kOnePoint) {
        const Frame gain = c.gain < 0 ? Random(static_cast<uint32_t>(c.base + c.target)) : Constant(c.gain);
        for (int bits : {14, 15, 16}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(bits) + " bits");
            Frame wantGain(kValues);
            Frame wantFused(kValues);
            for (int i = 0; i < kValues; ++i) {
                // GainKernel subtracts the limited base, so the reference must receive the same
                // limited value as its offset, not c.base.
                wantGain[i] = ReferenceGain(raw[i], std::min(c.base, MaximumOf(bits)), gain[i], c.target, bits, c.base);
                // The difference raw - offset stays unlimited between the steps. With base 1000,
                // target 500 and gain 2000, x = 0 and offset 65535 give -65535 x -500 / 1000 +
                // 1000 = 33767.5, stored as 33767 at 16 bits and 16383 at 14. Limiting the
                // intermediate pixel to 0 would give 1500.
                wantFused[i] = ReferenceGain(raw[i], randomOffset[i], gain[i], c.target, bits, c.base);
            }
            InBothBuilds([&] {
                Frame got(kValues);
                GainKernel(got.data(), raw.data(), gain.data(), static_cast<uint16_t>(c.target),
                           static_cast<uint8_t>(bits), static_cast<uint16_t>(c.base), kValues);
                EXPECT_EQ(FirstDifference(got, wantGain), -1) << "GainKernel";
                // GainKernel reads raw and writes a separate frame; this kernel works in place, so
                // each build needs a fresh copy of raw.
                Frame fused = raw;
                OffsetGainKernel(fused.data(), randomOffset.data(), gain.data(), static_cast<uint16_t>(c.target),
                                 static_cast<uint8_t>(bits), static_cast<uint16_t>(c.base), kValues);
                EXPECT_EQ(FirstDifference(fused, wantFused), -1) << "OffsetGainKernel";
            });
        }
    }
}

// Three-point cases: the three plane values of every pixel (random planes when planes[0] < 0).
struct MultiPointCase {
    const char* name;
    int base;
    int planes[3];
    int targets[3];
};

// The rows cover zero divisors in an outer and an inner segment, negative slopes from falling
// targets or planes, and targets above the depth's maximum, where the add alone already exceeds
// the limit.
const MultiPointCase kMultiPoint[] = {
    {"typical", 100, {4100, 8050, 11900}, {4000, 8000, 12000}},
    {"equal neighbouring planes", 100, {3000, 3000, 9000}, {2000, 4000, 9000}},
    {"first plane at the base", 500, {500, 6000, 9000}, {2000, 4000, 9000}},
    {"falling targets", 1000, {2000, 5000, 8000}, {9000, 4000, 300}},
    {"targets 0 and 65535", 0, {100, 30000, 60000}, {0, 30000, 65535}},
    {"planes one apart", 0, {1, 2, 3}, {60000, 65000, 65535}},
    {"base 65535", 65535, {1000, 2000, 3000}, {1000, 2000, 3000}},
    {"random planes", 100, {-1, 0, 0}, {4000, 8000, 12000}},
    {"targets above the 14-bit maximum over falling planes", 100, {10000, 5000, 2000}, {20000, 30000, 40000}},
    {"targets above the 15-bit maximum over rising planes", 100, {4000, 8000, 12000}, {33000, 40000, 50000}},
    {"targets above the maximum over random planes", 100, {-1, 0, 0}, {20000, 30000, 40000}},
};

TEST(GainQuotient, MultiPointKernelMatchesTheDoubleFormulaForEveryPixelValueWithBothSegmentMethods)
{
    const Frame raw = AllValues();
    for (const MultiPointCase& c : kMultiPoint) {
        Frame planes(3 * kValues);
        for (int k = 0; k < 3; ++k) {
            const Frame p = c.planes[0] < 0 ? Random(100 + k) : Constant(c.planes[k]);
            std::copy(p.begin(), p.end(), planes.begin() + k * kValues);
        }
        const uint16_t targets[3] = {static_cast<uint16_t>(c.targets[0]), static_cast<uint16_t>(c.targets[1]),
                                     static_cast<uint16_t>(c.targets[2])};
        // Two points use the first two planes and targets.
        for (int points : {2, 3}) {
            for (int method : {0, 1}) {
                for (int bits : {14, 15, 16}) {
                    SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(points) + " points, method " +
                                 std::to_string(method) + ", " + std::to_string(bits) + " bits");
                    Frame want(kValues);
                    for (int i = 0; i < kValues; ++i) {
                        // The planes lie one after the other, so a pixel's curve is gathered with
                        // steps of kValues. With two points the third value is collected but not
                        // read.
                        const int pixelPlanes[3] = {planes[i], planes[kValues + i], planes[2 * kValues + i]};
                        want[i] = ReferenceMultiGain(raw[i], pixelPlanes, c.targets, points, bits, c.base, method);
                    }
                    InBothBuilds([&] {
                        Frame got = raw;
                        // The two equal sizes are the number of pixels to process and the distance
                        // between planes. They differ as soon as a slice is processed.
                        MultiGainKernel(got.data(), static_cast<uint16_t>(points), planes.data(), targets,
                                        static_cast<uint8_t>(bits), static_cast<uint16_t>(c.base), kValues, kValues,
                                        static_cast<uint8_t>(method));
                        EXPECT_EQ(FirstDifference(got, want), -1);
                    });
                }
            }
        }
    }
}

// The rules stated by the caller: a maximum that is no bit depth's (narrow mode up to it, wide mode at
// 65535) and the three segment rules, for every pixel value and every point count up to four (four
// points take the block loop), in both builds.
TEST(GainQuotient, KernelsUnderStatedRulesMatchTheDoubleFormulaForEveryPixelValue)
{
    const Frame raw = AllValues();
    struct Curve {
        const char* name;
        int base;
        int targets[4];
        int planes[4]; // -1: random planes
    };
    // A top plane equal to the base makes the line past the top divide by zero, which must yield
    // the base. That happens only with four points and a rule that has a segment past the top;
    // with fewer points the top plane is another one.
    const Curve curves[] = {
        {"rising curve", 100, {4000, 8000, 12000, 16000}, {4100, 8050, 11900, 16100}},
        {"rising curve over random planes", 100, {4000, 8000, 12000, 16000}, {-1, 0, 0, 0}},
        {"falling targets over random planes", 1000, {40000, 30000, 20000, 300}, {-1, 0, 0, 0}},
        {"equal neighbouring planes", 100, {2000, 4000, 9000, 9500}, {3000, 3000, 9000, 9000}},
        {"top plane at the base", 500, {2000, 4000, 9000, 12000}, {2000, 6000, 9000, 500}},
    };
    // Reference and kernel have separate enums, paired here by hand. A new rule needs a row in
    // this table as well as a branch in the reference.
    const struct {
        Segments reference;
        GainSegments kernel;
    } rules[] = {{Segments::ByPlanes, GainSegments::ByPlanes},
                 {Segments::ByTargets, GainSegments::ByTargets},
                 {Segments::ByPlanesPastTop, GainSegments::ByPlanesPastTop}};
    for (const Curve& c : curves) {
        const Frame planes = c.planes[0] < 0 ? RandomPlanes(4, 200) : [&] {
            Frame f(4 * kValues);
            for (int k = 0; k < 4; ++k)
                std::fill(f.begin() + k * kValues, f.begin() + (k + 1) * kValues, static_cast<uint16_t>(c.planes[k]));
            return f;
        }();
        uint16_t targets[4];
        for (int k = 0; k < 4; ++k)
            targets[k] = static_cast<uint16_t>(c.targets[k]);
        // 65534 and 65535 are neighbours but take different branches of the reference: the first
        // is the highest narrow maximum, the second the wide mode. At 1000 most targets lie above
        // the limit, and the curve with base 1000 has its base exactly on it.
        for (int maximum : {1000, 16383, 50000, 60000, 65534, 65535}) {
            for (const auto& rule : rules) {
                for (int points : {1, 2, 3, 4}) {
                    SCOPED_TRACE(std::string(c.name) + ", maximum " + std::to_string(maximum) + ", rule " +
                                 std::to_string(static_cast<int>(rule.reference)) + ", " + std::to_string(points) +
                                 " points");
                    Frame want(kValues);
                    for (int i = 0; i < kValues; ++i) {
                        const int pixelPlanes[4] = {planes[i], planes[kValues + i], planes[2 * kValues + i],
                                                    planes[3 * kValues + i]};
                        // A single point has no segments, so the one-point formula applies and the
                        // expected pixels are the same under all three rules. The depth is passed
                        // as 0 because the stated maximum replaces it.
                        want[i] = points == 1 ? ReferenceGain(raw[i], std::min(c.base, maximum), pixelPlanes[0],
                                                              c.targets[0], 0, c.base, maximum)
                                              : ReferenceMultiGainUpTo(raw[i], pixelPlanes, c.targets, points, maximum,
                                                                       c.base, rule.reference);
                    }
                    InBothBuilds([&] {
                        Frame got = raw;
                        // This overload takes GainRules where the other takes a depth and a
                        // method, so the maximum need not belong to any bit depth.
                        MultiGainKernel(got.data(), static_cast<uint16_t>(points), planes.data(), targets,
                                        GainRules{static_cast<uint16_t>(maximum), rule.kernel},
                                        static_cast<uint16_t>(c.base), kValues, kValues);
                        EXPECT_EQ(FirstDifference(got, want), -1);
                    });
                }
            }
        }
    }
}

// A segment whose lower target lies above the maximum and whose planes fall: 14 bits, targets 20000
// and 30000, planes 10000 and 5000, pixel 11000 extrapolates along the top segment to
// 20000 + trunc(1000 x 10000 / -5000) = 18000, limited to 16383 in either build.
TEST(GainQuotient, FallingSegmentAboveTheMaximumIsLimitedInEitherBuild)
{
    // The lower target 20000 already exceeds 16383 while the quotient is -2000. The sum must be
    // formed before the limit is applied: limiting the target first would give 16383 - 2000 =
    // 14383.
    const uint16_t targets[2] = {20000, 30000};
    const int len = 40; // two vector blocks and a tail
    Frame planes(2 * len);
    std::fill(planes.begin(), planes.begin() + len, uint16_t{10000});
    std::fill(planes.begin() + len, planes.end(), uint16_t{5000});
    const Frame offset(len, 300);
    for (int method : {0, 1}) {
        SCOPED_TRACE("method " + std::to_string(method));
        // Method 1: 11000 <= 20000 is segment 0, 20000 x 11000 / 10000 = 22000, limited as well.
        InBothBuilds([&] {
            Frame frame(len, 11000);
            MultiGainKernel(frame.data(), 2, planes.data(), targets, 14, 0, len, len, static_cast<uint8_t>(method));
            // Comparing the entire frame checks the pixels of the vector blocks and those of the
            // tail together.
            EXPECT_EQ(frame, Frame(len, 16383));
            // The offset step first: 11300 - 300 + 0 = 11000.
            Frame fused(len, 0);
            const Frame raw(len, 11300);
            OffsetMultiGainKernel(fused.data(), raw.data(), offset.data(), 2, planes.data(), targets, 14, 0, len, len,
                                  static_cast<uint8_t>(method));
            EXPECT_EQ(fused, Frame(len, 16383));
        });
    }
}

// The AVX2 and the baseline builds give the same pixels and marks, with and without the offset step,
// over targets below and above the maximum, rising and falling planes and every raw value.
TEST(GainQuotient, Avx2AndBaselineBuildsAgreePixelForPixel)
{
    const Frame raw = AllValues();
    const Frame offset = Random(81);
    struct Curve {
        const char* name;
        uint16_t targets[3];
        int planes[3]; // -1: random planes
    };
    const Curve curves[] = {
        {"rising targets above the maximum, falling planes", {20000, 30000, 40000}, {10000, 5000, 2000}},
        {"rising targets above the maximum, random planes", {20000, 30000, 40000}, {-1, 0, 0}},
        {"targets across the 15-bit maximum, random planes", {30000, 33000, 36000}, {-1, 0, 0}},
        {"falling targets above the maximum, random planes", {40000, 30000, 20000}, {-1, 0, 0}},
        {"rising targets below the maximum, falling planes", {4000, 8000, 12000}, {12000, 8000, 4000}},
    };
    for (const Curve& c : curves) {
        Frame planes(3 * kValues);
        for (int k = 0; k < 3; ++k) {
            const Frame p = c.planes[0] < 0 ? Random(90 + static_cast<uint32_t>(k)) : Constant(c.planes[k]);
            std::copy(p.begin(), p.end(), planes.begin() + k * kValues);
        }
        for (int points : {2, 3}) {
            for (int method : {0, 1}) {
                for (int bits : {14, 15, 16}) {
                    SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(points) + " points, method " +
                                 std::to_string(method) + ", " + std::to_string(bits) + " bits");
                    // Indexed by baseline, then by fused. InBothBuilds is not used because the
                    // results of both builds must be kept side by side until they are compared.
                    Frame frames[2][2];
                    std::vector<uint8_t> maps[2][2];
                    for (int baseline : {0, 1}) {
                        kernels::testing::UseBaselineOnly(baseline == 1);
                        for (int fused : {0, 1}) {
                            Frame& f = frames[baseline][fused];
                            std::vector<uint8_t>& m = maps[baseline][fused];
                            f = raw;
                            m.assign(kValues, 0);
                            // The limit 15000 lies below the 14-bit maximum 16383, so marks can
                            // occur at every depth.
                            const SaturationMark mark{m.data(), 15000};
                            if (fused == 1) {
                                OffsetMultiGainKernel(f.data(), raw.data(), offset.data(),
                                                      static_cast<uint16_t>(points), planes.data(), c.targets,
                                                      static_cast<uint8_t>(bits), 200, kValues, kValues,
                                                      static_cast<uint8_t>(method), mark);
                            } else {
                                MultiGainKernel(f.data(), static_cast<uint16_t>(points), planes.data(), c.targets,
                                                static_cast<uint8_t>(bits), 200, kValues, kValues,
                                                static_cast<uint8_t>(method), mark);
                            }
                        }
                    }
                    // The build is switched by hand in this test, so it must also be put back by
                    // hand before the next case or test runs. An ASSERT added above this line
                    // could skip it.
                    kernels::testing::UseBaselineOnly(false);
                    for (int fused : {0, 1}) {
                        EXPECT_EQ(FirstDifference(frames[0][fused], frames[1][fused]), -1) << "fused " << fused;
                        EXPECT_EQ(maps[0][fused], maps[1][fused]) << "fused " << fused;
                    }
                    // Every value stays within the maximum.
                    const auto top = *std::max_element(frames[0][1].begin(), frames[0][1].end());
                    // The fused AVX2 frame is enough for this check, since the baseline frame was
                    // compared with it just before.
                    EXPECT_LE(top, MaximumOf(bits));
                }
            }
        }
    }
}

// Slices of any length and start: the vector blocks and the loop that finishes a slice meet at
// every position, and both give the pixels of the whole-frame run.
TEST(GainQuotient, SlicesOfAnyLengthGiveThePixelsOfTheWholeRun)
{
    const Frame raw = Random(11);
    const Frame offset = Random(12);
    const Frame gain = Random(13);
    const Frame planes = RandomPlanes(3, 20);
    const uint16_t targets[3] = {4000, 8000, 12000};
    for (int bits : {14, 16}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        InBothBuilds([&] {
            // The reference runs are made inside body, so slices are compared with whole runs of
            // the same build; agreement with the formula is left to the other tests.
            Frame wholeGain(kValues);
            GainKernel(wholeGain.data(), raw.data(), gain.data(), 8000, static_cast<uint8_t>(bits), 100, kValues);
            Frame wholeFused = raw;
            OffsetGainKernel(wholeFused.data(), offset.data(), gain.data(), 8000, static_cast<uint8_t>(bits), 100,
                             kValues);
            Frame wholeMulti = raw;
            MultiGainKernel(wholeMulti.data(), 3, planes.data(), targets, static_cast<uint8_t>(bits), 100, kValues,
                            kValues, 0);
            // The starts shift the data against any alignment of the frame, and the lengths lie on
            // and beside multiples of 16, plus some shorter than one block and one much longer.
            for (int start : {0, 1, 3, 8}) {
                for (int len : {1, 7, 15, 16, 17, 31, 33, 1003}) {
                    SCOPED_TRACE("start " + std::to_string(start) + ", length " + std::to_string(len));
                    Frame g(kValues, 0);
                    GainKernel(g.data() + start, raw.data() + start, gain.data() + start, 8000,
                               static_cast<uint8_t>(bits), 100, len);
                    Frame f = raw;
                    OffsetGainKernel(f.data() + start, offset.data() + start, gain.data() + start, 8000,
                                     static_cast<uint8_t>(bits), 100, len);
                    Frame m = raw;
                    // A slice moves the plane pointer by start but keeps kValues as the distance
                    // between planes. Passing len there would read the second and third plane from
                    // the wrong place.
                    MultiGainKernel(m.data() + start, 3, planes.data() + start, targets, static_cast<uint8_t>(bits),
                                    100, len, kValues, 0);
                    for (int i = start; i < start + len; ++i) {
                        ASSERT_EQ(g[i], wholeGain[i]) << "GainKernel at " << i;
                        ASSERT_EQ(f[i], wholeFused[i]) << "OffsetGainKernel at " << i;
                        ASSERT_EQ(m[i], wholeMulti[i]) << "MultiGainKernel at " << i;
                    }
                    // Nothing outside the slice is written.
                    EXPECT_EQ(f[start + len], raw[start + len]);
                    // The in-place frames began as copies of raw, so an untouched pixel right
                    // after the slice still equals raw.
                    EXPECT_EQ(m[start + len], raw[start + len]);
                }
            }
        });
    }
}

// With a map, every pixel the kernels store at or above the limit is marked 255 and every other entry
// keeps its value, over slices of any length and for every point count.
TEST(GainQuotient, KernelsMarkTheSaturatedPixelsAsTheyStoreThem)
{
    const Frame raw = Random(41);
    const Frame gain = Random(42);
    const Frame planes = RandomPlanes(4, 50);
    const uint16_t targets[4] = {4000, 8000, 12000, 16000};
    std::vector<uint8_t> before(kValues);
    // The pattern wraps modulo 256 and varies from entry to entry, so a kernel that cleared
    // unmarked entries instead of leaving them alone would be noticed.
    for (int i = 0; i < kValues; ++i)
        before[i] = static_cast<uint8_t>(i * 7);
    const uint16_t limit = 12000;
    for (int bits : {14, 16}) {
        for (int points : {1, 2, 3, 4}) {
            for (int len : {kValues, 17, 1003}) {
                SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(points) + " points, length " +
                             std::to_string(len));
                InBothBuilds([&] {
                    Frame frame = raw;
                    std::vector<uint8_t> map = before;
                    if (points == 1) {
                        // Frame, inputs and map all advance by one pixel together, so the slice
                        // covers entries 1 to len - 1 and map entry i still belongs to pixel i.
                        GainKernel(frame.data() + 1, raw.data() + 1, gain.data() + 1, 8000, static_cast<uint8_t>(bits),
                                   100, len - 1, {map.data() + 1, limit});
                    } else {
                        MultiGainKernel(frame.data() + 1, static_cast<uint16_t>(points), planes.data() + 1, targets,
                                        static_cast<uint8_t>(bits), 100, len - 1, kValues, 0, {map.data() + 1, limit});
                    }
                    for (int i = 0; i < kValues; ++i) {
                        const bool inSlice = i >= 1 && i < len;
                        // The mark is derived from the pixel after the gain, not from raw. Pixels
                        // outside the slice may hold raw values above the limit and must still
                        // keep their old entry.
                        const uint8_t want = inSlice && frame[i] >= limit ? uint8_t{255} : before[i];
                        ASSERT_EQ(map[i], want) << "entry " << i << ", pixel " << frame[i];
                    }
                });
            }
        }
    }
}

// The offset step fused into the multi-point gain gives the pixels and marks of the two kernels one
// after the other: every raw value over random offsets (below, at and above it, and sums past 65535),
// every point count, both segment methods, both depths and a slice that ends between vector blocks.
TEST(GainQuotient, OffsetFusedIntoTheMultiPointGainGivesThePixelsOfTheTwoSteps)
{
    const Frame raw = AllValues();
    const Frame offset = Random(61);
    const Frame planes = RandomPlanes(4, 70);
    const uint16_t rising[4] = {4000, 8000, 12000, 16000};
    const uint16_t falling[4] = {9000, 4000, 300, 100};
    std::vector<uint8_t> before(kValues);
    for (int i = 0; i < kValues; ++i)
        before[i] = static_cast<uint8_t>(i * 5);
    for (const uint16_t* targets : {rising, falling}) {
        for (int points : {1, 2, 3, 4}) {
            for (int method : {0, 1}) {
                for (int bits : {14, 16}) {
                    SCOPED_TRACE(std::to_string(points) + " points, method " + std::to_string(method) + ", " +
                                 std::to_string(bits) + " bits, " + (targets == rising ? "rising" : "falling"));
                    // 65533 pixels are 4095 blocks of 16 and 13 more, so the end of the slice
                    // falls inside a block.
                    const int len = kValues - 3;
                    Frame want = raw;
                    std::vector<uint8_t> wantMap = before;
                    // The two steps share the base 300: the offset step adds it and the gain takes
                    // it off again. Only the gain gets the map, since marks belong to the final
                    // pixels. This runs before InBothBuilds, so both builds are compared with one
                    // and the same result.
                    OffsetKernel(want.data(), raw.data(), offset.data(), nullptr, static_cast<uint8_t>(bits), 300, len);
                    MultiGainKernel(want.data(), static_cast<uint16_t>(points), planes.data(), targets,
                                    static_cast<uint8_t>(bits), 300, len, kValues, static_cast<uint8_t>(method),
                                    {wantMap.data(), 9000});
                    InBothBuilds([&] {
                        // The output starts as 7 everywhere and raw is passed separately, so a
                        // pixel the kernel failed to write, or one written past len, shows up.
                        Frame got(kValues, 7);
                        std::vector<uint8_t> map = before;
                        OffsetMultiGainKernel(got.data(), raw.data(), offset.data(), static_cast<uint16_t>(points),
                                              planes.data(), targets, static_cast<uint8_t>(bits), 300, len, kValues,
                                              static_cast<uint8_t>(method), {map.data(), 9000});
                        for (int i = 0; i < len; ++i)
                            ASSERT_EQ(got[i], want[i]) << "pixel " << i;
                        EXPECT_EQ(got[len], 7);
                        // The complete maps are compared, which also checks that the entries past
                        // len keep their earlier values.
                        EXPECT_EQ(map, wantMap);
                    });
                }
            }
        }
    }
}

// The kernels give the same pixels whatever rounding mode the calling thread has set, and leave
// that mode as they found it.
TEST(GainQuotient, TheCallersRoundingModeNeitherChangesThePixelsNorIsChanged)
{
    const Frame raw = AllValues();
    const Frame gain = Random(5);
    const Frame planes = RandomPlanes(3, 30);
    const uint16_t targets[3] = {4000, 8000, 12000};
    for (int bits : {14, 16}) {
        Frame wantGain(kValues);
        // The expected pixels are computed before the rounding mode is changed, and again for each
        // depth, so the mode must be back to nearest by the time the loop returns here.
        GainKernel(wantGain.data(), raw.data(), gain.data(), 8000, static_cast<uint8_t>(bits), 100, kValues);
        Frame wantMulti = raw;
        MultiGainKernel(wantMulti.data(), 3, planes.data(), targets, static_cast<uint8_t>(bits), 100, kValues, kValues,
                        1);
        for (int mode : {FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, rounding mode " + std::to_string(mode));
            // fesetround returns 0 on success. Without this check a refused mode would leave the
            // old one in force and the comparison would prove nothing.
            ASSERT_EQ(std::fesetround(mode), 0);
            InBothBuilds([&] {
                Frame got(kValues);
                GainKernel(got.data(), raw.data(), gain.data(), 8000, static_cast<uint8_t>(bits), 100, kValues);
                EXPECT_EQ(FirstDifference(got, wantGain), -1) << "GainKernel";
                Frame multi = raw;
                MultiGainKernel(multi.data(), 3, planes.data(), targets, static_cast<uint8_t>(bits), 100, kValues,
                                kValues, 1);
                EXPECT_EQ(FirstDifference(multi, wantMulti), -1) << "MultiGainKernel";
                // Read after both kernels have run and inside body, so a mode left changed by
                // either kernel is caught separately for each build.
                EXPECT_EQ(std::fegetround(), mode);
            });
            // The mode belongs to the thread and outlives the test, so leaving it changed would
            // alter floating-point results in later tests.
            std::fesetround(FE_TONEAREST);
        }
    }
}

} // namespace
