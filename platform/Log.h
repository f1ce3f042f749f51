#pragma once
// Engine logger: one file, one line per message, time stamp and level on each line.
#include <cstdio>
#include <mutex>
#include <string>

enum class LogLevel : int { Alarm = 0, Warn = 1, Info = 2, Debug = 3 };

class CLog {
public:
    // Opens (appending, creating when absent) the file at a wide path. Throws std::runtime_error
    // when the file cannot be opened.
    explicit CLog(const wchar_t* path);
    ~CLog();
    CLog(const CLog&) = delete;
    CLog& operator=(const CLog&) = delete;

    // 0 writes alarms only, 1 adds warnings, 2 adds info, 3 and 4 add debug lines.
    void SetPriority(int priority);
    int Priority() const;

    void alarm(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void warn(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void info(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void debug(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void info(const wchar_t* fmt, ...);

    bool Enabled(LogLevel level) const;
    const std::string& Path() const { return path_; }

private:
    void Write(LogLevel level, const std::string& text);

    std::string path_;
    FILE* file_ = nullptr;
    int priority_ = 2;
    mutable std::mutex mutex_;
};
