// The three searches of the defect generation: the library's light-and-dark map over the stored
// pairs, the library's own search, and the engine's find-defect core with its run parameters and
// grid layouts.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/calibration/CCalibration.h"
#include "engine/calibration/DefectSearchRun.h"
#include "engine/calibration/OperationStep.h"
#include "generation/finddefect/FindDefectCore.h"
#include "generation/finddefect/FindDefectParams.h"
#include "platform/Text.h"
#include "portable/core/TemplateKinds.h"

using finddefect::FindDefectBadInput;
using finddefect::FindDefectDone;
using finddefect::FindDefectNoStorage;
using finddefect::FindDefectPointsCore;
using finddefect::FindDefectRunInputs;
using vexa_calib_portable::ToSdkErrorCode;

namespace {

// A routine of the sequence generators that takes no gain frame either.
constexpr uint32_t kRoutineSequenceDefect = 8;

// A printf pattern that reads the text as it stands.
std::string EscapePercent(const std::string& text)
{
    std::string escaped;
    for (const char c : text) {
        escaped += c;
        // Used on the frames directory, to which "%d.dff" is appended afterwards: "D:/50%x/"
        // becomes "D:/50%%x/", so the appended "%d" stays the one conversion in the pattern.
        if (c == '%')
            escaped += '%';
    }
    return escaped;
}

// Never returns, so callers put it under an if without a return after it. The throw leaves the
// search, and FindDefectPoints then does not reach the marks or SaveDefectTemplate.
[[noreturn]] void FailSearch(CLog& log, int code)
{
    throw StepFailure(log.Fail("Failed to find defect points(error:%d)!", code));
}

// The search writes a gain frame beside the map: gain by defect enabled, no paired frames, and a
// classic defect generation or a generic one of a routine other than the sequence and concise ones.
bool GainFrameWanted(CCalibration& e)
{
    // Both conditions refuse before the routine is looked at, whatever kind of generation is
    // running.
    if (!e.Config.Defect.EnableGenGainByDefect || e.IsPairedFrameMode())
        return false;
    // With a generation request its routine alone decides; CurrentGenerationKind counts when there
    // is no request. Routine 8, for example, gives false even while the kind is GenerationDefect.
    if (e.GenerationCopy) {
        const uint32_t routine = e.GenerationCopy->template_routine;
        return routine != vexa_calib_portable::kRoutineSequenceGainAndDefect && routine != kRoutineSequenceDefect &&
               routine != vexa_calib_portable::kRoutineConciseOffsetGainAndDefect;
    }
    return e.CurrentGenerationKind == GenerationDefect;
}

} // namespace

// Gathers the configuration, the mode values and the host parameters into one input block and
// hands it, with FindDefect and the maps, to the finddefect function of the same name. The result
// comes back as a code rather than a throw; SearchDefectsByCore turns a bad one into a failed
// step.
int CCalibration::PrepareFindDefectParams(uint8_t* maps)
{
    FindDefectRunInputs in;
    in.width = Width;
    in.height = Height;
    in.base = Config.Base;
    // FindDefectPoints has already replaced these counts by those of the request when there is
    // one, so they describe the frames of this run.
    in.doseCount = ModeValues.DoseCount;
    in.highestDoseFrames = ModeValues.FramesOfHighestDose;
    in.enableFullField = Config.EnableFullField;
    const MarginRect& nff = Config.NonFullField.NFFDummy;
    const MarginRect& inFrame = Config.NonFullField.NffDummyInFrame;
    in.nffDummy = {nff.Left, nff.Top, nff.Right, nff.Bottom};
    in.nffInFrame = {inFrame.Left, inFrame.Top, inFrame.Right, inFrame.Bottom};
    in.productCode = GetParam(HostParamId::ProductCode, 0);
    in.permissionBits = static_cast<uint32_t>(GetParam(HostParamId::Permissions, 0));
    in.splitFlag = GetParam(HostParamId::NoDoubleBadLine, 0);
    in.gateGroupHeight = GetParam(HostParamId::RowPartHeight, 0);
    in.partialGateRows = GetParam(HostParamId::FirstRowPartHeight, 0);
    in.fullImageHeight = GetParam(HostParamId::FullImageHeight, 0);
    in.binningMode = GetParam(HostParamId::BinningMode, 0);
    in.zoomMode = GetParam(HostParamId::ZoomMode, 0);
    // The product test binds both alternatives: a product that subtracts no group dark frame gives
    // false whatever the group kind. Trigger mode 5 counts only together with CoreValue2070 equal
    // to 3.
    in.weakCut6FromConfig =
        SubtractsGroupDarkFrame(in.productCode) &&
        (GetImageGroupKind(0) == ImageGroupDarkLight ||
         (GetParam(HostParamId::TriggerMode, 0) == 5 && GetParam(HostParamId::CoreValue2070, 0) == 3));
    in.wantGainFrame = GainFrameWanted(*this);
    in.productCode45 = IsProductCode45();
    in.chamferingLength = Config.ChamferingLength;
    // Taken from ModeValues, like the percent SaveDefectTemplate writes into the header;
    // SearchDefectsByLibraryApi takes the one of Config.Defect.
    in.badLinePercent = ModeValues.MaxBadPointsInLinePercent;
    in.fullGainArea = Config.Defect.EnableFullGainAreaDuringFindingDefect;
    const KeyArea& key = Config.KeyAreas.EffectiveGainKeyArea;
    in.gainKeyArea = {key.BeginX, key.BeginY, key.EndX, key.EndY};

    // The seams become the lines the search takes out of every frame.
    auto seams = std::make_unique<SpliceBoundary>();
    GetSpliceBoundary(seams.get());
    auto lines = std::make_unique<LineSet>();
    // Held to 0..kMaxListEntries: a negative count copies nothing, and a larger one is cut to what
    // the list takes.
    lines->ColumnCount = std::clamp(seams->VerticalCount, 0, LineSet::kMaxListEntries);
    std::copy_n(seams->VerticalColumns, lines->ColumnCount, lines->Columns);
    if (seams->HorizontalFlag != 0) {
        lines->RowCount = 1;
        lines->Rows[0] = seams->HorizontalRow;
    }
    // A borrowed pointer. The local lines owns the set and frees it on return, so the pointer
    // holds for the call below and no longer.
    in.spliceLines = lines.get();
    // The converter passes a rectangle of four values through ConvertRect and captures this, so it
    // may not outlive the engine. Without Methods it stays unset.
    if (Methods)
        in.convert = [this](const std::array<int32_t, 4>& m) {
            std::array<int32_t, 4> out{};
            Methods->ConvertRect(&out[0], &out[1], &out[2], &out[3], m[0], m[1], m[2], m[3], true);
            return out;
        };

    bool gateRowsUnsupported = false;
    // The qualifier is needed: inside this class the bare name would find the member and not the
    // free function. GainWorkBuffer goes along because it must outlive this call; FindDefectPoints
    // releases it at the end of the run.
    const int r = finddefect::PrepareFindDefectParams(FindDefect, maps, in, GainWorkBuffer, &gateRowsUnsupported);
    // Unsupported divider rows cost a warning and no more: r is still ErrOk and the search goes
    // on.
    if (r == ErrOk && gateRowsUnsupported)
        Log.warn(
            "'WeakCut6KeepGateDividerGood' is not supported in this mode(w=%d,h=%d,binning=%d,zoom=%d,exception:%s)",
            Width, Height, in.binningMode, in.zoomMode, "");
    return r;
}

// Reads the stored frames one after another and gives each light and dark pair to the library
// together with the same map. The first unusable file or library error ends the run by a throw, so
// the map is never saved from part of the frames.
void CCalibration::SearchDefectsByLibraryMap(DefectSearchRun& run)
{
    vexa_calib_portable::AlgoParams params{};
    Methods->FillLibraryParams(&params);
    const std::string workDirectory = platform::WideToUtf8(WorkDirectory);
    // params keeps just the pointer, so workDirectory has to stay in scope, unchanged, until the
    // last library call of the loop.
    params.workDirectory = workDirectory.c_str();
    // Two bytes a pixel, widened before the multiplication: 50000 x 50000 x 2 is 5000000000, which
    // no longer fits 32 bits.
    const uint64_t frameBytes = uint64_t{static_cast<uint32_t>(Width)} * static_cast<uint32_t>(Height) * 2;
    // This search runs for the concise routine, whose image count FindDefectPoints has halved: 8
    // images of a group give 4 files, 1.dff to 4.dff, each with one light and one dark frame.
    for (int32_t n = 1; n <= ModeValues.FramesOfHighestDose; ++n) {
        CCommonTemplateFile file;
        const std::wstring path = run.FramesDirectory + std::to_wstring(n) + L".dff";
        // The order matters: the blocks are indexed only once two are known to exist. The size
        // tests make sure the pointers below cover a full frame each; a larger block is accepted.
        const bool whole = file.Load(path) == 0 && file.GetWidth() == Width && file.GetHeight() == Height &&
                           file.GetTypeName() == kTypeNameDefectFrames && file.Blocks().size() >= 2 &&
                           file.Blocks()[0].Size() >= frameBytes && file.Blocks()[1].Size() >= frameBytes;
        if (!whole) {
            Log.alarm("Failed to find defect points while reading image!");
            throw StepFailure(ErrFailed);
        }
        const auto* light = reinterpret_cast<const uint16_t*>(file.Blocks()[0].Data());
        const auto* dark = reinterpret_cast<const uint16_t*>(file.Blocks()[1].Data());
        const int r = ToSdkErrorCode(Library->LightAndDarkGenerateDefectMap(run.Set.Map(), params, light, dark));
        if (r != ErrOk)
            FailSearch(Log, r);
    }
}

// Makes a single library call for the whole run. The frames go in as a file name pattern rather
// than as pixels, and a gain frame may come back beside the map.
void CCalibration::SearchDefectsByLibraryApi(DefectSearchRun& run)
{
    const int32_t doses = ModeValues.DoseCount;
    // One frame for each dose but the last, which has FramesOfHighestDose: 4 doses with 5 frames
    // at the top give 1, 1, 1, 5. back() needs at least one dose, which FindDefectPoints has
    // checked.
    std::vector<int32_t> framesPerDose(static_cast<size_t>(doses), 1);
    framesPerDose.back() = ModeValues.FramesOfHighestDose;
    const std::string workDirectory = platform::WideToUtf8(WorkDirectory);
    const std::string pattern = EscapePercent(platform::WideToUtf8(run.FramesDirectory)) + "%d.dff";

    // The block borrows its pointers: the two strings, the frame counts and the gain frame are
    // locals that must stay unchanged until the call returns.
    vexa_calib_portable::FindDefectApiParams p{};
    p.maps = run.Set.Map();
    p.workDirectory = workDirectory.c_str();
    p.framePattern = pattern.c_str();
    p.dosePointCount = doses;
    p.framesPerDosePoint = framesPerDose.data();
    p.width = Width;
    p.height = Height;
    // Narrowed to one byte, so a value outside 0 to 255 would arrive changed.
    p.maxBadPointsInLinePercent = static_cast<uint8_t>(Config.Defect.MaxBadPointsInLinePercent);
    p.offsetBase = Config.Base;
    p.productNo = GetParam(HostParamId::ProductCode, 0);
    p.subProductNo = GetParam(HostParamId::SubProduct, 0);
    p.fullImageWidth = GetParam(HostParamId::FullImageWidth, 0);
    p.fullImageHeight = GetParam(HostParamId::FullImageHeight, 0);
    p.binningMode = GetParam(HostParamId::BinningMode, 0);
    p.zoomMode = GetParam(HostParamId::ZoomMode, 0);
    p.roiX1 = GetParam(HostParamId::RoiX1, 0);
    p.roiX2 = GetParam(HostParamId::RoiX2, 0);
    p.roiY1 = GetParam(HostParamId::RoiY1, 0);
    p.roiY2 = GetParam(HostParamId::RoiY2, 0);
    p.combWiseTypeX = GetParam(HostParamId::CombWiseTypeX, 0);
    p.combWiseTypeY = GetParam(HostParamId::CombWiseTypeY, 0);
    p.host1011 = GetParam(HostParamId::DummyLeft, 0);
    p.host1009 = GetParam(HostParamId::DummyTop, 0);
    p.host1012 = GetParam(HostParamId::DummyRight, 0);
    p.host1010 = GetParam(HostParamId::DummyBottom, 0);
    p.host1013Set = GetParam(HostParamId::NoDoubleBadLine, 0) != 0 ? 1 : 0;
    // The second argument is 256 here, while PrepareFindDefectParams gives 0 for the same
    // parameter.
    p.host1016 = GetParam(HostParamId::RowPartHeight, 256);
    p.offsetBase2 = Config.Base;

    // Both planes for product 45, whose gain template corrects a second one.
    std::vector<uint16_t> gainFrame;
    if (GainFrameWanted(*this)) {
        try {
            // Running out of memory here is not a failure of the search: the vector stays empty,
            // the library gets a null gain frame, and the defect map is still made.
            gainFrame.assign(PixelCount() * (IsProductCode45() ? 2 : 1), 0);
        } catch (const std::exception& e) {
            Log.warn("exception:%s", e.what());
        }
    }
    p.gainFrame = gainFrame.empty() ? nullptr : gainFrame.data();

    const int r = ToSdkErrorCode(Library->FindDefectApi(&p));
    if (r != ErrOk)
        FailSearch(Log, r);
    // Reached after a successful search only, since FailSearch throws; the frame handed on is the
    // one the library call was given.
    if (!gainFrame.empty())
        GenerateGainTemplateDuringDefect(gainFrame.data());
}

// Runs the engine's own search in a fixed order: parameters into FindDefect, the grid layout if it
// is switched on, then the core over the frames directory. The first step has to stay first,
// because the flags read below and the copy for the layout come from FindDefect.
void CCalibration::SearchDefectsByCore(DefectSearchRun& run)
{
    const int prepared = PrepareFindDefectParams(run.Set.Map());
    if (prepared != ErrOk)
        FailSearch(Log, prepared);
    if (FindDefect.Cfg_EnablePreGridPartition) {
        bool laidOut = false;
        try {
            // The grid file is read into a copy on the heap, and the layout reaches FindDefect
            // through SetUpDefectGridRects, which is not called when the reading fails.
            auto copy = std::make_unique<FindDefectConfig>();
            copy->CopyFrom(FindDefect);
            laidOut = LoadDefectGridIni(
                          *copy, GetParam(HostParamId::FullImageWidth, 0), GetParam(HostParamId::FullImageHeight, 0),
                          GetParam(HostParamId::ColumnPartWidth, 0), GetParam(HostParamId::RowPartHeight, 0),
                          GetParam(HostParamId::FirstRowPartHeight, 0)) &&
                      SetUpDefectGridRects(*copy, FindDefect);
            if (laidOut && FindDefect.Cfg_EnableOutputGridPartition && Permitted(PermissionBits::GhostTest))
                DumpDefectGridRects(FindDefect);
        } catch (const std::bad_alloc&) {
            // Needed although laidOut starts as false: it is already true when the dump of the
            // rectangles runs out of memory. Other exceptions pass up to the caller.
            laidOut = false;
        }
        if (!laidOut) {
            Log.alarm("Failed to find defect points while initializing grid-parts!");
            throw StepFailure(ErrFailed);
        }
    }
    if (FindDefect.Cfg_EnableFullField)
        Log.debug("Enabled and opened full-field feature while generating defect template.");

    const int32_t r = FindDefectPointsCore(run.FramesDirectory.c_str(), FindDefect);
    // Logged before the result is judged, so a failed search leaves its step counts in the log
    // too. Steps with a count of 0 appear only with EnableOuputStepDefectPoints.
    if (Permitted(PermissionBits::GhostTest)) {
        for (int i = 0; i < FindDefectConfig::kStepEntries; ++i)
            if (Config.Defect.EnableOuputStepDefectPoints || FindDefect.StepCounts[i] != 0)
                Log.debug("Flock(%d-%d:%d)", i, FindDefect.StepFrames[i], FindDefect.StepCounts[i]);
    }
    // The core has its own result codes; they are translated here so that the caller of
    // FindDefectPoints sees engine codes. A code not listed becomes ErrPortableOther.
    if (r != FindDefectDone)
        FailSearch(Log, r == FindDefectBadInput    ? ErrInvalidArgument
                        : r == FindDefectNoStorage ? ErrOutOfResources
                                                   : ErrPortableOther);
}
