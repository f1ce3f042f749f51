// Lag template generation: not supported, each operation is refused with its own alarm line.
#include "engine/calibration/CCalibration.h"

int CCalibration::PrepareGenerateLagTemplate()
{
    return RefuseUnsupported("Failed to prepare for generation of lag template(error:%d)!");
}

int CCalibration::SelectLastFrameForLag(int32_t /*index*/)
{
    return RefuseUnsupported("Failed to select the last frame for generation of lag template(error:%d)!");
}

int CCalibration::GenerateLagTemplate()
{
    return RefuseUnsupported("Failed to generate lag template(error:%d)!");
}
