// Prepared defect repair: the list of repairs built once per defect template and applied per frame.
#include <algorithm>
#include <new>

#include "engine/defect/DefectRepair.h"
#include "engine/kernels/Kernels.h"
#include "engine/defect/DefectRepairWalk.h"

using kernels::BitDepthMaximum;

namespace defect {

namespace {

// Stores every repair as one entry, within the capacity of the list.
struct ListSink {
    // Borrowed from the caller: entries pushed before a failure stay in the list, and the build
    // functions set count from them.
    DefectRepairList& list;

    // The limit is the capacity field set by the caller, not the vector's own capacity. A false
    // return travels up through the walker and ends the build.
    bool Push(const DefectRepairEntry& e)
    {
        if (list.entries.size() >= list.capacity) {
            return false;
        }
        list.entries.push_back(e);
        return true;
    }

    // Up to eight sources fit in the entry and their number doubles as its kind. An outer pixel
    // with two good neighbours along its line and three inward, each listed twice, gives exactly
    // 8. Only the ring search for the first interior pixel can exceed that: ring 3 offers up to 5
    // + 4 = 9 pixels.
    bool Mean(uint32_t target, const uint32_t* sources, int n)
    {
        DefectRepairEntry e;
        e.target = target;
        if (n <= 8) {
            e.kind = static_cast<uint8_t>(n);
            std::copy(sources, sources + n, e.neighbours);
        } else {
            e.kind = kRepairWideMean;
            e.neighbours[0] = static_cast<uint32_t>(list.wideSources.size());
            e.neighbours[1] = static_cast<uint32_t>(n);
            // Pushed before the sources are stored, so a full list gains no indices that belong to
            // no entry.
            if (!Push(e)) {
                return false;
            }
            list.wideSources.insert(list.wideSources.end(), sources, sources + n);
            return true;
        }
        return Push(e);
    }

    // Reorders the formula's pixels into the neighbour order of a kind-9 or kind-10 entry.
    bool Weighted(uint32_t target, bool rowPair, bool formulaB, const uint32_t* s)
    {
        // Puts equal weights at equal places, so one expression per kind serves both lines of a
        // pair. Column formula B has -0.3 on s4 and -0.2 on s1; the order 2, 4, 0, 1, 3 moves them
        // to neighbours 1 and 3, where formula A's s1 and s4 also land.
        static constexpr int kOrder[2][2][5] = {
            {{0, 1, 3, 4, 2}, {2, 4, 0, 1, 3}},  // column pair: pixel (y, c), pixel (y, c+1)
            {{1, 0, 2, 3, 4}, {4, 0, 2, 3, 1}}}; // row pair: pixel (r, x), pixel (r+1, x)
        DefectRepairEntry e;
        e.kind = rowPair ? kRepairRowPair : kRepairColumnPair;
        e.target = target;
        for (int i = 0; i < 5; ++i) {
            e.neighbours[i] = s[kOrder[rowPair][formulaB][i]];
        }
        return Push(e);
    }

    bool Room(uint32_t n) const { return list.entries.size() + n <= list.capacity; }
};

// Rounds up: 10 and 11 give (21 + 1) / 2 = 11. The sum is at most 8 x 65535, which fits 32 bits,
// and the result never exceeds the largest source, so it needs no limit.
template <uint32_t N>
inline uint16_t CeilingMean(const uint16_t* f, const DefectRepairEntry& e)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; i < N; ++i) {
        sum += f[e.neighbours[i]];
    }
    return static_cast<uint16_t>((sum + N - 1) / N); // constant divisor per kind
}

inline uint16_t Limit(float v, uint16_t maximum)
{
    // Both limits are tested before the cast, because converting a float outside the target's
    // range is undefined. In between the fraction is dropped: 99.75 becomes 99.
    return v <= 0.0f ? 0 : v >= static_cast<float>(maximum) ? maximum : static_cast<uint16_t>(v);
}

} // namespace

bool BuildLinePairEntries(DefectRepairList& list, const LinePairEntry* pairs, uint32_t pairCount,
                          const RepairGeometry& geometry)
{
    if (!defect_detail::ValidGeometry(geometry)) {
        return false;
    }
    // Drops entries beyond count, so the new ones follow directly after those in use.
    if (list.entries.size() > list.count) {
        list.entries.resize(list.count);
    }
    RepairGeometry noChamfer = geometry;
    noChamfer.chamfer = 0;
    ListSink sink{list};
    bool ok = false;
    try {
        ok = defect_detail::WalkLinePairs(pairs, pairCount, defect_detail::MakePixelArea(noChamfer), sink);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    list.count = static_cast<uint32_t>(list.entries.size());
    return ok;
}

bool BuildDefectLists(DefectRepairList& list, const uint8_t* map, const LinePairEntry* pairs, uint32_t pairCount,
                      const RepairGeometry& geometry, const RepairWalkRules& rules)
{
    // Capacity is kept because the caller has already set it. With count and pixelCount at 0, a
    // build refused below leaves a list that applies nothing.
    list.entries.clear();
    list.wideSources.clear();
    list.count = 0;
    list.pixelCount = 0;
    if (map == nullptr || !defect_detail::ValidGeometry(geometry)) {
        return false;
    }
    // Multiplied as unsigned: 65535 x 65535 fits uint32_t but would overflow int32_t.
    list.pixelCount = static_cast<uint32_t>(geometry.width) * static_cast<uint32_t>(geometry.height);
    try {
        list.entries.reserve(std::min<size_t>(list.capacity, size_t{list.pixelCount} + kDefectListSpareEntries));
        ListSink sink{list};
        const bool ok = defect_detail::WalkPixelRepair(map, defect_detail::MakePixelArea(geometry), sink, rules);
        // Must come before the line pairs: BuildLinePairEntries cuts the entries back to count, so
        // a count still at 0 would discard the pixel entries.
        list.count = static_cast<uint32_t>(list.entries.size());
        if (!ok) {
            return false;
        }
        if (pairs != nullptr && pairCount != 0) {
            return BuildLinePairEntries(list, pairs, pairCount, geometry);
        }
        return true;
    } catch (const std::bad_alloc&) {
        list.count = static_cast<uint32_t>(list.entries.size());
        return false;
    }
}

void ApplyDefectRepairList(uint16_t* frame, uint32_t framePixels, const DefectRepairList& list, uint8_t bitDepth)
{
    ApplyDefectRepairListWithMaximum(frame, framePixels, list, BitDepthMaximum(bitDepth));
}

// Entries read pixels that earlier entries have already repaired, so the loop must not be
// reordered or run in parallel.
void ApplyDefectRepairListWithMaximum(uint16_t* frame, uint32_t framePixels, const DefectRepairList& list,
                                      uint16_t maximum)
{
    // Targets are row x width + column of the build geometry. Only the product is compared here,
    // so the caller must pass frames of the same width.
    if (frame == nullptr || list.count == 0 || framePixels != list.pixelCount) {
        return;
    }
    const size_t n = std::min<size_t>(list.count, list.entries.size());
    const DefectRepairEntry* entries = list.entries.data();
    for (size_t i = 0; i < n; ++i) {
        const DefectRepairEntry& e = entries[i];
        uint16_t* f = frame;
        switch (e.kind) {
        case 1: f[e.target] = f[e.neighbours[0]]; break;
        case 2: f[e.target] = CeilingMean<2>(f, e); break;
        case 3: f[e.target] = CeilingMean<3>(f, e); break;
        case 4: f[e.target] = CeilingMean<4>(f, e); break;
        case 5: f[e.target] = CeilingMean<5>(f, e); break;
        case 6: f[e.target] = CeilingMean<6>(f, e); break;
        case 7: f[e.target] = CeilingMean<7>(f, e); break;
        case 8: f[e.target] = CeilingMean<8>(f, e); break;
        case kRepairColumnPair: {
            const float a = f[e.neighbours[0]], b = f[e.neighbours[1]], c = f[e.neighbours[2]], d = f[e.neighbours[3]],
                        g = f[e.neighbours[4]];
            // The weights add up to 1, but the negative ones can push the result out of range: a =
            // c = g = 0 with b = d = 1000 gives -500, stored as 0.
            f[e.target] = Limit(0.5f * a - 0.3f * b + 0.5f * c - 0.2f * d + 0.5f * g, maximum);
            break;
        }
        case kRepairRowPair: {
            const float a = f[e.neighbours[0]], b = f[e.neighbours[1]], c = f[e.neighbours[2]], d = f[e.neighbours[3]],
                        g = f[e.neighbours[4]];
            // Same weights as the column pair, summed in another order. Float rounding depends on
            // that order, so rearranging the terms can change the truncated pixel.
            f[e.target] = Limit(0.5f * b - 0.3f * a + 0.5f * c + 0.5f * d - 0.2f * g, maximum);
            break;
        }
        case kRepairWideMean: {
            const uint64_t first = e.neighbours[0], count = e.neighbours[1];
            // Added in 64 bits, so the range check cannot wrap. A rejected entry leaves its target
            // unchanged, and a count of 0 never reaches the division.
            if (count == 0 || first + count > list.wideSources.size()) {
                break;
            }
            uint64_t sum = 0;
            for (uint64_t k = 0; k < count; ++k) {
                sum += f[list.wideSources[first + k]];
            }
            f[e.target] = static_cast<uint16_t>((sum + count - 1) / count);
            break;
        }
        default: break; // kind 0 and unknown kinds are skipped
        }
    }
}

} // namespace defect
