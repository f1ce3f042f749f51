// Generation through the generic interface: not part of the engine yet, it refuses with ErrNotSupported.
#include "engine/calibration/CCalibration.h"

int CCalibration::PrepareGeneration(const GenerationParams*)
{
    return ErrNotSupported;
}
int CCalibration::SelectLastImage(uint32_t, uint32_t)
{
    return ErrNotSupported;
}
int CCalibration::UnselectImageGroup(uint32_t, bool, bool)
{
    return ErrNotSupported;
}
int CCalibration::LoadExistImageFile(uint32_t, uint32_t, uint32_t, ImageInfo*)
{
    return ErrNotSupported;
}
int CCalibration::LoadExistImage(uint32_t index, void* image, uint64_t bytes, ImageInfo* info)
{
    return LoadClassicDefectImage(index, image, bytes, info);
}
int CCalibration::GenerateTemplate(uint32_t)
{
    return ErrNotSupported;
}
