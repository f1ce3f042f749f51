// Four-connected labelling of a defect map into clusters, and their order by size.
#include "engine/defect/ClusterRecord.h"

#include <algorithm>
#include <cstddef>

namespace defect {

namespace defect_repair {

namespace {

// Root of a label; compresses the path on the way (parents stay smaller than their children).
int32_t FindRoot(std::vector<ClusterRecord>& records, int32_t label)
{
    // A parent of 0 marks a root. Labels start at 1, so the record of a label is at index label -
    // 1.
    int32_t root = label;
    while (records[static_cast<size_t>(root - 1)].parent != 0) {
        root = records[static_cast<size_t>(root - 1)].parent;
    }
    // Second walk: with 5 -> 3 -> 1, both 5 and 3 end up pointing straight at 1, which keeps later
    // lookups short.
    while (label != root) {
        ClusterRecord& rec = records[static_cast<size_t>(label - 1)];
        const int32_t next = rec.parent;
        rec.parent = root;
        label = next;
    }
    return root;
}

} // namespace

// Works in three steps: a raster pass gives provisional labels and notes which ones meet, a
// backward pass folds merged records into their parents, and bounds are then taken from the
// complete point lists. Bad arguments give an empty result.
std::vector<ClusterRecord> LabelFourConnectedClusters(const uint8_t* map, int32_t width, int32_t height, int32_t stride)
{
    std::vector<ClusterRecord> records;
    if (map == nullptr || width <= 0 || height <= 0 || stride < width) {
        return records;
    }
    const size_t w = static_cast<size_t>(width);
    std::vector<int32_t> labels(w * static_cast<size_t>(height), 0);

    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = map + static_cast<size_t>(y) * static_cast<size_t>(stride);
        int32_t* labelRow = labels.data() + static_cast<size_t>(y) * w;
        const int32_t* labelAbove = y > 0 ? labelRow - w : nullptr;
        for (int32_t x = 0; x < width; ++x) {
            if (row[x] == 0) {
                continue;
            }
            // Only the pixels above and to the left have labels yet; 0 means background or outside
            // the map.
            const int32_t up = labelAbove != nullptr ? labelAbove[x] : 0;
            const int32_t left = x > 0 ? labelRow[x - 1] : 0;
            int32_t target = 0;
            if (up == 0 && left == 0) {
                ClusterRecord rec;
                // The label is the record's index plus 1. Lookups by label depend on this, so no
                // record may be removed before the merge is finished.
                rec.label = static_cast<int32_t>(records.size()) + 1;
                records.push_back(std::move(rec));
                target = records.back().label;
            } else if (up != 0 && left != 0) {
                const int32_t rootUp = FindRoot(records, up);
                const int32_t rootLeft = FindRoot(records, left);
                // In a U shape the arms get labels 1 and 2. Where the bottom row joins them, up =
                // 2 and left = 1, so 1 wins and record 2 gets parent 1. The smaller label must
                // win, because the backward merge relies on it.
                target = std::min(rootUp, rootLeft);
                const int32_t other = std::max(rootUp, rootLeft);
                if (other != target) {
                    records[static_cast<size_t>(other - 1)].parent = target;
                }
            } else {
                target = FindRoot(records, up != 0 ? up : left);
            }
            // The pixel goes to the root known at this moment; if that root is merged later, its
            // points move along with it.
            ClusterRecord& rec = records[static_cast<size_t>(target - 1)];
            ++rec.pixelCount;
            rec.points.push_back({x, y});
            labelRow[x] = target;
        }
    }

    // Merge from the last record to the first: parents are smaller labels, so every record has
    // been folded into its parent before the parent itself is visited.
    for (size_t i = records.size(); i-- > 0;) {
        ClusterRecord& rec = records[i];
        if (rec.parent == 0) {
            continue;
        }
        ClusterRecord& parent = records[static_cast<size_t>(rec.parent - 1)];
        parent.pixelCount += rec.pixelCount;
        parent.points.insert(parent.points.end(), rec.points.begin(), rec.points.end());
        rec.points.clear();
        rec.points.shrink_to_fit();
    }
    // From here on label - 1 is no longer an index into records.
    std::erase_if(records, [](const ClusterRecord& rec) { return rec.parent != 0; });

    for (ClusterRecord& rec : records) {
        // A root holds at least the pixel that created it, so front() has an element.
        rec.minRow = rec.maxRow = rec.points.front().y;
        rec.minColumn = rec.maxColumn = rec.points.front().x;
        for (const ClusterPoint& p : rec.points) {
            rec.minRow = std::min(rec.minRow, p.y);
            rec.maxRow = std::max(rec.maxRow, p.y);
            rec.minColumn = std::min(rec.minColumn, p.x);
            rec.maxColumn = std::max(rec.maxColumn, p.x);
        }
    }
    return records;
}

void SortClustersBySize(std::vector<ClusterRecord>& clusters)
{
    // The analyser repairs clusters in this order, so small ones are filled first and can supply
    // values to larger ones.
    std::stable_sort(clusters.begin(), clusters.end(),
                     [](const ClusterRecord& a, const ClusterRecord& b) { return a.pixelCount < b.pixelCount; });
}

} // namespace defect_repair

} // namespace defect
