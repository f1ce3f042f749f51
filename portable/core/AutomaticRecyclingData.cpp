/*
 * Owns one malloc block together with its size and a content flag. Allocate sets the size, and
 * CopyFrom and Clear then work on that whole size. Moving hands over all three values and leaves
 * the source empty, so the block is freed once.
 */
#include "portable/core/AutomaticRecyclingData.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "portable/core/BadAllocation.h"

namespace vexa_calib_portable {

AutomaticRecyclingData::~AutomaticRecyclingData()
{
    std::free(data_);
}

AutomaticRecyclingData::AutomaticRecyclingData(AutomaticRecyclingData&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      filled_(std::exchange(other.filled_, false))
{}

AutomaticRecyclingData& AutomaticRecyclingData::operator=(AutomaticRecyclingData&& other) noexcept
{
    // Without this test a self-move would free the block and lose its content.
    if (this != &other) {
        std::free(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        filled_ = std::exchange(other.filled_, false);
    }
    return *this;
}

bool AutomaticRecyclingData::Allocate(uint64_t size, bool zeroFill, bool throwOnFailure)
{
    // zeroFill has no effect on this path; old bytes remain until Clear.
    if (size == size_)
        return true;
    // The old block goes first, so a failed allocation loses the previous content too.
    Release();
    if (size == 0)
        return true;
    // A size the address space cannot hold fails like any other allocation.
    void* data = size <= SIZE_MAX ? std::malloc(static_cast<size_t>(size)) : nullptr;
    if (data == nullptr) {
        if (throwOnFailure)
            ThrowBadAllocation();
        return false;
    }
    data_ = static_cast<uint8_t*>(data);
    size_ = size;
    if (zeroFill)
        std::memset(data_, 0, static_cast<size_t>(size_));
    return true;
}

void AutomaticRecyclingData::Release()
{
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
    filled_ = false;
}

void AutomaticRecyclingData::CopyFrom(const void* source)
{
    if (source == nullptr)
        return;
    // The source must provide at least Size() bytes. An empty buffer skips memcpy, which must not
    // get a null pointer even for length 0.
    if (size_ != 0)
        std::memcpy(data_, source, static_cast<size_t>(size_));
    filled_ = true;
}

void AutomaticRecyclingData::Clear()
{
    if (size_ != 0)
        std::memset(data_, 0, static_cast<size_t>(size_));
    filled_ = false;
}

} // namespace vexa_calib_portable
