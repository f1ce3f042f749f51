// Defect repair on a 3072 x 3072 frame: the per-frame list repair against the direct repair that
// walks the map. The list repair's time follows the number of defects; the direct repair walks the
// whole map on every frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/defect/DefectRepair.h"

using defect::ApplyDefectRepairList;
using defect::BuildDefectLists;
using defect::DefectRepairList;
using defect::kDefectListSpareEntries;
using defect::LinePairEntry;
using defect::RepairDefectsByMap;
using defect::RepairGeometry;

namespace {

constexpr int kSize = 3072;
const MarginRect kMargins{2, 2, 2, 2};

struct Panel {
    std::vector<uint16_t> frame;
    std::vector<uint8_t> map;
    std::vector<LinePairEntry> pairs;
    RepairGeometry geometry{kSize, kSize, kMargins, 0};
    uint32_t defects = 0;
};

// Single pixels at the given density (parts per million), a few clusters and two bad lines.
const Panel& PanelOf(int ppm)
{
    static std::vector<std::pair<int, Panel>> cache;
    for (auto& [key, panel] : cache) {
        if (key == ppm) {
            return panel;
        }
    }
    Panel p;
    const size_t n = static_cast<size_t>(kSize) * kSize;
    p.frame.resize(n);
    p.map.assign(n, 0);
    std::mt19937 rng(12345);
    std::normal_distribution<double> noise(0.0, 20.0);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            p.frame[static_cast<size_t>(y) * kSize + x] = static_cast<uint16_t>(4000 + x / 8 + y / 16 + noise(rng));
        }
    }
    std::uniform_int_distribution<int> where(0, kSize - 1);
    const size_t singles = n * static_cast<size_t>(ppm) / 1000000;
    for (size_t i = 0; i < singles; ++i) {
        p.map[static_cast<size_t>(where(rng)) * kSize + where(rng)] = 255;
    }
    for (int c = 0; c < 8; ++c) { // clusters of 3 x 3 to 6 x 6
        const int y0 = where(rng) % (kSize - 8), x0 = where(rng) % (kSize - 8), s = 3 + c % 4;
        for (int y = y0; y < y0 + s; ++y) {
            for (int x = x0; x < x0 + s; ++x) {
                p.map[static_cast<size_t>(y) * kSize + x] = 255;
            }
        }
    }
    for (int i = 0; i < kSize; ++i) { // a bad column and a bad row
        p.map[static_cast<size_t>(i) * kSize + 1000] = 255;
        p.map[static_cast<size_t>(2000) * kSize + i] = 255;
    }
    for (uint8_t b : p.map) {
        p.defects += b != 0;
    }
    cache.emplace_back(ppm, std::move(p));
    return cache.back().second;
}

// The repair list of the panel; false when it cannot be built or comes out empty.
bool ListOf(const Panel& p, DefectRepairList& list)
{
    list = DefectRepairList{};
    list.capacity = p.defects + kDefectListSpareEntries;
    return BuildDefectLists(list, p.map.data(), p.pairs.data(), static_cast<uint32_t>(p.pairs.size()), p.geometry) &&
           list.count > 0;
}

void BM_ApplyDefectRepairList(benchmark::State& state)
{
    const Panel& p = PanelOf(static_cast<int>(state.range(0)));
    DefectRepairList list;
    if (!ListOf(p, list)) {
        state.SkipWithError("the repair list was not built");
        return;
    }
    std::vector<uint16_t> frame = p.frame;
    for (auto _ : state) {
        ApplyDefectRepairList(frame.data(), static_cast<uint32_t>(frame.size()), list, 16);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    state.counters["defects"] = p.defects;
    state.counters["entries"] = list.count;
}

void BM_RepairDefectsByMap(benchmark::State& state)
{
    const Panel& p = PanelOf(static_cast<int>(state.range(0)));
    std::vector<uint16_t> frame = p.frame;
    for (auto _ : state) {
        RepairDefectsByMap(frame.data(), p.map.data(), p.pairs.data(), static_cast<uint32_t>(p.pairs.size()), 16,
                           p.geometry);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    state.counters["defects"] = p.defects;
}

void BM_BuildDefectLists(benchmark::State& state)
{
    const Panel& p = PanelOf(static_cast<int>(state.range(0)));
    DefectRepairList list;
    for (auto _ : state) {
        if (!ListOf(p, list)) {
            state.SkipWithError("the repair list was not built");
            break;
        }
        benchmark::DoNotOptimize(list.entries.data());
    }
    state.counters["defects"] = p.defects;
}

// Densities of single defective pixels: 0.01 %, 0.1 % and 1 %.
BENCHMARK(BM_ApplyDefectRepairList)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RepairDefectsByMap)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildDefectLists)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
