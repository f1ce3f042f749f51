#pragma once
// Parallel lanes: the element-wise kernels of Kernels.h run over equal contiguous slices of a frame
// on a worker pool. Each correction-method object takes a key in the process-wide pool registry at
// construction (RegisterPool) and gives it back at destruction (UnregisterPool); the pool of a key
// lives from frame to frame and is replaced only when the lane count of its key changes.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace kernels {

// A fixed set of worker threads serving one FIFO task queue. The queue is a ring of tasks held by
// value, made at construction with room for one task per thread (a lane run never queues more), so
// handing over and running tasks allocates nothing; it grows only when more tasks are queued. Idle
// workers and a waiting caller spin for a short while before they sleep, so consecutive lane runs
// do not pay a sleep and a wake-up each.
class WorkerPool {
public:
    // A task held in place: any trivially copyable callable of up to three pointers (a lane body
    // reference and its slice fit). Never allocates.
    class Task {
    public:
        static constexpr size_t kCapacity = 3 * sizeof(void*);

        Task() = default;
        template <typename F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, Task> && std::is_invocable_v<std::decay_t<F>&>) Task(F&& f)
        noexcept
        {
            using Fn = std::decay_t<F>;
            static_assert(std::is_trivially_copyable_v<Fn> && std::is_trivially_destructible_v<Fn>,
                          "a pool task is copied as bytes");
            static_assert(sizeof(Fn) <= kCapacity && alignof(Fn) <= alignof(void*),
                          "a pool task holds at most three pointers");
            ::new (static_cast<void*>(storage_)) Fn(std::forward<F>(f));
            invoke_ = [](void* p) { (*static_cast<Fn*>(p))(); };
        }
        void operator()() { invoke_(storage_); }

    private:
        alignas(void*) unsigned char storage_[kCapacity] = {};
        void (*invoke_)(void*) = nullptr;
    };

    // Starts all threads; throws (std::system_error, std::bad_alloc) when one cannot be started,
    // after stopping and joining those already running.
    explicit WorkerPool(int32_t threads);
    // Runs every queued task, then stops and joins all threads.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues the task behind those already queued. Throws std::bad_alloc only when the ring is
    // full and cannot grow; the queue is then unchanged.
    void Schedule(Task task);
    // Blocks until no task is queued or running.
    void Wait();

    int32_t Size() const { return static_cast<int32_t>(threads_.size()); }
    // Distinct for every pool made in the process.
    uint64_t Id() const { return id_; }

private:
    void Work();

    std::mutex mutex_;
    std::condition_variable taskReady_;
    std::condition_variable idle_;
    std::vector<Task> ring_; // queued tasks: queued_ of them from head_, wrapping around
    size_t head_ = 0;
    size_t queued_ = 0;
    int32_t running_ = 0;
    bool stop_ = false;
    // Read without the lock while spinning: queued_ as last stored, stop_, and tasks queued or running.
    std::atomic<size_t> queuedHint_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<int32_t> outstanding_{0};
    std::vector<std::thread> threads_;
    uint64_t id_;
};

// One registry entry: the key's pool (absent until a driver first needs it) and the lane count it
// was made for (0 while there is no pool).
struct PoolSlot {
    std::unique_ptr<WorkerPool> pool;
    int32_t laneCount = 0;
    // Held by a driver while it runs lanes on this slot, and by UnregisterPool while it destroys
    // the pool, so a slot serves one driver at a time.
    std::mutex use;
};

// The process-wide map from pool key to slot, with the lock that guards it.
struct PoolRegistryMap {
    std::mutex mutex;
    std::map<int32_t, std::shared_ptr<PoolSlot>> slots;
    // Marks the registry gone, then destroys every pool still in it.
    ~PoolRegistryMap();
};

// The registry, created empty on the first call and destroyed at process exit (which destroys
// every pool still in it). An object destroyed after it at exit (one whose static lifetime
// began first) finds it gone: its key is then ignored by UnregisterPool and FindPoolSlot,
// RegisterPool gives key 0, and the drivers run on the calling thread.
PoolRegistryMap& PoolRegistry();
// The smallest key k >= 1 not in the registry.
int32_t SmallestFreePoolKey();
// Stores a new empty slot under the smallest free key and returns the key.
int32_t RegisterPool();
// Destroys the key's pool (waiting for its tasks, joining its threads) and erases the key; an
// absent key is ignored.
void UnregisterPool(int32_t key);
// The slot of a key, or null when the key is not registered.
std::shared_ptr<PoolSlot> FindPoolSlot(int32_t key);
// Makes sure the slot has a pool of exactly `lanes` threads. On failure the slot is left with no
// pool and lane count 0, and the error passes to the caller. The caller holds slot.use.
void EnsurePoolSize(PoolSlot& slot, int32_t lanes);

// Number of lanes for a frame of n pixels: `lanes` plus the processor count when autoLanes is set;
// 1 means "on the calling thread, no pool". 0 runs frames of up to 1,048,576 pixels on the calling
// thread and larger ones on 4 lanes; a negative count or one >= n gives 4 lanes.
int32_t ResolveLaneCount(bool autoLanes, int32_t lanes, int32_t n, int32_t processors);

struct LaneSlice {
    int32_t start;
    int32_t count;
};
// Slice of lane `lane` of `lanes`: n / lanes pixels each, the last lane takes the remainder.
LaneSlice SliceOfLane(int32_t n, int32_t lanes, int32_t lane);

// A non-owning reference to a callable body(start, count). It does not copy the callable, so a
// lambda of any size passed to RunLaneSlices costs no allocation; the callable must outlive the
// call it is passed to (a temporary lambda argument does).
class LaneBody {
public:
    template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, LaneBody> && std::is_object_v<std::remove_reference_t<F>> &&
             std::is_invocable_v<std::remove_reference_t<F>&, int32_t, int32_t>) LaneBody(F&& body)
    noexcept
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(body)))),
          invoke_([](void* o, int32_t start, int32_t count) {
              (*static_cast<std::remove_reference_t<F>*>(o))(start, count);
          })
    {}
    void operator()(int32_t start, int32_t count) const { invoke_(object_, start, count); }

private:
    void* object_;
    void (*invoke_)(void*, int32_t, int32_t);
};

// Runs body(start, count) over the lane slices of n pixels on the pool of poolKey and returns when
// all are done. Any failure of the pool (creation, hand-over, wait) is absorbed: the driver waits
// for the lanes already handed over and runs the remaining slices on the calling thread, so every
// pixel is processed exactly once. n < 1 does nothing; an unregistered key runs on the calling
// thread. Once the key's pool has the lane count, nothing is allocated.
void RunLaneSlices(bool autoLanes, int32_t lanes, int32_t n, int32_t poolKey, LaneBody body);

// The six lane drivers: the lane pair (auto flag, configured count) first, the pool key last.
void RunLanesClipping(bool autoLanes, int32_t lanes, uint16_t* dst, const uint16_t* src, uint8_t bitDepth,
                      uint16_t clipValue, int32_t n, int32_t poolKey);
void RunLanesGain(bool autoLanes, int32_t lanes, uint16_t* dst, const uint16_t* raw, const uint16_t* gain,
                  uint16_t target, uint8_t bitDepth, uint16_t base, int32_t n, int32_t poolKey);
void RunLanesOstrel(bool autoLanes, int32_t lanes, uint16_t* dst, const uint16_t* src, const uint16_t* smoothed,
                    int32_t n, double factor, uint16_t level, uint16_t maximum, int32_t poolKey);
// One point: RunLanesGain with the first plane and target. More points: the frame is corrected in
// place (raw is ignored); the plane stride stays that of the whole frame.
void RunLanesGainVariant(bool autoLanes, int32_t lanes, uint16_t* frame, const uint16_t* raw, uint16_t pointCount,
                         const uint16_t* gainPlanes, const uint16_t* targets, uint8_t bitDepth, uint16_t base,
                         int32_t n, int32_t planeStride, uint8_t method, int32_t poolKey);
void RunLanesOffsetGain(bool autoLanes, int32_t lanes, uint16_t* frame, const uint16_t* offset, const uint16_t* gain,
                        uint16_t target, uint8_t bitDepth, uint16_t base, int32_t n, int32_t poolKey);
void RunLanesOffset(bool autoLanes, int32_t lanes, uint16_t* dst, const uint16_t* src, const uint16_t* offset,
                    const int16_t* secondOffset, uint8_t bitDepth, uint16_t base, int32_t n, int32_t poolKey);

// Test hooks: what the last driver call on this thread did, and injected pool failures.
namespace testing {

struct LaneRun {
    int32_t lanes = 0;      // lanes cut; 1 when the frame ran on the calling thread without the pool
    int32_t handedOver = 0; // lanes handed to the pool
    bool fellBack = false;  // a pool failure was absorbed
};
LaneRun LastRun();
// Forgets the last run, so that a call that runs no driver leaves LastRun() empty.
void ResetLastRun();

struct Faults {
    bool failPoolCreation = false;
    int32_t failScheduleAtLane = -1; // handing over this lane throws
};
void SetFaults(const Faults& faults);

} // namespace testing

} // namespace kernels
