#pragma once
// Defect pixel repair: the direct repair that walks the defect map, and the prepared repair list that
// is built once per defect template and applied to every frame.
//
// The area is the frame without its margins; with a chamfer length C > 0 its first C rows form the
// chamfered band (see Chamfer.h) and rows top+C .. H-1 the rectangle. Only pixels inside the area are
// repaired, and only pixels inside the area are read.
#include <cstdint>
#include <vector>

#include "engine/defect/FrameArea.h"

namespace defect {

// One adjacent pair of defective lines: the line `first` and the next one.
struct LinePairEntry {
    uint8_t valid = 0;       // 0: entry is skipped
    uint8_t orientation = 0; // 0: pair of columns, non-zero: pair of rows
    uint32_t first = 0;      // absolute column or row index of the first line of the pair
};
static_assert(sizeof(LinePairEntry) == 8);

// Kinds of a repair entry.
enum DefectRepairKind : uint8_t {
    kRepairSkip = 0, // nothing to do
    // 1 .. 8: ceiling mean of the first `kind` neighbours
    kRepairColumnPair = 9, // weighted formula of a column pair on the first five neighbours
    kRepairRowPair = 10,   // weighted formula of a row pair on the first five neighbours
    kRepairWideMean = 11,  // ceiling mean of more than eight pixels: neighbours[0] is the first
                           // index into DefectRepairList::wideSources, neighbours[1] their number
};

struct DefectRepairEntry {
    uint8_t kind = kRepairSkip;
    uint32_t target = 0;         // pixel index
    uint32_t neighbours[8] = {}; // pixel indices (a weight-2 neighbour is listed twice)
};
static_assert(sizeof(DefectRepairEntry) == 40);

struct DefectRepairList {
    uint16_t minimumCount = 100; // the template load builds a list only from this many defects on
    uint32_t capacity = 0;       // room for entries, set by the caller before BuildDefectLists
    uint32_t count = 0;          // entries in use
    uint32_t pixelCount = 0;     // width x height of the frames the list was built for
    std::vector<DefectRepairEntry> entries;
    std::vector<uint32_t> wideSources; // pixel indices of kRepairWideMean entries

    void Clear()
    {
        capacity = 0;
        count = 0;
        pixelCount = 0;
        entries.clear();
        entries.shrink_to_fit();
        wideSources.clear();
        wideSources.shrink_to_fit();
    }
};

// The four corners of the area are repaired twice (once as part of an outer row, once as part of an
// outer column), so a list can hold up to this many entries more than one per defective pixel plus
// one per chamfer corner pixel. Callers add it to the capacity they count.
inline constexpr uint32_t kDefectListSpareEntries = 4;

struct RepairGeometry {
    int32_t width = 0;  // frame width, 1 .. 65535
    int32_t height = 0; // frame height, 1 .. 65535
    MarginRect margins;
    int32_t chamfer = 0; // chamfer length; <= 0: none
};

// Choices in which the repair walks differ (DefectRepairWalk.h); the defaults are the engine's.
struct RepairWalkRules {
    // The outer rows repair their end pixels too; otherwise only the outer columns do.
    bool outerRowEnds = true;
    // 0: at the end rows of an outer column the inward run of three counts as elsewhere (its own row
    // only when good); 1 or 2: only the diagonal inward pixel counts, always, with this weight, unless
    // it lies in the other end row.
    int32_t columnEndDiagonalWeight = 0;
};

// Repairs every defective pixel (map byte non-zero) of the area in place, fills the chamfer
// corners, then repairs the line pairs. Nothing happens when frame or map is null.
void RepairDefectsByMap(uint16_t* frame, const uint8_t* map, const LinePairEntry* pairs, uint32_t pairCount,
                        uint8_t bitDepth, const RepairGeometry& geometry);
// The same walk with other rules, limiting the line-pair results to 0 .. maximum.
void RepairDefectsByMapWithRules(uint16_t* frame, const uint8_t* map, const LinePairEntry* pairs, uint32_t pairCount,
                                 uint16_t maximum, const RepairGeometry& geometry, const RepairWalkRules& rules);

// Repairs the valid line pairs in list order. The area here starts at the top margin (the chamfer
// band included); geometry.chamfer is not used. Pairs that do not lie inside the area are skipped.
void RepairLinePairs(uint16_t* frame, const LinePairEntry* pairs, uint32_t pairCount, uint8_t bitDepth,
                     const RepairGeometry& geometry);

// Builds the repair list of a defect map and its line pairs: entries from index 0 on, the pixel
// entries first, then the line-pair entries; sets count to the entries written. False when the map
// is missing, the geometry is invalid, the entries do not fit the capacity or memory runs out (count
// then holds the entries written; the list must not be used).
bool BuildDefectLists(DefectRepairList& list, const uint8_t* map, const LinePairEntry* pairs, uint32_t pairCount,
                      const RepairGeometry& geometry, const RepairWalkRules& rules = {});

// Appends the entries of the line pairs to the list (called by BuildDefectLists). Before the entries
// of each pair it checks the room; when they do not fit it stops and returns false. The entries
// start at index count; count becomes the new total.
bool BuildLinePairEntries(DefectRepairList& list, const LinePairEntry* pairs, uint32_t pairCount,
                          const RepairGeometry& geometry);

// Applies entries 0 .. count-1 in order, in place. Nothing happens for a null frame, a count of 0,
// or a frame of another pixel count than the list was built for.
void ApplyDefectRepairList(uint16_t* frame, uint32_t framePixels, const DefectRepairList& list, uint8_t bitDepth);
// The same with the line-pair results limited to 0 .. maximum.
void ApplyDefectRepairListWithMaximum(uint16_t* frame, uint32_t framePixels, const DefectRepairList& list,
                                      uint16_t maximum);

} // namespace defect
