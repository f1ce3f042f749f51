// Patch matching of CClusterDefect: a defective pixel takes the value at the matching position
// of the most similar window found in the search range around it.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/defect/ClusterDefect.h"

namespace defect {

namespace {

// Start of a span of 2 * radius + 1 around t moved inside 0..n-1 (n >= 2 * radius + 1).
int32_t ShiftedStart(int32_t t, int32_t radius, int32_t n)
{
    // Near the start the span is pushed right: t = 1, radius = 3, n = 10 gives 0..6, still seven
    // long.
    if (t < radius) {
        return 0;
    }
    // Near the end it is pushed left: t = 8 with the same radius and n gives 10 - 1 - 6 = 3, so
    // the span 3..9 ends on the last index.
    if (t >= n - radius) {
        return n - 1 - 2 * radius;
    }
    return t - radius;
}

} // namespace

// Compares the known pixels around (x, y) with the same places in each candidate window and
// returns the winner's source index, the ratio picks, and the sum and count for a mean. It writes
// nothing to the frame; ApplyPatch decides which of these results is used. The box minX..maxX,
// minY..maxY is kept clear of candidate windows.
CClusterDefect::PatchSearch CClusterDefect::SearchPatch(const uint16_t* frame, int32_t x, int32_t y, int32_t minX,
                                                        int32_t minY, int32_t maxX, int32_t maxY,
                                                        uint8_t threshold) const
{
    PatchSearch result;
    const int32_t w = windowRadius_;
    const int32_t range = rangeRadius_;
    const int32_t side = 2 * w + 1;
    const bool regionMode = RegionMode();
    const bool correlation = (options_ & kCorrelation) != 0;
    const bool ratio = !correlation && (options_ & kRatio) != 0;

    // The search square keeps its full side of 2 * range + 1 at the frame edges by moving inwards,
    // so a pixel near an edge is no longer at its centre.
    const int32_t searchTop = ShiftedStart(y, range, height_);
    const int32_t searchLeft = ShiftedStart(x, range, width_);
    const int32_t searchBottom = searchTop + 2 * range;
    const int32_t searchRight = searchLeft + 2 * range;
    int32_t firstRow = searchTop;
    int32_t rowStep = 1;
    // The first bit wins when both are set. Each of them visits every second row, one starting on
    // the top centre row and the other on the row below it.
    if ((options_ & kOddRowsFirst) != 0) {
        rowStep = 2;
    } else if ((options_ & kOddRowsSecond) != 0) {
        firstRow = searchTop + 1;
        rowStep = 2;
    }

    // Target window: the known entries (cluster mode: not defective; region mode: good only)
    // with their offsets; sum and count over every pixel that is not defective.
    const int32_t targetTop = ShiftedStart(y, w, height_);
    const int32_t targetLeft = ShiftedStart(x, w, width_);
    int32_t knownRow[kMaxWindowSide * kMaxWindowSide];
    int32_t knownOffset[kMaxWindowSide * kMaxWindowSide];
    uint32_t knownValue[kMaxWindowSide * kMaxWindowSide];
    int32_t known = 0;
    double targetSquares = 0.0;
    for (int32_t i = 0; i < side; ++i) {
        for (int32_t j = 0; j < side; ++j) {
            const int32_t n = (targetTop + i) * width_ + targetLeft + j;
            const uint8_t flag = repairFlags_[static_cast<size_t>(n)];
            if (flag != kFlagDefective) {
                result.sum += frame[n];
                ++result.count;
            }
            if (regionMode ? flag == kFlagGood : flag != kFlagDefective) {
                knownRow[known] = i;
                // The offset is in whole-frame indices, so adding it to the top-left index of a
                // candidate window gives the matching pixel: i = 1, j = 2 in a frame 100 wide is
                // 102.
                knownOffset[known] = i * width_ + j;
                knownValue[known] = frame[n];
                targetSquares += static_cast<double>(frame[n]) * static_cast<double>(frame[n]);
                ++known;
            }
        }
    }
    if (result.count == 0) {
        return result; // no candidate is evaluated without a known target pixel
    }
    const double targetNorm = std::sqrt(targetSquares);
    // Offset from a candidate centre to its source: the target pixel's place in its window.
    const int32_t sourceDx = x - targetLeft - w;
    // Non-zero only where the target window was moved at an edge. With w = 3 and y = 1 the window
    // starts at row 0 and the offset is 1 - 0 - 3 = -2, so the source is row 1 of the candidate
    // window, as the target is of its own.
    const int32_t sourceDy = y - targetTop - w;

    int32_t running = 0;
    for (int32_t cy = firstRow + w; cy <= searchBottom - w; cy += rowStep) {
        for (int32_t cx = searchLeft + w; cx <= searchRight - w; ++cx) {
            // Counted before any test, so the parity options go by place in the scan and not by
            // candidates accepted. A row has 2 * (range - w) + 1 centres, an odd number, so the
            // chosen parity shifts by one column from one visited row to the next.
            const int32_t number = running++;
            if (oddColumnsOnly_ && ((cx - searchLeft - w) & 1) == 0) {
                continue;
            }
            if ((options_ & kEvenCandidates) != 0 && (number & 1) != 0) {
                continue;
            }
            if ((options_ & kOddCandidates) != 0 && (number & 1) == 0) {
                continue;
            }
            if (!(cy < minY - w || cy > maxY + w || cx < minX - w || cx > maxX + w)) {
                continue; // the window would touch the excluded box
            }
            // Index of the window's top-left pixel, the base to which the known offsets are added.
            const int32_t origin = (cy - w) * width_ + (cx - w);
            const int32_t source = (cy + sourceDy) * width_ + (cx + sourceDx);

            // The angle between the two windows taken as vectors: a candidate that is the target
            // times a constant gives the smallest angle, so a difference in gain does not count
            // against it.
            if (correlation) {
                double squares = 0.0;
                double products = 0.0;
                for (int32_t k = 0; k < known; ++k) {
                    const double c = frame[origin + knownOffset[k]];
                    squares += c * c;
                    products += c * static_cast<double>(knownValue[k]);
                }
                const double norm = std::sqrt(squares) * targetNorm;
                // An all-zero window on either side has no direction, and dividing by its norm
                // would give no usable number.
                if (norm == 0.0) {
                    continue;
                }
                // Rounding can push the quotient just past 1.
                const double angle = std::acos(std::clamp(products / norm, -1.0, 1.0)) + 100.0;
                // Strictly smaller, so among equal angles the first in scan order stays.
                if (!result.won || angle < result.bestAngle) {
                    result.won = true;
                    result.bestAngle = angle;
                    result.source = source;
                }
                continue;
            }

            int64_t score = 0;
            bool consistent = true;
            int32_t skipRow = -1;
            for (int32_t k = 0; k < known; ++k) {
                if (knownRow[k] == skipRow) {
                    continue;
                }
                const uint32_t t = knownValue[k];
                const uint32_t c = frame[origin + knownOffset[k]];
                if (ratio) {
                    // Adding 1 to both keeps the divisor above zero. For t = 1000, c = 1005 gives
                    // 1001 / 1006 = 0.995 and passes, while c = 1020 gives 0.980 and fails.
                    const float q = static_cast<float>(t + 1) / static_cast<float>(c + 1);
                    if (q < 0.99 || q > 1.01) {
                        consistent = false;
                        skipRow = knownRow[k]; // the rest of this window row is not added
                        // The failing pixel's own difference is left out as well; those already
                        // added from this row stay in the score.
                        continue;
                    }
                }
                score += t > c ? t - c : c - t;
            }
            // Later matches overwrite earlier ones, so good and fallback end as the last
            // consistent candidates of the scan, whereas source keeps the earliest of the best
            // score.
            if (ratio && consistent) {
                const uint8_t flag = repairFlags_[static_cast<size_t>(source)];
                if (flag == kFlagGood) {
                    result.good = source;
                } else if (flag < threshold) {
                    result.fallback = source;
                }
            }
            if (!result.won || score < result.bestScore) {
                result.won = true;
                result.bestScore = score;
                result.source = source;
            }
        }
    }
    return result;
}

// Order of choice: with the ratio option a good consistent source, then a consistent one flagged
// below threshold; after that the best-scoring source if its flag is below threshold; last the
// mean of the usable target window. With none of these the pixel keeps its value.
void CClusterDefect::ApplyPatch(uint16_t* frame, int32_t index, const PatchSearch& search, uint8_t threshold) const
{
    const bool ratio = (options_ & kCorrelation) == 0 && (options_ & kRatio) != 0;
    if (ratio) {
        if (search.good >= 0) {
            frame[index] = frame[search.good];
            return;
        }
        if (search.fallback >= 0) {
            frame[index] = frame[search.fallback];
            return;
        }
    }
    if (search.won && repairFlags_[static_cast<size_t>(search.source)] < threshold) {
        frame[index] = frame[search.source];
    } else if (search.count > 0) {
        frame[index] = static_cast<uint16_t>(search.sum / search.count);
    }
}

// Changes the pixel value but not its flag; the callers set the flag afterwards, whether or not a
// value was found.
void CClusterDefect::MatchPatch(uint16_t* frame, int32_t x, int32_t y, int32_t minX, int32_t minY, int32_t maxX,
                                int32_t maxY, uint8_t threshold)
{
    if (frame == nullptr || repairFlags_.empty() || x < 0 || y < 0 || x >= width_ || y >= height_) {
        return;
    }
    const PatchSearch search = SearchPatch(frame, x, y, minX, minY, maxX, maxY, threshold);
    ApplyPatch(frame, y * width_ + x, search, threshold);
}

} // namespace defect
