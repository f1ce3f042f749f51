// Construction, start-up and shut-down of the engine, its geometry, subset and log level.
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "engine/calibration/CCalibration.h"
#include "filters/gridremoval/GridRemoval.h"
#include "filters/odml/Odml.h"
#include "platform/Clock.h"
#include "platform/DynamicLibrary.h"
#include "platform/Text.h"
#include "settings/IniParser.h"
#include "settings/Utilities.h"

namespace {

constexpr int32_t kMaxLogLevel = 4;
constexpr size_t kMaxIniText = 259;

bool IsDirectory(const std::wstring& path)
{
    std::error_code ec;
    return std::filesystem::is_directory(std::filesystem::path(platform::WideToUtf8(path)), ec);
}

std::wstring WithSeparator(std::wstring path)
{
    if (path.empty() || (path.back() != L'/' && path.back() != L'\\'))
        path += L'/';
    return path;
}

// Runs one release step; an exception ends that step only.
template <class Step>
void Guarded(Step&& step) noexcept
{
    try {
        step();
    } catch (...) {
    }
}

} // namespace

CCalibration::CCalibration()
{
    FrameTimer.Frequency = static_cast<int64_t>(platform::PerfFrequency());
    FrameTimer.Stopped = true;
    Config.SetDefaults(0, -1, 0, 0, 0, 0, 0, 0, 0, 0, false, 0);
    FindDefect.SetDefaults(0, 0, 0, 0, 0);
}

CCalibration::~CCalibration()
{
    Uninitialize();
}

int CCalibration::Initialize(ICalibrationCallback* callback, int32_t width, int32_t height, int32_t maxWidth,
                             int32_t maxHeight, const wchar_t* workDir, const wchar_t* subset, uint32_t logLevel)
{
    try {
        Uninitialize();

        const bool valid = callback != nullptr && width > 0 && height > 0 && width <= maxWidth && height <= maxHeight &&
                           workDir != nullptr && IsDirectory(workDir) &&
                           logLevel <= static_cast<uint32_t>(kMaxLogLevel);
        if (!valid) {
            if (Log)
                Log->alarm("Failed to initialize(error:%d)!", ErrInvalidArgument);
            return ErrInvalidArgument;
        }

        Callback = callback;
        WorkDirectory = WithSeparator(workDir);
        Is16Bit = GetParam(HostParamId::BitDepth, 0) == 16;

        Config.SetDefaults(0, -1, 0, 0, 0, 0, 0, 0, 0, 0, false, 0);
        Config.ClearFilesAndModes();

        try {
            Log = std::make_unique<CLog>((WorkDirectory + L"calibration.log").c_str());
            Log->SetPriority(static_cast<int>(logLevel));
        } catch (...) {
            Log.reset();
        }
        if (Log)
            Log->info("%s", std::string(54, '#').c_str());

        RecIniPath = WorkDirectory + L"Correct/rec.ini";
        ReadLastImageTick();
        LoadAlgorithmLibrary();

        int r = SetSize(width, height, 0, 0, width, height);
        if (r != ErrOk) {
            if (Log)
                Log->alarm("Failed to initialize while setting size(error:%d)!", r);
            return r;
        }
        r = SwitchSubset(subset);
        if (r != ErrOk) {
            if (Log)
                Log->alarm("Failed to initialize while switching subset(error:%d)!", r);
            return r;
        }
        if (Library && Config.SpliceGain.EnableSpliceGain)
            Library->InitSpliceGain(WStringToString(WorkDirectory), GetParam(HostParamId::ProductCode, 0));

        State = StateReady;
        if (Log)
            Log->info("Initialized.");
        return ErrOk;
    } catch (const std::exception& e) {
        if (Log)
            Log->alarm("Failed to initialize(error:%d,exception:%s)!", ErrFailed, e.what());
        return ErrFailed;
    } catch (...) {
        if (Log)
            Log->alarm("Failed to initialize(error:%d,exception:%s)!", ErrFailed, "unknown");
        return ErrFailed;
    }
}

void CCalibration::ReadLastImageTick()
{
    try {
        const std::string path = WStringToString(RecIniPath);
        CIniParser ini;
        if (!ini.Load(path))
            throw std::runtime_error("cannot read " + path);
        std::string text;
        if (!ini.GetString("params", "LastImgTimeTick", text))
            throw std::runtime_error("no key LastImgTimeTick in section params");
        if (text.size() > kMaxIniText)
            text.resize(kMaxIniText);
        if (text.empty()) {
            LastImgTimeTick = 0;
            return;
        }
        // The tick is written as an unsigned 32-bit decimal, so the whole u32 range reads back.
        const std::optional<int64_t> value = platform::ParseInt64(text);
        if (!value || *value < INT32_MIN || *value > static_cast<int64_t>(UINT32_MAX))
            throw std::runtime_error("bad tick '" + text + "'");
        LastImgTimeTick = static_cast<uint32_t>(*value);
    } catch (const std::exception& e) {
        LastImgTimeTick = 0;
        if (Log)
            Log->warn("Fail to read rec.ini(exception:%s)!", e.what());
    }
}

void CCalibration::WriteLastImageTick()
{
    if (Config.MinIdleTimeBeforeGenTempl == 0 || LastImgTimeTick == 0 || RecIniPath.empty())
        return;
    try {
        const std::wstring value = std::to_wstring(LastImgTimeTick);
        if (!WriteIniValue(L"params", L"LastImgTimeTick", value.c_str(), RecIniPath.c_str()))
            throw std::runtime_error("cannot write " + WStringToString(RecIniPath));
    } catch (const std::exception& e) {
        if (Log)
            Log->warn("Failed to record the capture time of the last image(exception:%s)!", e.what());
    }
}

void CCalibration::LoadAlgorithmLibrary()
{
    const char* name = vexa_calib_portable::kAlgoLibraryFileName;
    try {
        std::string directory;
        const std::string module = platform::LoadedModulePath("libKorvax.so");
        if (!module.empty()) {
            directory = std::filesystem::path(module).parent_path().string();
            if (!directory.empty() && directory.back() != '/')
                directory += '/';
        }
        auto library = std::make_unique<vexa_calib_portable::PhysicalLibrary>();
        if (!library->Load(directory, Log.get()))
            throw std::runtime_error("");
        Library = std::move(library);
        if (Log)
            Log->info("*****%s***** Loaded.", name);
    } catch (const std::exception& e) {
        Library.reset();
        if (Log)
            Log->warn("*****%s***** Load failed(exception:%s)!", name, e.what());
    }
}

void CCalibration::Uninitialize()
{
    Guarded([&] {
        if (Log)
            Log->info("Uninitial...");
    });
    Callback = nullptr;

    Guarded([&] { AbortGeneration(); });
    Guarded([&] { AbortOperation(); });

    Guarded([] { ReleaseOdml(); });
    Guarded([] { ReleaseGridRemoval(); });
    Guarded([&] { UnloadAllTemplates(); });
    Guarded([&] { ReleaseGenerationData(); });
    Guarded([&] { FreeFrameBuffers(); });
    Guarded([&] { Methods.reset(); });
    Guarded([&] { Library.reset(); });
    Guarded([&] { ReleasePortableCore(); });

    Guarded([&] { WriteLastImageTick(); });

    Log.reset();
    State = StateUninitialized;
}

int CCalibration::SetLogLevel(uint32_t level)
{
    try {
        if (State == StateUninitialized) {
            if (Log)
                Log->alarm("Failed to set log level(error:%d)!", ErrWrongState);
            return ErrWrongState;
        }
        if (level > static_cast<uint32_t>(kMaxLogLevel)) {
            if (Log)
                Log->alarm("Failed to set log level(error:%d)!", ErrInvalidArgument);
            return ErrInvalidArgument;
        }
        if (!Log)
            return ErrFailed;
        Log->SetPriority(static_cast<int>(level));
        Log->info("Set log level...%d.", static_cast<int>(level));
        return ErrOk;
    } catch (...) {
        return ErrFailed;
    }
}

int CCalibration::SetSize(int32_t fullWidth, int32_t fullHeight, int32_t x, int32_t y, int32_t width, int32_t height)
{
    try {
        if (Log)
            Log->info("To set size (%d,%d)%dX%d of %dX%d.", x, y, width, height, fullWidth, fullHeight);
        // Without a callback no host parameter can be read.
        if ((State != StateUninitialized && State != StateReady) || Callback == nullptr) {
            if (Log)
                Log->alarm("Failed to set size(error:%d)!", ErrWrongState);
            return ErrWrongState;
        }
        return SetSizeSteps(fullWidth, fullHeight, x, y, width, height);
    } catch (const std::exception& e) {
        State = StateUninitialized;
        if (Log)
            Log->alarm("Failed to set size(error:%d,exception:%s)!", ErrFailed, e.what());
        return ErrFailed;
    } catch (...) {
        State = StateUninitialized;
        return ErrFailed;
    }
}

int CCalibration::SetSizeSteps(int32_t fullWidth, int32_t fullHeight, int32_t x, int32_t y, int32_t width,
                               int32_t height)
{
    State = StateUninitialized;
    try {
        ReleaseGenerationData();
        UnloadAllTemplates();
        FreeFrameBuffers();

        Width = width;
        Height = height;
        PrevLightTick = 0;
        ExposureCounter = 0;
        LastFrameExposed = false;

        if (!Methods)
            Methods = std::make_unique<CCalibrationMethods>(&Config);

        const std::string modeText = GetParamString(HostParamId::ModeText, "");
        const char gosMark = modeText.size() > 6 ? modeText[6] : '\0';
        const int32_t orientation = GetParam(HostParamId::OrientationMode, 0);
        const int32_t binning = GetParam(HostParamId::BinningMode, 0);
        const int32_t subProduct = GetParam(HostParamId::SubProduct, 0);
        const int32_t product = GetParam(HostParamId::ProductCode, 0);
        if (Methods->InitCalibrationMethods(x, y, width, height, fullWidth, fullHeight, product, subProduct,
                                            WorkDirectory, binning, gosMark, orientation, nullptr) != 0)
            return ErrInvalidArgument;

        // The load follows the geometry, and the methods take their seam and defect method
        // from the configuration it reads.
        LoadConfiguration(nullptr, nullptr);
        InitGenerationProgress();

        AllocateFrameBuffers();

        State = StateReady;
        if (Log)
            Log->info("Set size.");
        return ErrOk;
    } catch (const std::exception& e) {
        FreeFrameBuffers();
        if (Log)
            Log->alarm("Failed to set size(error:%d,exception:%s)!", ErrOutOfResources, e.what());
        return ErrOutOfResources;
    } catch (...) {
        FreeFrameBuffers();
        if (Log)
            Log->alarm("Failed to set size(error:%d,exception:%s)!", ErrOutOfResources, "unknown");
        return ErrOutOfResources;
    }
}

// A subset names one directory below "Correct": no separators, no "." or "..", so a host-given
// name can never reach outside the work directory.
static bool IsPlainSubsetName(const wchar_t* subset)
{
    if (subset == nullptr || subset[0] == L'\0')
        return true;
    const std::wstring name(subset);
    if (name == L"." || name == L"..")
        return false;
    return name.find_first_of(L"/\\") == std::wstring::npos;
}

int CCalibration::SwitchSubset(const wchar_t* subset)
{
    try {
        if ((State != StateUninitialized && State != StateReady) || Callback == nullptr) {
            if (Log)
                Log->alarm("Failed to switch subset(error:%d)!", ErrWrongState);
            return ErrWrongState;
        }
        if (!IsPlainSubsetName(subset)) {
            if (Log)
                Log->alarm("Failed to switch subset(error:%d)!", ErrInvalidArgument);
            return ErrInvalidArgument;
        }
        return SwitchSubsetSteps(subset);
    } catch (const std::exception& e) {
        State = StateUninitialized;
        const int code =
            dynamic_cast<const std::bad_alloc*>(&e) != nullptr || dynamic_cast<const std::length_error*>(&e) != nullptr
                ? ErrOutOfResources
                : ErrFailed;
        if (Log)
            Log->alarm("Failed to switch subset(error:%d,exception:%s)!", code, e.what());
        return code;
    } catch (...) {
        State = StateUninitialized;
        return ErrFailed;
    }
}

int CCalibration::SwitchSubsetSteps(const wchar_t* subset)
{
    UnloadAllTemplates();
    ReleaseGenerationData();
    LoadConfiguration(nullptr, nullptr);
    InitGenerationProgress();

    const bool named = subset != nullptr && subset[0] != L'\0';
    const std::wstring directory =
        WithSeparator(WorkDirectory + L"Correct/" + (named ? std::wstring(subset) : L"Default"));
    EnsureDirectory(directory);
    if (!IsDirectory(directory)) {
        State = StateUninitialized;
        if (Log)
            Log->alarm("Failed to switch subset...%s", named ? WStringToString(subset).c_str() : "");
        return ErrFailed;
    }
    TemplateDirectory = directory;
    SubsetName = named ? std::wstring(subset) : std::wstring();
    if (Log)
        Log->info(L"Switch subset(%ls).", TemplateDirectory.c_str());
    return ErrOk;
}

void CCalibration::Abort()
{
    if (State == StateUninitialized)
        return;
    ReleaseGenerationData();
    InitGenerationProgress();
    State = StateReady;
    CurrentGenerationKind = GenerationNone;
    LightFrameHeld = false;
    ReleasePortableGain();
    ReleasePortableDefect();
    if (Portable)
        Portable->EndGeneration();
    if (Log)
        Log->info("Abort.");
}

void CCalibration::AbortGeneration()
{
    AbortOperation();
}

void CCalibration::AbortOperation()
{
    try {
        Abort();
    } catch (const std::exception& e) {
        if (Log)
            Log->alarm("Failed to abort(exception:%s)!", e.what());
    } catch (...) {
    }
}

// Reserved slots of the interface.
void CCalibration::ReservedOperation() {}
int CCalibration::UnsupportedOperation34(uint32_t, uint32_t, uint32_t)
{
    return ErrNotSupported;
}
