// The block scrambling of template data.
#include "templates/TemplateFormat.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
#include <vector>

namespace {

// Built-in key of the block scramble. It only obscures block data; it is not a secret.
constexpr char kScrambleKey[] = "Q7#KX2-M9!ZR4@TW8&NPV3*HJ5$LB6%CY0+DF1=GS^EU?A:IO;W<>";
static_assert(sizeof(kScrambleKey) - 1 == 53);

// Keystream X of a block of n bytes, produced in order.
class Keystream {
public:
    Keystream(std::string_view key, uint32_t n) : window_(key.size())
    {
        uint64_t sum = 0;
        for (char c : key)
            sum += static_cast<unsigned char>(c);
        const size_t head = std::min<size_t>(key.size(), n);
        for (size_t i = 0; i < head; ++i) {
            const uint64_t k = static_cast<unsigned char>(key[i]);
            const uint64_t quotient = k != 0 ? n / k : 0;
            window_[i] = static_cast<uint8_t>((quotient + k * i + sum) & 0xFF);
            squares_ += uint64_t{window_[i]} * window_[i];
        }
    }

    // Byte i of the stream for i < min(L, n); these decide the segment order.
    uint8_t Head(size_t i) const { return window_[i]; }

    // Next byte; call exactly n times.
    uint8_t Next()
    {
        if (produced_ < window_.size()) {
            ++produced_;
            return window_[produced_ - 1];
        }
        // X[j] = (Q / 7 + 1) mod 256, Q the sum of squares of the last L bytes.
        const uint8_t x = static_cast<uint8_t>((squares_ / 7 + 1) & 0xFF);
        const uint8_t old = window_[slot_];
        squares_ = squares_ + uint64_t{x} * x - uint64_t{old} * old;
        window_[slot_] = x;
        if (++slot_ == window_.size())
            slot_ = 0;
        ++produced_;
        return x;
    }

private:
    std::vector<uint8_t> window_; // ring of the last L bytes (the first L bytes at the start)
    uint64_t squares_ = 0;
    size_t produced_ = 0;
    size_t slot_ = 0;
};

struct Segments {
    uint32_t count = 0;            // r; 0 means no permutation
    uint32_t length = 0;           // s
    std::vector<uint32_t> inverse; // inverse[m] = position k at which source segment m stands
};

Segments MakeSegments(const Keystream& stream, size_t keyLength, uint32_t n)
{
    Segments seg;
    seg.count = static_cast<uint32_t>(keyLength % n);
    // A block length dividing the key length gives no segments: XOR only.
    if (seg.count == 0)
        return seg;
    seg.length = n / seg.count;
    std::vector<uint32_t> order(seg.count);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return stream.Head(a) < stream.Head(b); });
    seg.inverse.resize(seg.count);
    for (uint32_t k = 0; k < seg.count; ++k)
        seg.inverse[order[k]] = k;
    return seg;
}

bool Overlaps(const uint8_t* a, const uint8_t* b, uint32_t n)
{
    const std::less<const uint8_t*> less;
    return less(a, b + n) && less(b, a + n);
}

void ScrambleDistinct(std::string_view key, const uint8_t* source, uint8_t* target, uint32_t n)
{
    Keystream stream(key, n);
    const Segments seg = MakeSegments(stream, key.size(), n);
    size_t i = 0;
    // Source segment m, XOR-ed, goes to the position of m in the sorted order.
    for (uint32_t m = 0; m < seg.count; ++m) {
        uint8_t* out = target + size_t{seg.inverse[m]} * seg.length;
        for (uint32_t j = 0; j < seg.length; ++j, ++i)
            out[j] = source[i] ^ stream.Next();
    }
    for (; i < n; ++i)
        target[i] = source[i] ^ stream.Next();
}

void UnscrambleDistinct(std::string_view key, const uint8_t* source, uint8_t* target, uint32_t n)
{
    Keystream stream(key, n);
    const Segments seg = MakeSegments(stream, key.size(), n);
    size_t i = 0;
    for (uint32_t m = 0; m < seg.count; ++m) {
        const uint8_t* in = source + size_t{seg.inverse[m]} * seg.length;
        for (uint32_t j = 0; j < seg.length; ++j, ++i)
            target[i] = in[j] ^ stream.Next();
    }
    for (; i < n; ++i)
        target[i] = source[i] ^ stream.Next();
}

template <typename Fn>
void Transform(Fn fn, std::string_view key, const uint8_t* source, uint8_t* target, uint32_t n)
{
    if (n == 0 || source == nullptr || target == nullptr)
        return;
    if (key.empty()) {
        if (source != target)
            std::memmove(target, source, n);
        return;
    }
    if (Overlaps(source, target, n)) {
        const std::vector<uint8_t> copy(source, source + n);
        fn(key, copy.data(), target, n);
        return;
    }
    fn(key, source, target, n);
}

} // namespace

std::string_view TemplateScrambleKey()
{
    return {kScrambleKey, sizeof(kScrambleKey) - 1};
}

void TemplateScramble(std::string_view key, const uint8_t* source, uint8_t* target, uint32_t size)
{
    Transform(ScrambleDistinct, key, source, target, size);
}

void TemplateUnscramble(std::string_view key, const uint8_t* source, uint8_t* target, uint32_t size)
{
    Transform(UnscrambleDistinct, key, source, target, size);
}
