#pragma once
// The per-sample loops of the grid-removal lines, each built for the processor's widest vectors
// (picked at load time) and the x86-64 baseline. Results are the same in both builds: no loop is
// contracted into fused multiply-adds.
#include <fftw3.h>

#include <cstddef>
#include <cstdint>

namespace gridremoval {

// Sum of the n pixels of x.
uint64_t SumPixels(const uint16_t* x, int32_t n);

// line[i] = (x[i] - mean) * taper[i], i < n.
void TaperLine(const uint16_t* x, float mean, const float* taper, int32_t n, float* line);

// sum[k] += |bins[k]|, k < h.
void AddMagnitudes(const fftwf_complex* bins, int32_t h, float* sum);

// bins[k] *= gain[k] (real and imaginary part), k < n.
void ScaleBins(fftwf_complex* bins, const float* gain, int32_t n);
void ScaleBins(fftw_complex* bins, const double* gain, int32_t n);

// out[i] = the pixel of real[i] * scale + 0.5 (StorePixel), i < n.
void StoreScaled(uint16_t* out, const float* real, float scale, int32_t n);

// out[i] = the pixel of out[i] + change[i] * scale + 0.5 (StorePixel), i < n, the sum taken in
// single precision (within 0.004 of the double sum).
void StoreChange(uint16_t* out, const double* change, double scale, int32_t n);

} // namespace gridremoval
