#pragma once
// The process-wide state of the grid-removal filter, the mode table and the stages that the entry
// points dispatch to. Internal to the filter (and its tests); every stage runs with the state
// mutex held, and spreads its lines over the lanes of the set-up.
#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "filters/gridremoval/FftwPlan.h"
#include "filters/gridremoval/GridLines.h"
#include "filters/gridremoval/GridRemoval.h"

namespace gridremoval {

inline constexpr int kPeakSlots = 6;       // entries of Peaks
inline constexpr int kCandidateSlots = 32; // candidate peaks per direction of the score detection
inline constexpr int kTileColumns = 32;    // column lines moved through a tile at once

enum class DefaultsGroup : uint8_t { None, Line, Fine, General };
enum class Detection : uint8_t { FixedPeaks, Spread, Score };
enum class Region : uint8_t { Area, Frame };
enum class Suppression : uint8_t { Notch, GuardedNotch, WaveletBand, WaveletDetailRatio, WaveletDetailGauss };

// What a mode selects: its group of defaults, its detection and the region that the detection
// analyses, and its suppression filter.
struct ModeTraits {
    DefaultsGroup defaults;
    Detection detection;
    Region region;
    Suppression suppression;
};

// Modes 0 .. 19 as tabulated; any other value (20 and above, negative) as mode 4.
ModeTraits TraitsOf(int8_t mode);

// Modes 8 .. 19 use the double-precision wavelet filters.
inline bool UsesWavelets(int8_t mode)
{
    return mode >= 8 && mode <= 19;
}

// Columns left .. left+width-1 and rows top .. top+height-1 of the frame.
struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// Elements from one line of a batch to the next: n rounded up to whole 64-byte cache lines, so
// that every line of a batch keeps the alignment of the first.
template <typename T>
inline int32_t BatchPitch(int32_t n)
{
    constexpr int32_t kPerLine = static_cast<int32_t>(64 / sizeof(T));
    return (n + kPerLine - 1) / kPerLine * kPerLine;
}

// The work buffers of one lane. The lanes of a frame take disjoint lines; each works only in its
// own buffers and runs the state's batched plans on them.
struct GridLane {
    FftBuffer<float> Real;           // kBatchLines lines of RealPitch: detection and notch lines
    FftBuffer<fftwf_complex> Bins;   // kBatchLines lines of BinPitch
    FftBuffer<uint16_t> Tile;        // kTileColumns column lines of up to H pixels, TilePitch apart
    FftBuffer<float> Spectra;        // this lane's row and column magnitude sums, ND/2 each
    FftBuffer<double> RealD;         // wavelet filters: kBatchLines lines of RealPitchD
    FftBuffer<fftw_complex> BinsD;   // kBatchLines lines of BinPitchD
    FftBuffer<float> WaveletScratch; // a row's component and its scratch, or a strip's coefficients
    bool Guarded = false;            // the ringing guard replaced a local mean in this lane's lines
};

struct GridRemovalState {
    GridRemovalParams Params{}; // the set-up's copy; the entry points complete its defaults
    int32_t Ready = 0;          // 1 after a complete set-up
    uint8_t DetectionDone = 0;  // peaks detected or fixed since the last set-up
    GridDirection Direction = GridDirection::None;
    std::array<float, kPeakSlots> Peaks{-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};

    int32_t FrameWidth = 0;  // W
    int32_t FrameHeight = 0; // H
    int32_t AreaLeft = 0;    // processed area
    int32_t AreaTop = 0;
    int32_t AreaWidth = 0;       // W'
    int32_t AreaHeight = 0;      // H'
    int32_t PaddedWidth = 0;     // Wp: W' extended by the notch border
    int32_t PaddedHeight = 0;    // Hp
    int32_t FilterLength = 0;    // NF
    int32_t DetectionLength = 0; // ND
    int32_t WindowWidth = 0;     // Wl
    int32_t WindowHeight = 0;    // Hl
    int32_t WaveletWidth = 0;    // We: row transform length of the wavelet filters
    int32_t WaveletHeight = 0;   // He: column transform length

    // Lanes: the pair and pool key of the set-up, the lanes they give and one work set per lane.
    GridLanes LaneSettings{};
    int32_t LaneCount = 1;
    std::vector<GridLane> Lanes;
    int32_t RealPitch = 0;  // BatchPitch<float>(NF)
    int32_t BinPitch = 0;   // BatchPitch<fftwf_complex>(NF/2 + 1)
    int32_t RealPitchD = 0; // BatchPitch<double>(max(We, He))
    int32_t BinPitchD = 0;  // BatchPitch<fftw_complex>(max(We, He)/2 + 1)

    // Detection. Every row of a detection window is the same Hann taper, so one row of each is
    // kept; the window entry j * Wl + i is taper[(j * Wl + i) % Wl].
    FftBuffer<float> RowTaper;     // Wl
    FftBuffer<float> ColumnTaper;  // Hl
    FftBuffer<float> SpectrumSums; // 4 arrays of ND/2: rows, columns, rows/columns, columns/rows
    // Notch filters.
    FftBuffer<float> GainTable; // NF/2
    int32_t GainFrom = 0;       // the bins of GainTable whose gain is not 1: GainFrom .. GainTo-1
    int32_t GainTo = 0;
    FftBuffer<uint16_t> WorkImage; // Wp * Hp extended lines: ringing guard only
    FftBuffer<float> SmoothImage;  // Wp * Hp local means: ringing guard only
    // Wavelet filters.
    FftBuffer<float> WaveletBuffer; // band: the row components of the processed area, by strips
    FftBuffer<double> WaveletGain;  // max(We, He)

    // Batched plans over kBatchLines lines of the lane buffers' layout, made on lane 0's buffers.
    FftPlan<float> NotchForward;     // NF, Real -> Bins
    FftPlan<float> NotchInverse;     // NF, Bins -> Real
    FftPlan<float> DetectionForward; // ND, Real -> Bins
    FftPlan<double> RowForward;      // We, RealD -> BinsD
    FftPlan<double> RowInverse;
    FftPlan<double> ColumnForward; // He
    FftPlan<double> ColumnInverse;

    Rect Area() const { return {AreaLeft, AreaTop, AreaWidth, AreaHeight}; }
    Rect Frame() const { return {0, 0, FrameWidth, FrameHeight}; }
    // Ready, with a detection that decided a direction: the suppression filters' precondition.
    bool CanSuppress() const
    {
        return Ready == 1 && DetectionDone != 0 &&
               (Direction == GridDirection::Rows || Direction == GridDirection::Columns);
    }
};

// The process's filter state and the mutex that serialises every entry point.
GridRemovalState& State();
std::mutex& StateMutex();

// Writes the defaults of the mode's group into every negative field of p and limits MaxPeaks to
// kPeakSlots and DeputyPeaks to kCandidateSlots.
void CompleteModeDefaults(GridRemovalParams& p);

// Detection (GridRemoval_Detect.cpp). Both do nothing unless the filter is ready, the frame is
// given and frameKind is not 0; both then decide Direction, and set Peaks and DetectionDone while
// no detection is done yet or Independent is set.
void DetectGridPeaksBySpread(GridRemovalState& s, int frameKind, const uint16_t* frame, const Rect& region);
void DetectGridPeaksByScore(GridRemovalState& s, int frameKind, const uint16_t* frame, const Rect& region);

// One candidate slot of the score detection: a bin and its value.
struct ScoreCandidate {
    int32_t index = 0;
    float value = 0.0f;
};

// Runs the candidate slots 0 .. slotCount-1 of one direction over the spectrum S of h bins (mask:
// h bytes of work) and returns the direction's score: the sum of the left and right slope ratios
// of the candidates that pass. The left ratio of a candidate v at bin p averages
// S[max(0, p - LeftSlope)] .. S[p-1], the right one S[p+1] .. S[min(h-1, p + RightSlope)].
float ScoreDirection(const GridRemovalParams& p, const float* S, int32_t h, uint8_t* mask, ScoreCandidate* slots,
                     int32_t slotCount);

// Suppression of the processed area in place (GridRemoval_Notch.cpp, GridRemoval_Wavelet.cpp).
// Each does nothing unless CanSuppress() holds and the frame is given.
void SuppressGridNotch(GridRemovalState& s, uint16_t* frame);
void SuppressGridNotchGuarded(GridRemovalState& s, uint16_t* frame);
void SuppressGridWaveletBand(GridRemovalState& s, uint16_t* frame);
void SuppressGridWaveletDetail(GridRemovalState& s, uint16_t* frame, bool ratioNotch);

} // namespace gridremoval
