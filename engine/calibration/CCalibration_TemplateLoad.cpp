// The engine's template loads: pre-offset, gain and the grid template of grid removal.
#include <cstdio>
#include <memory>

#include "engine/calibration/CCalibration.h"
#include "filters/gridremoval/GridRemoval.h"
#include "platform/Text.h"

int CCalibration::LoadPreOffsetTemplate(const wchar_t* path)
{
    if (State == StateUninitialized || !Methods)
        return ErrWrongState;
    return Methods->LoadPreOffsetTemplate(path);
}

int CCalibration::LoadDefaultPreOffsetTemplate()
{
    return LoadPreOffsetTemplate(nullptr);
}

int CCalibration::LoadGainTemplate()
{
    if (State == StateUninitialized || !Methods)
        return ErrWrongState;
    return Methods->LoadGainTemplate();
}

int CCalibration::LoadGridTemplate()
{
    try {
        GridSkipWarned = false;
        // The lines of a frame run on the engine's lanes, with the gain step's lane pair.
        const ParallelLanesPair& lanes = Config.ParallelLanes.Gain;
        if (InitGridRemoval(Config.GridLine.GridRemoval, Width, Height,
                            GridLanes{lanes.Auto, lanes.Lanes, Methods ? Methods->PoolKeyOf() : 0}) != kGridSetupOk)
            return ErrNotSupported;
        if (Config.GridLine.GridRemoval.Independent)
            return ErrOk;
        const std::wstring path = TemplateDirectory + L"grid";
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(platform::WideToUtf8(path).c_str(), "rb"),
                                                                   &std::fclose);
        if (!file)
            return ErrFileNotExist;
        const size_t n = PixelCount();
        // A short file must not leave the analysis on whatever the frame held before.
        if (CurrentFrame.size() < n || std::fread(CurrentFrame.data(), sizeof(uint16_t), n, file.get()) != n)
            return ErrFileNotMatch;
        DetectGridOnTemplate(3, CurrentFrame.data(), Width, Height);
        return ErrOk;
    } catch (const std::exception& e) {
        Log.warn("exception:%s", e.what());
        return ErrFileNotMatch;
    }
}
