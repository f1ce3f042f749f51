// Frames pushed by the host for correction.
#include "engine/calibration/CCalibration.h"

void CCalibration::PushImage(uint16_t* image, uint32_t bytes, ImageInfo* info)
{
    // Nothing can be corrected yet: the frame goes back to the host as refused.
    try {
        if (Callback != nullptr)
            Callback->OnCorrectFinished(false, image, bytes, info, 0);
    } catch (...) {
    }
}
