// Direct defect repair: walks the defect map and repairs the frame in place.
#include "engine/defect/DefectRepair.h"
#include "engine/kernels/Kernels.h"

#include "engine/defect/DefectRepairWalk.h"

using kernels::BitDepthMaximum;

namespace defect {

namespace {

using defect_detail::PixelArea;

// Writes every repair into the frame as soon as it is decided.
struct DirectSink {
    uint16_t* frame;
    // Upper clamp for Weighted only; a mean cannot exceed its largest source.
    double maximum;

    // Adding n - 1 before the division rounds the mean up: 10 and 11 give (21 + 1) / 2 = 11. n
    // must be at least 1, as it is the divisor.
    bool Mean(uint32_t target, const uint32_t* sources, int n)
    {
        uint32_t sum = 0;
        for (int i = 0; i < n; ++i) {
            sum += frame[sources[i]];
        }
        frame[target] = static_cast<uint16_t>((sum + static_cast<uint32_t>(n) - 1) / static_cast<uint32_t>(n));
        return true;
    }

    // The weights add up to 1 in both variants (1.5 - 0.5), so a flat area keeps its level;
    // formulaB only swaps the weights of s[1] and s[4].
    bool Weighted(uint32_t target, bool /*rowPair*/, bool formulaB, const uint32_t* s)
    {
        const double w1 = formulaB ? 0.2 : 0.3;
        const double w4 = formulaB ? 0.3 : 0.2;
        // Summed left to right in the order of the formula.
        const double v =
            0.5 * frame[s[0]] - w1 * frame[s[1]] + 0.5 * frame[s[2]] + 0.5 * frame[s[3]] - w4 * frame[s[4]];
        // The clamp comes before the cast because converting an out-of-range double to uint16_t is
        // undefined. With s[1] = 100 and the rest 0, v is -30 or -20 and 0 is stored; fractions
        // are cut off.
        frame[target] = v <= 0.0 ? 0 : v >= maximum ? static_cast<uint16_t>(maximum) : static_cast<uint16_t>(v);
        return true;
    }

    // Repairs go straight into the frame, so there is no storage that could run out.
    bool Room(uint32_t) { return true; }
};

void RepairLinePairsUpTo(uint16_t* frame, const LinePairEntry* pairs, uint32_t pairCount, uint16_t maximum,
                         const RepairGeometry& geometry)
{
    if (frame == nullptr || pairs == nullptr || pairCount == 0 || !defect_detail::ValidGeometry(geometry)) {
        return;
    }
    // The chamfer is cleared in a copy, so line pairs are walked without it while the caller's
    // geometry stays as it was.
    RepairGeometry noChamfer = geometry;
    noChamfer.chamfer = 0;
    DirectSink sink{frame, static_cast<double>(maximum)};
    defect_detail::WalkLinePairs(pairs, pairCount, defect_detail::MakePixelArea(noChamfer), sink);
}

} // namespace

void RepairLinePairs(uint16_t* frame, const LinePairEntry* pairs, uint32_t pairCount, uint8_t bitDepth,
                     const RepairGeometry& geometry)
{
    RepairLinePairsUpTo(frame, pairs, pairCount, BitDepthMaximum(bitDepth), geometry);
}

void RepairDefectsByMapWithRules(uint16_t* frame, const uint8_t* map, const LinePairEntry* pairs, uint32_t pairCount,
                                 uint16_t maximum, const RepairGeometry& geometry, const RepairWalkRules& rules)
{
    if (frame == nullptr || map == nullptr || !defect_detail::ValidGeometry(geometry)) {
        return;
    }
    DirectSink sink{frame, static_cast<double>(maximum)};
    defect_detail::WalkPixelRepair(map, defect_detail::MakePixelArea(geometry), sink, rules);
    // Runs after the map walk, so the line pairs read pixels that walk has already repaired. Null
    // or empty pairs merely skip this step.
    RepairLinePairsUpTo(frame, pairs, pairCount, maximum, geometry);
}

void RepairDefectsByMap(uint16_t* frame, const uint8_t* map, const LinePairEntry* pairs, uint32_t pairCount,
                        uint8_t bitDepth, const RepairGeometry& geometry)
{
    RepairDefectsByMapWithRules(frame, map, pairs, pairCount, BitDepthMaximum(bitDepth), geometry, {});
}

} // namespace defect
