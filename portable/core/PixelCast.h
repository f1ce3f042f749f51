#pragma once
// A double into the range of an integer pixel type before the cast (a plain cast of an out-of-range double is
// undefined); NaN gives 0. Floating types take the value limited to their finite range (NaN stays NaN).
#include <cmath>
#include <limits>
#include <type_traits>

namespace vexa_calib_portable {

template <class T>
T ClampToPixel(double value)
{
    if constexpr (std::is_floating_point_v<T>) {
        // Beyond a float's range the conversion is undefined: the largest finite value of the sign instead.
        if (value > static_cast<double>(std::numeric_limits<T>::max()))
            return std::numeric_limits<T>::max();
        if (value < static_cast<double>(std::numeric_limits<T>::lowest()))
            return std::numeric_limits<T>::lowest();
        return static_cast<T>(value);
    } else {
        if (std::isnan(value))
            return 0;
        if (value <= static_cast<double>(std::numeric_limits<T>::lowest()))
            return std::numeric_limits<T>::lowest();
        if (value >= static_cast<double>(std::numeric_limits<T>::max()))
            return std::numeric_limits<T>::max();
        return static_cast<T>(value);
    }
}

} // namespace vexa_calib_portable
