#pragma once
// The host of the engine fuzz targets: parameters from a map filled beforehand. A delivery must carry a
// record and be either the host's own pushed buffer with its byte count or a frame the target accepts;
// anything else aborts. Every delivered byte is read, so a delivery past its buffer is found.
#include <cstdint>
#include <cstdlib>
#include <map>

#include "ICalibration.h"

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
