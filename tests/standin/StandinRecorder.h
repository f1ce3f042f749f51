#pragma once
// Process-wide record of the stand-in's calls, forced results and live instances. Thread-safe.
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace standin {

// Kinds of instance, one per initialising entry point (the two image corrections share one).
enum class Kind { SpliceGain = 1, DefectCorrection, SpliceCorrection, Bandpass, DynamicOffset, AlgoSpliceGain, Image };

struct Instance {
    Kind kind{};
    bool live = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Records one call (text may be null) and returns the result forced for the entry, 0 when none.
int Record(const char* entry, std::vector<std::uint64_t> args, const char* text = nullptr);
// Adds a value to the arguments of the entry's last call (for example the handle it created).
void AppendToLast(const char* entry, std::uint64_t value);

// Instances live in a fixed pool, so a leaked one is never a heap leak; the handle is the address
// of its slot. Create gives null when the pool is full.
void* Create(Kind kind, std::uint32_t width, std::uint32_t height);
// true with a copy of the instance when the handle is a live instance of that kind.
bool Lookup(void* handle, Kind kind, Instance& out);
bool Destroy(void* handle, Kind kind);

} // namespace standin
