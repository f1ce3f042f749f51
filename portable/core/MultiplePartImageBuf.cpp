/*
 * Holds an image as a row of separately allocated buffers plus one flag saying whether the whole
 * image holds data. Allocate sets up the parts first; data then arrives part by part or from one
 * contiguous block, and the flag follows.
 */
#include "portable/core/MultiplePartImageBuf.h"

#include <algorithm>

namespace vexa_calib_portable {

bool MultiplePartImageBuf::Allocate(uint64_t partSize, uint32_t partCount, bool zeroFill, bool throwOnFailure)
{
    // A zero size is refused before the existing parts are touched, so they stay as they were.
    if (partSize == 0 || partCount == 0)
        return false;
    parts_.resize(partCount);
    for (AutomaticRecyclingData& part : parts_) {
        if (!part.Allocate(partSize, zeroFill, throwOnFailure)) {
            Release();
            return false;
        }
    }
    return true;
}

void MultiplePartImageBuf::Release()
{
    filled_ = false;
    parts_.clear();
}

void MultiplePartImageBuf::CopyPartFrom(const void* source, uint32_t part)
{
    if (part >= parts_.size())
        return;
    parts_[part].CopyFrom(source);
    // Recomputed from the parts' own flags, so they may arrive in any order: with two parts,
    // copying part 1 alone leaves this false.
    filled_ = std::all_of(parts_.begin(), parts_.end(), [](const AutomaticRecyclingData& p) { return p.IsFilled(); });
}

void MultiplePartImageBuf::CopyFrom(const void* source)
{
    if (source == nullptr || parts_.empty())
        return;
    // The source must hold the parts back to back: three parts of 1000 bytes are read at offsets
    // 0, 1000 and 2000.
    const uint64_t step = parts_[0].Size();
    const auto* bytes = static_cast<const uint8_t*>(source);
    for (size_t i = 0; i < parts_.size(); ++i)
        parts_[i].CopyFrom(bytes + i * step);
    filled_ = true;
}

void MultiplePartImageBuf::SetFilled(bool filled)
{
    filled_ = filled;
    for (AutomaticRecyclingData& part : parts_)
        part.SetFilled(filled);
}

void MultiplePartImageBuf::Clear()
{
    filled_ = false;
    for (AutomaticRecyclingData& part : parts_)
        part.Clear();
}

uint8_t* MultiplePartImageBuf::GetPartData(uint32_t part) const
{
    return part < parts_.size() ? parts_[part].Data() : nullptr;
}

uint64_t MultiplePartImageBuf::GetPartSize(uint32_t part) const
{
    return part < parts_.size() ? parts_[part].Size() : 0;
}

} // namespace vexa_calib_portable
