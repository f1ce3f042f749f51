// Set-up, release and read-back of the process-wide grid-removal state.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <thread>

#include "engine/kernels/Lanes.h"
#include "filters/gridremoval/GridLines.h"
#include "filters/gridremoval/GridRemovalState.h"
#include "filters/gridremoval/GridWavelet.h"

using kernels::ResolveLaneCount;

namespace gridremoval {

// Builds, tears down and reports the one state that the grid-removal filters share.
// InitGridRemoval holds StateMutex while SetUp drops the previous buffers, works out the geometry
// and transform lengths, then allocates the lanes, plans and shared buffers. Ready becomes 1 only
// as the last step, so an early return or an exception leaves it 0. State() takes no lock itself;
// the entry points here lock StateMutex before calling it.
GridRemovalState& State()
{
    static GridRemovalState state;
    return state;
}

// Not recursive, so SetUp and ReleaseState, which run with it held, must not lock it again.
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
    s.GainTable.Reset();
    s.WorkImage.Reset();
    s.SmoothImage.Reset();
    s.WaveletBuffer.Reset();
    s.WaveletGain.Reset();
    s.Lanes.clear();
    s.Lanes.shrink_to_fit();
    // The count goes back to 1 although Lanes is now empty, so it is no proof that a lane exists.
    // Params, geometry, Direction and Peaks are left as they were.
    s.LaneCount = 1;
    s.Ready = 0;
    s.DetectionDone = 0;
}

// n elements into buf; false when n > 0 and the allocation failed.
template <typename T>
bool Allocate(FftBuffer<T>& buf, int64_t n)
{
    buf = FftBuffer<T>(static_cast<size_t>(n));
    // A request for 0 elements succeeds with an empty buffer, which is how SetUp skips optional
    // buffers.
    return n == 0 || !buf.empty();
}

// As Allocate, zero-filled: the lines of a batch that a frame does not fill still enter the batched
// transforms.
template <typename T>
bool AllocateZeroed(FftBuffer<T>& buf, int64_t n)
{
    if (!Allocate(buf, n))
        return false;
    if (!buf.empty())
        std::memset(static_cast<void*>(buf.data()), 0, buf.size() * sizeof(T));
    return true;
}

// Lanes beyond this share the frame's lines too finely to pay for their buffers.
constexpr int32_t kMaxLanes = 64;

int32_t LaneCountOf(const GridLanes& lanes, int32_t frameWidth, int32_t frameHeight)
{
    const int64_t pixels = int64_t{frameWidth} * frameHeight;
    // The pixel count is capped before narrowing: 50000 x 50000 gives 2500000000, which is passed
    // on as 2147483647.
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(pixels, std::numeric_limits<int32_t>::max()));
    const int32_t count =
        ResolveLaneCount(lanes.AutoLanes, lanes.Lanes, n, static_cast<int32_t>(std::thread::hardware_concurrency()));
    // hardware_concurrency may return 0. The lower bound of 1 also guarantees the lane 0 on which
    // SetUp makes its plans.
    return std::clamp(count, 1, kMaxLanes);
}

// The Hann taper of a window row: 0.5 * (1 - cos(2 pi (i + 1) / (n + 1))), never 0 at the ends.
void FillTaper(float* taper, int32_t n)
{
    // For n = 3 the cosine is taken at 1/4, 2/4 and 3/4 of a turn, giving 0.5, 1, 0.5.
    for (int32_t i = 0; i < n; ++i)
        taper[i] = static_cast<float>(0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * (i + 1) / (n + 1.0))));
}

int SetUp(GridRemovalState& s, const GridRemovalParams& params, int frameWidth, int frameHeight, const GridLanes& lanes)
{
    s.Params = params;
    s.LaneSettings = lanes;
    // An alias, so the defaults filled in below are stored and show up in the reported Params.
    GridRemovalParams& p = s.Params;
    // Only negative values ask for the default; 0 is kept as given.
    if (p.LineRange < 0)
        p.LineRange = p.Mode < 4 ? 4096 : 1024;
    s.DetectionDone = 0;
    if (p.BufferSize < 0)
        p.BufferSize = 32;
    // Runs before any check, so a refused call also discards the earlier set-up.
    ReleaseState(s);

    // Geometry. Negative margins, or margins that leave no processed area, are refused.
    if (frameWidth <= 0 || frameHeight <= 0 || p.MarginLeft < 0 || p.MarginRight < 0 || p.MarginTop < 0 ||
        p.MarginBottom < 0)
        return kGridSetupNoArea;
    // Taken in 64 bits so that large margins cannot wrap around to a positive size.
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
    // The border lies on both sides: an area 1848 wide with BufferSize 32 pads to 1912, or stays
    // 1848 when BorderMethod is 0.
    const int64_t paddedWidth = areaWidth + 2 * border;
    const int64_t paddedHeight = areaHeight + 2 * border;
    const int64_t filterLength = std::max({paddedWidth, paddedHeight, int64_t{p.LineRange}});
    // Must precede the narrowing casts below, which rely on the lengths fitting in 32 bits.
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
    // Both comparisons are strict. With LineRange 1024, a 2048 x 1500 region gets a 1024 x 1024
    // window, while 2048 x 1000 is used whole.
    const bool square = !fullLengthDetection && p.LineRange < regionWidth && p.LineRange < regionHeight;
    s.WindowWidth = square ? p.LineRange : regionWidth;
    s.WindowHeight = square ? p.LineRange : regionHeight;
    // The extra empty() tests catch a window of size 0, as LineRange 0 gives with a square window,
    // since Allocate reports that as success.
    if (!Allocate(s.RowTaper, s.WindowWidth) || !Allocate(s.ColumnTaper, s.WindowHeight) || s.RowTaper.empty() ||
        s.ColumnTaper.empty()) {
        ReleaseState(s);
        return kGridSetupNoWindows;
    }
    FillTaper(s.RowTaper.data(), s.WindowWidth);
    FillTaper(s.ColumnTaper.data(), s.WindowHeight);

    const int32_t nf = s.FilterLength;
    const int32_t nd = s.DetectionLength;
    const bool wavelets = UsesWavelets(p.Mode);
    const bool detail = p.Mode >= 12;
    // The detail modes clear the lowest bit, so 1849 becomes 1848; SuppressGridWaveletDetail works
    // on even lengths and leaves the odd sample alone.
    s.WaveletWidth = !wavelets ? 0 : detail ? s.AreaWidth & ~1 : s.AreaWidth;
    s.WaveletHeight = !wavelets ? 0 : detail ? s.AreaHeight & ~1 : s.AreaHeight;
    const int32_t longest = std::max(s.WaveletWidth, s.WaveletHeight);
    s.RealPitch = BatchPitch<float>(nf);
    // A real transform of nf samples has nf / 2 + 1 distinct bins, for example 5 for 8 samples.
    s.BinPitch = BatchPitch<fftwf_complex>(nf / 2 + 1);
    s.RealPitchD = wavelets ? BatchPitch<double>(longest) : 0;
    s.BinPitchD = wavelets ? BatchPitch<fftw_complex>(longest / 2 + 1) : 0;

    // One work set per lane.
    s.LaneCount = LaneCountOf(s.LaneSettings, s.FrameWidth, s.FrameHeight);
    s.Lanes = std::vector<GridLane>(static_cast<size_t>(s.LaneCount));
    // The filter length must match the bank the suppression uses, Sym20 for detail and Sym5 for
    // band, because it sizes each lane's scratch.
    const int32_t taps = detail ? Sym20Bank().length : Sym5Bank().length;
    bool ok = true;
    for (GridLane& lane : s.Lanes) {
        // After one failure, ok short-circuits the allocations of the remaining lanes.
        ok = ok && AllocateZeroed(lane.Real, int64_t{kBatchLines} * s.RealPitch) &&
             AllocateZeroed(lane.Bins, int64_t{kBatchLines} * s.BinPitch) &&
             Allocate(lane.Tile, kTileColumns * static_cast<int64_t>(TilePitch<uint16_t>(s.FrameHeight))) &&
             Allocate(lane.Spectra, 2 * int64_t{nd / 2});
        if (ok && wavelets)
            ok = AllocateZeroed(lane.RealD, int64_t{kBatchLines} * s.RealPitchD) &&
                 AllocateZeroed(lane.BinsD, int64_t{kBatchLines} * s.BinPitchD) &&
                 Allocate(lane.WaveletScratch, WaveletScratchSize(std::max(s.AreaWidth, s.AreaHeight), taps));
    }

    // The batched plans, made on lane 0's buffers; every lane executes them on its own.
    if (ok) {
        GridLane& l0 = s.Lanes.front();
        s.NotchForward =
            FftPlan<float>::ForwardMany(nf, kBatchLines, l0.Real.data(), s.RealPitch, l0.Bins.data(), s.BinPitch);
        s.NotchInverse =
            FftPlan<float>::InverseMany(nf, kBatchLines, l0.Bins.data(), s.BinPitch, l0.Real.data(), s.RealPitch);
        // Fits the buffers and pitches made for nf, because FilterLength is at least LineRange and
        // so nd never exceeds nf.
        s.DetectionForward =
            FftPlan<float>::ForwardMany(nd, kBatchLines, l0.Real.data(), s.RealPitch, l0.Bins.data(), s.BinPitch);
        ok = !s.NotchForward.empty() && !s.NotchInverse.empty() && !s.DetectionForward.empty();
        if (ok && wavelets) {
            auto forward = [&](int32_t n) {
                return FftPlan<double>::ForwardMany(n, kBatchLines, l0.RealD.data(), s.RealPitchD, l0.BinsD.data(),
                                                    s.BinPitchD);
            };
            auto inverse = [&](int32_t n) {
                return FftPlan<double>::InverseMany(n, kBatchLines, l0.BinsD.data(), s.BinPitchD, l0.RealD.data(),
                                                    s.RealPitchD);
            };
            // Rows and columns are both planned because the detail filter picks between them by
            // Direction when it runs. They share pitches sized for the longer side.
            s.RowForward = forward(s.WaveletWidth);
            s.RowInverse = inverse(s.WaveletWidth);
            s.ColumnForward = forward(s.WaveletHeight);
            s.ColumnInverse = inverse(s.WaveletHeight);
            ok = !s.RowForward.empty() && !s.RowInverse.empty() && !s.ColumnForward.empty() && !s.ColumnInverse.empty();
        }
    }
    // Only the band filter keeps row coefficients here, four floats per row in each quad. An area
    // 1848 wide has 231 strips and, with 10 taps, needs 232 quads. WaveletGain takes the longer
    // side so that it serves either direction.
    if (ok && wavelets)
        ok = Allocate(s.WaveletBuffer,
                      detail ? 0 : int64_t{BandQuadCount(s.AreaWidth, Sym5Bank().length)} * 4 * s.AreaHeight) &&
             Allocate(s.WaveletGain, longest);

    if (ok) {
        // Each factor is at most kMaxLineLength, so the product fits in 64 bits.
        const int64_t paddedArea = paddedWidth * paddedHeight;
        const bool guard = p.RingingMethod != 0;
        ok = Allocate(s.SpectrumSums, 4 * int64_t{nd / 2}) && Allocate(s.GainTable, nf / 2) &&
             Allocate(s.WorkImage, guard ? paddedArea : 0) && Allocate(s.SmoothImage, guard ? paddedArea : 0);
        // The sums start from zero; the buffer is empty when nd is below 2.
        if (ok && !s.SpectrumSums.empty())
            std::memset(s.SpectrumSums.data(), 0, s.SpectrumSums.size() * sizeof(float));
    }
    // Covers every allocation and plan failure since the tapers, so no partly built set survives.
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

int InitGridRemoval(const GridRemovalParams& params, int frameWidth, int frameHeight, const GridLanes& lanes)
{
    std::lock_guard<std::mutex> lock(StateMutex());
    GridRemovalState& s = State();
    try {
        // Exceptions, such as a failed allocation of the lane vector, end in the handler below,
        // which releases what was built and reports a lack of resources.
        return SetUp(s, params, frameWidth, frameHeight, lanes);
    } catch (...) {
        ReleaseState(s);
        return kGridSetupNoResources;
    }
}

// Can be repeated, as releasing an already released state only resets it again. InitGridRemoval
// must run before the state is ready once more.
void ReleaseGridRemoval() noexcept
{
    std::lock_guard<std::mutex> lock(StateMutex());
    ReleaseState(State());
}

// Copies everything under one lock, so the fields cannot mix two set-ups running on other threads.
GridRemovalStatus GetGridRemovalStatus()
{
    std::lock_guard<std::mutex> lock(StateMutex());
    const GridRemovalState& s = State();
    GridRemovalStatus st;
    st.Ready = s.Ready == 1;
    st.DetectionDone = s.DetectionDone != 0;
    // Set-up does not clear Direction or Peaks, so they may stem from an earlier detection while
    // DetectionDone is false.
    st.Direction = s.Direction;
    st.Peaks = s.Peaks;
    st.Params = s.Params;
    // A set-up refused for its margins returns before writing the geometry, so these values can be
    // older than Params; check Ready first.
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
    st.LaneCount = s.LaneCount;
    return st;
}
