#pragma once
// The engine fuzz targets' rig. FuzzHost: parameters from a map filled beforehand. A delivery must carry a
// record and be either the host's own pushed buffer with its byte count or a frame the target accepts;
// anything else aborts. Every delivered byte is read, so a delivery past its buffer is found.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/calibration/CCalibration.h"
#include "templates/TemplateFiles.h"

// The frame size of the fuzzed engines.
inline constexpr int32_t kWidth = 16;
inline constexpr int32_t kHeight = 12;
inline constexpr uint32_t kFrameBytes = kWidth * kHeight * 2;

class FuzzHost : public ICalibrationCallback {
public:
    std::map<int32_t, int32_t> params;
    const uint16_t* pushed = nullptr;
    uint32_t pushedBytes = 0;

    // A delivery other than the pushed buffer.
    virtual bool AcceptsFrame(const uint16_t* image, uint32_t bytes) const = 0;

    void OnCorrectFinished(bool, uint16_t* image, uint32_t bytes, ImageInfo* info, int32_t) override
    {
        if (info == nullptr)
            std::abort();
        const bool hostBuffer = image == pushed && bytes == pushedBytes;
        if (!hostBuffer && !AcceptsFrame(image, bytes))
            std::abort();
        volatile uint32_t sum = 0;
        const auto* p = reinterpret_cast<const uint8_t*>(image);
        for (uint32_t i = 0; image != nullptr && i < bytes; ++i)
            sum = sum + p[i];
    }
    int32_t GetParameter(int32_t id, HostParamRecord* record) override
    {
        const auto it = params.find(id);
        record->Value = it == params.end() ? 0 : it->second;
        return 0;
    }
    void OnImageHeld(uint32_t, int32_t) override {}
    int32_t SetParameter(int32_t, HostParamRecord*) override { return 0; }
    bool GetFloatParameters(int32_t, float*, int32_t) override { return false; }
};

// A kWidth x kHeight engine of product 49 in a fresh work directory named after the target, with the
// given calib.ini; Start() initialises it (templates may be written to Templates() before) and answers
// Initialize's code. Restart() does the same with a new engine object, after the calib.ini and the
// templates were rewritten. The directory goes with the rig.
template <class Host>
struct FuzzEngine {
    Host host;
    std::unique_ptr<CCalibration> engine = std::make_unique<CCalibration>();
    std::filesystem::path dir;

    FuzzEngine(const char* target, const char* calibIni)
    {
        dir = std::filesystem::temp_directory_path() / (std::string(target) + "_" + std::to_string(::getpid()));
        std::filesystem::create_directories(Templates());
        WriteCalibIni(calibIni);
        host.params = {{HostParamId::ProductCode, 49},
                       {HostParamId::FactoryTemplate, 1},
                       {HostParamId::FullImageWidth, kWidth},
                       {HostParamId::FullImageHeight, kHeight}};
    }
    ~FuzzEngine()
    {
        engine.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    FuzzEngine(const FuzzEngine&) = delete;
    FuzzEngine& operator=(const FuzzEngine&) = delete;

    std::filesystem::path Templates() const { return dir / "Correct" / "Default"; }
    bool WriteCalibIni(const std::string& text) const
    {
        std::FILE* f = std::fopen((dir / "calib.ini").c_str(), "w");
        if (f == nullptr)
            return false;
        const bool written = std::fputs(text.c_str(), f) >= 0;
        return std::fclose(f) == 0 && written;
    }
    int Start()
    {
        const std::wstring work = dir.wstring() + L"/";
        return engine->Initialize(&host, kWidth, kHeight, kWidth, kHeight, work.c_str(), nullptr, 0);
    }
    int Restart()
    {
        engine = std::make_unique<CCalibration>();
        return Start();
    }
};

// The template files of the fuzzed engines, kWidth x kHeight of a sized product (49 unless given) in the
// names the engine looks for; each answers whether the file was written.
namespace fuzz_templates {

inline std::filesystem::path OffsetPath(const std::filesystem::path& directory)
{
    return directory / "offset_16x12.off";
}
inline std::filesystem::path GainPath(const std::filesystem::path& directory)
{
    return directory / "gain_16x12.gn";
}
inline std::filesystem::path DefectPath(const std::filesystem::path& directory)
{
    return directory / "defect_16x12.dft";
}

// "offset": one block, the kWidth x kHeight dark frame.
inline bool WriteOffset(const std::filesystem::path& directory, const std::vector<uint16_t>& frame,
                        uint16_t product = 49)
{
    CCommonTemplateFile file(kTypeNameOffset);
    file.SetWidth(static_cast<uint16_t>(kWidth));
    file.SetHeight(static_cast<uint16_t>(kHeight));
    file.SetProductCode(product);
    file.Blocks().clear();
    file.Blocks().push_back(CDataBlock(frame.data(), static_cast<uint32_t>(frame.size() * 2)));
    return file.Save(OffsetPath(directory).wstring(), false) == kTemplateOk;
}

// "gain": planes.size() / (kWidth x kHeight) planes one after the other, with their values and targets.
inline bool WriteGain(const std::filesystem::path& directory, const std::vector<uint16_t>& planes,
                      const std::vector<uint16_t>& values, const std::vector<uint16_t>& targets, uint16_t product = 49)
{
    const size_t n = static_cast<size_t>(kWidth) * kHeight;
    const size_t count = planes.size() / n;
    CGainTemplateFile file;
    file.SetPlaneCount(static_cast<uint16_t>(count));
    if (file.Create(static_cast<uint16_t>(kWidth), static_cast<uint16_t>(kHeight), 0) != kTemplateOk)
        return false;
    file.SetProductCode(product);
    for (size_t p = 0; p < count; ++p) {
        if (file.SetPlane(static_cast<uint8_t>(p), planes.data() + p * n, static_cast<uint32_t>(n * 2)) != kTemplateOk)
            return false;
        file.SetPlaneValue(p, p < values.size() ? values[p] : 0);
        file.SetPlaneTarget(p, p < targets.size() ? targets[p] : 0);
    }
    return file.Save(GainPath(directory).wstring(), false) == kTemplateOk;
}

// "defect": the map (kWidth x kHeight bytes, non-zero defective); the line flags come from the save's
// analysis of the map.
inline bool WriteDefect(const std::filesystem::path& directory, const std::vector<uint8_t>& map, uint16_t product = 49)
{
    const std::vector<uint8_t> rows(static_cast<size_t>(kHeight), 0);
    const std::vector<uint8_t> columns(static_cast<size_t>(kWidth), 0);
    CDefectTemplateFile file;
    if (file.SetData(static_cast<uint16_t>(kWidth), static_cast<uint16_t>(kHeight), map.data(), rows.data(),
                     columns.data(), nullptr) != kTemplateOk)
        return false;
    file.SetProductCode(product);
    return file.Save(DefectPath(directory).wstring(), false) == kTemplateOk;
}

} // namespace fuzz_templates
