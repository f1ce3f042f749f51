#pragma once
// Lag removal for frame sequences: the lag contained in frame t is a weighted sum of the earlier
// lag-free frames, each weighted by the sum of two exponentials of its age. The most recent K
// frames are kept whole in a ring and summed directly; older frames are folded into two running
// sums (S1, S2), so the work per frame is (K + a constant) multiply-adds per pixel.
//
// Model, with v(s) the lag-free value of frame s and c = c0 .. c7:
//   lag(t) = sum over ages a >= 1 of v(t - a) * w(a),
//   w(a) = c2 e^(c0 a) + c3 e^(c1 a) for ages 1 .. K, c6 e^(c4 a) + c7 e^(c5 a) from age K + 1 on.
#include <cstdint>

namespace kernels {

// Corrects one frame of n pixels in place and updates the state arrays, all owned by the caller:
//   history: K + 1 pointers to double[n] (frame t is stored in slot t mod (K + 1));
//   s1, s2, p, q: double[n] each.
// Frames must come with t = 0, 1, 2, ... in order; t = 0 starts a new sequence and initialises the
// state. A sequence that does not start at t = 0 reads whatever the arrays hold, so the caller
// zeroes them when it allocates them. bitDepth 16 limits to 65535, 15 to 32767, any other value to
// 16383. Null arrays, n < 1, t < 0 or K < 0 do nothing.
void LagStep(uint16_t* frame, double* const* history, double* s1, double* s2, double* p, double* q, int32_t t,
             const double* c, int32_t k, uint8_t bitDepth, int32_t n);

} // namespace kernels
