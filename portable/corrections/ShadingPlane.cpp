/*
 * Applies the gain to a whole shading plane in place, then works on a rectangle of it: its sums
 * before and after the gain give the ratio, an optional median smooths it, and its mean replaces
 * pixels close to the base. The order matters, because each step reads what the one before left in
 * the plane. The public function checks the arguments and picks the pixel type for the templates.
 */
#include "portable/corrections/ShadingPlane.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "portable/core/PixelTypeInfo.h"
#include "portable/corrections/DoGainData.h"

namespace vexa_calib_portable {

namespace {

// Method 2 with both ends through the base, the format's maximum, automatic lanes.
constexpr uint32_t kShadingGainMethod = 2;

template <typename T>
double SumOf(const T* plane, uint64_t width, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom)
{
    double sum = 0.0;
    for (uint64_t y = top; y <= bottom; ++y)
        for (uint64_t x = left; x <= right; ++x)
            sum += static_cast<double>(plane[y * width + x]);
    return sum;
}

template <typename T>
void Prepare(T* plane, T* mean, double* ratio, uint64_t width, uint32_t left, uint32_t top, uint32_t right,
             uint32_t bottom, DoGainData& gain, uint32_t k, T* work, double base)
{
    const uint64_t rw = uint64_t{right} - left + 1, rh = uint64_t{bottom} - top + 1;
    const double n = static_cast<double>(rw * rh);
    // Taken before Apply, which overwrites the plane. With n = 4, base = 100, s0 = 2400 and s1 =
    // 2200 the ratio is (2200 - 400) / (2400 - 400) = 0.9.
    const double s0 = ratio != nullptr ? SumOf(plane, width, left, top, right, bottom) : 0.0;
    gain.Apply(plane, kShadingGainMethod, base, 0.0, true, 0);
    if (ratio != nullptr) {
        const double s1 = SumOf(plane, width, left, top, right, bottom);
        const double denominator = s0 - n * base;
        *ratio = denominator != 0.0 ? (s1 - n * base) / denominator : 0.0;
    }
    if (k != 0 && work != nullptr) {
        // The copy has a margin so that each window lies inside work: k = 3 gives half = 1 and
        // stride = rw + 2. The margin keeps the caller's values, which enter the medians at the
        // edges.
        const uint64_t half = (k - 1) / 2, stride = rw + k - 1;
        for (uint64_t y = 0; y < rh; ++y)
            std::memcpy(work + (y + half) * stride + half, plane + (top + y) * width + left, rw * sizeof(T));
        std::vector<T> window(uint64_t{k} * k);
        const size_t middle = window.size() / 2;
        for (uint64_t y = 0; y < rh; ++y) {
            for (uint64_t x = 0; x < rw; ++x) {
                // Windows are cut from the copy, so medians already written to plane do not feed
                // later ones.
                for (uint64_t wy = 0; wy < k; ++wy)
                    std::memcpy(window.data() + wy * k, work + (y + wy) * stride + x, k * sizeof(T));
                std::nth_element(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(middle), window.end());
                plane[(top + y) * width + left + x] = window[middle];
            }
        }
    }
    // The mean is that of the smoothed rectangle, cut to a whole number, and it still counts the
    // pixels replaced below.
    const double m = std::trunc(SumOf(plane, width, left, top, right, bottom) / n);
    const T meanValue = static_cast<T>(m);
    // A pixel is replaced when its height above the base is at most 1% of the mean's: base 100 and
    // mean 1100 give limit 1000, so 110 is replaced and 111 stays.
    const double limit = static_cast<double>(meanValue) - base;
    for (uint64_t y = top; y <= bottom; ++y) {
        for (uint64_t x = left; x <= right; ++x) {
            T& v = plane[y * width + x];
            if (static_cast<double>(v) <= base || (static_cast<double>(v) - base) * 100.0 <= limit)
                v = meanValue;
        }
    }
    *mean = meanValue;
}

} // namespace

bool PrepareShadingPlane(void* plane, void* mean, double* ratio, const PixelTypeInfo* format, uint32_t width,
                         uint32_t height, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom,
                         DoGainData* gain, uint32_t kernelLength, void* workBuffer, double base)
{
    // These tests come before the first write, so a rejected call leaves plane and mean as they
    // were.
    if (plane == nullptr || mean == nullptr || format == nullptr || gain == nullptr || right < left || bottom < top ||
        right >= width || bottom >= height || gain->PixelCount() != uint64_t{width} * height)
        return false;
    if (format->type == kPixelU16)
        Prepare(static_cast<uint16_t*>(plane), static_cast<uint16_t*>(mean), ratio, width, left, top, right, bottom,
                *gain, kernelLength, static_cast<uint16_t*>(workBuffer), base);
    else if (format->type == kPixelU32)
        Prepare(static_cast<uint32_t*>(plane), static_cast<uint32_t*>(mean), ratio, width, left, top, right, bottom,
                *gain, kernelLength, static_cast<uint32_t*>(workBuffer), base);
    else
        return false;
    return true;
}

} // namespace vexa_calib_portable
