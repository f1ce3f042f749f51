// Generation of the grid template: not part of the engine yet, it refuses with ErrNotSupported.
#include "engine/calibration/CCalibration.h"

int CCalibration::GenerateGridTemplate()
{
    return ErrNotSupported;
}
