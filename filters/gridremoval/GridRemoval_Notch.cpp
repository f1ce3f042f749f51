// The single-precision notch filters: each line of the processed area is transformed, its spectrum
// multiplied by a Gaussian notch gain at the grid frequencies, and transformed back.
#include <algorithm>
#include <cmath>

#include "filters/gridremoval/GridLaneRun.h"
#include "filters/gridremoval/GridLines.h"
#include "filters/gridremoval/GridNotch.h"
#include "filters/gridremoval/GridRemovalState.h"
#include "filters/gridremoval/GridVectors.h"

namespace gridremoval {

void BuildNotchGain(float* gain, int32_t h, const float* peaks, int32_t peakCount, double dropRange)
{
    const bool notch = dropRange > 0.0 && std::isfinite(dropRange);
    const double step = 1.0 / (2.0 * h - 2.0);
    for (int32_t k = 0; k < h; ++k) {
        const double f = k * step;
        double g = 1.0;
        for (int32_t i = 0; notch && i < peakCount; ++i) {
            const double d = f - peaks[i];
            g *= 1.0 - std::exp(-(d * d) / dropRange);
        }
        gain[k] = static_cast<float>(g);
    }
}

namespace {

template <typename T>
void Extend(const uint16_t* x, int32_t n, int32_t border, int8_t method, T* out)
{
    for (int32_t i = 0; i < n; ++i)
        out[border + i] = static_cast<T>(x[i]);
    for (int32_t t = 0; t < border; ++t) {
        int32_t before = 0;
        int32_t after = n - 1;
        if (method == 2) {
            before = HalfSampleIndex(-1 - int64_t{t}, n);
            after = HalfSampleIndex(int64_t{n} + t, n);
        } else if (method == 3) {
            before = WholeSampleIndex(-1 - int64_t{t}, n);
            after = WholeSampleIndex(int64_t{n} + t, n);
        }
        out[border - 1 - t] = static_cast<T>(x[before]);
        out[border + n + t] = static_cast<T>(x[after]);
    }
}

} // namespace

void ExtendLine(const uint16_t* x, int32_t n, int32_t border, int8_t method, uint16_t* out)
{
    Extend(x, n, border, method, out);
}

void ExtendLine(const uint16_t* x, int32_t n, int32_t border, int8_t method, float* out)
{
    Extend(x, n, border, method, out);
}

void MovingAverage(const uint16_t* w, int32_t n, int32_t M, int8_t rule, float* smooth)
{
    const int64_t a = M / 2;
    const int64_t b = M - a - 1;
    const float scale = 1.0f / static_cast<float>(M);
    // The sample that stands at position q, and whether it counts: outside the line by the rule.
    auto sample = [&](int64_t q) -> int64_t {
        if (q >= 0 && q < n)
            return w[q];
        if (rule == 2)
            return 0;
        if (rule == 3)
            return w[HalfSampleIndex(q, n)];
        if (rule == 4)
            return w[WholeSampleIndex(q, n)];
        return w[ClampIndex(q, n)];
    };
    auto counts = [&](int64_t q) { return (q >= 0 && q < n) || rule != 2 ? 1 : 0; };
    // One running sum, exact in integers, slides over the line: O(n + M) whatever the window.
    int64_t sum = 0;
    int64_t inside = 0;
    for (int64_t q = -a; q <= b; ++q) {
        sum += sample(q);
        inside += counts(q);
    }
    for (int64_t i = 0; i < n; ++i) {
        if (i > 0) {
            sum += sample(i + b) - sample(i - a - 1);
            inside += counts(i + b) - counts(i - a - 1);
        }
        const bool full = i - a >= 0 && i + b < n;
        const float total = static_cast<float>(sum);
        smooth[i] = full ? total * scale : total / static_cast<float>(rule == 2 ? inside : int64_t{M});
    }
}

namespace {

// Median of w[k-2] .. w[k+2], the indices limited to the line.
float MedianOfFive(const uint16_t* w, int32_t n, int64_t k)
{
    uint16_t v[5];
    for (int32_t i = 0; i < 5; ++i)
        v[i] = w[ClampIndex(k - 2 + i, n)];
    std::nth_element(v, v + 2, v + 5);
    return v[2];
}

} // namespace

bool GuardRinging(const uint16_t* w, float* smooth, int32_t n, int32_t M, float ratio, float low, float high)
{
    const int64_t a = M / 2;
    auto normal = [&](int64_t t) {
        const float x = w[t];
        return low * smooth[t] <= x && x <= high * smooth[t];
    };
    bool guarded = false;
    int64_t i = 0;
    while (i < n) {
        if (static_cast<float>(w[i]) < ratio * smooth[i]) {
            ++i;
            continue;
        }
        int64_t next = i + 1;
        // Backward from the spike to the last run of three normal samples.
        const int64_t lo = std::max<int64_t>(3, i - a - 1);
        if (lo < i) {
            int64_t start = lo - 1;
            for (int64_t j = i - 1; j >= lo; --j) {
                if (normal(j - 2) && normal(j - 1) && normal(j)) {
                    start = j - 1;
                    break;
                }
            }
            for (int64_t k = start; k < i; ++k)
                smooth[k] = MedianOfFive(w, n, k);
            guarded = guarded || start < i;
        }
        // Forward from the spike to the first run of three normal samples.
        const int64_t hi = std::min<int64_t>(int64_t{n} - 4, i + a + 1);
        if (hi > i) {
            int64_t end = hi + 2;
            for (int64_t j = i + 1; j <= hi; ++j) {
                if (normal(j) && normal(j + 1) && normal(j + 2)) {
                    end = j + 2;
                    break;
                }
            }
            for (int64_t k = i + 1; k < end; ++k)
                smooth[k] = MedianOfFive(w, n, k);
            guarded = guarded || i + 1 < end;
            next = std::max(next, end + 3);
        } else {
            next = std::max(next, hi + 1);
        }
        if (i > 0 && i < n - 1) {
            smooth[i] = 0.2f * w[i - 1] + 0.6f * w[i] + 0.2f * w[i + 1];
            guarded = true;
        }
        i = next;
    }
    return guarded;
}

namespace {

// The peaks whose notches the filter applies: Peaks[0], and Peaks[i] for 1 <= i < limit that are
// above 0. Returns their number.
int32_t NotchPeaks(const GridRemovalState& s, int32_t limit, float* peaks)
{
    int32_t count = 0;
    peaks[count++] = s.Peaks[0];
    for (int32_t i = 1; i < std::min(limit, kPeakSlots); ++i) {
        if (s.Peaks[i] > 0.0f)
            peaks[count++] = s.Peaks[i];
    }
    return count;
}

// Whether the notch filters can run: suppression allowed, a frame, a gain of at least two bins and
// a notch width that makes a notch.
bool NotchApplies(const GridRemovalState& s, const uint16_t* frame)
{
    const double dropRange = s.Params.DropRange;
    return s.CanSuppress() && frame != nullptr && s.FilterLength / 2 >= 2 && dropRange > 0.0 &&
           std::isfinite(dropRange);
}

// Lines 0 .. n-1 of the lane's batch (each zero-filled to NF) through the notch: forward, gain on
// bins 0 .. h-1 (bin h passes), inverse. Each line ends as NF times the filtered line.
void FilterBatch(const GridRemovalState& s, GridLane& lane, int32_t n)
{
    s.NotchForward.Execute(lane.Real.data(), lane.Bins.data());
    // Bins outside GainFrom .. GainTo-1 have the gain 1 exactly and pass as they are.
    const float* g = s.GainTable.data() + s.GainFrom;
    for (int32_t b = 0; b < n; ++b) {
        ScaleBins(lane.Bins.data() + static_cast<size_t>(b) * s.BinPitch + s.GainFrom, g, s.GainTo - s.GainFrom);
    }
    s.NotchInverse.Execute(lane.Bins.data(), lane.Real.data());
}

// The notch gain of the frame into GainTable, and the range of its bins whose gain is not 1.
void BuildGain(GridRemovalState& s, const float* peaks, int32_t peakCount)
{
    const int32_t h = s.FilterLength / 2;
    float* g = s.GainTable.data();
    BuildNotchGain(g, h, peaks, peakCount, s.Params.DropRange);
    int32_t from = 0;
    while (from < h && g[from] == 1.0f)
        ++from;
    int32_t to = h;
    while (to > from && g[to - 1] == 1.0f)
        --to;
    s.GainFrom = from;
    s.GainTo = to;
}

float* BatchLine(const GridRemovalState& s, GridLane& lane, int32_t b)
{
    return lane.Real.data() + static_cast<size_t>(b) * s.RealPitch;
}

} // namespace

void SuppressGridNotch(GridRemovalState& s, uint16_t* frame)
{
    if (!NotchApplies(s, frame))
        return;
    float peaks[kPeakSlots];
    const int32_t peakCount = NotchPeaks(s, s.Params.MaxPeaks > 1 ? 2 : 1, peaks);
    BuildGain(s, peaks, peakCount);

    const bool rows = s.Direction == GridDirection::Rows;
    const int32_t length = rows ? s.AreaWidth : s.AreaHeight;
    const int32_t nf = s.FilterLength;
    const float scale = 1.0f / static_cast<float>(nf);
    ForEachLane(s, rows ? s.AreaHeight : s.AreaWidth, [&](int32_t l, int32_t first, int32_t count) {
        GridLane& lane = s.Lanes[static_cast<size_t>(l)];
        ForEachBatch(frame, static_cast<size_t>(s.FrameWidth), s.AreaLeft, s.AreaTop, rows, first, count, length,
                     lane.Tile.data(), kTileColumns, true, [&](int32_t, uint16_t* const* lines, int32_t n) {
                         for (int32_t b = 0; b < n; ++b) {
                             float* real = BatchLine(s, lane, b);
                             std::copy_n(lines[b], length, real);
                             std::fill(real + length, real + nf, 0.0f);
                         }
                         FilterBatch(s, lane, n);
                         for (int32_t b = 0; b < n; ++b)
                             StoreScaled(lines[b], BatchLine(s, lane, b), scale, length);
                     });
    });
}

void SuppressGridNotchGuarded(GridRemovalState& s, uint16_t* frame)
{
    if (!NotchApplies(s, frame))
        return;
    const GridRemovalParams& p = s.Params;
    float peaks[kPeakSlots];
    const int32_t peakCount = NotchPeaks(s, p.MaxPeaks, peaks);

    const bool rows = s.Direction == GridDirection::Rows;
    const int32_t lineCount = rows ? s.AreaHeight : s.AreaWidth;
    const int32_t inner = rows ? s.AreaWidth : s.AreaHeight;
    const int32_t border = p.BorderMethod != 0 ? p.BufferSize : 0;
    const int32_t length = inner + 2 * border;
    const int32_t nf = s.FilterLength;
    const float scale = 1.0f / static_cast<float>(nf);
    const size_t stride = static_cast<size_t>(s.FrameWidth);

    if (p.RingingMethod == 0) {
        // No guard: each line is extended straight into the transform buffer.
        BuildGain(s, peaks, peakCount);
        ForEachLane(s, lineCount, [&](int32_t l, int32_t first, int32_t count) {
            GridLane& lane = s.Lanes[static_cast<size_t>(l)];
            ForEachBatch(frame, stride, s.AreaLeft, s.AreaTop, rows, first, count, inner, lane.Tile.data(),
                         kTileColumns, true, [&](int32_t, uint16_t* const* lines, int32_t n) {
                             for (int32_t b = 0; b < n; ++b) {
                                 float* real = BatchLine(s, lane, b);
                                 ExtendLine(lines[b], inner, border, p.BorderMethod, real);
                                 std::fill(real + length, real + nf, 0.0f);
                             }
                             FilterBatch(s, lane, n);
                             for (int32_t b = 0; b < n; ++b)
                                 StoreScaled(lines[b], BatchLine(s, lane, b) + border, scale, inner);
                         });
        });
        return;
    }

    // The guard decides once per frame whether every line passes divided by its local mean, so all
    // extended lines and their means are built before any is filtered.
    uint16_t* work = s.WorkImage.data();
    float* smooth = s.SmoothImage.data();
    auto workLine = [&](int32_t index) { return work + static_cast<size_t>(index) * length; };
    auto smoothLine = [&](int32_t index) { return smooth + static_cast<size_t>(index) * length; };
    // Without a window (MagicNum below 1) there is no local mean to guard with.
    const bool guard = p.MagicNum >= 1;
    ForEachLane(s, lineCount, [&](int32_t l, int32_t first, int32_t count) {
        GridLane& lane = s.Lanes[static_cast<size_t>(l)];
        lane.Guarded = false;
        ForEachBatch(frame, stride, s.AreaLeft, s.AreaTop, rows, first, count, inner, lane.Tile.data(), kTileColumns,
                     false, [&](int32_t index, uint16_t* const* lines, int32_t n) {
                         for (int32_t b = 0; b < n; ++b)
                             ExtendLine(lines[b], inner, border, p.BorderMethod, workLine(index + b));
                     });
        for (int32_t index = first; guard && index < first + count; ++index) {
            MovingAverage(workLine(index), length, p.MagicNum, p.RingingMethod, smoothLine(index));
            if (GuardRinging(workLine(index), smoothLine(index), length, p.MagicNum, p.SlopeRatio, p.SlopeLow,
                             p.SlopeHigh))
                lane.Guarded = true;
        }
    });
    bool divided = false;
    for (const GridLane& lane : s.Lanes)
        divided = divided || lane.Guarded;
    BuildGain(s, peaks, peakCount);
    ForEachLane(s, lineCount, [&](int32_t l, int32_t first, int32_t count) {
        GridLane& lane = s.Lanes[static_cast<size_t>(l)];
        for (int32_t i0 = first; i0 < first + count; i0 += kBatchLines) {
            const int32_t n = std::min(kBatchLines, first + count - i0);
            for (int32_t b = 0; b < n; ++b) {
                const uint16_t* w = workLine(i0 + b);
                const float* mean = smoothLine(i0 + b);
                float* real = BatchLine(s, lane, b);
                if (divided) {
                    for (int32_t i = 0; i < length; ++i)
                        real[i] = w[i] / (mean[i] + 1.0f);
                } else {
                    for (int32_t i = 0; i < length; ++i)
                        real[i] = w[i];
                }
                std::fill(real + length, real + nf, 0.0f);
            }
            FilterBatch(s, lane, n);
            for (int32_t b = 0; b < n; ++b) {
                uint16_t* w = workLine(i0 + b);
                const float* mean = smoothLine(i0 + b);
                const float* real = BatchLine(s, lane, b);
                StorePixels<float>(w + border, inner, [&](int32_t i) {
                    const int32_t at = border + i;
                    return divided ? real[at] * scale * (mean[at] + 1.0f) + 0.5f : real[at] * scale + 0.5f;
                });
            }
        }
        ForEachBatch(frame, stride, s.AreaLeft, s.AreaTop, rows, first, count, inner, lane.Tile.data(), kTileColumns,
                     true, [&](int32_t index, uint16_t* const* lines, int32_t n) {
                         for (int32_t b = 0; b < n; ++b)
                             std::copy_n(workLine(index + b) + border, inner, lines[b]);
                     });
    });
}

} // namespace gridremoval
