// Life of the facade.
#include "portable/PortableCalibration.h"

#include "portable/PostProcessConfig.h"
#include "portable/core/ImageSizeMode.h"
#include "portable/core/InnerCacheParams.h"
#include "portable/generators/TemplateGeneration.h"

namespace vexa_calib_portable {

// Starts and ends the facade's life where the types held by its unique_ptr members are complete,
// so that their deleters compile.
PortableCalibration::PortableCalibration() = default;

PortableCalibration::~PortableCalibration()
{
    EndGeneration();
    ReleaseImageCalibration();
}

} // namespace vexa_calib_portable
