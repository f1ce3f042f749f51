#include "portable/corrections/DoGainData.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "portable/core/PortableResult.h"
#include "portable/corrections/GainKernels.h"

namespace vexa_calib_portable {

uint32_t DoGainData::Load(const PixelTypeInfo* format, uint64_t pixelCount, uint32_t planeCount,
                          std::vector<double> targets, const void* planes, uint64_t rowWidth, uint64_t offset,
                          uint64_t sourceStride, uint64_t sourcePlaneSize)
{
    const bool keep = format_ != nullptr && format != nullptr && format_->type == format->type &&
                      format_->bitDepth == format->bitDepth && pixelCount_ == pixelCount && planeCount_ == planeCount;
    if (!keep) {
        Release();
        if (format == nullptr || !IsGainPixelType(format->type) || planeCount == 0)
            return kPortableEntryMissing;
        const uint64_t bytes = format->bytesPerPixel;
        planes_.assign(planeCount * pixelCount * bytes, 0);
        targets_.assign(planeCount * bytes, 0);
        format_ = std::make_unique<PixelTypeInfo>(format->type, format->bitDepth);
        pixelCount_ = pixelCount;
        planeCount_ = planeCount;
    }
    for (uint32_t k = 0; k < planeCount_; ++k)
        StoreTarget(targets_, k, k < targets.size() ? targets[k] : 0.0);
    if (planes != nullptr)
        CopyPlanes(planes_.data(), planes, planeCount_, pixelCount_, format_->bytesPerPixel, rowWidth, offset,
                   sourceStride, sourcePlaneSize);
    return kPortableOk;
}

void DoGainData::CopyPlanes(uint8_t* dst, const void* planes, uint32_t planeCount, uint64_t pixelCount,
                            uint32_t bytesPerPixel, uint64_t rowWidth, uint64_t offset, uint64_t sourceStride,
                            uint64_t sourcePlaneSize)
{
    const auto* src = static_cast<const uint8_t*>(planes);
    const uint64_t b = bytesPerPixel;
    if (rowWidth == 0) {
        std::memcpy(dst, src, planeCount * pixelCount * b);
        return;
    }
    const uint64_t rows = pixelCount / rowWidth;
    for (uint32_t k = 0; k < planeCount; ++k) {
        const uint8_t* from = src + (offset + k * sourcePlaneSize) * b;
        uint8_t* to = dst + k * pixelCount * b;
        for (uint64_t r = 0; r < rows; ++r)
            std::memcpy(to + r * rowWidth * b, from + r * sourceStride * b, rowWidth * b);
    }
}

void DoGainData::StoreTarget(std::vector<uint8_t>& targets, uint32_t index, double value) const
{
    if (!(value > 0.0))
        value = 0.0;
    if (format_->type == kPixelU16) {
        const uint16_t v = value >= 65535.0 ? uint16_t{65535} : static_cast<uint16_t>(value);
        std::memcpy(targets.data() + index * sizeof v, &v, sizeof v);
    } else {
        const uint32_t v = value >= 4294967295.0 ? uint32_t{0xFFFFFFFF} : static_cast<uint32_t>(value);
        std::memcpy(targets.data() + index * sizeof v, &v, sizeof v);
    }
}

void DoGainData::Release()
{
    format_.reset();
    pixelCount_ = 0;
    planeCount_ = 0;
    planes_ = {};
    targets_ = {};
    lanes_.Release();
}

double DoGainData::ClippingValue(double clip) const
{
    const double maximum = format_ != nullptr ? format_->maxValue : 0.0;
    return clip > 0.0 && clip < maximum ? clip : maximum;
}

void DoGainData::Apply(void* frame, uint32_t method, double base, double clip, bool addHardwareThreads, uint32_t lanes)
{
    if (frame == nullptr || format_ == nullptr)
        return;
    ApplyMultipleGain_Params p;
    p.frame = frame;
    p.pixelType = format_->type;
    p.pixelCount = pixelCount_;
    p.planeStride = pixelCount_;
    p.planeCount = planeCount_;
    p.planes = planes_.data();
    p.targets = targets_.data();
    p.method = method;
    p.base = base;
    p.clip = ClippingValue(clip);
    ApplyMultipleGain(&p, 0, pixelCount_, addHardwareThreads, lanes, &lanes_);
}

} // namespace vexa_calib_portable
