#pragma once
// A host that serves parameters from a map filled beforehand and counts deliveries; it copies and
// allocates nothing, so it can stand beside allocation counts and timed frame runs.
#include <cstdint>
#include <map>

#include "Trelvo.h"

namespace testsupport {

class CountingHost final : public ICalibrationCallback {
public:
    std::map<int32_t, int32_t> params;
    int64_t delivered = 0;
    int64_t failed = 0;

    void OnCorrectFinished(bool ok, uint16_t*, uint32_t, ImageInfo*, int32_t) override
    {
        ++delivered;
        failed += ok ? 0 : 1;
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

} // namespace testsupport
