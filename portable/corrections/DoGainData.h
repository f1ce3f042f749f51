#pragma once
// Gain worker of one image part: P gain planes of the part's pixel count, one target per plane, applied
// through ApplyMultipleGain. Only u16 and u32 planes are held.
#include <cstdint>
#include <memory>
#include <vector>

#include "portable/core/PixelTypeInfo.h"
#include "portable/corrections/GainLanePool.h"

namespace vexa_calib_portable {

class DoGainData {
public:
    DoGainData() = default;
    virtual ~DoGainData() = default;
    DoGainData(const DoGainData&) = delete;
    DoGainData& operator=(const DoGainData&) = delete;

    // Holds P planes of pixelCount values and P targets (truncated to the pixel type), copied from planes:
    // whole with rowWidth 0, else rows of rowWidth values from value offset of each source plane, rows
    // sourceStride and planes sourcePlaneSize values apart. The caller has checked that the source holds them.
    // Keeps the buffers when format, pixel count and plane count are unchanged. kPortableEntryMissing with
    // nothing held for a pixel type other than u16 and u32, or for planeCount 0.
    virtual uint32_t Load(const PixelTypeInfo* format, uint64_t pixelCount, uint32_t planeCount,
                          std::vector<double> targets, const void* planes, uint64_t rowWidth, uint64_t offset,
                          uint64_t sourceStride, uint64_t sourcePlaneSize);
    virtual void Release();
    // Corrects the whole part in place; nothing when nothing is held. clip 0, negative, NaN or not below the
    // format's maximum means the maximum. The lane threads are kept for the next call.
    virtual void Apply(void* frame, uint32_t method, double base, double clip, bool addHardwareThreads, uint32_t lanes);
    virtual uint32_t GetPlaneCount() const { return planeCount_; }
    virtual const void* GetGainPlanes() const { return planes_.empty() ? nullptr : planes_.data(); }
    virtual const void* GetTargetValues() const { return targets_.empty() ? nullptr : targets_.data(); }

    const PixelTypeInfo* Format() const { return format_.get(); }
    uint64_t PixelCount() const { return pixelCount_; }
    bool Holds() const { return format_ != nullptr; }
    // The clipping value Apply uses for a given one.
    double ClippingValue(double clip) const;

protected:
    // Copies planeCount planes of the format into dst by the window rules of Load.
    static void CopyPlanes(uint8_t* dst, const void* planes, uint32_t planeCount, uint64_t pixelCount,
                           uint32_t bytesPerPixel, uint64_t rowWidth, uint64_t offset, uint64_t sourceStride,
                           uint64_t sourcePlaneSize);
    // Stores value as a target of the pixel type at index.
    void StoreTarget(std::vector<uint8_t>& targets, uint32_t index, double value) const;

    std::unique_ptr<PixelTypeInfo> format_;
    uint64_t pixelCount_ = 0;
    uint32_t planeCount_ = 0;
    std::vector<uint8_t> planes_;  // plane k at values k * pixelCount .. (k + 1) * pixelCount - 1
    std::vector<uint8_t> targets_; // planeCount values of the pixel type
    GainLanePool lanes_;           // made at the first Apply on more than one thread, released with the planes
};

// Pixel types the gain workers hold.
inline bool IsGainPixelType(uint32_t type)
{
    return type == kPixelU16 || type == kPixelU32;
}

} // namespace vexa_calib_portable
