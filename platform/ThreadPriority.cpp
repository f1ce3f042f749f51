// Thread priority raise within the normal scheduling policy.
#include "platform/ThreadPriority.h"

#include <algorithm>
#include <cerrno>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kHighestNice = -20;

// The lowest nice value an unprivileged thread may set under the soft RLIMIT_NICE (20 - limit).
int NiceFloorOfLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NICE, &limit) != 0)
        return 20;
    if (limit.rlim_cur == RLIM_INFINITY)
        return kHighestNice;
    return 20 - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 40));
}

} // namespace

int RaiseCurrentThreadToHighestNormalPriority()
{
    // On Linux the nice value of a thread id is the thread's own.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, tid);
    if (current == -1 && errno != 0)
        return errno;
    if (current <= kHighestNice)
        return 0;
    if (::setpriority(PRIO_PROCESS, tid, kHighestNice) == 0)
        return 0;
    const int refused = errno;
    // Without the privilege the soft limit may still allow a part of the way.
    const int floor = NiceFloorOfLimit();
    if (floor < current && ::setpriority(PRIO_PROCESS, tid, floor) == 0)
        return 0;
    return refused;
}

} // namespace platform
