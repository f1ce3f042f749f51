#include <algorithm>
#include <cstdio>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "generation/finddefect/DefectGrid.h"
#include "generation/finddefect/DefectGridFile.h"
#include "generation/finddefect/PartRuns.h"

namespace finddefect {

namespace {

constexpr int kZones = FindDefectConfig::kZoneCount;
constexpr int kGridIndex[kZones] = {1, 1, 3, 3, 3, 5};
constexpr int kLetter[kZones] = {0, 0, 1, 1, 1, 2};

bool IsPairZone(int zone)
{
    return zone == 1 || zone == 3;
}

// The layout could not be made; the caller resets every zone.
struct LayoutFailed {};

struct WorkingSize {
    int32_t W = 0;
    int32_t H = 0;
};

WorkingSize SizeOf(const FindDefectConfig& c)
{
    const int64_t w = int64_t(c.Width) - std::max(c.SpliceLines.ColumnCount, 0);
    const int64_t h = int64_t(c.Height) - std::max(c.SpliceLines.RowCount, 0);
    if (w < 1 || h < 1) {
        throw LayoutFailed{};
    }
    return WorkingSize{int32_t(w), int32_t(h)};
}

struct Margins {
    int64_t L = 0, T = 0, R = 0, B = 0;
};

// The window margins of a zone, dropped on an axis they do not fit.
Margins ZoneMargins(const FindDefectConfig& c, int zone, const WorkingSize& s)
{
    Margins m;
    if (IsPairZone(zone)) {
        m = Margins{c.Cfg_FullFieldEdgeLeft[1], c.Cfg_FullFieldEdgeTop[1], c.Cfg_FullFieldEdgeRight[1],
                    c.Cfg_FullFieldEdgeBottom[1]};
    } else {
        const int g = kGridIndex[zone];
        m = Margins{int64_t(c.DummyLeft[g]) + c.FrameMargins[0], int64_t(c.DummyTop[g]) + c.FrameMargins[1],
                    int64_t(c.DummyRight[g]) + c.FrameMargins[2], int64_t(c.DummyBottom[g]) + c.FrameMargins[3]};
    }
    if (m.L < 0 || m.R < 0 || m.L + m.R >= s.W) {
        m.L = m.R = 0;
    }
    if (m.T < 0 || m.B < 0 || m.T + m.B >= s.H) {
        m.T = m.B = 0;
    }
    return m;
}

CGridRect WindowOf(const Margins& m, const WorkingSize& s)
{
    return CGridRect{int32_t(m.L), int32_t(m.T), int32_t(s.W - 1 - m.R), int32_t(s.H - 1 - m.B), 0};
}

// Cell step and the widths of the partial first and last cells along one axis.
struct AxisGrid {
    int64_t step = 0;
    int64_t first = 0; // eL or eT
    int64_t last = 0;  // eR or eB
};

AxisGrid ColumnRule(const FindDefectConfig& c, int g, int32_t W, const DefectGridHost& host)
{
    AxisGrid a{c.GridLengthX[g], std::max(c.GridEdgeL[g], 0), std::max(c.GridEdgeR[g], 0)};
    if (a.step < 1) {
        const int32_t configured = c.GridLengthX[g];
        a.first = 0;
        if (W == host.fullImageWidth && W == 2448 && (configured == -2 || configured == -1)) {
            a.step = configured == -2 ? 256 : 64;
            a.first = a.last = configured == -2 ? 200 : 72;
        } else {
            if (host.defaultStepX < 1) {
                throw LayoutFailed{};
            }
            a.step = host.defaultStepX;
            a.last = W % host.defaultStepX;
        }
    } else if (a.last < 1) {
        a.last = (W - a.first) % a.step;
    }
    return a;
}

AxisGrid RowRule(const FindDefectConfig& c, int g, int32_t H, const DefectGridHost& host)
{
    AxisGrid a{c.GridLengthY[g], std::max(c.GridEdgeT[g], 0), std::max(c.GridEdgeB[g], 0)};
    if (a.step < 1) {
        if (host.defaultStepY < 1) {
            throw LayoutFailed{};
        }
        a.step = host.defaultStepY;
        a.first = 0;
        a.last = H % a.step;
        const int64_t gate = host.gateRows;
        if (H == host.fullImageHeight && gate > 0 && gate < H) {
            if ((H - gate) % a.step == 0) {
                a.last = gate;
            } else if (2 * gate < H && (H - 2 * gate) % a.step == 0) {
                a.first = a.last = gate;
            }
        }
    } else if (a.last < 1) {
        a.last = (H - a.first) % a.step;
    }
    return a;
}

// Inclusive spans of the cells along an axis of size n inside margins m0, m1: cell boundaries lie
// at first + k step; the first cell starts at m0, the last ends at n - 1 - m1. Throws when the
// spans do not tile the window.
std::vector<std::pair<int32_t, int32_t>> AxisCells(int64_t n, int64_t m0, int64_t m1, const AxisGrid& a)
{
    const int64_t x0 = m0 < a.first ? a.first - a.step : a.first + ((m0 - a.first) / a.step) * a.step;
    const int64_t x1 = m1 < a.last ? n - 1 + a.step - a.last : n - 1 - a.last - ((m1 - a.last) / a.step) * a.step;
    const int64_t count = (x1 - x0 + 1) / a.step;
    if (count < 1 || count > n) {
        throw LayoutFailed{};
    }
    std::vector<std::pair<int32_t, int32_t>> spans;
    spans.reserve(size_t(count));
    for (int64_t k = 0; k < count; ++k) {
        const int64_t start = k == 0 ? m0 : x0 + k * a.step;
        const int64_t end = k == count - 1 ? n - 1 - m1 : x0 + (k + 1) * a.step - 1;
        const int64_t expected = k == 0 ? m0 : int64_t(spans.back().second) + 1;
        if (start != expected || start > end || end > n - 1 - m1) {
            throw LayoutFailed{};
        }
        spans.emplace_back(int32_t(start), int32_t(end));
    }
    return spans;
}

// Zone 4: a cell on a window edge narrower than the minimum is widened inward, never beyond the
// window.
void ApplyMinimumSize(CGridRect& cell, const CGridRect& window, int32_t minX, int32_t minY)
{
    if (minX > 1) {
        if (cell.Left == window.Left && cell.Right - cell.Left + 1 < minX) {
            cell.Right = int32_t(std::min<int64_t>(int64_t(cell.Left) + minX - 1, window.Right));
        }
        if (cell.Right == window.Right && cell.Right - cell.Left + 1 < minX) {
            cell.Left = int32_t(std::max<int64_t>(int64_t(cell.Right) - minX + 1, window.Left));
        }
    }
    if (minY > 1) {
        if (cell.Top == window.Top && cell.Bottom - cell.Top + 1 < minY) {
            cell.Bottom = int32_t(std::min<int64_t>(int64_t(cell.Top) + minY - 1, window.Bottom));
        }
        if (cell.Bottom == window.Bottom && cell.Bottom - cell.Top + 1 < minY) {
            cell.Top = int32_t(std::max<int64_t>(int64_t(cell.Bottom) - minY + 1, window.Top));
        }
    }
}

// Zones 1 and 3: a cell on a window edge with a margin beyond it reaches the frame edge with its
// outer cell; a cell on both the top and the bottom edge reaches down only, one on both side edges
// right only.
CGridRectPair WithOuterCell(const CGridRect& cell, const CGridRect& window, const Margins& m, const WorkingSize& s)
{
    CGridRectPair p{};
    static_cast<CGridRect&>(p) = cell;
    p.OuterLeft = cell.Left;
    p.OuterTop = cell.Top;
    p.OuterRight = cell.Right;
    p.OuterBottom = cell.Bottom;
    if (cell.Top == window.Top && m.T > 0) {
        p.OuterTop = 0;
        p.Extended = true;
    }
    if (cell.Bottom == window.Bottom && m.B > 0) {
        p.OuterBottom = s.H - 1;
        p.OuterTop = cell.Top;
        p.Extended = true;
    }
    if (cell.Left == window.Left && m.L > 0) {
        p.OuterLeft = 0;
        p.Extended = true;
    }
    if (cell.Right == window.Right && m.R > 0) {
        p.OuterRight = s.W - 1;
        p.OuterLeft = cell.Left;
        p.Extended = true;
    }
    return p;
}

// A pair with zero outer cell, as laid out before any window is applied.
CGridRectPair PlainPair(const CGridRect& cell)
{
    CGridRectPair p{};
    static_cast<CGridRect&>(p) = cell;
    p.OuterLeft = p.OuterTop = p.OuterRight = p.OuterBottom = 0;
    return p;
}

// Sets zone z of cfg from its cells: pairs for the pair zones (made by toPair), rects otherwise.
template <class ToPair>
void SetZone(FindDefectConfig& cfg, int zone, const CGridRect& bounds, std::vector<CGridRect>&& cells, int32_t stepX,
             int32_t stepY, ToPair&& toPair)
{
    if (cells.size() > size_t(std::numeric_limits<int32_t>::max())) {
        throw LayoutFailed{};
    }
    const int32_t count = int32_t(cells.size());
    const int32_t runs = RunCountFor(count, cfg.Cfg_FindDefectMaxThreads);
    std::vector<CGridRectPair> pairs;
    if (IsPairZone(zone)) {
        pairs.reserve(cells.size());
        for (const CGridRect& cell : cells) {
            pairs.push_back(toPair(cell));
        }
        std::vector<CGridRect>().swap(cells);
    }
    cfg.Partitions[zone].Set(bounds, std::move(cells), std::move(pairs), count, stepX, stepY, runs,
                             PartStarts(count, runs));
}

// Cells of a grid of column and row spans, row by row.
std::vector<CGridRect> GridCells(const std::vector<std::pair<int32_t, int32_t>>& columns,
                                 const std::vector<std::pair<int32_t, int32_t>>& rows)
{
    std::vector<CGridRect> cells;
    cells.reserve(columns.size() * rows.size());
    for (const auto& [top, bottom] : rows) {
        for (const auto& [left, right] : columns) {
            cells.push_back(CGridRect{left, top, right, bottom, 0});
        }
    }
    return cells;
}

// Spans of a coordinate list: each from its coordinate to the next one's minus one, the last to
// the end of the axis.
std::vector<std::pair<int32_t, int32_t>> ListSpans(const std::vector<int32_t>& starts, int32_t n)
{
    std::vector<std::pair<int32_t, int32_t>> spans;
    for (size_t k = 0; k < starts.size(); ++k) {
        spans.emplace_back(starts[k], k + 1 < starts.size() ? starts[k + 1] - 1 : n - 1);
    }
    return spans;
}

// Runs fill(cfg) and answers true; on failure resets the six zones and answers false.
template <class Fill>
bool Guarded(FindDefectConfig& cfg, Fill&& fill)
{
    try {
        fill();
        return true;
    } catch (const LayoutFailed&) {
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    for (CGridPartition& p : cfg.Partitions) {
        p.Reset();
    }
    return false;
}

// Zone 4's minimum sizes and zones 1 and 3's outer cells, for a cell inside the zone's window.
template <class Cells>
void FinishInWindow(FindDefectConfig& cfg, int zone, const CGridRect& window, const Margins& m, const WorkingSize& s,
                    Cells&& cells, int32_t stepX, int32_t stepY)
{
    if (zone == 4) {
        const int32_t minX = std::max(cfg.Cfg_GridMinLengthX, 0);
        const int32_t minY = std::max(cfg.Cfg_GridMinLengthY, 0);
        for (CGridRect& cell : cells) {
            ApplyMinimumSize(cell, window, minX, minY);
        }
    }
    SetZone(cfg, zone, window, std::move(cells), stepX, stepY,
            [&](const CGridRect& cell) { return WithOuterCell(cell, window, m, s); });
}

} // namespace

bool LayOutGridPartitions(FindDefectConfig& cfg, const DefectGridHost& host)
{
    return Guarded(cfg, [&] {
        const WorkingSize s = SizeOf(cfg);
        for (int zone = 0; zone < kZones; ++zone) {
            const Margins m = ZoneMargins(cfg, zone, s);
            const CGridRect window = WindowOf(m, s);
            const AxisGrid cx = ColumnRule(cfg, kGridIndex[zone], s.W, host);
            const AxisGrid cy = RowRule(cfg, kGridIndex[zone], s.H, host);
            std::vector<CGridRect> cells = GridCells(AxisCells(s.W, m.L, m.R, cx), AxisCells(s.H, m.T, m.B, cy));
            FinishInWindow(cfg, zone, window, m, s, std::move(cells), int32_t(cx.step), int32_t(cy.step));
        }
    });
}

bool LoadDefectGridIni(FindDefectConfig& cfg, const DefectGridHost& host, const CIniParser* gridFile, int32_t originX,
                       int32_t originY)
{
    for (CGridPartition& p : cfg.Partitions) {
        p.Reset();
    }
    return Guarded(cfg, [&] {
        const WorkingSize s = SizeOf(cfg);
        const CGridRect bounds{0, 0, s.W - 1, s.H - 1, 0};
        DefectGridFile file;
        const bool fromFile = gridFile != nullptr && ReadDefectGridFile(*gridFile, s.W, s.H, originX, originY, file);
        for (int zone = 0; zone < kZones; ++zone) {
            if (fromFile) {
                const DefectGridLetter& letter =
                    file.letters[kLetter[zone]].present ? file.letters[kLetter[zone]] : file.letters[0];
                SetZone(cfg, zone, bounds, GridCells(ListSpans(letter.X, s.W), ListSpans(letter.Y, s.H)), 0, 0,
                        PlainPair);
                continue;
            }
            const AxisGrid cx = ColumnRule(cfg, kGridIndex[zone], s.W, host);
            const AxisGrid cy = RowRule(cfg, kGridIndex[zone], s.H, host);
            SetZone(cfg, zone, bounds, GridCells(AxisCells(s.W, 0, 0, cx), AxisCells(s.H, 0, 0, cy)), int32_t(cx.step),
                    int32_t(cy.step), PlainPair);
        }
    });
}

bool SetUpDefectGridRects(const FindDefectConfig& source, FindDefectConfig& target)
{
    return Guarded(target, [&] {
        const WorkingSize s = SizeOf(target);
        for (int zone = 0; zone < kZones; ++zone) {
            const Margins m = ZoneMargins(target, zone, s);
            const CGridRect window = WindowOf(m, s);
            const CGridPartition& from = source.Partitions[zone];
            std::vector<CGridRect> kept;
            auto keep = [&](const CGridRect& cell) {
                if (cell.Valid() && cell.Left <= window.Right && cell.Right >= window.Left &&
                    cell.Top <= window.Bottom && cell.Bottom >= window.Top) {
                    kept.push_back(CGridRect{std::max(cell.Left, window.Left), std::max(cell.Top, window.Top),
                                             std::min(cell.Right, window.Right), std::min(cell.Bottom, window.Bottom),
                                             0});
                }
            };
            std::for_each(from.Rects.begin(), from.Rects.end(), keep);
            std::for_each(from.Pairs.begin(), from.Pairs.end(), keep);
            FinishInWindow(target, zone, window, m, s, std::move(kept), from.StepX, from.StepY);
        }
    });
}

} // namespace finddefect
