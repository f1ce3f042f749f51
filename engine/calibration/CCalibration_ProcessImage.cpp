// Synchronous correction of one frame: the AEC line records, then the classic road of PushImage.
#include "engine/calibration/CCalibration.h"

int CCalibration::ProcessImage(uint16_t* image, uint32_t bytes, ImageInfo* info, bool notify, bool)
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
        PushImage(image, bytes, info);
        Log.debug("Processed image.");
        return ErrOk;
    } catch (...) {
        return ErrFailed;
    }
}
