#pragma once
// Reads the fuzz input field by field: a field past the end of the input is zero-filled.
#include <cstddef>
#include <cstdint>
#include <cstring>

template <class T>
T Take(const uint8_t*& data, size_t& size)
{
    T v{};
    const size_t n = size < sizeof v ? size : sizeof v;
    std::memcpy(&v, data, n);
    data += n;
    size -= n;
    return v;
}
