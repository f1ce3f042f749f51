// The defect search over the stored defect frames: not part of the engine yet.
#include "engine/calibration/CCalibration.h"

int CCalibration::FindDefectPoints()
{
    return ErrNotSupported;
}
void CCalibration::GenerateGainTemplateDuringDefect(uint16_t*) {}
