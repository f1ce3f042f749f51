// Fuzzes the grid-removal filter: the bytes fill a parameter record field by field, then a small
// frame geometry with margins, then the pixels; set-up, template detection, two frames (the second
// on the kept peaks) and release run on them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "filters/gridremoval/GridRemoval.h"

namespace {

// Takes fixed-size values from the front of the input; zeros once it runs out.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    template <typename T>
    T Take()
    {
        T v{};
        const size_t n = std::min(sizeof(T), size_ - used_);
        std::memcpy(&v, data_ + used_, n);
        used_ += n;
        return v;
    }
    const uint8_t* Rest() const { return data_ + used_; }
    size_t RestSize() const { return size_ - used_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t used_ = 0;
};

GridRemovalParams TakeParams(Bytes& b)
{
    GridRemovalParams p;
    p.Mode = b.Take<int8_t>();
    p.MaxPeaks = b.Take<int8_t>();
    p.DeputyPeaks = b.Take<int8_t>();
    p.BorderMethod = b.Take<int8_t>();
    p.RingingMethod = b.Take<int8_t>();
    p.NoiseMethod = b.Take<int8_t>();
    p.LineRange = std::min(b.Take<int32_t>(), 4096); // the transform length: bounded to keep runs short
    p.Independent = b.Take<uint8_t>() != 0;
    p.ScratchLine = b.Take<int32_t>();
    p.MarginZone = b.Take<int32_t>();
    p.DropRange = b.Take<double>();
    p.MinRatio = b.Take<double>();
    p.BlankUnitSize = b.Take<int32_t>();
    p.BlankUnitCnt = b.Take<int32_t>();
    p.LeftSlope = b.Take<int32_t>();
    p.RightSlope = b.Take<int32_t>();
    // Line extension and moving-average window grow the work per line: the reader's ranges.
    p.BufferSize = std::min(b.Take<int32_t>(), 1000);
    p.NoiseRatio = b.Take<double>();
    p.NoiseDepth = b.Take<int8_t>();
    p.MagicNum = std::min(b.Take<int32_t>(), 1000);
    p.SlopeRatio = b.Take<float>();
    p.SlopeLow = b.Take<float>();
    p.SlopeHigh = b.Take<float>();
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Bytes b(data, size);
    GridRemovalParams p = TakeParams(b);
    const int width = 1 + b.Take<uint8_t>() % 96;
    const int height = 1 + b.Take<uint8_t>() % 96;
    p.MarginLeft = b.Take<int8_t>() % 24;
    p.MarginRight = b.Take<int8_t>() % 24;
    p.MarginTop = b.Take<int8_t>() % 24;
    p.MarginBottom = b.Take<int8_t>() % 24;

    // Any bytes are pixels; a short input repeats.
    std::vector<uint16_t> frame(static_cast<size_t>(width) * height);
    const size_t rest = b.RestSize() / 2;
    for (size_t i = 0; i < frame.size() && rest > 0; ++i)
        std::memcpy(&frame[i], b.Rest() + 2 * (i % rest), 2);
    const std::vector<uint16_t> original = frame;

    const int setup = InitGridRemoval(p, width, height);
    DetectGridOnTemplate(3, frame.data(), width, height);
    ApplyGridRemoval(frame.data(), width, height);
    ApplyGridRemoval(frame.data(), width, height);
    ReleaseGridRemoval();
    if (setup != kGridSetupOk && frame != original)
        __builtin_trap(); // a refused set-up must leave frames alone

    // Margins are never touched.
    const GridRemovalStatus st = GetGridRemovalStatus();
    if (setup == kGridSetupOk) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const bool inside = x >= st.AreaLeft && x < st.AreaLeft + st.AreaWidth && y >= st.AreaTop &&
                                    y < st.AreaTop + st.AreaHeight;
                if (!inside &&
                    frame[static_cast<size_t>(y) * width + x] != original[static_cast<size_t>(y) * width + x])
                    __builtin_trap();
            }
        }
    }
    return 0;
}
