// Names and paths of the templates and temporary files: not part of the engine yet, they refuse with ErrNotSupported.
#include "engine/calibration/CCalibration.h"

int CCalibration::GetPreOffsetTemplatePath(wchar_t*)
{
    return ErrNotSupported;
}
int CCalibration::GetGainTemplatePath(wchar_t*)
{
    return ErrNotSupported;
}
int CCalibration::GetDefectTemplatePath(wchar_t*)
{
    return ErrNotSupported;
}
int CCalibration::GetDefectTemporaryFilePath(wchar_t*)
{
    return ErrNotSupported;
}
int CCalibration::GetGridTemplatePath(wchar_t*)
{
    return ErrNotSupported;
}
int CCalibration::GetTemplateNameOrPath(TemplatePathQuery*, int32_t)
{
    return ErrNotSupported;
}
int CCalibration::GetTemplateNameOrPath(TemplatePathQuery*, const FpdParams*, const SizeParams*)
{
    return ErrNotSupported;
}
int CCalibration::GetTemporaryDataPath(std::string*, int32_t, bool)
{
    return ErrNotSupported;
}
