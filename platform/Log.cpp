// Engine logger: formatting, levels and the one write per line.
#include "platform/Log.h"

#include <cstdarg>
#include <cwchar>
#include <ctime>
#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <vector>

#include "platform/Text.h"

namespace {

// Turns printf-style calls into stamped lines appended to one file. A level method or Fail asks
// Enabled first, formats the text without holding the lock and passes it to Write, which tests the
// file again under the lock because Close may have run in between. The mutex is not recursive, so
// code that holds it must not call another method that takes it.
std::string FormatV(const char* fmt, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    // The first pass only measures. It uses up a copy, because a va_list can be walked once and
    // args is needed for the second pass.
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n <= 0)
        return {};
    std::string out(static_cast<size_t>(n), '\0');
    std::vsnprintf(out.data(), out.size() + 1, fmt, args);
    return out;
}

// vswprintf does not report the length it needs, only a negative result, so the buffer doubles
// from 256 characters until the text fits. An encoding error looks the same and ends in an empty
// string once the try at 2^20 characters has failed.
std::wstring FormatWideV(const wchar_t* fmt, va_list args)
{
    std::vector<wchar_t> buf(256);
    for (;;) {
        va_list copy;
        va_copy(copy, args);
        const int n = std::vswprintf(buf.data(), buf.size(), fmt, copy);
        va_end(copy);
        if (n >= 0)
            return std::wstring(buf.data(), static_cast<size_t>(n));
        if (buf.size() >= (1u << 20))
            return {};
        buf.resize(buf.size() * 2);
    }
}

const char* LevelName(LogLevel level)
{
    switch (level) {
    // Names are padded to five characters so that the texts line up.
    case LogLevel::Alarm: return "ALARM";
    case LogLevel::Warn: return "WARN ";
    case LogLevel::Info: return "INFO ";
    case LogLevel::Debug: return "DEBUG";
    }
    return "?    ";
}

} // namespace

CLog::CLog(const wchar_t* path)
{
    if (path == nullptr)
        throw std::runtime_error("null log path");
    path_ = platform::WideToUtf8(path);
    file_ = std::fopen(path_.c_str(), "a");
    if (file_ == nullptr)
        throw std::runtime_error("cannot open log file " + path_);
}

CLog::~CLog()
{
    Close();
}

bool CLog::Open(const wchar_t* path) noexcept
{
    // Runs before the path is checked, so a null path or a failed open leaves the logger closed.
    // Close takes the mutex itself, hence the lock only further down.
    Close();
    if (path == nullptr)
        return false;
    try {
        std::string narrow = platform::WideToUtf8(path);
        FILE* file = std::fopen(narrow.c_str(), "a");
        if (file == nullptr)
            return false;
        std::lock_guard lock(mutex_);
        path_ = std::move(narrow);
        file_ = file;
        // Each successful Open resets the priority, so SetPriority has to come after it.
        priority_ = 2;
        return true;
    } catch (...) {
        return false;
    }
}

void CLog::Close() noexcept
{
    std::lock_guard lock(mutex_);
    if (file_ != nullptr)
        std::fclose(file_);
    file_ = nullptr;
    path_.clear();
}

bool CLog::IsOpen() const
{
    std::lock_guard lock(mutex_);
    return file_ != nullptr;
}

void CLog::SetPriority(int priority)
{
    std::lock_guard lock(mutex_);
    priority_ = priority;
}

int CLog::Priority() const
{
    std::lock_guard lock(mutex_);
    return priority_;
}

bool CLog::Enabled(LogLevel level) const
{
    std::lock_guard lock(mutex_);
    // Lower numbers are more severe: priority 1 passes Alarm (0) and Warn (1) but stops Info (2).
    // A negative priority silences alarms too.
    return file_ != nullptr && static_cast<int>(level) <= priority_;
}

int CLog::Fail(const char* text, ...)
{
    va_list args;
    va_start(args, text);
    const int code = VFail(text, args);
    va_end(args);
    return code;
}

int CLog::VFail(const char* text, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    // The code is read from a copy, so args still starts at it when the text is formatted. The
    // first argument must therefore be an int. It is returned even when nothing is written:
    // Fail("x(error:%d)", 7) gives 7 on a closed logger.
    const int code = va_arg(copy, int);
    va_end(copy);
    if (text != nullptr && Enabled(LogLevel::Alarm))
        WriteFormatted(LogLevel::Alarm, text, args);
    return code;
}

void CLog::Write(LogLevel level, const std::string& text)
{
    Write(level, text.data(), text.size());
}

void CLog::Write(LogLevel level, const char* text, size_t length)
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t secs = system_clock::to_time_t(now);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    // The reentrant form fills the local tm, which matters because this part runs outside the
    // lock.
    localtime_r(&secs, &tm);
    char stamp[128];
    const int prefix =
        std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d [%s] ", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms), LevelName(level));
    std::lock_guard lock(mutex_);
    if (file_ == nullptr)
        return;
    // The whole line under the lock: lines of different threads never interleave.
    std::fwrite(stamp, 1, static_cast<size_t>(std::max(prefix, 0)), file_);
    std::fwrite(text, 1, length, file_);
    std::fputc('\n', file_);
    // Flushing each line hands it to the system at once, so it survives a crash of the process.
    std::fflush(file_);
}

void CLog::WriteFormatted(LogLevel level, const char* fmt, va_list args)
{
    // Formatted into a buffer of its own, so a line allocates nothing; a longer text is formatted
    // again on the heap.
    char buffer[kFormatBuffer];
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(buffer, sizeof buffer, fmt, copy);
    va_end(copy);
    if (n <= 0) {
        // An empty or failed format still leaves a line with its stamp and level.
        Write(level, "", 0);
    } else if (static_cast<size_t>(n) < sizeof buffer) {
        // n leaves out the terminator: 4095 bytes still fit the 4096-byte buffer, while 4096 take
        // the heap branch, which can read args because only the copy was used up.
        Write(level, buffer, static_cast<size_t>(n));
    } else {
        const std::string text = FormatV(fmt, args);
        Write(level, text.data(), text.size());
    }
}

// Each level needs a variadic body of its own, since "..." cannot be passed on except as a
// va_list. The level test comes first, so a disabled line costs no formatting.
#define CLOG_LEVEL_FN(name, level)                                                                                     \
    void CLog::name(const char* fmt, ...)                                                                              \
    {                                                                                                                  \
        if (fmt == nullptr || !Enabled(level))                                                                         \
            return;                                                                                                    \
        va_list args;                                                                                                  \
        va_start(args, fmt);                                                                                           \
        WriteFormatted(level, fmt, args);                                                                              \
        va_end(args);                                                                                                  \
    }

CLOG_LEVEL_FN(alarm, LogLevel::Alarm)
CLOG_LEVEL_FN(warn, LogLevel::Warn)
CLOG_LEVEL_FN(info, LogLevel::Info)
CLOG_LEVEL_FN(debug, LogLevel::Debug)
#undef CLOG_LEVEL_FN

void CLog::info(const wchar_t* fmt, ...)
{
    if (fmt == nullptr || !Enabled(LogLevel::Info))
        return;
    va_list args;
    va_start(args, fmt);
    // In a wide format %s takes a char string and %ls a wide one; this overload has no format
    // attribute to check the arguments.
    std::wstring text = FormatWideV(fmt, args);
    va_end(args);
    Write(LogLevel::Info, platform::WideToUtf8(text));
}
