// Generation of the grid template: not part of the engine yet, it refuses with 7.
#include "engine/calibration/CCalibration.h"

int CCalibration::GenerateGridTemplate()
{
    return ErrNotSupported;
}
