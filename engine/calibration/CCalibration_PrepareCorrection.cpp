// Preparation of the correction road: not part of the engine yet, it refuses with ErrNotSupported.
#include "engine/calibration/CCalibration.h"

int CCalibration::PrepareCorrection(uint32_t, uint32_t, bool)
{
    return ErrNotSupported;
}
