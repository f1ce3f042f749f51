// The engine's defect apply operations: the defect correction of one frame by the correction
// methods' own drivers or through the algorithm library's defect correction, and the host's
// on-demand defect correction.
#include "engine/calibration/CCalibration.h"
#include "platform/Clock.h"

namespace {

// Hands back a timer that is already running. FinishDefectApply ends it, so the measured span
// covers the correction call itself and not the argument checks before it.
PerfTimer StartedTimer()
{
    PerfTimer timer;
    timer.Frequency = static_cast<int64_t>(platform::PerfFrequency());
    timer.Begin();
    return timer;
}

} // namespace

// Config.Defect.EnableDoDefectByLibrary picks the route: when set, the arguments are packed into a
// request for ApplyDefectByLibrary, otherwise Methods->CorrectDefects works on the frame directly.
// Both routes end in FinishDefectApply on success.
int CCalibration::ApplyDefect(uint16_t* frame, bool doLines, bool skipPoints, bool useLineMatching, ImageInfo* info)
{
    // A road that is not ready counts as success: the caller gets ErrOk with the frame untouched.
    if (!RoadReady())
        return ErrOk;
    if (Config.Defect.EnableDoDefectByLibrary) {
        DefectApplyRequest request;
        request.Frame = frame;
        request.Refresh = 0;
        // The sense flips here: skipPoints == true becomes DoPoints 0, while doLines and
        // useLineMatching keep theirs.
        request.DoPoints = skipPoints ? 0 : 1;
        request.MarkTemplateLines = 1;
        request.DoLines = doLines ? 1 : 0;
        request.UseLineMatching = useLineMatching ? 1 : 0;
        request.ExposureLine = FreeSyncExpLine;
        request.ExposureStatus = FreeSyncExpStatus;
        return ApplyDefectByLibrary(&request, info);
    }
    // Missing defect data is tolerated as long as the exposure status is not negative: with no
    // data, status -1 fails here and status 0 goes on.
    if (frame == nullptr || (Methods->DefectData() == nullptr && FreeSyncExpStatus < 0)) {
        Log.warn("Failed to apply defect calibration.");
        return ErrFailed;
    }
    if (Permitted(PermissionBits::GhostTest))
        Log.debug("To apply defect calibration(ExpLine:%d,ExpStatus:%d).", FreeSyncExpLine, FreeSyncExpStatus);
    else
        Log.debug("To apply defect calibration.");
    PerfTimer timer = StartedTimer();
    const int r =
        Methods->CorrectDefects(frame, FreeSyncExpLine, FreeSyncExpStatus, doLines, skipPoints, useLineMatching);
    if (r != ErrOk) {
        Log.warn("Failed to apply defect calibration(error:%d)!", r);
        return r;
    }
    FinishDefectApply(frame, info, timer);
    return ErrOk;
}

int CCalibration::ApplyDefectByLibrary(DefectApplyRequest* request, ImageInfo* info)
{
    if (!RoadReady())
        return ErrOk;
    // This flag only selects the log text; Methods->ApplyDefect is called either way.
    const bool byLibrary = Config.Defect.EnableDoDefectByLibrary && Library;
    const DefectApplyRequest* q = request;
    // The request is logged before it is validated, so each field falls back to 0 when the request
    // is null.
    Log.debug("To apply defect calibration(%s%d,%d,%d,%d,%d,%d,%d,%d).", byLibrary ? "library," : "",
              q != nullptr ? q->Refresh : 0, q != nullptr ? q->DoPoints : 0, q != nullptr ? q->MarkTemplateLines : 0,
              q != nullptr ? q->DoLines : 0, q != nullptr ? q->UseLineMatching : 0, q != nullptr ? q->ExposureLine : 0,
              q != nullptr ? q->ExposureStatus : 0,
              q != nullptr && q->AecLines != nullptr ? static_cast<int>(q->AecLines->size()) : 0);
    if (q == nullptr || q->Frame == nullptr || (Methods->DefectData() == nullptr && q->ExposureStatus < 0)) {
        Log.warn("Failed to apply defect calibration.");
        return ErrFailed;
    }
    PerfTimer timer = StartedTimer();
    const int r = Methods->ApplyDefect(q);
    if (r != ErrOk) {
        Log.warn("Failed to apply defect calibration(error:%d)!", r);
        return r;
    }
    FinishDefectApply(q->Frame, info, timer);
    return ErrOk;
}

int CCalibration::ApplyDefectDefault(uint16_t* frame, bool doLines, bool skipPoints, bool useLineMatching)
{
    return ApplyDefect(frame, doLines, skipPoints, useLineMatching, nullptr);
}

// Shared tail of both apply routes, reached only after a successful correction. The time is
// recorded even without an ImageInfo, but the option flag and the step image both need one.
void CCalibration::FinishDefectApply(const uint16_t* frame, ImageInfo* info, PerfTimer& timer)
{
    Log.debug("Applied defect calibration.");
    timer.End();
    AddTimeStatistic(TimeDoDefect, QpcElapsedMs(timer));
    if (info == nullptr)
        return;
    // The frame is reported as defect corrected only if defect data is loaded, no generation is
    // running and the host's option has the AppliedDefect bit. The OR keeps bits already set by
    // other corrections.
    if (Methods->DefectData() != nullptr && CurrentGenerationKind == GenerationNone &&
        (static_cast<uint32_t>(GetParam(HostParamId::FrameCorrectOption, 0)) & AppliedDefect) != 0)
        info->ActualCorrectOption |= AppliedDefect;
    if (SaveStepImages)
        SaveStepImage(frame, L"defect", static_cast<uint16_t>(info->ImageType));
}

int CCalibration::ApplyDefectOnDemand(uint16_t* image, uint32_t expLine)
{
    return Log.Guard("Failed to apply defect calibration(error:%d,exception:%s)!", ErrFailed, [&]() -> int {
        // Methods is checked here because the next step dereferences it.
        if (image == nullptr || !Methods) {
            Log.warn("Failed to apply defect calibration.");
            return ErrInvalidArgument;
        }
        bool loadedHere = false;
        if (Methods->DefectData() == nullptr) {
            const int r = LoadDefectTemplates();
            if (r != ErrOk) {
                Log.warn("Failed to load defect template and apply defect calibration.");
                return r;
            }
            loadedHere = true;
        }
        // The defect apply reads the exposure line from FreeSyncExpLine.
        const int32_t kept = FreeSyncExpLine;
        FreeSyncExpLine = static_cast<int32_t>(expLine);
        // With these arguments points are corrected and lines are not. No ImageInfo is passed, so
        // no flag is set and no step image is saved.
        const int r = ApplyDefectDefault(image, false, false, false);
        // The member is shared with ApplyDefect's other callers, so the previous line is put back
        // whether or not the correction succeeded.
        FreeSyncExpLine = kept;
        // Templates that were loaded before the call stay loaded; only those this call brought in
        // are released.
        if (loadedHere)
            UnloadDefectTemplate();
        return r;
    });
}
