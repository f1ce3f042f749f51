// Owned data blocks of template files.
#include "templates/TemplateFormat.h"

#include <algorithm>
#include <cstring>
#include <utility>

// Owns a heap array of bytes and its length, with deep copies and with moves that leave the source
// empty. Resize, Assign and Release leave data_ null exactly when size_ is 0. A change of size
// replaces the array, which invalidates pointers taken before.
CDataBlock::CDataBlock(uint32_t size)
{
    Resize(size);
}

CDataBlock::CDataBlock(const void* data, uint32_t size)
{
    Resize(size);
    // With null data the block keeps the zeros that Resize gave it.
    if (size != 0 && data != nullptr)
        std::memcpy(data_, data, size);
}

CDataBlock::CDataBlock(const CDataBlock& other)
{
    Assign(other);
}

CDataBlock::CDataBlock(CDataBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0))
{}

CDataBlock& CDataBlock::operator=(const CDataBlock& other)
{
    Assign(other);
    return *this;
}

CDataBlock& CDataBlock::operator=(CDataBlock&& other) noexcept
{
    if (this != &other) {
        Release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

CDataBlock::~CDataBlock()
{
    Release();
}

void CDataBlock::Assign(const CDataBlock& other)
{
    if (this == &other)
        return;
    if (other.size_ == 0) {
        Release();
        return;
    }
    if (other.size_ != size_) {
        // Allocate before releasing so that a failed allocation leaves the block as it was.
        auto* fresh = new uint8_t[other.size_];
        Release();
        data_ = fresh;
        size_ = other.size_;
    }
    std::memcpy(data_, other.data_, size_);
}

void CDataBlock::Release()
{
    delete[] data_;
    data_ = nullptr;
    size_ = 0;
}

// Nothing is carried over to a new size, whose bytes start as zero; an unchanged size keeps the
// bytes as they are.
void CDataBlock::Resize(uint32_t size)
{
    if (size == size_)
        return;
    Release();
    if (size == 0)
        return;
    data_ = new uint8_t[size]();
    size_ = size;
}

uint32_t CDataBlock::Write(uint32_t offset, const void* data, uint32_t count)
{
    if (data == nullptr || data_ == nullptr || offset >= size_)
        return 0;
    // Cut at the end of the block: size_ 10, offset 8 and count 5 store 2 bytes.
    const uint32_t n = std::min(count, size_ - offset);
    if (n != 0)
        std::memmove(data_ + offset, data, n);
    return n;
}
