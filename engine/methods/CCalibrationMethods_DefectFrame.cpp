// The engine's own defect repair of one frame: exposure-line marking into the working copies,
// point repair (prepared list or map), bad-line repair, line matching, and the repairs of an
// exposure row (parity levelling, row pair).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "engine/methods/CCalibrationMethods.h"
#include "engine/kernels/Kernels.h"
#include "engine/defect/BadLineKernel.h"
#include "engine/defect/DefectRepair.h"
#include "engine/defect/ClusterDefect.h"
#include "engine/defect/DefectClusterAnalyser.h"
#include "engine/defect/DefectLineByPointMatching.h"

using kernels::BitDepthMaximum;

using defect::ApplyDefectRepairList;
using defect::BadLineKernel;
using defect::CClusterDefect;
using defect::CDefectLineByPointMatching;
using defect::LinePairEntry;
using defect::RepairDefectsByMap;
using defect::RepairGeometry;

namespace {

// Tells the caller whether the exposure line can be placed. CorrectDefectsByExposureStatus rejects
// Refused when no defect data is loaded; with loaded data, Refused and None both go on to repair
// whatever that data already holds.
enum class ExposureMarks {
    Marked,  // the rule of the status accepts the line (rows may still be empty)
    Refused, // status 2 or 4, but no rule accepts the line
    None,    // any other status
};

// Rows [0, height) that the exposure line marks with readout period P and first period F.
// columnStart -1 marks whole rows, 0 or 1 the pixels of one column parity from that column.
ExposureMarks ExposureRows(int32_t line, int32_t status, int32_t period, int32_t first, int32_t height,
                           std::vector<int32_t>& rows, int32_t& columnStart)
{
    // Both outputs are reset before the first return, so a refused or ignored status leaves no
    // rows from an earlier call and the whole-row setting.
    rows.clear();
    columnStart = -1;
    if (status != 2 && status != 4)
        return ExposureMarks::None;
    if (line < 0 || period <= 0 || first < 0)
        return ExposureMarks::Refused;
    // Takes 64-bit rows because start + line could exceed the 32-bit range. Rows past the end of
    // the frame are dropped here, so the loops below need no check of their own.
    auto add = [&](int64_t r) {
        if (r >= 0 && r < height)
            rows.push_back(static_cast<int32_t>(r));
    };
    if (first > 0) {
        if (line >= period)
            return ExposureMarks::Refused;
        if (line < first)
            add(line);
        for (int64_t start = first; start < height; start += period)
            add(start + line);
        return ExposureMarks::Marked;
    }
    if (status == 2) {
        if (static_cast<int64_t>(line) >= 2 * static_cast<int64_t>(period))
            return ExposureMarks::Refused;
        columnStart = line % 2 == 0 ? 1 : 0;
        // Every period, the partial last one included.
        for (int64_t r = line / 2; r < height; r += period)
            add(r);
        return ExposureMarks::Marked;
    }
    // Status 4 has one line per row, so the line number is itself the row within each period and
    // whole rows are marked.
    if (line >= period)
        return ExposureMarks::Refused;
    for (int64_t r = line; r < height; r += period)
        add(r);
    return ExposureMarks::Marked;
}

// Middle value without sorting: c is capped by the larger of a and b, then raised to the smaller.
// For 5, 1, 3 that is max(1, min(5, 3)) = 3.
int32_t Median3(int32_t a, int32_t b, int32_t c)
{
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// Rows r-1 and r rebuilt from the slopes of the five rows above and below, for every column,
// limited to [0, maximum]. Nothing unless 6 < r < h - 5.
void RepairRowPair(uint16_t* frame, int32_t w, int32_t h, int32_t r, uint16_t maximum)
{
    // The slopes reach from row r - 6 to row r + 5, so this bound keeps every read inside the
    // frame. Rows too near an edge are left as they are.
    if (!(r > 6 && r < h - 5))
        return;
    const size_t stride = static_cast<size_t>(w);
    for (int32_t c = 0; c < w; ++c) {
        // Pixels are widened to signed 32 bit, as the differences below can be negative.
        auto p = [&](int32_t k) -> int32_t { return frame[static_cast<size_t>(k) * stride + static_cast<size_t>(c)]; };
        auto store = [&](int32_t k, int32_t v) {
            frame[static_cast<size_t>(k) * stride + static_cast<size_t>(c)] =
                static_cast<uint16_t>(std::clamp<int32_t>(v, 0, maximum));
        };
        // The median of three successive row differences, so that one outlying row above does not
        // set the step. The rows being rebuilt, r - 1 and r, are not among the inputs here or in
        // the matching step below.
        const int32_t above = std::abs(Median3(p(r - 5) - p(r - 6), p(r - 4) - p(r - 5), p(r - 3) - p(r - 4)));
        store(r - 1, p(r - 2) > p(r - 3) ? p(r - 2) - above : p(r - 2) + above);
        const int32_t below = std::abs(Median3(p(r + 5) - p(r + 4), p(r + 4) - p(r + 3), p(r + 3) - p(r + 2)));
        store(r, p(r + 1) > p(r + 2) ? p(r + 1) - below : p(r + 1) + below);
    }
}

// Float result into a pixel: above the maximum the maximum, else truncated toward zero.
uint16_t ToPixel(float v, uint16_t maximum)
{
    // Written as a negated comparison so that NaN, for which every comparison is false, also
    // becomes 0. The range is settled before the cast because converting an out-of-range float to
    // an integer is undefined.
    if (!(v > 0.0f))
        return 0;
    if (v > static_cast<float>(maximum))
        return maximum;
    return static_cast<uint16_t>(v);
}

} // namespace

// Checks the arguments, prepares the line matcher, then takes exactly one route. The cluster
// analyser comes first, then the cluster classifier; without either, the status decides, and a
// negative status leaves the sign of the exposure line to choose between the last two routes.
int32_t CCalibrationMethods::CorrectDefects(uint16_t* frame, int32_t exposureLine, int32_t exposureStatus, bool doLines,
                                            bool skipPoints, bool useLineMatching)
{
    if (frame == nullptr)
        return ErrInvalidArgument;
    DefectCorrectionData* d = UsableDefectData();
    // Only a call with a status may come without defect data, since that route can build its own.
    // The two routes for a negative status dereference the data without testing it and rely on
    // this check.
    if (exposureStatus < 0 && d == nullptr)
        return ErrInvalidArgument;
    // At least one of line repair, line matching and point repair has to be requested.
    if (!doLines && !useLineMatching && skipPoints)
        return ErrInvalidArgument;
    if (Width < 1 || Height < 1)
        return ErrInvalidArgument;

    const DefectConfig& cfg = Config_->Defect;
    DefectFrameCall call{frame, exposureLine, exposureStatus, doLines, skipPoints, useLineMatching, d, nullptr};
    // A null matcher stands for "no line matching" in all routes; RunLineMatcher then does
    // nothing.
    call.matcher = useLineMatching ? LineDetector.get() : nullptr;
    if (call.matcher != nullptr) {
        // Marks are cleared before the template's lines are entered, so lines marked for an
        // earlier frame do not carry over. The exposure line is added later, by the route that
        // handles it.
        call.matcher->ClearMarks();
        if (d != nullptr)
            MarkTemplateLines(call.matcher, d);
    }

    // Cluster repairs take the frame whole.
    if (ClusterAnalyser != nullptr) {
        // The defaults 3 and 10 apply only when both radii are -1. Otherwise the window is an odd
        // size built from its radius, so radius 2 gives 5.
        const bool unset = cfg.ClusterDftWndRadius == -1 && cfg.ClusterDftRangeRadius == -1;
        ClusterAnalyser->CorrectImage(frame, unset ? 3 : 2 * cfg.ClusterDftWndRadius + 1,
                                      unset ? 10 : cfg.ClusterDftRangeRadius);
        if (d != nullptr)
            RunLineMatcher(call.matcher, frame);
        return ErrOk;
    }
    // Like the analyser branch, this one ignores the exposure line and the point and line
    // switches. The matcher still runs if defect data is loaded, with the template's lines as its
    // marks.
    if (CClusterDefect* classifier = ActiveClusterClassifier()) {
        classifier->Correct(frame, cfg.ClusterDftMinSize, cfg.ClusterDftMaxSize);
        if (d != nullptr)
            RunLineMatcher(call.matcher, frame);
        return ErrOk;
    }

    // From here on a status of 0 or more takes precedence over the sign of the exposure line.
    if (exposureStatus >= 0)
        return CorrectDefectsByExposureStatus(call);
    if (exposureLine < 0)
        return CorrectDefectsWithoutExposureLine(call);
    return CorrectDefectsAtExposureRow(call);
}

// Marks the exposure rows in the working copies, repairs points, then bad lines, then runs the
// matcher. It takes the call by reference because data and matcher are replaced in it when the
// defect data has to be created here.
int32_t CCalibrationMethods::CorrectDefectsByExposureStatus(DefectFrameCall& call)
{
    uint16_t* frame = call.frame;
    DefectCorrectionData*& d = call.data;
    CDefectLineByPointMatching*& matcher = call.matcher;
    const int32_t w = Width;
    const int32_t h = Height;
    const size_t stride = static_cast<size_t>(w);

    std::vector<int32_t> rows;
    int32_t columnStart = -1;
    const ExposureMarks marks =
        ExposureRows(call.exposureLine, call.exposureStatus, RowPeriod, FirstRowPeriod, h, rows, columnStart);
    // Without loaded data a refused line leaves nothing to repair and is an error. With data, the
    // template's defects are still worth repairing, so the call goes on.
    if (marks == ExposureMarks::Refused && d == nullptr)
        return ErrInvalidArgument;
    // Remembers whether the data belongs to this call alone: it is then released at the end,
    // whereas data loaded beforehand is restored and kept.
    bool created = false;
    if (marks == ExposureMarks::Marked) {
        if (d == nullptr) {
            const int32_t r = CreateDefectCorrectionData(false, true);
            if (r != ErrOk)
                return r;
            created = true;
            d = Defect.get();
            // The release of the defect state took the line detector along.
            matcher = call.useLineMatching ? LineDetector.get() : nullptr;
        }
        // Each requested repair gets its own mark: the map for points, the row flag for bad lines
        // and the matcher for line matching. A repair that was not asked for gets none.
        for (const int32_t r : rows) {
            uint8_t* mapRow = d->WorkingMap.data() + static_cast<size_t>(r) * stride;
            if (!call.skipPoints) {
                // With a parity start, every second pixel is marked and the others of the row stay
                // unmarked, so the point repair sees them as they were.
                if (columnStart < 0) {
                    std::memset(mapRow, 255, stride);
                } else {
                    for (int32_t c = columnStart; c < w; c += 2)
                        mapRow[c] = 255;
                }
            }
            if (call.doLines)
                d->WorkingRowFlags[static_cast<size_t>(r)] = 255;
            if (matcher != nullptr)
                matcher->MarkLine(true, r);
        }
        // Switches the repairs below from the template copies to the working copies, where the
        // marks were just written.
        d->Modified = true;
    }
    // Reached without data when the status is neither 2 nor 4: nothing is marked or loaded, so the
    // frame stays unchanged and the call succeeds.
    if (d == nullptr)
        return ErrOk;
    if (!call.skipPoints) {
        if (d->Modified) {
            const LinePairEntry* pairs = nullptr;
            uint32_t count = 0;
            // The working rows may have changed, so their line pairs are obtained again instead of
            // taking the template's directly.
            WorkingLinePairs(*d, pairs, count);
            RepairByDefectMap(frame, d->WorkingMap.data(), pairs, count, 0);
        } else {
            RepairByDefectMap(frame, d->TemplateMap.data(), TemplateLinePairs(*d), d->LinePairCount, 0);
        }
    }
    if (call.doLines)
        RepairBadLines(frame, *d, d->Modified ? d->WorkingRowFlags.data() : d->TemplateRowFlags.data());
    // Has to come before ReleaseDefectData, which also takes the line detector that the matcher
    // points to.
    RunLineMatcher(matcher, frame);
    if (created)
        ReleaseDefectData();
    else
        RestoreDefectCorrectionData();
    return ErrOk;
}

// Repairs only the defects already recorded in the data. CorrectDefects has made sure that data is
// not null here, because the status is negative on this route.
int32_t CCalibrationMethods::CorrectDefectsWithoutExposureLine(const DefectFrameCall& call)
{
    uint16_t* frame = call.frame;
    DefectCorrectionData* d = call.data;
    if (!call.skipPoints) {
        if (!d->Modified) {
            // The prepared list is used only while the data is unmodified. If marking is off or
            // the list is empty, the template map is used, and once the data is modified the
            // working map is.
            if (MarkDefects && RepairList.count > 0 && !RepairList.entries.empty()) {
                ApplyDefectRepairList(frame,
                                      static_cast<uint32_t>(static_cast<size_t>(Width) * static_cast<size_t>(Height)),
                                      RepairList, static_cast<uint8_t>(BitDepth));
            } else {
                // This route passes the configured chamfering length; the routes that handle an
                // exposure line pass 0.
                RepairByDefectMap(frame, d->TemplateMap.data(), TemplateLinePairs(*d), d->LinePairCount,
                                  Config_->ChamferingLength);
            }
        } else {
            const LinePairEntry* pairs = nullptr;
            uint32_t count = 0;
            WorkingLinePairs(*d, pairs, count);
            RepairByDefectMap(frame, d->WorkingMap.data(), pairs, count, Config_->ChamferingLength);
            RestoreDefectCorrectionData();
        }
    }
    if (call.doLines)
        RepairBadLines(frame, *d, d->Modified ? d->WorkingRowFlags.data() : d->TemplateRowFlags.data());
    RestoreDefectCorrectionData();
    RunLineMatcher(call.matcher, frame);
    return ErrOk;
}

// An exposure line without status: the row r (and r + 1 in pre-offset mode) of the frame.
int32_t CCalibrationMethods::CorrectDefectsAtExposureRow(const DefectFrameCall& call)
{
    uint16_t* frame = call.frame;
    DefectCorrectionData* d = call.data;
    const int32_t w = Width;
    const int32_t h = Height;
    const size_t stride = static_cast<size_t>(w);
    const int32_t r = call.exposureLine % h;
    const bool pair = PreOffsetSelected;
    const uint16_t maximum = BitDepthMaximum(BitDepth);

    // Interior rows only, so that row r + 1 of a pair also lies in the frame when it is marked.
    if (r > 0 && r < h - 1) {
        // With both repairs requested, the points are done first and the bad lines work on that
        // result. This branch returns before the matcher and the row pair repair.
        if (!call.skipPoints && call.doLines) {
            MarkExposureMapRows(*d, r, pair);
            RepairByDefectMap(frame, d->WorkingMap.data(), TemplateLinePairs(*d), d->LinePairCount, 0);
            MarkExposureFlagRows(*d, r, pair);
            RepairBadLines(frame, *d, d->WorkingRowFlags.data());
            RestoreDefectCorrectionData();
            return ErrOk;
        }
        if (!call.skipPoints) {
            // The row's measured values are copied before the map repair overwrites it, as
            // RepairExposureRow scales from them. If the copy cannot be allocated, the call ends
            // with the frame still untouched.
            std::vector<uint16_t> saved;
            try {
                saved.assign(frame + static_cast<size_t>(r) * stride, frame + static_cast<size_t>(r + 1) * stride);
            } catch (const std::bad_alloc&) {
                RestoreDefectCorrectionData();
                return ErrOutOfResources;
            }
            MarkExposureMapRows(*d, r, pair);
            RepairByDefectMap(frame, d->WorkingMap.data(), TemplateLinePairs(*d), d->LinePairCount, 0);
            // The result is not passed on: when the levelling declines, as it does for row 1 or h
            // - 2, the row keeps the values from the map repair.
            RepairExposureRow(frame, r, maximum, saved.data());
        } else if (call.doLines) {
            MarkExposureFlagRows(*d, r, pair);
            RepairBadLines(frame, *d, d->WorkingRowFlags.data());
            RestoreDefectCorrectionData();
            return ErrOk;
        }
    } else {
        // The first and last rows are not marked as defects; the frame is repaired with the
        // defects already recorded.
        if (!call.skipPoints) {
            if (d->Modified)
                RepairByDefectMap(frame, d->WorkingMap.data(), TemplateLinePairs(*d), d->LinePairCount, 0);
            else
                RepairByDefectMap(frame, d->TemplateMap.data(), TemplateLinePairs(*d), d->LinePairCount, 0);
            RestoreDefectCorrectionData();
        }
        if (call.doLines) {
            RepairBadLines(frame, *d, d->TemplateRowFlags.data());
            RestoreDefectCorrectionData();
            return ErrOk;
        }
    }

    // Only calls without line repair get this far, because each branch with doLines has returned.
    // The exposure row is marked here so that the matcher treats it together with the template
    // lines.
    if (call.matcher != nullptr) {
        call.matcher->MarkLine(true, r);
        if (pair && r + 1 < h)
            call.matcher->MarkLine(true, r + 1);
    }
    RestoreDefectCorrectionData();
    // Runs after the point repair and before the matcher, and checks the distance to the frame
    // edges itself.
    if (pair)
        RepairRowPair(frame, w, h, r, maximum);
    RunLineMatcher(call.matcher, frame);
    return ErrOk;
}

void CCalibrationMethods::RunLineMatcher(CDefectLineByPointMatching* matcher, uint16_t* frame) const
{
    if (matcher != nullptr)
        matcher->Run(frame, Config_->Defect.ExtraLineDftMaxDelta);
}

// Starts from the template's pairs and rebuilds them from the working row flags only if columns
// are not split, double bad lines are enabled and the pair buffer was set up. The returned pointer
// refers to storage inside d, so it is valid only while that storage is left alone.
void CCalibrationMethods::WorkingLinePairs(DefectCorrectionData& d, const LinePairEntry*& pairs, uint32_t& count) const
{
    pairs = TemplateLinePairs(d);
    count = d.LinePairCount;
    if (!SplitColumns && Config_->Defect.EnableDoubleBadLineDefect && !d.WorkingLinePairs.empty()) {
        // Combines working rows with template columns, the same combination that RepairBadLines
        // uses for modified data.
        d.BuildLinePairs(d.WorkingRowFlags.data(), d.TemplateColumnFlags.data(), d.WorkingLinePairs,
                         d.WorkingLinePairCount);
        pairs = d.WorkingLinePairs.data();
        count = d.WorkingLinePairCount;
    }
}

// An empty list is passed as an explicit null, because data() of an empty vector need not be null.
const LinePairEntry* CCalibrationMethods::TemplateLinePairs(const DefectCorrectionData& d)
{
    return d.LinePairs.empty() ? nullptr : d.LinePairs.data();
}

void CCalibrationMethods::RepairByDefectMap(uint16_t* frame, const uint8_t* map, const LinePairEntry* pairs,
                                            uint32_t count, int32_t chamfer) const
{
    RepairGeometry g;
    g.width = Width;
    g.height = Height;
    g.margins = ConvertedMargins();
    g.chamfer = chamfer;
    RepairDefectsByMap(frame, map, pairs, count, static_cast<uint8_t>(BitDepth), g);
}

// The caller chooses between working and template row flags; the column flags always come from the
// template.
void CCalibrationMethods::RepairBadLines(uint16_t* frame, const DefectCorrectionData& d, const uint8_t* rowFlags) const
{
    BadLineKernel(frame, rowFlags, d.TemplateColumnFlags.data(), Width, Height, static_cast<uint8_t>(BitDepth),
                  ConvertedMargins(), Config_->GridLine.GrSpecialBadLinesMethod);
}

// Marks whole rows without a bounds check. With pair set, row + 1 must also be in the frame, which
// the caller ensures by admitting interior rows only.
void CCalibrationMethods::MarkExposureMapRows(DefectCorrectionData& d, int32_t row, bool pair) const
{
    const size_t stride = static_cast<size_t>(Width);
    std::memset(d.WorkingMap.data() + static_cast<size_t>(row) * stride, 255, stride);
    if (pair)
        std::memset(d.WorkingMap.data() + static_cast<size_t>(row + 1) * stride, 255, stride);
    d.Modified = true;
}

// Counterpart of MarkExposureMapRows for the bad-line repair, with the same demand on row and row
// + 1.
void CCalibrationMethods::MarkExposureFlagRows(DefectCorrectionData& d, int32_t row, bool pair)
{
    d.WorkingRowFlags[static_cast<size_t>(row)] = 255;
    if (pair)
        d.WorkingRowFlags[static_cast<size_t>(row + 1)] = 255;
    d.Modified = true;
}

// Rescales the saved row one column parity at a time: even columns to the mean of the odd pixels
// above, odd columns to the mean of the even pixels below. The parity that was further off is then
// smoothed. Pixels the template marks as bad keep their map repair value.
int32_t CCalibrationMethods::RepairExposureRow(uint16_t* frame, int32_t row, uint16_t maximum, const uint16_t* saved)
{
    DefectCorrectionData* d = UsableDefectData();
    const int32_t w = Width;
    const int32_t h = Height;
    if (frame == nullptr || d == nullptr || saved == nullptr || row < 2 || row >= h - 2)
        return ErrInvalidArgument;
    if (w < 2)
        return ErrFailed;
    const size_t stride = static_cast<size_t>(w);
    // The template map is needed here: the caller has marked this whole row in the working map,
    // where no pixel would count as good.
    const uint8_t* m = d->TemplateMap.data() + static_cast<size_t>(row) * stride;
    auto px = [&](int32_t y, int32_t c) -> uint16_t& {
        return frame[static_cast<size_t>(y) * stride + static_cast<size_t>(c)];
    };

    // Single-precision means over the good pixels of the row, by column parity, summed in column
    // order.
    float savedEven = 0.0f, belowEven = 0.0f, aboveOdd = 0.0f, savedOdd = 0.0f;
    int32_t even = 0, odd = 0;
    for (int32_t c = 0; c < w; ++c) {
        if (m[c] != 0)
            continue;
        if (c % 2 == 0) {
            savedEven += saved[c];
            belowEven += px(row + 1, c);
            ++even;
        } else {
            aboveOdd += px(row - 1, c);
            savedOdd += saved[c];
            ++odd;
        }
    }
    // Without a good pixel in each parity the means would divide by zero. The frame has not been
    // written yet, so the earlier repair stands.
    if (even == 0 || odd == 0)
        return ErrFailed;
    const float se = savedEven / static_cast<float>(even);
    const float be = belowEven / static_cast<float>(even);
    const float ao = aboveOdd / static_cast<float>(odd);
    const float so = savedOdd / static_cast<float>(odd);
    // A parity whose saved mean is 0 has no level to scale from.
    if (se == 0.0f || so == 0.0f)
        return ErrFailed;
    const float de = se - ao;
    const float dO = so - be;

    // The factor reduces to ao / se. With se = 200 and ao = 150, de is 50 and the factor 0.75, so
    // a saved 208 becomes 156.
    const float evenFactor = 1.0f - de / se;
    const float oddFactor = 1.0f - dO / so;
    for (int32_t c = 0; c < w; ++c) {
        if (m[c] == 0)
            px(row, c) = ToPixel(static_cast<float>(saved[c]) * (c % 2 == 0 ? evenFactor : oddFactor), maximum);
    }

    // Compared in whole counts: offsets of 3.2 and 3.9 both become 3, and then neither parity is
    // smoothed.
    const int64_t ae = static_cast<int64_t>(std::fabs(de));
    const int64_t aO = static_cast<int64_t>(std::fabs(dO));
    if (ae > aO) {
        // Column 0 has no left neighbour, so its right and upper right neighbours carry the
        // weight. The weights add up to 1, here and in the loop, so a flat area keeps its level.
        if (m[0] == 0)
            px(row, 0) = ToPixel(0.3f * px(row - 1, 1) + 0.6f * px(row, 1) + 0.1f * px(row, 0), maximum);
        // c + 1 must stay inside the row: an even last column (odd width) is left as it is.
        for (int32_t c = 2; c < w - 1; c += 2) {
            if (m[c] != 0)
                continue;
            // The loop writes even columns and reads odd ones beside them, so no result feeds into
            // the next. With 100 and 102 beside, 98 and 100 above and 120 itself, it gives 60.6 +
            // 29.7 + 12 = 102.3, stored as 102.
            px(row, c) =
                ToPixel(0.3f * static_cast<float>(px(row, c - 1) + px(row, c + 1)) +
                            0.15f * static_cast<float>(px(row - 1, c + 1) + px(row - 1, c - 1)) + 0.1f * px(row, c),
                        maximum);
        }
    } else if (aO > ae) {
        // Mirror image of the even case, drawing on the row below, which also supplied the odd
        // level. The width of at least 2 checked above makes column w - 2 exist.
        if (m[w - 1] == 0)
            px(row, w - 1) =
                ToPixel(0.3f * px(row + 1, w - 2) + 0.6f * px(row, w - 2) + 0.1f * px(row, w - 1), maximum);
        for (int32_t c = 1; c < w - 1; c += 2) {
            if (m[c] != 0)
                continue;
            px(row, c) =
                ToPixel(0.3f * static_cast<float>(px(row, c - 1) + px(row, c + 1)) +
                            0.15f * static_cast<float>(px(row + 1, c + 1) + px(row + 1, c - 1)) + 0.1f * px(row, c),
                        maximum);
        }
    }
    return ErrOk;
}
