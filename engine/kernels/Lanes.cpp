// Parallel lanes: worker pools, their registry and the slice drivers.
#include "engine/kernels/Lanes.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <system_error>

#include "engine/kernels/Kernels.h"

namespace kernels {

namespace {

std::atomic<uint64_t> g_nextPoolId{1};

// Set when the registry is destroyed at exit; trivially destructible, so it stays readable.
std::atomic<bool> g_registryGone{false};

std::atomic<bool> g_failPoolCreation{false};
std::atomic<int32_t> g_failScheduleAtLane{-1};
thread_local testing::LaneRun t_lastRun;

// How long a worker that ran out of tasks, and a driver waiting for its lanes, spin before they sleep.
// The tasks of one lane run are handed over, and finish, within microseconds of each other, and the
// steps of one frame follow each other closely: the spin saves the sleep and the wake-up.
constexpr std::chrono::microseconds kSpinTime{100};

void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Spins until done() holds (true) or the spin time is over (false).
template <class Done>
bool SpinUntil(Done done)
{
    const auto until = std::chrono::steady_clock::now() + kSpinTime;
    for (uint32_t i = 0;; ++i) {
        if (done())
            return true;
        if ((i & 63) == 63 && std::chrono::steady_clock::now() >= until)
            return false;
        CpuRelax();
    }
}

// Key search on a locked map.
int32_t SmallestFreeKeyLocked(const std::map<int32_t, std::shared_ptr<PoolSlot>>& slots)
{
    int32_t key = 1;
    for (auto it = slots.lower_bound(1); it != slots.end() && it->first == key; ++it) {
        ++key;
    }
    return key;
}

int32_t ProcessorCount()
{
    return static_cast<int32_t>(std::thread::hardware_concurrency());
}

template <typename T>
T* Advance(T* p, int32_t start)
{
    return p == nullptr ? nullptr : p + start;
}

} // namespace

// ---- WorkerPool ----

WorkerPool::WorkerPool(int32_t threads) : id_(g_nextPoolId.fetch_add(1))
{
    if (threads < 1) {
        throw std::invalid_argument("worker pool needs at least one thread");
    }
    ring_.resize(static_cast<size_t>(threads));
    try {
        threads_.reserve(static_cast<size_t>(threads));
        for (int32_t i = 0; i < threads; ++i) {
            threads_.emplace_back([this] { Work(); });
        }
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        taskReady_.notify_all();
        for (auto& t : threads_) {
            t.join();
        }
        throw;
    }
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        stopping_.store(true, std::memory_order_release);
    }
    taskReady_.notify_all();
    for (auto& t : threads_) {
        t.join();
    }
}

void WorkerPool::Schedule(Task task)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queued_ == ring_.size()) {
            // Full: a larger ring with the queued tasks in order from its start.
            std::vector<Task> grown(ring_.size() * 2);
            for (size_t i = 0; i < queued_; ++i) {
                grown[i] = ring_[(head_ + i) % ring_.size()];
            }
            ring_.swap(grown);
            head_ = 0;
        }
        ring_[(head_ + queued_) % ring_.size()] = task;
        ++queued_;
        queuedHint_.store(queued_, std::memory_order_release);
        outstanding_.fetch_add(1, std::memory_order_relaxed);
    }
    taskReady_.notify_one();
}

void WorkerPool::Wait()
{
    // Short spin first; the lock below then sees the finished state (and the lanes' writes).
    SpinUntil([this] { return outstanding_.load(std::memory_order_acquire) == 0; });
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return queued_ == 0 && running_ == 0; });
}

void WorkerPool::Work()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (!stop_ && queued_ == 0) {
            // Short spin before sleeping: the next lane run usually follows within microseconds.
            lock.unlock();
            SpinUntil([this] {
                return queuedHint_.load(std::memory_order_acquire) != 0 || stopping_.load(std::memory_order_acquire);
            });
            lock.lock();
        }
        taskReady_.wait(lock, [this] { return stop_ || queued_ != 0; });
        if (queued_ == 0) {
            return; // stopping, and every queued task has run
        }
        Task task = ring_[head_];
        head_ = (head_ + 1) % ring_.size();
        --queued_;
        queuedHint_.store(queued_, std::memory_order_release);
        ++running_;
        lock.unlock();
        try {
            task();
        } catch (...) {
            // Lane tasks run kernels, which do not throw; nothing may escape a worker thread.
        }
        lock.lock();
        --running_;
        outstanding_.fetch_sub(1, std::memory_order_release);
        if (queued_ == 0 && running_ == 0) {
            idle_.notify_all();
        }
    }
}

// ---- Registry ----

PoolRegistryMap::~PoolRegistryMap()
{
    g_registryGone.store(true);
}

PoolRegistryMap& PoolRegistry()
{
    static PoolRegistryMap registry;
    return registry;
}

int32_t SmallestFreePoolKey()
{
    if (g_registryGone.load()) {
        return 1;
    }
    PoolRegistryMap& registry = PoolRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    return SmallestFreeKeyLocked(registry.slots);
}

int32_t RegisterPool()
{
    if (g_registryGone.load()) {
        return 0;
    }
    PoolRegistryMap& registry = PoolRegistry();
    auto slot = std::make_shared<PoolSlot>();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const int32_t key = SmallestFreeKeyLocked(registry.slots);
    registry.slots.emplace(key, std::move(slot));
    return key;
}

void UnregisterPool(int32_t key)
{
    std::shared_ptr<PoolSlot> slot;
    if (g_registryGone.load()) {
        return; // the registry destroyed the key's pool with itself
    }
    {
        PoolRegistryMap& registry = PoolRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        auto it = registry.slots.find(key);
        if (it == registry.slots.end()) {
            return;
        }
        slot = std::move(it->second);
        registry.slots.erase(it);
    }
    // Outside the registry lock: waits for a driver still running on this slot, then joins.
    std::lock_guard<std::mutex> use(slot->use);
    slot->pool.reset();
    slot->laneCount = 0;
}

std::shared_ptr<PoolSlot> FindPoolSlot(int32_t key)
{
    if (g_registryGone.load()) {
        return nullptr;
    }
    PoolRegistryMap& registry = PoolRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.slots.find(key);
    return it == registry.slots.end() ? nullptr : it->second;
}

void EnsurePoolSize(PoolSlot& slot, int32_t lanes)
{
    if (slot.laneCount != 0 && slot.laneCount == lanes && slot.pool) {
        return;
    }
    // The old pool is joined before the new one starts.
    slot.pool.reset();
    slot.laneCount = 0;
    if (g_failPoolCreation.load()) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "worker pool creation refused");
    }
    slot.pool = std::make_unique<WorkerPool>(lanes);
    slot.laneCount = lanes;
}

// ---- Lane count and slicing ----

int32_t ResolveLaneCount(bool autoLanes, int32_t lanes, int32_t n, int32_t processors)
{
    // 64-bit so that a large configured count plus the processors cannot overflow.
    int64_t count = lanes;
    if (autoLanes) {
        count += processors;
    }
    if (count == 1) {
        return 1;
    }
    if (count == 0) {
        return n <= 0x100000 ? 1 : 4;
    }
    if (count < 0 || count >= n) {
        return 4;
    }
    return static_cast<int32_t>(count);
}

LaneSlice SliceOfLane(int32_t n, int32_t lanes, int32_t lane)
{
    const int32_t slice = n / lanes;
    const int32_t start = lane * slice;
    return {start, lane == lanes - 1 ? n - start : slice};
}

void RunLaneSlices(bool autoLanes, int32_t lanes, int32_t n, int32_t poolKey, LaneBody body)
{
    t_lastRun = {};
    if (n < 1) {
        return;
    }
    const int32_t count = ResolveLaneCount(autoLanes, lanes, n, ProcessorCount());
    std::shared_ptr<PoolSlot> slot;
    if (count != 1) {
        slot = FindPoolSlot(poolKey);
    }
    if (!slot) {
        t_lastRun.lanes = 1;
        body(0, n);
        return;
    }
    t_lastRun.lanes = count;

    std::lock_guard<std::mutex> use(slot->use);
    int32_t handed = 0;
    try {
        EnsurePoolSize(*slot, count);
        for (int32_t lane = 0; lane < count; ++lane) {
            if (g_failScheduleAtLane.load() == lane) {
                throw std::runtime_error("lane hand-over refused");
            }
            const LaneSlice s = SliceOfLane(n, count, lane);
            // The body reference and the slice are held by value in the pool's ring.
            slot->pool->Schedule([body, s] { body(s.start, s.count); });
            handed = lane + 1;
        }
        t_lastRun.handedOver = handed;
        slot->pool->Wait();
        return;
    } catch (...) {
        t_lastRun.handedOver = handed;
        t_lastRun.fellBack = true;
    }
    // The lanes already handed over must be finished before this thread touches the frame: an
    // in-place kernel must never correct a slice twice or concurrently.
    if (slot->pool) {
        try {
            slot->pool->Wait();
        } catch (...) {
        }
    }
    // Slices are contiguous in lane order: what was not handed over starts at lane `handed`.
    if (handed < count) {
        const int32_t start = SliceOfLane(n, count, handed).start;
        body(start, n - start);
    }
}

// ---- Drivers ----

void RunLanesClipping(bool autoLanes, int32_t lanes, uint16_t* dst, const uint16_t* src, uint8_t bitDepth,
                      uint16_t clipValue, int32_t n, int32_t poolKey)
{
    RunLaneSlices(autoLanes, lanes, n, poolKey, [=](int32_t start, int32_t count) {
        ClipKernel(Advance(dst, start), Advance(src, start), bitDepth, clipValue, count);
    });
}

void RunLanesGain(bool autoLanes, int32_t lanes, uint16_t* dst, const uint16_t* raw, const uint16_t* gain,
                  uint16_t target, uint8_t bitDepth, uint16_t base, int32_t n, int32_t poolKey)
{
    RunLaneSlices(autoLanes, lanes, n, poolKey, [=](int32_t start, int32_t count) {
        GainKernel(Advance(dst, start), Advance(raw, start), Advance(gain, start), target, bitDepth, base, count);
    });
}

void RunLanesOstrel(bool autoLanes, int32_t lanes, uint16_t* dst, const uint16_t* src, const uint16_t* smoothed,
                    int32_t n, double factor, uint16_t level, uint16_t maximum, int32_t poolKey)
{
    RunLaneSlices(autoLanes, lanes, n, poolKey, [=](int32_t start, int32_t count) {
        OstrelKernel(Advance(dst, start), Advance(src, start), Advance(smoothed, start), count, factor, level, maximum);
    });
}

void RunLanesGainVariant(bool autoLanes, int32_t lanes, uint16_t* frame, const uint16_t* raw, uint16_t pointCount,
                         const uint16_t* gainPlanes, const uint16_t* targets, uint8_t bitDepth, uint16_t base,
                         int32_t n, int32_t planeStride, uint8_t method, int32_t poolKey)
{
    if (pointCount == 1) {
        if (targets == nullptr) {
            return;
        }
        RunLanesGain(autoLanes, lanes, frame, raw, gainPlanes, targets[0], bitDepth, base, n, poolKey);
        return;
    }
    RunLaneSlices(autoLanes, lanes, n, poolKey, [=](int32_t start, int32_t count) {
        MultiGainKernel(Advance(frame, start), pointCount, Advance(gainPlanes, start), targets, bitDepth, base, count,
                        planeStride, method);
    });
}

void RunLanesOffsetGain(bool autoLanes, int32_t lanes, uint16_t* frame, const uint16_t* offset, const uint16_t* gain,
                        uint16_t target, uint8_t bitDepth, uint16_t base, int32_t n, int32_t poolKey)
{
    RunLaneSlices(autoLanes, lanes, n, poolKey, [=](int32_t start, int32_t count) {
        OffsetGainKernel(Advance(frame, start), Advance(offset, start), Advance(gain, start), target, bitDepth, base,
                         count);
    });
}

void RunLanesOffset(bool autoLanes, int32_t lanes, uint16_t* dst, const uint16_t* src, const uint16_t* offset,
                    const int16_t* secondOffset, uint8_t bitDepth, uint16_t base, int32_t n, int32_t poolKey)
{
    RunLaneSlices(autoLanes, lanes, n, poolKey, [=](int32_t start, int32_t count) {
        OffsetKernel(Advance(dst, start), Advance(src, start), Advance(offset, start), Advance(secondOffset, start),
                     bitDepth, base, count);
    });
}

// ---- Test hooks ----

namespace testing {

LaneRun LastRun()
{
    return t_lastRun;
}

void ResetLastRun()
{
    t_lastRun = {};
}

void SetFaults(const Faults& faults)
{
    g_failPoolCreation.store(faults.failPoolCreation);
    g_failScheduleAtLane.store(faults.failScheduleAtLane);
}

} // namespace testing

} // namespace kernels
