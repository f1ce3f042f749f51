#pragma once
// One image as equally sized parts, one reusable buffer per image part, and whether every part holds data.
#include <cstdint>
#include <vector>

#include "portable/core/AutomaticRecyclingData.h"

namespace vexa_calib_portable {

class MultiplePartImageBuf {
public:
    MultiplePartImageBuf() = default;
    virtual ~MultiplePartImageBuf() = default;
    MultiplePartImageBuf(const MultiplePartImageBuf&) = delete;
    MultiplePartImageBuf& operator=(const MultiplePartImageBuf&) = delete;

    // partCount parts of partSize bytes (existing parts of that size keep their content and flags); false when a
    // size is 0 or a part cannot be had (everything is then released). Throws BadAllocation with throwOnFailure.
    virtual bool Allocate(uint64_t partSize, uint32_t partCount, bool zeroFill, bool throwOnFailure);
    virtual void Release();
    // The part takes its size of bytes from source; filled once every part is. Nothing for a part out of range.
    virtual void CopyPartFrom(const void* source, uint32_t part);
    // Part i takes the bytes at source + i x (size of part 0).
    virtual void CopyFrom(const void* source);
    virtual void SetFilled(bool filled);
    // Every part zeroed and marked empty; the memory stays.
    virtual void Clear();
    // Null for a part out of range.
    virtual uint8_t* GetPartData(uint32_t part) const;
    virtual uint32_t GetPartCount() const { return static_cast<uint32_t>(parts_.size()); }
    // 0 for a part out of range.
    virtual uint64_t GetPartSize(uint32_t part) const;
    virtual bool IsFilled() const { return filled_; }

private:
    std::vector<AutomaticRecyclingData> parts_;
    bool filled_ = false;
};

} // namespace vexa_calib_portable
