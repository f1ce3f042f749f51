// The repair list over a compact copy of its pixels.
#include "engine/defect/CompactRepairList.h"

#include <algorithm>
#include <cstddef>
#include <new>

namespace defect {
namespace {

// Neighbour slots that hold pixel indices in an entry of this kind (kind 11 holds a range of
// wideSources instead).
int IndexedNeighbours(uint8_t kind)
{
    // Kinds 1 to 8 are their own neighbour count; the two pair kinds use five slots.
    if (kind >= 1 && kind <= 8)
        return kind;
    if (kind == kRepairColumnPair || kind == kRepairRowPair)
        return 5;
    return 0;
}

bool Writes(uint8_t kind)
{
    // Entries of other kinds are not remapped, but they keep their place in the list, so entry
    // numbers stay the same.
    return kind >= 1 && kind <= kRepairWideMean;
}

bool SameEntry(const DefectRepairEntry& a, const DefectRepairEntry& b)
{
    // Compares all eight slots, including those the kind does not use; a difference there also
    // makes the lists unequal.
    return a.kind == b.kind && a.target == b.target && std::equal(a.neighbours, a.neighbours + 8, b.neighbours);
}

} // namespace

bool CompactRepairList::MadeFrom(const DefectRepairList& frameList) const
{
    // The count may exceed the entries held, so the smaller number bounds the loops.
    const size_t n = std::min<size_t>(frameList.count, frameList.entries.size());
    // The size test has to come before std::equal, which would otherwise read past the end of a
    // shorter entry list.
    return fromCount == frameList.count && fromPixelCount == frameList.pixelCount && fromEntries.size() == n &&
           std::equal(fromEntries.begin(), fromEntries.end(), frameList.entries.begin(), SameEntry) &&
           fromWideSources == frameList.wideSources;
}

// Collects the indices used, sorts them without repeats, then replaces each index by its place in
// that array. Indices 500, 20, 500, 73 give pixels {20, 73, 500}, and 73 becomes 1.
bool CompactRepairList::Make(const DefectRepairList& frameList)
{
    *this = CompactRepairList{};
    try {
        const size_t n = std::min<size_t>(frameList.count, frameList.entries.size());
        const uint32_t limit = frameList.pixelCount;
        auto inFrame = [limit](uint32_t i) { return i < limit; };
        for (size_t i = 0; i < n; ++i) {
            const DefectRepairEntry& e = frameList.entries[i];
            if (!Writes(e.kind))
                continue;
            pixels.push_back(e.target);
            pixels.insert(pixels.end(), e.neighbours, e.neighbours + IndexedNeighbours(e.kind));
        }
        pixels.insert(pixels.end(), frameList.wideSources.begin(), frameList.wideSources.end());
        if (!std::all_of(pixels.begin(), pixels.end(), inFrame)) {
            *this = CompactRepairList{};
            return false;
        }
        std::sort(pixels.begin(), pixels.end());
        pixels.erase(std::unique(pixels.begin(), pixels.end()), pixels.end());
        auto position = [this](uint32_t i) {
            // The search finds an exact match, since each index looked up was collected above.
            return static_cast<uint32_t>(std::lower_bound(pixels.begin(), pixels.end(), i) - pixels.begin());
        };
        list.entries.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const DefectRepairEntry& e = frameList.entries[i];
            DefectRepairEntry& c = list.entries[i];
            // The whole entry is copied first, so a wide entry's range stays as it was; it still
            // fits because wideSources keeps its order and length.
            c = e;
            if (!Writes(e.kind))
                continue;
            c.target = position(e.target);
            written.push_back(c.target);
            for (int k = 0; k < IndexedNeighbours(e.kind); ++k)
                c.neighbours[k] = position(e.neighbours[k]);
        }
        list.wideSources.resize(frameList.wideSources.size());
        std::transform(frameList.wideSources.begin(), frameList.wideSources.end(), list.wideSources.begin(), position);
        std::sort(written.begin(), written.end());
        // Several entries may write the same pixel; it is listed once.
        written.erase(std::unique(written.begin(), written.end()), written.end());
        list.count = frameList.count;
        list.capacity = static_cast<uint32_t>(n);
        list.pixelCount = static_cast<uint32_t>(pixels.size());
        values.assign(pixels.size(), 0);
        before.assign(written.size(), 0);
        // Copies of the input for MadeFrom, in frame indices and not in positions.
        fromEntries.assign(frameList.entries.begin(), frameList.entries.begin() + static_cast<ptrdiff_t>(n));
        fromWideSources = frameList.wideSources;
        fromCount = frameList.count;
        fromPixelCount = frameList.pixelCount;
        return true;
    } catch (const std::bad_alloc&) {
        *this = CompactRepairList{};
        return false;
    }
}

} // namespace defect
