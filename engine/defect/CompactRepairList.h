#pragma once
// A defect repair list moved onto a compact copy of the pixels it reads and writes: the list's
// pixel indices become positions in an ascending array of those pixels, so the repair can run on
// their values apart from the frame (before the frame is clipped, say) and give the same results.
#include <cstdint>
#include <vector>

#include "engine/defect/DefectRepair.h"

namespace defect {

struct CompactRepairList {
    std::vector<uint32_t> pixels;  // ascending frame indices of every pixel the list reads or writes
    std::vector<uint32_t> written; // ascending positions in pixels of the pixels the list writes
    DefectRepairList list;         // the list over positions in pixels (pixelCount = pixels.size())
    std::vector<uint16_t> values;  // one per pixel, for the caller to fill
    std::vector<uint16_t> before;  // one per written pixel, for the caller's use
    // The entries and sources the compact list was made from, to tell whether a list is the same.
    std::vector<DefectRepairEntry> fromEntries;
    std::vector<uint32_t> fromWideSources;
    uint32_t fromCount = 0;
    uint32_t fromPixelCount = 0;

    // Whether the compact list was made from exactly this list.
    bool MadeFrom(const DefectRepairList& frameList) const;
    // Makes the compact list of frameList; false (and an empty list) when an index lies outside
    // frameList.pixelCount or memory runs out.
    bool Make(const DefectRepairList& frameList);
};

} // namespace defect
