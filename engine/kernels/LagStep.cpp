// Lag removal step over a frame sequence.
#include "engine/kernels/LagStep.h"

#include <cmath>
#include <cstddef>

#include "engine/kernels/Kernels.h"

namespace kernels {

namespace {

// v <= 0.5 gives 0, v >= max - 0.5 gives max, else (v + 0.5) truncated; selects only, so the
// callers' loops vectorise, and the conversion never sees a value out of range.
inline uint16_t RoundPixel(double v, double maximum, double upper)
{
    double c = v > 0.5 ? v + 0.5 : 0.0;
    c = c < maximum ? c : maximum;
    c = v >= upper ? maximum : c;
    return static_cast<uint16_t>(static_cast<int32_t>(c));
}

} // namespace

void LagStep(uint16_t* frame, double* const* history, double* s1, double* s2, double* p, double* q, int32_t t,
             const double* c, int32_t k, uint8_t bitDepth, int32_t n)
{
    if (frame == nullptr || history == nullptr || s1 == nullptr || s2 == nullptr || p == nullptr || q == nullptr ||
        c == nullptr || n < 1 || t < 0 || k < 0) {
        return;
    }
    const int64_t m = int64_t{k} + 1;
    for (int64_t j = 0; j < m; ++j) {
        if (history[j] == nullptr) {
            return;
        }
    }
    const double maximum = BitDepthMaximum(bitDepth);
    const double upper = maximum - 0.5;
    double* cur = history[t % m];

    if (t == 0) {
        // Start of a sequence: clear the running sums, store the frame unchanged.
        for (int32_t i = 0; i < n; ++i) {
            s1[i] = 0.0;
            s2[i] = 0.0;
            cur[i] = frame[i];
        }
        return;
    }

    if (t <= k) {
        // Ring still filling: the running sums carry every earlier frame.
        const double e0 = std::exp(c[0]);
        const double e1 = std::exp(c[1]);
        const double g0 = c[2] * e0;
        const double g1 = c[3] * e1;
        const double* prev = history[(t + int64_t{k}) % m];
        // Element-wise over contiguous arrays: vectorises.
        for (int32_t i = 0; i < n; ++i) {
            s1[i] = s1[i] * e0 + prev[i];
            s2[i] = s2[i] * e1 + prev[i];
            const double v = frame[i] - s1[i] * g0 - s2[i] * g1;
            cur[i] = v;
            frame[i] = RoundPixel(v, maximum, upper);
        }
        return;
    }

    const double e4 = std::exp(c[4]);
    const double e5 = std::exp(c[5]);
    const double a = c[6] * e4 * std::exp(k * c[4]);
    const double b = c[7] * e5 * std::exp(k * c[5]);
    if (t == m) {
        // First time the ring is full: frame 0 enters the running sums unrounded.
        for (int32_t i = 0; i < n; ++i) {
            s1[i] = history[0][i];
            s2[i] = history[0][i];
            p[i] = s1[i] * a + s2[i] * b;
            q[i] = 0.0;
        }
    } else {
        // The frame of age K + 1 leaves the ring and enters the running sums rounded.
        for (int32_t i = 0; i < n; ++i) {
            const double r = RoundPixel(cur[i], maximum, upper);
            s1[i] = e4 * s1[i] + r;
            s2[i] = e5 * s2[i] + r;
            p[i] = s2[i] * b + a * s1[i];
            q[i] = 0.0;
        }
    }
    for (int32_t j = 0; j < k; ++j) {
        const double age = k - j;
        const double weight = c[2] * std::exp(c[0] * age) + c[3] * std::exp(c[1] * age);
        const double* recent = history[(t + 1 + int64_t{j}) % m];
        // One multiply-add pass per recent frame: vectorises.
        for (int32_t i = 0; i < n; ++i) {
            q[i] += recent[i] * weight;
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        const double v = frame[i] - p[i] - q[i];
        cur[i] = v;
        frame[i] = RoundPixel(v, maximum, upper);
    }
}

} // namespace kernels
