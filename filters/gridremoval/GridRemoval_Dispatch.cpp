// The mode table, the defaults of each mode and the two entry points that run a frame through the
// detection and suppression of the mode.
#include <cmath>

#include "filters/gridremoval/GridRemovalState.h"

namespace gridremoval {

// Runs a frame through the detection and suppression that its mode selects, on state shared by the
// whole process. Both entry points take the state mutex, admit the frame, write missing defaults
// into the stored parameters and detect; ApplyGridRemoval then also filters the frame in place.
// Peaks found on a template stay in the state, so later frames reuse them unless Independent is
// set. A complete set-up must come first.
ModeTraits TraitsOf(int8_t mode)
{
    using D = DefaultsGroup;
    using Det = Detection;
    using R = Region;
    using S = Suppression;
    // The position of a row is its mode number, so inserting or reordering rows changes what
    // existing modes do.
    static constexpr ModeTraits kModes[20] = {
        {D::General, Det::Score, R::Area, S::GuardedNotch},       // 0
        {D::Line, Det::Spread, R::Area, S::GuardedNotch},         // 1
        {D::Line, Det::Spread, R::Area, S::Notch},                // 2
        {D::General, Det::Score, R::Area, S::Notch},              // 3
        {D::General, Det::Score, R::Area, S::GuardedNotch},       // 4
        {D::Line, Det::Spread, R::Area, S::GuardedNotch},         // 5
        {D::Line, Det::Spread, R::Area, S::Notch},                // 6
        {D::General, Det::Score, R::Area, S::Notch},              // 7
        {D::None, Det::FixedPeaks, R::Area, S::WaveletBand},      // 8
        {D::General, Det::Score, R::Area, S::WaveletBand},        // 9
        {D::Fine, Det::Score, R::Frame, S::WaveletBand},          // 10
        {D::Fine, Det::Spread, R::Frame, S::WaveletBand},         // 11
        {D::Fine, Det::Spread, R::Frame, S::WaveletDetailRatio},  // 12
        {D::Fine, Det::Spread, R::Frame, S::WaveletDetailGauss},  // 13
        {D::Fine, Det::Spread, R::Area, S::WaveletDetailRatio},   // 14
        {D::Fine, Det::Spread, R::Area, S::WaveletDetailGauss},   // 15
        {D::Fine, Det::Score, R::Area, S::WaveletDetailRatio},    // 16
        {D::Fine, Det::Score, R::Area, S::WaveletDetailGauss},    // 17
        {D::General, Det::Score, R::Area, S::WaveletDetailRatio}, // 18
        {D::General, Det::Score, R::Area, S::WaveletDetailGauss}, // 19
    };
    return mode >= 0 && mode < 20 ? kModes[mode] : kModes[4];
}

namespace {

// Zero is kept as a caller's choice, and so is NaN, which is not below 0. T is deduced from both
// arguments, so int8_t fields must name it: a plain literal is an int.
template <typename T>
void DefaultIfNegative(T& field, T value)
{
    if (field < 0)
        field = value;
}

} // namespace

// Filled fields are no longer negative, so repeating the call changes nothing, but they would also
// survive a later change of Mode in the same p.
void CompleteModeDefaults(GridRemovalParams& p)
{
    switch (TraitsOf(p.Mode).defaults) {
    case DefaultsGroup::Line:
        DefaultIfNegative<int8_t>(p.MaxPeaks, 1);
        // The first bin searched: with ND = 2048, bin 220 is 220 / 2048 = 0.107 cycles per pixel.
        // The spread search decides no direction if ND/2 is 220 or less.
        DefaultIfNegative(p.ScratchLine, 220);
        DefaultIfNegative(p.MarginZone, 143);
        break;
    case DefaultsGroup::Fine:
        DefaultIfNegative<int8_t>(p.MaxPeaks, 1);
        DefaultIfNegative(p.ScratchLine, 51);
        DefaultIfNegative(p.MarginZone, 36);
        break;
    case DefaultsGroup::General:
        DefaultIfNegative<int8_t>(p.MaxPeaks, 1);
        DefaultIfNegative(p.ScratchLine, 410);
        DefaultIfNegative(p.MarginZone, 131);
        DefaultIfNegative<int8_t>(p.DeputyPeaks, 8);
        // A NaN would make every "below MinRatio" test of the score detection false and let weak
        // candidates through.
        if (p.MinRatio < 0.0 || std::isnan(p.MinRatio))
            p.MinRatio = 2.0;
        // 20 blocks of 64 span 1280 bins; a spectrum no longer than that takes its level from the
        // last 64 bins alone.
        DefaultIfNegative(p.BlankUnitSize, 64);
        DefaultIfNegative(p.BlankUnitCnt, 20);
        DefaultIfNegative(p.LeftSlope, 100);
        DefaultIfNegative(p.RightSlope, 100);
        break;
    case DefaultsGroup::None: break;
    }
    // Peaks holds six entries and the score detection 32 candidates.
    if (p.MaxPeaks > kPeakSlots)
        p.MaxPeaks = kPeakSlots;
    if (p.DeputyPeaks > kCandidateSlots)
        p.DeputyPeaks = kCandidateSlots;
}

namespace {

void DetectOfMode(GridRemovalState& s, int frameKind, const uint16_t* frame)
{
    const ModeTraits t = TraitsOf(s.Params.Mode);
    const Rect region = t.region == Region::Frame ? s.Frame() : s.Area();
    switch (t.detection) {
    case Detection::FixedPeaks:
        // Two fixed grid frequencies in cycles per pixel, as a detection reports them: the grid at
        // 0.5 - 0.0996428579, and a second entry outside 0 .. 0.5 that notches nothing.
        s.Direction = GridDirection::Columns;
        s.Peaks[0] = 0.5f - 0.0996428579f;
        s.Peaks[1] = 0.5f - 0.903214276f;
        s.DetectionDone = 1;
        break;
    case Detection::Spread: DetectGridPeaksBySpread(s, frameKind, frame, region); break;
    case Detection::Score: DetectGridPeaksByScore(s, frameKind, frame, region); break;
    }
}

void SuppressOfMode(GridRemovalState& s, uint16_t* frame)
{
    GridRemovalParams& p = s.Params;
    switch (TraitsOf(p.Mode).suppression) {
    case Suppression::Notch:
        // The gain is 1 - exp(-d * d / DropRange): 0 at the peak and about 0.63 at d = 0.035. A
        // DropRange of 0 stays 0 and turns the notch off.
        DefaultIfNegative(p.DropRange, 0.00125);
        SuppressGridNotch(s, frame);
        break;
    case Suppression::WaveletBand: SuppressGridWaveletBand(s, frame); break;
    case Suppression::WaveletDetailRatio:
    case Suppression::WaveletDetailGauss:
        DefaultIfNegative(p.MagicNum, 60);
        SuppressGridWaveletDetail(s, frame, TraitsOf(p.Mode).suppression == Suppression::WaveletDetailRatio);
        break;
    case Suppression::GuardedNotch:
        DefaultIfNegative(p.DropRange, 0.00125);
        DefaultIfNegative(p.MagicNum, 13);
        // With a local mean of 1000, a sample from 1300 up starts the guard, and samples of 820 to
        // 1180 count as normal.
        DefaultIfNegative(p.SlopeRatio, 1.3f);
        DefaultIfNegative(p.SlopeLow, 0.82f);
        DefaultIfNegative(p.SlopeHigh, 1.18f);
        SuppressGridNotchGuarded(s, frame);
        break;
    }
}

// The common entry test: NotReady, OtherSize, or Done when the frame may be worked on.
GridRemovalResult Admit(const GridRemovalState& s, const void* frame, int frameWidth, int frameHeight)
{
    if (s.Ready != 1 || frame == nullptr)
        return GridRemovalResult::NotReady;
    // Pixels are addressed with FrameWidth as the stride, so another size would reach the wrong
    // ones.
    if (frameWidth != s.FrameWidth || frameHeight != s.FrameHeight)
        return GridRemovalResult::OtherSize;
    return GridRemovalResult::Done;
}

} // namespace
} // namespace gridremoval

using namespace gridremoval;

GridRemovalResult DetectGridOnTemplate(int frameKind, const uint16_t* frame, int frameWidth, int frameHeight)
{
    std::lock_guard<std::mutex> lock(StateMutex());
    GridRemovalState& s = State();
    // Tested here because the fixed-peaks detection does not look at frameKind.
    if (frameKind == 0)
        return GridRemovalResult::NotReady;
    const GridRemovalResult admitted = Admit(s, frame, frameWidth, frameHeight);
    if (admitted != GridRemovalResult::Done)
        return admitted;
    CompleteModeDefaults(s.Params);
    DetectOfMode(s, frameKind, frame);
    return GridRemovalResult::Done;
}

GridRemovalResult ApplyGridRemoval(uint16_t* frame, int frameWidth, int frameHeight)
{
    std::lock_guard<std::mutex> lock(StateMutex());
    GridRemovalState& s = State();
    const GridRemovalResult admitted = Admit(s, frame, frameWidth, frameHeight);
    if (admitted != GridRemovalResult::Done)
        return admitted;
    CompleteModeDefaults(s.Params);
    // Any kind but 0 lets detection run. Even when the peaks are kept, the spread and score
    // detections decide Direction anew from this frame.
    DetectOfMode(s, 1, frame);
    SuppressOfMode(s, frame);
    // Also returned when no direction was decided and the frame is unchanged.
    return GridRemovalResult::Done;
}
