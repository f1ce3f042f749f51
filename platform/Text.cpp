// UTF-8 conversion and locale-free number parsing.
#include "platform/Text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <locale.h>
#include <stdlib.h>

namespace platform {

namespace {

// Converts between UTF-8 and wchar_t text and parses numbers without consulting the process
// locale. The encoder appends one code point at a time; the decoder moves the caller's index
// itself, so the wide conversion and the validity check share one loop shape and one notion of
// malformed input. The whole-text parsers refuse leftovers, while the leading parsers stop at the
// first character that does not fit.
void AppendUtf8(std::string& out, uint32_t cp)
{
    // Replaced before the length is chosen, so a surrogate or an oversized value takes the
    // three-byte form EF BF BD.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, and 0xE9 & 0x3F is 0x29.
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decodes one code point at text[i]; advances i; returns nullopt on malformed input (i advanced by 1).
std::optional<uint32_t> DecodeUtf8(std::string_view text, size_t& i)
{
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len = 0;
    uint32_t cp = 0;
    // Smallest value that needs this length; it exposes overlong forms such as C0 80, which
    // decodes to 0, below 0x80.
    uint32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        ++i;
        return std::nullopt;
    }
    // Checked before any continuation byte is read, so a sequence cut off at the end never reads
    // past the view.
    if (i + static_cast<size_t>(len) > text.size()) {
        ++i;
        return std::nullopt;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
        if ((b & 0xC0) != 0x80) {
            // Skips the lead byte alone, so the byte that broke the sequence is decoded again: C3
            // 41 gives U+FFFD and then 'A'.
            ++i;
            return std::nullopt;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return std::nullopt;
    }
    i += static_cast<size_t>(len);
    return cp;
}

} // namespace

std::string WideToUtf8(std::wstring_view text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text)
        AppendUtf8(out, static_cast<uint32_t>(wc));
    return out;
}

std::wstring Utf8ToWide(std::string_view text)
{
    std::wstring out;
    // Each decode consumes at least one byte and yields one wide character, so this capacity is
    // enough.
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto cp = DecodeUtf8(text, i);
        out.push_back(static_cast<wchar_t>(cp ? *cp : 0xFFFD));
    }
    return out;
}

bool IsValidUtf8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size())
        if (!DecodeUtf8(text, i))
            return false;
    return true;
}

std::optional<int64_t> ParseInt64(std::string_view text)
{
    // from_chars accepts a leading minus but no plus.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    int64_t v = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The end pointer must reach the end of the text: "12x" stops at the x and is refused.
    if (ec != std::errc() || p != text.data() + text.size())
        return std::nullopt;
    return v;
}

std::optional<double> ParseDouble(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    double v = 0;
    // The default format takes fixed and scientific notation, and also "inf" and "nan".
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size())
        return std::nullopt;
    return v;
}

namespace {
std::string_view SkipBlanks(std::string_view t)
{
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\n' || t.front() == '\r' ||
                          t.front() == '\v' || t.front() == '\f'))
        t.remove_prefix(1);
    return t;
}
} // namespace

int64_t LeadingInt64(std::string_view text)
{
    text = SkipBlanks(text);
    bool neg = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        neg = text.front() == '-';
        text.remove_prefix(1);
    }
    uint64_t mag = 0;
    bool overflow = false;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Tested before multiplying, with room for a digit of 9, so mag cannot wrap. Once the flag
        // is set mag stays put, and the remaining digits are only consumed.
        if (mag > (std::numeric_limits<uint64_t>::max() - 9) / 10)
            overflow = true;
        else
            mag = mag * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (neg) {
        if (overflow || mag > kMax + 1)
            return std::numeric_limits<int64_t>::min();
        // A magnitude of 2^63 has no positive int64_t, so the minimum is returned directly instead
        // of being negated.
        return mag == kMax + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(mag);
    }
    if (overflow || mag > kMax)
        return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(mag);
}

double LeadingDouble(std::string_view text)
{
    // strtod_l on a private C locale: atof semantics without depending on LC_NUMERIC.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    // A string_view need not end in a NUL, which strtod_l relies on.
    const std::string copy(text);
    return strtod_l(copy.c_str(), nullptr, cLocale);
}

} // namespace platform
