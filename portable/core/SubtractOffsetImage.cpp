/*
 * Removes a dark image from a frame pixel by pixel and adds a base level back. SubtractOffsetImage
 * settles the upper limit and the pixel type; Subtract converts limit and base to that type and
 * picks the loop: for a limit other than 0 the engine kernel (u16) or SubtractLimited (u32), and
 * SubtractUnlimited for a limit of 0, as with float and double.
 */
#include "portable/core/SubtractOffsetImage.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "engine/kernels/Kernels.h"
#include "portable/core/PixelCast.h"

using kernels::InKernelCalls;
using kernels::OffsetKernelUpTo;

namespace vexa_calib_portable {

namespace {

// in - dark + b limited to 0..m without leaving T: d = in - dark with b added only while m - b > d, and
// b - (dark - in) only while b > dark - in. Written as selects so the loop vectorises.
template <class T>
void SubtractLimited(T* out, const T* in, const T* dark, size_t n, T b, T m)
{
    // Needs b <= m, which Subtract ensures; otherwise the difference would wrap for unsigned
    // types.
    const T room = static_cast<T>(m - b);
    for (size_t i = 0; i < n; ++i) {
        const T v = in[i];
        const T d = dark[i];
        const T up = static_cast<T>(v - d);
        const T down = static_cast<T>(d - v);
        // With b = 100 and m = 1000, v = 990 and d = 10 give up = 980, not below room = 900, so
        // the result is 1000; v = 50 and d = 120 give down = 70 and the result 30. For unsigned
        // types the difference of the wrong sign wraps, but the last select drops the value made
        // from it.
        const T high = room > up ? static_cast<T>(up + b) : m;
        const T low = b > down ? static_cast<T>(b - down) : T{0};
        out[i] = d <= v ? high : low;
    }
}

// in - dark + b without limit (integer types wrap).
template <class T>
void SubtractUnlimited(T* out, const T* in, const T* dark, size_t n, T b)
{
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<T>(in[i] - dark[i] + b);
}

template <class T>
void Subtract(void* output, const void* input, const void* dark, size_t n, double base, double m)
{
    const T maximum = ClampToPixel<T>(m);
    const T b = std::min(ClampToPixel<T>(base), maximum);
    auto* out = static_cast<T*>(output);
    const auto* in = static_cast<const T*>(input);
    const auto* d = static_cast<const T*>(dark);
    if constexpr (std::is_same_v<T, uint16_t>) {
        if (maximum != T{0}) {
            // The engine's offset kernel.
            InKernelCalls(n, [&](uint64_t start, int32_t count) {
                OffsetKernelUpTo(out + start, in + start, d + start, maximum, b, count);
            });
            return;
        }
    }
    if (maximum != T{0})
        SubtractLimited(out, in, d, n, b, maximum);
    else
        SubtractUnlimited(out, in, d, n, b);
}

} // namespace

void SubtractOffsetImage(void* output, const void* input, const PixelTypeInfo* format, uint64_t pixelCount,
                         const void* dark, double base, double maximum)
{
    if (output == nullptr || input == nullptr || format == nullptr || dark == nullptr)
        return;
    // A maximum of 0 or one above the format's falls back to the format's: 20000 for a 14-bit
    // format gives 16383.
    const double m = maximum != 0.0 && maximum < format->maxValue ? maximum : format->maxValue;
    const auto n = static_cast<size_t>(pixelCount);
    switch (format->type) {
    case kPixelU16: Subtract<uint16_t>(output, input, dark, n, base, m); break;
    case kPixelU32: Subtract<uint32_t>(output, input, dark, n, base, m); break;
    case kPixelFloat: Subtract<float>(output, input, dark, n, base, 0.0); break;
    case kPixelDouble: Subtract<double>(output, input, dark, n, base, 0.0); break;
    default: break;
    }
}

} // namespace vexa_calib_portable
