#pragma once
// A thread that may not lower its nice value, so that a priority raise is refused even where the
// tests run with privileges: CAP_SYS_NICE is dropped from that thread's effective set (capabilities
// are per thread) and the soft RLIMIT_NICE is 0 while it runs. The limit is restored afterwards.
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

namespace testsupport {

// The calling thread's nice value.
inline int ThreadNice()
{
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
}

// Runs body() on a new thread at nice `startNice` without the right to lower it; false when that
// thread could not be set up so.
template <class Body>
bool RunWithoutNicePrivilege(int startNice, Body&& body)
{
    rlimit saved{};
    if (getrlimit(RLIMIT_NICE, &saved) != 0)
        return false;
    rlimit none = saved;
    none.rlim_cur = 0;
    if (setrlimit(RLIMIT_NICE, &none) != 0)
        return false;
    bool ready = false;
    std::thread worker([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (syscall(SYS_capget, &header, data) != 0)
            return;
        data[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
        if (syscall(SYS_capset, &header, data) != 0 ||
            setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), startNice) != 0)
            return;
        ready = true;
        std::forward<Body>(body)();
    });
    worker.join();
    setrlimit(RLIMIT_NICE, &saved);
    return ready;
}

} // namespace testsupport
