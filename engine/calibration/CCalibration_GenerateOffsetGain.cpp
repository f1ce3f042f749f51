// Generation of the pre-offset and gain templates: not part of the engine yet, it refuses with ErrNotSupported.
#include "engine/calibration/CCalibration.h"

int CCalibration::PrepareGeneratePreOffsetTemplate()
{
    return ErrNotSupported;
}
int CCalibration::GeneratePreOffsetTemplate()
{
    return ErrNotSupported;
}
int CCalibration::PrepareGenerateGainTemplate()
{
    return ErrNotSupported;
}
int CCalibration::SelectLatelyFrameForGain(int32_t, int32_t)
{
    return ErrNotSupported;
}
int CCalibration::ClearDosePoint(int32_t)
{
    return ErrNotSupported;
}
int CCalibration::GenerateGainTemplate()
{
    return ErrNotSupported;
}

// Pre-offset frames are not accumulated yet: the frame is dropped.
void CCalibration::HandlePreOffsetFrame(uint16_t*, uint32_t, ImageInfo*, int32_t) {}
