#pragma once
// Locale-free text helpers: UTF-8 <-> wchar_t and number parsing that ignores LC_NUMERIC.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Invalid code points are replaced by U+FFFD; never touches the process locale.
std::string WideToUtf8(std::wstring_view text);
std::wstring Utf8ToWide(std::string_view text);
// Strict UTF-8 check: false when the bytes are not well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

// Whole-text parses in the C locale. nullopt when the text is not entirely a number
// (no surrounding blanks) or out of range.
std::optional<int64_t> ParseInt64(std::string_view text);
std::optional<double> ParseDouble(std::string_view text);

// atoi/atof semantics (leading blanks skipped, parse as far as it goes, 0 when nothing parses),
// always with '.' as the decimal point. Integers saturate at the type's range.
int64_t LeadingInt64(std::string_view text);
double LeadingDouble(std::string_view text);

} // namespace platform
