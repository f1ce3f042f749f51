#pragma once
// Performance counter (10 MHz) and millisecond tick, both on the monotonic clock.
#include <cstdint>

namespace platform {

constexpr uint64_t kPerfFrequency = 10'000'000;

uint64_t PerfCounter();   // ticks of 100 ns since an arbitrary start
uint64_t PerfFrequency(); // always kPerfFrequency
uint32_t TickMs();        // milliseconds, wrapping at 2^32

} // namespace platform
