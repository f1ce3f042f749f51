// Repair of whole defective rows and columns by matching the points beside them.
#include "engine/defect/DefectLineByPointMatching.h"

#include <algorithm>
#include <exception>

namespace defect {

// Rebuilds a flag for each pixel from the row marks, the column marks and the optional defect map,
// then repairs runs of adjacent marked lines, rows before columns. Run finds the runs, RepairRun
// sets the order within one, and RepairLine sends each pixel through MatchLinePixel, which
// searches for a patch and either applies it or falls back to neighbours. repairFlags_ ties the
// steps together, since each repair changes what later searches see. InitLines has to succeed
// before MarkLine or Run has an effect, and marks stay set from frame to frame until ClearMarks,
// Clear or another InitLines.
CDefectLineByPointMatching::~CDefectLineByPointMatching()
{
    // The qualified name binds the call statically; a Clear overridden in a further subclass does
    // not run from here.
    CDefectLineByPointMatching::Clear();
}

void CDefectLineByPointMatching::Correct(uint16_t*, int32_t, int32_t) {}

void CDefectLineByPointMatching::Clear()
{
    rowMarks_ = {};
    columnMarks_ = {};
    marksReady_ = false;
    CClusterDefect::Clear();
}

// Without a defect map there is nothing to cluster, so success is returned and a null map does not
// count as a failure.
bool CDefectLineByPointMatching::ExtractClusters()
{
    return defectMap_ != nullptr ? CClusterDefect::ExtractClusters() : true;
}

bool CDefectLineByPointMatching::GrowRegion()
{
    return defectMap_ != nullptr ? CClusterDefect::GrowRegion() : true;
}

bool CDefectLineByPointMatching::InitLines(const uint8_t* defectMap, int32_t width, int32_t height, uint32_t options,
                                           int32_t windowRadius, int32_t rangeRadius, uint32_t stepMethod)
{
    try {
        if (!Init(defectMap, width, height, options, windowRadius, rangeRadius)) {
            return false;
        }
        rowMarks_.assign(static_cast<size_t>(height) + 1, 0);
        columnMarks_.assign(static_cast<size_t>(width) + 1, 0);
        // Set only after both assigns have succeeded, so an allocation failure cannot leave the
        // object ready with marks that are too short.
        marksReady_ = true;
        stepMethod_ = stepMethod;
        return true;
    } catch (const std::exception&) {
        Clear();
        return false;
    }
}

void CDefectLineByPointMatching::MarkLine(bool isRow, int32_t index)
{
    if (!marksReady_) {
        return;
    }
    if (isRow) {
        // The bound is the line count, not the vector size, so the spare last byte is never
        // marked.
        if (index >= 0 && index < height_) {
            rowMarks_[static_cast<size_t>(index)] = 1;
        }
    } else if (index >= 0 && index < width_) {
        columnMarks_[static_cast<size_t>(index)] = 1;
    }
}

void CDefectLineByPointMatching::ClearMarks()
{
    if (!marksReady_) {
        return;
    }
    std::fill_n(rowMarks_.begin(), height_, 0);
    std::fill_n(columnMarks_.begin(), width_, 0);
}

void CDefectLineByPointMatching::Run(uint16_t* frame, int32_t maxDelta)
{
    if (!marksReady_ || frame == nullptr) {
        return;
    }
    // Flags are rebuilt on every call; otherwise lines repaired in the previous frame would still
    // carry kFlagLarge and pass for repaired in this one.
    for (int32_t y = 0; y < height_; ++y) {
        const bool rowMarked = rowMarks_[static_cast<size_t>(y)] != 0;
        for (int32_t x = 0; x < width_; ++x) {
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x);
            const bool bad =
                rowMarked || columnMarks_[static_cast<size_t>(x)] != 0 || (defectMap_ != nullptr && defectMap_[i] != 0);
            repairFlags_[i] = bad ? kFlagDefective : kFlagGood;
        }
    }
    // A pixel where a marked row and column cross is repaired in both passes, and the column
    // result is the one that stays.
    for (int pass = 0; pass < 2; ++pass) {
        const bool rows = pass == 0;
        const std::vector<uint8_t>& marks = rows ? rowMarks_ : columnMarks_;
        const int32_t lines = rows ? height_ : width_;
        int32_t index = 0;
        while (index < lines) {
            if (marks[static_cast<size_t>(index)] == 0) {
                ++index;
                continue;
            }
            int32_t last = index;
            while (last + 1 < lines && marks[static_cast<size_t>(last + 1)] != 0) {
                ++last;
            }
            if (!RepairRun(frame, rows, index, last, maxDelta)) {
                if (rows) {
                    break; // the row pass ends; the columns still follow
                }
                return;
            }
            // Line last + 1 is either unmarked or past the end, so it can be skipped: marks on 3,
            // 4 and 5 give the run 3..5 and the scan resumes at 7.
            index = last + 2;
        }
    }
}

bool CDefectLineByPointMatching::RepairRun(uint16_t* frame, bool rows, int32_t first, int32_t last, int32_t maxDelta)
{
    const int32_t lines = rows ? height_ : width_;
    if (stepMethod_ != 0) {
        // With every line marked there is no known line to start from.
        if (first == 0 && last == lines - 1) {
            return false;
        }
        if (first == 0) {
            // Against the top (left) edge: from the known side inwards.
            for (int32_t k = last; k >= 0; --k) {
                RepairLine(frame, rows, k, maxDelta);
            }
            return true;
        }
        // Against the bottom (right) edge the known side is before the run: with 10 lines and the
        // run 7..9 the order is 7, 8, 9.
        if (last == lines - 1) {
            for (int32_t k = first; k <= last; ++k) {
                RepairLine(frame, rows, k, maxDelta);
            }
            return true;
        }
    }
    // Alternately from both ends inwards, each line once.
    int32_t lo = first;
    int32_t hi = last;
    // A run 4..8 is repaired as 4, 8, 5, 7, 6; the hi != lo test keeps the middle line from being
    // done twice.
    while (lo <= hi) {
        RepairLine(frame, rows, lo, maxDelta);
        if (hi != lo) {
            RepairLine(frame, rows, hi, maxDelta);
        }
        ++lo;
        --hi;
    }
    return true;
}

void CDefectLineByPointMatching::RepairLine(uint16_t* frame, bool row, int32_t index, int32_t maxDelta)
{
    if (row) {
        for (int32_t x = 0; x < width_; ++x) {
            MatchLinePixel(frame, x, index, x, index, x, index, maxDelta, kFlagLarge);
            // The flag changes right after its pixel, even if the value was left alone, so the
            // search for the next pixel already sees it.
            repairFlags_[static_cast<size_t>(index * width_ + x)] = kFlagLarge;
        }
        return;
    }
    for (int32_t y = 0; y < height_; ++y) {
        MatchLinePixel(frame, index, y, index, y, index, y, maxDelta, kFlagLarge);
        repairFlags_[static_cast<size_t>(y * width_ + index)] = kFlagLarge;
    }
}

void CDefectLineByPointMatching::MatchLinePixel(uint16_t* frame, int32_t x, int32_t y, int32_t minX, int32_t minY,
                                                int32_t maxX, int32_t maxY, int32_t maxDelta, uint8_t threshold)
{
    if (frame == nullptr || repairFlags_.empty() || x < 0 || y < 0 || x >= width_ || y >= height_) {
        return;
    }
    const PatchSearch search = SearchPatch(frame, x, y, minX, minY, maxX, maxY, threshold);
    const int32_t i = y * width_ + x;
    const bool correlation = (options_ & kCorrelation) != 0;
    const bool ratio = !correlation && (options_ & kRatio) != 0;
    if (!ratio) {
        const int64_t limit = maxDelta == -1 ? 900 : maxDelta;
        // A search without a winner scores -1 and so passes the default limit of 900, as does a
        // bestScore of exactly 900; 901 takes the fallback.
        const int64_t score = correlation ? (search.won ? 1 : -1) : (search.won ? search.bestScore : -1);
        if (score > limit) {
            // The best window is too different: use a pair of good neighbours or the mean.
            const int32_t up = MirroredIndex(x, y, 0, -1);
            const int32_t down = MirroredIndex(x, y, 0, 1);
            const int32_t left = MirroredIndex(x, y, -1, 0);
            const int32_t right = MirroredIndex(x, y, 1, 0);
            // Only untouched good pixels qualify, not repaired ones. Beside a single marked row
            // that is the vertical pair, beside a single marked column the horizontal one.
            auto good = [this](int32_t n) { return repairFlags_[static_cast<size_t>(n)] == kFlagGood; };
            if (good(up) && good(down)) {
                frame[i] = static_cast<uint16_t>((frame[up] + frame[down]) / 2);
            } else if (good(left) && good(right)) {
                frame[i] = static_cast<uint16_t>((frame[left] + frame[right]) / 2);
            } else if (search.count > 0) {
                // The count guards the division; with no samples the pixel keeps its value.
                frame[i] = static_cast<uint16_t>(search.sum / search.count);
            }
            return;
        }
    }
    ApplyPatch(frame, i, search, threshold);
}

} // namespace defect
