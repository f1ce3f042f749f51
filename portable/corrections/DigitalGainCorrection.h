#pragma once
// Digital gain: every pixel of a corrected frame multiplied by one factor, limited to the pixel type's range. The
// 8- and 16-bit types use a table built once per type and factor (one table read per pixel); 32-bit integers are
// multiplied in double precision and clamped; float and double are multiplied and clamped to their finite range.
#include <cstdint>
#include <memory>
#include <vector>

#include "portable/core/PixelTypeInfo.h"

namespace vexa_calib_portable {

class DigitalGainCorrection {
public:
    DigitalGainCorrection() = default;
    virtual ~DigitalGainCorrection();
    DigitalGainCorrection(const DigitalGainCorrection&) = delete;
    DigitalGainCorrection& operator=(const DigitalGainCorrection&) = delete;

    // Keeps the table when type code, bit depth and gain are unchanged; else rebuilds. Throws BadAllocation when
    // the table cannot be allocated. Nothing for a null format.
    virtual void Init(const PixelTypeInfo* format, float gain);
    virtual void Release();
    // In place; nothing while the gain is 0. A value above the format's maximum (a 14-bit frame holding more)
    // takes the maximum's entry.
    virtual void Apply(void* data, uint64_t count);
    virtual bool IsEnabled() const { return gain_ != 0.0f; }

    // Entries of the table (max + m + 1; 0 for types without one).
    uint64_t TableSize() const;
    const void* TableData() const;

private:
    std::unique_ptr<PixelTypeInfo> pixelType_;
    float gain_ = 0.0f;
    std::vector<uint8_t> table8_;   // u8, i8: entry v + m
    std::vector<uint16_t> table16_; // u16, i16: entry v + m
};

} // namespace vexa_calib_portable
