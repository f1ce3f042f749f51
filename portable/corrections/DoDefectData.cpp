/*
 * Prepares a defect map once and then repairs u16 frames with it. Init copies the parameters and
 * the caller's map and line flags, then AnalyseMap turns lines with too many marks into whole bad
 * lines and lists the double ones; Apply hands the finished map and pairs to the engine's repair
 * for each frame. The pointers set in buffers_ refer to that object's own vectors, so they last
 * until Release. A loaded object refuses another Init, and Apply does nothing before Init or after
 * Release.
 */
#include "portable/corrections/DoDefectData.h"

#include <algorithm>
#include <cstring>

#include "portable/corrections/BorderFill.h"

using defect::LinePairEntry;
using defect::RepairDefectsByMapWithRules;
using defect::RepairGeometry;

namespace vexa_calib_portable {

namespace {

uint64_t CountMarked(const uint8_t* map, uint64_t n)
{
    uint64_t count = 0;
    // Branch-free so the loop vectorises.
    for (uint64_t i = 0; i < n; ++i)
        count += map[i] != 0 ? 1u : 0u;
    return count;
}

int32_t ToSide(uint32_t v)
{
    return v > 65535 ? 65535 : static_cast<int32_t>(v);
}

// Copies n bytes of a source array from first, or zero-fills without one.
void CopyOrZero(std::vector<uint8_t>& store, const uint8_t* source, uint64_t first, uint64_t n)
{
    store.assign(n, 0);
    if (source != nullptr && n != 0)
        std::memcpy(store.data(), source + first, n);
}

} // namespace

// Repeats a row pass and a column pass until the number of marked pixels stops growing, and
// returns that number. Marks are added but never removed, so the count is bounded by n and the
// loop ends. The flags in use are rewritten in each round, so they describe the last one, whatever
// they held before.
uint64_t DetectBadLines(uint8_t* rowFlags, uint8_t* columnFlagsTop, uint8_t* columnFlagsBottom, uint8_t* map,
                        uint32_t width, uint32_t height, uint8_t percent, bool dualReadout)
{
    const uint64_t w = width, h = height, n = w * h;
    if (map == nullptr || n == 0)
        return 0;
    uint64_t previous = CountMarked(map, n);
    // Truncated, and a line is bad only above it: 5 percent of 1000 is 50, so 51 marks make a bad
    // row and 50 do not. From 100 percent on no row can be bad.
    const uint64_t rowLimit = uint64_t{percent} * w / 100;
    const uint64_t columnLimit = uint64_t{percent} * h / 100;
    std::vector<uint32_t> counts(w);
    std::vector<uint8_t> bad(w);
    // One column range: rows [from, to) with the limit and the flags of that range.
    auto columnPass = [&](uint64_t from, uint64_t to, uint64_t limit, uint8_t* flags) {
        // The calls share these counters, so the marks of the previous range must go first.
        std::fill(counts.begin(), counts.end(), 0u);
        for (uint64_t y = from; y < to; ++y) {
            const uint8_t* row = map + y * w;
            for (uint64_t x = 0; x < w; ++x)
                counts[x] += row[x] != 0 ? 1u : 0u;
        }
        bool any = false;
        for (uint64_t x = 0; x < w; ++x) {
            bad[x] = counts[x] > limit ? 255 : 0;
            any = any || bad[x] != 0;
            if (flags != nullptr)
                flags[x] = bad[x];
        }
        if (!any)
            return;
        for (uint64_t y = from; y < to; ++y) {
            uint8_t* row = map + y * w;
            for (uint64_t x = 0; x < w; ++x)
                row[x] = bad[x] != 0 ? uint8_t{255} : row[x];
        }
    };
    // A filled line can push a crossing one over its limit: if a row of width 100 has 5 marks and
    // a limit of 5, a newly filled column can add a sixth, and the next round fills the row.
    for (;;) {
        for (uint64_t y = 0; y < h; ++y) {
            uint8_t* row = map + y * w;
            const bool badRow = CountMarked(row, w) > rowLimit;
            if (rowFlags != nullptr)
                rowFlags[y] = badRow ? 255 : 0;
            if (badRow)
                std::memset(row, 255, w);
        }
        if (!dualReadout) {
            columnPass(0, h, columnLimit, columnFlagsTop);
        } else {
            // Each half is judged by itself with half the limit: height 1000 at 5 percent gives
            // 50, so 25 per half. For an odd height the bottom half has the extra row.
            columnPass(0, h / 2, columnLimit >> 1, columnFlagsTop);
            columnPass(h / 2, h, columnLimit >> 1, columnFlagsBottom);
        }
        const uint64_t count = CountMarked(map, n);
        if (count <= previous)
            return count;
        previous = count;
    }
}

bool DoDefectData::Init(const DefectCorrectionParams* params, const DoDefectData_Buffers* source)
{
    if (params_ != nullptr || buffers_ != nullptr || params == nullptr || source == nullptr)
        return false;
    params_ = std::make_unique<DefectCorrectionParams>(*params);
    buffers_ = std::make_unique<DoDefectData_Buffers>();
    LoadPixelMap(source);
    LoadLineFlags(source);
    AnalyseMap();
    return true;
}

void DoDefectData::Release()
{
    params_.reset();
    buffers_.reset();
    pairs_.clear();
}

void DoDefectData::LoadPixelMap(const DoDefectData_Buffers* source)
{
    if (params_ == nullptr || buffers_ == nullptr)
        return;
    const uint64_t w = params_->width, h = params_->height;
    std::vector<uint8_t>& map = buffers_->mapStore;
    map.assign(w * h, 0);
    if (source != nullptr && source->map != nullptr) {
        if (source->subView == 0) {
            std::memcpy(map.data(), source->map, w * h);
        } else {
            // Row 0 of the view starts at top * stride + left, for example 2 * 3072 + 10 = 6154;
            // the rectangle must lie inside the source map. The copy is packed to w bytes per row.
            for (uint64_t y = 0; y < h; ++y)
                std::memcpy(map.data() + y * w, source->map + (source->top + y) * source->stride + source->left, w);
        }
    }
    buffers_->map = map.data();
}

void DoDefectData::LoadLineFlags(const DoDefectData_Buffers* source)
{
    if (params_ == nullptr || buffers_ == nullptr)
        return;
    const bool sub = source != nullptr && source->subView != 0;
    // Row flags are indexed by y and column flags by x, so a view shifts the first by top and the
    // second by left.
    const uint64_t top = sub ? source->top : 0, left = sub ? source->left : 0;
    CopyOrZero(buffers_->rowStore, source != nullptr ? source->rowFlags : nullptr, top, params_->height);
    buffers_->rowFlags = buffers_->rowStore.data();
    CopyOrZero(buffers_->topStore, source != nullptr ? source->columnFlagsTop : nullptr, left, params_->width);
    buffers_->columnFlagsTop = buffers_->topStore.data();
    if (params_->dualReadout != 0) {
        CopyOrZero(buffers_->bottomStore, source != nullptr ? source->columnFlagsBottom : nullptr, left,
                   params_->width);
        buffers_->columnFlagsBottom = buffers_->bottomStore.data();
    }
}

RepairGeometry DoDefectData::Geometry() const
{
    RepairGeometry g;
    g.width = ToSide(params_->width);
    g.height = ToSide(params_->height);
    g.margins = {ToSide(params_->left), ToSide(params_->top), ToSide(params_->right), ToSide(params_->bottom)};
    g.chamfer = ToSide(params_->chamferLength);
    return g;
}

void DoDefectData::AnalyseMap()
{
    if (params_ == nullptr || buffers_ == nullptr || buffers_->map == nullptr)
        return;
    DoDefectData_Buffers& b = *buffers_;
    const bool dual = params_->dualReadout != 0;
    const DefectCorrectionParams& p = *params_;
    // Cleared first so that marks in the cut corners do not count towards a bad line.
    ZeroCornerRegion(b.map, p.width, p.height, p.chamferLength, p.left, p.top);
    DetectBadLines(b.rowFlags, b.columnFlagsTop, dual ? b.columnFlagsBottom : nullptr, b.map, p.width, p.height,
                   p.badLinePercent, dual);
    // Filling bad lines can mark the corners again, so they are cleared once more; the line flags
    // stay set.
    ZeroCornerRegion(b.map, p.width, p.height, p.chamferLength, p.left, p.top);
    pairs_.clear();
    FindLinePairs(b.rowFlags, b.columnFlagsTop, pairs_);
}

void DoDefectData::FindLinePairs(const uint8_t* rowFlags, const uint8_t* columnFlags,
                                 std::vector<LinePairEntry>& out) const
{
    out.clear();
    if (params_->doubleLineEnable == 0 || params_->dualReadout != 0 || rowFlags == nullptr || columnFlags == nullptr)
        return;
    // Lines lo .. hi-1 of n with the pattern good, bad, bad, good at line - 1 .. line + 2.
    auto scan = [&](const uint8_t* flags, int64_t n, int64_t before, int64_t after, uint8_t rows) {
        if (n < before + after + 6)
            return;
        for (int64_t i = before + 2; i < n - after - 3; ++i) {
            if (flags[i - 1] == 0 && flags[i] == 255 && flags[i + 1] == 255 && flags[i + 2] == 0)
                out.push_back(LinePairEntry{1, rows, static_cast<uint32_t>(i)});
        }
    };
    scan(rowFlags, params_->height, params_->top, params_->bottom, 1);
    scan(columnFlags, params_->width, params_->left, params_->right, 0);
}

void DoDefectData::CorrectDefectPixels(uint16_t* frame, const uint8_t* map, const std::vector<LinePairEntry>& pairs,
                                       uint16_t maximum) const
{
    RepairDefectsByMapWithRules(frame, map, pairs.empty() ? nullptr : pairs.data(), static_cast<uint32_t>(pairs.size()),
                                maximum, Geometry(), kPlainWalk);
}

void DoDefectData::Apply(uint16_t* frame, const PixelTypeInfo* type)
{
    if (params_ == nullptr || buffers_ == nullptr || frame == nullptr || type == nullptr || type->type != kPixelU16)
        return;
    CorrectDefectPixels(frame, buffers_->map, pairs_, MaximumOf(*type));
}

std::vector<uint32_t> DoDefectData::DoubleRows() const
{
    std::vector<uint32_t> rows;
    // An entry names the first line of its pair; the second is first + 1.
    for (const LinePairEntry& e : pairs_)
        if (e.orientation != 0)
            rows.push_back(e.first);
    return rows;
}

std::vector<uint32_t> DoDefectData::DoubleColumns() const
{
    std::vector<uint32_t> columns;
    for (const LinePairEntry& e : pairs_)
        if (e.orientation == 0)
            columns.push_back(e.first);
    return columns;
}

uint16_t MaximumOf(const PixelTypeInfo& type)
{
    // Gives 16383 for a 14-bit format; a maximum of 0 or less, or of 65535 or more, gives 65535,
    // so the cast stays in range.
    return type.maxValue > 0.0 && type.maxValue < 65535.0 ? static_cast<uint16_t>(type.maxValue) : uint16_t{65535};
}

} // namespace vexa_calib_portable
