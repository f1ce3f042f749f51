// Cluster-wise repair of defective pixels (defect method 2 and above): set-up and the per-cluster walk.
#include "engine/defect/ClusterDefect.h"

#include <algorithm>
#include <exception>
#include <limits>

namespace defect {

namespace {

// Mirrors a coordinate into 0..n-1 without repeating the edge pixel; valid for -n < t < 2n - 1.
int32_t Mirror(int32_t t, int32_t n)
{
    if (t < 0) {
        // The edge pixel is the axis and isn't repeated: -1 gives 1 and -2 gives 2.
        return -t;
    }
    if (t >= n) {
        // The far edge mirrors the same way: for n = 5, t = 5 gives 3 and t = 6 gives 2.
        return 2 * n - 2 - t;
    }
    return t;
}

} // namespace

CClusterDefect::~CClusterDefect()
{
    CClusterDefect::Clear();
}

// Everything is rebuilt from scratch. A frame size rejected early leaves the object as Clear left
// it, with no map and no flags, so a later Correct returns without touching the frame.
bool CClusterDefect::Init(const uint8_t* defectMap, int32_t width, int32_t height, uint32_t options,
                          int32_t windowRadius, int32_t rangeRadius)
{
    Clear();
    const bool regionMode = (options & (kRegion8 | kRegion4)) != 0;
    if (windowRadius == -1) {
        windowRadius = regionMode ? std::max(std::min(height >> 10, width >> 10), 1) : 1;
    }
    if (rangeRadius == -1) {
        // The larger of the default and the scaled frame side: in region mode a 3072 x 3072 frame
        // gets range 24 (3072 >> 7) and window radius 3, a 1024 x 1024 frame gets 10 and 1.
        rangeRadius = regionMode ? std::max(std::min(width >> 7, height >> 7), 10) : 10;
    }
    windowRadius = windowRadius < 2 ? 1 : std::min(windowRadius, kMaxWindowRadius);
    rangeRadius = std::max(rangeRadius, 1);

    // The mirrored index needs every side to exceed the pad; the search range and the window
    // are moved inside the frame, so both must fit the smaller side.
    if (width < 3 || height < 3) {
        return false;
    }
    // Largest radius whose span 2r + 1 fits the smaller side: a side of 20 allows 9 (19 pixels), a
    // side of 3 allows 1.
    const int32_t fit = (std::min(width, height) - 1) / 2;
    windowRadius = std::min(windowRadius, fit);
    rangeRadius = std::min(rangeRadius, fit);
    // At least 2 even for window radius 1, because the 5 x 5 mask reaches two pixels out from its
    // centre.
    const int32_t pad = std::max(2, windowRadius);
    if (width < pad + 1 || height < pad + 1) {
        return false;
    }
    // Computed in 64 bits so that the product can't overflow before the test. Staying within
    // int32_t also keeps each pixel index y * width + x in range, since the padded table is larger
    // than the frame.
    const int64_t tableCells = (static_cast<int64_t>(width) + 2 * pad) * (static_cast<int64_t>(height) + 2 * pad);
    if (tableCells > std::numeric_limits<int32_t>::max()) {
        return false;
    }

    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    repairFlags_.assign(pixels, 0);
    // The fast-marching buffers serve only the medium clusters of cluster mode.
    if (!regionMode && defectMap != nullptr) {
        marchState_.assign(pixels, 0);
        arrivalTime_.assign(pixels, 0.0);
    }

    tableStride_ = width + 2 * pad;
    indexTable_.resize(static_cast<size_t>(tableCells));
    // Entry (r, c) holds the frame index of the mirrored pixel (c - pad, r - pad), so window code
    // needs no edge tests. With width 5 and pad 2 the columns of a table row map to 2 1 0 1 2 3 4
    // 3 2.
    for (int32_t r = 0; r < height + 2 * pad; ++r) {
        const int32_t y = Mirror(r - pad, height);
        int32_t* row = &indexTable_[static_cast<size_t>(r) * static_cast<size_t>(tableStride_)];
        for (int32_t c = 0; c < tableStride_; ++c) {
            row[c] = y * width + Mirror(c - pad, width);
        }
    }

    if (defectMap != nullptr) {
        mapCopy_.assign(defectMap, defectMap + pixels);
        defectMap_ = mapCopy_.data();
    }
    // The members must be set before the grouping below, which reads the size and the options from
    // them.
    width_ = width;
    height_ = height;
    windowRadius_ = windowRadius;
    rangeRadius_ = rangeRadius;
    pad_ = pad;
    options_ = options;

    const bool grouped = regionMode ? GrowRegion() : ExtractClusters();
    if (grouped && !regionMode) {
        // Room for every band entry of the largest cluster: its pixels and their neighbours.
        size_t largest = 0;
        for (const ClusterRecord& cluster : clusters_) {
            largest = std::max(largest, static_cast<size_t>(cluster.pixelCount));
        }
        band_.reserve(std::min(pixels, 5 * largest));
    }
    return grouped;
}

void CClusterDefect::Correct(uint16_t* frame, int32_t minSize, int32_t maxSize)
{
    if (frame == nullptr || defectMap_ == nullptr || repairFlags_.empty()) {
        return;
    }
    // The repairs overwrite these flags, so they are rebuilt for each frame; otherwise pixels
    // repaired in the previous frame would pass for usable ones in this one.
    ResetFlagsFromMap();
    if (!RegionMode()) {
        WalkClusters(frame, minSize < 0 ? kDefaultMinClusterSize : static_cast<uint32_t>(minSize),
                     maxSize < 0 ? kDefaultMaxClusterSize : static_cast<uint32_t>(maxSize));
        return;
    }
    for (const GrownRegion& region : regions_) {
        // maxSize plays no part in region mode, and a negative minSize sends every region to
        // CorrectRegion.
        if (region.pixelCount < minSize) {
            CorrectRegionByMask(frame, region);
        } else {
            CorrectRegion(frame, region);
        }
    }
}

void CClusterDefect::CorrectClusters(uint16_t* frame, uint32_t minSize, uint32_t maxSize)
{
    if (frame == nullptr || defectMap_ == nullptr || repairFlags_.empty() || RegionMode()) {
        return;
    }
    CopyFlagsFromMap();
    WalkClusters(frame, minSize, maxSize);
}

void CClusterDefect::WalkClusters(uint16_t* frame, uint32_t minSize, uint32_t maxSize)
{
    // Both limits belong to the marching range: with 5 and 40, a cluster of 4 pixels goes to the
    // mask, 5 to 40 are marched and 41 counts as large. The minSize test comes first and so wins
    // if the limits cross.
    for (const ClusterRecord& cluster : clusters_) {
        const auto size = static_cast<uint32_t>(cluster.pixelCount);
        if (size < minSize) {
            CorrectClusterByMask(frame, cluster.points);
        } else if (size > maxSize) {
            CorrectLargeCluster(frame, cluster);
        } else {
            MarchCluster(frame, cluster);
        }
    }
}

void CClusterDefect::Clear()
{
    repairFlags_ = {};
    marchState_ = {};
    arrivalTime_ = {};
    indexTable_ = {};
    clusters_ = {};
    regions_ = {};
    band_ = {};
    mapCopy_ = {};
    // The pointer refers to mapCopy_, which has just been emptied, so it must not outlive it. The
    // null value also makes Correct and the grouping methods refuse to run until the next Init.
    defectMap_ = nullptr;
    width_ = 0;
    height_ = 0;
    tableStride_ = 0;
}

bool CClusterDefect::ExtractClusters()
{
    clusters_.clear();
    if (defectMap_ == nullptr) {
        return false;
    }
    try {
        clusters_ = defect_repair::LabelFourConnectedClusters(defectMap_, width_, height_, width_);
        if ((options_ & kUnsorted) == 0) {
            defect_repair::SortClustersBySize(clusters_);
        }
    } catch (const std::exception&) {
        // A failure leaves an empty list rather than a partial one, so a later Correct finds
        // nothing to walk.
        clusters_.clear();
        return false;
    }
    return true;
}

// Breadth-first flood fill from each unvisited defective pixel in row order. The repair flags
// serve as visited marks and are all 0 at the end, which is why Correct has to set them again.
bool CClusterDefect::GrowRegion()
{
    regions_.clear();
    if (defectMap_ == nullptr) {
        return false;
    }
    ResetFlagsFromMap(); // here 255 marks a defective pixel not yet visited

    static constexpr int32_t kFourDx[4] = {0, -1, 1, 0}; // up, left, right, down
    static constexpr int32_t kFourDy[4] = {-1, 0, 0, 1};
    static constexpr int32_t kEightDx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
    static constexpr int32_t kEightDy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
    // The 4-neighbourhood wins when both region bits are set.
    const bool four = (options_ & kRegion4) != 0;
    const int32_t* dxs = four ? kFourDx : kEightDx;
    const int32_t* dys = four ? kFourDy : kEightDy;
    const int32_t neighbours = four ? 4 : 8;

    std::vector<int32_t> queue;
    const int32_t pixels = width_ * height_;
    for (int32_t seed = 0; seed < pixels; ++seed) {
        if (repairFlags_[static_cast<size_t>(seed)] == 0) {
            continue;
        }
        GrownRegion region;
        queue.clear();
        queue.push_back(seed);
        // Cleared when a pixel is queued, not when it is taken out, so that two neighbours can't
        // queue it twice.
        repairFlags_[static_cast<size_t>(seed)] = 0;
        // The queue grows inside the loop and may reallocate, hence an index instead of an
        // iterator.
        for (size_t head = 0; head < queue.size(); ++head) {
            const int32_t p = queue[head];
            const int32_t x = p % width_;
            const int32_t y = p / width_;
            int32_t good = 0;
            for (int32_t k = 0; k < neighbours; ++k) {
                const int32_t nx = x + dxs[k];
                const int32_t ny = y + dys[k];
                if (nx < 0 || ny < 0 || nx >= width_ || ny >= height_) {
                    continue;
                }
                const size_t n = static_cast<size_t>(ny) * static_cast<size_t>(width_) + static_cast<size_t>(nx);
                // Goodness is read from the map because a visited defective pixel also has flag 0.
                // Positions outside the frame aren't counted: a lone defect in a frame corner has
                // 3 good neighbours in the 8-neighbourhood and lands in list 3.
                if (defectMap_[n] == 0) {
                    ++good;
                } else if (repairFlags_[n] != 0) {
                    queue.push_back(static_cast<int32_t>(n));
                    repairFlags_[n] = 0;
                }
            }
            region.byGoodNeighbours[good].push_back({x, y});
            ++region.pixelCount;
        }
        regions_.push_back(std::move(region));
    }
    return true;
}

void CClusterDefect::ResetFlagsFromMap()
{
    const size_t pixels = repairFlags_.size();
    if (defectMap_ == nullptr) {
        std::fill(repairFlags_.begin(), repairFlags_.end(), kFlagGood);
        return;
    }
    for (size_t i = 0; i < pixels; ++i) {
        // Any non-zero map byte becomes 255, so a byte of 1 counts as unrepaired here, whereas
        // CopyFlagsFromMap keeps it as 1.
        repairFlags_[i] = defectMap_[i] != 0 ? kFlagDefective : kFlagGood;
    }
}

void CClusterDefect::CopyFlagsFromMap()
{
    if (defectMap_ == nullptr) {
        std::fill(repairFlags_.begin(), repairFlags_.end(), kFlagGood);
        return;
    }
    std::copy(defectMap_, defectMap_ + repairFlags_.size(), repairFlags_.begin());
}

} // namespace defect
