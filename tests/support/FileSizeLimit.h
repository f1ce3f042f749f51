#pragma once
// Runs a call under a low file-size limit, so that writing anything larger fails (a full disk as a
// test sees it); the limit and the SIGXFSZ handling are restored afterwards.
#include <sys/resource.h>

#include <csignal>
#include <utility>

namespace testsupport {

// The result of call(), made while files cannot grow beyond `bytes`; false from a limit that cannot
// be set is reported through *limited.
template <class Call>
auto UnderFileSizeLimit(rlim_t bytes, bool* limited, Call&& call)
{
    rlimit old{};
    *limited = getrlimit(RLIMIT_FSIZE, &old) == 0;
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit low = old;
    low.rlim_cur = bytes;
    *limited = *limited && setrlimit(RLIMIT_FSIZE, &low) == 0;
    auto result = std::forward<Call>(call)();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    return result;
}

} // namespace testsupport
