#pragma once
// Clusters of a defect map: their pixels and extents, as labelling gives them.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace defect {

// One defective pixel of a cluster: column x, row y.
struct ClusterPoint {
    int32_t x = 0;
    int32_t y = 0;
    friend bool operator==(const ClusterPoint&, const ClusterPoint&) = default;
};

// One 4-connected set of defective pixels.
struct ClusterRecord {
    int32_t label = 0;  // provisional label of the root, from 1, in raster order of first pixel
    int32_t parent = 0; // 0 once merged into a finished cluster
    int32_t pixelCount = 0;
    int32_t minRow = 0;
    int32_t maxRow = 0;
    int32_t minColumn = 0;
    int32_t maxColumn = 0;
    std::vector<ClusterPoint> points; // own pixels in raster order, then those of merged labels
};

namespace defect_repair {

// Labels the non-zero pixels of a width x height map (row stride `stride`) into 4-connected
// clusters in one raster pass. Label equivalences are kept in full (union-find with the smaller
// root winning), so every 4-connected set becomes exactly one cluster. Records come back in
// label order of their roots, bounds filled, unsorted.
std::vector<ClusterRecord> LabelFourConnectedClusters(const uint8_t* map, int32_t width, int32_t height,
                                                      int32_t stride);

// Sorts clusters by pixel count, ascending; clusters of equal size keep their label order.
void SortClustersBySize(std::vector<ClusterRecord>& clusters);

} // namespace defect_repair

} // namespace defect
