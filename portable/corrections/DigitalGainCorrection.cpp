#include "portable/corrections/DigitalGainCorrection.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <new>

#include "portable/core/BadAllocation.h"

namespace vexa_calib_portable {

namespace {

// Entry v (unsigned types): the single-precision product, 0..max, truncated. The table covers every value of T:
// the entries past max (a 14-bit frame holding more) repeat the maximum's entry, so a lookup needs no bound.
template <class T>
void BuildUnsigned(std::vector<T>& table, uint32_t max, float gain)
{
    table.resize(size_t{std::numeric_limits<T>::max()} + 1);
    for (uint32_t v = 0; v <= max; ++v) {
        const float p = static_cast<float>(v) * gain;
        table[v] = p >= static_cast<float>(max) ? static_cast<T>(max) : p <= 0.0f ? T{0} : static_cast<T>(p);
    }
    std::fill(table.begin() + max + 1, table.end(), table[max]);
}

// Entry v + m (signed types, v from -m to max, stored as the unsigned bits): the double-precision product, -m..max.
template <class S, class T>
void BuildSigned(std::vector<T>& table, float gain)
{
    constexpr int32_t m = -int32_t{std::numeric_limits<S>::min()};
    constexpr int32_t max = std::numeric_limits<S>::max();
    table.resize(size_t{max} + m + 1);
    for (int32_t v = -m; v <= max; ++v) {
        const double p = static_cast<double>(v) * gain;
        const S r = p >= max ? S{max} : p <= -m ? static_cast<S>(-m) : static_cast<S>(p);
        table[static_cast<size_t>(v + m)] = static_cast<T>(r);
    }
}

// value -> table[value + m]; the table covers every value of T, so no bound is needed. One gather per pixel.
template <class T, class E>
void LookUp(T* data, size_t n, const std::vector<E>& table, int32_t m)
{
    const E* t = table.data() + m;
    for (size_t i = 0; i < n; ++i)
        data[i] = static_cast<T>(t[data[i]]);
}

template <class T>
void Multiply(T* data, size_t n, float gain)
{
    for (size_t i = 0; i < n; ++i) {
        const double p = static_cast<double>(data[i]) * gain;
        constexpr double lo = std::numeric_limits<T>::lowest();
        constexpr double hi = std::numeric_limits<T>::max();
        data[i] = p >= hi   ? std::numeric_limits<T>::max()
                  : p <= lo ? std::numeric_limits<T>::lowest()
                            : static_cast<T>(p);
    }
}

template <class T, class P>
void MultiplyFloating(T* data, size_t n, P gain)
{
    constexpr P hi = std::numeric_limits<T>::max();
    for (size_t i = 0; i < n; ++i) {
        const P p = static_cast<P>(data[i]) * gain;
        data[i] = p >= hi ? hi : p <= -hi ? -hi : p;
    }
}

} // namespace

DigitalGainCorrection::~DigitalGainCorrection()
{
    Release();
}

void DigitalGainCorrection::Init(const PixelTypeInfo* format, float gain)
{
    if (format == nullptr)
        return;
    if (pixelType_ != nullptr && pixelType_->type == format->type && pixelType_->bitDepth == format->bitDepth &&
        gain_ == gain && TableSize() != 0)
        return;
    Release();
    pixelType_ = std::make_unique<PixelTypeInfo>(format->type, format->bitDepth);
    gain_ = gain;
    try {
        switch (format->type) {
        case kPixelU16: BuildUnsigned(table16_, static_cast<uint32_t>(pixelType_->maxValue), gain); break;
        case kPixelU8: BuildUnsigned(table8_, 255, gain); break;
        case kPixelI16: BuildSigned<int16_t>(table16_, gain); break;
        case kPixelI8: BuildSigned<int8_t>(table8_, gain); break;
        default: break;
        }
    } catch (const std::bad_alloc&) {
        Release();
        ThrowBadAllocation();
    }
}

void DigitalGainCorrection::Release()
{
    table8_ = {};
    table16_ = {};
    pixelType_.reset();
    gain_ = 0.0f;
}

void DigitalGainCorrection::Apply(void* data, uint64_t count)
{
    if (gain_ == 0.0f || data == nullptr || pixelType_ == nullptr)
        return;
    const auto n = static_cast<size_t>(count);
    switch (pixelType_->type) {
    case kPixelU16: LookUp(static_cast<uint16_t*>(data), n, table16_, 0); break;
    case kPixelI16: LookUp(static_cast<int16_t*>(data), n, table16_, 32768); break;
    case kPixelU8: LookUp(static_cast<uint8_t*>(data), n, table8_, 0); break;
    case kPixelI8: LookUp(static_cast<int8_t*>(data), n, table8_, 128); break;
    case kPixelU32: Multiply(static_cast<uint32_t*>(data), n, gain_); break;
    case kPixelI32: Multiply(static_cast<int32_t*>(data), n, gain_); break;
    case kPixelFloat: MultiplyFloating<float, float>(static_cast<float*>(data), n, gain_); break;
    case kPixelDouble: MultiplyFloating<double, double>(static_cast<double*>(data), n, gain_); break;
    default: break;
    }
}

uint64_t DigitalGainCorrection::TableSize() const
{
    if (pixelType_ == nullptr || (table16_.empty() && table8_.empty()))
        return 0;
    // max + m + 1 entries; the stored table may repeat the last one up to the type's range.
    return static_cast<uint64_t>(pixelType_->maxValue + pixelType_->signedOffset) + 1;
}

const void* DigitalGainCorrection::TableData() const
{
    return !table16_.empty() ? static_cast<const void*>(table16_.data()) : static_cast<const void*>(table8_.data());
}

} // namespace vexa_calib_portable
