#pragma once
// Shared by the stand-in algorithm library and its tests: the library's own error results and the
// form in which it records an argument.
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace standin {

inline constexpr int kBadArgument = 10001;
inline constexpr int kBadHandle = 10002;

// An argument as the stand-in records it: pointers as addresses, signed values sign-extended.
inline std::uint64_t AsArg(std::nullptr_t)
{
    return 0;
}
template <class T>
std::uint64_t AsArg(T value)
{
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<std::uintptr_t>(value);
    else if constexpr (std::is_signed_v<T>)
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
    else
        return static_cast<std::uint64_t>(value);
}

} // namespace standin
