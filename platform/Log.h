#pragma once
// Engine logger: one file, one line per message, time stamp and level on each line. A logger that is
// not open writes nowhere, so callers never test for one.
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <type_traits>

enum class LogLevel : int { Alarm = 0, Warn = 1, Info = 2, Debug = 3 };

class CLog {
public:
    // A logger that writes nowhere until Open.
    CLog() = default;
    // Opens (appending, creating when absent) the file at a wide path. Throws std::runtime_error
    // when the file cannot be opened.
    explicit CLog(const wchar_t* path);
    ~CLog();
    CLog(const CLog&) = delete;
    CLog& operator=(const CLog&) = delete;

    // Writes to the file at a wide path from now on (appending, creating when absent), at priority 2;
    // false, writing nowhere, when it cannot be opened.
    bool Open(const wchar_t* path) noexcept;
    // Writes nowhere from now on.
    void Close() noexcept;
    bool IsOpen() const;

    // 0 writes alarms only, 1 adds warnings, 2 adds info, 3 and 4 add debug lines.
    void SetPriority(int priority);
    int Priority() const;

    void alarm(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void warn(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void info(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void debug(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void info(const wchar_t* fmt, ...);

    // Writes the alarm text, whose first conversion is the result code, and returns that code:
    //     return Log.Fail("Failed to set size(error:%d)!", ErrInvalidArgument);
    int Fail(const char* text, ...) __attribute__((format(printf, 2, 3)));
    int VFail(const char* text, va_list args);

    // Runs body (returning a result code). An exception that leaves it is written as the alarm text
    // with the code and the exception's text ("unknown" for one that is not a std::exception),
    // onFailure runs, and the answer is that code:
    //     return Log.Guard("Failed to initialize(error:%d,exception:%s)!", ErrFailed, [&]() -> int {
    //         ...
    //         return ErrOk;
    //     });
    // code is a result code, or a function of the exception (nullptr for one that is not a
    // std::exception) that gives it.
    template <class Code, class Body, class OnFailure>
    int Guard(const char* text, Code code, Body&& body, OnFailure&& onFailure) noexcept;
    template <class Code, class Body>
    int Guard(const char* text, Code code, Body&& body) noexcept
    {
        return Guard(text, code, static_cast<Body&&>(body), [] {});
    }

    // Lines up to this many bytes of text are formatted without allocating.
    static constexpr size_t kFormatBuffer = 4096;

    // False while the logger is not open: callers may skip building a text.
    bool Enabled(LogLevel level) const;
    const std::string& Path() const { return path_; }

private:
    void Write(LogLevel level, const std::string& text);
    void Write(LogLevel level, const char* text, size_t length);
    void WriteFormatted(LogLevel level, const char* fmt, va_list args);

    std::string path_;
    FILE* file_ = nullptr;
    int priority_ = 2;
    mutable std::mutex mutex_;
};

template <class Code, class Body, class OnFailure>
int CLog::Guard(const char* text, Code code, Body&& body, OnFailure&& onFailure) noexcept
{
    const auto codeOf = [&code](const std::exception* e) -> int {
        if constexpr (std::is_invocable_v<Code&, const std::exception*>)
            return code(e);
        else
            return static_cast<int>(code);
    };
    int failure = codeOf(nullptr);
    try {
        try {
            return body();
        } catch (const std::exception& e) {
            failure = codeOf(&e);
            onFailure();
            alarm(text, failure, e.what());
        } catch (...) {
            onFailure();
            alarm(text, failure, "unknown");
        }
    } catch (...) {
    }
    return failure;
}
