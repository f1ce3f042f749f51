// Fuzzes the OD_ML filter: the bytes fill an OdmlParams record field by field (any byte, int and
// double, a bool being a byte other than 0), then a region of up to 64 x 64 and its pixels. Each
// input sets the filter up, filters the region twice (once with protection), offers a region of
// another size and releases the filter.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/kernels/Lanes.h"
#include "filters/odml/Odml.h"
#include "filters/odml/OdmlState.h"

using kernels::RegisterPool;

namespace {

class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // Little-endian value from the next sizeof(T) bytes; missing bytes read as 0.
    template <typename T>
    T Take()
    {
        uint8_t raw[sizeof(T)] = {};
        for (size_t i = 0; i < sizeof(T) && pos_ < size_; ++i) {
            raw[i] = data_[pos_++];
        }
        T value;
        std::memcpy(&value, raw, sizeof(T));
        return value;
    }
    bool Flag() { return Take<uint8_t>() != 0; }
    template <typename T, size_t N>
    void Fill(T (&field)[N])
    {
        for (T& v : field) {
            v = Take<T>();
        }
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

OdmlParams ReadParams(Bytes& in)
{
    OdmlParams p;
    p.EnableP = in.Flag();
    p.EnableW = in.Flag();
    p.IsFirstP = in.Flag();
    p.IsDual = in.Flag();
    p.EnableControlTrailing = in.Flag();
    p.EnableAutoProcessors = in.Flag();
    p.ProcessorNum = in.Take<int32_t>();
    in.Fill(p.Pro);
    p.ProX = in.Take<uint8_t>();
    p.ProY = in.Take<uint8_t>();
    in.Fill(p.PA);
    in.Fill(p.PB);
    in.Fill(p.PK);
    in.Fill(p.PF);
    in.Fill(p.PG);
    in.Fill(p.PT);
    for (uint8_t* f : {&p.PP, &p.PPA, &p.PPB, &p.PS, &p.WA, &p.WB, &p.WC, &p.WD}) {
        *f = in.Take<uint8_t>();
    }
    p.WK = in.Take<int32_t>();
    p.WL = in.Take<int32_t>();
    for (uint8_t* f : {&p.WP, &p.WPA, &p.WPB}) {
        *f = in.Take<uint8_t>();
    }
    p.WPK = in.Take<int32_t>();
    p.WPT = in.Take<double>();
    for (uint8_t* f : {&p.WPC, &p.WPD, &p.WPC2, &p.WPD2, &p.WPF, &p.WPG}) {
        *f = in.Take<uint8_t>();
    }
    p.Disabled = in.Take<uint8_t>() == 0xFF ? 1 : 0; // mostly enabled, so most inputs reach the filter
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One pool of three lanes for the whole run, so the stages are also cut into parts.
    static const int32_t poolKey = RegisterPool();
    Bytes in(data, size);
    const OdmlParams params = ReadParams(in);
    const int width = in.Take<uint8_t>() % 65;
    const int height = in.Take<uint8_t>() % 65;
    std::vector<uint16_t> frame(static_cast<size_t>(width) * height + 1);
    for (uint16_t& v : frame) {
        v = in.Take<uint16_t>();
    }
    InitOdml(&params, width, height);
    ApplyOdml(frame.data(), width, height, false);
    ApplyOdml(frame.data(), width, height, true);
    ApplyOdml(frame.data(), width, height, true, OdmlLanes{false, 3, poolKey});
    ApplyOdml(frame.data(), width + 1, height, false);
    ApplyOdml(nullptr, width, height, false);
    ReleaseOdml();
    return 0;
}
