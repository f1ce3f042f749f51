// Stateless helpers: bounded formatting, conversions, paths and INI values.
#include "settings/Utilities.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <limits>
#include <system_error>

#include "platform/Clock.h"
#include "platform/DynamicLibrary.h"
#include "platform/Text.h"

namespace {

// The path is handed over as UTF-8, which POSIX systems take as plain bytes, so no locale setting
// affects it.
std::filesystem::path ToFsPath(const std::wstring& path)
{
    return std::filesystem::path(platform::WideToUtf8(path));
}

// Length of the longest prefix of text (at most limit bytes) that ends on a character boundary.
size_t Utf8PrefixLength(const std::string& text, size_t limit)
{
    if (limit >= text.size())
        return text.size();
    // If the byte at the limit continues a character, that character does not fit. For "aé" (61 C3
    // A9) and limit 2, byte 2 is A9, so n steps back to 1 and only "a" remains.
    size_t n = limit;
    // Step back over continuation bytes to the lead byte of the character at `limit`.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

// Rewrites every "%s" conversion (not an escaped "%%s") into "%ls".
std::wstring WidenStringConversions(const wchar_t* format)
{
    // Standard wide formatting reads %s as a narrow string, while %ls takes wchar_t text. Only an
    // s directly after the percent sign is changed, so a width needs the l written out, as in
    // %5ls.
    std::wstring out;
    for (const wchar_t* p = format; *p != L'\0'; ++p) {
        out.push_back(*p);
        if (*p != L'%')
            continue;
        // Both signs are copied and the second is skipped; otherwise it would look like the start
        // of a conversion and "%%s" would gain an l.
        if (p[1] == L'%') {
            out.push_back(L'%');
            ++p;
        } else if (p[1] == L's') {
            out.push_back(L'l');
        }
    }
    return out;
}

} // namespace

// Returns the characters stored, without the terminator. A size of 4 and the text "abcdef" store
// "abc" and return 3, not the 6 that vsnprintf reports. A failure returns -1 and leaves an empty
// string.
int FormatNarrow(char* buffer, size_t size, const char* format, ...)
{
    if (buffer == nullptr || size == 0)
        return 0;
    if (format == nullptr) {
        buffer[0] = '\0';
        return -1;
    }
    va_list args;
    va_start(args, format);
    const int needed = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    if (needed < 0) {
        buffer[0] = '\0';
        return -1;
    }
    return static_cast<size_t>(needed) < size ? needed : static_cast<int>(size - 1);
}

int FormatWide(wchar_t* buffer, size_t size, const wchar_t* format, ...)
{
    if (buffer == nullptr || size == 0)
        return 0;
    // Cleared first, so every later failure leaves an empty string behind.
    buffer[0] = L'\0';
    if (format == nullptr)
        return -1;
    const std::wstring fmt = WidenStringConversions(format);
    // vswprintf fails instead of truncating; format into a growing buffer, then cut.
    std::wstring work(std::max<size_t>(size, 256), L'\0');
    // The argument list is started anew on each pass because vswprintf uses it up. The work buffer
    // grows fourfold, from 256 through 1024 and so on, and the loop gives up after a failure at
    // 2^20 characters or more.
    for (;;) {
        va_list args;
        va_start(args, format);
        const int n = std::vswprintf(work.data(), work.size(), fmt.c_str(), args);
        va_end(args);
        if (n >= 0) {
            const size_t count = std::min(static_cast<size_t>(n), size - 1);
            std::wmemcpy(buffer, work.data(), count);
            buffer[count] = L'\0';
            return static_cast<int>(count);
        }
        // A failure with a large buffer is a bad format or an unconvertible argument.
        if (work.size() >= (size_t{1} << 20))
            return -1;
        work.resize(work.size() * 4);
    }
}

// A negative length means terminated text, and the result then counts the terminator: "abc" gives
// 4 with -1 but 3 with length 3. Null gives 0 and an empty out.
int NarrowToWide(const char* text, int length, std::wstring& out)
{
    out.clear();
    if (text == nullptr)
        return 0;
    std::string_view bytes = length < 0 ? std::string_view(text) : std::string_view(text, static_cast<size_t>(length));
    // An explicit length may span a NUL; the text ends there all the same.
    const size_t nul = bytes.find('\0');
    if (nul != std::string_view::npos)
        bytes = bytes.substr(0, nul);
    out = platform::Utf8ToWide(bytes);
    return static_cast<int>(out.size()) + (length < 0 ? 1 : 0);
}

std::wstring StringToWString(const std::string& text)
{
    std::wstring out;
    NarrowToWide(text.data(), static_cast<int>(text.size()), out);
    return out;
}

std::wstring StringToWString(const char* text)
{
    std::wstring out;
    NarrowToWide(text, -1, out);
    return out;
}

// The result counts the terminator, so even an empty text returns 1, and 0 means a missing buffer
// or text. Text that is too long is cut between characters, never inside one.
size_t WideToNarrow(const wchar_t* text, char* buffer, size_t size)
{
    if (buffer == nullptr || size == 0)
        return 0;
    buffer[0] = '\0';
    if (text == nullptr)
        return 0;
    const std::string narrow = platform::WideToUtf8(text);
    const size_t count = Utf8PrefixLength(narrow, size - 1);
    narrow.copy(buffer, count);
    buffer[count] = '\0';
    return count + 1;
}

// Empty pieces are dropped, so "a,,b," gives "a" and "b". At the last piece end becomes the text
// size, start moves one past it and the loop stops.
std::vector<std::wstring> SplitString(const std::wstring& text, wchar_t separator)
{
    std::vector<std::wstring> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::wstring::npos)
            end = text.size();
        if (end > start)
            pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

int ParseInt(const std::wstring& text)
{
    if (text.empty())
        return 0;
    // Blanks, letters and points are refused before the parser sees them. Signs pass at any place
    // here; their position is left to ParseInt64.
    for (const wchar_t c : text) {
        if (!((c >= L'0' && c <= L'9') || c == L'+' || c == L'-'))
            throw BadConversion("not a decimal integer");
    }
    const auto value = platform::ParseInt64(platform::WideToUtf8(text));
    // The value is checked while still 64 bits wide, so 2147483648 throws instead of wrapping to a
    // negative int.
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        throw BadConversion("not a decimal integer");
    return static_cast<int>(*value);
}

// An empty path stays empty; adding a slash would turn it into the root directory.
std::wstring AppendPathSeparator(const std::wstring& path)
{
    if (path.empty() || path.back() == L'/' || path.back() == L'\\')
        return path;
    return path + L'/';
}

// Keeps the slash, so "/a/b" gives "/a/" and a file name can be appended directly. Without a slash
// the result is empty.
std::wstring ParentDirectory(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L'/');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring FileNameOfPath(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L'/');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring ProcessImagePath()
{
    return platform::Utf8ToWide(platform::ExecutablePath());
}

std::wstring ModulePath(const wchar_t* name)
{
    if (name == nullptr)
        return ProcessImagePath();
    const std::string narrow = platform::WideToUtf8(name);
    if (narrow.empty())
        return {};
    return platform::Utf8ToWide(platform::LoadedModulePath(narrow));
}

std::wstring ModuleDirectory(const wchar_t* name)
{
    return ParentDirectory(name == nullptr ? ProcessImagePath() : ModulePath(name));
}

// Uses the overload that reports errors instead of throwing; a path that cannot be examined counts
// as missing, as does a link without a target.
bool PathExists(const std::wstring& path)
{
    if (path.empty())
        return false;
    std::error_code ec;
    const auto status = std::filesystem::status(ToFsPath(path), ec);
    return !ec && std::filesystem::exists(status);
}

bool EnsureDirectory(const wchar_t* path)
{
    if (path == nullptr)
        return false;
    return EnsureDirectory(std::wstring(path));
}

bool EnsureDirectory(const std::wstring& path)
{
    if (path.empty())
        return false;
    const auto fsPath = ToFsPath(path);
    std::error_code ec;
    if (std::filesystem::is_directory(fsPath, ec))
        return true;
    ec.clear();
    std::filesystem::create_directories(fsPath, ec);
    if (ec)
        return false;
    // The directory itself is checked, because create_directories also returns false when there
    // was nothing left to create.
    return std::filesystem::is_directory(fsPath, ec);
}

// Rounds down to units of 2^20 bytes and caps at the largest uint32_t. The failure path is an
// exception: space throws filesystem_error, and out is then untouched.
bool FreeDiskSpaceMB(uint32_t& out, const std::wstring& path)
{
    const auto info = std::filesystem::space(ToFsPath(path));
    const uintmax_t mb = info.available >> 20;
    out = mb > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(mb);
    return true;
}

// Unsigned subtraction survives one wrap of the counter: start 0xFFFFFFF0 and now 0x10 give 32.
// Spans of 2^32 ms, about 49.7 days, or longer cannot be told apart.
uint32_t ElapsedMs(uint32_t start)
{
    return platform::TickMs() - start;
}

// The order matters: 3 then 5 gives 2, but 5 then 3 gives 4294967294.
uint32_t TickDifference(uint32_t first, uint32_t second)
{
    return second - first;
}
