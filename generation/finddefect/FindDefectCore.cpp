#include "generation/finddefect/FindDefectCore.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "generation/finddefect/DefectFrames.h"
#include "generation/finddefect/GridFanOut.h"
#include "generation/finddefect/GridWorkers.h"
#include "generation/finddefect/PartRuns.h"
#include "generation/finddefect/RowColumnEdit.h"
#include "generation/finddefect/StatisticsTests.h"
#include "generation/finddefect/UniformityTests.h"
#include "generation/finddefect/WindowScan.h"
#include "templates/TemplateFiles.h"

namespace {

// Ends the passes with a result code.
struct RunFailure {
    int32_t code;
};

// Step bases; pass 2 adds 12.
enum Step : int32_t {
    StepHardCut = 0,
    StepLightBelowDark = 1,
    StepDarkNoise = 3,
    StepLightNoise = 4,
    StepGroupAverage = 5,
    StepWeakCut4 = 6,
    StepWeakCut5 = 7,
    StepWeakCut6 = 8,
    StepMeanGain = 11,
};

struct Margins {
    int32_t left = 0, top = 0, right = 0, bottom = 0;

    bool Zero() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
};

Margins ZeroedWhenTooWide(Margins m, int32_t w, int32_t h)
{
    if (m.top + m.bottom >= h) {
        m.top = m.bottom = 0;
    }
    if (m.left + m.right >= w) {
        m.left = m.right = 0;
    }
    return m;
}

uint16_t ClampU16(double v)
{
    return v <= 0.0 ? 0 : (v >= 65535.0 ? 65535 : static_cast<uint16_t>(v));
}

uint16_t HardCutValue(int32_t v)
{
    return static_cast<uint16_t>(std::clamp(v, 0, 65535));
}

bool NoiseMethod(int32_t m)
{
    return m == 0 || m == 2 || m == 4 || m == 7 || m == 9;
}
bool WindowMethod(int32_t m)
{
    return m == 1 || m == 3 || m == 10;
}
bool WeakCut6Method(int32_t m)
{
    return m == 2 || m == 3 || m == 9 || m == 10;
}

template <class T>
std::vector<T> Allocate(size_t n)
{
    try {
        return std::vector<T>(n);
    } catch (const std::bad_alloc&) {
        throw RunFailure{FindDefectNoStorage};
    } catch (const std::length_error&) {
        throw RunFailure{FindDefectNoStorage};
    }
}

class CoreRun {
public:
    CoreRun(const wchar_t* directory, FindDefectConfig& cfg) : cfg_(cfg), directory_(directory) {}

    int32_t Run();

private:
    // ---- thresholds: row 1 ... 12, set of pass r (0, 1) ----
    float WMin(int row, int set) const { return cfg_.WeakCutMin[row - 1][set]; }
    float WMax(int row, int set) const { return cfg_.WeakCutMax[row - 1][set]; }
    float WEdgeMin(int row, int set) const { return cfg_.WeakCutEdgeMin[row - 1][set]; }
    float WEdgeMax(int row, int set) const { return cfg_.WeakCutEdgeMax[row - 1][set]; }

    uint8_t* Plane(int k) const { return cfg_.DefectMaps + static_cast<size_t>(k) * planeBytes_; }
    uint16_t* Light(int f = 0) { return light_.data() + static_cast<size_t>(f) * fullPixels_; }
    uint16_t* Dark(int f = 0) { return dark_.data() + static_cast<size_t>(f) * fullPixels_; }
    bool Grid() const { return cfg_.Cfg_EnablePreGridPartition; }
    const CGridPartition& Zone(int z) const { return cfg_.Partitions[z]; }

    void AddStep(int32_t index, int64_t count, int32_t frame)
    {
        if (count <= 0) {
            return;
        }
        cfg_.StepCounts[index] += static_cast<int32_t>(count);
        if (count > w_) {
            cfg_.StepFrames[index] = frame;
        }
    }
    static void Require(bool ok)
    {
        if (!ok) {
            throw RunFailure{FindDefectFailed};
        }
    }

    void Load(uint16_t* light, uint16_t* dark, int32_t number);
    void Correct(uint16_t* light, const uint16_t* dark, const uint8_t* plane1);
    void DumpCorrected(const uint16_t* light, int32_t number);

    // ---- tests (count newly marked; -1 refused) ----
    int64_t HardCut(uint8_t* map, const uint16_t* a, const uint16_t* b, const Margins& m, int32_t lowIn, int32_t high,
                    bool strictLow);
    int64_t Uniformity2(uint8_t* map, const uint16_t* frame, int zone, FDP_Params_UniformityOfGrid_2A p);
    int64_t Robust(int r, uint8_t* map, const uint16_t* frame, int zone, float low, float high, int32_t edgeL,
                   int32_t edgeR, bool doubleCorner, bool quadrants);
    int64_t WeakCut6(uint8_t* map, const uint16_t* dark);
    int64_t GroupAverageTest(uint8_t* map, const uint16_t* frame, int r, bool quadrants);
    FDP_Params_UniformityOfGrid_2A Params2A(uint8_t* map, const uint16_t* frame, const Margins& m, int32_t ww,
                                            int32_t wh, float low, float high) const;
    // Four quadrant calls of body(mapOrigin, frameOrigin, width, height) on threads; the sum.
    template <class Body>
    int64_t OverQuadrants(uint8_t* map, const uint16_t* frame, Body&& body);
    bool QuadrantsAllowed(int r) const;

    void GenericPass(int r);
    void AllFramesPass(int r);
    void ThirdMapAndLineFilter();
    void EndOfRun(bool thirdMap);

    FindDefectConfig& cfg_;
    const wchar_t* directory_;
    std::wstring dir_;
    bool fromRaw_ = false;
    bool keepResized_ = false;
    int32_t method_ = 0;
    int32_t W_ = 0, H_ = 0, w_ = 0, h_ = 0;
    size_t fullPixels_ = 0, pixels_ = 0, planeBytes_ = 0;
    bool removeLines_ = false;
    bool twoPlanes_ = false; // the last frame of the last group goes into a second gain plane
    Margins rect_[2], weakRect_, fullRect_;
    int32_t windowW_[2] = {}, windowH_[2] = {}, edgeL_[2] = {}, edgeR_[2] = {};
    int32_t weakW_ = 0, weakH_ = 0;
    uint8_t* flags_ = nullptr; // line-flag area
    std::vector<uint16_t> light_, dark_, averages_;
    std::vector<float> p0_, p1_, p2_, p3_, p4_, p5_;
    double meanGain_ = 0.0;
    bool stop_ = false;
};

void CoreRun::Load(uint16_t* light, uint16_t* dark, int32_t number)
{
    const int32_t rc =
        LoadFindDefectFrames(light, dark, W_, H_, cfg_.FrameMargins[0], cfg_.FrameMargins[1], cfg_.FrameMargins[2],
                             cfg_.FrameMargins[3], directory_, number, fromRaw_, keepResized_);
    if (rc != FramesOk) {
        throw RunFailure{rc};
    }
    if (removeLines_) {
        const LineSet& s = cfg_.SpliceLines;
        for (uint16_t* frame : {light, dark}) {
            if (frame != nullptr) {
                Require(RemoveRowsColumns(frame, W_, H_, s.Columns, s.ColumnCount, s.Rows, s.RowCount));
            }
        }
    }
}

// Flat-field correction of pass 2; plane1 (or null) excludes pixels already marked.
void CoreRun::Correct(uint16_t* light, const uint16_t* dark, const uint8_t* plane1)
{
    const uint16_t* ref = cfg_.OffsetFrame != nullptr ? cfg_.OffsetFrame : dark;
    const auto mean = static_cast<float>(meanGain_);
    const auto base = static_cast<float>(cfg_.Cfg_Base);
    for (size_t i = 0; i < pixels_; ++i) {
        if ((plane1 != nullptr && plane1[i] == 255) || std::fabs(p5_[i]) < 1e-5f) {
            light[i] = 0;
            continue;
        }
        const float v = std::roundf(static_cast<float>(light[i] - ref[i]) * mean / p5_[i] + base);
        light[i] = v < 0.1f ? 0 : (v >= 65535.1f ? 65535 : static_cast<uint16_t>(v));
    }
}

void CoreRun::DumpCorrected(const uint16_t* light, int32_t number)
{
    if (!cfg_.DumpGainFrames) {
        return;
    }
    const std::wstring folder = dir_ + L"../dftgain/";
    std::error_code ec;
    if (std::filesystem::is_directory(std::filesystem::path(folder), ec)) {
        SaveU16Buffer(light, w_ * h_, (folder + std::to_wstring(number) + L".raw").c_str());
    }
}

int64_t CoreRun::HardCut(uint8_t* map, const uint16_t* a, const uint16_t* b, const Margins& m, int32_t lowIn,
                         int32_t high, bool strictLow)
{
    const int32_t x0 = m.left, y0 = m.top, x1 = w_ - 1 - m.right, y1 = h_ - 1 - m.bottom;
    const uint16_t hi = HardCutValue(high);
    const uint16_t low = HardCutValue(lowIn);
    if (!strictLow || low > 0) {
        return MarkOutOfRange(map, a, b, x0, y0, x1, y1, w_, strictLow ? static_cast<uint16_t>(low - 1) : low, hi);
    }
    // A strict low end of 0 marks nothing low: only values above high.
    if (x0 < 0 || y0 < 0 || x0 >= x1 || y0 >= y1) {
        return -1;
    }
    int64_t n = 0;
    for (const uint16_t* f : {a, b}) {
        for (int32_t y = y0; f != nullptr && y <= y1; ++y) {
            const size_t row = static_cast<size_t>(y) * w_;
            for (int32_t x = x0; x <= x1; ++x) {
                if (map[row + x] == 0 && f[row + x] > hi) {
                    map[row + x] = 255;
                    ++n;
                }
            }
        }
    }
    return n;
}

FDP_Params_UniformityOfGrid_2A CoreRun::Params2A(uint8_t* map, const uint16_t* frame, const Margins& m, int32_t ww,
                                                 int32_t wh, float low, float high) const
{
    FDP_Params_UniformityOfGrid_2A p;
    p.map = map;
    p.frame = frame;
    p.left = m.left;
    p.top = m.top;
    p.right = m.right;
    p.bottom = m.bottom;
    p.width = w_;
    p.height = h_;
    p.stride = w_;
    p.windowWidth = ww;
    p.windowHeight = wh;
    p.low = low;
    p.high = high;
    p.populationDeviation = cfg_.Cfg_EnableOldStd ? 1 : 0;
    return p;
}

int64_t CoreRun::Uniformity2(uint8_t* map, const uint16_t* frame, int zone, FDP_Params_UniformityOfGrid_2A p)
{
    if (Grid()) {
        uint32_t n = 0;
        Require(RunOverGridParts(&n, map, frame, w_, Zone(zone), p.low, p.high, p.excludeMarked, p.skipZeros,
                                 p.repeatWhileMarking, p.populationDeviation, p.trim, p.varianceMode, p.gate) ||
                Zone(zone).Count == 0);
        return n;
    }
    int32_t n = 0;
    p.result = &n;
    p.map = map;
    p.frame = frame;
    UniformityOfGrid2A(p);
    return n;
}

int64_t CoreRun::Robust(int r, uint8_t* map, const uint16_t* frame, int zone, float low, float high, int32_t edgeL,
                        int32_t edgeR, bool doubleCorner, bool quadrants)
{
    const Margins& m = rect_[r];
    const bool oldStd = cfg_.Cfg_EnableOldStd;
    if (Grid()) {
        uint32_t n = 0;
        Require(RunOverGridParts(&n, map, frame, w_, Zone(zone), low, high, false, false, oldStd, doubleCorner) ||
                Zone(zone).Count == 0);
        return n;
    }
    const int32_t ww = windowW_[r], wh = windowH_[r];
    const int32_t minX = cfg_.Cfg_GridMinLengthX, minY = cfg_.Cfg_GridMinLengthY;
    if (quadrants) {
        return OverQuadrants(map, frame, [&](uint8_t* qm, const uint16_t* qf, int32_t qw, int32_t qh) {
            return RobustUniformityOfWindows(qm, qf, 0, 0, 0, 0, qw, qh, w_, ww, wh, low, high, 0, 0, false, false,
                                             oldStd, doubleCorner, minX, minY);
        });
    }
    return RobustUniformityOfWindows(map, frame, m.left, m.top, m.right, m.bottom, w_, h_, w_, ww, wh, low, high, edgeL,
                                     edgeR, false, false, oldStd, doubleCorner, minX, minY);
}

int64_t CoreRun::WeakCut6(uint8_t* map, const uint16_t* dark)
{
    auto p = Params2A(map, dark, weakRect_, weakW_, weakH_, WMin(6, 0), WMax(6, 0));
    p.trim = cfg_.WeakCutTrim[5][0];
    p.varianceMode = static_cast<uint8_t>(cfg_.Cfg_WeakCut6Method);
    p.gate = cfg_.Cfg_WeakCut6KeepGateDividerGood ? &cfg_.GateRows : nullptr;
    return Uniformity2(map, dark, 5, p);
}

int64_t CoreRun::GroupAverageTest(uint8_t* map, const uint16_t* frame, int r, bool quadrants)
{
    const bool ff = cfg_.Cfg_EnableFullField;
    const int set = r;
    const float lo = WMin(3, set), hi = WMax(3, set), elo = WEdgeMin(3, set), ehi = WEdgeMax(3, set);
    const bool oldStd = cfg_.Cfg_EnableOldStd;
    if (Grid()) {
        uint32_t n = 0;
        const CGridPartition& zone = Zone(r * 2 + (ff ? 1 : 0));
        Require(RunOverGridParts(&n, map, frame, w_, zone, lo, hi, ff, elo, ehi, oldStd) || zone.Count == 0);
        return n;
    }
    const int32_t ww = windowW_[r], wh = windowH_[r];
    if (quadrants && !ff) {
        return OverQuadrants(map, frame, [&](uint8_t* qm, const uint16_t* qf, int32_t qw, int32_t qh) {
            return WindowScanWithEdgeBand(qm, qf, 0, 0, 0, 0, qw, qh, w_, ww, wh, lo, hi, elo, ehi, false, r, 0, 0,
                                          oldStd);
        });
    }
    const Margins& m = ff ? fullRect_ : rect_[r];
    return WindowScanWithEdgeBand(map, frame, m.left, m.top, m.right, m.bottom, w_, h_, w_, ww, wh, lo, hi, elo, ehi,
                                  ff, static_cast<uint32_t>(r), edgeL_[r], edgeR_[r], oldStd);
}

bool CoreRun::QuadrantsAllowed(int r) const
{
    const int32_t ww = windowW_[r], wh = windowH_[r];
    return method_ == 5 && !Grid() && w_ % 2 == 0 && h_ % 2 == 0 && edgeL_[r] == 0 && edgeR_[r] == 0 &&
           rect_[r].Zero() && ww >= 1 && wh >= 1 && (w_ / 2) % ww == 0 && (h_ / 2) % wh == 0;
}

template <class Body>
int64_t CoreRun::OverQuadrants(uint8_t* map, const uint16_t* frame, Body&& body)
{
    const int32_t qw = w_ / 2, qh = h_ / 2;
    const size_t origins[4] = {0, static_cast<size_t>(qw), static_cast<size_t>(qh) * w_,
                               static_cast<size_t>(qh) * w_ + qw};
    std::array<int32_t, 4> counts{};
    Require(
        finddefect::RunOnThreads(4, [&](size_t i) { counts[i] = body(map + origins[i], frame + origins[i], qw, qh); }));
    int64_t n = 0;
    for (int32_t c : counts) {
        n += std::max(c, 0);
    }
    return n;
}

void CoreRun::GenericPass(int r)
{
    uint8_t* plane = Plane(r);
    const int32_t off = r * 12;
    const Margins& rect = rect_[r];
    const bool quadrants = QuadrantsAllowed(r);
    const int32_t groups = cfg_.DoseCount;
    const bool noise = NoiseMethod(method_);
    int32_t number = 0;
    int32_t firstOfGroup = 1;
    for (int32_t g = 0; g < groups; ++g) {
        const int32_t count = cfg_.FramesPerDose[g];
        const bool lastGroup = g == groups - 1;
        std::fill(p4_.begin(), p4_.end(), 0.0f);
        if (noise) {
            for (auto* p : {&p0_, &p1_, &p2_, &p3_}) {
                std::fill(p->begin(), p->end(), 0.0f);
            }
        }
        firstOfGroup = number + 1;
        for (int32_t f = 0; f < count; ++f) {
            ++number;
            const bool lastFrame = f == count - 1;
            uint16_t* light = Light();
            uint16_t* dark = Dark();
            Load(light, dark, number); // F1, F2
            const uint16_t* ref = cfg_.OffsetFrame != nullptr ? cfg_.OffsetFrame : dark;
            if (r == 1) { // F3
                Correct(light, dark, Plane(1));
                DumpCorrected(light, number);
            }
            if (r == 0 && lastGroup && lastFrame && twoPlanes_ && cfg_.GainWorkFrame != nullptr) { // F4
                uint16_t* second = cfg_.GainWorkFrame + fullPixels_;
                for (size_t i = 0; i < pixels_; ++i) {
                    second[i] = ClampU16(double(light[i]) - ref[i] + cfg_.Cfg_Base);
                }
            }
            // F5 hard cut
            const bool m5 = method_ == 5;
            AddStep(StepHardCut + off,
                    HardCut(plane, light, (m5 && r == 1) ? nullptr : dark, rect, cfg_.HardCutMin[0][r],
                            cfg_.HardCutMax[0][r], m5),
                    number);
            if (!(m5 && r == 1)) { // F6
                AddStep(StepLightBelowDark + off,
                        MarkWhereLess(plane, light, dark, rect.left, rect.top, w_ - 1 - rect.right,
                                      h_ - 1 - rect.bottom, w_, r == 1, cfg_.LastFrameOnly || m5),
                        number);
            }
            if (WindowMethod(method_)) { // F7
                if (r == 0) {
                    auto p = Params2A(plane, dark, rect, windowW_[0], windowH_[0], WMin(4, 0), WMax(4, 0));
                    p.gridEdgeLeft = edgeL_[0];
                    p.gridEdgeRight = edgeR_[0];
                    p.excludeMarked = 1;
                    p.repeatWhileMarking = 1;
                    AddStep(StepWeakCut4, Uniformity2(plane, dark, 0, p), number);
                } else {
                    AddStep(StepWeakCut5 + off,
                            Robust(1, plane, light, 4, WMin(5, 0), WMax(5, 0), edgeL_[1], edgeR_[1], false, false),
                            number);
                }
            }
            if (WeakCut6Method(method_) && cfg_.Cfg_WeakCut6RoundNum == r + 1) { // F8
                AddStep(StepWeakCut6 + off, WeakCut6(plane, dark), number);
            }
            // F9 accumulation
            if (r == 0 && lastGroup && !(lastFrame && twoPlanes_)) {
                for (size_t i = 0; i < pixels_; ++i) {
                    p5_[i] += static_cast<float>(light[i] - ref[i]);
                }
            }
            if (noise && count >= 2) {
                for (size_t i = 0; i < pixels_; ++i) {
                    p0_[i] += light[i];
                    p2_[i] += dark[i];
                }
            }
            if (r == 0) {
                for (size_t i = 0; i < pixels_; ++i) {
                    p4_[i] += ClampU16(double(light[i]) - ref[i] + cfg_.Cfg_Base);
                }
            } else if (!lastGroup || f == (cfg_.LastFrameOnly ? count - 1 : 0)) {
                for (size_t i = 0; i < pixels_; ++i) {
                    p4_[i] += light[i];
                }
            }
        }
        // Group average.
        const float d = (r == 1 && lastGroup) ? 1.0f : static_cast<float>(count);
        uint16_t* average = averages_.data() + static_cast<size_t>(g) * pixels_;
        for (size_t i = 0; i < pixels_; ++i) {
            average[i] = ClampU16(std::roundf(p4_[i] / d));
        }
        if (noise && count >= 2) {
            const auto n = static_cast<float>(count);
            for (size_t i = 0; i < pixels_; ++i) {
                p0_[i] /= n;
                p2_[i] /= n;
            }
            for (int32_t f = 0; f < count; ++f) {
                uint16_t* light = Light();
                uint16_t* dark = Dark();
                Load(light, dark, firstOfGroup + f);
                if (r == 1) {
                    Correct(light, dark, Plane(1));
                }
                for (size_t i = 0; i < pixels_; ++i) {
                    const float dl = light[i] - p0_[i];
                    const float dd = dark[i] - p2_[i];
                    p1_[i] += dl * dl;
                    p3_[i] += dd * dd;
                }
            }
            for (size_t i = 0; i < pixels_; ++i) {
                p1_[i] = std::sqrt(p1_[i] / (n - 1));
                p3_[i] = std::sqrt(p3_[i] / (n - 1));
            }
            AddStep(StepDarkNoise + off,
                    MeanRatioTest(plane, p3_.data(), rect.left, rect.top, w_ - 1 - rect.right, h_ - 1 - rect.bottom, w_,
                                  WMin(1, r), WMax(1, r)),
                    g + 1);
            const bool ff = cfg_.Cfg_EnableFullField;
            int64_t found = 0;
            if (Grid()) {
                uint32_t c = 0;
                const CGridPartition& zone = Zone(r * 2 + (ff ? 1 : 0));
                Require(RunOverGridParts(&c, plane, p1_.data(), w_, zone, WMin(2, r), WMax(2, r), ff, WEdgeMin(2, r),
                                         WEdgeMax(2, r)) ||
                        zone.Count == 0);
                found = c;
            } else {
                const Margins& m = ff ? fullRect_ : rect;
                found = WindowScanByMean(plane, p1_.data(), m.left, m.top, m.right, m.bottom, w_, h_, windowW_[r],
                                         windowH_[r], WMin(2, r), WMax(2, r), WEdgeMin(2, r), WEdgeMax(2, r), ff);
            }
            AddStep(StepLightNoise + off, found, g + 1);
        }
        if (r == 0 && lastGroup) { // gain map
            const int32_t frames = count - (twoPlanes_ ? 1 : 0);
            const auto n = static_cast<float>(frames);
            for (size_t i = 0; i < pixels_; ++i) {
                p5_[i] /= n;
            }
            if (cfg_.GainWorkFrame != nullptr) {
                for (size_t i = 0; i < pixels_; ++i) {
                    cfg_.GainWorkFrame[i] = ClampU16(std::trunc(static_cast<float>(cfg_.Base2) + p5_[i]));
                }
            }
            // The configured area, clipped to the working frame.
            const int32_t x0 = std::max(cfg_.GainArea[0], 0), y0 = std::max(cfg_.GainArea[1], 0);
            const int32_t x1 = std::min(cfg_.GainArea[2], w_ - 1), y1 = std::min(cfg_.GainArea[3], h_ - 1);
            double sum = 0.0;
            int64_t cells = 0;
            bool allMarked = true;
            for (int32_t y = y0; y <= y1 && x0 <= x1; ++y) {
                for (int32_t x = x0; x <= x1; ++x) {
                    const size_t i = static_cast<size_t>(y) * w_ + x;
                    sum += p5_[i];
                    ++cells;
                    allMarked = allMarked && plane[i] == 255;
                }
            }
            if (cells == 0 || allMarked) {
                meanGain_ = 0.0;
                stop_ = true;
            } else {
                meanGain_ = sum / static_cast<double>(cells);
            }
        }
    }

    const int32_t frames = number;
    if (method_ == 5 && r == 0) { // dark and light sweeps
        for (int light = 0; light < 2; ++light) {
            for (int32_t n = 1; n <= frames; ++n) {
                uint16_t* frame = light ? Light() : Dark();
                Load(light ? frame : nullptr, light ? nullptr : frame, n);
                int64_t found = 0;
                if (quadrants) {
                    found = OverQuadrants(plane, frame, [&](uint8_t* qm, const uint16_t* qf, int32_t qw, int32_t qh) {
                        int32_t c = 0;
                        FDP_Params_UniformityOfGrid_2A p =
                            Params2A(qm, qf, Margins{}, windowW_[0], windowH_[0], WMin(4, 0), WMax(4, 0));
                        p.width = qw;
                        p.height = qh;
                        p.excludeMarked = 1;
                        p.repeatWhileMarking = 1;
                        p.result = &c;
                        UniformityOfGrid2A(p);
                        return c;
                    });
                } else {
                    auto p = Params2A(plane, frame, rect, windowW_[0], windowH_[0], WMin(4, 0), WMax(4, 0));
                    p.gridEdgeLeft = edgeL_[0];
                    p.gridEdgeRight = edgeR_[0];
                    p.excludeMarked = 1;
                    p.repeatWhileMarking = 1;
                    found = Uniformity2(plane, frame, 0, p);
                }
                AddStep(light ? StepWeakCut5 : StepWeakCut4, found, n);
            }
        }
    }
    if (method_ == 5 && r == 1) { // pass-2 sweep into plane 2
        uint8_t* third = Plane(2);
        std::memset(third, 0, planeBytes_);
        for (int32_t n = 1; n <= frames; ++n) {
            Load(Light(), Dark(), n);
            Correct(Light(), Dark(), nullptr);
            AddStep(StepWeakCut5 + off,
                    Robust(1, third, Light(), 4, WMin(5, 0), WMax(5, 0), edgeL_[1], edgeR_[1], false, quadrants), n);
        }
        for (size_t i = 0; i < planeBytes_; ++i) {
            plane[i] |= third[i];
        }
    }
    for (int32_t g = 0; g < groups; ++g) {
        AddStep(StepGroupAverage + off,
                GroupAverageTest(plane, averages_.data() + static_cast<size_t>(g) * pixels_, r, quadrants), g + 1);
    }
    if ((method_ == 4 || method_ == 7) && r == 0) {
        for (int32_t n = 1; n <= frames; ++n) {
            Load(Light(), Dark(), n);
            int64_t found = 0;
            if (method_ == 7) {
                found = CheckDividerColumns(plane, Light(), w_, h_, WMin(4, 0), WMax(4, 0), cfg_.Cfg_EnableOldStd,
                                            cfg_.ProductIs104);
            } else if (Grid()) {
                int32_t c = 0;
                ColumnMedianTestRects(&c, plane, Light(), w_, Zone(0).Rects, WMin(4, 0), WMax(4, 0));
                found = c;
            } else {
                found = ColumnMedianTest(plane, Light(), rect.left, rect.top, rect.right, rect.bottom, w_, h_,
                                         WMin(4, 0), WMax(4, 0));
            }
            AddStep(StepWeakCut4, found, n);
        }
    }
}

void CoreRun::AllFramesPass(int r)
{
    uint8_t* plane = Plane(r);
    const int32_t off = r * 12;
    const Margins& rect = rect_[r];
    const int32_t frames = cfg_.FramesPerDose[0];
    // Chamfers.
    int32_t n = cfg_.Cfg_ChamferingLength;
    if (n > 0) {
        n = std::min(n, w_ / 2 - 1);
        if (h_ < n) {
            n = h_;
        }
        cfg_.Cfg_ChamferingLength = n;
        int32_t& L = cfg_.Cfg_ChamferingReplaceAreaLeft;
        int32_t& T = cfg_.Cfg_ChamferingReplaceAreaTop;
        int32_t& R = cfg_.Cfg_ChamferingReplaceAreaRight;
        int32_t& B = cfg_.Cfg_ChamferingReplaceAreaBottom;
        if (!(0 <= L && L <= R && R < w_ && 0 <= T && T <= B && B < h_)) {
            L = n;
            R = w_ - 1 - n;
            T = 0;
            B = std::min(n, h_ - 1);
        }
    }
    const auto fill = [&](uint16_t* frame) {
        FillChamferCorners(w_, n, cfg_.Cfg_ChamferingReplaceAreaLeft, cfg_.Cfg_ChamferingReplaceAreaTop,
                           cfg_.Cfg_ChamferingReplaceAreaRight, cfg_.Cfg_ChamferingReplaceAreaBottom, frame);
    };
    const auto correct = [&](uint16_t* light, const uint16_t* dark) {
        const auto mean = static_cast<float>(meanGain_);
        for (size_t i = 0; i < pixels_; ++i) {
            if (std::fabs(p5_[i]) < 1e-5f) {
                light[i] = 0;
                continue;
            }
            const float v = std::roundf(static_cast<float>(light[i] - dark[i]) * mean / p5_[i]);
            light[i] = v <= 0.1f ? 0 : (v >= 65535.1f ? 65535 : static_cast<uint16_t>(v));
        }
    };
    for (int32_t f = 0; f < frames; ++f) {
        Load(Light(f), Dark(f), f + 1);
        if (r == 1) {
            correct(Light(f), Dark(f));
        }
        fill(Light(f));
        fill(Dark(f));
    }
    for (int32_t f = 0; f < frames; ++f) {
        AddStep(StepHardCut + off,
                HardCut(plane, Light(f), r == 0 ? Dark(f) : nullptr, rect, cfg_.HardCutMin[0][r], cfg_.HardCutMax[0][r],
                        false),
                f + 1);
    }
    const auto test2A = [&](const uint16_t* frame, int zone, float low, float high, bool exclude, bool skipZeros) {
        auto p = Params2A(plane, frame, rect, windowW_[r], windowH_[r], low, high);
        p.excludeMarked = exclude ? 1 : 0;
        p.skipZeros = skipZeros ? 1 : 0;
        return Uniformity2(plane, frame, zone, p);
    };
    if (r == 0) {
        for (int32_t f = 0; f < frames; ++f) {
            AddStep(StepLightBelowDark,
                    MarkWhereLess(plane, Light(f), Dark(f), rect.left, rect.top, w_ - 1 - rect.right,
                                  h_ - 1 - rect.bottom, w_, false, cfg_.LastFrameOnly),
                    f + 1);
        }
        for (int32_t f = 0; f < frames; ++f) {
            AddStep(StepDarkNoise, test2A(Dark(f), 0, WMin(1, 0), WMax(1, 0), true, false), f + 1);
        }
        for (int32_t f = 0; f < frames; ++f) {
            AddStep(StepLightNoise, test2A(Light(f), 0, WMin(2, 0), WMax(2, 0), true, false), f + 1);
        }
        std::fill(p4_.begin(), p4_.end(), 0.0f);
        for (int32_t f = 0; f < frames; ++f) {
            uint16_t* slot = averages_.data() + static_cast<size_t>(f) * pixels_;
            const uint16_t* light = Light(f);
            const uint16_t* dark = Dark(f);
            for (size_t i = 0; i < pixels_; ++i) {
                const float v = static_cast<float>(light[i] - dark[i] + cfg_.Cfg_Base);
                slot[i] = ClampU16(v);
                p4_[i] += v;
            }
            AddStep(StepGroupAverage, test2A(slot, 0, WMin(3, 0), WMax(3, 0), true, false), f + 1);
        }
        // A trim below 0.1 clips nothing.
        const float trim = cfg_.WeakCutTrim[5][0] < 0.1f ? FLT_MAX : cfg_.WeakCutTrim[5][0];
        for (int32_t f = 0; f < frames; ++f) {
            int64_t found = 0;
            if (Grid()) {
                uint32_t c = 0;
                Require(RunOverGridParts(&c, plane, Dark(f), w_, Zone(0), WMin(6, 0), WMax(6, 0), trim, false, false,
                                         cfg_.Cfg_EnableOldStd) ||
                        Zone(0).Count == 0);
                found = c;
            } else {
                found =
                    WindowScan(plane, Dark(f), rect.left, rect.top, rect.right, rect.bottom, w_, h_, w_, windowW_[0],
                               windowH_[0], WMin(6, 0), WMax(6, 0), trim, 0, 0, false, false, cfg_.Cfg_EnableOldStd);
            }
            AddStep(StepWeakCut6, found, f + 1);
        }
        std::fill(p5_.begin(), p5_.end(), 0.0f);
        double total = 0.0;
        for (int32_t f = 0; f < frames; ++f) {
            const uint16_t* light = Light(f);
            const uint16_t* dark = Dark(f);
            for (size_t i = 0; i < pixels_; ++i) {
                const auto diff = static_cast<float>(light[i] - dark[i]);
                p5_[i] += diff / static_cast<float>(frames);
                total += diff;
            }
        }
        if (cfg_.GainWorkFrame != nullptr) {
            for (size_t i = 0; i < pixels_; ++i) {
                cfg_.GainWorkFrame[i] = ClampU16(std::trunc(static_cast<float>(cfg_.Base2) + p5_[i]));
            }
        }
        meanGain_ = total / (static_cast<double>(frames) * static_cast<double>(pixels_));
        cfg_.StepCounts[StepMeanGain] = static_cast<int32_t>(std::clamp(meanGain_ * 10000.0, -2.0e9, 2.0e9));
        return;
    }
    // Pass 2.
    uint16_t* slot0 = averages_.data();
    for (size_t i = 0; i < pixels_; ++i) {
        const float v = p4_[i] / static_cast<float>(frames) + 0.5f;
        slot0[i] = v <= 0.1f ? 0 : (v >= 65535.1f ? 65535 : static_cast<uint16_t>(v));
    }
    AddStep(StepDarkNoise + off, test2A(slot0, 2, WMin(1, 1), WMax(1, 1), false, true), 1);
    for (int32_t f = 0; f < frames; ++f) {
        AddStep(StepLightNoise + off, Robust(1, plane, Light(f), 2, WMin(2, 1), WMax(2, 1), 0, 0, true, false), f + 1);
    }
    for (int32_t f = 0; f < frames; ++f) {
        AddStep(StepGroupAverage + off, test2A(Light(f), 2, WMin(3, 1), WMax(3, 1), true, false), f + 1);
    }
    if (method_ == 8) {
        const int32_t segment = cfg_.HardCutMin[6][1];
        const float f1 = WMin(4, 1);
        for (int32_t f = 0; f < frames; ++f) {
            const int64_t a = std::max(MarkBadLinesBySegments(plane, Dark(f), w_, h_, f1, segment, WMax(4, 1)), 0);
            const int64_t b = std::max(MarkBadLinesBySegments(plane, Light(f), w_, h_, f1, segment, WEdgeMax(4, 1)), 0);
            Load(Light(f), nullptr, f + 1);
            fill(Light(f));
            const int64_t c = std::max(MarkBadLinesBySegments(plane, Light(f), w_, h_, f1, segment, WEdgeMin(4, 1)), 0);
            cfg_.StepCounts[StepWeakCut4 + off] += static_cast<int32_t>(a + b + c);
            if (a + b + c > w_) {
                cfg_.StepFrames[StepWeakCut4 + off] = f + 1;
            }
        }
    }
}

void CoreRun::ThirdMapAndLineFilter()
{
    uint8_t* third = Plane(2);
    std::memset(third, 0, planeBytes_);
    int32_t number = 0;
    for (int32_t g = 0; g < cfg_.DoseCount; ++g) {
        for (int32_t f = 0; f < cfg_.FramesPerDose[g]; ++f) {
            ++number;
            Load(Light(), Dark(), number);
            AddStep(StepWeakCut6, WeakCut6(third, Dark()), number);
        }
    }
    const auto percent = static_cast<uint32_t>(std::max(cfg_.BadLinePercent, 0));
    uint8_t* rowsA = flags_;
    uint8_t* columnsA = rowsA + h_;
    uint8_t* lowerColumns = columnsA + w_;
    uint8_t* rowsB = lowerColumns + (cfg_.SplitHalves ? w_ : 0);
    uint8_t* rowsC = rowsB + h_;
    AnalyseDefectMap(third, w_, h_, percent, cfg_.SplitHalves, true, true, nullptr, rowsA, columnsA,
                     cfg_.SplitHalves ? lowerColumns : nullptr);
    if (!cfg_.Cfg_FilterBadLinesByRound2 || h_ < 3) {
        return;
    }
    AnalyseDefectMap(Plane(0), w_, h_, percent, cfg_.SplitHalves, false, true, nullptr, rowsB, nullptr, nullptr);
    AnalyseDefectMap(Plane(1), w_, h_, percent, cfg_.SplitHalves, false, false, nullptr, rowsC, nullptr, nullptr);
    const auto rowMean = [&](const uint16_t* frame, int32_t y) {
        double sum = 0.0;
        for (int32_t x = 0; x < w_; ++x) {
            sum += frame[static_cast<size_t>(y) * w_ + x];
        }
        return sum / w_;
    };
    const int32_t last = cfg_.DoseCount - 1;
    int32_t first = 1;
    for (int32_t g = 0; g < last; ++g) {
        first += cfg_.FramesPerDose[g];
    }
    for (int32_t f = 0; f < cfg_.FramesPerDose[last]; ++f) {
        Load(nullptr, Dark(), first + f);
        const uint16_t* dark = Dark();
        for (int32_t y = 1; y < h_; ++y) {
            if (!(rowsA[y] || rowsB[y]) || rowsC[y]) {
                continue;
            }
            const double c = rowMean(dark, y);
            const double b = rowMean(dark, y - 1);
            const double a = rowMean(dark, y == 1 ? 2 : y - 2);
            if (b >= a + 500.0 && a >= c + 100.0) {
                std::memset(Plane(0) + static_cast<size_t>(y) * w_, 0, static_cast<size_t>(w_));
                std::memset(third + static_cast<size_t>(y) * w_, 0, static_cast<size_t>(w_));
            }
        }
    }
}

void CoreRun::EndOfRun(bool thirdMap)
{
    std::vector<uint16_t>().swap(light_);
    std::vector<uint16_t>().swap(dark_);
    std::vector<uint16_t>().swap(averages_);
    for (auto* p : {&p0_, &p1_, &p2_, &p3_, &p4_, &p5_}) {
        std::vector<float>().swap(*p);
    }
    for (size_t i = 0; i < planeBytes_; ++i) {
        Plane(0)[i] |= Plane(1)[i];
    }
    if (thirdMap) {
        for (size_t i = 0; i < planeBytes_; ++i) {
            Plane(0)[i] |= Plane(2)[i];
        }
    }
    if (removeLines_) {
        const LineSet& s = cfg_.SpliceLines;
        InsertRowsColumns(Plane(0), W_, H_, uint8_t{255}, s.Columns, s.ColumnCount, s.Rows, s.RowCount);
        if (cfg_.GainWorkFrame != nullptr) {
            InsertRowsColumns(cfg_.GainWorkFrame, W_, H_, uint16_t{0}, s.Columns, s.ColumnCount, s.Rows, s.RowCount);
            if (twoPlanes_) {
                InsertRowsColumns(cfg_.GainWorkFrame + fullPixels_, W_, H_, uint16_t{0}, s.Columns, s.ColumnCount,
                                  s.Rows, s.RowCount);
            }
        }
    }
}

int32_t CoreRun::Run()
{
    method_ = cfg_.Cfg_FindMethod;
    W_ = cfg_.Width;
    H_ = cfg_.Height;
    const LineSet& s = cfg_.SpliceLines;
    if (directory_ == nullptr || cfg_.DefectMaps == nullptr || W_ < 1 || H_ < 1 || cfg_.DoseCount < 1 ||
        cfg_.DoseCount >= cfg_.MaxDoseCount || cfg_.MaxDoseCount > FindDefectConfig::kMaxDoseCount || method_ < 0 ||
        method_ > 10 || s.ColumnCount < 0 || s.RowCount < 0 || s.ColumnCount > LineSet::kMaxListEntries ||
        s.RowCount > LineSet::kMaxListEntries) {
        return FindDefectBadInput;
    }
    for (int32_t g = 0; g < cfg_.DoseCount; ++g) {
        if (cfg_.FramesPerDose[g] < 1) {
            return FindDefectBadInput;
        }
    }
    w_ = W_ - s.ColumnCount;
    h_ = H_ - s.RowCount;
    if (w_ < 1 || h_ < 1) {
        return FindDefectBadInput;
    }
    fullPixels_ = static_cast<size_t>(W_) * static_cast<size_t>(H_);
    pixels_ = static_cast<size_t>(w_) * static_cast<size_t>(h_);
    planeBytes_ = fullPixels_;
    removeLines_ = w_ < W_ || h_ < H_;
    const int32_t lastGroupFrames = cfg_.FramesPerDose[cfg_.DoseCount - 1];
    twoPlanes_ = cfg_.GainWorkFrame != nullptr && int64_t{cfg_.PixelCount} >= 2 * static_cast<int64_t>(fullPixels_) &&
                 lastGroupFrames >= 2;
    const bool allFrames = method_ == 6 || method_ == 8;
    const bool thirdMapMethod = WeakCut6Method(method_) && cfg_.Cfg_WeakCut6RoundNum == 3;
    const int planes = (cfg_.Cfg_WeakCut6RoundNum == 3 || method_ == 5) ? 3 : 2;
    flags_ = cfg_.DefectMaps + static_cast<size_t>(planes) * planeBytes_;

    // Geometry.
    for (int r = 0; r < 2; ++r) {
        rect_[r] = ZeroedWhenTooWide(
            {cfg_.DummyLeft[1 + 2 * r] + cfg_.FrameMargins[0], cfg_.DummyTop[1 + 2 * r] + cfg_.FrameMargins[1],
             cfg_.DummyRight[1 + 2 * r] + cfg_.FrameMargins[2], cfg_.DummyBottom[1 + 2 * r] + cfg_.FrameMargins[3]},
            w_, h_);
        windowW_[r] = cfg_.GridLengthX[1 + 2 * r];
        windowH_[r] = cfg_.GridLengthY[1 + 2 * r];
        edgeL_[r] = cfg_.GridEdgeL[1 + 2 * r];
        edgeR_[r] = cfg_.GridEdgeR[1 + 2 * r];
    }
    weakRect_ =
        ZeroedWhenTooWide({cfg_.DummyLeft[5] + cfg_.FrameMargins[0], cfg_.DummyTop[5] + cfg_.FrameMargins[1],
                           cfg_.DummyRight[5] + cfg_.FrameMargins[2], cfg_.DummyBottom[5] + cfg_.FrameMargins[3]},
                          w_, h_);
    const int32_t k = cfg_.Cfg_WeakCut6GridLengthSameWith;
    const int entry = (k == 1 || k == 2) ? 2 * k - 1 : 5;
    weakW_ = cfg_.GridLengthX[entry];
    weakH_ = cfg_.GridLengthY[entry];
    fullRect_ = {cfg_.Cfg_FullFieldEdgeLeft[1], cfg_.Cfg_FullFieldEdgeTop[1], cfg_.Cfg_FullFieldEdgeRight[1],
                 cfg_.Cfg_FullFieldEdgeBottom[1]};
    dir_ = directory_;
    std::error_code ec;
    fromRaw_ = !std::filesystem::is_directory(std::filesystem::path(dir_), ec);
    keepResized_ = std::filesystem::is_directory(std::filesystem::path(dir_ + L"newsize"), ec);

    int32_t result = FindDefectDone;
    try {
        const size_t stack = allFrames ? static_cast<size_t>(cfg_.FramesPerDose[0]) : 1;
        light_ = Allocate<uint16_t>(fullPixels_ * stack);
        dark_ = Allocate<uint16_t>(fullPixels_ * stack);
        averages_ = Allocate<uint16_t>(pixels_ * (allFrames ? stack : static_cast<size_t>(cfg_.DoseCount)));
        p4_ = Allocate<float>(pixels_);
        p5_ = Allocate<float>(pixels_);
        if (NoiseMethod(method_)) {
            p0_ = Allocate<float>(pixels_);
            p1_ = Allocate<float>(pixels_);
            p2_ = Allocate<float>(pixels_);
            p3_ = Allocate<float>(pixels_);
        }
        if (planes == 3) {
            // Plane 2 is ORed into the result even when a failure ends the run before it is filled.
            std::memset(Plane(2), 0, planeBytes_);
        }
        meanGain_ = 0.0;
        stop_ = false;
        for (int r = 0; r < 2 && !stop_; ++r) {
            std::memset(Plane(r), 0, planeBytes_);
            if (allFrames) {
                AllFramesPass(r);
            } else {
                GenericPass(r);
            }
        }
        if (thirdMapMethod) {
            ThirdMapAndLineFilter();
        }
    } catch (const RunFailure& failure) {
        result = failure.code;
    } catch (const std::bad_alloc&) {
        result = FindDefectNoStorage;
    } catch (...) {
        result = FindDefectFailed;
    }
    EndOfRun(thirdMapMethod);
    return result;
}

} // namespace

int32_t FindDefectPointsCore(const wchar_t* framesDirectory, FindDefectConfig& cfg)
{
    CoreRun run(framesDirectory, cfg);
    return run.Run();
}
