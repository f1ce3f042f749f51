#pragma once
// Helpers of the template file tests: byte images built by hand and a reference scramble.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

namespace templatetest {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, size_t off, uint16_t v)
{
    b[off] = static_cast<uint8_t>(v);
    b[off + 1] = static_cast<uint8_t>(v >> 8);
}

inline void Put32(Bytes& b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[off + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint16_t Get16(const Bytes& b, size_t off)
{
    return static_cast<uint16_t>(b[off] | (b[off + 1] << 8));
}

inline uint32_t Get32(const Bytes& b, size_t off)
{
    return uint32_t{b[off]} | uint32_t{b[off + 1]} << 8 | uint32_t{b[off + 2]} << 16 | uint32_t{b[off + 3]} << 24;
}

inline void PutText(Bytes& b, size_t off, std::string_view text)
{
    std::copy(text.begin(), text.end(), b.begin() + static_cast<std::ptrdiff_t>(off));
}

// A 1024-byte header image with the magic, HeaderSize 1024 and the given type name.
inline Bytes HeaderImage(std::string_view typeName)
{
    Bytes b(1024, 0);
    Put16(b, 0, 0x4949);
    PutText(b, 34, typeName);
    Put32(b, 388, 1024);
    return b;
}

// Appends one block as stored: u32 length, 12 zero bytes, the data.
inline void AppendBlock(Bytes& file, const Bytes& data)
{
    const size_t at = file.size();
    file.resize(at + 16, 0);
    Put32(file, at, static_cast<uint32_t>(data.size()));
    file.insert(file.end(), data.begin(), data.end());
}

// Sets BlockCount and DataSize from the blocks that follow the header.
inline void FinishHeader(Bytes& file, uint16_t blockCount)
{
    Put16(file, 396, blockCount);
    Put32(file, 392, static_cast<uint32_t>(file.size() - 1024));
}

inline Bytes Pattern(size_t n, uint32_t seed)
{
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& v : b) {
        x = x * 1103515245u + 12345u;
        v = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

inline Bytes ToBytes(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// The block scramble written out step by step, with whole arrays, as an independent reference.
inline Bytes ReferenceScramble(std::string_view key, const Bytes& plain)
{
    const size_t n = plain.size();
    const size_t L = key.size();
    if (n == 0)
        return {};
    uint64_t S = 0;
    for (char c : key)
        S += static_cast<unsigned char>(c);
    std::vector<uint64_t> X(n);
    const size_t m = std::min(L, n);
    for (size_t i = 0; i < m; ++i) {
        const uint64_t k = static_cast<unsigned char>(key[i]);
        X[i] = (n / k + k * i + S) % 256;
    }
    uint64_t Q = 0;
    for (size_t i = 0; i < m; ++i)
        Q += X[i] * X[i];
    for (size_t j = L; j < n; ++j) {
        X[j] = (Q / 7 + 1) % 256;
        Q = Q + X[j] * X[j] - X[j - L] * X[j - L];
    }
    Bytes T(n);
    for (size_t i = 0; i < n; ++i)
        T[i] = static_cast<uint8_t>(plain[i] ^ X[i]);
    const size_t r = L % n;
    if (r == 0)
        return T;
    const size_t s = n / r;
    std::vector<size_t> P(r);
    std::iota(P.begin(), P.end(), size_t{0});
    std::stable_sort(P.begin(), P.end(), [&](size_t a, size_t b) { return X[a] < X[b]; });
    Bytes out = T;
    for (size_t k = 0; k < r; ++k)
        std::copy_n(T.begin() + static_cast<std::ptrdiff_t>(P[k] * s), s,
                    out.begin() + static_cast<std::ptrdiff_t>(k * s));
    return out;
}

} // namespace templatetest
