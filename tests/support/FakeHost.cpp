// A fake host callback for engine tests.
#include "tests/support/FakeHost.h"

#include <algorithm>
#include <cstring>

namespace testsupport {

// Plays the host side of the callback interface: a test sets values beforehand, the engine calls
// in, and the test inspects what was recorded. Each callback adds to calls_, even when it is
// handed a null record. The setters do not count as calls.
void FakeHost::SetFloatPair(bool ok, float first, float second)
{
    floatOk_ = ok;
    floats_[0] = first;
    floats_[1] = second;
}

void FakeHost::OnCorrectFinished(bool ok, uint16_t* image, uint32_t bytes, ImageInfo* info, int32_t context)
{
    ++calls_;
    Delivery d;
    d.ok = ok;
    d.bytes = bytes;
    d.context = context;
    d.pointer = image;
    // The size is in bytes and pixels are 16-bit, so 8 bytes copy 4 values. The copy outlives the
    // engine's buffer.
    if (image != nullptr)
        d.image.assign(image, image + bytes / 2);
    if (info != nullptr)
        d.info = *info;
    deliveries_.push_back(std::move(d));
}

int32_t FakeHost::GetParameter(int32_t id, HostParamRecord* record)
{
    ++calls_;
    reads_.push_back(id);
    if (record == nullptr)
        return 0;
    // An id missing from the map leaves record->Value as the caller had it.
    if (auto v = values_.find(id); v != values_.end())
        record->Value = v->second;
    if (auto t = texts_.find(id); t != texts_.end()) {
        const size_t n = std::min(t->second.size(), sizeof record->Text);
        std::memcpy(record->Text, t->second.data(), n);
        // A 3-character text gets its terminator at index 3; one that fills the field gets none.
        if (n < sizeof record->Text)
            record->Text[n] = '\0';
    }
    return 0;
}

void FakeHost::OnImageHeld(uint32_t tag, int32_t /*reserved*/)
{
    ++calls_;
    heldTags_.push_back(tag);
}

int32_t FakeHost::SetParameter(int32_t id, HostParamRecord* record)
{
    ++calls_;
    if (record == nullptr)
        return 0;
    writes_.emplace_back(id, record->Value);
    writtenRecords_.push_back(*record);
    // Feeds the write back, so a later GetParameter of this id returns it.
    values_[id] = record->Value;
    return 0;
}

bool FakeHost::GetFloatParameters(int32_t /*kind*/, float* pair, int32_t /*reserved*/)
{
    ++calls_;
    if (pair != nullptr && floatOk_) {
        pair[0] = floats_[0];
        pair[1] = floats_[1];
    }
    return floatOk_;
}

int32_t FakeHost::LastWritten(int32_t id, int32_t fallback) const
{
    // Searches from the newest write: after 1 and then 2 for the same id, the result is 2.
    for (auto it = writes_.rbegin(); it != writes_.rend(); ++it)
        if (it->first == id)
            return it->second;
    return fallback;
}

bool FakeHost::WasWritten(int32_t id) const
{
    return std::any_of(writes_.begin(), writes_.end(), [id](const auto& w) { return w.first == id; });
}

// Configured values, texts and the float pair survive, including values stored by SetParameter.
void FakeHost::ClearRecords()
{
    reads_.clear();
    writes_.clear();
    writtenRecords_.clear();
    deliveries_.clear();
    heldTags_.clear();
    calls_ = 0;
}

} // namespace testsupport
