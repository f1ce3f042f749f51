#pragma once
// Cluster-wise repair of the defective pixels of a u16 frame (defect method 2 and above). The
// defect map is grouped once by Init into 4-connected clusters (or, in region mode, into regions
// grown over the 8- or 4-neighbourhood); Correct then repairs each frame cluster by cluster.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/defect/ClusterRecord.h"

namespace defect {

// Pixels of one grown region, bucketed by their number of good neighbours.
struct GrownRegion {
    std::vector<ClusterPoint> byGoodNeighbours[9]; // list k: pixels with k good neighbours
    int32_t pixelCount = 0;
};

// Work entry of the fast-marching fill.
struct BandEntry {
    int32_t x;
    int32_t y;
    double time;
};

class CClusterDefect {
public:
    // Option word bits.
    enum : uint32_t {
        kOddRowsFirst = 1,       // patch search visits every second row from the first
        kOddRowsSecond = 2,      // without bit 1: every second row from the second
        kCorrelation = 4,        // compare windows by correlation angle
        kUnsorted = 8,           // keep clusters in labelling order
        kRepairAllLarge = 16,    // repair every large cluster whatever its shape
        kRegion8 = 32,           // region mode, 8-neighbourhood
        kRegion4 = 64,           // region mode, 4-neighbourhood
        kRegionPatchMatch = 128, // CorrectRegion by patch matching
        kRatio = 256,            // without bit 4: ratio-consistent choice
        kEvenCandidates = 512,   // evaluate only candidates with an even running number
        kOddCandidates = 1024,   // evaluate only candidates with an odd running number
    };

    // Repair flag values.
    enum : uint8_t {
        kFlagGood = 0,
        kFlagMask = 1,
        kFlagMarch = 2,
        kFlagBorderMean = 3,
        kFlagRegionMask = 32,
        kFlagRegionMean = 33,
        kFlagRegionMatchBase = 42, // minus the pixel's good-neighbour count
        kFlagLarge = 254,
        kFlagDefective = 255,
    };

    // Largest window radius, and the side of the largest window (19 x 19 pixels).
    static constexpr int32_t kMaxWindowRadius = 9;
    static constexpr int32_t kMaxWindowSide = 2 * kMaxWindowRadius + 1;
    // Cluster-mode size limits that a negative minSize or maxSize of Correct stands for.
    static constexpr uint32_t kDefaultMinClusterSize = 5;
    static constexpr uint32_t kDefaultMaxClusterSize = 40;

    CClusterDefect() = default;
    virtual ~CClusterDefect();
    CClusterDefect(const CClusterDefect&) = delete;
    CClusterDefect& operator=(const CClusterDefect&) = delete;

    // Sets up the buffers and groups the defective pixels of `defectMap` (width x height, 0 =
    // good). The map is copied, so the caller may release it afterwards; to change the map
    // (for example to add a frame's own defect lines) call Init again or keep a second object.
    // False when the map is missing, the frame is smaller than 3 x 3 or too large, or grouping
    // fails. windowRadius -1 and rangeRadius -1 select the defaults of the mode; the radii are
    // then clamped to 1..9 and >= 1 and limited so that 2r + 1 fits the smaller frame side.
    virtual bool Init(const uint8_t* defectMap, int32_t width, int32_t height, uint32_t options, int32_t windowRadius,
                      int32_t rangeRadius);
    // Repairs one width x height frame in place; negative sizes stand for 5 and 40 in cluster
    // mode.
    virtual void Correct(uint16_t* frame, int32_t minSize, int32_t maxSize);
    // Cluster mode with the size limits as given: clusters below minSize by the mask, above maxSize
    // as large clusters, the others by fast marching. The repair flags start as a copy of the map
    // bytes, so only a byte of 255 counts as unrepaired and any other non-zero byte marks a pixel
    // that is repaired with its cluster yet serves as a usable neighbour. Nothing in region mode.
    void CorrectClusters(uint16_t* frame, uint32_t minSize, uint32_t maxSize);
    // Patch matching evaluates only candidates whose column lies an odd number of columns after the
    // first candidate column of their row (the running-number parity bits still apply). Kept by Init.
    void SetOddCandidateColumnsOnly(bool on) { oddColumnsOnly_ = on; }
    // Releases everything Init built.
    virtual void Clear();
    virtual bool ExtractClusters();
    virtual bool GrowRegion();
    virtual void CorrectClusterByMask(uint16_t* frame, const std::vector<ClusterPoint>& points);
    virtual void MarchCluster(uint16_t* frame, const ClusterRecord& cluster);
    virtual void MatchPatch(uint16_t* frame, int32_t x, int32_t y, int32_t minX, int32_t minY, int32_t maxX,
                            int32_t maxY, uint8_t threshold);
    virtual void CorrectLargeCluster(uint16_t* frame, const ClusterRecord& cluster);
    virtual void CorrectRegionByMask(uint16_t* frame, const GrownRegion& region);
    virtual void CorrectRegion(uint16_t* frame, const GrownRegion& region);
    virtual void UpdateArrivalTime(int32_t pixelIndex);
    virtual double SolveQuadrant(bool aNotOutside, bool bNotOutside, double ta, double tb);

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    int32_t WindowRadius() const { return windowRadius_; }
    int32_t RangeRadius() const { return rangeRadius_; }
    int32_t Pad() const { return pad_; }
    uint32_t Options() const { return options_; }
    bool RegionMode() const { return (options_ & (kRegion8 | kRegion4)) != 0; }
    const std::vector<ClusterRecord>& Clusters() const { return clusters_; }
    const std::vector<GrownRegion>& Regions() const { return regions_; }
    const std::vector<uint8_t>& RepairFlags() const { return repairFlags_; }

protected:
    // What a patch search found for one pixel.
    struct PatchSearch {
        bool won = false;       // a candidate was scored
        int64_t bestScore = 0;  // difference mode
        double bestAngle = 0.0; // correlation mode
        int32_t source = -1;    // winner's source pixel
        int32_t good = -1;      // ratio mode: last consistent candidate with a good source
        int32_t fallback = -1;  // ratio mode: last consistent candidate with a usable source
        int64_t sum = 0;        // known pixels of the target window
        int32_t count = 0;
    };

    // Runs the candidate search of MatchPatch for pixel (x, y).
    PatchSearch SearchPatch(const uint16_t* frame, int32_t x, int32_t y, int32_t minX, int32_t minY, int32_t maxX,
                            int32_t maxY, uint8_t threshold) const;
    // Writes the MatchPatch result for pixel (x, y).
    void ApplyPatch(uint16_t* frame, int32_t index, const PatchSearch& search, uint8_t threshold) const;
    // Mirrored pixel index of (x + dx, y + dy), |dx|, |dy| <= pad.
    int32_t MirroredIndex(int32_t x, int32_t y, int32_t dx, int32_t dy) const
    {
        return indexTable_[static_cast<size_t>(y + pad_ + dy) * static_cast<size_t>(tableStride_) +
                           static_cast<size_t>(x + pad_ + dx)];
    }
    // Repair flags 255 where the map is non-zero, 0 elsewhere.
    void ResetFlagsFromMap();
    // Repair flags equal to the map bytes.
    void CopyFlagsFromMap();
    // The per-cluster dispatch of Correct and CorrectClusters on flags already set.
    void WalkClusters(uint16_t* frame, uint32_t minSize, uint32_t maxSize);
    // Windows of RepairByMean: the 16 positions of the 5 x 5 mask or the 3 x 3 window, both
    // mirrored at the frame edges, or the border window: columns max(x - 1, 0) up to but not
    // including min(x + 1, width - 1) and the rows alike, so the pixel itself and its left, upper
    // and upper-left neighbours inside the frame.
    enum class MeanWindow { Mask5, Mirrored3, BorderUpperLeft };
    // Writes to pixel p the mean of the pixels of the window that are not defective and sets its
    // repair flag; leaves it alone when there are none.
    void RepairByMean(uint16_t* frame, const ClusterPoint& p, MeanWindow window, uint8_t flag);
    // Clears marchState and arrivalTime over a rectangle clipped to the frame.
    void ClearMarch(int32_t minX, int32_t minY, int32_t maxX, int32_t maxY);

    int32_t width_ = 0;
    int32_t height_ = 0;
    const uint8_t* defectMap_ = nullptr; // points into mapCopy_, or null
    std::vector<uint8_t> mapCopy_;
    std::vector<uint8_t> repairFlags_;
    std::vector<int32_t> marchState_; // 0 outside, 1 inside (still to fill), 2 band
    std::vector<double> arrivalTime_;
    std::vector<ClusterRecord> clusters_;
    std::vector<GrownRegion> regions_;
    std::vector<BandEntry> band_;
    int32_t windowRadius_ = 0;
    int32_t rangeRadius_ = 0;
    std::vector<int32_t> indexTable_;
    int32_t tableStride_ = 0;
    int32_t pad_ = 0;
    uint32_t options_ = 0;
    bool oddColumnsOnly_ = false;
};

} // namespace defect
