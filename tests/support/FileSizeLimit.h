#pragma once
// Makes every write past a file size fail (the process's file size limit, with the signal it raises
// ignored), so that a save fails even where permissions do not stop the writer: a full disk as a test
// sees it. The limit and the SIGXFSZ handling are restored afterwards.
#include <sys/resource.h>

#include <csignal>
#include <utility>

namespace testsupport {

// The limit for the life of the object.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        const bool saved = getrlimit(RLIMIT_FSIZE, &saved_) == 0;
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ok_ = saved && setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool Ok() const { return ok_; }

private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
    bool ok_ = false;
};

// The result of call(), made while files cannot grow beyond `bytes`; a limit that cannot be set is
// reported through *limited.
template <class Call>
auto UnderFileSizeLimit(rlim_t bytes, bool* limited, Call&& call)
{
    FileSizeLimit limit(bytes);
    *limited = limit.Ok();
    return std::forward<Call>(call)();
}

} // namespace testsupport
