/*
 * Applies the grid suppression of a mode to a test frame in place. ReferenceSuppress picks one of
 * three filters from the mode's traits, and each takes area, peaks and parameters from a
 * GridRemovalStatus that must already hold a detection result. The filters build a gain, send line
 * after line through a ReferenceLine and divide by the transform length, since FFTW's transform
 * pairs are unnormalised. The notch filters the pixels themselves; the wavelet filters transform
 * one component and add only its change to the pixels.
 */
#pragma once
// The suppression filters written plainly, one line at a time with one-line transforms on the
// calling thread: the form the batched, lane-spread filters must reproduce to within the rounding
// of their transforms. They share only the filter's pieces that involve no transform (gains, line
// extension, moving average, ringing guard, wavelet components).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "filters/gridremoval/FftwPlan.h"
#include "filters/gridremoval/GridLines.h"
#include "filters/gridremoval/GridNotch.h"
#include "filters/gridremoval/GridRemoval.h"
#include "filters/gridremoval/GridRemovalState.h"
#include "filters/gridremoval/GridWavelet.h"
#include "tests/support/TestFrame.h"

namespace gridtest {

// Line l of the area of st (rows when rows is true, else columns), read from or written to f.
inline std::vector<uint16_t> ReadLine(const TestFrame& f, const GridRemovalStatus& st, bool rows, int l, int length)
{
    std::vector<uint16_t> x(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
        x[i] = rows ? f(st.AreaTop + l, st.AreaLeft + i) : f(st.AreaTop + i, st.AreaLeft + l);
    return x;
}

// Writes only x.size() samples, so a line shorter than the area leaves the pixels after it
// untouched; ReferenceDetail relies on this for an odd last sample.
inline void WriteLine(TestFrame& f, const GridRemovalStatus& st, bool rows, int l, const std::vector<uint16_t>& x)
{
    for (int i = 0; i < static_cast<int>(x.size()); ++i)
        (rows ? f(st.AreaTop + l, st.AreaLeft + i) : f(st.AreaTop + i, st.AreaLeft + l)) = x[i];
}

// One line of n reals through forward, gain on bins 0 .. bins-1, inverse, with one-line plans.
template <typename Real>
class ReferenceLine {
public:
    // Members are initialised in declaration order, so both buffers exist before the plans take
    // their addresses; keep the plans declared last. A real line of n samples has n / 2 + 1 bins,
    // 5 for n = 8.
    explicit ReferenceLine(int n)
        : real(static_cast<size_t>(n)), bins_(static_cast<size_t>(n / 2 + 1)),
          forward_(FftPlan<Real>::Forward(n, real.data(), bins_.data())),
          inverse_(FftPlan<Real>::Inverse(n, bins_.data(), real.data()))
    {}
    // The caller loads real first and reads the result from it, n times too large. Bins from index
    // bins upwards pass unchanged.
    template <typename Gain>
    void Filter(const Gain* gain, int bins)
    {
        forward_.Execute();
        for (int k = 0; k < bins; ++k) {
            bins_[k][0] *= gain[k];
            bins_[k][1] *= gain[k];
        }
        inverse_.Execute();
    }
    FftBuffer<Real> real;

private:
    FftBuffer<typename FftPlan<Real>::Complex> bins_;
    FftPlan<Real> forward_;
    FftPlan<Real> inverse_;
};

inline void ReferenceNotch(const GridRemovalStatus& st, TestFrame& f, bool guarded)
{
    const GridRemovalParams& p = st.Params;
    const int nf = st.FilterLength;
    // The gain covers nf / 2 of the nf / 2 + 1 bins, so the topmost bin passes unchanged: for nf =
    // 1064, bins 0 to 531 are scaled and bin 532 is not.
    const int h = nf / 2;
    // The negated comparison also turns away a NaN DropRange, which a plain test for <= 0 would
    // let through.
    if (h < 2 || !(p.DropRange > 0.0) || !std::isfinite(p.DropRange))
        return;
    std::vector<float> peaks{st.Peaks[0]};
    // The first peak is taken whatever its sign, later ones only when positive. With MaxPeaks = 4
    // the guarded filter looks at peaks 0 to 3, the plain one at 0 and 1.
    const int limit = guarded ? p.MaxPeaks : (p.MaxPeaks > 1 ? 2 : 1);
    for (int i = 1; i < std::min(limit, 6); ++i) {
        if (st.Peaks[i] > 0.0f)
            peaks.push_back(st.Peaks[i]);
    }
    std::vector<float> gain(static_cast<size_t>(h));
    gridremoval::BuildNotchGain(gain.data(), h, peaks.data(), static_cast<int32_t>(peaks.size()), p.DropRange);
    const bool rows = st.Direction == GridDirection::Rows;
    const int lines = rows ? st.AreaHeight : st.AreaWidth;
    const int inner = rows ? st.AreaWidth : st.AreaHeight;
    const int border = guarded && p.BorderMethod != 0 ? p.BufferSize : 0;
    const int length = inner + 2 * border;
    const float scale = 1.0f / static_cast<float>(nf);
    ReferenceLine<float> line(nf);

    // Extended lines and, with the ringing guard, their local means and the frame-wide flag.
    std::vector<std::vector<uint16_t>> work(static_cast<size_t>(lines), std::vector<uint16_t>(length));
    std::vector<std::vector<float>> smooth(static_cast<size_t>(lines), std::vector<float>(length));
    for (int l = 0; l < lines; ++l)
        gridremoval::ExtendLine(ReadLine(f, st, rows, l, inner).data(), inner, border, p.BorderMethod, work[l].data());
    bool divided = false;
    // All lines are averaged and tested before the first is filtered, because one line that trips
    // the guard switches the whole frame to division. The call stands left of || so that it still
    // runs on the lines after that one.
    if (guarded && p.RingingMethod != 0 && p.MagicNum >= 1) {
        for (int l = 0; l < lines; ++l) {
            gridremoval::MovingAverage(work[l].data(), length, p.MagicNum, p.RingingMethod, smooth[l].data());
            divided = gridremoval::GuardRinging(work[l].data(), smooth[l].data(), length, p.MagicNum, p.SlopeRatio,
                                                p.SlopeLow, p.SlopeHigh) ||
                      divided;
        }
    }
    for (int l = 0; l < lines; ++l) {
        // The buffer still holds the previous line's inverse, so the samples from length to nf
        // must be cleared again.
        std::fill(line.real.data(), line.real.data() + nf, 0.0f);
        // The added 1 keeps the divisor above zero where the mean is 0, and the same factor is
        // multiplied back after the inverse: 2000 over a mean of 1999 goes in as 1.0.
        for (int i = 0; i < length; ++i)
            line.real[i] = divided ? work[l][i] / (smooth[l][i] + 1.0f) : work[l][i];
        line.Filter(gain.data(), h);
        std::vector<uint16_t> out(work[l].begin() + border, work[l].begin() + border + inner);
        for (int i = 0; i < inner; ++i) {
            const float v = line.real[border + i];
            gridremoval::StorePixel(out[i],
                                    divided ? v * scale * (smooth[l][border + i] + 1.0f) + 0.5f : v * scale + 0.5f);
        }
        WriteLine(f, st, rows, l, out);
    }
}

// Takes the low component along each row, then the high component of that along each column, and
// notches the result along the column. Other directions, and areas with a side below bank.length -
// 1 samples, are left unchanged.
inline void ReferenceBand(const GridRemovalStatus& st, TestFrame& f)
{
    const WaveletFilterBank& bank = Sym5Bank();
    const int width = st.AreaWidth;
    const int height = st.AreaHeight;
    if (st.Direction != GridDirection::Columns || width < bank.length - 1 || height < bank.length - 1)
        return;
    std::vector<double> notches;
    for (int i = 0; i < 2; ++i) {
        if (st.Peaks[i] > 0.0f)
            notches.push_back(st.Peaks[i]);
    }
    std::vector<double> gain(static_cast<size_t>(height));
    gridremoval::BuildBandGain(gain.data(), height, notches.data(), static_cast<int32_t>(notches.size()));
    const int longest = std::max(width, height);
    std::vector<double> scratch(static_cast<size_t>(gridremoval::ComponentScratchSize(longest, bank.length)));
    std::vector<double> low(static_cast<size_t>(width) * height);
    std::vector<double> x(static_cast<size_t>(longest));
    for (int r = 0; r < height; ++r) {
        for (int i = 0; i < width; ++i)
            x[i] = f(st.AreaTop + r, st.AreaLeft + i);
        gridremoval::BandComponent(x.data(), width, bank, false, low.data() + static_cast<size_t>(r) * width,
                                   scratch.data());
    }
    ReferenceLine<double> line(height);
    std::vector<double> d(static_cast<size_t>(height));
    for (int c = 0; c < width; ++c) {
        for (int r = 0; r < height; ++r)
            x[r] = low[static_cast<size_t>(r) * width + c];
        gridremoval::BandComponent(x.data(), height, bank, true, d.data(), scratch.data());
        std::copy(d.begin(), d.end(), line.real.data());
        line.Filter(gain.data(), height / 2 + 1);
        for (int r = 0; r < height; ++r) {
            uint16_t& px = f(st.AreaTop + r, st.AreaLeft + c);
            // Only the change of the component is added: a pixel of 2000 whose component drops
            // from 12 to 2 becomes 1990. Where the gain is 1 the two cancel up to rounding.
            gridremoval::StorePixel(px, px + (line.real[r] * (1.0 / height) - d[r]) + 0.5);
        }
    }
}

inline void ReferenceDetail(const GridRemovalStatus& st, TestFrame& f, bool ratioNotch)
{
    const WaveletFilterBank& bank = Sym20Bank();
    const bool rows = st.Direction == GridDirection::Rows;
    // Clearing the lowest bit rounds down to even, so an area of 181 by 181 is filtered as 180 by
    // 180 and its last line and sample stay as they were.
    const int length = (rows ? st.AreaWidth : st.AreaHeight) & ~1;
    const int lines = (rows ? st.AreaHeight : st.AreaWidth) & ~1;
    // MagicNum counts thousandths here: 60 gives a width of 0.06. Zero or a negative value leaves
    // the frame unchanged.
    const double width = st.Params.MagicNum * 0.001;
    if (length < bank.length - 1 || !(width > 0.0))
        return;
    std::vector<double> gain(static_cast<size_t>(length));
    gridremoval::BuildDetailGain(gain.data(), length, st.Peaks[0], width, ratioNotch);
    std::vector<double> scratch(static_cast<size_t>(gridremoval::ComponentScratchSize(length, bank.length)));
    std::vector<double> x(static_cast<size_t>(length));
    std::vector<double> d(static_cast<size_t>(length));
    ReferenceLine<double> line(length);
    for (int l = 0; l < lines; ++l) {
        std::vector<uint16_t> px = ReadLine(f, st, rows, l, length);
        std::copy(px.begin(), px.end(), x.begin());
        gridremoval::BandComponent(x.data(), length, bank, true, d.data(), scratch.data());
        std::copy(d.begin(), d.end(), line.real.data());
        line.Filter(gain.data(), length / 2 + 1);
        for (int i = 0; i < length; ++i)
            gridremoval::StorePixel(px[i], x[i] + line.real[i] * (1.0 / length) - d[i] + 0.5);
        WriteLine(f, st, rows, l, px);
    }
}

// The suppression of the mode on f, with the detection result and the completed parameters of st.
inline void ReferenceSuppress(const GridRemovalStatus& st, TestFrame& f)
{
    if (!st.Ready || !st.DetectionDone || st.Direction == GridDirection::None)
        return;
    switch (gridremoval::TraitsOf(st.Params.Mode).suppression) {
    case gridremoval::Suppression::Notch: ReferenceNotch(st, f, false); break;
    case gridremoval::Suppression::GuardedNotch: ReferenceNotch(st, f, true); break;
    case gridremoval::Suppression::WaveletBand: ReferenceBand(st, f); break;
    case gridremoval::Suppression::WaveletDetailRatio: ReferenceDetail(st, f, true); break;
    case gridremoval::Suppression::WaveletDetailGauss: ReferenceDetail(st, f, false); break;
    }
}

} // namespace gridtest
