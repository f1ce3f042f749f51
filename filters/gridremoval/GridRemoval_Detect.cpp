// Grid frequency detection: mean magnitude spectra of the rows and columns of a region, and the
// spread and score searches for the grid peaks in them.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "filters/gridremoval/GridLaneRun.h"
#include "filters/gridremoval/GridLines.h"
#include "filters/gridremoval/GridRemovalState.h"
#include "filters/gridremoval/GridVectors.h"

namespace gridremoval {
namespace {

// The four arrays of SpectrumSums, h = ND/2 floats each.
struct Spectra {
    float* rows;
    float* columns;
    float* rowToColumn; // the score detection keeps its mask of h bytes here
    float* columnToRow;
    int32_t h;
};

Spectra SpectraOf(GridRemovalState& s)
{
    const int32_t h = s.DetectionLength / 2;
    float* base = s.SpectrumSums.data();
    return {base, base + h, base + 2 * h, base + 3 * h, h};
}

// line = the first min(n, ND) pixels of x less their mean (taken over all n), times the window
// entries read one after the other from window position `offset` (every window row is the same
// taper, so entry e is taper[e % taperLength]). The rest of the line up to ND is left as it is
// (ZeroBatchTails).
void LoadDetectionLine(int32_t nd, const uint16_t* x, int32_t n, const float* taper, int32_t taperLength,
                       int64_t offset, float* line)
{
    const float mean = static_cast<float>(SumPixels(x, n)) / static_cast<float>(n);
    const int32_t take = std::min(n, nd);
    // An analysed line is never longer than its window row, so the taper wraps at most once.
    const int32_t start = static_cast<int32_t>(offset % taperLength);
    const int32_t first = std::min(take, taperLength - start);
    TaperLine(x, mean, taper + start, first, line);
    TaperLine(x + first, mean, taper, take - first, line + first);
}

// Samples from..ND-1 of every line of the lane's batch set to 0: the forward transforms keep their
// input, so the zeros stay for all the lines of a pass that load fewer than ND samples.
void ZeroBatchTails(const GridRemovalState& s, GridLane& lane, int32_t from)
{
    for (int32_t b = 0; b < kBatchLines; ++b) {
        float* line = lane.Real.data() + static_cast<size_t>(b) * s.RealPitch;
        std::fill(line + from, line + s.DetectionLength, 0.0f);
    }
}

// Lines 0 .. n-1 of the lane's batch through the detection transform; the magnitude of bins
// 0 .. h-1 of each added to sum, line after line.
void AccumulateMagnitudes(const GridRemovalState& s, GridLane& lane, int32_t n, float* sum, int32_t h)
{
    s.DetectionForward.Execute(lane.Real.data(), lane.Bins.data());
    for (int32_t b = 0; b < n; ++b)
        AddMagnitudes(lane.Bins.data() + static_cast<size_t>(b) * s.BinPitch, h, sum);
}

// Mean magnitude spectra of the analysed rows and columns of the region: the whole region, or its
// centred 2h x 2h square when ND is smaller than the region in both directions. Each lane sums its
// own lines; the lanes' sums are added in lane order.
void ComputeSpectra(GridRemovalState& s, const uint16_t* frame, const Rect& region, const Spectra& sp)
{
    const int32_t h = sp.h;
    std::memset(s.SpectrumSums.data(), 0, 4 * static_cast<size_t>(h) * sizeof(float));
    int32_t x0 = region.left;
    int32_t y0 = region.top;
    int32_t wa = region.width;
    int32_t ha = region.height;
    if (s.DetectionLength < wa && s.DetectionLength < ha) {
        x0 += wa / 2 - h;
        y0 += ha / 2 - h;
        wa = 2 * h;
        ha = 2 * h;
    }
    const size_t stride = static_cast<size_t>(s.FrameWidth);
    const int32_t nd = s.DetectionLength;
    for (GridLane& lane : s.Lanes)
        std::fill(lane.Spectra.data(), lane.Spectra.data() + 2 * static_cast<size_t>(h), 0.0f);
    // The rows (in place) or the columns (through the lane's tile, kTileColumns at a time) of the
    // window, lineCount lines of lineLength pixels, into the lane's sums from `sum` on.
    auto pass = [&](bool rows, int32_t lineCount, int32_t lineLength, const float* taper, int32_t taperLength,
                    size_t sum) {
        ForEachLane(s, lineCount, [&](int32_t l, int32_t first, int32_t count) {
            GridLane& lane = s.Lanes[static_cast<size_t>(l)];
            ZeroBatchTails(s, lane, std::min(lineLength, nd));
            ForEachBatch(frame, stride, x0, y0, rows, first, count, lineLength, lane.Tile.data(), kTileColumns, false,
                         [&](int32_t index, const uint16_t* const* lines, int32_t n) {
                             for (int32_t b = 0; b < n; ++b)
                                 LoadDetectionLine(nd, lines[b], lineLength, taper, taperLength,
                                                   int64_t{index + b} * lineLength,
                                                   lane.Real.data() + static_cast<size_t>(b) * s.RealPitch);
                             AccumulateMagnitudes(s, lane, n, lane.Spectra.data() + sum, h);
                         });
        });
    };
    pass(true, ha, wa, s.RowTaper.data(), s.WindowWidth, 0);
    pass(false, wa, ha, s.ColumnTaper.data(), s.WindowHeight, static_cast<size_t>(h));
    for (const GridLane& lane : s.Lanes) {
        for (int32_t k = 0; k < h; ++k) {
            sp.rows[k] += lane.Spectra[static_cast<size_t>(k)];
            sp.columns[k] += lane.Spectra[static_cast<size_t>(h + k)];
        }
    }
    const float rowScale = 1.0f / static_cast<float>(ha);
    const float columnScale = 1.0f / static_cast<float>(wa);
    for (int32_t k = 0; k < h; ++k) {
        sp.rows[k] *= rowScale;
        sp.columns[k] *= columnScale;
    }
}

bool Admitted(const GridRemovalState& s, int frameKind, const uint16_t* frame)
{
    return s.Ready == 1 && frame != nullptr && frameKind != 0;
}

// Level of the high end of a spectrum: the last bin, the mean of the last B bins, or the smallest
// mean of K blocks of B bins counted from the end.
float SpectrumLevel(const float* S, int32_t h, int32_t blockSize, int32_t blockCount)
{
    if (blockSize < 1 || blockCount < 1 || blockSize >= h)
        return S[h - 1];
    const float scale = 1.0f / static_cast<float>(blockSize);
    auto blockMean = [&](int64_t from) {
        float sum = 0.0f;
        for (int64_t k = from; k < from + blockSize; ++k)
            sum += S[k];
        return sum * scale;
    };
    if (h <= int64_t{blockCount} * blockSize)
        return blockMean(h - blockSize);
    float level = blockMean(h - blockSize);
    for (int32_t u = 1; u < blockCount; ++u)
        level = std::min(level, blockMean(h - int64_t{u + 1} * blockSize));
    return level;
}

// Slope ratio (bins) * v / (sum of S over the bins) of one side of a candidate; 0 when the side
// holds no bin (LeftSlope or RightSlope 0 or negative), which rejects the candidate.
float SlopeRatio(const float* S, int64_t from, int64_t to, float v)
{
    if (to <= from)
        return 0.0f;
    float sum = 0.0f;
    for (int64_t k = from; k < to; ++k)
        sum += S[k];
    return static_cast<float>(to - from) * v / sum;
}

} // namespace

float ScoreDirection(const GridRemovalParams& p, const float* S, int32_t h, uint8_t* mask, ScoreCandidate* slots,
                     int32_t slotCount)
{
    const float level = SpectrumLevel(S, h, p.BlankUnitSize, p.BlankUnitCnt);
    const int64_t first = std::max(0, p.ScratchLine);
    std::memset(mask, 0, static_cast<size_t>(h));
    float score = 0.0f;
    for (int32_t n = 0; n < slotCount; ++n) {
        ScoreCandidate& slot = slots[n];
        if (n > 0 && slots[n - 1].index != 0) {
            const int64_t q = slots[n - 1].index;
            const int64_t from = std::max(first, q - p.MarginZone);
            const int64_t to = std::min(q + p.MarginZone, int64_t{h} - 1);
            for (int64_t k = from; k < to; ++k)
                mask[k] = 1;
        }
        int64_t firstFree = -1;
        int64_t lastFree = -1;
        for (int64_t k = first; k < h; ++k) {
            if (mask[k])
                continue;
            if (firstFree < 0)
                firstFree = k;
            lastFree = k;
            if (S[k] > slot.value) {
                slot.index = static_cast<int32_t>(k);
                slot.value = S[k];
            }
        }
        if (slot.index <= 0) {
            slot.value = -1.0f;
            break;
        }
        const int64_t at = slot.index;
        const float v = slot.value;
        if (at == firstFree || at == lastFree || static_cast<double>(v) < static_cast<double>(level) * p.MinRatio) {
            slot.value = -1.0f;
            continue;
        }
        const int64_t a = p.LeftSlope < at ? at - p.LeftSlope : 0;
        const int64_t b = p.RightSlope < h - at ? at + p.RightSlope : int64_t{h} - 1;
        const float rL = SlopeRatio(S, a, at, v);
        const float rR = SlopeRatio(S, at + 1, b + 1, v);
        // An empty side, or 0/0 over a flat side, rejects: no such ratio may reach the score.
        if (!(rL > 0.0f) || !(rR > 0.0f) || static_cast<double>(rL) < p.MinRatio ||
            static_cast<double>(rR) < p.MinRatio) {
            slot.value = -1.0f;
            continue;
        }
        score += rL + rR;
    }
    return score;
}

void DetectGridPeaksBySpread(GridRemovalState& s, int frameKind, const uint16_t* frame, const Rect& region)
{
    if (!Admitted(s, frameKind, frame))
        return;
    const GridRemovalParams& p = s.Params;
    const Spectra sp = SpectraOf(s);
    const int32_t h = sp.h;
    const int64_t first = std::max(0, p.ScratchLine);
    // An empty band (no spectrum, or ScratchLine at or beyond h) has no bin to search: no decision.
    if (h < 1 || first >= h) {
        s.Direction = GridDirection::None;
        return;
    }
    ComputeSpectra(s, frame, region, sp);
    for (int32_t k = 0; k < h; ++k) {
        sp.rowToColumn[k] = sp.rows[k] / sp.columns[k];
        sp.columnToRow[k] = sp.columns[k] / sp.rows[k];
    }
    const double n = static_cast<double>(h - first);
    double meanQ = 0.0;
    double meanP = 0.0;
    for (int64_t k = first; k < h; ++k) {
        meanQ += sp.rowToColumn[k];
        meanP += sp.columnToRow[k];
    }
    meanQ /= n;
    meanP /= n;
    double sumQ = 0.0;
    double sumP = 0.0;
    for (int64_t k = first; k < h; ++k) {
        sumQ += (sp.rowToColumn[k] - meanQ) * (sp.rowToColumn[k] - meanQ);
        sumP += (sp.columnToRow[k] - meanP) * (sp.columnToRow[k] - meanP);
    }
    // A band of one bin has spreads that are not a number, and no greater spread: Rows.
    const bool oneBin = n < 2.0;
    const double spreadQ = oneBin ? std::nan("") : std::sqrt(sumQ / (n - 1.0));
    const double spreadP = oneBin ? std::nan("") : std::sqrt(sumP / (n - 1.0));
    const bool rows = !(spreadP > spreadQ);
    s.Direction = rows ? GridDirection::Rows : GridDirection::Columns;
    if (s.DetectionDone && !p.Independent)
        return;

    const float* S = rows ? sp.rows : sp.columns;
    const float toFrequency = 1.0f / static_cast<float>(s.DetectionLength);
    int64_t peak = first;
    for (int64_t k = first + 1; k < h; ++k) {
        if (S[k] > S[peak])
            peak = k;
    }
    s.Peaks[0] = static_cast<float>(peak) * toFrequency;
    if (p.MaxPeaks <= 1) {
        s.DetectionDone = 1;
        return;
    }
    float best = -1.0f;
    int64_t second = -1;
    auto scan = [&](int64_t from, int64_t to) {
        for (int64_t k = std::max<int64_t>(from, 0); k <= to && k < h; ++k) {
            if (S[k] > best) {
                best = S[k];
                second = k;
            }
        }
    };
    scan(first + 1, peak - p.MarginZone);
    scan(peak + p.MarginZone, int64_t{h} - 1);
    s.Peaks[1] = second < 0 ? -1.0f : static_cast<float>(second) * toFrequency;
    s.DetectionDone = 1;
}

void DetectGridPeaksByScore(GridRemovalState& s, int frameKind, const uint16_t* frame, const Rect& region)
{
    if (!Admitted(s, frameKind, frame))
        return;
    const GridRemovalParams& p = s.Params;
    const Spectra sp = SpectraOf(s);
    const int32_t h = sp.h;
    if (h < 2) {
        s.Direction = GridDirection::None;
        return;
    }
    ComputeSpectra(s, frame, region, sp);
    const int32_t slotCount = std::clamp<int32_t>(p.DeputyPeaks, 0, kCandidateSlots);
    ScoreCandidate slots[2][kCandidateSlots];
    slots[0][0].value = -1.0f;
    uint8_t* mask = reinterpret_cast<uint8_t*>(sp.rowToColumn);
    const float rowScore = ScoreDirection(p, sp.rows, h, mask, slots[0], slotCount);
    const float columnScore = ScoreDirection(p, sp.columns, h, mask, slots[1], slotCount);
    if (rowScore == columnScore) {
        s.Direction = GridDirection::None;
        return;
    }
    s.Direction = rowScore > columnScore ? GridDirection::Rows : GridDirection::Columns;
    if (s.DetectionDone && !p.Independent)
        return;

    ScoreCandidate* chosen = slots[s.Direction == GridDirection::Rows ? 0 : 1];
    s.Peaks.fill(-1.0f);
    const int32_t peakCount = std::clamp<int32_t>(p.MaxPeaks, 0, kPeakSlots);
    for (int32_t i = 0; i < peakCount; ++i) {
        int32_t best = -1;
        for (int32_t n = 0; n < slotCount; ++n) {
            if (chosen[n].value > 0.0f && (best < 0 || chosen[n].value > chosen[best].value))
                best = n;
        }
        if (best < 0)
            break;
        s.Peaks[i] = static_cast<float>(chosen[best].index) / static_cast<float>(s.DetectionLength);
        chosen[best].value = 0.0f;
    }
    s.DetectionDone = 1;
}

} // namespace gridremoval
