// Cluster-wise repair of defective pixels (defect method 1): labelling, classification and repair.
#include "engine/defect/DefectClusterAnalyser.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace defect {

namespace {

// 5 x 5 mask of the small-cluster mean, row-major from offset (-2, -2).
constexpr uint8_t kSmallMask[5][5] = {
    {1, 0, 1, 0, 1}, {0, 1, 1, 1, 0}, {1, 1, 1, 1, 1}, {0, 1, 1, 1, 0}, {1, 0, 1, 0, 1}};

// Starting distance of unfilled cluster pixels, and the result of a quadrant without a solution;
// the minimum in MarchingDistance discards it when another quadrant has a smaller value.
constexpr double kFar = 100000.0;

// Maps a coordinate outside 0..n-1 back inside by reflection at the edges (edge pixel not
// repeated); small n reflect more than once.
int32_t Reflect(int32_t t, int32_t n)
{
    // With a single pixel the loop below would swing between -1 and 1 without end.
    if (n <= 1) {
        return 0;
    }
    while (t < 0 || t >= n) {
        // For n = 5, -2 becomes 2 and 5 becomes 3. For n = 3, -4 becomes 4 and then 0.
        t = t < 0 ? -t : 2 * n - 2 - t;
    }
    return t;
}

// Quadrant value of the marching distance for the vertical neighbour a and the horizontal b.
double QuadrantDistance(int16_t flagA, double distA, int16_t flagB, double distB)
{
    // A non-zero flag means a band pixel or an unfilled cluster pixel. The vertical neighbour is
    // tested first, so when both flags are set only distB counts.
    if (flagA != 0) {
        return distB + 1.0;
    }
    if (flagB != 0) {
        return distA + 1.0;
    }
    const double s = distA + distB;
    const double m = s / 2.0;
    const double base = (s - 2.0) / 2.0;
    // Pixels of flag 0 have distance 0, so two of them give base = -1, root = 1.414 and the result
    // 0.414. Where m * m exceeds 2 the root is NaN, the comparison with it fails and kFar is
    // returned.
    const double root = std::sqrt(2.0 - m * m);
    if (base >= distA && base >= distB) {
        return base;
    }
    if (base + root >= distA && base + root >= distB) {
        return base + root;
    }
    return kFar;
}

} // namespace

// Negative sizes become 0. The padded map and frame carry kMargin extra cells on all four sides,
// while the working map has exactly the frame's size.
DefectClusterAnalyser::DefectClusterAnalyser(int32_t width, int32_t height)
    : width_(std::max(width, 0)), height_(std::max(height, 0))
{
    paddedStride_ = static_cast<size_t>(width_) + 2 * kMargin;
    const size_t paddedRows = static_cast<size_t>(height_) + 2 * kMargin;
    workMap_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_), 0);
    paddedMap_.assign(paddedRows * paddedStride_, 0);
    paddedFrame_.assign(paddedRows * paddedStride_, 0);
}

DefectClusterAnalyser::~DefectClusterAnalyser() = default;

// Prepares the clusters for CorrectImage and has to run before it. Returns -1 and keeps the
// earlier clusters when the map is missing or smaller than the frame, otherwise 0, not the number
// found. A larger map is read by its own stride, and only its top-left part is used.
int32_t DefectClusterAnalyser::LabelClusters(const uint8_t* map, int32_t mapWidth, int32_t mapHeight)
{
    if (map == nullptr || mapWidth < width_ || mapHeight < height_) {
        return -1;
    }
    clusterCount_ = 0;
    clusters_.clear();
    if (width_ == 0 || height_ == 0) {
        return 0;
    }
    // Interior: the map normalised to 0 / 255; margin: reflection of the interior.
    for (int32_t r = -kMargin; r < height_ + kMargin; ++r) {
        const int32_t sr = Reflect(r, height_);
        const uint8_t* src = map + static_cast<size_t>(sr) * static_cast<size_t>(mapWidth);
        uint8_t* dst = &paddedMap_[static_cast<size_t>(r + kMargin) * paddedStride_];
        for (int32_t c = -kMargin; c < width_ + kMargin; ++c) {
            dst[c + kMargin] = src[Reflect(c, width_)] != 0 ? 255 : 0;
        }
    }
    // The pointer starts at the interior, so the reflected margin is not labelled and adds no
    // clusters.
    clusters_ = defect_repair::LabelFourConnectedClusters(&paddedMap_[kMargin * paddedStride_ + kMargin], width_,
                                                          height_, static_cast<int32_t>(paddedStride_));
    clusterCount_ = static_cast<int32_t>(clusters_.size());
    if (clusterCount_ != 0) {
        // Ascending size, so that small clusters are repaired before larger ones need their
        // pixels.
        defect_repair::SortClustersBySize(clusters_);
    }
    return 0;
}

// Repairs the frame by way of an internal copy: pixels are copied in, the clusters corrected
// there, and the rows copied back at the end. It may be called for several frames after one
// LabelClusters, since the labels are not changed. A null frame or an empty size also returns 0.
int32_t DefectClusterAnalyser::CorrectImage(uint16_t* frame, int32_t patchSize, int32_t searchRange)
{
    // Unconfigured or meaningless values take the defaults; the search square must fit the
    // frame and the patch must leave candidates inside the search range.
    if (patchSize < 3) {
        patchSize = 3;
    }
    if (searchRange < 1) {
        searchRange = 10;
    }
    // Keeps the side 2 * range + 1 within the shorter frame dimension: 15 rows and a wish for 10
    // give (15 - 1) / 2 = 7, a square of side 15.
    const int32_t range = std::max(0, std::min(searchRange, (std::min(width_, height_) - 1) / 2));
    // Half the patch stays below the range, so more than one centre fits. With range 7, a patch
    // size of 21 is cut from half 10 to 6, and patchSize_ becomes 13. For a range of 0 or 1 the
    // patch is one pixel.
    half_ = std::max(0, std::min((patchSize - 1) / 2, range - 1));
    patchSize_ = 2 * half_ + 1;
    searchRange_ = range;
    processedCount_ = 0;
    if (frame == nullptr || width_ == 0 || height_ == 0) {
        return 0;
    }

    const size_t w = static_cast<size_t>(width_);
    for (int32_t r = 0; r < height_; ++r) {
        std::memcpy(&Pixel(r, 0), frame + static_cast<size_t>(r) * w, w * sizeof(uint16_t));
    }
    if (clusterCount_ == 0) {
        return 0;
    }
    for (int32_t r = 0; r < height_; ++r) {
        // The working map is renewed on each call because repairs clear its entries as they go;
        // the padded map keeps the labelled state.
        std::memcpy(&workMap_[static_cast<size_t>(r) * w],
                    &paddedMap_[static_cast<size_t>(r + kMargin) * paddedStride_ + kMargin], w);
    }
    CorrectClusters();
    for (int32_t r = 0; r < height_; ++r) {
        std::memcpy(frame + static_cast<size_t>(r) * w, &Pixel(r, 0), w * sizeof(uint16_t));
    }
    return 0;
}

// Chooses the method by pixel count: 1 to 4 small, 5 to 40 medium, 41 and above large. The counter
// includes clusters that the chosen method leaves as they are.
void DefectClusterAnalyser::CorrectClusters()
{
    for (const ClusterRecord& cluster : clusters_) {
        ++processedCount_;
        if (cluster.pixelCount < 5) {
            CorrectSmallCluster(cluster);
        } else if (cluster.pixelCount <= 40) {
            CorrectMediumCluster(cluster);
        } else {
            CorrectLargeCluster(cluster);
        }
    }
}

// Gives each point the mean of the usable pixels under the 5 x 5 mask. Results are written at
// once, so later points may build on them.
void DefectClusterAnalyser::CorrectSmallCluster(const ClusterRecord& cluster)
{
    for (const ClusterPoint& p : cluster.points) {
        const int32_t r = p.y;
        const int32_t c = p.x;
        const bool interior = r >= 2 && c >= 2 && r < height_ - 2 && c < width_ - 2;
        uint32_t sum = 0;
        uint32_t count = 0;
        for (int32_t dy = -2; dy <= 2; ++dy) {
            for (int32_t dx = -2; dx <= 2; ++dx) {
                if (kSmallMask[dy + 2][dx + 2] == 0) {
                    continue;
                }
                // Inside the frame the working map decides, so points already repaired count as
                // usable. Near the edge the padded map decides, which repairs do not change, so
                // those points stay excluded there.
                if (interior) {
                    if (Work(r + dy, c + dx) == 0) {
                        sum += Pixel(r + dy, c + dx);
                        ++count;
                    }
                } else if (PaddedMap(r + dy, c + dx) == 0) {
                    // Near the edge the template map decides; the value comes from the
                    // reflected pixel inside the frame.
                    sum += Pixel(Reflect(r + dy, height_), Reflect(c + dx, width_));
                    ++count;
                }
            }
        }
        // Without a usable neighbour the pixel keeps its value and stays marked defective.
        if (count != 0) {
            Pixel(r, c) = static_cast<uint16_t>(sum / count);
            Work(r, c) = 0;
        }
    }
}

// Fills a cluster from the rim inwards by fast marching, with PatchMatchValue giving each value
// and MarchingDistance the order. A cluster too near the frame edge for the search range gets
// plain 3 x 3 means instead.
void DefectClusterAnalyser::CorrectMediumCluster(const ClusterRecord& cluster)
{
    const int32_t range = searchRange_;
    // With range = 10 and 100 rows, the march needs the cluster to lie within rows 9..89, and
    // likewise for columns.
    if (cluster.minRow < range - 1 || cluster.maxRow >= height_ - range || cluster.minColumn < range - 1 ||
        cluster.maxColumn >= width_ - range) {
        for (const ClusterPoint& p : cluster.points) {
            uint32_t sum = 0;
            uint32_t count = 0;
            for (int32_t r = std::max(p.y - 1, 0); r <= std::min(p.y + 1, height_ - 1); ++r) {
                for (int32_t c = std::max(p.x - 1, 0); c <= std::min(p.x + 1, width_ - 1); ++c) {
                    // Points filled earlier in this loop have become 0 here and join the means
                    // that follow.
                    if (Work(r, c) == 0) {
                        sum += Pixel(r, c);
                        ++count;
                    }
                }
            }
            if (count != 0) {
                Pixel(p.y, p.x) = static_cast<uint16_t>(sum / count);
                Work(p.y, p.x) = 0;
            }
        }
        return;
    }

    // Fast-marching state over the bounding box enlarged by 3: every neighbour read while
    // marching lies inside it.
    marchTop_ = cluster.minRow - 3;
    marchLeft_ = cluster.minColumn - 3;
    // The extent plus three cells on each side: columns 20..24 give a left edge of 17 and 11
    // columns, 17..27.
    marchColumns_ = cluster.maxColumn - cluster.minColumn + 7;
    const int32_t rows = cluster.maxRow - cluster.minRow + 7;
    const size_t cells = static_cast<size_t>(rows) * static_cast<size_t>(marchColumns_);
    marchDistance_.assign(cells, 0.0);
    marchFlag_.assign(cells, 0);
    // Turns frame coordinates into an index of the local grid; valid only inside the enlarged box.
    auto local = [this](int32_t r, int32_t c) {
        return static_cast<size_t>(r - marchTop_) * static_cast<size_t>(marchColumns_) +
               static_cast<size_t>(c - marchLeft_);
    };
    for (const ClusterPoint& p : cluster.points) {
        // Flags: -1 cluster pixel still to fill, 1 band pixel, 0 anything else. A pixel keeps 1
        // after its band entry is erased.
        marchFlag_[local(p.y, p.x)] = -1;
        marchDistance_[local(p.y, p.x)] = kFar;
    }

    static constexpr int32_t kDr[4] = {-1, 0, 1, 0}; // up, left, down, right
    static constexpr int32_t kDc[4] = {0, -1, 0, 1};
    band_.clear();
    // Inverted extremes, so the first band pixel sets all four bounds. They then enclose the first
    // band and stay fixed during the march.
    int32_t top = std::numeric_limits<int32_t>::max();
    int32_t bottom = std::numeric_limits<int32_t>::min();
    int32_t left = top;
    int32_t right = bottom;
    for (const ClusterPoint& p : cluster.points) {
        for (int32_t k = 0; k < 4; ++k) {
            const int32_t r = p.y + kDr[k];
            const int32_t c = p.x + kDc[k];
            // The flag test keeps a pixel next to two cluster points from entering the band twice,
            // and the working map keeps out defective ones.
            if (!InFrame(r, c) || Work(r, c) != 0 || marchFlag_[local(r, c)] != 0) {
                continue;
            }
            band_.push_back({r, c, 0.0});
            marchFlag_[local(r, c)] = 1;
            top = std::min(top, r);
            bottom = std::max(bottom, r);
            left = std::min(left, c);
            right = std::max(right, c);
        }
    }

    int32_t repaired = 0;
    // Stops when the last cluster pixel is done, even if band entries remain.
    while (!band_.empty() && repaired < cluster.pixelCount) {
        // Entry of smallest distance; among equals the earliest in the band.
        size_t first = 0;
        for (size_t i = 1; i < band_.size(); ++i) {
            if (band_[i].distance < band_[first].distance) {
                first = i;
            }
        }
        // Copied because push_back may move the storage; first itself stays valid, since entries
        // are added at the end and the erase comes last.
        const BandPixel head = band_[first];
        for (int32_t k = 0; k < 4; ++k) {
            const int32_t r = head.row + kDr[k];
            const int32_t c = head.column + kDc[k];
            if (!InFrame(r, c)) {
                continue;
            }
            const size_t at = local(r, c);
            if (marchFlag_[at] == 1) {
                const double d = MarchingDistance(r, c);
                marchDistance_[at] = d;
                // If the pixel has already left the band no entry matches, and just the stored
                // distance is renewed.
                for (BandPixel& entry : band_) {
                    if (entry.row == r && entry.column == c) {
                        entry.distance = d;
                    }
                }
            } else if (marchFlag_[at] == -1 && marchDistance_[at] != 0.0) {
                uint16_t value = 0;
                // The pixel must still be marked defective here, so that its own bad value stays
                // out of the patch.
                if (PatchMatchValue(r, c, top, bottom, left, right, value)) {
                    Pixel(r, c) = value;
                    Work(r, c) = 0;
                }
                // Counted even when no value was found: the pixel still joins the band, so the
                // march can pass through it and the loop can end.
                ++repaired;
                const double d = MarchingDistance(r, c);
                marchDistance_[at] = d;
                marchFlag_[at] = 1;
                band_.push_back({r, c, d});
            }
        }
        band_.erase(band_.begin() + static_cast<std::ptrdiff_t>(first));
    }
}

// Smallest of the four quadrant values around (r, c). The point must lie at least one cell inside
// the local grid, as its four neighbours are read without a bounds check.
double DefectClusterAnalyser::MarchingDistance(int32_t r, int32_t c) const
{
    auto at = [this](int32_t rr, int32_t cc) {
        return static_cast<size_t>(rr - marchTop_) * static_cast<size_t>(marchColumns_) +
               static_cast<size_t>(cc - marchLeft_);
    };
    const size_t up = at(r - 1, c);
    const size_t down = at(r + 1, c);
    const size_t lf = at(r, c - 1);
    const size_t rt = at(r, c + 1);
    const double q1 = QuadrantDistance(marchFlag_[up], marchDistance_[up], marchFlag_[lf], marchDistance_[lf]);
    const double q2 = QuadrantDistance(marchFlag_[up], marchDistance_[up], marchFlag_[rt], marchDistance_[rt]);
    const double q3 = QuadrantDistance(marchFlag_[down], marchDistance_[down], marchFlag_[rt], marchDistance_[rt]);
    const double q4 = QuadrantDistance(marchFlag_[down], marchDistance_[down], marchFlag_[lf], marchDistance_[lf]);
    return std::min(std::min(q1, q2), std::min(q3, q4));
}

// Finds the patch most like the known surroundings of (r, c) and returns its centre value, or else
// the mean of the known pixels. It writes neither frame nor map, which is left to the caller. The
// box top..bottom, left..right is kept clear of candidate patches.
bool DefectClusterAnalyser::PatchMatchValue(int32_t r, int32_t c, int32_t top, int32_t bottom, int32_t left,
                                            int32_t right, uint16_t& value)
{
    const int32_t h = half_;
    const int32_t range = searchRange_;

    // Known pixels of the patch around (r, c): they form the patch mean and the comparison mask.
    uint64_t sum = 0;
    knownDy_.clear();
    knownDx_.clear();
    for (int32_t dy = -h; dy <= h; ++dy) {
        for (int32_t dx = -h; dx <= h; ++dx) {
            // The map holds 255 for defective, 0 for good or repaired, and 1 for pixels filled by
            // CorrectLargeCluster. The last two both count as known here.
            if (InFrame(r + dy, c + dx) && Work(r + dy, c + dx) < 255) {
                sum += Pixel(r + dy, c + dx);
                knownDy_.push_back(dy);
                knownDx_.push_back(dx);
            }
        }
    }
    const size_t count = knownDy_.size();

    // Candidate centres whose patch lies inside the frame.
    const int32_t y0 = std::max(r + h - range, h);
    // The patches, not just their centres, stay within the range: r = 50, h = 1, range = 10 in a
    // tall frame gives centres 41..59 and patches over rows 40..60.
    const int32_t y1 = std::min(r + range - h, height_ - 1 - h);
    const int32_t x0 = std::max(c + h - range, h);
    const int32_t x1 = std::min(c + range - h, width_ - 1 - h);
    bool found = false;
    uint64_t best = 0;
    int32_t bestY = 0;
    int32_t bestX = 0;
    for (int32_t y = y0; y <= y1; ++y) {
        const bool rowsTouch = y >= top - h && y <= bottom + h;
        for (int32_t x = x0; x <= x1; ++x) {
            // Growing the box by h skips each centre whose patch would overlap it.
            if (rowsTouch && x >= left - h && x <= right + h) {
                continue;
            }
            uint64_t score = 0;
            for (size_t k = 0; k < count; ++k) {
                // Signed 32-bit values, so the difference of two 16-bit pixels cannot wrap.
                const int32_t a = Pixel(r + knownDy_[k], c + knownDx_[k]);
                const int32_t b = Pixel(y + knownDy_[k], x + knownDx_[k]);
                score += static_cast<uint64_t>(a > b ? a - b : b - a);
            }
            // Strictly smaller, so the first of equal candidates in scan order wins. With no known
            // pixel all scores are 0 and the first candidate is taken.
            if (!found || score < best) {
                found = true;
                best = score;
                bestY = y;
                bestX = x;
            }
        }
    }
    // The source must be exactly 0: a pixel filled by the large-cluster method may help the
    // comparison but is not copied again.
    if (found && Work(bestY, bestX) == 0) {
        value = Pixel(bestY, bestX);
        return true;
    }
    if (count != 0) {
        value = static_cast<uint16_t>(sum / count);
        return true;
    }
    // Nothing to go by; value is left untouched and the caller keeps the old pixel.
    return false;
}

// Counterpart of PatchMatchValue for points near the frame edge. The search square and the point's
// patch are moved inside instead of being cut, so the point may sit anywhere in its patch and its
// value comes from the same place in the best one.
bool DefectClusterAnalyser::EdgePatchValue(int32_t r, int32_t c, uint16_t& value)
{
    const int32_t h = half_;
    const int32_t range = searchRange_;
    const int32_t side = 2 * h + 1;

    // Search square of side 2B + 1 moved inside the frame.
    const int32_t regionTop = r >= range ? std::min(r + range, height_ - 1) - 2 * range : 0;
    // With width 100 and range 10, c = 3 gives columns 0..20, c = 50 gives 40..60 and c = 95 gives
    // 99 - 20 = 79, so 79..99.
    const int32_t regionLeft = c >= range ? std::min(c + range, width_ - 1) - 2 * range : 0;
    const int32_t regionBottom = regionTop + 2 * range;
    const int32_t regionRight = regionLeft + 2 * range;
    // The point's patch, moved inside the frame.
    const int32_t patchTop = std::clamp(r - h, 0, std::max(height_ - side, 0));
    const int32_t patchLeft = std::clamp(c - h, 0, std::max(width_ - side, 0));
    // Place of the point in its patch: for r = 0 and h = 1 the patch starts at row 0 and the
    // offset is 0, not the usual 1.
    const int32_t offR = r - patchTop;
    const int32_t offC = c - patchLeft;

    refOffsets_.clear();
    refValues_.clear();
    uint64_t sum = 0;
    for (int32_t i = 0; i < side; ++i) {
        for (int32_t j = 0; j < side; ++j) {
            if (InFrame(patchTop + i, patchLeft + j) && Work(patchTop + i, patchLeft + j) < 255) {
                // Row and column packed into one number and split again by division below: with
                // side 3, i = 1 and j = 2 give 5, and 5 / 3 = 1, 5 % 3 = 2.
                refOffsets_.push_back(i * side + j);
                refValues_.push_back(Pixel(patchTop + i, patchLeft + j));
                sum += refValues_.back();
            }
        }
    }

    bool found = false;
    uint64_t best = 0;
    int32_t bestTop = 0;
    int32_t bestLeft = 0;
    for (int32_t y = regionTop + h; y <= regionBottom - h; ++y) {
        for (int32_t x = regionLeft + h; x <= regionRight - h; ++x) {
            // Skips centres within h of the point in both directions, as their patches would
            // contain the point itself.
            if (std::abs(y - r) <= h && std::abs(x - c) <= h) {
                continue;
            }
            uint64_t score = 0;
            for (size_t k = 0; k < refOffsets_.size(); ++k) {
                const int32_t a = refValues_[k];
                const int32_t b = Pixel(y - h + refOffsets_[k] / side, x - h + refOffsets_[k] % side);
                score += static_cast<uint64_t>(a > b ? a - b : b - a);
            }
            if (!found || score < best) {
                found = true;
                best = score;
                bestTop = y - h;
                bestLeft = x - h;
            }
        }
    }
    // Tests and copies the matching place, not the centre. If that pixel is not 0 in the map, the
    // mean of the known patch pixels is used.
    if (found && Work(bestTop + offR, bestLeft + offC) == 0) {
        value = Pixel(bestTop + offR, bestLeft + offC);
        return true;
    }
    if (!refValues_.empty()) {
        value = static_cast<uint16_t>(sum / refValues_.size());
        return true;
    }
    return false;
}

// Repairs elongated or very long clusters point by point, in the stored order of the points, with
// a fresh search for each.
void DefectClusterAnalyser::CorrectLargeCluster(const ClusterRecord& cluster)
{
    const int32_t rows = cluster.maxRow - cluster.minRow + 1;
    const int32_t cols = cluster.maxColumn - cluster.minColumn + 1;
    // Whole-number quotients: 30 columns by 3 rows gives 10 and is repaired, 29 by 3 gives 9 and
    // is not. Either extent reaching 200 is enough by itself.
    if (!(cols / rows >= 10 || rows / cols >= 10 || cols >= 200 || rows >= 200)) {
        return; // compact large clusters are left as they are
    }
    const int32_t range = searchRange_;
    for (const ClusterPoint& p : cluster.points) {
        const int32_t r = p.y;
        const int32_t c = p.x;
        uint16_t value = 0;
        bool ok = false;
        // True when the full search square around the point fits in the frame; otherwise the edge
        // variant moves it inside.
        if (r >= range && r < height_ - range && c >= range && c < width_ - range) {
            ok = PatchMatchValue(r, c, r, r, c, c, value);
        } else {
            ok = EdgePatchValue(r, c, value);
        }
        if (ok) {
            Pixel(r, c) = value;
            // 1 and not 0: below 255, so later points compare against this pixel, but non-zero, so
            // it is not copied as a source.
            Work(r, c) = 1;
        }
    }
}

} // namespace defect
