// Facade of the portable calibration core.
#include "portable/PortableCalibration.h"

namespace vexa_calib_portable {

PortableCalibration::~PortableCalibration()
{
    EndGeneration();
}

void PortableCalibration::EndGeneration()
{
    // No generation can be opened yet.
}

} // namespace vexa_calib_portable
