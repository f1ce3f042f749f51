/*
 * Lifts pixels that lie at or below a limit to one step above it, in place. The limit is a
 * constant base, a per-pixel reference image or both; the entry function picks the pixel type and
 * a template does the work.
 */
#include "portable/core/RaiseAboveBase.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>

#include "portable/core/PixelCast.h"

namespace vexa_calib_portable {

namespace {

// x + 1, staying at the type's maximum.
template <class T>
T Above(T x)
{
    if constexpr (std::is_floating_point_v<T>)
        return x + T{1};
    else
        return x == std::numeric_limits<T>::max() ? x : static_cast<T>(x + 1);
}

template <class T>
void Raise(void* image, size_t n, const double* base, const void* reference)
{
    auto* v = static_cast<T*>(image);
    const auto* r = static_cast<const T*>(reference);
    const bool hasBase = base != nullptr && !std::isnan(*base);
    // Limited to the pixel type and cut to a whole number for integers: in u16, -5 gives 0 and
    // 100.7 gives 100.
    const T b = hasBase ? ClampToPixel<T>(*base) : T{};
    if (r == nullptr) {
        const T raised = Above(b);
        for (size_t i = 0; i < n; ++i)
            v[i] = v[i] <= b ? raised : v[i];
    } else if (!hasBase) {
        for (size_t i = 0; i < n; ++i)
            v[i] = v[i] <= r[i] ? Above(r[i]) : v[i];
    } else {
        for (size_t i = 0; i < n; ++i)
            v[i] = v[i] <= r[i] ? Above(r[i] > b ? r[i] : b) : v[i];
    }
}

} // namespace

void RaiseAboveBase(void* image, const PixelTypeInfo* format, uint64_t pixelCount, const double* base,
                    const void* reference)
{
    if (image == nullptr || format == nullptr)
        return;
    // Without this exit, Raise would take 0 as the base and turn zero pixels into 1.
    if ((base == nullptr || std::isnan(*base)) && reference == nullptr)
        return;
    const auto n = static_cast<size_t>(pixelCount);
    switch (format->type) {
    case kPixelU16: Raise<uint16_t>(image, n, base, reference); break;
    case kPixelI16: Raise<int16_t>(image, n, base, reference); break;
    case kPixelU8: Raise<uint8_t>(image, n, base, reference); break;
    case kPixelI8: Raise<int8_t>(image, n, base, reference); break;
    case kPixelU32: Raise<uint32_t>(image, n, base, reference); break;
    case kPixelI32: Raise<int32_t>(image, n, base, reference); break;
    case kPixelFloat: Raise<float>(image, n, base, reference); break;
    case kPixelDouble: Raise<double>(image, n, base, reference); break;
    default: break;
    }
}

} // namespace vexa_calib_portable
