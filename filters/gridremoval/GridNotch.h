#pragma once
// Pieces of the single-precision notch filters: the notch gain, the line extension, the moving
// average and the ringing guard. Each works on one line and allocates nothing.
#include <cstdint>

namespace gridremoval {

// gain[k], k < h (h >= 2): the product over the given peaks p of 1 - exp(-(f - p)^2 / dropRange),
// f = k / (2h - 2), computed in double precision. A dropRange that is not a positive finite
// number makes no notch.
void BuildNotchGain(float* gain, int32_t h, const float* peaks, int32_t peakCount, double dropRange);

// out[border .. border+n-1] = x, and border samples before and after it: method 2 mirrors with the
// edge sample repeated, 3 mirrors without repeating it (both fold back into the line as often as
// it takes), any other value repeats the edge sample.
void ExtendLine(const uint16_t* x, int32_t n, int32_t border, int8_t method, uint16_t* out);
void ExtendLine(const uint16_t* x, int32_t n, int32_t border, int8_t method, float* out);

// smooth[i] = the mean of the window w[i - M/2] .. w[i + M - M/2 - 1] (M >= 1). Samples outside the
// line, by rule: 2 leaves them out (the sum is divided by the samples inside); 3 mirrors with the
// end sample repeated, 4 without repeating it; 1 and every other rule take the nearest end sample.
// The window sums are exact (integers); a full window is its sum times 1/M.
void MovingAverage(const uint16_t* w, int32_t n, int32_t M, int8_t rule, float* smooth);

// Replaces the local mean around each bright spike of w (a sample at or above ratio times its
// mean) by robust estimates: medians of five (indices limited to the line) over the abnormal
// neighbourhood within the window of M, and a 0.2/0.6/0.2 blend at the spike. A sample t is normal
// when low * smooth[t] <= w[t] <= high * smooth[t]. True when anything was replaced.
bool GuardRinging(const uint16_t* w, float* smooth, int32_t n, int32_t M, float ratio, float low, float high);

} // namespace gridremoval
