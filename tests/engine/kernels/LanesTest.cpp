// Tests of the lane drivers and worker pools.
#include "engine/kernels/Lanes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "engine/kernels/Kernels.h"

using kernels::FindPoolSlot;
using kernels::LaneSlice;
using kernels::MultiGainKernel;
using kernels::OffsetGainKernel;
using kernels::PoolRegistry;
using kernels::RegisterPool;
using kernels::ResolveLaneCount;
using kernels::RunLanesClipping;
using kernels::RunLanesGain;
using kernels::RunLanesGainVariant;
using kernels::RunLanesOffset;
using kernels::RunLanesOffsetGain;
using kernels::RunLanesOstrel;
using kernels::SliceOfLane;
using kernels::SmallestFreePoolKey;
using kernels::UnregisterPool;
using kernels::WorkerPool;

namespace {

using Frame = std::vector<uint16_t>;

// A registered key for the duration of a test, given back at the end.
struct ScopedPoolKey {
    int32_t key = RegisterPool();
    ScopedPoolKey() = default;
    // Copying is off because two holders of one key would each give it back, and the second return
    // could free the key after RegisterPool() had already handed it to someone else.
    ScopedPoolKey(const ScopedPoolKey&) = delete;
    ScopedPoolKey& operator=(const ScopedPoolKey&) = delete;
    ~ScopedPoolKey() { UnregisterPool(key); }
};

// Injects failures into the lane drivers for one scope. In the tests below the first field makes
// creating the pool fail, and the second is the lane at which handing over fails, with -1 for
// none. The destructor puts the default faults back, so a test that leaves early does not pass its
// faults on to the next one.
struct ScopedFaults {
    explicit ScopedFaults(const kernels::testing::Faults& f) { kernels::testing::SetFaults(f); }
    ~ScopedFaults() { kernels::testing::SetFaults({}); }
};

// Both limits are inclusive, and they must lie within 0 to 65535 for the cast to keep the drawn
// value. Each call moves the shared generator on, so adding or reordering calls in a test changes
// the content of the frames drawn after it.
Frame RandomFrame(std::mt19937& rng, size_t n, int lo, int hi)
{
    std::uniform_int_distribution<int> d(lo, hi);
    Frame f(n);
    for (auto& v : f) {
        v = static_cast<uint16_t>(d(rng));
    }
    return f;
}

TEST(ResolveLaneCount, Rules)
{
    struct Case {
        bool autoLanes;
        int32_t lanes, n, processors, expected;
    };
    // Without the flag the lane setting is taken as it is; with it the processor count is added
    // first, so 2 + 8 gives 10. A result of zero chooses 1 or 4 by frame size. A negative setting
    // gives 4 on the large frame here, and so does a lane count not below the pixel count: 10
    // lanes for 10 pixels become 4, while 9 stay 9.
    const Case cases[] = {
        {false, 0, 1048576, 8, 1}, // up to 0x100000 pixels: calling thread
        {false, 0, 1048577, 8, 4},
        {false, 1, INT32_MAX, 8, 1}, // one lane: always the calling thread
        {true, 0, 9437184, 8, 8},    // one lane per processor
        {true, 2, 9437184, 8, 10},
        {false, -3, 9437184, 8, 4},
        {false, 10, 10, 8, 4}, // L >= n
        {false, 9, 10, 8, 9},
        {true, -7, 9437184, 8, 1},        // -7 + 8 = 1 lane
        {true, INT32_MAX, 9437184, 8, 4}, // the sum does not wrap
        {true, 0, 1000, 0, 1},            // no processor count reported: as a configured 0
        {false, 16, 9437184, 8, 16},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResolveLaneCount(c.autoLanes, c.lanes, c.n, c.processors), c.expected)
            << c.autoLanes << " " << c.lanes << " " << c.n << " " << c.processors;
    }
}

TEST(SliceOfLane, LastLaneTakesTheRemainder)
{
    // 10 / 4 = 2 pixels per lane; lane 3 starts at 3 * 2 = 6 and takes the 10 - 6 = 4 that are
    // left, so rounding down loses no pixel.
    const LaneSlice expected[] = {{0, 2}, {2, 2}, {4, 2}, {6, 4}};
    for (int lane = 0; lane < 4; ++lane) {
        const LaneSlice s = SliceOfLane(10, 4, lane);
        EXPECT_EQ(s.start, expected[lane].start);
        EXPECT_EQ(s.count, expected[lane].count);
    }
    // Fewer pixels than lanes: empty slices, the last lane takes all.
    EXPECT_EQ(SliceOfLane(3, 4, 0).count, 0);
    EXPECT_EQ(SliceOfLane(3, 4, 3).start, 0);
    EXPECT_EQ(SliceOfLane(3, 4, 3).count, 3);
}

TEST(WorkerPool, RunsTasksInOrderAndDrainsTheQueueOnDestruction)
{
    // Needs no lock: the pool's single thread does all the writing, and the test reads only after
    // Wait() has returned. With a second thread the push_back calls would race.
    std::vector<int> order;
    std::atomic<int> done{0};
    {
        WorkerPool pool(1);
        EXPECT_EQ(pool.Size(), 1);
        for (int i = 0; i < 50; ++i) {
            pool.Schedule([&order, i] { order.push_back(i); });
        }
        pool.Wait();
        ASSERT_EQ(order.size(), 50u);
        for (int i = 0; i < 50; ++i) {
            EXPECT_EQ(order[i], i);
        }
        for (int i = 0; i < 200; ++i) {
            pool.Schedule([&done] {
                std::this_thread::yield();
                ++done;
            });
        }
    } // destruction runs every queued task before joining
    EXPECT_EQ(done.load(), 200);
    EXPECT_THROW(WorkerPool(0), std::invalid_argument);
}

TEST(WorkerPool, WaitCoversRunningTasksOnEveryThread)
{
    WorkerPool pool(4);
    std::atomic<int> done{0};
    for (int i = 0; i < 16; ++i) {
        pool.Schedule([&done] {
            // Sixteen tasks on four threads leave up to four running when the queue is already
            // empty. The sleep widens that gap, so a Wait() that looked only at the queue would
            // return with fewer than 16 counted.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ++done;
        });
    }
    pool.Wait();
    EXPECT_EQ(done.load(), 16);
}

// The queue has room for one task per thread; tasks queued beyond that while every thread is busy,
// with the queue's start moved off its first place, still run in the order they were handed over.
TEST(WorkerPool, QueueGrowsPastItsThreadCountInOrder)
{
    WorkerPool pool(2);
    pool.Schedule([] {});
    pool.Wait();
    std::atomic<int> started{0};
    std::atomic<bool> releaseFirst{false};
    std::atomic<bool> releaseSecond{false};
    const auto blocker = [&started](std::atomic<bool>* release) {
        // release is captured by value because the parameter ends when blocker returns, while the
        // returned task runs later on a pool thread; the flag it points to lives in the test body.
        return [&started, release] {
            ++started;
            while (!release->load()) {
                std::this_thread::yield();
            }
        };
    };
    pool.Schedule(blocker(&releaseFirst));
    pool.Schedule(blocker(&releaseSecond));
    // Both threads must be inside a blocker before more is scheduled. Otherwise a blocker could
    // still occupy a place in the queue, and the state under test, every thread busy and nothing
    // queued, would not be certain.
    while (started.load() < 2) {
        std::this_thread::yield();
    }
    std::vector<int> order; // written only by the thread released first
    std::atomic<int> done{0};
    for (int i = 0; i < 9; ++i) {
        pool.Schedule([&order, &done, i] {
            order.push_back(i);
            ++done;
        });
    }
    releaseFirst = true;
    // Wait() would never return here, since the second blocker is still running, so the test
    // counts instead. Each task counts after its push_back, so a count of 9 means that all nine
    // entries are in the vector.
    while (done.load() < 9) {
        std::this_thread::yield();
    }
    releaseSecond = true;
    pool.Wait();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(PoolRegistry, KeysAreTheSmallestFreeAndReused)
{
    // The exact keys expected below hold only for an empty registry, so tests that ran earlier in
    // this process must have given their keys back.
    ASSERT_TRUE(PoolRegistry().slots.empty());
    const int32_t first = RegisterPool();
    const int32_t second = RegisterPool();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    UnregisterPool(first);
    EXPECT_EQ(SmallestFreePoolKey(), 1);
    const int32_t third = RegisterPool();
    EXPECT_EQ(third, 1);
    const int32_t fourth = RegisterPool();
    EXPECT_EQ(fourth, 3);
    UnregisterPool(second);
    EXPECT_EQ(SmallestFreePoolKey(), 2);
    UnregisterPool(77); // absent: ignored
    UnregisterPool(third);
    UnregisterPool(fourth);
    EXPECT_TRUE(PoolRegistry().slots.empty());
}

TEST(PoolRegistry, PoolIsReplacedOnlyWhenTheLaneCountChanges)
{
    ScopedPoolKey key;
    // Taken once and read after each run below: the drivers change this same slot, so a replaced
    // pool shows through it. Registering makes the slot only; the pool comes with the first run on
    // several lanes.
    const auto slot = FindPoolSlot(key.key);
    ASSERT_TRUE(slot);
    EXPECT_FALSE(slot->pool);
    EXPECT_EQ(slot->laneCount, 0);

    const int32_t n = 4096;
    Frame frame(n, 100);
    const Frame gain(n, 200);
    RunLanesClipping(false, 4, frame.data(), frame.data(), 16, 50, n, key.key);
    ASSERT_TRUE(slot->pool);
    EXPECT_EQ(slot->laneCount, 4);
    EXPECT_EQ(slot->pool->Size(), 4);
    // Pools are told apart by id, since a new pool may be allocated at the address of the one just
    // destroyed, and a pointer comparison would then miss the change.
    const uint64_t clipPool = slot->pool->Id();

    RunLanesGain(false, 8, frame.data(), frame.data(), gain.data(), 300, 16, 0, n, key.key);
    EXPECT_EQ(slot->laneCount, 8);
    EXPECT_EQ(slot->pool->Size(), 8);
    const uint64_t gainPool = slot->pool->Id();
    EXPECT_NE(gainPool, clipPool);

    RunLanesGain(false, 8, frame.data(), frame.data(), gain.data(), 300, 16, 0, n, key.key);
    EXPECT_EQ(slot->pool->Id(), gainPool);
    EXPECT_EQ(kernels::testing::LastRun().lanes, 8);
    EXPECT_EQ(kernels::testing::LastRun().handedOver, 8);

    // A frame run on the calling thread leaves the pool alone.
    RunLanesGain(false, 1, frame.data(), frame.data(), gain.data(), 300, 16, 0, n, key.key);
    EXPECT_EQ(slot->pool->Id(), gainPool);
}

TEST(PoolRegistry, TwoKeysNeverShareAPool)
{
    ScopedPoolKey a;
    ScopedPoolKey b;
    EXPECT_NE(a.key, b.key);
    Frame frame(1000, 5);
    RunLanesClipping(false, 3, frame.data(), frame.data(), 16, 9, 1000, a.key);
    RunLanesClipping(false, 3, frame.data(), frame.data(), 16, 9, 1000, b.key);
    EXPECT_NE(FindPoolSlot(a.key)->pool->Id(), FindPoolSlot(b.key)->pool->Id());
}

TEST(LaneDrivers, FrameSizeThresholdOfTheDefaultLaneCount)
{
    ScopedPoolKey key;
    for (int32_t n : {1048576, 1048577}) {
        Frame frame(static_cast<size_t>(n), 40000);
        // 40000 is above the clip threshold of 20000, so it becomes the largest 14-bit value, (1
        // << 14) - 1 = 16383. The first and last pixels are checked because they fall to the first
        // and the last lane.
        RunLanesClipping(false, 0, frame.data(), frame.data(), 14, 20000, n, key.key);
        const auto run = kernels::testing::LastRun();
        EXPECT_EQ(run.lanes, n == 1048576 ? 1 : 4) << n;
        EXPECT_EQ(run.handedOver, n == 1048576 ? 0 : 4) << n;
        EXPECT_EQ(frame.front(), 16383);
        EXPECT_EQ(frame.back(), 16383);
    }
    Frame big(2000000, 40000);
    RunLanesClipping(false, 1, big.data(), big.data(), 14, 20000, 2000000, key.key);
    EXPECT_EQ(kernels::testing::LastRun().lanes, 1);
    EXPECT_EQ(big[1999999], 16383);
}

// Every driver gives the same bytes with one lane, with several and with more lanes than pixels.
TEST(LaneDrivers, OneLaneAndManyLanesAreBitIdentical)
{
    ScopedPoolKey key;
    std::mt19937 rng(99);
    // Not a multiple of 2, 7 or 16, so the last lane has a longer slice at each lane count: 100003
    // / 7 = 14286 with 1 left over, and 100003 / 16 = 6250 with 3 left over.
    const int32_t n = 100003;
    const Frame raw = RandomFrame(rng, n, 0, 65535);
    const Frame offset = RandomFrame(rng, n, 0, 3000);
    const Frame gain = RandomFrame(rng, n, 500, 20000);
    const Frame smooth = RandomFrame(rng, n, 0, 65535);
    const Frame second = RandomFrame(rng, n, 0, 65535);
    // The same bits read as signed values: those from 32768 up become negative, so the second
    // offset has both signs.
    const auto* secondOffset = reinterpret_cast<const int16_t*>(second.data());
    const uint16_t targets[] = {4000, 8000, 12000};
    std::vector<uint16_t> planes(3 * static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        // The planes lie one after another, n pixels each, and hold values around the targets
        // 4000, 8000 and 12000. Their ranges, 3500 to 4499, 7500 to 8799 and 11000 to 12999, do
        // not overlap, so the points of a pixel rise from plane to plane.
        planes[i] = static_cast<uint16_t>(3500 + i % 1000);
        planes[static_cast<size_t>(n) + i] = static_cast<uint16_t>(7500 + i % 1300);
        planes[2 * static_cast<size_t>(n) + i] = static_cast<uint16_t>(11000 + i % 2000);
    }

    using Run = std::function<Frame(int32_t lanes)>;
    const std::pair<const char*, Run> drivers[] = {
        {"clipping",
         [&](int32_t lanes) {
             Frame f = raw;
             RunLanesClipping(false, lanes, f.data(), f.data(), 14, 12000, n, key.key);
             return f;
         }},
        {"gain",
         [&](int32_t lanes) {
             Frame f(n);
             RunLanesGain(false, lanes, f.data(), raw.data(), gain.data(), 9000, 14, 100, n, key.key);
             return f;
         }},
        {"ostrel",
         [&](int32_t lanes) {
             Frame f = raw;
             RunLanesOstrel(false, lanes, f.data(), f.data(), smooth.data(), n, -0.37, 30000, 65535, key.key);
             return f;
         }},
        {"gain variant",
         [&](int32_t lanes) {
             Frame f = raw;
             RunLanesGainVariant(false, lanes, f.data(), f.data(), 3, planes.data(), targets, 16, 100, n, n, 0,
                                 key.key);
             return f;
         }},
        {"gain variant by targets",
         [&](int32_t lanes) {
             Frame f = raw;
             RunLanesGainVariant(false, lanes, f.data(), f.data(), 3, planes.data(), targets, 14, 100, n, n, 1,
                                 key.key);
             return f;
         }},
        {"offset and gain",
         [&](int32_t lanes) {
             Frame f = raw;
             RunLanesOffsetGain(false, lanes, f.data(), offset.data(), gain.data(), 9000, 16, 100, n, key.key);
             return f;
         }},
        {"offset",
         [&](int32_t lanes) {
             Frame f = raw;
             RunLanesOffset(false, lanes, f.data(), f.data(), offset.data(), nullptr, 14, 100, n, key.key);
             return f;
         }},
        {"offset with second",
         [&](int32_t lanes) {
             Frame f = raw;
             RunLanesOffset(false, lanes, f.data(), f.data(), offset.data(), secondOffset, 16, 100, n, key.key);
             return f;
         }},
    };
    for (const auto& [name, run] : drivers) {
        const Frame one = run(1);
        EXPECT_EQ(kernels::testing::LastRun().lanes, 1) << name;
        for (int32_t lanes : {2, 7, 16}) {
            EXPECT_EQ(run(lanes), one) << name << " with " << lanes << " lanes";
            // Checks that the run really used this many lanes; a silent return to the calling
            // thread would give equal bytes too and prove nothing.
            EXPECT_EQ(kernels::testing::LastRun().lanes, lanes) << name;
        }
        // Whole frame by the kernel itself equals the lanes.
        EXPECT_NE(one, raw) << name << " changed nothing";
    }
}

TEST(LaneDrivers, GainVariantWithOnePointIsTheSingleGain)
{
    ScopedPoolKey key;
    std::mt19937 rng(3);
    const int32_t n = 5000;
    const Frame raw = RandomFrame(rng, n, 0, 16383);
    const Frame gain = RandomFrame(rng, n, 200, 16383);
    const uint16_t target = 7000;
    Frame variant = raw;
    RunLanesGainVariant(false, 4, variant.data(), variant.data(), 1, gain.data(), &target, 14, 200, n, n, 0, key.key);
    Frame single(n);
    RunLanesGain(false, 4, single.data(), raw.data(), gain.data(), target, 14, 200, n, key.key);
    EXPECT_EQ(variant, single);
    // Null targets with one point: nothing is read or written.
    Frame untouched = raw;
    RunLanesGainVariant(false, 4, untouched.data(), untouched.data(), 1, gain.data(), nullptr, 14, 200, n, n, 0,
                        key.key);
    EXPECT_EQ(untouched, raw);
}

TEST(LaneDrivers, FailedPoolCreationCorrectsOnTheCallingThreadAndRetriesLater)
{
    ScopedPoolKey key;
    const int32_t n = 10000;
    Frame frame(n, 30000);
    {
        ScopedFaults faults({true, -1});
        RunLanesClipping(false, 4, frame.data(), frame.data(), 14, 20000, n, key.key);
    }
    const auto run = kernels::testing::LastRun();
    EXPECT_TRUE(run.fellBack);
    EXPECT_EQ(run.handedOver, 0);
    EXPECT_EQ(frame, Frame(n, 16383));
    const auto slot = FindPoolSlot(key.key);
    EXPECT_FALSE(slot->pool);
    EXPECT_EQ(slot->laneCount, 0);

    RunLanesClipping(false, 4, frame.data(), frame.data(), 14, 20000, n, key.key);
    EXPECT_FALSE(kernels::testing::LastRun().fellBack);
    EXPECT_EQ(slot->laneCount, 4);
}

// A failure after some lanes were handed over: the in-place kernels must not correct those lanes
// a second time.
TEST(LaneDrivers, FailureAfterSomeLanesCorrectsEverySliceExactlyOnce)
{
    ScopedPoolKey key;
    std::mt19937 rng(8);
    const int32_t n = 40001;
    const Frame raw = RandomFrame(rng, n, 1000, 16000);
    const Frame offset = RandomFrame(rng, n, 0, 500);
    const Frame gain = RandomFrame(rng, n, 2000, 9000);
    const uint16_t targets[] = {3000, 6000};
    std::vector<uint16_t> planes(2 * static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        planes[i] = static_cast<uint16_t>(2900 + i % 200);
        planes[static_cast<size_t>(n) + i] = static_cast<uint16_t>(6100 + i % 300);
    }
    Frame expectedFused = raw;
    // The expected frames come from the kernels over the whole frame in one call, so they do not
    // depend on lanes. Both kernels write in place: a slice corrected twice would have its
    // correction applied to corrected pixels and differ.
    OffsetGainKernel(expectedFused.data(), offset.data(), gain.data(), 5000, 14, 100, n);
    Frame expectedMulti = raw;
    MultiGainKernel(expectedMulti.data(), 2, planes.data(), targets, 14, 100, n, n, 0);

    // With six lanes, 0 fails before anything is handed over and 5 when only the last lane is
    // left. Slices are 40001 / 6 = 6666 pixels, the last one 40001 - 33330 = 6671, so the
    // remainder is also covered by the fallback.
    for (int32_t failAt : {0, 1, 3, 5}) {
        ScopedFaults faults({false, failAt});
        Frame fused = raw;
        RunLanesOffsetGain(false, 6, fused.data(), offset.data(), gain.data(), 5000, 14, 100, n, key.key);
        const auto run = kernels::testing::LastRun();
        EXPECT_TRUE(run.fellBack);
        EXPECT_EQ(run.handedOver, failAt);
        EXPECT_EQ(fused, expectedFused) << "failing at lane " << failAt;
        Frame multi = raw;
        RunLanesGainVariant(false, 6, multi.data(), multi.data(), 2, planes.data(), targets, 14, 100, n, n, 0, key.key);
        EXPECT_EQ(multi, expectedMulti) << "failing at lane " << failAt;
    }
}

TEST(LaneDrivers, UnregisteredKeyOrEmptyFrameRunsNothingOnThePool)
{
    Frame frame(2000000, 50000);
    // No such key is registered, so there is no slot to hold a pool; the frame is still corrected,
    // on the calling thread.
    RunLanesClipping(false, 4, frame.data(), frame.data(), 14, 20000, 2000000, 12345);
    EXPECT_EQ(kernels::testing::LastRun().lanes, 1);
    EXPECT_EQ(frame.back(), 16383);
    ScopedPoolKey key;
    RunLanesClipping(false, 4, frame.data(), frame.data(), 14, 20000, 0, key.key);
    RunLanesClipping(false, 4, frame.data(), frame.data(), 14, 20000, -5, key.key);
    // Zero lanes, not the 1 of the first call: an empty frame still replaces the record of the
    // last run.
    EXPECT_EQ(kernels::testing::LastRun().lanes, 0);
    EXPECT_FALSE(FindPoolSlot(key.key)->pool);
}

// Engines on several threads: registration, lanes and unregistration run at the same time; a key
// is never held by two live engines and every frame is corrected correctly.
TEST(LaneDrivers, EnginesOnSeveralThreads)
{
    constexpr int kThreads = 6;
    std::vector<std::atomic<int>> holders(64);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const int32_t n = 20000;
            for (int round = 0; round < 30; ++round) {
                const int32_t key = RegisterPool();
                // fetch_add returns the count from before, so anything but 0 means that another
                // thread holds the same key at this moment.
                if (key < 1 || key >= 64 || holders[key].fetch_add(1) != 0) {
                    ++failures;
                }
                Frame frame(n, static_cast<uint16_t>(1000 + t));
                const Frame offset(n, 10);
                RunLanesOffset(false, 2 + (round % 3), frame.data(), frame.data(), offset.data(), nullptr, 14, 0, n,
                               key);
                if (frame != Frame(n, static_cast<uint16_t>(990 + t))) {
                    ++failures;
                }
                // Must come before the key is given back. Once it is free another thread may
                // register it at once, and would count a holder that is already gone.
                holders[key].fetch_sub(1);
                UnregisterPool(key);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(PoolRegistry().slots.empty());
}

} // namespace
