// Synchronous correction of one frame: the AEC line records, then the portable core's road while a
// generic generation on that road is open, else the classic road of PushImage.
#include "engine/calibration/CCalibration.h"
#include "engine/calibration/OperationStep.h"
#include "portable/core/PortableImageInfo.h"
#include "portable/core/PortableResult.h"
#include "portable/core/TemplateKinds.h"

int CCalibration::ProcessImage(uint16_t* image, uint32_t bytes, ImageInfo* info, bool notify, bool keepInPlace)
{
    try {
        if (LacksPixels(image, bytes, info)) {
            // Refused: handed back once with ok false (a zeroed record when there is none).
            ImageInfo refused{};
            if (info != nullptr)
                refused = *info;
            Log.alarm("Failed to process image(error:%d,exception:%s)!", ErrInvalidArgument, "");
            Deliver(false, image, bytes, &refused, 0);
            return ErrInvalidArgument;
        }
        if (HandleAecRecord(image, bytes, info))
            return ErrOk;
        Log.debug("To process image(%d,%d,ImageType=%x,FrameNumber=%d,FrameIndexInGroup=%d,FramesInterval=%d,"
                  "FreeSyncExpStatus=%d,FreeSyncExpLine=%d,TftIndex=%d).",
                  static_cast<int32_t>(bytes), notify ? 1 : 0, info->ImageType, static_cast<int32_t>(info->FrameNumber),
                  static_cast<int32_t>(info->FrameIndexInGroup), info->FramesInterval, info->FreeSyncExpStatus,
                  info->FreeSyncExpLine, info->TftIndex);
        if (Portable && GenerationCopy && GenerationCopy->use_portable_pipeline != 0)
            return ProcessPortableImage(image, bytes, info, notify, keepInPlace);
        PushImage(image, bytes, info);
        Log.debug("Processed image.");
        return ErrOk;
    } catch (...) {
        return ErrFailed;
    }
}

int CCalibration::ProcessPortableImage(uint16_t* image, uint32_t bytes, ImageInfo* info, bool notify, bool keepInPlace)
{
    using namespace vexa_calib_portable;
    PortableImageInfo portableInfo;
    ToPortableImageInfo(&portableInfo, info);
    PortableImageResult result;
    // The core corrects a copy of its own when the frame goes back to the host and stays as it is.
    void* corrected = nullptr;
    const StepOutcome outcome = RunSteps([&] {
        const int r = ToSdkErrorCode(Portable->ProcessImage(notify && !keepInPlace ? &corrected : nullptr, image, bytes,
                                                            &result, &portableInfo));
        FromPortableImageInfo(info, &result);
        CheckStep(r);
        if (MaintenanceCounts && GenerationCopy->template_routine == kRoutineOffset)
            SetParam(HostParamId::PreOffsetFramesDone,
                     static_cast<int32_t>(Portable->GetValidFrameCount(kTemplateOffset)));
    });
    // Also after a failure (ok false), unless the core keeps the frame.
    if (Portable && GenerationCopy && result.withheld == 0 && notify) {
        Log.debug("Before callback OnCorrectFinished.");
        Deliver(outcome.code == ErrOk, corrected != nullptr ? static_cast<uint16_t*>(corrected) : image, bytes, info,
                0);
        Log.debug("After callback OnCorrectFinished.");
    }
    if (outcome.code != ErrOk) {
        Log.alarm("Failed to process image(error:%d,exception:%s)!", outcome.code, outcome.what.c_str());
        return outcome.code;
    }
    Log.debug("Processed image(ImageType:0x%x,ActualCorrectOption:0x%x,CenterAvgVal:%d).", info->ImageType,
              info->ActualCorrectOption, static_cast<int>(info->CenterAvgVal));
    return ErrOk;
}
