// Generation progress, the release of generation data, the too-high pixel check, the refusal of the
// unsupported operations and the held-frame flag.
#include <algorithm>
#include <cstdint>

#include "engine/calibration/CCalibration.h"
#include "engine/defect/FrameArea.h"
#include "generation/DosePointFlags.h"

using defect::FrameArea;
using generation::CountDosePointFlags;

namespace {

// Limits a 64-bit count to the range of the host's 32-bit parameters: 3000000000 becomes
// 2147483647 and does not wrap to a negative number.
int32_t ClampToI32(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

} // namespace

// Publishes how many frames each kind of generation needs and sets the done counters to 0. Without
// a callback it returns before changing anything, so the pre-offset total is not refreshed either.
int CCalibration::InitGenerationProgress()
{
    if (Callback == nullptr)
        return ErrWrongState;
    ModeValues.PreOffsetTotalFrames =
        Config.Modes.DynamicActive ? Config.PreOffsetTotalFrames_dynamic : Config.PreOffsetTotalFrames;
    const int64_t doses = ModeValues.DoseCount;
    const int64_t highest = ModeValues.FramesOfHighestDose;
    // One frame for each dose except the highest, which takes its own number: 5 doses with 8
    // frames at the highest give 8 - 1 + 5 = 12. In paired mode each frame counts twice: (8 + 5) *
    // 2 - 2 = 24.
    const int64_t defectFrames = IsPairedFrameMode() ? (highest + doses) * 2 - 2 : highest - 1 + doses;
    SetParam(HostParamId::PreOffsetFramesNeeded, ModeValues.PreOffsetTotalFrames);
    SetParam(HostParamId::PreOffsetFramesDone, 0);
    SetParam(HostParamId::GainFramesNeeded,
             ClampToI32(static_cast<int64_t>(ModeValues.MaxGainPoints) * ModeValues.MaxGainFramesInPoint));
    SetParam(HostParamId::GainFramesDone, 0);
    SetParam(HostParamId::DefectFramesNeeded, ClampToI32(defectFrames));
    SetParam(HostParamId::DefectFramesDone, 0);
    SetParam(HostParamId::ReservedProgress1, 0);
    SetParam(HostParamId::ReservedProgress2, 0);
    return ErrOk;
}

void CCalibration::ReleaseGenerationData()
{
    Generation.ReleaseFrameSum();
    DestoryGenGainData();
    Generation.ReleaseDosePointFlags();
}

// Recounts the dose point flags on each call and publishes the result, so clearing a flag lowers
// the number as well.
int CCalibration::PublishDefectProgress()
{
    if ((State != StateGenerationPrepared && State != StateTemplateGenerated) ||
        CurrentGenerationKind != GenerationDefect)
        return ErrWrongState;
    const int64_t done = CountDosePointFlags(Generation.DosePointFlags, DefectSelections());
    SetParam(HostParamId::DefectFramesDone, ClampToI32(done));
    return ErrOk;
}

// Refuses a frame in which too many pixels lie above the hard maximum. Only the used area inside
// the frame is counted, and an empty area passes.
int CCalibration::CheckTooHighPixels(const uint16_t* frame)
{
    if (State == StateUninitialized)
        return ErrWrongState;
    if (frame == nullptr)
        return ErrInvalidArgument;
    const FrameArea area = FrameArea::Of(Width, Height, Config.NonFullField.NffDummyInFrame);
    if (area.Empty())
        return ErrOk;
    // The larger of one percent of the area and the configured count: an area of 1000 x 1000
    // tolerates at least 10000 such pixels.
    const int64_t limit =
        std::max<int64_t>(int64_t{area.Columns()} * area.Rows() / 100, Config.Defect.MaxCountOfTooHigh);
    const int32_t level = FindDefect.HardCutMax[0][0];
    int64_t count = 0;
    for (int32_t y = area.y0; y < area.y1; ++y) {
        const uint16_t* row = frame + static_cast<size_t>(y) * static_cast<size_t>(Width);
        // Counted per row so the loop vectorises; the limit is tested once a row.
        for (int32_t x = area.x0; x < area.x1; ++x)
            count += row[x] > level ? 1 : 0;
        if (count > limit)
            return ErrTooManyHighPixels;
    }
    return ErrOk;
}

// Lag templates and the most-gain path are not supported: one alarm line and ErrNotSupported.
int CCalibration::RefuseUnsupported(const char* failureLine) noexcept
{
    // The method is noexcept, so an exception from the logging would end the program if it were
    // not caught here.
    try {
        return Fail(failureLine, ErrNotSupported);
    } catch (...) {
        return ErrNotSupported;
    }
}

// The path buffer is left untouched.
int CCalibration::GetMostGainTemplatePath(wchar_t* /*path*/)
{
    return RefuseUnsupported("Failed to retrieve the path of most-gain template(error:%d)!");
}

// Only the flag is dropped; the pixels in HeldLightFrame stay.
void CCalibration::ClearLightFrameHeld()
{
    LightFrameHeld = false;
}
