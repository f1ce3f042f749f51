// Repair methods of CClusterDefect: masked means, large-cluster and region patch matching, and
// the fast-marching fill of medium clusters.
#include <algorithm>
#include <cmath>

#include "engine/defect/ClusterDefect.h"

namespace defect {

namespace {

// Time given to cluster pixels not yet reached, and the answer of SolveQuadrant when no solution
// fits. It is large enough that the minimum over the quadrants drops it as soon as another
// quadrant has a real value.
constexpr double kFarTime = 100000.0;

// The row, column and both diagonals through the centre, 17 places in all. Indexed [dy + 2][dx +
// 2].
constexpr uint8_t kMask5[5][5] = {{1, 0, 1, 0, 1}, {0, 1, 1, 1, 0}, {1, 1, 1, 1, 1}, {0, 1, 1, 1, 0}, {1, 0, 1, 0, 1}};

} // namespace

// Replaces one pixel by the mean of the usable pixels in the chosen window and marks it with flag.
// Value and flag are written at once, so points handled later draw on this result and the order of
// the points affects the outcome.
void CClusterDefect::RepairByMean(uint16_t* frame, const ClusterPoint& p, MeanWindow window, uint8_t flag)
{
    const int32_t r = window == MeanWindow::Mask5 ? 2 : 1;
    uint32_t sum = 0;
    uint32_t count = 0;
    for (int32_t dy = -r; dy <= r; ++dy) {
        for (int32_t dx = -r; dx <= r; ++dx) {
            int32_t n = 0;
            if (window == MeanWindow::BorderUpperLeft) {
                // Half-open at both ends: [max(t - 1, 0), min(t + 1, size - 1)).
                const int32_t x = p.x + dx;
                const int32_t y = p.y + dy;
                // In a frame 100 wide, p.x = 50 admits columns 49 and 50, p.x = 0 admits column 0
                // alone, and p.x = 99 admits column 98 alone. Rows follow the same rule.
                if (x < std::max(p.x - 1, 0) || x >= std::min(p.x + 1, width_ - 1) || y < std::max(p.y - 1, 0) ||
                    y >= std::min(p.y + 1, height_ - 1)) {
                    continue;
                }
                n = y * width_ + x;
            } else {
                if (window == MeanWindow::Mask5 && kMask5[dy + 2][dx + 2] == 0) {
                    continue;
                }
                n = MirroredIndex(p.x, p.y, dx, dy);
            }
            // Any flag but kFlagDefective counts, so pixels filled earlier weigh as much as good
            // ones.
            if (repairFlags_[static_cast<size_t>(n)] != kFlagDefective) {
                sum += frame[n];
                ++count;
            }
        }
    }
    // Without a usable neighbour both value and flag stay, and the point remains excluded from
    // later means.
    if (count != 0) {
        const int32_t i = p.y * width_ + p.x;
        frame[i] = static_cast<uint16_t>(sum / count);
        repairFlags_[static_cast<size_t>(i)] = flag;
    }
}

void CClusterDefect::CorrectClusterByMask(uint16_t* frame, const std::vector<ClusterPoint>& points)
{
    for (const ClusterPoint& p : points) {
        RepairByMean(frame, p, MeanWindow::Mask5, kFlagMask);
    }
}

// Goes from the list for 8 good neighbours down to the list for 0, so the best supported pixels
// are filled first and then help those with less around them.
void CClusterDefect::CorrectRegionByMask(uint16_t* frame, const GrownRegion& region)
{
    for (int32_t k = 8; k >= 0; --k) {
        for (const ClusterPoint& p : region.byGoodNeighbours[k]) {
            RepairByMean(frame, p, MeanWindow::Mask5, kFlagRegionMask);
        }
    }
}

void CClusterDefect::CorrectRegion(uint16_t* frame, const GrownRegion& region)
{
    const bool patchMatch = (options_ & kRegionPatchMatch) != 0;
    for (int32_t k = 8; k >= 0; --k) {
        // The flag falls as k rises and also serves as the threshold, which a source must be
        // strictly below. A pixel filled at k = 8 carries base - 8 and may be a source for k = 7,
        // whose threshold is base - 7, but not for another pixel of its own list.
        const uint8_t matchFlag = static_cast<uint8_t>(kFlagRegionMatchBase - k);
        for (const ClusterPoint& p : region.byGoodNeighbours[k]) {
            if (patchMatch) {
                MatchPatch(frame, p.x, p.y, p.x, p.y, p.x, p.y, matchFlag);
                // Set even if no value was found, so the pixel counts as no longer defective from
                // here on.
                repairFlags_[static_cast<size_t>(p.y * width_ + p.x)] = matchFlag;
            } else {
                RepairByMean(frame, p, MeanWindow::Mirrored3, kFlagRegionMean);
            }
        }
    }
}

// Repairs long thin or very long clusters pixel by pixel, each with an excluded box of just that
// pixel. Candidate windows may therefore cover other pixels of the same cluster.
void CClusterDefect::CorrectLargeCluster(uint16_t* frame, const ClusterRecord& cluster)
{
    const int32_t rows = cluster.maxRow - cluster.minRow + 1;
    const int32_t columns = cluster.maxColumn - cluster.minColumn + 1;
    // Multiplying avoids a rounded quotient: 3 rows by 30 columns qualifies, since 30 <= 30, but 3
    // by 29 does not. An extent of 200 or more qualifies whatever the shape.
    const bool repair = (options_ & kRepairAllLarge) != 0 || rows * 10 <= columns || columns * 10 <= rows ||
                        columns > 199 || rows > 199;
    if (!repair) {
        return; // compact large clusters stay as they are unless bit 16 asks for them
    }
    for (const ClusterPoint& p : cluster.points) {
        // The threshold equals the flag set below, so the best-scoring source cannot be a pixel
        // this method has already filled, though such pixels do take part in later comparisons.
        MatchPatch(frame, p.x, p.y, p.x, p.y, p.x, p.y, kFlagLarge);
        repairFlags_[static_cast<size_t>(p.y * width_ + p.x)] = kFlagLarge;
    }
}

// Resets state and time to 0 in a box with inclusive bounds, cut to the frame. The + 1 in the
// fills is there because std::fill stops before its end iterator.
void CClusterDefect::ClearMarch(int32_t minX, int32_t minY, int32_t maxX, int32_t maxY)
{
    minX = std::max(minX, 0);
    minY = std::max(minY, 0);
    maxX = std::min(maxX, width_ - 1);
    maxY = std::min(maxY, height_ - 1);
    for (int32_t y = minY; y <= maxY; ++y) {
        const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width_);
        std::fill(marchState_.begin() + static_cast<std::ptrdiff_t>(row + static_cast<size_t>(minX)),
                  marchState_.begin() + static_cast<std::ptrdiff_t>(row + static_cast<size_t>(maxX) + 1), 0);
        std::fill(arrivalTime_.begin() + static_cast<std::ptrdiff_t>(row + static_cast<size_t>(minX)),
                  arrivalTime_.begin() + static_cast<std::ptrdiff_t>(row + static_cast<size_t>(maxX) + 1), 0.0);
    }
}

// Fills a cluster from its rim inwards. The known pixels around it form the first band; the band
// entry of smallest time is taken again and again, its unfilled neighbours are patch matched and
// join the band, until all points are done. Pixels filled early thus serve as known pixels for
// those deeper inside.
void CClusterDefect::MarchCluster(uint16_t* frame, const ClusterRecord& cluster)
{
    const int32_t range = rangeRadius_;
    // With range = 10 and 100 rows, a cluster within rows 10..89 can march; one that touches row 9
    // or 90 takes the mean instead.
    if (cluster.minRow < range || cluster.maxRow >= height_ - range || cluster.minColumn < range ||
        cluster.maxColumn >= width_ - range) {
        // Near the border: mean of the usable pixels among the point and its left, upper and
        // upper-left neighbours.
        for (const ClusterPoint& p : cluster.points) {
            RepairByMean(frame, p, MeanWindow::BorderUpperLeft, kFlagBorderMean);
        }
        return;
    }
    if (marchState_.empty()) {
        return;
    }

    // Everything this cluster writes lies within its box + 1 and everything it reads within
    // box + 2, so clearing that much gives the same result as clearing the whole frame.
    ClearMarch(cluster.minColumn - 2, cluster.minRow - 2, cluster.maxColumn + 2, cluster.maxRow + 2);
    band_.clear();
    for (const ClusterPoint& p : cluster.points) {
        const size_t i = static_cast<size_t>(p.y * width_ + p.x);
        // States: 0 outside the march, 1 cluster pixel still to fill, 2 band pixel. State 2 stays
        // after the entry has left the band.
        marchState_[i] = 1;
        arrivalTime_[i] = kFarTime;
    }

    static constexpr int32_t kDx[4] = {0, -1, 1, 0}; // (x, y-1), (x-1, y), (x+1, y), (x, y+1)
    static constexpr int32_t kDy[4] = {-1, 0, 0, 1};
    int32_t boxMinX = width_;
    int32_t boxMinY = height_;
    int32_t boxMaxX = 0;
    int32_t boxMaxY = 0;
    for (const ClusterPoint& p : cluster.points) {
        for (int32_t k = 0; k < 4; ++k) {
            const int32_t x = p.x + kDx[k];
            const int32_t y = p.y + kDy[k];
            if (x < 0 || y < 0 || x >= width_ || y >= height_) {
                continue;
            }
            const size_t n = static_cast<size_t>(y * width_ + x);
            // The state test stops a pixel that borders two cluster points from entering the band
            // twice; the flag test keeps defective pixels out of the first band.
            if (repairFlags_[n] == kFlagDefective || marchState_[n] != 0) {
                continue;
            }
            marchState_[n] = 2;
            band_.push_back({x, y, arrivalTime_[n]});
            // The box of the first band is fixed before the march and passed to MatchPatch for
            // each pixel, so no candidate window overlaps the band or the cluster inside it.
            boxMinX = std::min(boxMinX, x);
            boxMinY = std::min(boxMinY, y);
            boxMaxX = std::max(boxMaxX, x);
            boxMaxY = std::max(boxMaxY, y);
        }
    }

    const size_t total = cluster.points.size();
    size_t repaired = 0;
    while (!band_.empty()) {
        // Entry of smallest time; among equal times the earliest in the band.
        size_t first = 0;
        for (size_t i = 1; i < band_.size(); ++i) {
            if (band_[i].time < band_[first].time) {
                first = i;
            }
        }
        // A copy, because push_back below may move the band's storage. The index first stays
        // valid, since new entries go to the end, and is used for the erase.
        const BandEntry head = band_[first];
        for (int32_t k = 0; k < 4; ++k) {
            const int32_t x = head.x + kDx[k];
            const int32_t y = head.y + kDy[k];
            if (x < 0 || y < 0 || x >= width_ || y >= height_) {
                continue;
            }
            const int32_t n = y * width_ + x;
            const int32_t state = marchState_[static_cast<size_t>(n)];
            if (state == 2) {
                // The neighbour may have left the band already; then the loop finds no entry and
                // only arrivalTime_ changes.
                UpdateArrivalTime(n);
                for (BandEntry& entry : band_) {
                    if (entry.x == x && entry.y == y) {
                        entry.time = arrivalTime_[static_cast<size_t>(n)];
                        break;
                    }
                }
            } else if (state == 1) {
                ++repaired;
                // Must run before the flag is set: while the pixel is still flagged defective, its
                // bad value stays out of the comparison and the mean.
                MatchPatch(frame, x, y, boxMinX, boxMinY, boxMaxX, boxMaxY, kFlagDefective);
                repairFlags_[static_cast<size_t>(n)] = kFlagMarch;
                UpdateArrivalTime(n);
                marchState_[static_cast<size_t>(n)] = 2;
                band_.push_back({x, y, arrivalTime_[static_cast<size_t>(n)]});
            }
        }
        band_.erase(band_.begin() + static_cast<std::ptrdiff_t>(first));
        // Once all points are filled, the rest of the band has nothing left to reach.
        if (repaired >= total) {
            break;
        }
    }
}

// Recomputes one pixel's time from its four direct neighbours: each of the four pairs of a
// vertical and a horizontal neighbour gives a candidate, and the smallest is stored.
void CClusterDefect::UpdateArrivalTime(int32_t pixelIndex)
{
    if (pixelIndex < 0 || static_cast<size_t>(pixelIndex) >= marchState_.size()) {
        return;
    }
    const int32_t x = pixelIndex % width_;
    const int32_t y = pixelIndex / width_;
    // A neighbour outside the frame counts as outside the march: state 0, time 0.
    auto probe = [this](int32_t nx, int32_t ny, bool& set, double& time) {
        if (nx < 0 || ny < 0 || nx >= width_ || ny >= height_) {
            set = false;
            time = 0.0;
            return;
        }
        const size_t n = static_cast<size_t>(ny * width_ + nx);
        set = marchState_[n] != 0;
        time = arrivalTime_[n];
    };
    bool su = false, sd = false, sl = false, sr = false;
    double tu = 0.0, td = 0.0, tl = 0.0, tr = 0.0;
    probe(x, y - 1, su, tu);
    probe(x, y + 1, sd, td);
    probe(x - 1, y, sl, tl);
    probe(x + 1, y, sr, tr);
    const double a = SolveQuadrant(su, sl, tu, tl);
    const double b = SolveQuadrant(su, sr, tu, tr);
    const double c = SolveQuadrant(sd, sl, td, tl);
    const double d = SolveQuadrant(sd, sr, td, tr);
    arrivalTime_[static_cast<size_t>(pixelIndex)] = std::min(std::min(a, b), std::min(c, d));
}

// Candidate time from one vertical and one horizontal neighbour. The vertical one is tested first,
// so when both are in the march only tb counts.
double CClusterDefect::SolveQuadrant(bool aNotOutside, bool bNotOutside, double ta, double tb)
{
    if (aNotOutside) {
        return tb + 1.0;
    }
    if (bNotOutside) {
        return ta + 1.0;
    }
    const double s = ta + tb;
    const double m = (s - 2.0) * 0.5;
    // In the march, pixels of state 0 have time 0, so two of them give m = -1, q = 1.414 and the
    // result 0.414. For a sum so large that the root's argument is negative, q is NaN, the
    // comparison with it fails and kFarTime is returned.
    const double q = std::sqrt(2.0 - (s * 0.5) * (s * 0.5));
    if (m >= ta && m >= tb) {
        return m;
    }
    if (m + q >= ta && m + q >= tb) {
        return m + q;
    }
    return kFarTime;
}

} // namespace defect
