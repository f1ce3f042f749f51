#pragma once
// Cluster-wise repair of the defective pixels of a u16 frame (defect method 1). The template's
// defect map is labelled once into 4-connected clusters; every frame is then repaired cluster by
// cluster, smallest first: masked 5x5 mean below 5 pixels, fast-marching fill with patch matching
// from 5 to 40 pixels, pixel-by-pixel patch matching for long or very large clusters.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/defect/ClusterRecord.h"

namespace defect {

class DefectClusterAnalyser {
public:
    DefectClusterAnalyser(int32_t width, int32_t height);
    ~DefectClusterAnalyser();
    DefectClusterAnalyser(const DefectClusterAnalyser&) = delete;
    DefectClusterAnalyser& operator=(const DefectClusterAnalyser&) = delete;

    // Labels the top-left width x height area of `map` (row stride mapWidth, non-zero =
    // defective). -1 (clusters left as they were) when the map is null or smaller than the
    // constructed size, else 0.
    int32_t LabelClusters(const uint8_t* map, int32_t mapWidth, int32_t mapHeight);

    // Repairs a width x height frame in place. A patch size below 3 becomes 3 and a search range
    // below 1 becomes 10; the range is then limited so that its square fits the frame and the
    // patch half-size to range - 1, so that candidates remain. Always 0.
    int32_t CorrectImage(uint16_t* frame, int32_t patchSize, int32_t searchRange);

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    int32_t ClusterCount() const { return clusterCount_; }
    int32_t ProcessedCount() const { return processedCount_; }
    int32_t PatchSize() const { return patchSize_; }
    int32_t SearchRange() const { return searchRange_; }
    const std::vector<ClusterRecord>& Clusters() const { return clusters_; }

private:
    struct BandPixel {
        int32_t row;
        int32_t column;
        double distance;
    };

    void CorrectClusters();
    void CorrectSmallCluster(const ClusterRecord& cluster);
    void CorrectMediumCluster(const ClusterRecord& cluster);
    void CorrectLargeCluster(const ClusterRecord& cluster);
    // Value for (r, c) by patch matching outside the exclusion box; false when neither a source
    // pixel nor a known patch pixel exists.
    bool PatchMatchValue(int32_t r, int32_t c, int32_t top, int32_t bottom, int32_t left, int32_t right,
                         uint16_t& value);
    // Patch matching for a point of a large cluster near the frame edge.
    bool EdgePatchValue(int32_t r, int32_t c, uint16_t& value);
    double MarchingDistance(int32_t localRow, int32_t localColumn) const;

    bool InFrame(int32_t r, int32_t c) const { return r >= 0 && r < height_ && c >= 0 && c < width_; }
    uint8_t& Work(int32_t r, int32_t c)
    {
        return workMap_[static_cast<size_t>(r) * static_cast<size_t>(width_) + static_cast<size_t>(c)];
    }
    uint8_t Work(int32_t r, int32_t c) const
    {
        return workMap_[static_cast<size_t>(r) * static_cast<size_t>(width_) + static_cast<size_t>(c)];
    }
    // Frame pixel (r, c) of the padded copy; -2 <= r < height + 2.
    uint16_t& Pixel(int32_t r, int32_t c)
    {
        return paddedFrame_[static_cast<size_t>(r + kMargin) * paddedStride_ + static_cast<size_t>(c + kMargin)];
    }
    uint16_t Pixel(int32_t r, int32_t c) const
    {
        return paddedFrame_[static_cast<size_t>(r + kMargin) * paddedStride_ + static_cast<size_t>(c + kMargin)];
    }
    uint8_t PaddedMap(int32_t r, int32_t c) const
    {
        return paddedMap_[static_cast<size_t>(r + kMargin) * paddedStride_ + static_cast<size_t>(c + kMargin)];
    }

    static constexpr int32_t kMaskSize = 5;
    static constexpr int32_t kMargin = 2;

    int32_t width_ = 0;
    int32_t height_ = 0;
    size_t paddedStride_ = 0;
    std::vector<uint8_t> workMap_;   // 0 good, 255 defective, 1 repaired by the large path
    std::vector<uint8_t> paddedMap_; // defect map (0 / 255), margin filled by reflection
    std::vector<ClusterRecord> clusters_;
    int32_t clusterCount_ = 0;
    int32_t processedCount_ = 0;
    int32_t patchSize_ = 3;
    int32_t searchRange_ = 21;
    int32_t half_ = 1; // (patchSize - 1) / 2
    std::vector<uint16_t> paddedFrame_;

    // Scratch of the medium and large repairs, reused across clusters and frames.
    std::vector<double> marchDistance_;
    std::vector<int16_t> marchFlag_;
    std::vector<BandPixel> band_;
    std::vector<int32_t> knownDy_; // known offsets of the patch of PatchMatchValue
    std::vector<int32_t> knownDx_;
    std::vector<int32_t> refOffsets_;
    std::vector<uint16_t> refValues_;
    int32_t marchTop_ = 0;
    int32_t marchLeft_ = 0;
    int32_t marchColumns_ = 0;
};

} // namespace defect
