#pragma once
// Stateless helpers shared by the whole engine: bounded formatting, narrow/wide conversion,
// splitting and strict integer parsing, path pieces, module paths, directories, disk space and
// millisecond ticks. Narrow text is UTF-8; no function touches the process-wide locale.
// Safe to call from any thread.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// ---- Formatting -------------------------------------------------------------------------------

// printf-style into buffer of size bytes: at most size - 1 characters and always a terminator
// (nothing is written when size is 0). Returns the number of characters stored, -1 on a bad format.
int FormatNarrow(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The same for a wide buffer of size characters. Every "%s" conversion of the format takes a wide
// string (it is rewritten to "%ls" before formatting).
int FormatWide(wchar_t* buffer, size_t size, const wchar_t* format, ...);

// ---- Conversions ------------------------------------------------------------------------------

// Converts length bytes of narrow text (length -1: up to the terminator) into out, cut at the first
// terminator. Returns the number of wide characters produced, the terminator included when length is -1.
int NarrowToWide(const char* text, int length, std::wstring& out);
std::wstring StringToWString(const std::string& text);
std::wstring StringToWString(const char* text);

// Converts text and copies at most size bytes, always terminated within them and never cutting a
// character in half. Returns the number of bytes copied (terminator included); 0 when nothing fits.
size_t WideToNarrow(const wchar_t* text, char* buffer, size_t size);

// ---- Splitting and numbers --------------------------------------------------------------------

// Pieces between separators, in order; empty pieces are skipped.
std::vector<std::wstring> SplitString(const std::wstring& text, wchar_t separator);

// Thrown by ParseInt for a text that is not entirely a decimal integer within the int range.
class BadConversion : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// 0 for an empty text; otherwise the whole text must be an optionally signed decimal integer
// (no blanks), else BadConversion is thrown.
int ParseInt(const std::wstring& text);

// ---- Paths (wide; '/' is the separator) -------------------------------------------------------

// "" stays ""; otherwise '/' is appended unless the path already ends with '/' or '\'.
std::wstring AppendPathSeparator(const std::wstring& path);
// Text up to and including the last '/'; "" when there is none.
std::wstring ParentDirectory(const std::wstring& path);
// Text after the last '/'; the whole path when there is none.
std::wstring FileNameOfPath(const std::wstring& path);

// Full path of the running executable; "" when the system reports none.
std::wstring ProcessImagePath();
// Full path of the loaded shared object with that file name (for instance L"libKorvax.so").
// null: the executable. "" when no such module is loaded, so that a caller never builds a relative
// path from it.
std::wstring ModulePath(const wchar_t* name);
// ParentDirectory(ModulePath(name)); "" when the module is not loaded.
std::wstring ModuleDirectory(const wchar_t* name);

// true when the file system reports any object at path; false on nothing or on an error.
bool PathExists(const std::wstring& path);
// Creates path with every missing parent unless it is an existing directory; false for null or
// when the creation fails (for instance because a regular file has that name).
bool EnsureDirectory(const wchar_t* path);
bool EnsureDirectory(const std::wstring& path);
// Space available to the caller on the volume holding path, in MiB (saturating at 2^32 - 1).
// Always true; file-system errors are thrown as std::filesystem::filesystem_error.
bool FreeDiskSpaceMB(uint32_t& out, const std::wstring& path);

// ---- Time -------------------------------------------------------------------------------------

// Millisecond tick now minus start, unsigned 32-bit with wrap-around.
uint32_t ElapsedMs(uint32_t start);
// second minus first, unsigned 32-bit with wrap-around.
uint32_t TickDifference(uint32_t first, uint32_t second);
