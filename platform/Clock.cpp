// Performance counter and millisecond tick on the monotonic clock.
#include "platform/Clock.h"

#include <chrono>

namespace platform {

uint64_t PerfCounter()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<duration<int64_t, std::ratio<1, kPerfFrequency>>>(steady_clock::now().time_since_epoch())
            .count());
}

uint64_t PerfFrequency()
{
    return kPerfFrequency;
}

uint32_t TickMs()
{
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace platform
