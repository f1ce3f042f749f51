// Generation of the defect template: not part of the engine yet, it refuses with 7. The merge of the
// default subset's defect maps into a defect template.
#include <cwchar>

#include "engine/calibration/CCalibration.h"
#include "engine/calibration/HostPathBuffer.h"
#include "settings/Utilities.h"

int CCalibration::PrepareGenerateDefectTemplate()
{
    return ErrNotSupported;
}
int CCalibration::LoadTemporaryDefectData(int32_t index, uint16_t* image, int32_t bytes, ImageInfo* info)
{
    return LoadExistImage(static_cast<uint32_t>(index), image, static_cast<uint64_t>(static_cast<uint32_t>(bytes)),
                          info);
}
int CCalibration::LoadClassicDefectImage(uint32_t, void*, uint64_t, ImageInfo*)
{
    return ErrNotSupported;
}
int CCalibration::SelectLatelyFrameForDefect(int32_t)
{
    return ErrNotSupported;
}
int CCalibration::GenerateDefectTemplate()
{
    return ErrNotSupported;
}

int CCalibration::MergeDefectTemplates(wchar_t* path, uint32_t* defectCount)
{
    static constexpr char kFailure[] = "Failed to merge defect templates(error:%d)!";
    return Log.Guard("Failed to merge defect templates(error:%d,exception:%s)!", ErrFailed, [&]() -> int {
        if (State == StateUninitialized || !Methods)
            return Fail(kFailure, ErrWrongState);
        // The host's buffer holds 512 characters; a text without a terminator in them is refused.
        if (path == nullptr || defectCount == nullptr || wmemchr(path, L'\0', kHostPathLong) == nullptr)
            return Fail(kFailure, ErrInvalidArgument);
        std::wstring merged(path);
        if (!PathExists(merged))
            return Fail(kFailure, ErrFileNotExist);
        bool factory = false;
        bool useredit = false;
        const int merge = Methods->MergeDefectTemplates(merged, WorkDirectory, defectCount, &factory, &useredit);
        if (merge != ErrOk)
            Fail(kFailure, merge);
        const int copied = CopyToHostPath(path, kHostPathLong, merged);
        if (copied != ErrOk)
            return Fail(kFailure, copied);
        const std::string text = WStringToString(merged);
        if (!factory && !useredit)
            Log.info("Skip to merge defect template '%s'.", text.c_str());
        else
            Log.info("Merged defect%s%s templates to '%s'.", factory ? "/factory" : "", useredit ? "/user-edit" : "",
                     text.c_str());
        // A merge that failed is not reported as success.
        return merge;
    });
}
