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

#include "engine/calibration/CCalibration.h"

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
// given calib.ini; Start() initialises it (templates may be written to Templates() before). The
// directory goes with the rig.
template <class Host>
struct FuzzEngine {
    Host host;
    std::unique_ptr<CCalibration> engine = std::make_unique<CCalibration>();
    std::filesystem::path dir;

    FuzzEngine(const char* target, const char* calibIni)
    {
        dir = std::filesystem::temp_directory_path() / (std::string(target) + "_" + std::to_string(::getpid()));
        std::filesystem::create_directories(Templates());
        if (std::FILE* f = std::fopen((dir / "calib.ini").c_str(), "w")) {
            std::fputs(calibIni, f);
            std::fclose(f);
        }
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
    void Start()
    {
        const std::wstring work = dir.wstring() + L"/";
        engine->Initialize(&host, kWidth, kHeight, kWidth, kHeight, work.c_str(), nullptr, 0);
    }
};
