#pragma once
// A recording host for engine tests: serves host parameters from a map and records every call
// the engine makes through ICalibrationCallback.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ICalibrationCallback.h"

namespace testsupport {

class FakeHost : public ICalibrationCallback {
public:
    struct Delivery {
        bool ok = false;
        std::vector<uint16_t> image;       // copy of the delivered pixels (bytes / 2 values)
        const uint16_t* pointer = nullptr; // the delivered buffer itself
        uint32_t bytes = 0;
        ImageInfo info{};
        int32_t context = 0;
    };

    // A parameter the engine reads; ids never set read as 0 with an empty text.
    void Set(int32_t id, int32_t value) { values_[id] = value; }
    // A text parameter; texts of 512 bytes or more are served without a terminator.
    void SetText(int32_t id, std::string text) { texts_[id] = std::move(text); }
    void SetFloatPair(bool ok, float first, float second);

    void OnCorrectFinished(bool ok, uint16_t* image, uint32_t bytes, ImageInfo* info, int32_t context) override;
    int32_t GetParameter(int32_t id, HostParamRecord* record) override;
    void OnImageHeld(uint32_t tag, int32_t reserved) override;
    int32_t SetParameter(int32_t id, HostParamRecord* record) override;
    bool GetFloatParameters(int32_t kind, float* pair, int32_t reserved) override;

    // Ids in the order the engine read them.
    const std::vector<int32_t>& Reads() const { return reads_; }
    // (id, value) in the order the engine wrote them, and the whole records it sent.
    const std::vector<std::pair<int32_t, int32_t>>& Writes() const { return writes_; }
    const std::vector<HostParamRecord>& WrittenRecords() const { return writtenRecords_; }
    // The last value written to id; fallback when it was never written.
    int32_t LastWritten(int32_t id, int32_t fallback = -1) const;
    bool WasWritten(int32_t id) const;
    const std::vector<Delivery>& Deliveries() const { return deliveries_; }
    const std::vector<uint32_t>& HeldTags() const { return heldTags_; }
    int CallCount() const { return calls_; }
    void ClearRecords();

private:
    std::map<int32_t, int32_t> values_;
    std::map<int32_t, std::string> texts_;
    bool floatOk_ = false;
    float floats_[2] = {0.0f, 0.0f};

    std::vector<int32_t> reads_;
    std::vector<std::pair<int32_t, int32_t>> writes_;
    std::vector<HostParamRecord> writtenRecords_;
    std::vector<Delivery> deliveries_;
    std::vector<uint32_t> heldTags_;
    int calls_ = 0;
};

} // namespace testsupport
