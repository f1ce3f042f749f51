#pragma once
// The host-facing interface of the engine: 48 operations in a fixed slot order. Results are
// EngineErrorCode values unless stated.
#include <cstdint>
#include <string>

#include "EngineTypes.h"
#include "ICalibrationCallback.h"
#include "ImageInfo.h"

// Records of the portable calibration core that generic generation exchanges with the host.
namespace vexa_calib_portable {
struct GenerationParams;
struct TemplatePathQuery;
struct FpdParams;
struct SizeParams;
} // namespace vexa_calib_portable

class ICalibration {
public:
    using GenerationParams = vexa_calib_portable::GenerationParams;
    using TemplatePathQuery = vexa_calib_portable::TemplatePathQuery;
    using FpdParams = vexa_calib_portable::FpdParams;
    using SizeParams = vexa_calib_portable::SizeParams;

    // 0
    virtual int Initialize(ICalibrationCallback* callback, int32_t width, int32_t height, int32_t maxWidth,
                           int32_t maxHeight, const wchar_t* workDir, const wchar_t* subset, uint32_t logLevel) = 0;
    // 1
    virtual int SetLogLevel(uint32_t level) = 0;
    // 2
    virtual int SetSize(int32_t fullWidth, int32_t fullHeight, int32_t x, int32_t y, int32_t width, int32_t height) = 0;
    // 3
    virtual int SwitchSubset(const wchar_t* subset) = 0;
    // 4
    virtual int PrepareCorrection(uint32_t correctOption, uint32_t option2, bool unloadAllFirst) = 0;
    // 5: classic frame entry; the frame comes back through OnCorrectFinished.
    virtual void PushImage(uint16_t* image, uint32_t bytes, ImageInfo* info) = 0;
    // 6, 7
    virtual int PrepareGeneratePreOffsetTemplate() = 0;
    virtual int GeneratePreOffsetTemplate() = 0;
    // 8: the second word is ignored.
    virtual int GetPreOffsetTemplatePath(wchar_t* path, int32_t /*ignored*/) { return GetPreOffsetTemplatePath(path); }
    // 9: path buffer of 260 wide characters, the terminator included; a longer path gives
    // ErrInvalidArgument and an empty text (the same for 15, 21, and for 22, 23 and 30 with 512).
    virtual int GetPreOffsetTemplatePath(wchar_t* path) = 0;
    // 10 to 13
    virtual int PrepareGenerateGainTemplate() = 0;
    virtual int SelectLatelyFrameForGain(int32_t dosePoint, int32_t frameIndex) = 0;
    virtual int ClearDosePoint(int32_t index) = 0;
    virtual int GenerateGainTemplate() = 0;
    // 14: the second word is ignored.
    virtual int GetGainTemplatePath(wchar_t* path, int32_t /*ignored*/) { return GetGainTemplatePath(path); }
    // 15: path buffer of 260 wide characters; ErrNotBound before a preparation.
    virtual int GetGainTemplatePath(wchar_t* path) = 0;
    // 16 to 19
    virtual int PrepareGenerateDefectTemplate() = 0;
    virtual int LoadTemporaryDefectData(int32_t index, uint16_t* image, int32_t bytes, ImageInfo* info) = 0;
    virtual int SelectLatelyFrameForDefect(int32_t index) = 0;
    virtual int GenerateDefectTemplate() = 0;
    // 20: the second word is ignored.
    virtual int GetDefectTemplatePath(wchar_t* path, int32_t /*ignored*/) { return GetDefectTemplatePath(path); }
    // 21: path buffer of 260 wide characters; ErrNotBound before a preparation.
    virtual int GetDefectTemplatePath(wchar_t* path) = 0;
    // 22: path buffer of 512 wide characters.
    virtual int GetDefectTemporaryFilePath(wchar_t* path) = 0;
    // 23: path (512 wide characters) in: a defect template, out: the merged template.
    virtual int MergeDefectTemplates(wchar_t* path, uint32_t* defectCount) = 0;
    // 24 to 27: lag templates and the most-gain path are not supported (ErrNotSupported).
    virtual int PrepareGenerateLagTemplate() = 0;
    virtual int SelectLastFrameForLag(int32_t index) = 0;
    virtual int GenerateLagTemplate() = 0;
    virtual int GetMostGainTemplatePath(wchar_t* path) = 0;
    // 28 to 30; 30: path buffer of 512 wide characters.
    virtual int PrepareGenerateGridTemplate() = 0;
    virtual int GenerateGridTemplate() = 0;
    virtual int GetGridTemplatePath(wchar_t* path) = 0;
    // 31: runs slot 35.
    virtual void AbortGeneration() = 0;
    // 32: no effect.
    virtual void ReservedOperation() = 0;
    // 33: image is a frame of the current size, corrected in place; expLine is its exposure line.
    virtual int ApplyDefectOnDemand(uint16_t* image, uint32_t expLine) = 0;
    // 34: not supported (ErrNotSupported); the three words are not looked at.
    virtual int UnsupportedOperation34(uint32_t word1, uint32_t word2, uint32_t word3) = 0;
    // 35: ends any generation and returns to the ready state.
    virtual void AbortOperation() = 0;
    // 36
    virtual void ClearLightFrameHeld() = 0;

    // 37 to 44: generic generation through the portable core.
    virtual int PrepareGeneration(const GenerationParams* /*params*/) { return ErrNotSupported; }
    // 38: the latest frame becomes frame `index` of group `group`.
    virtual int SelectLastImage(uint32_t /*index*/, uint32_t /*group*/) { return ErrNotSupported; }
    // 39: clears the first and/or the second frame set of group `group`.
    virtual int UnselectImageGroup(uint32_t /*group*/, bool /*first*/, bool /*second*/) { return ErrNotSupported; }
    // 40: image is the frame buffer the stored frame index is loaded into (bytes long).
    virtual int LoadExistImageFile(void* /*image*/, uint32_t /*bytes*/, uint32_t /*index*/, ImageInfo* /*info*/)
    {
        return ErrNotSupported;
    }
    virtual int GenerateTemplate(uint32_t /*items*/) { return ErrNotSupported; }
    // 42: override 0 names by the detector's exposure mode; any other value is the exposure mode
    // that offset names use instead.
    virtual int GetTemplateNameOrPath(TemplatePathQuery* /*query*/, int32_t /*override*/) { return ErrNotSupported; }
    virtual int GetTemplateNameOrPath(TemplatePathQuery* /*query*/, const FpdParams* /*fpd*/,
                                      const SizeParams* /*size*/)
    {
        return ErrNotSupported;
    }
    virtual int GetTemporaryDataPath(std::string* /*path*/, int32_t /*mode*/, bool /*flag*/) { return ErrNotSupported; }
    // 45: frame entry.
    virtual int ProcessImage(uint16_t* /*image*/, uint32_t /*bytes*/, ImageInfo* /*info*/, bool /*notify*/,
                             bool /*keepInPlace*/)
    {
        return ErrNotSupported;
    }
    // 46: not supported (ErrNotSupported).
    virtual int UnsupportedOperation46(uint32_t /*a*/, uint32_t /*b*/, uint32_t /*c*/, uint32_t /*d*/)
    {
        return ErrNotSupported;
    }

    // 47
    virtual ~ICalibration() = default;
};

#define TRELVO_EXPORT __attribute__((visibility("default")))

extern "C" {
// One new engine object; null when it cannot be allocated. Starts no thread.
TRELVO_EXPORT ICalibration* CreateFpdCalibrationObj();
// Uninitialises and deletes an engine made by CreateFpdCalibrationObj; anything else, null
// included, is ignored.
TRELVO_EXPORT void DestroyFpdCalibrationObj(ICalibration* calibration);
}
