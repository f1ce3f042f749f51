// Construction, start-up and shut-down of the engine, its geometry, subset and log level.
#include <cstdarg>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "engine/calibration/CCalibration.h"
#include "engine/calibration/OperationStep.h"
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

// Initialize appends names straight to the result. "/data/w" becomes "/data/w/" and "/data/w/"
// stays as it is. An empty path would turn into the root "/", but Initialize refuses an empty work
// directory first.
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
    // An exception escaping a noexcept function ends the process, so this catch-all is what lets
    // Uninitialize go on from a failed step to the next one.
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
    // The same values as Initialize sets. Config must be defined even if Initialize never runs,
    // because the destructor's Uninitialize reaches WriteLastImageTick, which reads it.
    Config.SetDefaults(0, -1, 0, 0, 0, 0, 0, 0, 0, 0, false, 0);
    FindDefect.SetDefaults(0, 0, 0, 0, 0);
}

CCalibration::~CCalibration()
{
    Uninitialize();
}

// Lets a caller log its alarm line and return the code in one statement. The text is a printf
// format, so the arguments must match its conversions; the callers here pass the error code for
// %d.
int CCalibration::Fail(const char* text, ...)
{
    va_list args;
    va_start(args, text);
    const int code = Log.VFail(text, args);
    va_end(args);
    return code;
}

// Starts or restarts the engine. An earlier session is torn down before the arguments are checked,
// so even a refused call leaves the engine shut down. After that the order counts: callback and
// work directory, then log, tick and library, then geometry, then subset, with Ready set last.
int CCalibration::Initialize(ICalibrationCallback* callback, int32_t width, int32_t height, int32_t maxWidth,
                             int32_t maxHeight, const wchar_t* workDir, const wchar_t* subset, uint32_t logLevel)
{
    return Log.Guard("Failed to initialize(error:%d,exception:%s)!", ErrFailed, [&]() -> int {
        Uninitialize();

        // The null tests stand before IsDirectory, which builds a string from workDir. The size
        // limits are inclusive, so a width equal to maxWidth passes.
        const bool valid = callback != nullptr && width > 0 && height > 0 && width <= maxWidth && height <= maxHeight &&
                           workDir != nullptr && IsDirectory(workDir) &&
                           logLevel <= static_cast<uint32_t>(kMaxLogLevel);
        if (!valid)
            return Fail("Failed to initialize(error:%d)!", ErrInvalidArgument);

        Callback = callback;
        WorkDirectory = WithSeparator(workDir);
        // Needs Callback to be set already: without it GetParam answers the default 0 and a 16-bit
        // host would be taken for another depth.
        Is16Bit = GetParam(HostParamId::BitDepth, 0) == 16;

        Config.SetDefaults(0, -1, 0, 0, 0, 0, 0, 0, 0, 0, false, 0);
        Config.ClearFilesAndModes();

        if (Log.Open((WorkDirectory + L"calibration.log").c_str()))
            Log.SetPriority(static_cast<int>(logLevel));
        Log.info("%s", std::string(54, '#').c_str());

        RecIniPath = WorkDirectory + L"Correct/rec.ini";
        ReadLastImageTick();
        LoadAlgorithmLibrary();

        int r = SetSize(width, height, 0, 0, width, height);
        if (r != ErrOk)
            return Fail("Failed to initialize while setting size(error:%d)!", r);
        r = SwitchSubset(subset);
        if (r != ErrOk)
            return Fail("Failed to initialize while switching subset(error:%d)!", r);
        // EnableSpliceGain holds the configured value only after the two steps above have run
        // LoadConfiguration, so this test cannot move ahead of them.
        if (Library && Config.SpliceGain.EnableSpliceGain)
            Library->InitSpliceGain(platform::WideToUtf8(WorkDirectory), GetParam(HostParamId::ProductCode, 0));

        State = StateReady;
        Log.info("Initialized.");
        return ErrOk;
    });
}

// Restores the capture time saved by WriteLastImageTick. A missing or damaged rec.ini costs a
// warning and not the start-up: the tick becomes 0, which IsWithinIdleTime takes as no known
// image.
void CCalibration::ReadLastImageTick()
{
    try {
        const std::string path = platform::WideToUtf8(RecIniPath);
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
        // Negative text down to INT32_MIN is accepted too and wraps in the cast below: "-1" gives
        // 4294967295, while "4294967296" is out of range and throws.
        if (!value || *value < INT32_MIN || *value > static_cast<int64_t>(UINT32_MAX))
            throw std::runtime_error("bad tick '" + text + "'");
        LastImgTimeTick = static_cast<uint32_t>(*value);
    } catch (const std::exception& e) {
        LastImgTimeTick = 0;
        Log.warn("Fail to read rec.ini(exception:%s)!", e.what());
    }
}

void CCalibration::WriteLastImageTick()
{
    // A tick of 0 is not written, so the file keeps the value it had. RecIniPath is empty when
    // Initialize never got as far as setting it.
    if (Config.MinIdleTimeBeforeGenTempl == 0 || LastImgTimeTick == 0 || RecIniPath.empty())
        return;
    try {
        const std::wstring value = std::to_wstring(LastImgTimeTick);
        if (!WriteIniValue(L"params", L"LastImgTimeTick", value.c_str(), RecIniPath.c_str()))
            throw std::runtime_error("cannot write " + platform::WideToUtf8(RecIniPath));
    } catch (const std::exception& e) {
        Log.warn("Failed to record the capture time of the last image(exception:%s)!", e.what());
    }
}

// Looks for the library beside the loaded libKorvax.so and passes an empty directory when that
// module is not found. A failed load is only a warning: Library stays null, and its users must
// test for that, as LoadPortableTemplates does.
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
        if (!library->Load(directory, &Log))
            throw StepFailure(ErrFailed);
        Library = std::move(library);
        Log.info("*****%s***** Loaded.", name);
    } catch (const std::exception& e) {
        Library.reset();
        Log.warn("*****%s***** Load failed(exception:%s)!", name, e.what());
    }
}

// Runs at the start of Initialize and in the destructor, so it must cope with an engine that holds
// nothing. Each release is guarded by itself. The tick is written before Initialize can replace
// Config and RecIniPath, and the log closes after the steps so that their messages still reach it.
void CCalibration::Uninitialize()
{
    Guarded([&] { Log.info("Uninitial..."); });
    // Cleared ahead of the releases so that they cannot reach the host: from here on GetParam
    // answers defaults and SetParam does nothing.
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

    Log.Close();
    State = StateUninitialized;
}

int CCalibration::SetLogLevel(uint32_t level)
{
    try {
        if (State == StateUninitialized)
            return Fail("Failed to set log level(error:%d)!", ErrWrongState);
        if (level > static_cast<uint32_t>(kMaxLogLevel))
            return Fail("Failed to set log level(error:%d)!", ErrInvalidArgument);
        if (!Log.IsOpen())
            return ErrFailed;
        Log.SetPriority(static_cast<int>(level));
        Log.info("Set log level...%d.", static_cast<int>(level));
        return ErrOk;
    } catch (...) {
        return ErrFailed;
    }
}

int CCalibration::SetSize(int32_t fullWidth, int32_t fullHeight, int32_t x, int32_t y, int32_t width, int32_t height)
{
    return Log.Guard(
        "Failed to set size(error:%d,exception:%s)!", ErrFailed,
        [&]() -> int {
            Log.info("To set size (%d,%d)%dX%d of %dX%d.", x, y, width, height, fullWidth, fullHeight);
            // Without a callback no host parameter can be read.
            if ((State != StateUninitialized && State != StateReady) || Callback == nullptr)
                return Fail("Failed to set size(error:%d)!", ErrWrongState);
            return SetSizeSteps(fullWidth, fullHeight, x, y, width, height);
        },
        [&] { State = StateUninitialized; });
}

int CCalibration::SetSizeSteps(int32_t fullWidth, int32_t fullHeight, int32_t x, int32_t y, int32_t width,
                               int32_t height)
{
    // The old templates and buffers go first, so an early exit must not leave the engine Ready.
    // The state returns to Ready only once the new buffers are allocated.
    State = StateUninitialized;
    return Log.Guard(
        "Failed to set size(error:%d,exception:%s)!", ErrOutOfResources,
        [&]() -> int {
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
            // The seventh character, the same one IsGosMode compares with 'G'. "ABCDEFG" gives
            // 'G'; a text of six characters or fewer has no such character and gives '\0'.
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
            Log.info("Set size.");
            return ErrOk;
        },
        [&] { FreeFrameBuffers(); });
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
    // Both kinds of separator are refused whatever the platform. Dots inside a name are allowed:
    // "a..b" passes, while "../a" fails on its slash.
    return name.find_first_of(L"/\\") == std::wstring::npos;
}

int CCalibration::SwitchSubset(const wchar_t* subset)
{
    // Memory and length exhaustion answer ErrOutOfResources, every other exception ErrFailed.
    const auto codeOf = [](const std::exception* e) {
        return dynamic_cast<const std::bad_alloc*>(e) != nullptr || dynamic_cast<const std::length_error*>(e) != nullptr
                   ? ErrOutOfResources
                   : ErrFailed;
    };
    return Log.Guard(
        "Failed to switch subset(error:%d,exception:%s)!", codeOf,
        [&]() -> int {
            if ((State != StateUninitialized && State != StateReady) || Callback == nullptr)
                return Fail("Failed to switch subset(error:%d)!", ErrWrongState);
            if (!IsPlainSubsetName(subset))
                return Fail("Failed to switch subset(error:%d)!", ErrInvalidArgument);
            return SwitchSubsetSteps(subset);
        },
        [&] { State = StateUninitialized; });
}

int CCalibration::SwitchSubsetSteps(const wchar_t* subset)
{
    // The old subset's data goes before the new directory is known to be usable. If it is not,
    // TemplateDirectory and SubsetName keep their old values, but the templates are gone and the
    // state drops to Uninitialized.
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
        Log.alarm("Failed to switch subset...%s", named ? platform::WideToUtf8(subset).c_str() : "");
        return ErrFailed;
    }
    TemplateDirectory = directory;
    // Stays empty for the default subset. Passing "Default" by name picks the same directory but
    // stores the name, and InitKernelParams hands that text to the core.
    SubsetName = named ? std::wstring(subset) : std::wstring();
    Log.info(L"Switch subset(%ls).", TemplateDirectory.c_str());
    return ErrOk;
}

void CCalibration::Abort()
{
    // Without this test an abort on a shut-down engine would reach the line that sets Ready, and
    // later calls would find a state that nothing backs.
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
    GenerationCopy.reset();
    Log.info("Abort.");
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
        Log.alarm("Failed to abort(exception:%s)!", e.what());
    } catch (...) {
    }
}

// Reserved slots of the interface.
void CCalibration::ReservedOperation() {}
int CCalibration::UnsupportedOperation34(uint32_t, uint32_t, uint32_t)
{
    return ErrNotSupported;
}
