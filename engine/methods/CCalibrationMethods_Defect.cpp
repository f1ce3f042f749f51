// Defect correction drivers: the choice of road for one frame (library, point and line repair,
// cluster repair, line matching), the defect data record and the set-up after a template load.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "engine/methods/CCalibrationMethods.h"
#include "engine/defect/BadLineKernel.h"
#include "engine/defect/ClusterDefect.h"
#include "engine/defect/DefectClusterAnalyser.h"
#include "engine/defect/DefectLineByPointMatching.h"
#include "PortableRecords.h"
#include "portable/core/PortableResult.h"

using defect::BadLineKernel;
using defect::CClusterDefect;
using defect::CDefectLineByPointMatching;
using defect::DefectClusterAnalyser;
using defect::LinePairEntry;
using vexa_calib_portable::AlgoParams;
using vexa_calib_portable::FpdParams;
using vexa_calib_portable::ToSdkErrorCode;

namespace {

// Orientation modes whose lines are columns.
bool ColumnLines(int32_t orientationMode)
{
    // Modes 3, 5, 6 and 7 give columns; every other value, 0 or a negative one included, gives
    // rows.
    return orientationMode == 3 || orientationMode == 5 || orientationMode == 6 || orientationMode == 7;
}

// Window and range of the cluster analyser: 3 and 10 when both keys are unset.
void AnalyserWindow(const DefectConfig& c, int32_t& window, int32_t& range)
{
    // The defaults apply only when both keys are -1. Otherwise the radius becomes an odd window
    // width, so radius 2 gives 2 * 2 + 1 = 5, and the range passes through unchanged.
    if (c.ClusterDftWndRadius == -1 && c.ClusterDftRangeRadius == -1) {
        window = 3;
        range = 10;
        return;
    }
    window = 2 * c.ClusterDftWndRadius + 1;
    range = c.ClusterDftRangeRadius;
}

// True when the frame has a non-empty AEC list, or a line number of 0 or more together with
// exposure status 2 or 4. Status 2 with line -1 brings nothing.
bool FrameBringsLines(const DefectApplyRequest& q)
{
    return (q.AecLines != nullptr && !q.AecLines->empty()) ||
           ((q.ExposureStatus == 2 || q.ExposureStatus == 4) && q.ExposureLine >= 0);
}

// Library road.
int32_t ApplyDefectByLibrary(CCalibrationMethods& m, const DefectApplyRequest& q)
{
    // ApplyDefect has already checked that the library exists and is loaded, so it is dereferenced
    // here without a test.
    vexa_calib_portable::PhysicalLibrary& library = *m.Library;
    // A request for neither points, template marks nor line matching does not need the library; at
    // most the flagged lines are repaired.
    if (q.DoPoints == 0 && q.MarkTemplateLines == 0 && q.UseLineMatching == 0) {
        if (q.DoLines != 0)
            m.CorrectDefectLines(&q);
        return ErrOk;
    }
    const std::string text = JoinAecLines(q.AecLines);
    // The library gets the new lines before it corrects the frame, and a failure here returns
    // before either correction call is made.
    if (q.Refresh != 0 && !text.empty()) {
        const int32_t r = m.UpdateAecInfo(text);
        if (r != ErrOk)
            return r;
    }
    int32_t r = ToSdkErrorCode(library.DefectCorrectionDo(q.Frame, q.ExposureLine, q.ExposureStatus));
    if (r != ErrOk)
        return r;
    if (q.AecLines != nullptr || (q.ExposureLine != -1 && q.ExposureStatus != -1)) {
        AlgoParams params{};
        m.FillLibraryParams(&params);
        r = ToSdkErrorCode(library.DoAecAedCorrection(params, q.Frame, text, q.ExposureLine, q.ExposureStatus));
        if (r != ErrOk)
            return r;
    }
    // Line repair comes last, so it works on the pixels the library has already corrected.
    if (q.DoLines != 0)
        m.CorrectDefectLines(&q);
    return ErrOk;
}

// Defect method 0: point and line repair of CorrectDefects, with the AEC lines marked first.
int32_t ApplyDefectByMap(CCalibrationMethods& m, const DefectApplyRequest& q)
{
    // Marks this frame's lines in the working arrays, lets CorrectDefects repair from them, then
    // puts the arrays back. The two flags remember what must be undone and how CorrectDefects is
    // to be called.
    bool created = false;
    bool fullyMarked = false;
    const size_t w = static_cast<size_t>(std::max(m.Width, 0));
    if (q.Refresh != 0 && q.DoPoints == 0) {
        if (m.UsableDefectData() == nullptr) {
            // The fallback record is zero-filled and has no line pairs, so it carries no template
            // defects; it serves this frame only and is freed below.
            const int32_t r = m.CreateDefectCorrectionData(false, true);
            if (r != ErrOk)
                return r;
            created = true;
        }
        // Only the flagged lines are repaired: the working map holds them alone.
        DefectCorrectionData& d = *m.Defect;
        std::fill(d.WorkingMap.begin(), d.WorkingMap.end(), uint8_t{0});
        for (int32_t y = 0; y < d.Height; ++y) {
            if (d.WorkingRowFlags[static_cast<size_t>(y)] != 0)
                std::memset(d.WorkingMap.data() + static_cast<size_t>(y) * w, 255, w);
        }
        // Rows are spread over the map in any case, but column flags only when the columns are not
        // split.
        if (!m.SplitColumns) {
            for (int32_t y = 0; y < d.Height; ++y) {
                uint8_t* row = d.WorkingMap.data() + static_cast<size_t>(y) * w;
                for (int32_t x = 0; x < d.Width; ++x) {
                    if (d.WorkingColumnFlags[static_cast<size_t>(x)] != 0)
                        row[x] = 255;
                }
            }
        }
        // The kernels take the working map only when it counts as modified, and only then is it
        // restored after the frame.
        d.Modified = true;
        fullyMarked = true;
    }
    if (q.AecLines != nullptr) {
        for (const uint32_t value : *q.AecLines) {
            // A larger value would turn negative in the cast and index before the start of the
            // arrays.
            if (value > static_cast<uint32_t>(INT32_MAX))
                continue;
            const int32_t line = static_cast<int32_t>(value);
            if (ColumnLines(m.OrientationMode)) {
                m.MarkAecColumn(line);
                continue;
            }
            // Lines from the list are not checked against the frame beforehand, so this bound
            // protects the flag array and the map: with a height of 1000, only 0 to 999 are
            // marked.
            DefectCorrectionData* d = m.UsableDefectData();
            if (d == nullptr || line >= d->Height)
                continue;
            d->Modified = true;
            d->WorkingRowFlags[static_cast<size_t>(line)] = 255;
            std::memset(d->WorkingMap.data() + static_cast<size_t>(line) * w, 255, w);
        }
    }
    // The fifth argument is true only if points are not requested and the map was not rebuilt
    // above. With DoPoints 0 and Refresh 0 it is true; setting either one makes it false.
    const int32_t r = m.CorrectDefects(q.Frame, q.ExposureLine, q.ExposureStatus, q.DoLines != 0,
                                       !(q.DoPoints != 0 || fullyMarked), q.UseLineMatching != 0);
    // The clean-up runs before the result is returned, so a failed correction does not leave this
    // frame's marks or the temporary record behind.
    if (created) {
        if (m.Defect != nullptr)
            m.Defect->FreeBuffers();
        m.Defect.reset();
    } else {
        m.RestoreDefectCorrectionData();
    }
    return r;
}

// Groups the template map plus the frame's own lines into the data's second classifier, or drops
// it when the frame brings no lines. The template's classifier keeps its grouping. ErrOk or ErrPortableOther.
int32_t RegroupFrameLines(CCalibrationMethods& m, const DefectApplyRequest& q)
{
    // Without a usable record nothing is regrouped and the call still succeeds; the caller then
    // corrects with the template's own classifier.
    DefectCorrectionData* d = m.UsableDefectData();
    if (d == nullptr)
        return ErrOk;
    if (!FrameBringsLines(q)) {
        // Dropping the second classifier makes ActiveClusterClassifier fall back to the
        // template's, so lines grouped for an earlier frame do not affect this one.
        d->MarkedClusters.reset();
        return ErrOk;
    }
    std::memcpy(d->WorkingMap.data(), d->TemplateMap.data(), d->TemplateMap.size());
    d->Modified = true;
    // Only the map pointer is given to both calls; the matcher and the row and column flags are
    // null, so the lines go into the map alone.
    m.ReplicateDefectLine(q.ExposureLine, q.ExposureStatus, nullptr, d->WorkingMap.data(), nullptr, nullptr);
    m.MarkAecLines(q.AecLines, nullptr, d->WorkingMap.data(), nullptr, nullptr);
    if (d->MarkedClusters == nullptr)
        d->MarkedClusters = std::make_unique<CClusterDefect>();
    const DefectConfig& c = m.Config_->Defect;
    // The classifier copies the map, so the working copy is restored at once.
    const bool ok =
        d->MarkedClusters->Init(d->WorkingMap.data(), m.Width, m.Height, static_cast<uint32_t>(m.DefectMethod - 2),
                                c.ClusterDftWndRadius, c.ClusterDftRangeRadius);
    d->Restore();
    // The working map is restored by now on both paths. A classifier that failed to initialise
    // must go, because ActiveClusterClassifier prefers it whenever it exists.
    if (!ok) {
        d->MarkedClusters.reset();
        return ErrPortableOther;
    }
    return ErrOk;
}

// Defect methods 1 and above: cluster repair, then line repair or line matching.
int32_t ApplyDefectByClusters(CCalibrationMethods& m, const DefectApplyRequest& q)
{
    const DefectConfig& c = m.Config_->Defect;
    if (q.DoPoints != 0) {
        // SetUpDefectClusters creates the analyser for method 1 and the classifier for methods
        // above 1. If both exist, the analyser wins and the classifier is not used.
        if (m.ClusterAnalyser != nullptr) {
            int32_t window = 0;
            int32_t range = 0;
            AnalyserWindow(c, window, range);
            m.ClusterAnalyser->CorrectImage(q.Frame, window, range);
        } else if (m.ClusterClassifier != nullptr) {
            if (q.Refresh != 0) {
                const int32_t r = RegroupFrameLines(m, q);
                if (r != ErrOk)
                    return r;
            }
            m.ActiveClusterClassifier()->Correct(q.Frame, c.ClusterDftMinSize, c.ClusterDftMaxSize);
            // With a refresh, the frame's lines were grouped together with the template's
            // clusters, so the frame ends here and neither line repair nor line matching follows,
            // even if DoLines is set.
            if (q.Refresh != 0)
                return ErrOk;
        }
    }
    // Line repair and line matching exclude each other: a request with DoLines never reaches the
    // matcher.
    if (q.DoLines != 0) {
        m.CorrectDefectLines(&q);
        return ErrOk;
    }

    // Declared outside the branch so that a matcher made for this frame lives until Run has
    // finished; it is destroyed on return.
    std::unique_ptr<CDefectLineByPointMatching> temporary;
    CDefectLineByPointMatching* matcher = m.LineDetector.get();
    if (matcher == nullptr) {
        temporary = std::make_unique<CDefectLineByPointMatching>();
        // The index is held at 0 because SetUpLineDetector builds no detector for method 0 or
        // below, which is when this branch is needed: method 0 gives max(-1, 0) = 0.
        if (!temporary->InitLines(nullptr, m.Width, m.Height,
                                  static_cast<uint32_t>(std::max(c.ExtraLineDftMethod - 1, 0)), c.ExtraLineDftWndRadius,
                                  c.ExtraLineDftRangeRadius, static_cast<uint32_t>(c.ExtraLineDftStepMethod)))
            return ErrPortableOther;
        matcher = temporary.get();
    }
    // The kept detector serves frame after frame, so old marks go first; the exposure line, the
    // AEC lines and the template lines are then added before Run.
    matcher->ClearMarks();
    m.ReplicateDefectLine(q.ExposureLine, q.ExposureStatus, matcher, nullptr, nullptr, nullptr);
    if (q.AecLines != nullptr) {
        const bool rows = !ColumnLines(m.OrientationMode);
        for (const uint32_t value : *q.AecLines) {
            if (value <= static_cast<uint32_t>(INT32_MAX))
                matcher->MarkLine(rows, static_cast<int32_t>(value));
        }
    }
    if (q.DoPoints == 0 && q.MarkTemplateLines != 0) {
        DefectCorrectionData* d = m.UsableDefectData();
        if (d != nullptr) {
            // MarkTemplateLines receives the record, so its size, margins and chamfer length are
            // first brought in line with the current settings. The margins are a pointer into the
            // configuration, not a copy.
            d->Width = m.Width;
            d->Height = m.Height;
            d->Margins = &m.Config_->NonFullField.NffDummyInFrame;
            d->ChamferLength = m.Config_->ChamferingLength;
        }
        m.MarkTemplateLines(matcher, d);
    }
    matcher->Run(q.Frame, c.ExtraLineDftMaxDelta);
    return ErrOk;
}

} // namespace

// Picks one road per frame. An enabled and loaded library wins over DefectMethod; otherwise method
// 0 repairs from the map and every other value goes to the clusters. A null request or frame gives
// ErrInvalidArgument.
int32_t CCalibrationMethods::ApplyDefect(const DefectApplyRequest* request)
{
    if (request == nullptr || request->Frame == nullptr)
        return ErrInvalidArgument;
    if (Config_->Defect.EnableDoDefectByLibrary && Library != nullptr && Library->IsLoaded())
        return ApplyDefectByLibrary(*this, *request);
    if (DefectMethod == 0)
        return ApplyDefectByMap(*this, *request);
    return ApplyDefectByClusters(*this, *request);
}

// Repairs the template's flagged lines plus those the frame brings. It reports nothing: without a
// request, a frame or a usable record, the pixels stay as they are.
void CCalibrationMethods::CorrectDefectLines(const DefectApplyRequest* request)
{
    DefectCorrectionData* d = UsableDefectData();
    if (request == nullptr || request->Frame == nullptr || d == nullptr)
        return;
    // Starts from the template's flags, so that marks left in the working flags by an earlier step
    // are not repaired as well.
    d->RestoreLineFlags();
    ReplicateDefectLine(request->ExposureLine, request->ExposureStatus, nullptr, nullptr, d->WorkingRowFlags.data(),
                        d->WorkingColumnFlags.data());
    MarkAecLines(request->AecLines, nullptr, nullptr, d->WorkingRowFlags.data(), d->WorkingColumnFlags.data());
    BadLineKernel(request->Frame, d->WorkingRowFlags.data(), d->WorkingColumnFlags.data(), Width, Height,
                  static_cast<uint8_t>(BitDepth), ConvertedMargins(), Config_->GridLine.GrSpecialBadLinesMethod);
    // The frame's lines must not reach the next frame through the working flags.
    d->RestoreLineFlags();
}

void CCalibrationMethods::RestoreDefectCorrectionData()
{
    if (Defect != nullptr)
        Defect->Restore();
}

// The old record is released before the size check, so callers must not hold pointers to it across
// this call, even one that fails. The second parameter is ignored.
int32_t CCalibrationMethods::CreateDefectCorrectionData(bool withLinePairs, bool /*zero*/)
{
    ReleaseDefectData();
    if (Width < 1 || Height < 1)
        return ErrInvalidArgument;
    // Every array is made zero-filled.
    auto d = std::make_unique<DefectCorrectionData>();
    // Widened before the multiplication, so w * h is computed in size_t; 50000 by 50000 is
    // 2,500,000,000, beyond a 32-bit int.
    const size_t w = static_cast<size_t>(Width);
    const size_t h = static_cast<size_t>(Height);
    d->TemplateMap.assign(w * h, 0);
    d->WorkingMap.assign(w * h, 0);
    d->TemplateRowFlags.assign(h, 0);
    d->WorkingRowFlags.assign(h, 0);
    d->TemplateColumnFlags.assign(w, 0);
    d->LowerColumnFlags.assign(w, 0);
    d->WorkingColumnFlags.assign(w, 0);
    if (withLinePairs) {
        // One entry per column and per row plus two: 3000 by 4000 gives 7002. Without line pairs
        // both arrays stay empty.
        d->LinePairs.assign(w + 2 + h, LinePairEntry{});
        d->WorkingLinePairs.assign(w + 2 + h, LinePairEntry{});
    }
    d->Width = Width;
    d->Height = Height;
    // Points into the configuration, which must therefore outlive the record; later changes to the
    // margins show through it.
    d->Margins = &Config_->NonFullField.NffDummyInFrame;
    d->ChamferLength = Config_->ChamferingLength;
    Defect = std::move(d);
    return ErrOk;
}

// Gives null when there is no record or it does not fit the current size, so callers must test the
// result. Ownership stays with Defect, and the pointer ends with that record.
DefectCorrectionData* CCalibrationMethods::UsableDefectData()
{
    return Defect != nullptr && Defect->Fits(Width, Height) ? Defect.get() : nullptr;
}

// The classifier regrouped with the frame's lines takes precedence over the template's, but only
// while a template classifier exists; otherwise the result is null.
CClusterDefect* CCalibrationMethods::ActiveClusterClassifier()
{
    if (ClusterClassifier == nullptr)
        return nullptr;
    DefectCorrectionData* d = UsableDefectData();
    if (d != nullptr && d->MarkedClusters != nullptr)
        return d->MarkedClusters.get();
    return ClusterClassifier.get();
}

// Prepares the cluster repair from the template map. Methods 1 and above fail without a usable
// record; method 0 or below needs no clusters and succeeds at once.
bool CCalibrationMethods::SetUpDefectClusters()
{
    DefectCorrectionData* d = UsableDefectData();
    const DefectConfig& c = Config_->Defect;
    if (DefectMethod == 1) {
        if (d == nullptr)
            return false;
        // The analyser is tied to its frame size, so it is replaced when that changes; otherwise
        // it is reused and only the labels are made anew.
        if (ClusterAnalyser == nullptr || ClusterAnalyser->Width() != Width || ClusterAnalyser->Height() != Height)
            ClusterAnalyser = std::make_unique<DefectClusterAnalyser>(Width, Height);
        return ClusterAnalyser->LabelClusters(d->TemplateMap.data(), Width, Height) == 0;
    }
    if (DefectMethod > 1) {
        if (d == nullptr)
            return false;
        if (ClusterClassifier == nullptr)
            ClusterClassifier = std::make_unique<CClusterDefect>();
        // The regrouped classifier was built from the previous template map, so it must not
        // outlive the new grouping.
        d->MarkedClusters.reset();
        return ClusterClassifier->Init(d->TemplateMap.data(), Width, Height, static_cast<uint32_t>(DefectMethod - 2),
                                       c.ClusterDftWndRadius, c.ClusterDftRangeRadius);
    }
    return true;
}

bool CCalibrationMethods::SetUpLineDetector()
{
    const DefectConfig& c = Config_->Defect;
    if (c.ExtraLineDftMethod <= 0)
        return true;
    if (LineDetector == nullptr)
        LineDetector = std::make_unique<CDefectLineByPointMatching>();
    // Configured methods count from 1 and the detector's from 0, so method 1 passes 0.
    return LineDetector->InitLines(nullptr, Width, Height, static_cast<uint32_t>(c.ExtraLineDftMethod - 1),
                                   c.ExtraLineDftWndRadius, c.ExtraLineDftRangeRadius,
                                   static_cast<uint32_t>(c.ExtraLineDftStepMethod));
}

void CCalibrationMethods::FillLibraryParams(AlgoParams* params) const
{
    if (params == nullptr)
        return;
    AlgoParams& p = *params;
    // Without Fpd, each value read through this helper is 0.
    const auto value = [this](int index) { return Fpd != nullptr ? Fpd->values[index] : 0u; };
    // The pointer refers to Fpd's own string, so the parameters may be used only while that string
    // exists unchanged.
    p.workDirectory = Fpd != nullptr ? Fpd->texts[0].c_str() : nullptr;
    p.extraText = nullptr;
    p.width = static_cast<uint32_t>(std::max(Width, 0));
    p.height = static_cast<uint32_t>(std::max(Height, 0));
    p.productNo = value(FpdParams::kProductNo);
    p.subProductNo = value(FpdParams::kSubProductNo);
    p.reserved1 = 0;
    p.fpdValue2Set = value(2) != 0 ? 1 : 0;
    p.offsetBase = Config_->Base;

    const KeyArea& k = Config_->KeyAreas.GainKeyArea;
    const int32_t fullWidth = ImageRect_.FullWidth;
    const int32_t fullHeight = ImageRect_.FullHeight;
    // Four zeros stand for the whole image. The ends are inclusive: a full width of 3000 gives
    // columns 0 to 2999.
    if (k.BeginX == 0 && k.BeginY == 0 && k.EndX == 0 && k.EndY == 0) {
        p.rectBeginX = 0;
        p.rectBeginY = 0;
        p.rectEndX = fullWidth - 1;
        p.rectEndY = fullHeight - 1;
    } else {
        // The key area is given relative to the image centre and is shifted to an origin at the
        // top left: with a full width of 3000, BeginX -100 becomes 1400.
        p.rectBeginX = k.BeginX + fullWidth / 2;
        p.rectBeginY = k.BeginY + fullHeight / 2;
        p.rectEndX = k.EndX + fullWidth / 2;
        p.rectEndY = k.EndY + fullHeight / 2;
    }
    p.fpdValue16 = value(FpdParams::kValue16);
    p.pga = value(FpdParams::kPga);
    p.sequenceIntervalTime = value(FpdParams::kSequenceIntervalTime);
    // Only the low 16 bits are passed, so the unset value -1 arrives as 65535.
    p.clipValue = static_cast<uint16_t>(ClipValue & 0xFFFFu);
    // Without size data, the remaining fields keep what the caller put there; ApplyDefectByLibrary
    // passes a value-initialised record.
    if (Size == nullptr)
        return;
    using vexa_calib_portable::SizeParams;
    const SizeParams& z = *Size;
    p.fullImageWidth = z[SizeParams::kFullImageWidth];
    p.fullImageHeight = z[SizeParams::kFullImageHeight];
    p.binningMode = z[SizeParams::kBinningMode];
    p.zoomMode = z[SizeParams::kZoomMode];
    p.roiX1 = z[SizeParams::kRoiX1];
    p.roiX2 = z[SizeParams::kRoiX2];
    p.roiY1 = z[SizeParams::kRoiY1];
    p.roiY2 = z[SizeParams::kRoiY2];
    p.combWiseTypeX = z[SizeParams::kCombWiseTypeX];
    p.combWiseTypeY = z[SizeParams::kCombWiseTypeY];
    // The order is left, top, right, bottom.
    p.firstArea[0] = z[SizeParams::kDummyLeft];
    p.firstArea[1] = z[SizeParams::kDummyTop];
    p.firstArea[2] = z[SizeParams::kDummyRight];
    p.firstArea[3] = z[SizeParams::kDummyBottom];
    p.sizeWord21 = z[SizeParams::kRowPartHeight];
    p.areaWords[0] = z[SizeParams::kFirstRowPartHeight];
    p.areaWords[1] = z[23];
    p.areaWords[2] = z[SizeParams::kColumnPartWidth];
    p.areaWords[3] = z[24];
    p.areaWords[4] = z[25];
}
