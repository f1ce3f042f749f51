#pragma once
// Pieces of the double-precision wavelet filters: the component of a line carried by one band of
// a single-level wavelet transform, and the two notch gains.
#include <cstddef>
#include <cstdint>

#include "filters/gridremoval/WaveletTables.h"

namespace gridremoval {

// Elements of scratch that BandComponent needs for a line of n samples with a filter of `taps`.
int64_t ComponentScratchSize(int32_t n, int32_t taps);

// Columns of a strip of the band filter: one batch of lines.
inline constexpr int32_t kStripColumns = 8;

// Floats of scratch that ColumnComponent needs for strips of n rows with a filter of `taps`.
int64_t ColumnScratchSize(int32_t n, int32_t taps);

// Quads of four coefficients per row that the band filter keeps of rows of `width` samples: as many
// as its strips and the last strip's reconstruction read.
int32_t BandQuadCount(int32_t width, int32_t taps);

// Floats of a lane's WaveletScratch for lines of up to `longest` samples: the coefficients of eight
// rows and the scratch of BandCoefficients, a strip and the scratch of ColumnComponent, or the
// scratch of BandComponent.
int64_t WaveletScratchSize(int32_t longest, int32_t taps);

// out = the part of line x (n samples, n >= taps - 1) that one band carries: the line extended by
// taps - 1 samples at each end by half-sample symmetry, decomposed with the band's filter
// (floor((n + taps - 1) / 2) coefficients) and reconstructed from those coefficients alone. The
// low and high components add up to the line. Sample i of x is x[i * xStride]. out must not
// overlap x or scratch.
void BandComponent(const double* x, int32_t n, const WaveletFilterBank& bank, bool high, double* out, double* scratch,
                   size_t xStride = 1);

// The same component of a line of pixels, computed in single precision (within a few hundredths of
// a grey level of the double form), stored as doubles or as floats.
void BandComponent(const uint16_t* x, int32_t n, const WaveletFilterBank& bank, bool high, double* out, float* scratch);

// The floor((n + taps - 1) / 2) decomposition coefficients of the band, as BandComponent computes
// them in single precision; scratch takes ComponentScratchSize(n, taps) floats.
void BandCoefficients(const uint16_t* x, int32_t n, const WaveletFilterBank& bank, bool high, float* coefficients,
                      float* scratch);

// Taps of half a filter that ReconstructStrip takes at most: those of sym5.
inline constexpr int32_t kStripTaps = 5;

// The kStripColumns values from column 8k on of the component of each of `rows` lines, reconstructed
// from the band's coefficients alone as BandComponent does: quads + q * quadStride + 4r (q = 0, 1)
// holds coefficients 4(k + q) .. 4(k + q) + 3 of line r. Into strip, kStripColumns values per line.
// A filter of more than 2 * kStripTaps taps leaves the strip as it was.
void ReconstructStrip(const float* quads, size_t quadStride, int32_t rows, const WaveletFilterBank& bank, bool high,
                      float* strip);

// The component of each of the kStripColumns columns of a strip (n rows of kStripColumns floats, row
// after row; n >= taps - 1), computed in single precision as BandComponent computes it, into
// lines[b * pitch + r] for column b, row r.
void ColumnComponent(const float* strip, int32_t n, const WaveletFilterBank& bank, bool high, float* scratch,
                     double* lines, size_t pitch);

// gain[0 .. n-1] (n >= 4) of the band filter: 1, divided for each notch frequency p by
// 1 + 0.02 / d^2 with d = k * 0.5 / (m - 1) - (0.5 - p) over the upper half m + k (m = n / 2), and
// the upper half mirrored onto the lower one, so that bin f is notched at f = p. A bin with d = 0
// gets 0.
void BuildBandGain(double* gain, int32_t n, const double* notches, int32_t notchCount);

// gain[0 .. n-1] (n >= 4) of the detail filter around `peak`: d = k * 0.5 / (m - 1) + peak - 0.5 over
// the upper half, ratio notch 1 / (1 + 2 w^2 / d^2) or Gaussian notch 1 - exp(-(d / w)^2) of width w,
// mirrored, so that bin f is notched at f = peak. A bin with d = 0 gets 0; a width that is not a
// positive finite number makes no notch.
void BuildDetailGain(double* gain, int32_t n, double peak, double width, bool ratioNotch);

} // namespace gridremoval
