#pragma once
// The host's side of the engine: serves host parameters, records what the engine writes and
// receives the frames the engine hands back.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "ICalibrationCallback.h"
#include "host/HostParameters.h"

namespace fpdhost {

// A frame the engine handed back, as the host keeps it (the engine's pointers die with the call).
struct DeliveredFrame {
    bool ok = false;
    std::vector<uint16_t> pixels;
    ImageInfo info{};
};

class HostCallback final : public ICalibrationCallback {
public:
    explicit HostCallback(HostParameters params) : params_(std::move(params)) {}

    void OnCorrectFinished(bool ok, uint16_t* image, uint32_t bytes, ImageInfo* info, int32_t context) override;
    int32_t GetParameter(int32_t id, HostParamRecord* record) override;
    void OnImageHeld(uint32_t tag, int32_t reserved) override;
    int32_t SetParameter(int32_t id, HostParamRecord* record) override;
    // The host keeps no digital gain factors.
    bool GetFloatParameters(int32_t kind, float* pair, int32_t reserved) override;

    HostParameters& Params() { return params_; }
    const HostParameters& Params() const { return params_; }
    uint64_t ParameterReads() const { return reads_; }

    // Called with every frame handed back; when none is set the frames are kept in Delivered().
    void SetFrameSink(std::function<void(const DeliveredFrame&)> sink) { sink_ = std::move(sink); }
    const std::vector<DeliveredFrame>& Delivered() const { return delivered_; }
    // Called with the engine's own pointers instead of a copy while set (for hosts that reuse their
    // buffers); the pointers are valid only during the call.
    using FrameView = std::function<void(bool ok, const uint16_t* pixels, size_t count, const ImageInfo& info)>;
    void SetFrameView(FrameView view) { view_ = std::move(view); }
    const std::vector<uint32_t>& HeldTags() const { return heldTags_; }
    // Called after every value the engine writes.
    void SetWriteObserver(std::function<void(int32_t id, int32_t value)> observer) { observer_ = std::move(observer); }

private:
    HostParameters params_;
    uint64_t reads_ = 0;
    std::function<void(const DeliveredFrame&)> sink_;
    FrameView view_;
    std::function<void(int32_t, int32_t)> observer_;
    std::vector<DeliveredFrame> delivered_;
    std::vector<uint32_t> heldTags_;
};

} // namespace fpdhost
