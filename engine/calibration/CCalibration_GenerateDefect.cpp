// Classic generation of the defect template: preparation with its dose-point flags, the selected
// frame pairs in the defect frames store, reading a stored pair back, and the generation that
// hands the search the store. The merge of the default subset's defect maps into a defect template.
#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <exception>
#include <string>
#include <vector>

#include "engine/calibration/CCalibration.h"
#include "engine/calibration/HostPathBuffer.h"
#include "engine/calibration/OperationStep.h"
#include "engine/kernels/ImageStatistics.h"
#include "engine/kernels/Kernels.h"
#include "generation/DefectFrameStore.h"
#include "generation/DosePointFlags.h"
#include "generation/finddefect/DefectFrames.h"
#include "platform/Text.h"
#include "settings/Utilities.h"

using finddefect::FramesOk;
using finddefect::LoadFindDefectFrames;
using kernels::MeanOfFrame16;
using kernels::MeanOfRoi16;
using kernels::OffsetKernel;

using generation::DefectFramesDirectory;
using generation::DefectFramesHeader;
using generation::DefectSelectionCount;
using generation::SaveDefectFramesPair;
using generation::SetDosePointFlags;
using generation::UpdateDefectFramesPair;

namespace {

// Free space the store needs for each selected pair, in MiB.
constexpr int32_t kStoreMinSpaceMB = 100;

// Built anew for each selection that is stored, so the header carries the host parameters as they
// are at that moment; GetParam is given 0 as its second argument for each of them.
DefectFramesHeader StoreHeader(CCalibration& engine)
{
    DefectFramesHeader header;
    header.ProductCode = static_cast<uint16_t>(engine.GetParam(HostParamId::ProductCode, 0));
    header.BinningMode = static_cast<uint8_t>(engine.GetParam(HostParamId::BinningMode, 0));
    header.Pga = static_cast<uint8_t>(engine.GetParam(HostParamId::Pga, 0));
    return header;
}

} // namespace

// The unit depends on the mode. In paired mode a selection is a single frame, light or dark, so a
// pair takes two; otherwise one selection covers the light frame together with its dark.
// DosePointFlags is sized by this count and indexed in the same unit.
int64_t CCalibration::DefectSelections()
{
    return DefectSelectionCount(ModeValues.DoseCount, ModeValues.FramesOfHighestDose, IsPairedFrameMode());
}

// Starts with all selections cleared. An exception while the flags are allocated is turned into
// ErrOutOfResources here, so the preparation can report it as an ordinary error code.
int CCalibration::InitDosePointFlags()
{
    try {
        Generation.DosePointFlags.assign(static_cast<size_t>(DefectSelections()), 0);
        return ErrOk;
    } catch (const std::exception& e) {
        Log.alarm("Failed to prepare for generation of defect template(error:%d,exception:%s)!", ErrOutOfResources,
                  e.what());
    }
    return ErrOutOfResources;
}

// Has to succeed before frames can be selected, loaded or cleared, because those methods check the
// State and CurrentGenerationKind set here. Both are changed only after the checks and the flag
// allocation, so an error returned by those leaves the preparation unmarked.
int CCalibration::PrepareGenerateDefectTemplate()
{
    static constexpr char kFailure[] = "Failed to prepare for generation of defect template(error:%d)!";
    return Log.Guard("Failed to prepare for generation of defect template(error:%d,exception:%s)!", ErrFailed,
                     [&]() -> int {
                         // Comes before State is read, so the check judges the state that Abort
                         // leaves behind.
                         Abort();
                         if (State != StateReady)
                             return Fail(kFailure, ErrWrongState);
                         if (!HasFreeSpaceFor(Config.Defect.GenDefectTmplMinSpaceMB))
                             return Fail(kFailure, ErrStorage);
                         // The flags of an earlier generation are dropped only once the state and
                         // disk space checks have passed.
                         Generation.ReleaseDosePointFlags();
                         const int r = InitDosePointFlags();
                         if (r != ErrOk)
                             return Fail(kFailure, r);
                         LoadPortableGainTemplate();
                         State = StateGenerationPrepared;
                         CurrentGenerationKind = GenerationDefect;
                         SetParam(HostParamId::DefectFramesDone, 0);
                         const size_t pixels = PixelCount();
                         const uint16_t* preOffset = Methods ? Methods->PreOffsetData() : nullptr;
                         // ReferenceFrame is the dark frame that an unpaired selection stores next
                         // to its light frame. The copy needs both buffers to fit the current
                         // pixel count; if they do not, it is skipped and the preparation still
                         // succeeds.
                         if (OffsetMode == OffsetSwPreOffset && preOffset != nullptr &&
                             Methods->PreOffsetFrame.size() >= pixels && ReferenceFrame.size() == pixels)
                             std::copy(preOffset, preOffset + pixels, ReferenceFrame.begin());
                         Log.info("Prepared for generation of defect template.");
                         return ErrOk;
                     });
}

// The size goes through uint32_t first to avoid sign extension: -2 becomes 4294967294 and not a
// 64-bit value near the maximum. A negative index likewise turns into a large positive one.
int CCalibration::LoadTemporaryDefectData(int32_t index, uint16_t* image, int32_t bytes, ImageInfo* info)
{
    return LoadExistImage(static_cast<uint32_t>(index), image, static_cast<uint64_t>(static_cast<uint32_t>(bytes)),
                          info);
}

// Reads a stored pair back and rebuilds the corrected image from it. The index counts pairs in
// both modes, unlike in SelectLatelyFrameForDefect. The image may be null: the pair is then still
// loaded through the store and its flags are set, but no correction runs and the averages come out
// as 0. The info pointer is required.
int CCalibration::LoadClassicDefectImage(uint32_t index, void* image, uint64_t bytes, ImageInfo* info)
{
    static constexpr char kFailure[] = "Failed to load temporary defect data(error:%d)!";
    if (State != StateGenerationPrepared || CurrentGenerationKind != GenerationDefect)
        return Fail(kFailure, ErrWrongState);
    const uint64_t pixels = static_cast<uint64_t>(Width) * static_cast<uint64_t>(Height);
    // Passing false asks for the number of pairs whatever the mode, to match what the index
    // counts.
    const int64_t pairs = DefectSelectionCount(ModeValues.DoseCount, ModeValues.FramesOfHighestDose, false);
    // The byte count must match the frame exactly, but only when an image is wanted. The INT32_MAX
    // bound keeps the later index + 1 within int32_t.
    if (info == nullptr || (image != nullptr && bytes != pixels * 2) || int64_t{index} >= pairs ||
        index >= static_cast<uint32_t>(INT32_MAX))
        return Fail(kFailure, ErrInvalidArgument);
    // Whatever is thrown below, including the code inside a StepFailure, reaches the caller as
    // ErrFailed.
    try {
        auto* frame = static_cast<uint16_t*>(image);
        std::vector<uint16_t> light(frame != nullptr ? pixels : 0);
        std::vector<uint16_t> dark(light.size());
        const std::wstring store = DefectFramesDirectory(TemplateDirectory);
        // Pairs are numbered from 1 in the store, so index 0 reads pair 1.
        if (LoadFindDefectFrames(frame != nullptr ? light.data() : nullptr, frame != nullptr ? dark.data() : nullptr,
                                 Width, Height, 0, 0, 0, 0, store.c_str(), static_cast<int32_t>(index) + 1, false,
                                 false) != FramesOk)
            throw StepFailure(ErrFailed);
        // Flags are set only after the pair was read. In paired mode a pair owns two neighbouring
        // flags: index 3 reads pair 4 and sets flags 6 and 7. Otherwise index 3 sets flag 3 alone.
        if (IsPairedFrameMode())
            SetDosePointFlags(Generation.DosePointFlags, int64_t{index} * 2, 2, 1);
        else
            SetDosePointFlags(Generation.DosePointFlags, index, 1, 1);
        PublishDefectProgress();
        // Set up front because the log line below prints it even when there is no image to
        // measure.
        info->CenterAvgVal = 0;
        if (frame != nullptr) {
            // Clamped before the cast, so an out-of-range setting stops at 0 or 65535 and does not
            // wrap around.
            const auto base = static_cast<uint16_t>(std::clamp(Config.Base, 0, 65535));
            OffsetKernel(frame, light.data(), dark.data(), nullptr, Is16Bit ? 16 : 14, base,
                         static_cast<int32_t>(pixels));
            // The dark correction is recorded before ApplyGainAndDefect, which receives the same
            // info.
            info->ActualCorrectOption = CorrectPairedDark;
            CheckStep(ApplyGainAndDefect(frame, info));
            const KeyArea& k = Config.KeyAreas.DefKeyArea;
            // Measured after all corrections, so the average describes the image the caller
            // receives and not the stored light frame.
            info->CenterAvgVal = static_cast<uint16_t>(MeanOfRoi16(
                frame, static_cast<uint32_t>(Width), static_cast<uint32_t>(Height), static_cast<uint32_t>(k.BeginX),
                static_cast<uint32_t>(k.BeginY), static_cast<uint32_t>(k.EndX), static_cast<uint32_t>(k.EndY)));
        }
        if (Config.EnableCalcAvgValueOfImage)
            info->AvgVal =
                frame != nullptr ? static_cast<uint16_t>(MeanOfFrame16(frame, static_cast<uint32_t>(pixels))) : 0;
        Log.info("Loaded temporary defect data(ActualCorrectOption:0x%x,CenterAvgVal:%d).", info->ActualCorrectOption,
                 info->CenterAvgVal);
        return ErrOk;
    } catch (const std::exception& e) {
        Log.warn("exception:%s", e.what());
    } catch (...) {
        Log.warn("exception:%s", "");
    }
    return Fail(kFailure, ErrFailed);
}

// Stores the held light frame as one selection and marks it as done. In paired mode the index
// counts single frames, and the held frame is the light or the dark one by turns; otherwise the
// index counts pairs and ReferenceFrame supplies the dark. The flag is set only after the store
// was written, so a failed save does not count as progress.
int CCalibration::SelectLatelyFrameForDefect(int32_t index)
{
    static constexpr char kFailure[] = "Failed to select the lately frame for generation of defect template(error:%d)!";
    static constexpr char kThrown[] =
        "Failed to select the lately frame for generation of defect template(error:%d,exception:%s)!";
    return Log.Guard(kThrown, ErrFailed, [&]() -> int {
        if (State != StateGenerationPrepared || CurrentGenerationKind != GenerationDefect)
            return Fail(kFailure, ErrWrongState);
        const bool paired = IsPairedFrameMode();
        const size_t pixels = PixelCount();
        // Limited by the flags allocated during preparation, so a selection count that has grown
        // since then cannot lead to an index beyond them.
        const int64_t selections = std::min<int64_t>(DefectSelections(), Generation.DosePointFlags.size());
        if (index < 0 || index >= selections || HeldLightFrame.size() != pixels ||
            (!paired && ReferenceFrame.size() != pixels))
            return Fail(kFailure, ErrInvalidArgument);
        if (!HasFreeSpaceFor(kStoreMinSpaceMB))
            return Fail(kFailure, ErrStorage);
        // Even indexes are light frames and odd ones dark. The check for too high pixels applies
        // to light frames only.
        const bool darkOfPair = paired && index % 2 == 1;
        if (!darkOfPair) {
            const int r = CheckTooHighPixels(HeldLightFrame.data());
            if (r != ErrOk)
                return Fail(kFailure, r);
        }
        uint16_t* light = HeldLightFrame.data();
        const std::wstring store = DefectFramesDirectory(TemplateDirectory);
        int32_t saved = ErrOk;
        if (!paired) {
            // The step runs on the frame buffers before they are saved, so the store receives its
            // result. Here light and dark both pass through it; in paired mode each frame does so
            // at its own selection.
            if (Config.OdmlEnableWhenGenDefect) {
                Log.info("OD_ML defect.");
                ApplyOdmlStep(light, false);
                ApplyOdmlStep(ReferenceFrame.data(), false);
                Log.info("~OD_ML defect.");
            }
            saved = SaveDefectFramesPair(store, int64_t{index} + 1, StoreHeader(*this), Width, Height, light,
                                         ReferenceFrame.data());
        } else {
            if (Config.OdmlEnableWhenGenDefect) {
                Log.info("OD_ML defect.");
                ApplyOdmlStep(light, false);
                Log.info("~OD_ML defect.");
            }
            // Writes one half of a pair. Index 5 gives pair 5 / 2 + 1 = 3 and half 5 % 2 = 1, the
            // dark frame of the third pair, which LoadClassicDefectImage reads back with index 2.
            saved = UpdateDefectFramesPair(store, index / 2 + 1, StoreHeader(*this), Width, Height,
                                           static_cast<uint32_t>(index % 2), light);
        }
        // No exception occurred here; the message with an exception field is reused with an empty
        // text, and the store's own code is returned unchanged.
        if (saved != ErrOk) {
            Log.alarm(kThrown, saved, "");
            return saved;
        }
        SetDosePointFlags(Generation.DosePointFlags, index, 1, 1);
        PublishDefectProgress();
        Log.info("Selected the lately frame for generation of defect template.");
        return ErrOk;
    });
}

// Makes a dose point count as not selected again. Only flags change here; the store is not
// touched. It exists for paired mode alone, where the index names a dose point and not a frame or
// a pair.
int CCalibration::ClearDefectDosePoint(int32_t index)
{
    static constexpr char kFailure[] = "Failed to clear the dose point(error:%d)!";
    if (State != StateGenerationPrepared || CurrentGenerationKind != GenerationDefect || !IsPairedFrameMode())
        return Fail(kFailure, ErrWrongState);
    const int32_t doses = ModeValues.DoseCount;
    if (index < 0 || index >= doses)
        return Fail(kFailure, ErrInvalidArgument);
    // A dose point but the last is one pair; the last holds the frames of the highest dose.
    const int64_t count = index == doses - 1 ? int64_t{2} * ModeValues.FramesOfHighestDose : 2;
    // Earlier dose points take two flags each, so the start is index * 2. With 5 doses and 4
    // frames of the highest dose, index 1 clears flags 2 and 3, while index 4 clears the 8 flags
    // from 8 to 15. A range that SetDosePointFlags refuses is reported as an invalid argument.
    if (!SetDosePointFlags(Generation.DosePointFlags, int64_t{index} * 2, count, 0))
        return Fail(kFailure, ErrInvalidArgument);
    PublishDefectProgress();
    Log.info("Cleared the dose point#%d.", index);
    return ErrOk;
}

// The search itself is done by FindDefectPoints; this wrapper logs its result and passes its error
// code on.
int CCalibration::GenerateDefectTemplate()
{
    return Log.Guard("Failed to generate defect template(error:%d,exception:%s)!", ErrFailed, [&]() -> int {
        const int r = FindDefectPoints();
        if (r != ErrOk)
            return Fail("Failed to generate defect template(error:%d)!", r);
        Log.info("Generated defect template.");
        return ErrOk;
    });
}

// The path is both input and output: it names an existing path on entry and receives the merged
// one on return, so the buffer must be writable for its full length. Any state but the
// uninitialized one will do, as no generation has to be prepared.
int CCalibration::MergeDefectTemplates(wchar_t* path, uint32_t* defectCount)
{
    static constexpr char kFailure[] = "Failed to merge defect templates(error:%d)!";
    return Log.Guard("Failed to merge defect templates(error:%d,exception:%s)!", ErrFailed, [&]() -> int {
        if (State == StateUninitialized || !Methods)
            return Fail(kFailure, ErrWrongState);
        // The host's buffer holds 512 characters; a text without a terminator in them is refused.
        if (path == nullptr || defectCount == nullptr || wmemchr(path, L'\0', kHostPathLong) == nullptr)
            return Fail(kFailure, ErrInvalidArgument);
        // A copy is used because the merge can change the path, and the host's buffer is written
        // only afterwards.
        std::wstring merged(path);
        if (!PathExists(merged))
            return Fail(kFailure, ErrFileNotExist);
        bool factory = false;
        bool useredit = false;
        const int merge = Methods->MergeDefectTemplates(merged, WorkDirectory, defectCount, &factory, &useredit);
        // Called for its log entry only. The flow goes on, so the path is still handed back to the
        // host, and the merge code is returned at the end unless the copy fails first.
        if (merge != ErrOk)
            Fail(kFailure, merge);
        const int copied = CopyToHostPath(path, kHostPathLong, merged);
        if (copied != ErrOk)
            return Fail(kFailure, copied);
        const std::string text = platform::WideToUtf8(merged);
        // With neither source merged the log reports a skip. With only factory set, the text reads
        // "Merged defect/factory templates".
        if (!factory && !useredit)
            Log.info("Skip to merge defect template '%s'.", text.c_str());
        else
            Log.info("Merged defect%s%s templates to '%s'.", factory ? "/factory" : "", useredit ? "/user-edit" : "",
                     text.c_str());
        // A merge that failed is not reported as success.
        return merge;
    });
}
