#pragma once
// Work done on each stored frame before it is averaged (the lag correction of the sequence generator).
#include <cstdint>

namespace vexa_calib_portable {

class ImageFrameProcessor {
public:
    virtual ~ImageFrameProcessor() = default;
    // frame in place; previous is the frame before it as it was read (undefined content when first is set).
    // 0 goes on; any other result ends the average with it.
    virtual uint32_t Process(void* frame, const void* previous, bool first) = 0;
};

} // namespace vexa_calib_portable
