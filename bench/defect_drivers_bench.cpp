// The full defect driver on a 3072 x 3072 frame with a realistic map (about 0.1 % single pixels,
// a few clusters, two bad lines): the common frame without an exposure line (prepared list or
// map walk), a frame with a free-running exposure line, and a frame with AEC lines.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/methods/CCalibrationMethods.h"
#include "engine/defect/DefectRepair.h"

using defect::BuildDefectLists;
using defect::DefectRepairEntry;
using defect::kDefectListSpareEntries;
using defect::RepairGeometry;

namespace {

constexpr int kSize = 3072;

// Owns the methods object and the unrepaired frame; Run corrects a copy, so frame keeps its
// starting pixels for each iteration.
struct Panel {
    std::unique_ptr<CCalibrationMethods> methods;
    std::vector<uint16_t> frame;
};

// The panel; null when its defect data or repair list cannot be made.
std::unique_ptr<Panel> MakePanel(bool withList)
{
    auto p = std::make_unique<Panel>();
    p->methods = std::make_unique<CCalibrationMethods>(nullptr);
    CCalibrationMethods& m = *p->methods;
    m.Width = kSize;
    m.Height = kSize;
    m.BitDepth = 16;
    m.RowPeriod = 600;
    m.FirstRowPeriod = 0;
    m.DefectMethod = 0;
    // The same margins go into the geometry of the repair list below; change both together.
    m.Config_->NonFullField.NffDummyInFrame = MarginRect{2, 2, 2, 2};
    if (m.CreateDefectCorrectionData(true, true) != ErrOk)
        return nullptr;
    DefectCorrectionData& d = *m.Defect;
    d.LowerColumnFlags.clear();

    const size_t n = static_cast<size_t>(kSize) * kSize;
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> where(0, kSize - 1);
    // 9437 draws for 9437184 pixels. A pixel drawn twice counts once, so the map can hold slightly
    // fewer single defects.
    for (size_t i = 0; i < n / 1000; ++i)
        d.TemplateMap[static_cast<size_t>(where(rng)) * kSize + where(rng)] = 255;
    for (int c = 0; c < 8; ++c) {
        // Sides run 3, 4, 5, 6 and repeat. A start is at most 3063, so even a side of 6 ends at
        // 3068, inside the frame.
        const int y0 = where(rng) % (kSize - 8), x0 = where(rng) % (kSize - 8), s = 3 + c % 4;
        for (int y = y0; y < y0 + s; ++y)
            for (int x = x0; x < x0 + s; ++x)
                d.TemplateMap[static_cast<size_t>(y) * kSize + x] = 255;
    }
    // A bad row is entered twice: as a row flag and as 3072 marked pixels in the map.
    for (const int line : {700, 1900}) {
        d.TemplateRowFlags[static_cast<size_t>(line)] = 255;
        std::memset(d.TemplateMap.data() + static_cast<size_t>(line) * kSize, 255, kSize);
    }
    // Copied only once the template is complete; a defect added to it after this point would not
    // reach the working data.
    d.WorkingMap = d.TemplateMap;
    d.WorkingRowFlags = d.TemplateRowFlags;
    d.WorkingColumnFlags = d.TemplateColumnFlags;

    if (withList) {
        // Counted from the finished map rather than summed from the steps above, because singles,
        // clusters and rows may overlap.
        uint32_t defects = 0;
        for (const uint8_t b : d.TemplateMap)
            defects += b != 0;
        m.RepairList.capacity = defects + kDefectListSpareEntries;
        m.RepairList.entries.assign(m.RepairList.capacity, DefectRepairEntry{});
        RepairGeometry g{kSize, kSize, MarginRect{2, 2, 2, 2}, 0};
        m.MarkDefects = BuildDefectLists(m.RepairList, d.TemplateMap.data(), nullptr, 0, g);
        // An empty list also counts as failure, so a prepared-list case cannot time a repair with
        // nothing to do.
        if (!m.MarkDefects || m.RepairList.count == 0)
            return nullptr;
    }

    p->frame.resize(n);
    std::normal_distribution<double> noise(0.0, 20.0);
    // The ramp uses integer division and rises from 4000 to 4000 + 383 + 191 = 4574 in the last
    // corner, far from both uint16_t limits even with the noise.
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            p->frame[static_cast<size_t>(y) * kSize + x] = static_cast<uint16_t>(4000 + x / 8 + y / 16 + noise(rng));
    return p;
}

// Builds its own panel on every call, before the timed loop, so cases share no state and the setup
// is not measured.
void Run(benchmark::State& state, bool withList, int32_t line, int32_t status, const std::vector<uint32_t>* aec)
{
    auto p = MakePanel(withList);
    if (p == nullptr) {
        state.SkipWithError("the defect data or repair list was not made");
        return;
    }
    std::vector<uint16_t> work = p->frame;
    DefectApplyRequest q;
    // Stays valid across iterations: the assignment in the loop copies a frame of equal size into
    // the storage work already has.
    q.Frame = work.data();
    q.DoPoints = 1;
    q.DoLines = 1;
    q.ExposureLine = line;
    q.ExposureStatus = status;
    q.AecLines = aec;
    for (auto _ : state) {
        // Restores the defects untimed; otherwise later iterations would correct an already
        // repaired frame.
        state.PauseTiming();
        work = p->frame;
        state.ResumeTiming();
        if (p->methods->ApplyDefect(&q) != ErrOk) {
            state.SkipWithError("ApplyDefect failed");
            break;
        }
        benchmark::ClobberMemory();
    }
}

void BM_NoExposureLinePreparedList(benchmark::State& state)
{
    Run(state, true, -1, -1, nullptr);
}
void BM_NoExposureLineMapWalk(benchmark::State& state)
{
    Run(state, false, -1, -1, nullptr);
}
void BM_FreeRunningExposureLine(benchmark::State& state)
{
    Run(state, true, 100, 4, nullptr);
}
void BM_AecLines(benchmark::State& state)
{
    static const std::vector<uint32_t> aec = {10, 1500, 3000};
    Run(state, true, -1, -1, &aec);
}

BENCHMARK(BM_NoExposureLinePreparedList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoExposureLineMapWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeRunningExposureLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AecLines)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
