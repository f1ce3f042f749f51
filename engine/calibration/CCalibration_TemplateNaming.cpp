// Names and paths of the templates and temporary files that the host asks for.
#include "engine/calibration/CCalibration.h"
#include "engine/calibration/HostPathBuffer.h"
#include "platform/Text.h"
#include "portable/core/TemplateKinds.h"

// Answers the host's questions about where templates and temporary files lie. The getters check
// the engine state, build a wide path from the correction methods or TemplateDirectory, and copy
// it into the host's buffer through CopyToHostPath, whose capacity must match the buffer the host
// supplies. Most run inside Log.Guard, which turns an exception into ErrFailed, while returned
// errors go through Fail with a shorter text. The paths are only named here: none of these methods
// checks that the file exists.
int CCalibration::BuildPreOffsetTemplatePath(std::wstring* name)
{
    if (!Methods)
        return ErrWrongState;
    InitKernelParams();
    // The directory is resolved from the prepared correction option before the path is asked for,
    // so the path follows the last preparation. The raw pointers are lent; the engine keeps
    // ownership.
    const int r = Methods->ResolveTemplateDirectory(PreparedCorrectOption, Fpd.get(), Size.get(), Library.get());
    if (r != ErrOk)
        return r;
    return Methods->PreOffsetTemplatePath(name, nullptr, false, false, true, GetParam(HostParamId::ExposureMode, 0),
                                          true, GetParam(HostParamId::SequenceIntervalTime, 0), &TemplateDirectory);
}

int CCalibration::GetPreOffsetTemplatePath(wchar_t* path)
{
    // Used for codes that are returned; the longer text given to Guard is for exceptions and has
    // room for their message.
    static constexpr char kFailure[] = "Failed to retrieve the path of pre-offset template(error:%d)!";
    return Log.Guard("Failed to retrieve the path of pre-offset template(error:%d,exception:%s)!", ErrFailed,
                     [&]() -> int {
                         if (State == StateUninitialized || !Methods)
                             return Fail(kFailure, ErrWrongState);
                         std::wstring name;
                         int r = BuildPreOffsetTemplatePath(&name);
                         // The short capacity includes the terminator, so at most 259 characters
                         // fit. A longer path empties the buffer and a null buffer is refused,
                         // both with ErrInvalidArgument.
                         if (r == ErrOk)
                             r = CopyToHostPath(path, kHostPathShort, name);
                         if (r != ErrOk)
                             return Fail(kFailure, r);
                         // Logged after the copy, so the line appears only when the host really
                         // received the path.
                         Log.info(L"Retrieved the path of pre-offset template(%ls).", name.c_str());
                         return ErrOk;
                     });
}

// Unlike the pre-offset getter, this one does not resolve the template directory again before
// asking for the path.
int CCalibration::GetGainTemplatePath(wchar_t* path)
{
    static constexpr char kFailure[] = "Failed to retrieve the path of gain template(error:%d)!";
    return Log.Guard("Failed to retrieve the path of gain template(error:%d,exception:%s)!", ErrFailed, [&]() -> int {
        if (State == StateUninitialized || !Methods)
            return Fail(kFailure, ErrWrongState);
        std::wstring name;
        int r = Methods->GainTemplatePath(&name, false, &TemplateDirectory);
        if (r == ErrOk)
            r = CopyToHostPath(path, kHostPathShort, name);
        if (r != ErrOk)
            return Fail(kFailure, r);
        Log.info(L"Retrieved the path of gain template...%ls", name.c_str());
        return ErrOk;
    });
}

// Follows the same steps as the gain getter: state check, path from the methods, copy into the
// short buffer, then the log line.
int CCalibration::GetDefectTemplatePath(wchar_t* path)
{
    static constexpr char kFailure[] = "Failed to retrieve the path of defect template(error:%d)!";
    return Log.Guard("Failed to retrieve the path of defect template(error:%d,exception:%s)!", ErrFailed, [&]() -> int {
        if (State == StateUninitialized || !Methods)
            return Fail(kFailure, ErrWrongState);
        std::wstring name;
        int r = Methods->DefectTemplatePath(&name, false, &TemplateDirectory);
        if (r == ErrOk)
            r = CopyToHostPath(path, kHostPathShort, name);
        if (r != ErrOk)
            return Fail(kFailure, r);
        Log.info(L"Retrieved the path of defect template(%ls).", name.c_str());
        return ErrOk;
    });
}

// Has two sources: the portable core's frame store while a generic generation is open, else the
// dftframes directory of the classic flow. The open generation is tested before State, so it is
// answered whatever the state.
int CCalibration::GetDefectTemporaryFilePath(wchar_t* path)
{
    static constexpr char kFailure[] = "Failed to retrieve the path of defect temporary file(error:%d)!";
    return Log.Guard("Failed to retrieve the path of defect temporary file(error:%d,exception:%s)!", ErrFailed,
                     [&]() -> int {
                         // An open generic generation keeps its frames where the portable core put them.
                         if (Portable && GenerationCopy) {
                             std::string frames;
                             // The last argument tells the factory defect type apart from the
                             // others.
                             const int r = GetTemporaryDataPath(
                                 &frames, 2, GenerationCopy->defect_type == vexa_calib_portable::kDefectTypeFactory);
                             if (r != ErrOk)
                                 return r;
                             // The core's path is UTF-8 and is widened first, so the limit of 511
                             // characters applies to the wide text.
                             const int copied = CopyToHostPath(path, kHostPathLong, platform::Utf8ToWide(frames));
                             return copied != ErrOk ? Fail(kFailure, copied) : ErrOk;
                         }
                         if (State == StateUninitialized)
                             return Fail(kFailure, ErrWrongState);
                         // The trailing slash is part of the answer, so a file name can be
                         // appended directly.
                         const std::wstring name = TemplateDirectory + L"dftframes/";
                         const int r = CopyToHostPath(path, kHostPathLong, name);
                         if (r != ErrOk)
                             return Fail(kFailure, r);
                         Log.info(L"Retrieved the path of defect temporary file...%ls", name.c_str());
                         return ErrOk;
                     });
}

// Needs no correction methods, only TemplateDirectory. The name has no extension and is the same
// one LoadGridTemplate opens, so the two must change together.
int CCalibration::GetGridTemplatePath(wchar_t* path)
{
    static constexpr char kFailure[] = "Failed to retrieve the path of grid template(error:%d)!";
    if (State == StateUninitialized)
        return Fail(kFailure, ErrWrongState);
    const int r = CopyToHostPath(path, kHostPathLong, TemplateDirectory + L"grid");
    if (r != ErrOk)
        return Fail(kFailure, r);
    return ErrOk;
}
