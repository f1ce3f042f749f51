#pragma once
// A heap byte buffer that is reallocated only when its size changes, with a flag that tells its owner that it
// holds valid content.
#include <cstdint>

namespace vexa_calib_portable {

class AutomaticRecyclingData {
public:
    AutomaticRecyclingData() = default;
    virtual ~AutomaticRecyclingData();
    AutomaticRecyclingData(const AutomaticRecyclingData&) = delete;
    AutomaticRecyclingData& operator=(const AutomaticRecyclingData&) = delete;
    AutomaticRecyclingData(AutomaticRecyclingData&& other) noexcept;
    AutomaticRecyclingData& operator=(AutomaticRecyclingData&& other) noexcept;

    // The same size keeps data and flag (true at once). Otherwise the buffer is released and size bytes are
    // allocated (zeroed with zeroFill). A failed allocation throws BadAllocation with throwOnFailure, else it
    // leaves the buffer empty (size 0) and answers false.
    virtual bool Allocate(uint64_t size, bool zeroFill, bool throwOnFailure);
    virtual void Release();
    // Copies Size() bytes from source and sets the flag; nothing for a null source.
    virtual void CopyFrom(const void* source);
    virtual void SetFilled(bool filled) { filled_ = filled; }
    // Zeroes the content and clears the flag; the allocation stays.
    virtual void Clear();
    virtual uint8_t* Data() const { return data_; }
    virtual uint64_t Size() const { return size_; }
    virtual bool IsFilled() const { return filled_; }

private:
    uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
    bool filled_ = false;
};

} // namespace vexa_calib_portable
