#pragma once
// Line helpers shared by the grid-removal stages: folding a position back into a line, the one
// conversion of a filtered value to a pixel, and the moves of column lines through a tile.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <emmintrin.h>

// Built for the processor's widest vectors and for the baseline, picked at load time. The loader
// runs a clone's resolver before the thread sanitizer's run-time is up, so that build keeps one
// baseline version.
#if defined(__SANITIZE_THREAD__)
#define WIDEST_VECTORS
#else
#define WIDEST_VECTORS __attribute__((target_clones("avx2", "default")))
#endif

namespace gridremoval {

// Position p of a line of n samples (n >= 1) mirrored into 0 .. n-1 with the edge sample repeated
// (x[-1-t] = x[t], x[n+t] = x[n-1-t]), folded again as often as it takes.
inline int32_t HalfSampleIndex(int64_t p, int32_t n)
{
    const int64_t period = 2 * static_cast<int64_t>(n);
    int64_t q = p % period;
    if (q < 0)
        q += period;
    return static_cast<int32_t>(q < n ? q : period - 1 - q);
}

// Position p mirrored into 0 .. n-1 without repeating the edge sample (x[-t] = x[t],
// x[n-1+t] = x[n-1-t]), folded again as often as it takes; a line of one sample gives 0.
inline int32_t WholeSampleIndex(int64_t p, int32_t n)
{
    if (n <= 1)
        return 0;
    const int64_t period = 2 * static_cast<int64_t>(n) - 2;
    int64_t q = p % period;
    if (q < 0)
        q += period;
    return static_cast<int32_t>(q < n ? q : period - q);
}

// Position p limited to 0 .. n-1.
inline int32_t ClampIndex(int64_t p, int32_t n)
{
    return static_cast<int32_t>(p < 0 ? 0 : p >= n ? n - 1 : p);
}

// A filtered value v (the rounding half already added) as a pixel: 0 when v <= 0.5, 65535 when
// v >= 65534.5, else v truncated; a value that is not a number keeps the pixel as it was.
template <typename Real>
inline void StorePixel(uint16_t& pixel, Real v)
{
    if (std::isnan(v))
        return;
    if (v <= Real(0.5))
        pixel = 0;
    else if (v >= Real(65534.5))
        pixel = 65535;
    else
        pixel = static_cast<uint16_t>(v);
}

// StorePixel over out[0 .. n-1] with the values value(i), shaped to vectorise: the limits as
// selects, one conversion, and the pixel kept where the value is not a number.
template <typename Real, typename Value>
inline void StorePixels(uint16_t* out, int32_t n, Value value)
{
    for (int32_t i = 0; i < n; ++i) {
        const Real v = value(i);
        const Real limited = v >= Real(65534.5) ? Real(65535) : v > Real(0.5) ? v : Real(0);
        const uint16_t pixel = static_cast<uint16_t>(static_cast<int32_t>(limited));
        out[i] = v != v ? out[i] : pixel;
    }
}

// Elements between the starts of two tile lines of lineLength elements: a whole, odd number of
// cache lines, so that the lines of a tile do not all fall into the same cache sets.
template <typename T>
inline size_t TilePitch(int32_t lineLength)
{
    constexpr size_t kLine = 64 / sizeof(T);
    size_t lines = (static_cast<size_t>(lineLength) + kLine - 1) / kLine;
    if (lines % 2 == 0)
        ++lines;
    return lines * kLine;
}

// Rows of a column strip lie a whole frame row apart, too far for the hardware to fetch ahead, and
// the work per row is too short to overlap their misses: the strip of row r + kStripAhead is asked
// for while row r is moved.
inline constexpr int32_t kStripAhead = 16;

template <typename T>
inline void PrefetchStrip(const T* first, int32_t count)
{
    __builtin_prefetch(first);
    __builtin_prefetch(first + count - 1);
}

// Columns c0 .. c0+count-1 of rows 0 .. rows-1 of an image with the given row stride into tile
// lines of `rows` samples each, TilePitch apart (line t holds column c0+t). Row by row, so that
// every read of the image is contiguous.
template <typename Src, typename Dst>
inline void GatherColumns(const Src* image, size_t stride, int32_t c0, int32_t count, int32_t rows, Dst* tile)
{
    const size_t pitch = TilePitch<Dst>(rows);
    // Eight rows at a time, so that each tile line takes eight adjacent samples per visit.
    constexpr int32_t kRows = 8;
    int32_t r = 0;
    for (; r + kRows <= rows; r += kRows) {
        const Src* src = image + static_cast<size_t>(r) * stride + c0;
        if (r + kStripAhead + kRows <= rows) {
            for (int32_t j = 0; j < kRows; ++j)
                PrefetchStrip(src + (kStripAhead + j) * stride, count);
        }
        for (int32_t t = 0; t < count; ++t) {
            Dst* to = tile + static_cast<size_t>(t) * pitch + r;
            for (int32_t j = 0; j < kRows; ++j)
                to[j] = static_cast<Dst>(src[static_cast<size_t>(j) * stride + t]);
        }
    }
    for (; r < rows; ++r) {
        const Src* src = image + static_cast<size_t>(r) * stride + c0;
        for (int32_t t = 0; t < count; ++t)
            tile[static_cast<size_t>(t) * pitch + r] = static_cast<Dst>(src[t]);
    }
}

// 8 registers of 8 u16 transposed: out[t] holds sample t of every r[j].
inline void Transpose8x8(const __m128i (&r)[8], __m128i (&out)[8])
{
    __m128i a[8];
    for (int32_t j = 0; j < 4; ++j) {
        a[2 * j] = _mm_unpacklo_epi16(r[2 * j], r[2 * j + 1]);
        a[2 * j + 1] = _mm_unpackhi_epi16(r[2 * j], r[2 * j + 1]);
    }
    const __m128i b[8] = {_mm_unpacklo_epi32(a[0], a[2]), _mm_unpackhi_epi32(a[0], a[2]),
                          _mm_unpacklo_epi32(a[1], a[3]), _mm_unpackhi_epi32(a[1], a[3]),
                          _mm_unpacklo_epi32(a[4], a[6]), _mm_unpackhi_epi32(a[4], a[6]),
                          _mm_unpacklo_epi32(a[5], a[7]), _mm_unpackhi_epi32(a[5], a[7])};
    for (int32_t t = 0; t < 4; ++t) {
        out[2 * t] = _mm_unpacklo_epi64(b[t], b[t + 4]);
        out[2 * t + 1] = _mm_unpackhi_epi64(b[t], b[t + 4]);
    }
}

// 8 lines of 8 u16 (src, lines srcStride apart) transposed into 8 lines of 8 (dst, dstStride apart):
// dst line t holds sample t of every src line.
inline void Transpose8x8(const uint16_t* src, size_t srcStride, uint16_t* dst, size_t dstStride)
{
    __m128i r[8];
    for (int32_t j = 0; j < 8; ++j)
        r[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + static_cast<size_t>(j) * srcStride));
    __m128i t[8];
    Transpose8x8(r, t);
    for (int32_t j = 0; j < 8; ++j)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + static_cast<size_t>(j) * dstStride), t[j]);
}

// Rows r .. r+7 of columns c0 .. c0+count-1 into the tile: blocks of 8 by 8 transposed in registers.
inline void GatherGroup(const uint16_t* image, size_t stride, int32_t c0, int32_t count, int32_t r, uint16_t* tile,
                        size_t pitch)
{
    const uint16_t* src = image + static_cast<size_t>(r) * stride + c0;
    const int32_t wide = count & ~7;
    for (int32_t t = 0; t < wide; t += 8)
        Transpose8x8(src + t, stride, tile + static_cast<size_t>(t) * pitch + r, pitch);
    for (int32_t t = wide; t < count; ++t) {
        for (int32_t j = 0; j < 8; ++j)
            tile[static_cast<size_t>(t) * pitch + r + j] = src[static_cast<size_t>(j) * stride + t];
    }
}

// The inverse move of GatherGroup: rows r .. r+7 of the tile lines back into their columns.
inline void ScatterGroup(const uint16_t* tile, size_t pitch, int32_t c0, int32_t count, int32_t r, uint16_t* image,
                         size_t stride)
{
    uint16_t* dst = image + static_cast<size_t>(r) * stride + c0;
    const int32_t wide = count & ~7;
    for (int32_t t = 0; t < wide; t += 8)
        Transpose8x8(tile + static_cast<size_t>(t) * pitch + r, pitch, dst + t, stride);
    for (int32_t t = wide; t < count; ++t) {
        for (int32_t j = 0; j < 8; ++j)
            dst[static_cast<size_t>(j) * stride + t] = tile[static_cast<size_t>(t) * pitch + r + j];
    }
}

// GatherColumns for u16 tiles: blocks of 8 rows by 8 columns are transposed in registers.
inline void GatherColumns(const uint16_t* image, size_t stride, int32_t c0, int32_t count, int32_t rows, uint16_t* tile)
{
    const size_t pitch = TilePitch<uint16_t>(rows);
    int32_t r = 0;
    for (; r + 8 <= rows; r += 8) {
        const uint16_t* src = image + static_cast<size_t>(r) * stride + c0;
        if (r + kStripAhead + 8 <= rows) {
            for (int32_t j = 0; j < 8; ++j)
                PrefetchStrip(src + (kStripAhead + j) * stride, count);
        }
        GatherGroup(image, stride, c0, count, r, tile, pitch);
    }
    for (; r < rows; ++r) {
        const uint16_t* src = image + static_cast<size_t>(r) * stride + c0;
        for (int32_t t = 0; t < count; ++t)
            tile[static_cast<size_t>(t) * pitch + r] = src[t];
    }
}

// The inverse move: tile lines back into columns c0 .. c0+count-1.
template <typename T>
inline void ScatterColumns(const T* tile, int32_t c0, int32_t count, int32_t rows, T* image, size_t stride)
{
    const size_t pitch = TilePitch<T>(rows);
    if constexpr (std::is_same_v<T, uint16_t>) {
        // Blocks of 8 rows by 8 columns transposed in registers.
        int32_t r = 0;
        for (; r + 8 <= rows; r += 8) {
            T* dst = image + static_cast<size_t>(r) * stride + c0;
            if (r + kStripAhead + 8 <= rows) {
                for (int32_t j = 0; j < 8; ++j)
                    PrefetchStrip(dst + (kStripAhead + j) * stride, count);
            }
            ScatterGroup(tile, pitch, c0, count, r, image, stride);
        }
        for (; r < rows; ++r) {
            T* dst = image + static_cast<size_t>(r) * stride + c0;
            for (int32_t t = 0; t < count; ++t)
                dst[t] = tile[static_cast<size_t>(t) * pitch + r];
        }
        return;
    }
    constexpr int32_t kRows = 8;
    int32_t r = 0;
    for (; r + kRows <= rows; r += kRows) {
        T* dst = image + static_cast<size_t>(r) * stride + c0;
        if (r + kStripAhead + kRows <= rows) {
            for (int32_t j = 0; j < kRows; ++j)
                PrefetchStrip(dst + (kStripAhead + j) * stride, count);
        }
        for (int32_t t = 0; t < count; ++t) {
            const T* from = tile + static_cast<size_t>(t) * pitch + r;
            for (int32_t j = 0; j < kRows; ++j)
                dst[static_cast<size_t>(j) * stride + t] = from[j];
        }
    }
    for (; r < rows; ++r) {
        T* dst = image + static_cast<size_t>(r) * stride + c0;
        for (int32_t t = 0; t < count; ++t)
            dst[t] = tile[static_cast<size_t>(t) * pitch + r];
    }
}

// ScatterColumns of the tile's count columns from c0 on, then GatherColumns of the nextCount columns
// that follow them into the same tile, in one sweep over the rows: each row's page is visited once
// for both moves. A block of the tile is moved out before the next columns take its place.
inline void ExchangeColumns(uint16_t* tile, int32_t c0, int32_t count, int32_t nextCount, int32_t rows, uint16_t* image,
                            size_t stride)
{
    const size_t pitch = TilePitch<uint16_t>(rows);
    const int32_t next = c0 + count;
    int32_t r = 0;
    for (; r + 8 <= rows; r += 8) {
        if (r + kStripAhead + 8 <= rows) {
            const uint16_t* ahead = image + static_cast<size_t>(r + kStripAhead) * stride;
            for (int32_t j = 0; j < 8; ++j) {
                PrefetchStrip(ahead + static_cast<size_t>(j) * stride + c0, count);
                PrefetchStrip(ahead + static_cast<size_t>(j) * stride + next, nextCount);
            }
        }
        ScatterGroup(tile, pitch, c0, count, r, image, stride);
        GatherGroup(image, stride, next, nextCount, r, tile, pitch);
    }
    for (; r < rows; ++r) {
        uint16_t* row = image + static_cast<size_t>(r) * stride;
        for (int32_t t = 0; t < count; ++t)
            row[c0 + t] = tile[static_cast<size_t>(t) * pitch + r];
        for (int32_t t = 0; t < nextCount; ++t)
            tile[static_cast<size_t>(t) * pitch + r] = row[next + t];
    }
}

inline constexpr int32_t kBatchLines = 8; // lines handed to a stage at once: one batched transform

// Runs fn(index, lines, n) over the lines first .. first+count-1 of the area, n <= kBatchLines at a
// time: lines[b] is line index + b, of lineLength pixels. Lines are the area's rows (rows true;
// row r is worked on in place in the frame) or its columns (column c is moved through the tile,
// kTileColumns columns at a time, and moved back when writeBack is set). fn may change the lines;
// tile holds kTileColumns lines of TilePitch<uint16_t>(lineLength).
template <typename Pixel, typename Fn>
void ForEachBatch(Pixel* frame, size_t stride, int32_t left, int32_t top, bool rows, int32_t first, int32_t count,
                  int32_t lineLength, uint16_t* tile, int32_t tileColumns, bool writeBack, Fn&& fn)
{
    Pixel* origin = frame + static_cast<size_t>(top) * stride + left;
    const int32_t end = first + count;
    Pixel* lines[kBatchLines];
    if (rows) {
        for (int32_t r0 = first; r0 < end; r0 += kBatchLines) {
            const int32_t n = std::min(kBatchLines, end - r0);
            for (int32_t b = 0; b < n; ++b)
                lines[b] = origin + static_cast<size_t>(r0 + b) * stride;
            fn(r0, lines, n);
        }
        return;
    }
    const size_t pitch = TilePitch<uint16_t>(lineLength);
    if (count < 1)
        return;
    int32_t c0 = first;
    int32_t columns = std::min(tileColumns, end - c0);
    GatherColumns(origin, stride, c0, columns, lineLength, tile);
    for (;;) {
        for (int32_t t0 = 0; t0 < columns; t0 += kBatchLines) {
            const int32_t n = std::min(kBatchLines, columns - t0);
            for (int32_t b = 0; b < n; ++b)
                lines[b] = tile + static_cast<size_t>(t0 + b) * pitch;
            fn(c0 + t0, lines, n);
        }
        const int32_t next = c0 + columns;
        const int32_t nextColumns = std::min(tileColumns, end - next);
        bool written = false;
        if constexpr (!std::is_const_v<Pixel>) {
            if (writeBack && nextColumns > 0)
                ExchangeColumns(tile, c0, columns, nextColumns, lineLength, origin, stride);
            else if (writeBack)
                ScatterColumns(tile, c0, columns, lineLength, origin, stride);
            written = writeBack;
        }
        if (nextColumns < 1)
            return;
        if (!written)
            GatherColumns(origin, stride, next, nextColumns, lineLength, tile);
        c0 = next;
        columns = nextColumns;
    }
}

} // namespace gridremoval
