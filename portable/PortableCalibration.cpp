// Life of the facade.
#include "portable/PortableCalibration.h"

#include "portable/PostProcessConfig.h"
#include "portable/core/ImageSizeMode.h"
#include "portable/core/InnerCacheParams.h"

namespace vexa_calib_portable {

PortableCalibration::PortableCalibration() = default;

PortableCalibration::~PortableCalibration()
{
    EndGeneration();
    ReleaseImageCalibration();
}

void PortableCalibration::EndGeneration()
{
    // No generation can be opened yet.
}

} // namespace vexa_calib_portable
