// Interface operations whose subsystems are not part of the engine yet: they refuse with 7.
#include "engine/CCalibration.h"

// Holds the engine's refusing operations. The int ones return ErrNotSupported without reading
// their arguments or changing the engine's state, so a caller may repeat them in any order.
// PushImage has no result to return, so it answers through the callback instead.
int CCalibration::PrepareCorrection(uint32_t, uint32_t, bool) { return ErrNotSupported; }

// Hands back the same image pointer, byte count and info it was given, with the pixels unread and
// the success argument false. Without a callback the frame is dropped and the host gets no answer.
void CCalibration::PushImage(uint16_t* image, uint32_t bytes, ImageInfo* info)
{
    // Nothing can be corrected yet: the frame goes back to the host as refused.
    try {
        // An exception thrown by the host's handler ends in the catch below, so it never reaches
        // the caller that pushed the frame.
        if (Callback != nullptr)
            Callback->OnCorrectFinished(false, image, bytes, info, 0);
    } catch (...) {
    }
}

int CCalibration::PrepareGeneratePreOffsetTemplate() { return ErrNotSupported; }
int CCalibration::GeneratePreOffsetTemplate() { return ErrNotSupported; }
// The path buffer is not written, not even a terminator, so a caller must check the code before
// reading it.
int CCalibration::GetPreOffsetTemplatePath(wchar_t*) { return ErrNotSupported; }
int CCalibration::PrepareGenerateGainTemplate() { return ErrNotSupported; }
int CCalibration::SelectLatelyFrameForGain(int32_t, int32_t) { return ErrNotSupported; }
int CCalibration::ClearDosePoint(int32_t) { return ErrNotSupported; }
int CCalibration::GenerateGainTemplate() { return ErrNotSupported; }
int CCalibration::GetGainTemplatePath(wchar_t*) { return ErrNotSupported; }
int CCalibration::PrepareGenerateDefectTemplate() { return ErrNotSupported; }
int CCalibration::LoadTemporaryDefectData(int32_t, uint16_t*, int32_t, ImageInfo*) { return ErrNotSupported; }
int CCalibration::SelectLatelyFrameForDefect(int32_t) { return ErrNotSupported; }
int CCalibration::GenerateDefectTemplate() { return ErrNotSupported; }
int CCalibration::GetDefectTemplatePath(wchar_t*) { return ErrNotSupported; }
int CCalibration::GetDefectTemporaryFilePath(wchar_t*) { return ErrNotSupported; }
// Neither the path nor the defect count is written.
int CCalibration::MergeDefectTemplates(wchar_t*, uint32_t*) { return ErrNotSupported; }
int CCalibration::GenerateGridTemplate() { return ErrNotSupported; }
int CCalibration::GetGridTemplatePath(wchar_t*) { return ErrNotSupported; }
// Returns void, so a caller cannot tell that nothing was done.
void CCalibration::ReservedOperation() {}
int CCalibration::ApplyDefectOnDemand(uint16_t*, uint32_t) { return ErrNotSupported; }
int CCalibration::UnsupportedOperation34(uint32_t, uint32_t, uint32_t) { return ErrNotSupported; }
int CCalibration::PrepareGeneration(const GenerationParams*) { return ErrNotSupported; }
int CCalibration::SelectLastImage(uint32_t, uint32_t) { return ErrNotSupported; }
int CCalibration::UnselectImageGroup(uint32_t, bool, bool) { return ErrNotSupported; }
int CCalibration::LoadExistImageFile(uint32_t, uint32_t, uint32_t, ImageInfo*) { return ErrNotSupported; }
int CCalibration::GenerateTemplate(uint32_t) { return ErrNotSupported; }
int CCalibration::GetTemplateNameOrPath(TemplatePathQuery*, int32_t) { return ErrNotSupported; }
int CCalibration::GetTemplateNameOrPath(TemplatePathQuery*, const FpdParams*, const SizeParams*) { return ErrNotSupported; }
int CCalibration::GetTemporaryDataPath(std::string*, int32_t, bool) { return ErrNotSupported; }
// Unlike PushImage, this makes no callback even with notify set; the returned code is the only
// answer.
int CCalibration::ProcessImage(uint16_t*, uint32_t, ImageInfo*, bool, bool) { return ErrNotSupported; }
