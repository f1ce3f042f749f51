#pragma once
// Gain worker of one part that combines a factory multi-point gain with a two-plane shading template:
// the DoGainData part holds the shading planes S_0, S_1 and their targets U_0, U_1 (or an ordinary gain,
// corrected exactly as DoGainData does while no factory gain is held).
#include <cstdint>
#include <vector>

#include "portable/corrections/DoGainData.h"

namespace vexa_calib_portable {

class DoGainFactoryAndShadingData : public DoGainData {
public:
    DoGainFactoryAndShadingData() = default;
    ~DoGainFactoryAndShadingData() override = default;

    // Without factory planes exactly DoGainData::Apply; with them the factory-and-shading kernel (the
    // method is not used). Nothing for a worker that holds nothing or holds fewer than two shading planes.
    void Apply(void* frame, uint32_t method, double base, double clip, bool addHardwareThreads,
               uint32_t lanes) override;

    // Prepares planeCount factory planes of pixelCount values (u16 and u32 only); kept when unchanged.
    virtual void LoadFactoryGain(const PixelTypeInfo* format, uint64_t pixelCount, uint32_t planeCount);
    virtual void ReleaseFactoryGain();
    virtual void SetShadingParams(double factor, double threshold);
    // Copies the factory planes by the window rules of DoGainData::Load; the caller has checked the source.
    virtual void CopyFactoryGainData(const void* planes, uint64_t rowWidth, uint64_t offset, uint64_t sourceStride,
                                     uint64_t sourcePlaneSize);
    // Stores target index in the pixel type (u16 keeps the low 16 bits).
    virtual void SetFactoryGainTarget(const uint32_t* value, uint32_t index);
    virtual uint32_t GetFactoryPlaneCount() const { return factoryPlaneCount_; }
    virtual const void* GetFactoryGainPlanes() const
    {
        return factoryPlanes_.empty() ? nullptr : factoryPlanes_.data();
    }
    virtual const void* GetFactoryGainTargets() const
    {
        return factoryTargets_.empty() ? nullptr : factoryTargets_.data();
    }

    double Factor() const { return factor_; }
    double Threshold() const { return threshold_; }

private:
    uint32_t factoryPlaneCount_ = 0;
    uint32_t factoryPixelType_ = 0;
    uint32_t factoryBitDepth_ = 0;
    uint64_t factoryPixelCount_ = 0;
    uint32_t factoryBytes_ = 0;
    std::vector<uint8_t> factoryPlanes_;
    std::vector<uint8_t> factoryTargets_;
    double factor_ = 0.0;
    double threshold_ = 0.0;
};

} // namespace vexa_calib_portable
