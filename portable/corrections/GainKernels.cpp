// Kernels of the multi-point gain and the factory gain with shading, and their lane split.
#include "portable/corrections/GainKernels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <thread>
#include <type_traits>
#include <utility>

#include "engine/kernels/Kernels.h"
#include "portable/core/PixelTypeInfo.h"
#include "portable/core/PixelCast.h"

using kernels::GainKernel;
using kernels::GainRules;
using kernels::GainSegments;
using kernels::InKernelCalls;
using kernels::MultiGainKernel;

namespace vexa_calib_portable {

namespace {

// Two u32 differences can each reach about 2^32 in size, so their product can pass the signed
// 64-bit range; 128 bits hold it exactly.
__extension__ typedef __int128 Wide;

template <typename T>
constexpr bool kInteger = std::is_integral_v<T>;

// The unlimited store of the c = 0 path: integers keep the low bits of the truncated value.
template <typename T>
T Unlimited(double v)
{
    if constexpr (kInteger<T>) {
        // Converting a double outside the int64_t range is undefined, so such values give 0; the
        // negated test sends NaN there too. In range, 70000.9 becomes 70000 and, for uint16_t,
        // 4464, while -1.0 becomes 65535.
        if (!(v > -9.0e18 && v < 9.0e18))
            return 0;
        return static_cast<T>(static_cast<int64_t>(v));
    } else {
        return static_cast<T>(v);
    }
}

// How a result is stored: None without limits, Rounded with cut-offs half a unit inside 0 and
// 65535, Limited against the clipping value. It is a template argument, so the pixel loops do not
// test the clipping value to choose a path.
enum class Path { None, Rounded, Limited };

template <typename T>
Path PathOf(T clip)
{
    if (clip == T(0))
        return Path::None;
    return clip == T(65535) ? Path::Rounded : Path::Limited;
}

// The pixel's segment: the line through (x0, y0) and (x1, y1); start y0.
template <typename T>
struct Segment {
    T x0, y0, x1, y1;
};

// Value of the segment at x, stored by the path. Integer differences are formed signed; the limited
// path divides exactly in 128 bits, the others in double.
template <typename T, Path path>
T SegmentValue(T x, const Segment<T>& s, T base, T clip)
{
    if constexpr (kInteger<T>) {
        // A pixel whose two support points coincide has no slope; base is stored instead of
        // dividing by zero.
        if (s.x1 == s.x0)
            return base;
        const int64_t dx = int64_t{x} - int64_t{s.x0};
        const int64_t dy = int64_t{s.y1} - int64_t{s.y0};
        const int64_t dd = int64_t{s.x1} - int64_t{s.x0};
        if constexpr (path == Path::Limited) {
            // The quotient is truncated toward zero before y0 is added. On the line from (100,
            // 100) to (400, 300), x = 150 gives 50 * 200 / 300 = 33 and v = 133; x = 50 gives -33
            // and v = 67, not 66.
            const Wide q = static_cast<Wide>(dx) * dy / dd;
            const Wide v = q + s.y0;
            // The bounds are tested in 128 bits, before the cast to T could wrap.
            return v <= 0 ? 0 : v >= static_cast<Wide>(clip) ? clip : static_cast<T>(v);
        } else {
            const double v =
                static_cast<double>(s.y0) + static_cast<double>(dx) * static_cast<double>(dy) / static_cast<double>(dd);
            if constexpr (path == Path::None)
                return Unlimited<T>(v);
            return v <= 0.5 ? 0 : v >= 65534.5 ? T(65535) : ClampToPixel<T>(v);
        }
    } else {
        // float: differences in float, product and quotient in double, the limited path in float;
        // double: everything in double.
        if (s.x1 == s.x0)
            return base;
        const T dx = x - s.x0, dy = s.y1 - s.y0, dd = s.x1 - s.x0;
        if constexpr (path == Path::Limited) {
            const T v = s.y0 + dx * dy / dd;
            return v <= T(0) ? T(0) : v >= clip ? clip : v;
        } else {
            const double v =
                static_cast<double>(s.y0) + static_cast<double>(dx) * static_cast<double>(dy) / static_cast<double>(dd);
            if constexpr (path == Path::None)
                return static_cast<T>(v);
            const double c = static_cast<double>(clip);
            return v <= 0.5 ? T(0) : v >= c - 0.5 ? clip : static_cast<T>(v);
        }
    }
}

// One plane needs no search: the line runs through (base, base) and (plane[i], target). With base
// 100, plane 300 and target 500, x = 200 gives 100 + 100 * 400 / 200 = 300.
template <typename T, Path path>
void SinglePoint(T* pixels, const T* plane, uint64_t n, T target, T base, T clip)
{
    // One contiguous pass over the frame and plane 0; the branches become selects.
    for (uint64_t i = 0; i < n; ++i)
        pixels[i] = SegmentValue<T, path>(pixels[i], Segment<T>{base, base, plane[i], target}, base, clip);
}

// Picks a segment for each pixel by linear search, then lets SegmentValue evaluate it. Needs at
// least two planes, as MultiPointGainKernel ensures; a plane count of 0 would wrap last.
template <typename T, Path path>
void MultiPoint(T* pixels, uint32_t planeCount, uint64_t n, uint64_t stride, const T* planes, const T* targets,
                uint32_t method, T base, T clip)
{
    const uint32_t last = planeCount - 1;
    const bool byTargets = method == 1;
    const bool pastTop = method == 1 || method == 2;
    for (uint64_t i = 0; i < n; ++i) {
        const T x = pixels[i];
        auto plane = [&](uint32_t k) { return planes[static_cast<uint64_t>(k) * stride + i]; };
        // Stands when x lies above the tested bounds. The loop leaves out the top plane, so the
        // last segment also extends upward unless the method moves past the top.
        uint32_t k = last;
        for (uint32_t j = 0; j < last; ++j) {
            if (x <= (byTargets ? targets[j] : plane(j))) {
                k = j;
                break;
            }
        }
        // With planes 100, 200 and 400, x = 500 keeps k = 2 for method 0 and extends the line
        // through planes 1 and 2; method 2 sets k = 3 and uses the line through base and plane 2.
        if (pastTop && k == last && x > (byTargets ? targets[last] : plane(last)))
            k = planeCount;
        Segment<T> s;
        // Below the first bound and past the top there is no second plane to join, so (base, base)
        // serves as the other point.
        if (k == 0 || k == planeCount) {
            const uint32_t e = k == 0 ? 0 : last;
            s = {base, base, plane(e), targets[e]};
        } else {
            s = {plane(k - 1), targets[k - 1], plane(k), targets[k]};
        }
        pixels[i] = SegmentValue<T, path>(x, s, base, clip);
    }
}

// u16 with P factory planes known at compile time and a clipping value: the same values as
// FactoryAndShading, every case computed and the pixel's chosen by selects, so the loop vectorises.
template <uint32_t P, size_t... J>
void FactoryAndShadingU16(uint16_t* pixels, uint64_t n, uint64_t stride, const uint16_t* a, const uint16_t* t,
                          const uint16_t* shading, const uint16_t* u, double factor, double threshold, uint16_t base,
                          uint16_t clip, std::index_sequence<J...>)
{
    const double b = base, c = clip;
    const double u0 = static_cast<double>(u[0]) - b, u1 = static_cast<double>(u[1]) - b;
    double tk[P];
    for (uint32_t k = 0; k < P; ++k)
        tk[k] = t[k];
    for (uint64_t i = 0; i < n; ++i) {
        const uint16_t x = pixels[i];
        const double xd = x;
        const uint16_t s0 = shading[i], s1 = shading[stride + i];
        const uint16_t p[P] = {a[J * stride + i]...};
        // The factory segment: below A_0 and above A_(P-1) the lines through the base, else the first
        // k with A_k <= x <= A_(k+1) (the search's last candidate when none).
        const bool low = x < p[0];
        const bool middle = (P >= 2) & !low & (x <= p[P - 1]);
        // Starts from the top interval, which remains if the planes are not ascending and no
        // interval holds x. The inner conditions keep the index in range for P = 1, where middle
        // is false and these values are not chosen.
        double x0 = P >= 2 ? p[P >= 2 ? P - 2 : 0] : 0.0, y0 = P >= 2 ? tk[P >= 2 ? P - 2 : 0] : 0.0;
        double x1 = p[P - 1], y1 = tk[P - 1];
        bool found = false;
        auto step = [&](size_t k) {
            if (k + 1 >= P)
                return;
            // found lets the first match win: with planes 100, 200 and 400, x = 200 fits both
            // intervals and takes 100 to 200.
            const bool take = (!found) & (p[k] <= x) & (x <= p[k + 1]);
            x0 = take ? p[k] : x0;
            y0 = take ? tk[k] : y0;
            x1 = take ? p[k + 1] : x1;
            y1 = take ? tk[k + 1] : y1;
            found = found | take;
        };
        (step(J), ...);
        const double e = low ? p[0] : p[P - 1]; // end plane of the line through the base
        const double te = low ? tk[0] : tk[P - 1];
        const bool flatEnd = e == b, flatMiddle = x0 == x1;
        // Both forms of g are computed for each pixel, so a zero divisor is replaced by 1; the
        // selects below never choose that result.
        const double gEnd = (te - b) * (xd - b) / (flatEnd ? 1.0 : e - b);
        // b is subtracted because g is the factory-corrected value above base, as gEnd already is.
        const double gMiddle = y0 + (y1 - y0) * (xd - x0) / (flatMiddle ? 1.0 : x1 - x0) - b;
        const bool flat = middle ? flatMiddle : flatEnd;
        const double g = middle ? gMiddle : gEnd;
        const bool s1Flat = s1 == base, s0Flat = s0 == base;
        // With base 100, A_0 1100, T_0 2100 and x = 600, g = 2000 * 500 / 1000 = 1000; S_1 600 and
        // U_1 1100 then give 1000 * 1000 / 500 + 100 = 2100.
        const double above = g * u1 / (s1Flat ? 1.0 : static_cast<double>(s1) - b) + b;
        const double below = u0 * (xd - b) / (s0Flat ? 1.0 : static_cast<double>(s0) - b) * factor + b;
        // The raw pixel is compared, not the factory-corrected value; at or below the threshold
        // the factory gain plays no part.
        const bool isAbove = xd > threshold;
        const bool toBase = isAbove ? (s1Flat | flat) : s0Flat;
        const double v = toBase ? b : isAbove ? above : below;
        // Clamped first because this is computed even when 0 or clip is chosen below, and
        // converting an out-of-range double is undefined. The cast truncates: 1234.9 becomes 1234.
        const uint16_t inside = static_cast<uint16_t>(static_cast<int32_t>(std::clamp(v, 0.0, 65535.0)));
        pixels[i] = v <= 0.5 ? uint16_t{0} : v >= c - 0.5 ? clip : inside;
    }
}

// Branching form that also covers the other pixel types, higher plane counts and the unlimited
// store. A change to the formula here belongs in FactoryAndShadingU16 as well, since for u16 the
// plane count and clipping value decide which one runs.
template <typename T, Path path>
void FactoryAndShading(T* pixels, uint64_t n, uint64_t stride, uint32_t planeCount, const T* a, const T* t,
                       const T* shading, const T* u, double factor, double threshold, T base, T clip)
{
    const double b = static_cast<double>(base);
    const uint32_t last = planeCount - 1;
    const double u0 = static_cast<double>(u[0]) - b, u1 = static_cast<double>(u[1]) - b;
    // Integers are widened before subtracting, so 5 - 10 gives -5 for uint32_t instead of
    // wrapping.
    auto diff = [](T p, T q) {
        if constexpr (kInteger<T>)
            return static_cast<double>(static_cast<int64_t>(p) - static_cast<int64_t>(q));
        else
            return static_cast<double>(p) - static_cast<double>(q);
    };
    for (uint64_t i = 0; i < n; ++i) {
        const T x = pixels[i];
        const T s0 = shading[i], s1 = shading[stride + i];
        double v = b;
        if (static_cast<double>(x) > threshold) {
            if (s1 != base) {
                auto plane = [&](uint32_t k) { return a[static_cast<uint64_t>(k) * stride + i]; };
                bool degenerate = false;
                double g = 0.0;
                if (x < plane(0)) {
                    degenerate = plane(0) == base;
                    if (!degenerate)
                        g = diff(t[0], base) * diff(x, base) / diff(plane(0), base);
                } else if (planeCount >= 2 && x <= plane(last)) {
                    uint32_t k = 0;
                    // The search stops at the last interval, k = last - 1, without testing it, so
                    // plane(k + 1) stays within the planes. With two planes the loop body is never
                    // entered and k stays 0.
                    while (k + 1 < last && !(plane(k) <= x && x <= plane(k + 1)))
                        ++k;
                    degenerate = plane(k) == plane(k + 1);
                    if (!degenerate)
                        g = static_cast<double>(t[k]) +
                            diff(t[k + 1], t[k]) * diff(x, plane(k)) / diff(plane(k + 1), plane(k)) - b;
                } else {
                    degenerate = plane(last) == base;
                    if (!degenerate)
                        g = diff(t[last], base) * diff(x, base) / diff(plane(last), base);
                }
                if (!degenerate)
                    v = g * u1 / diff(s1, base) + b;
            }
        } else if (s0 != base) {
            // With base 100, S_0 300, U_0 500 and factor 0.5, x = 200 gives 400 * 100 / 200 * 0.5
            // + 100 = 200.
            v = u0 * diff(x, base) / diff(s0, base) * factor + b;
        }
        if constexpr (path == Path::None) {
            pixels[i] = Unlimited<T>(v);
        } else {
            const double c = static_cast<double>(clip);
            pixels[i] = v <= 0.5 ? T(0) : v >= c - 0.5 ? clip : kInteger<T> ? ClampToPixel<T>(v) : static_cast<T>(v);
        }
    }
}

// ---- u16 through the engine kernels ----

// The engine's segment rule of a method: 1 by the targets, 2 by the planes and past the top plane, any
// other by the planes.
GainSegments SegmentsOf(uint32_t method)
{
    return method == 1 ? GainSegments::ByTargets : method == 2 ? GainSegments::ByPlanesPastTop : GainSegments::ByPlanes;
}

// The engine kernels serve every u16 clipping value but 0 (stored unlimited, which they do not do)
// for plane strides and counts within their 32-bit and 16-bit arguments; the clipping value is their
// maximum, which picks the same mode (65535: rounded, any other: limited).
bool ByEngine(uint16_t clip, uint64_t planeStride, uint32_t planeCount)
{
    // The upper bounds let MultiPointGainKernel cast planeStride to int32_t and planeCount to
    // uint16_t without changing their values.
    return clip != 0 && planeStride >= 1 && planeStride <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) &&
           planeCount <= std::numeric_limits<uint16_t>::max();
}

// ---- lane split ----

uint32_t LaneThreads(bool addHardwareThreads, uint32_t lanes)
{
    // Summed in 64 bits so a large lanes value cannot wrap before the cap: 300 lanes give 256.
    // hardware_concurrency may report 0, which leaves lanes as it is.
    uint64_t threads = lanes;
    if (addHardwareThreads)
        threads += std::thread::hardware_concurrency();
    return static_cast<uint32_t>(threads < kMaxGainThreads ? threads : kMaxGainThreads);
}

// Runs run(begin, length) over the lane slices of a part of pixelCount pixels; see ApplyMultipleGain.
template <typename Run>
void SplitOverLanes(uint64_t pixelCount, uint64_t begin, uint64_t length, bool addHardwareThreads, uint32_t lanes,
                    GainLanePool* pool, const Run& run)
{
    const uint32_t threads = LaneThreads(addHardwareThreads, lanes);
    // A split needs more pixels than threads, or slices of pixelCount / threads would hold one
    // pixel or none; 8 pixels with 8 threads stay on the calling thread.
    if (threads <= 1 || pixelCount <= threads) {
        run(begin, length);
        return;
    }
    if (pool != nullptr) {
        pool->Run(threads, pixelCount, run);
        return;
    }
    GainLanePool once; // threads for this call only
    once.Run(threads, pixelCount, run);
}

// Moves frame and planes to the slice but leaves planeStride at the whole part's distance, so
// plane k stays aligned with the frame: with stride 1000, begin 250, k = 2 and i = 10 the value
// read is at index 2260. Targets belong to planes, not pixels, and are not moved.
template <typename T>
void MultipleGainOf(const ApplyMultipleGain_Params& p, uint64_t begin, uint64_t length)
{
    MultiPointGainKernel<T>(static_cast<T*>(p.frame) + begin, p.planeCount, length, p.planeStride,
                            static_cast<const T*>(p.planes) + begin, static_cast<const T*>(p.targets), p.method,
                            ClampToPixel<T>(p.base), ClampToPixel<T>(p.clip));
}

// Slices like MultipleGainOf; the shading planes share the stride and move by begin too.
template <typename T>
void FactoryAndShadingOf(const ApplyGainFactoryAndShading_Params& p, uint64_t begin, uint64_t length)
{
    FactoryAndShadingKernel<T>(static_cast<T*>(p.frame) + begin, length, p.planeStride, p.factoryPlaneCount,
                               static_cast<const T*>(p.factoryPlanes) + begin, static_cast<const T*>(p.factoryTargets),
                               static_cast<const T*>(p.shadingPlanes) + begin, static_cast<const T*>(p.shadingTargets),
                               p.factor, p.threshold, ClampToPixel<T>(p.base), ClampToPixel<T>(p.clip));
}

} // namespace

template <typename T>
void SinglePointGainKernel(T* pixels, const T* plane, uint64_t n, T target, T base, T clip)
{
    if constexpr (std::is_same_v<T, uint16_t>) {
        if (ByEngine(clip, 1, 1)) {
            InKernelCalls(n, [&](uint64_t at, int32_t count) {
                GainKernel(pixels + at, pixels + at, plane + at, target, GainRules{clip, GainSegments::ByPlanes}, base,
                           count);
            });
            return;
        }
    }
    // Lowered so that pixels stored as base stay within the clipping value. A clip of 0 thereby
    // makes a positive base 0 as well. The engine branch above has already returned and took base
    // as given.
    if (clip < base)
        base = clip;
    switch (PathOf(clip)) {
    case Path::None: SinglePoint<T, Path::None>(pixels, plane, n, target, base, clip); break;
    case Path::Rounded: SinglePoint<T, Path::Rounded>(pixels, plane, n, target, base, clip); break;
    case Path::Limited: SinglePoint<T, Path::Limited>(pixels, plane, n, target, base, clip); break;
    }
}

template <typename T>
void MultiPointGainKernel(T* pixels, uint32_t planeCount, uint64_t n, uint64_t planeStride, const T* planes,
                          const T* targets, uint32_t method, T base, T clip)
{
    if (pixels == nullptr || planes == nullptr || targets == nullptr || planeCount == 0)
        return;
    // With one plane, the line through base and that plane applies below and above it alike, so
    // method has no effect and is not passed.
    if (planeCount == 1) {
        SinglePointGainKernel<T>(pixels, planes, n, targets[0], base, clip);
        return;
    }
    if constexpr (std::is_same_v<T, uint16_t>) {
        if (ByEngine(clip, planeStride, planeCount)) {
            const GainRules rules{clip, SegmentsOf(method)};
            InKernelCalls(n, [&](uint64_t at, int32_t count) {
                MultiGainKernel(pixels + at, static_cast<uint16_t>(planeCount), planes + at, targets, rules, base,
                                count, static_cast<int32_t>(planeStride));
            });
            return;
        }
    }
    if (clip < base)
        base = clip;
    switch (PathOf(clip)) {
    case Path::None:
        MultiPoint<T, Path::None>(pixels, planeCount, n, planeStride, planes, targets, method, base, clip);
        break;
    case Path::Rounded:
        MultiPoint<T, Path::Rounded>(pixels, planeCount, n, planeStride, planes, targets, method, base, clip);
        break;
    case Path::Limited:
        MultiPoint<T, Path::Limited>(pixels, planeCount, n, planeStride, planes, targets, method, base, clip);
        break;
    }
}

template <typename T>
void FactoryAndShadingKernel(T* pixels, uint64_t n, uint64_t planeStride, uint32_t factoryPlaneCount,
                             const T* factoryPlanes, const T* factoryTargets, const T* shadingPlanes,
                             const T* shadingTargets, double factor, double threshold, T base, T clip)
{
    if (pixels == nullptr || factoryPlanes == nullptr || factoryTargets == nullptr || shadingPlanes == nullptr ||
        shadingTargets == nullptr || factoryPlaneCount == 0)
        return;
    if (clip < base)
        base = clip;
    if constexpr (std::is_same_v<T, uint16_t>) {
        // Clip 0 is left to the general form because FactoryAndShadingU16 clamps to 0 .. 65535 and
        // cannot store unlimited values.
        if (PathOf(clip) != Path::None && factoryPlaneCount <= 3) {
            // The type of the index sequence carries the plane count, which turns the runtime
            // count into the template argument P.
            const auto run = [&](auto planes) {
                FactoryAndShadingU16<decltype(planes)::size()>(pixels, n, planeStride, factoryPlanes, factoryTargets,
                                                               shadingPlanes, shadingTargets, factor, threshold, base,
                                                               clip, planes);
            };
            if (factoryPlaneCount == 1)
                run(std::make_index_sequence<1>{});
            else if (factoryPlaneCount == 2)
                run(std::make_index_sequence<2>{});
            else
                run(std::make_index_sequence<3>{});
            return;
        }
    }
    if (PathOf(clip) == Path::None)
        FactoryAndShading<T, Path::None>(pixels, n, planeStride, factoryPlaneCount, factoryPlanes, factoryTargets,
                                         shadingPlanes, shadingTargets, factor, threshold, base, clip);
    else
        FactoryAndShading<T, Path::Limited>(pixels, n, planeStride, factoryPlaneCount, factoryPlanes, factoryTargets,
                                            shadingPlanes, shadingTargets, factor, threshold, base, clip);
}

// The kernel templates are defined in this source file, so other units can link only to the types
// instantiated here. A new pixel type needs a line here and a case in both switches below.
#define TRELVO_GAIN_KERNELS(T)                                                                                         \
    template void SinglePointGainKernel<T>(T*, const T*, uint64_t, T, T, T);                                           \
    template void MultiPointGainKernel<T>(T*, uint32_t, uint64_t, uint64_t, const T*, const T*, uint32_t, T, T);       \
    template void FactoryAndShadingKernel<T>(T*, uint64_t, uint64_t, uint32_t, const T*, const T*, const T*, const T*, \
                                             double, double, T, T);
TRELVO_GAIN_KERNELS(uint16_t)
TRELVO_GAIN_KERNELS(uint32_t)
TRELVO_GAIN_KERNELS(float)
TRELVO_GAIN_KERNELS(double)
#undef TRELVO_GAIN_KERNELS

void ApplyMultipleGain(const ApplyMultipleGain_Params* params, uint64_t begin, uint64_t length, bool addHardwareThreads,
                       uint32_t lanes, GainLanePool* pool)
{
    if (params == nullptr || params->frame == nullptr)
        return;
    const ApplyMultipleGain_Params& p = *params;
    // p may be captured by reference because the slices are done before this function returns.
    SplitOverLanes(p.pixelCount, begin, length, addHardwareThreads, lanes, pool, [&p](uint64_t first, uint64_t count) {
        switch (p.pixelType) {
        case kPixelU16: MultipleGainOf<uint16_t>(p, first, count); break;
        case kPixelU32: MultipleGainOf<uint32_t>(p, first, count); break;
        case kPixelFloat: MultipleGainOf<float>(p, first, count); break;
        case kPixelDouble: MultipleGainOf<double>(p, first, count); break;
        default: break; // other types are left unchanged
        }
    });
}

void ApplyGainFactoryAndShading(const ApplyGainFactoryAndShading_Params* params, uint64_t begin, uint64_t length,
                                bool addHardwareThreads, uint32_t lanes, GainLanePool* pool)
{
    if (params == nullptr || params->frame == nullptr)
        return;
    const ApplyGainFactoryAndShading_Params& p = *params;
    // Slices write separate pixels and share the planes and parameters read-only, so they need no
    // lock.
    SplitOverLanes(p.pixelCount, begin, length, addHardwareThreads, lanes, pool, [&p](uint64_t first, uint64_t count) {
        switch (p.pixelType) {
        case kPixelU16: FactoryAndShadingOf<uint16_t>(p, first, count); break;
        case kPixelU32: FactoryAndShadingOf<uint32_t>(p, first, count); break;
        case kPixelFloat: FactoryAndShadingOf<float>(p, first, count); break;
        case kPixelDouble: FactoryAndShadingOf<double>(p, first, count); break;
        default: break;
        }
    });
}

} // namespace vexa_calib_portable
