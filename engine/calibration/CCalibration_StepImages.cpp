// The raw dumps the engine writes beside its templates: step images and headerless raw files.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/calibration/CCalibration.h"
#include "platform/Text.h"
#include "templates/TemplateFormat.h"

namespace {

// The low byte of the light-before-dark type, which takes the host's step-image size in the time form.
constexpr uint16_t kShortLightBeforeDarkType = 0x11;

bool IsDirectory(const std::wstring& path)
{
    std::error_code ec;
    return std::filesystem::is_directory(std::filesystem::path(path), ec);
}

// The 17-digit local time of a time-stamped step image: year to millisecond.
std::wstring StepImageStamp()
{
    DBTimeStamp now;
    now.Now();
    wchar_t stamp[32];
    std::swprintf(stamp, sizeof stamp / sizeof stamp[0], L"%04d%02d%02d%02d%02d%02d%03d", now.year, now.month, now.day,
                  now.hour, now.minute, now.second, now.millisecond);
    return stamp;
}

} // namespace

void CCalibration::SaveStepImage(const uint16_t* image, const wchar_t* stepName, uint16_t imageType)
{
    if (image == nullptr || stepName == nullptr)
        return;
    if (!Permitted(PermissionBits::Raw)) {
        Log.warn("Failed to save step image without authority of RAW!");
        return;
    }
    const std::wstring directory = TemplateDirectory + L"stepimg/";
    if (!IsDirectory(directory))
        return;
    const bool stamped = IsDirectory(directory + L"time/");
    wchar_t type[8];
    wchar_t size[32];
    std::swprintf(type, sizeof type / sizeof type[0], L"%x_", static_cast<unsigned>(imageType));
    std::swprintf(size, sizeof size / sizeof size[0], L"_%dx%d.raw", Width, Height);
    const std::wstring name = type + std::wstring(stepName) + size;
    const std::wstring path = stamped ? directory + L"time/" + StepImageStamp() + L"_" + name : directory + name;

    // The host's step-image size for the types that ask for it, never more than the frame holds.
    const int64_t framePixels = static_cast<int64_t>(Width) * Height;
    int64_t pixels = framePixels;
    if (imageType == ImageTypeLightBeforeDark || (stamped && imageType == kShortLightBeforeDarkType)) {
        const int64_t w = std::max<int32_t>(GetParam(HostParamId::StepImageWidth, 0), 0);
        const int64_t h = std::max<int32_t>(GetParam(HostParamId::StepImageHeight, 0), 0);
        pixels = std::min(w * h, framePixels);
    }
    WriteRawFile(image, static_cast<int32_t>(std::min<int64_t>(pixels * 2, INT32_MAX)), path.c_str());
}

void CCalibration::WriteRawFile(const void* data, int32_t bytes, const wchar_t* path)
{
    if (data == nullptr || path == nullptr || bytes < 0)
        return;
    try {
        std::ofstream out(platform::WideToUtf8(path), std::ios::binary | std::ios::trunc);
        if (!out)
            return;
        out.write(static_cast<const char*>(data), bytes);
        out.close();
    } catch (...) {
        // Raw dumps never fail the caller.
    }
}
