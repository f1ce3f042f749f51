// The host callback: parameters served, results and files recorded.
#include "host/HostCallback.h"

#include <algorithm>
#include <cstring>

namespace fpdhost {

// `bytes` is a byte count: 6000 bytes are 3000 pixels. A null image gives a frame without pixels
// and a null info a zeroed one, so receivers need no null check on the info.
void HostCallback::OnCorrectFinished(bool ok, uint16_t* image, uint32_t bytes, ImageInfo* info, int32_t)
{
    // A view takes precedence over the sink and the kept frames, and returning here avoids the
    // pixel copy.
    if (view_) {
        ImageInfo copy{};
        if (info != nullptr)
            std::memcpy(&copy, info, sizeof copy);
        view_(ok, image, image != nullptr ? bytes / sizeof(uint16_t) : 0, copy);
        return;
    }
    DeliveredFrame frame;
    frame.ok = ok;
    if (image != nullptr)
        frame.pixels.assign(image, image + bytes / sizeof(uint16_t));
    if (info != nullptr)
        std::memcpy(&frame.info, info, sizeof frame.info);
    if (sink_)
        sink_(frame);
    else
        delivered_.push_back(std::move(frame));
}

// An id that is not in the table is served as a default value with the same return code, so the
// engine cannot tell from the code that it was unset.
int32_t HostCallback::GetParameter(int32_t id, HostParamRecord* record)
{
    if (record == nullptr)
        return 0;
    ++reads_;
    const HostParamValue served = params_.Get(id);
    record->Value = served.value;
    // Text is always terminated inside the record; a longer text is cut.
    const size_t length = std::min(served.text.size(), sizeof record->Text - 1);
    std::memcpy(record->Text, served.text.data(), length);
    record->Text[length] = '\0';
    return 0;
}

void HostCallback::OnImageHeld(uint32_t tag, int32_t)
{
    heldTags_.push_back(tag);
}

int32_t HostCallback::SetParameter(int32_t id, HostParamRecord* record)
{
    if (record == nullptr)
        return 0;
    // Stored before the observer runs, so an observer that reads Params() already sees the new
    // value.
    params_.Record(id, record->Value);
    if (observer_)
        observer_(id, record->Value);
    return 0;
}

bool HostCallback::GetFloatParameters(int32_t, float*, int32_t)
{
    return false;
}

} // namespace fpdhost
