// Synchronous correction of one frame: not part of the engine yet, it refuses with ErrNotSupported.
#include "engine/calibration/CCalibration.h"

int CCalibration::ProcessImage(uint16_t*, uint32_t, ImageInfo*, bool, bool)
{
    return ErrNotSupported;
}
