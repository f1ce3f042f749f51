// Call recorder of the stand-in algorithm library.
#include "tests/standin/StandinRecorder.h"

#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>

// Keeps one process-wide record of calls and a fixed pool of instances, both behind a single
// mutex. Library code reports through Record and AppendToLast and manages handles through Create,
// Lookup and Destroy; the exported C functions read the record back. Forced results travel the
// other way: StandinForceResult stores one and Record returns it. Each call locks only for its own
// duration, so two calls in a row are not one atomic step.
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace standin {
namespace {

// An empty optional means the call passed a null text, which stays distinct from an empty string.
struct Call {
    std::vector<std::uint64_t> args;
    std::optional<std::string> text;
};

struct State {
    std::mutex mutex;
    std::map<std::string, int> counts;
    std::map<std::string, Call> last;
    std::map<std::string, int> forced;
    std::vector<std::string> sequence;
    // A plain array never moves its elements, so a slot's address can serve as a handle.
    Instance pool[64];
};

State& Global()
{
    // Built on first use, and the language makes that initialization thread-safe.
    static State state;
    return state;
}

} // namespace

int Record(const char* entry, std::vector<std::uint64_t> args, const char* text)
{
    State& s = Global();
    std::lock_guard lock(s.mutex);
    ++s.counts[entry];
    // Only the newest call per entry is kept; overwriting args also drops values that AppendToLast
    // added to the earlier one.
    Call& call = s.last[entry];
    call.args = std::move(args);
    call.text = text != nullptr ? std::optional<std::string>(text) : std::nullopt;
    s.sequence.emplace_back(entry);
    // A forced result is not used up: it applies to each later call until it is removed or reset.
    const auto forced = s.forced.find(entry);
    return forced != s.forced.end() ? forced->second : 0;
}

void AppendToLast(const char* entry, std::uint64_t value)
{
    State& s = Global();
    std::lock_guard lock(s.mutex);
    // After Record with arguments 5 and 7, appending 9 makes the argument count 3, and index 2
    // reads 9.
    s.last[entry].args.push_back(value);
}

void* Create(Kind kind, std::uint32_t width, std::uint32_t height)
{
    State& s = Global();
    std::lock_guard lock(s.mutex);
    for (Instance& slot : s.pool)
        if (!slot.live) {
            // Slots are reused lowest first, so a new handle can equal one destroyed earlier.
            slot = Instance{kind, true, width, height};
            return &slot;
        }
    return nullptr;
}

namespace {
// The caller must hold the mutex. The handle is only compared with slot addresses and not
// dereferenced, so null or a foreign pointer simply finds nothing.
Instance* SlotOf(State& s, void* handle, Kind kind)
{
    for (Instance& slot : s.pool)
        if (&slot == handle)
            return slot.live && slot.kind == kind ? &slot : nullptr;
    return nullptr;
}
} // namespace

bool Lookup(void* handle, Kind kind, Instance& out)
{
    State& s = Global();
    std::lock_guard lock(s.mutex);
    Instance* slot = SlotOf(s, handle, kind);
    if (slot == nullptr)
        return false;
    // Copied under the lock, so the caller's values stay steady if the slot is later destroyed or
    // reused.
    out = *slot;
    return true;
}

bool Destroy(void* handle, Kind kind)
{
    State& s = Global();
    std::lock_guard lock(s.mutex);
    Instance* slot = SlotOf(s, handle, kind);
    if (slot == nullptr)
        return false;
    // Clearing the flag frees the slot for Create, and a second Destroy of the same handle returns
    // false unless the slot was reused for that kind.
    slot->live = false;
    return true;
}

} // namespace standin

using standin::Global;

STANDIN_EXPORT void StandinReset()
{
    auto& s = Global();
    std::lock_guard lock(s.mutex);
    s.counts.clear();
    s.last.clear();
    s.forced.clear();
    s.sequence.clear();
    // Handles issued before the reset stop resolving, until Create hands out their slots again.
    for (auto& slot : s.pool)
        slot = standin::Instance{};
}

STANDIN_EXPORT int StandinCallCount(const char* entry)
{
    auto& s = Global();
    std::lock_guard lock(s.mutex);
    const auto it = s.counts.find(entry != nullptr ? entry : "");
    return it != s.counts.end() ? it->second : 0;
}

STANDIN_EXPORT int StandinArgCount(const char* entry)
{
    auto& s = Global();
    std::lock_guard lock(s.mutex);
    const auto it = s.last.find(entry != nullptr ? entry : "");
    // -1 means nothing is recorded for the entry, while 0 means its last call had no arguments.
    return it != s.last.end() ? static_cast<int>(it->second.args.size()) : -1;
}

// 0 for an index or an entry without a recorded call.
STANDIN_EXPORT unsigned long long StandinLastArg(const char* entry, int index)
{
    auto& s = Global();
    std::lock_guard lock(s.mutex);
    const auto it = s.last.find(entry != nullptr ? entry : "");
    if (it == s.last.end() || index < 0 || static_cast<std::size_t>(index) >= it->second.args.size())
        return 0;
    return it->second.args[static_cast<std::size_t>(index)];
}

// Valid until the next call of that entry point or StandinReset.
STANDIN_EXPORT const char* StandinLastText(const char* entry)
{
    auto& s = Global();
    std::lock_guard lock(s.mutex);
    const auto it = s.last.find(entry != nullptr ? entry : "");
    if (it == s.last.end() || !it->second.text)
        return nullptr;
    return it->second.text->c_str();
}

// 0 removes a forced result.
STANDIN_EXPORT void StandinForceResult(const char* entry, int result)
{
    auto& s = Global();
    std::lock_guard lock(s.mutex);
    if (entry == nullptr)
        return;
    // Record already returns 0 for an entry without a forced result, so erasing gives the same
    // answer as storing 0.
    if (result == 0)
        s.forced.erase(entry);
    else
        s.forced[entry] = result;
}

STANDIN_EXPORT int StandinTotalCalls()
{
    auto& s = Global();
    std::lock_guard lock(s.mutex);
    return static_cast<int>(s.sequence.size());
}

// Name of call number index (0 first) since the last reset; null when there is none. Valid until
// the next recorded call.
STANDIN_EXPORT const char* StandinCallName(int index)
{
    auto& s = Global();
    std::lock_guard lock(s.mutex);
    if (index < 0 || static_cast<std::size_t>(index) >= s.sequence.size())
        return nullptr;
    return s.sequence[static_cast<std::size_t>(index)].c_str();
}

STANDIN_EXPORT int StandinLiveInstances()
{
    auto& s = Global();
    std::lock_guard lock(s.mutex);
    int live = 0;
    for (const auto& slot : s.pool)
        live += slot.live ? 1 : 0;
    return live;
}
