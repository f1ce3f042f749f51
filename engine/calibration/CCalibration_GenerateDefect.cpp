// Generation of the defect template: not part of the engine yet, it refuses with ErrNotSupported.
#include "engine/calibration/CCalibration.h"

int CCalibration::PrepareGenerateDefectTemplate()
{
    return ErrNotSupported;
}
int CCalibration::LoadTemporaryDefectData(int32_t, uint16_t*, int32_t, ImageInfo*)
{
    return ErrNotSupported;
}
int CCalibration::SelectLatelyFrameForDefect(int32_t)
{
    return ErrNotSupported;
}
int CCalibration::GenerateDefectTemplate()
{
    return ErrNotSupported;
}
int CCalibration::MergeDefectTemplates(wchar_t*, uint32_t*)
{
    return ErrNotSupported;
}
