// Splice gain correction of the correction methods: levels the two panels of a spliced sensor
// across the seam with a polynomial fitted along it, then fills the seam line.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/methods/CCalibrationMethods.h"
#include "engine/methods/PolynomialFit.h"

namespace {

uint16_t ToPixel(float v)
{
    // Truncation toward zero, limited to the 16-bit range whatever the bit depth; NaN gives 0.
    if (!(v > 0.0f))
        return 0;
    if (v >= 65535.0f)
        return 65535;
    return static_cast<uint16_t>(v);
}

// Half the sum of two pixels (integer halving).
uint16_t Halve(int32_t a, int32_t b)
{
    return static_cast<uint16_t>((a + b) >> 1);
}

// Sum of the two diagonal or across pairs whose difference is strictly smallest; the across pair
// when no diagonal pair is strictly smallest.
uint16_t Directional(int32_t ul, int32_t dr, int32_t ur, int32_t dl, int32_t across1, int32_t across2)
{
    const int32_t d1 = std::abs(ul - dr);
    const int32_t d2 = std::abs(across1 - across2);
    const int32_t d3 = std::abs(ur - dl);
    if (d1 < d2 && d1 < d3)
        return Halve(ul, dr);
    if (d3 < d1 && d3 < d2)
        return Halve(ur, dl);
    return Halve(across1, across2);
}

} // namespace

int32_t CCalibrationMethods::ApplySpliceGain(uint16_t* frame)
{
    if (frame == nullptr || PixelCount() < 1)
        return 0;
    if (SpliceOrientation == 1)
        SpliceAcross(frame, true);
    else if (SpliceOrientation == 2)
        SpliceAcross(frame, false);
    return 0;
}

void CCalibrationMethods::SpliceAcross(uint16_t* frame, bool vertical)
{
    const SpliceGainConfig& cfg = Config_->SpliceGain;
    const int32_t lines = vertical ? Height : Width;  // N, lines along the seam
    const int32_t extent = vertical ? Width : Height; // E, positions across it
    const int32_t s = SplicePosition;
    const int32_t g = SpliceGap;
    const int32_t b = SpliceLineCount;
    if (s < 0 || b < 1 || g < 0 || lines <= 1 || s - b < 0 || static_cast<int64_t>(s) + g + b >= extent)
        return;

    // I(i, j): pixel of line i at position j across the seam.
    const size_t w = static_cast<size_t>(Width);
    const size_t lineStep = vertical ? w : 1;
    const size_t posStep = vertical ? 1 : w;
    const auto I = [&](int32_t i, int32_t j) -> uint16_t& {
        return frame[static_cast<size_t>(i) * lineStep + static_cast<size_t>(j) * posStep];
    };

    SpliceWork& work = spliceWork_;
    const auto count = static_cast<size_t>(lines);
    work.left.resize(count);
    work.right.resize(count);
    work.x.resize(count);
    work.y.resize(count);
    work.fit.resize(count);
    std::fill(work.left.begin(), work.left.end(), 0.0f);
    std::fill(work.right.begin(), work.right.end(), 0.0f);

    // Band means; position-major so a horizontal seam is read row by row. The sums of at most a
    // few 16-bit values are exact in single precision.
    for (int32_t j = s - b; j < s; ++j)
        for (int32_t i = 0; i < lines; ++i)
            work.left[static_cast<size_t>(i)] += static_cast<float>(I(i, j));
    for (int32_t j = s + g; j < s + g + b; ++j)
        for (int32_t i = 0; i < lines; ++i)
            work.right[static_cast<size_t>(i)] += static_cast<float>(I(i, j));
    const float bands = static_cast<float>(b);
    double meanL = 0.0;
    double meanR = 0.0;
    for (size_t i = 0; i < count; ++i) {
        work.left[i] /= bands;
        work.right[i] /= bands;
        meanL += work.left[i];
        meanR += work.right[i];
    }
    meanL /= static_cast<double>(lines);
    meanR /= static_cast<double>(lines);

    // Coefficients of variation of the two bands: an object on the seam makes them large.
    double varL = 0.0;
    double varR = 0.0;
    for (size_t i = 0; i < count; ++i) {
        varL += (work.left[i] - meanL) * (work.left[i] - meanL);
        varR += (work.right[i] - meanR) * (work.right[i] - meanR);
    }
    const double cvL = meanL == 0.0 ? 0.0 : std::sqrt(varL / static_cast<double>(lines - 1)) / meanL;
    const double cvR = meanR == 0.0 ? 0.0 : std::sqrt(varR / static_cast<double>(lines - 1)) / meanR;

    for (size_t i = 0; i < count; ++i) {
        work.x[i] = static_cast<double>(i + 1);
        work.y[i] = 0.0;
    }
    int32_t degree = 0;
    if (cvL >= cfg.SpliceGainObjThreshold || cvR >= cfg.SpliceGainObjThreshold) {
        degree = 5;
        const int64_t k = BinningMode != 0 ? 1 : cfg.SpliceGainGradsCoeff;
        // The gradient reads two positions on each side; a seam at position 1 has only one on
        // the near side, and its lines are then compared without the gradient.
        const bool gradient = s >= 2;
        const int32_t last = vertical ? lines : lines - 1;
        for (int32_t i = 0; i < last; ++i) {
            const float l = work.left[static_cast<size_t>(i)];
            const float r = work.right[static_cast<size_t>(i)];
            int64_t grad = 0;
            if (gradient)
                grad = k * ((static_cast<int64_t>(I(i, s + g)) - I(i, s + g + 1)) +
                            (static_cast<int64_t>(I(i, s - 2)) - I(i, s - 1)));
            const double plain = static_cast<double>(l) - static_cast<double>(r);
            double d = plain - static_cast<double>(grad) * 0.5;
            if (std::fabs(d) > cfg.SpliceGainGradsDifferenceThreshold)
                d = plain;
            const auto lo = static_cast<int64_t>(std::min(l, r));
            const int32_t t = lo < 1000                        ? cfg.SpliceGainLsbDifference1Threshold
                              : lo < cfg.SpliceGainAvoidLsbMin ? cfg.SpliceGainLsbDifference2Threshold
                                                               : cfg.SpliceGainLsbDifference3Threshold;
            const auto inAvoided = [&cfg](float v) {
                return v >= static_cast<float>(cfg.SpliceGainAvoidLsbMin) &&
                       v <= static_cast<float>(cfg.SpliceGainAvoidLsbMax);
            };
            if (std::fabs(d) > t || (inAvoided(l) && inAvoided(r)))
                continue; // y stays 0
            work.y[static_cast<size_t>(i)] = d;
        }
    } else if (std::max(meanL, meanR) >= cfg.SpliceGainLsbThreshold) {
        degree = 3;
        for (size_t i = 0; i + 1 < count; ++i)
            work.y[i] = static_cast<double>(work.left[i]) - static_cast<double>(work.right[i]);
    }
    FitSpliceGainPolynomial(work.x, work.y, degree, work.fit.data(), lines);

    // The far side gets the fitted offset, moved one position outwards with shift 1 (from the far
    // end inwards, so every source is read before it is overwritten).
    const int32_t centre = s + g / 2;
    const int32_t shift = (BinningMode == 1 || BinningMode == 2) ? 1 : 0;
    const float* fit = work.fit.data();
    if (vertical) {
        for (int32_t i = 0; i < lines; ++i) {
            uint16_t* row = frame + static_cast<size_t>(i) * w;
            const float f = fit[i];
            for (int32_t j = extent - 1; j >= centre; --j)
                row[j] = ToPixel(static_cast<float>(row[j - shift]) + f);
        }
    } else {
        for (int32_t j = extent - 1; j >= centre; --j) {
            uint16_t* row = frame + static_cast<size_t>(j) * w;
            const uint16_t* from = frame + static_cast<size_t>(j - shift) * w;
            // Lines are independent: one row at a time, every column of it.
            for (int32_t i = 0; i < lines; ++i)
                row[i] = ToPixel(static_cast<float>(from[i]) + fit[i]);
        }
    }
    if (shift == 1 || BinningMode == 0)
        InterpolateSpliceLine(frame, Width, Height, centre, Config_, vertical);
}

void CCalibrationMethods::InterpolateSpliceLine(uint16_t* frame, int32_t width, int32_t height, int32_t line,
                                                const CalibrationConfig* config, bool vertical)
{
    if (frame == nullptr || config == nullptr || width < 1 || height < 1)
        return;
    // The seam line needs a neighbour on each side across the seam.
    const int32_t extent = vertical ? width : height;
    if (line < 1 || line > extent - 2)
        return;
    const MarginRect& m = config->NonFullField.NffDummyInFrame;
    const int32_t firstRow = std::max(m.Top, 0);
    const int32_t lastRow = height - 1 - std::max(m.Bottom, 0);
    const int32_t firstCol = std::max(m.Left, 0);
    const int32_t lastCol = width - 1 - std::max(m.Right, 0);
    const auto w = static_cast<ptrdiff_t>(width);
    const auto px = [&](int32_t row, int32_t col) -> uint16_t& { return frame[static_cast<ptrdiff_t>(row) * w + col]; };

    if (vertical) {
        const int32_t col = line;
        for (int32_t row = firstRow; row <= lastRow; ++row) {
            if (row == firstRow || row == lastRow) {
                px(row, col) = Halve(px(row, col - 1), px(row, col + 1));
            } else if (col == firstCol || col == lastCol) {
                px(row, col) = Halve(px(row - 1, col), px(row + 1, col));
            } else {
                px(row, col) = Directional(px(row - 1, col - 1), px(row + 1, col + 1), px(row - 1, col + 1),
                                           px(row + 1, col - 1), px(row, col - 1), px(row, col + 1));
            }
        }
        return;
    }

    const int32_t row = line;
    for (int32_t col = std::max(firstCol, 0); col <= std::min(lastCol, width - 1); ++col) {
        if (row == firstRow || row == lastRow) {
            // Left and right neighbours; at the frame edge the one inside the frame counts twice.
            const bool hasLeft = col > 0;
            const bool hasRight = col + 1 < width;
            if (!hasLeft && !hasRight)
                continue;
            const int32_t l = hasLeft ? px(row, col - 1) : px(row, col + 1);
            const int32_t r = hasRight ? px(row, col + 1) : px(row, col - 1);
            px(row, col) = Halve(l, r);
        } else if (col == firstCol || col == lastCol) {
            px(row, col) = Halve(px(row - 1, col), px(row + 1, col));
        } else {
            px(row, col) = Directional(px(row - 1, col - 1), px(row + 1, col + 1), px(row - 1, col + 1),
                                       px(row + 1, col - 1), px(row - 1, col), px(row + 1, col));
        }
    }
}
