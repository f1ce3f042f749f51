// Release of the portable core's objects.
#include "engine/calibration/CCalibration.h"

void CCalibration::ReleasePortableCore()
{
    Portable.reset();
}

void CCalibration::ReleasePortableGain()
{
    // No portable gain applier is made yet.
}

void CCalibration::ReleasePortableDefect()
{
    // No portable defect applier is made yet.
}
