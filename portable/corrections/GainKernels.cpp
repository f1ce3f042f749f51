// Kernels of the multi-point gain and the factory gain with shading, and their lane split.
#include "portable/corrections/GainKernels.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>
#include <system_error>
#include <thread>
#include <type_traits>

#include "portable/core/PixelTypeInfo.h"
#include "portable/corrections/PixelCast.h"

namespace vexa_calib_portable {

namespace {

__extension__ typedef __int128 Wide;

template <typename T>
constexpr bool kInteger = std::is_integral_v<T>;

// The unlimited store of the c = 0 path: integers keep the low bits of the truncated value.
template <typename T>
T Unlimited(double v)
{
    if constexpr (kInteger<T>) {
        if (!(v > -9.0e18 && v < 9.0e18))
            return 0;
        return static_cast<T>(static_cast<int64_t>(v));
    } else {
        return static_cast<T>(v);
    }
}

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

// Value of the segment at x, stored by the path. Differences are formed signed; u16 products and
// quotients are exact in double (|product| <= 2^32, |divisor| <= 65535), so truncating the double
// quotient gives the integer path's quotient without a division instruction per integer.
template <typename T, Path path>
T SegmentValue(T x, const Segment<T>& s, T base, T clip)
{
    if (s.x1 == s.x0)
        return base;
    if constexpr (std::is_same_v<T, uint32_t>) {
        const int64_t dx = int64_t{x} - int64_t{s.x0};
        const int64_t dy = int64_t{s.y1} - int64_t{s.y0};
        const int64_t dd = int64_t{s.x1} - int64_t{s.x0};
        if constexpr (path == Path::Limited) {
            const Wide q = static_cast<Wide>(dx) * dy / dd;
            const Wide v = q + s.y0;
            return v <= 0 ? 0 : v >= static_cast<Wide>(clip) ? clip : static_cast<T>(v);
        } else {
            const double v =
                static_cast<double>(s.y0) + static_cast<double>(dx) * static_cast<double>(dy) / static_cast<double>(dd);
            if constexpr (path == Path::None)
                return Unlimited<T>(v);
            return v <= 0.5 ? 0 : v >= 65534.5 ? T(65535) : ClampToPixel<T>(v);
        }
    } else if constexpr (std::is_same_v<T, uint16_t>) {
        const double dx = static_cast<double>(int32_t{x} - int32_t{s.x0});
        const double dy = static_cast<double>(int32_t{s.y1} - int32_t{s.y0});
        const double dd = static_cast<double>(int32_t{s.x1} - int32_t{s.x0});
        if constexpr (path == Path::Limited) {
            // The quotient is truncated through int32 (one vector instruction each way): quotients
            // beyond its range are limited first, which changes no result limited to 0 .. c.
            const double q = std::clamp(dx * dy / dd, -2147483648.0, 2147483647.0);
            const double v = static_cast<double>(static_cast<int32_t>(q)) + static_cast<double>(s.y0);
            return v <= 0.0 ? T(0) : v >= static_cast<double>(clip) ? clip : static_cast<T>(v);
        } else {
            const double v = static_cast<double>(s.y0) + dx * dy / dd;
            if constexpr (path == Path::None)
                return Unlimited<T>(v);
            return v <= 0.5 ? T(0) : v >= 65534.5 ? T(65535) : static_cast<T>(v);
        }
    } else {
        // float: differences in float, product and quotient in double, the limited path in float;
        // double: everything in double.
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

template <typename T, Path path>
void SinglePoint(T* pixels, const T* plane, uint64_t n, T target, T base, T clip)
{
    // One contiguous pass over the frame and plane 0; the branches become selects.
    for (uint64_t i = 0; i < n; ++i)
        pixels[i] = SegmentValue<T, path>(pixels[i], Segment<T>{base, base, plane[i], target}, base, clip);
}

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
        uint32_t k = last;
        for (uint32_t j = 0; j < last; ++j) {
            if (x <= (byTargets ? targets[j] : plane(j))) {
                k = j;
                break;
            }
        }
        if (pastTop && k == last && x > (byTargets ? targets[last] : plane(last)))
            k = planeCount;
        Segment<T> s;
        if (k == 0 || k == planeCount) {
            const uint32_t e = k == 0 ? 0 : last;
            s = {base, base, plane(e), targets[e]};
        } else {
            s = {plane(k - 1), targets[k - 1], plane(k), targets[k]};
        }
        pixels[i] = SegmentValue<T, path>(x, s, base, clip);
    }
}

template <typename T, Path path>
void FactoryAndShading(T* pixels, uint64_t n, uint64_t stride, uint32_t planeCount, const T* a, const T* t,
                       const T* shading, const T* u, double factor, double threshold, T base, T clip)
{
    const double b = static_cast<double>(base);
    const uint32_t last = planeCount - 1;
    const double u0 = static_cast<double>(u[0]) - b, u1 = static_cast<double>(u[1]) - b;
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

// ---- lane split ----

std::atomic<uint32_t> gFailStartAt{0};
std::atomic<uint32_t> gStartsSinceArmed{0};

// Starts one lane thread; throws std::system_error as the thread library does when it cannot.
template <typename F>
std::thread StartLane(F&& f)
{
    const uint32_t failAt = gFailStartAt.load(std::memory_order_relaxed);
    if (failAt != 0 && gStartsSinceArmed.fetch_add(1, std::memory_order_relaxed) + 1 == failAt)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::forward<F>(f));
}

uint32_t LaneThreads(bool addHardwareThreads, uint32_t lanes)
{
    uint64_t threads = lanes;
    if (addHardwareThreads)
        threads += std::thread::hardware_concurrency();
    return static_cast<uint32_t>(threads < kMaxGainThreads ? threads : kMaxGainThreads);
}

// Runs run(begin, length) over the lane slices of a part of pixelCount pixels; see ApplyMultipleGain.
template <typename Run>
void SplitOverLanes(uint64_t pixelCount, uint64_t begin, uint64_t length, bool addHardwareThreads, uint32_t lanes,
                    Run run)
{
    const uint32_t threads = LaneThreads(addHardwareThreads, lanes);
    if (threads <= 1 || pixelCount <= threads) {
        run(begin, length);
        return;
    }
    const uint64_t slice = pixelCount / threads;
    auto firstOf = [slice](uint32_t t) { return uint64_t{t} * slice; };
    auto countOf = [&](uint32_t t) { return t + 1 == threads ? pixelCount - firstOf(t) : slice; };
    std::array<std::thread, kMaxGainThreads> started; // no allocation apart from the threads
    uint32_t running = 0;
    for (; running < threads; ++running) {
        const uint64_t first = firstOf(running), count = countOf(running);
        try {
            started[running] = StartLane([&run, first, count] { run(first, count); });
        } catch (const std::system_error&) {
            break;
        }
    }
    // Slices whose thread could not start are corrected here, so the frame is always complete.
    for (uint32_t t = running; t < threads; ++t)
        run(firstOf(t), countOf(t));
    for (uint32_t t = 0; t < running; ++t)
        started[t].join();
}

template <typename T>
void MultipleGainOf(const ApplyMultipleGain_Params& p, uint64_t begin, uint64_t length)
{
    MultiPointGainKernel<T>(static_cast<T*>(p.frame) + begin, p.planeCount, length, p.planeStride,
                            static_cast<const T*>(p.planes) + begin, static_cast<const T*>(p.targets), p.method,
                            ClampToPixel<T>(p.base), ClampToPixel<T>(p.clip));
}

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
    if (planeCount == 1) {
        SinglePointGainKernel<T>(pixels, planes, n, targets[0], base, clip);
        return;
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
    if (PathOf(clip) == Path::None)
        FactoryAndShading<T, Path::None>(pixels, n, planeStride, factoryPlaneCount, factoryPlanes, factoryTargets,
                                         shadingPlanes, shadingTargets, factor, threshold, base, clip);
    else
        FactoryAndShading<T, Path::Limited>(pixels, n, planeStride, factoryPlaneCount, factoryPlanes, factoryTargets,
                                            shadingPlanes, shadingTargets, factor, threshold, base, clip);
}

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
                       uint32_t lanes)
{
    if (params == nullptr || params->frame == nullptr)
        return;
    const ApplyMultipleGain_Params& p = *params;
    SplitOverLanes(p.pixelCount, begin, length, addHardwareThreads, lanes, [&p](uint64_t first, uint64_t count) {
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
                                bool addHardwareThreads, uint32_t lanes)
{
    if (params == nullptr || params->frame == nullptr)
        return;
    const ApplyGainFactoryAndShading_Params& p = *params;
    SplitOverLanes(p.pixelCount, begin, length, addHardwareThreads, lanes, [&p](uint64_t first, uint64_t count) {
        switch (p.pixelType) {
        case kPixelU16: FactoryAndShadingOf<uint16_t>(p, first, count); break;
        case kPixelU32: FactoryAndShadingOf<uint32_t>(p, first, count); break;
        case kPixelFloat: FactoryAndShadingOf<float>(p, first, count); break;
        case kPixelDouble: FactoryAndShadingOf<double>(p, first, count); break;
        default: break;
        }
    });
}

namespace gain_lanes_testing {

void FailThreadStart(uint32_t k)
{
    gStartsSinceArmed.store(0, std::memory_order_relaxed);
    gFailStartAt.store(k, std::memory_order_relaxed);
}

} // namespace gain_lanes_testing

} // namespace vexa_calib_portable
