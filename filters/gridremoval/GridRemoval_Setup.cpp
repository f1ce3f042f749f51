// Set-up, release and read-back of the process-wide grid-removal state.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "filters/gridremoval/GridLines.h"
#include "filters/gridremoval/GridRemovalState.h"
#include "filters/gridremoval/GridWavelet.h"

namespace gridremoval {

GridRemovalState& State()
{
    static GridRemovalState state;
    return state;
}

std::mutex& StateMutex()
{
    static std::mutex m;
    return m;
}

namespace {

// Transform lengths above this are refused, so that no size computation can overflow.
constexpr int64_t kMaxLineLength = std::numeric_limits<int32_t>::max() / 8;

// Plans first (they point into the buffers), then every buffer; clears Ready and DetectionDone.
void ReleaseState(GridRemovalState& s) noexcept
{
    s.NotchForward.Reset();
    s.NotchInverse.Reset();
    s.DetectionForward.Reset();
    s.RowForward.Reset();
    s.RowInverse.Reset();
    s.ColumnForward.Reset();
    s.ColumnInverse.Reset();
    s.RowTaper.Reset();
    s.ColumnTaper.Reset();
    s.SpectrumSums.Reset();
    s.RealLine.Reset();
    s.ComplexLine.Reset();
    s.Tile.Reset();
    s.GainTable.Reset();
    s.WorkImage.Reset();
    s.SmoothImage.Reset();
    s.WaveletBuffer.Reset();
    s.WaveletTile.Reset();
    s.WaveletScratch.Reset();
    s.WaveletGain.Reset();
    s.RealLineD.Reset();
    s.ComplexLineD.Reset();
    s.Ready = 0;
    s.DetectionDone = 0;
}

// n elements into buf; false when n > 0 and the allocation failed.
template <typename T>
bool Allocate(FftBuffer<T>& buf, int64_t n)
{
    buf = FftBuffer<T>(static_cast<size_t>(n));
    return n == 0 || !buf.empty();
}

// The Hann taper of a window row: 0.5 * (1 - cos(2 pi (i + 1) / (n + 1))), never 0 at the ends.
void FillTaper(float* taper, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        taper[i] = static_cast<float>(0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * (i + 1) / (n + 1.0))));
}

int SetUp(GridRemovalState& s, const GridRemovalParams& params, int frameWidth, int frameHeight)
{
    s.Params = params;
    GridRemovalParams& p = s.Params;
    if (p.LineRange < 0)
        p.LineRange = p.Mode < 4 ? 4096 : 1024;
    s.DetectionDone = 0;
    if (p.BufferSize < 0)
        p.BufferSize = 32;
    ReleaseState(s);

    // Geometry. Negative margins, or margins that leave no processed area, are refused.
    if (frameWidth <= 0 || frameHeight <= 0 || p.MarginLeft < 0 || p.MarginRight < 0 || p.MarginTop < 0 ||
        p.MarginBottom < 0)
        return kGridSetupNoArea;
    const int64_t areaWidth = int64_t{frameWidth} - p.MarginLeft - p.MarginRight;
    const int64_t areaHeight = int64_t{frameHeight} - p.MarginTop - p.MarginBottom;
    if (areaWidth <= 0 || areaHeight <= 0)
        return kGridSetupNoArea;
    s.FrameWidth = frameWidth;
    s.FrameHeight = frameHeight;
    s.AreaLeft = p.MarginLeft;
    s.AreaTop = p.MarginTop;
    s.AreaWidth = static_cast<int32_t>(areaWidth);
    s.AreaHeight = static_cast<int32_t>(areaHeight);

    // Lengths: the notch transform fits the longest extended line and LineRange; modes 0 .. 3
    // detect at that length, the others at LineRange.
    const int64_t border = p.BorderMethod != 0 ? p.BufferSize : 0;
    const int64_t paddedWidth = areaWidth + 2 * border;
    const int64_t paddedHeight = areaHeight + 2 * border;
    const int64_t filterLength = std::max({paddedWidth, paddedHeight, int64_t{p.LineRange}});
    if (filterLength > kMaxLineLength)
        return kGridSetupNoResources;
    const bool fullLengthDetection = p.Mode >= 0 && p.Mode <= 3;
    s.PaddedWidth = static_cast<int32_t>(paddedWidth);
    s.PaddedHeight = static_cast<int32_t>(paddedHeight);
    s.FilterLength = static_cast<int32_t>(filterLength);
    s.DetectionLength = fullLengthDetection ? s.FilterLength : p.LineRange;

    // Detection window: the analysed region, or a LineRange square when that is smaller than the
    // region in both directions.
    const bool fullFrameDetection = p.Mode >= 10 && p.Mode <= 13;
    const int32_t regionWidth = fullFrameDetection ? s.FrameWidth : s.AreaWidth;
    const int32_t regionHeight = fullFrameDetection ? s.FrameHeight : s.AreaHeight;
    const bool square = !fullLengthDetection && p.LineRange < regionWidth && p.LineRange < regionHeight;
    s.WindowWidth = square ? p.LineRange : regionWidth;
    s.WindowHeight = square ? p.LineRange : regionHeight;
    if (!Allocate(s.RowTaper, s.WindowWidth) || !Allocate(s.ColumnTaper, s.WindowHeight) || s.RowTaper.empty() ||
        s.ColumnTaper.empty()) {
        ReleaseState(s);
        return kGridSetupNoWindows;
    }
    FillTaper(s.RowTaper.data(), s.WindowWidth);
    FillTaper(s.ColumnTaper.data(), s.WindowHeight);

    const int32_t nf = s.FilterLength;
    const int32_t nd = s.DetectionLength;
    bool ok = Allocate(s.RealLine, nf) && Allocate(s.ComplexLine, nf / 2 + 1);
    if (ok) {
        s.NotchForward = FftPlan<float>::Forward(nf, s.RealLine.data(), s.ComplexLine.data());
        s.NotchInverse = FftPlan<float>::Inverse(nf, s.ComplexLine.data(), s.RealLine.data());
        s.DetectionForward = FftPlan<float>::Forward(nd, s.RealLine.data(), s.ComplexLine.data());
        ok = !s.NotchForward.empty() && !s.NotchInverse.empty() && !s.DetectionForward.empty();
    }

    if (ok && UsesWavelets(p.Mode)) {
        const bool detail = p.Mode >= 12;
        s.WaveletWidth = detail ? s.AreaWidth & ~1 : s.AreaWidth;
        s.WaveletHeight = detail ? s.AreaHeight & ~1 : s.AreaHeight;
        const int32_t longest = std::max(s.WaveletWidth, s.WaveletHeight);
        const int32_t taps = detail ? Sym20Bank().length : Sym5Bank().length;
        ok = Allocate(s.WaveletBuffer, detail ? 0 : int64_t{s.AreaWidth} * s.AreaHeight) &&
             Allocate(s.WaveletTile,
                      detail ? 0 : kTileColumns * static_cast<int64_t>(TilePitch<double>(s.AreaHeight))) &&
             Allocate(s.WaveletScratch, WaveletScratchSize(std::max(s.AreaWidth, s.AreaHeight), taps)) &&
             Allocate(s.WaveletGain, longest) && Allocate(s.RealLineD, longest) &&
             Allocate(s.ComplexLineD, longest / 2 + 1);
        if (ok) {
            s.RowForward = FftPlan<double>::Forward(s.WaveletWidth, s.RealLineD.data(), s.ComplexLineD.data());
            s.RowInverse = FftPlan<double>::Inverse(s.WaveletWidth, s.ComplexLineD.data(), s.RealLineD.data());
            s.ColumnForward = FftPlan<double>::Forward(s.WaveletHeight, s.RealLineD.data(), s.ComplexLineD.data());
            s.ColumnInverse = FftPlan<double>::Inverse(s.WaveletHeight, s.ComplexLineD.data(), s.RealLineD.data());
            ok = !s.RowForward.empty() && !s.RowInverse.empty() && !s.ColumnForward.empty() && !s.ColumnInverse.empty();
        }
    }

    if (ok) {
        const int64_t paddedArea = paddedWidth * paddedHeight;
        const bool guard = p.RingingMethod != 0;
        ok = Allocate(s.SpectrumSums, 4 * int64_t{nd / 2}) && Allocate(s.GainTable, nf / 2) &&
             Allocate(s.WorkImage, guard ? paddedArea : 0) && Allocate(s.SmoothImage, guard ? paddedArea : 0) &&
             Allocate(s.Tile, kTileColumns * static_cast<int64_t>(TilePitch<uint16_t>(s.FrameHeight)));
        if (ok && !s.SpectrumSums.empty())
            std::memset(s.SpectrumSums.data(), 0, s.SpectrumSums.size() * sizeof(float));
    }
    if (!ok) {
        ReleaseState(s);
        return kGridSetupNoResources;
    }
    s.Ready = 1;
    return kGridSetupOk;
}

} // namespace
} // namespace gridremoval

using namespace gridremoval;

int InitGridRemoval(const GridRemovalParams& params, int frameWidth, int frameHeight)
{
    std::lock_guard<std::mutex> lock(StateMutex());
    GridRemovalState& s = State();
    try {
        return SetUp(s, params, frameWidth, frameHeight);
    } catch (...) {
        ReleaseState(s);
        return kGridSetupNoResources;
    }
}

void ReleaseGridRemoval() noexcept
{
    std::lock_guard<std::mutex> lock(StateMutex());
    ReleaseState(State());
}

GridRemovalStatus GetGridRemovalStatus()
{
    std::lock_guard<std::mutex> lock(StateMutex());
    const GridRemovalState& s = State();
    GridRemovalStatus st;
    st.Ready = s.Ready == 1;
    st.DetectionDone = s.DetectionDone != 0;
    st.Direction = s.Direction;
    st.Peaks = s.Peaks;
    st.Params = s.Params;
    st.FrameWidth = s.FrameWidth;
    st.FrameHeight = s.FrameHeight;
    st.AreaLeft = s.AreaLeft;
    st.AreaTop = s.AreaTop;
    st.AreaWidth = s.AreaWidth;
    st.AreaHeight = s.AreaHeight;
    st.PaddedWidth = s.PaddedWidth;
    st.PaddedHeight = s.PaddedHeight;
    st.FilterLength = s.FilterLength;
    st.DetectionLength = s.DetectionLength;
    st.WindowWidth = s.WindowWidth;
    st.WindowHeight = s.WindowHeight;
    return st;
}
