#pragma once
// Offset worker of one image part: the part's dark image, subtracted with a base added back through
// SubtractOffsetImage. Only u16 and u32 dark images are held.
#include <cstdint>
#include <memory>
#include <vector>

#include "portable/core/PixelTypeInfo.h"

namespace vexa_calib_portable {

class DoOffsetData {
public:
    DoOffsetData() = default;
    virtual ~DoOffsetData() = default;
    DoOffsetData(const DoOffsetData&) = delete;
    DoOffsetData& operator=(const DoOffsetData&) = delete;
    DoOffsetData(DoOffsetData&&) = default;
    DoOffsetData& operator=(DoOffsetData&&) = default;

    // Copies pixelCount dark values (the caller has checked that dark holds them); keeps the held template
    // when format and count are unchanged. kPortableEntryMissing with nothing held for another pixel type.
    virtual uint32_t Load(const PixelTypeInfo* format, uint64_t pixelCount, const void* dark);
    virtual void Release();
    // In place; nothing when nothing is held. maximum 0 means the format's maximum.
    virtual void Apply(void* frame, double base, double maximum);
    virtual void ApplyTo(void* output, const void* input, double base, double maximum);
    virtual const void* GetTemplateData() const { return dark_.empty() ? nullptr : dark_.data(); }

    uint64_t PixelCount() const { return pixelCount_; }

private:
    std::unique_ptr<PixelTypeInfo> format_;
    uint64_t pixelCount_ = 0;
    std::vector<uint8_t> dark_;
};

} // namespace vexa_calib_portable
