#pragma once
// Runs of a grid partition and the threads that work them.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "settings/GridPartition.h"

namespace finddefect {

// First-cell indices of the runs of count cells split into partCount runs (at least 1):
// starts[0] = 0, starts[i+1] = starts[i] + (count - starts[i]) / (partCount - i); the earlier runs
// are never larger than the later ones. For count 10 and 4 runs: 0, 2, 4, 7.
std::vector<int32_t> PartStarts(int32_t count, int32_t partCount);

// Run count of a layout of count cells with at most maxThreads runs: 1 when maxThreads is below 2
// or above count.
int32_t RunCountFor(int32_t count, int32_t maxThreads);

// Cells of run i of a partition whose cells are `cells`. The starts are clamped to the cells, so a
// partition with inconsistent runs can only give empty or shorter runs.
template <class Cell>
std::span<const Cell> RunCells(const CGridPartition& p, std::span<const Cell> cells, int32_t i)
{
    const size_t n = cells.size();
    auto startOf = [&](int32_t k) -> size_t {
        if (k >= static_cast<int32_t>(p.PartStarts.size())) {
            return n;
        }
        const int32_t s = p.PartStarts[size_t(k)];
        return s < 0 ? 0 : (size_t(s) > n ? n : size_t(s));
    };
    const size_t begin = startOf(i);
    const size_t end = i + 1 >= p.PartCount ? n : startOf(i + 1);
    return end > begin ? cells.subspan(begin, end - begin) : std::span<const Cell>{};
}

// Starts body(i) for i = 0 ... count - 1 on one thread each and joins them all. A thread that
// cannot start (std::system_error) makes the call join the threads already started and answer
// false. launch(f) starts a thread running f.
template <class Body, class Launch>
bool RunOnThreads(size_t count, Body&& body, Launch&& launch)
{
    std::vector<std::thread> threads;
    bool started = true;
    try {
        threads.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            threads.push_back(launch([&body, i] { body(i); }));
        }
    } catch (const std::system_error&) {
        started = false;
    } catch (const std::bad_alloc&) {
        started = false;
    }
    for (std::thread& t : threads) {
        if (t.joinable()) {
            t.join();
        }
    }
    return started;
}

template <class Body>
bool RunOnThreads(size_t count, Body&& body)
{
    return RunOnThreads(count, static_cast<Body&&>(body), [](auto&& f) { return std::thread(f); });
}

} // namespace finddefect
