#include "filters/gridremoval/GridVectors.h"

#include <cmath>

#include "filters/gridremoval/GridLines.h"

namespace gridremoval {

WIDEST_VECTORS uint64_t SumPixels(const uint16_t* x, int32_t n)
{
    // 32-bit partial sums over blocks of 65536 pixels, which cannot overflow, so the loop vectorises.
    constexpr int32_t kBlock = 65536;
    uint64_t sum = 0;
    for (int32_t from = 0; from < n; from += kBlock) {
        const int32_t to = n - from < kBlock ? n : from + kBlock;
        uint32_t part = 0;
        for (int32_t i = from; i < to; ++i)
            part += x[i];
        sum += part;
    }
    return sum;
}

WIDEST_VECTORS void TaperLine(const uint16_t* x, float mean, const float* taper, int32_t n, float* line)
{
    for (int32_t i = 0; i < n; ++i)
        line[i] = (static_cast<float>(x[i]) - mean) * taper[i];
}

WIDEST_VECTORS void AddMagnitudes(const fftwf_complex* bins, int32_t h, float* sum)
{
    for (int32_t k = 0; k < h; ++k)
        sum[k] += std::sqrt(bins[k][0] * bins[k][0] + bins[k][1] * bins[k][1]);
}

WIDEST_VECTORS void ScaleBins(fftwf_complex* bins, const float* gain, int32_t n)
{
    for (int32_t k = 0; k < n; ++k) {
        bins[k][0] *= gain[k];
        bins[k][1] *= gain[k];
    }
}

WIDEST_VECTORS void ScaleBins(fftw_complex* bins, const double* gain, int32_t n)
{
    for (int32_t k = 0; k < n; ++k) {
        bins[k][0] *= gain[k];
        bins[k][1] *= gain[k];
    }
}

WIDEST_VECTORS void StoreScaled(uint16_t* out, const float* real, float scale, int32_t n)
{
    StorePixels<float>(out, n, [&](int32_t i) { return real[i] * scale + 0.5f; });
}

WIDEST_VECTORS void AddColumnChange(const double* lines, size_t pitch, int32_t columns, int32_t rows, double scale,
                                    uint16_t* image, size_t stride)
{
    for (int32_t r = 0; r < rows; ++r) {
        uint16_t* px = image + static_cast<size_t>(r) * stride;
        if (r + kStripAhead < rows)
            __builtin_prefetch(px + kStripAhead * stride);
        StorePixels<double>(px, columns, [&](int32_t b) {
            return px[b] + lines[static_cast<size_t>(b) * pitch + static_cast<size_t>(r)] * scale + 0.5;
        });
    }
}

WIDEST_VECTORS void StoreChange(uint16_t* out, const double* change, double scale, int32_t n)
{
    StorePixels<double>(out, n, [&](int32_t i) { return out[i] + change[i] * scale + 0.5; });
}

} // namespace gridremoval
