// Generation of the pre-offset template (frames summed by the frame road, averaged and saved) and of
// the gain template (frames selected per dose point into the store, then the dynamic gain map).
#include <algorithm>
#include <cstdio>
#include <new>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/calibration/CCalibration.h"
#include "engine/calibration/OperationStep.h"
#include "generation/DynamicGainMap.h"
#include "platform/AtomicFile.h"
#include "platform/Text.h"
#include "settings/Utilities.h"
#include "templates/TemplateFiles.h"

using generation::BuildDynamicGainMap;
using generation::DynamicGainMapConfig;
using generation::FrameSumBuffer;
using generation::GainReferenceSettings;
using generation::GenGainFrameStore;
using generation::HeldBackFrame;

// Compares the free space of the template directory with a minimum in megabytes. freeMB starts at
// 0, so if the query leaves it untouched only a minimum of 0 or less passes.
bool CCalibration::HasFreeSpaceFor(int32_t minimumMB)
{
    uint32_t freeMB = 0;
    FreeDiskSpaceMB(freeMB, TemplateDirectory);
    // Both sides are widened to 64 bits because they differ in sign: compared as 32-bit values, a
    // minimum of -1 would turn into 4294967295 instead of letting the check pass.
    return static_cast<int64_t>(freeMB) >= static_cast<int64_t>(minimumMB);
}

// The frame count that the pre-offset sum is filled to. HandlePreOffsetFrame stops at it and
// GeneratePreOffsetTemplate demands it, so both must take the capped value from here: with the raw
// setting, generation could wait for more frames than the sum accepts.
int32_t CCalibration::PreOffsetFramesWanted()
{
    return FrameSumBuffer::CapFrameCount(ModeValues.PreOffsetTotalFrames);
}

// Adds one frame to the running sum, with the dark frame to subtract where that applies. It
// accepts only the prepared state, so the sum behind a template no longer grows once
// GeneratePreOffsetTemplate has succeeded.
int CCalibration::AccumulateFrame(const uint16_t* frame)
{
    if (State != StateGenerationPrepared || !Generation.FrameSum)
        return ErrWrongState;
    if (frame == nullptr)
        return ErrInvalidArgument;
    // The size test belongs to the subtraction because ReferenceFrame is handed over as a bare
    // pointer without a length. If one of the three conditions fails, null is passed instead.
    const bool subtract = GetImageGroupKind(0) == ImageGroupDarkLight &&
                          SubtractsGroupDarkFrame(GetParam(HostParamId::ProductCode, 0)) &&
                          ReferenceFrame.size() == PixelCount();
    return Generation.AccumulateFrame(frame, subtract ? ReferenceFrame.data() : nullptr);
}

// Resets the progress counters and allocates an empty frame sum for HandlePreOffsetFrame to fill.
// The idle-time test stands before Abort, so a call that comes too soon leaves a running operation
// as it is.
int CCalibration::PrepareGeneratePreOffsetTemplate()
{
    static constexpr char kFailure[] = "Failed to prepare for generation of pre-offset template(error:%d)!";
    if (IsWithinIdleTime())
        return Fail(kFailure, ErrTooSoon);
    return Log.Guard(
        "Failed to prepare for generation of pre-offset template(error:%d,exception:%s)!", ErrOutOfResources,
        [&]() -> int {
            Abort();
            // Tested after Abort, so an operation that Abort brings back to StateReady does not
            // block the new one.
            if (State != StateReady)
                return Fail(kFailure, ErrWrongState);
            // Checked before anything is reset or allocated, so a full disk is reported now and
            // not after all frames have been acquired.
            if (!HasFreeSpaceFor(Config.GenPreOffsetTmplMinSpaceMB))
                return Fail(kFailure, ErrStorage);
            // This also picks ModeValues.PreOffsetTotalFrames for the dynamic or the other mode,
            // the value PreOffsetFramesWanted reads when frames arrive.
            InitGenerationProgress();
            Generation.ReleaseFrameSum();
            const int32_t r = Generation.AllocFrameSum(Width, Height);
            if (r != ErrOk)
                return Fail(kFailure, r);
            // Set only after the allocation has succeeded: this state is what lets AccumulateFrame
            // take frames.
            State = StateGenerationPrepared;
            CurrentGenerationKind = GenerationPreOffset;
            Log.info("Prepared for generation of pre-offset template.");
            return ErrOk;
        },
        [&] { Generation.ReleaseFrameSum(); });
}

// Takes one acquired image into the pre-offset sum. Images that are not wanted are passed over and
// still count as success; a bad image or an exception raises the alarm and ends in
// FinishCorrection with false.
void CCalibration::HandlePreOffsetFrame(uint16_t* image, uint32_t bytes, ImageInfo* info, int32_t /*x*/)
{
    int32_t code = ErrOk;
    std::string exceptionText;
    try {
        const bool darkOfGroup = info != nullptr && info->ImageType == ImageTypePairDark;
        // In dark-light groups only the dark image of the pair belongs in an offset, so the light
        // one is skipped. In the other group kinds each image is used.
        if (GetImageGroupKind(0) != ImageGroupDarkLight || darkOfGroup) {
            const FrameSumBuffer* sum = Generation.FrameSum.get();
            // Frames beyond the wanted number are ignored, because GeneratePreOffsetTemplate
            // requires the count to match exactly.
            if (sum != nullptr && sum->FrameCount < PreOffsetFramesWanted()) {
                const size_t pixels = PixelCount();
                // Two bytes per pixel: a 1000 x 1000 detector must deliver exactly 2000000 bytes.
                // CurrentFrame must already have its full size, since the copy below does not grow
                // it.
                if (image == nullptr || bytes != pixels * 2 || CurrentFrame.size() != pixels) {
                    code = ErrInvalidArgument;
                } else {
                    // The OD_ML step and the sum work on this copy, so the caller's image buffer
                    // is not handed to them.
                    std::copy(image, image + pixels, CurrentFrame.begin());
                    if (Config.OdmlEnableWhenGenOffset) {
                        Log.info("OD_ML offset.");
                        ApplyOdmlStep(CurrentFrame.data(), false);
                        Log.info("~OD_ML offset.");
                    }
                    code = AccumulateFrame(CurrentFrame.data());
                    // The published number is read back from the sum, so a refused frame does not
                    // advance the host's progress.
                    if (code == ErrOk)
                        SetParam(HostParamId::PreOffsetFramesDone, Generation.FrameSum->FrameCount);
                }
            }
        }
        if (code == ErrOk) {
            Log.info("Push image(acquired frame of pre-offset template).");
            return;
        }
    } catch (const std::exception& e) {
        code = code == ErrOk ? ErrFailed : code;
        exceptionText = e.what();
    } catch (...) {
        code = code == ErrOk ? ErrFailed : code;
    }
    Log.alarm("Failed to push image for offset generation(error:%d,exception:%s)!", code, exceptionText.c_str());
    FinishCorrection(false, CurrentFrame.data(), info, 0);
}

// Averages the summed frames and saves the result as the offset template. The sum is kept, so the
// call may be repeated in StateTemplateGenerated and averages the same frames again.
int CCalibration::GeneratePreOffsetTemplate()
{
    static constexpr char kFailure[] = "Failed to generate pre-offset template(error:%d)!";
    return Log.Guard("Failed to generate pre-offset template(error:%d,exception:%s)!", ErrFailed, [&]() -> int {
        if ((State != StateGenerationPrepared && State != StateTemplateGenerated) ||
            CurrentGenerationKind != GenerationPreOffset || !Generation.FrameSum)
            return Fail(kFailure, ErrWrongState);
        int32_t frames = PreOffsetFramesWanted();
        // With this trigger mode and single-frame groups one frame is enough, whatever total is
        // configured.
        if (GetParam(HostParamId::TriggerMode, 0) == 1 && GetParam(HostParamId::GroupKindSingleFrame, 0) == 1)
            frames = 1;
        const FrameSumBuffer& sum = *Generation.FrameSum;
        // The count must match exactly: with 8 frames wanted, a sum of 7 is reported as incomplete
        // and nothing is saved.
        if (frames < 1 || sum.FrameCount != frames)
            return Fail(kFailure, ErrGenerationIncomplete);
        std::vector<uint16_t> average(sum.Sums.size());
        if (!sum.Average(average.data(), frames))
            return Fail(kFailure, ErrGenerationIncomplete);
        const int r = SavePreOffsetTemplate(average.data(), static_cast<int32_t>(average.size() * 2), nullptr);
        if (r != ErrOk)
            return Fail(kFailure, r);
        State = StateTemplateGenerated;
        Log.info("Generated pre-offset template.");
        return ErrOk;
    });
}

// Writes 16-bit offset data to the given path, or to the standard template path when path is null.
// The state is tested but not the generation kind, because the gain generation saves its averaged
// dark frames through here as well. Exceptions are logged as warnings and come back as ErrFailed;
// the caller adds its own failure line.
int CCalibration::SavePreOffsetTemplate(const uint16_t* frame, int32_t bytes, const wchar_t* path)
{
    if (State != StateGenerationPrepared && State != StateTemplateGenerated)
        return ErrWrongState;
    if (frame == nullptr || bytes < 1)
        return ErrInvalidArgument;
    try {
        CCommonTemplateFile file(L"offset");
        SetHostHeaderFields(file);
        const int32_t interval = GetParam(HostParamId::SequenceIntervalTime, 0);
        // Frames per second from an interval in milliseconds, by whole-number division: 100 gives
        // 10, 300 gives 3, and anything above 1000 gives 0. An interval of 0 is stored as rate 0
        // to avoid dividing by it.
        file.SetFrameRate(static_cast<uint16_t>(interval == 0 ? 0 : 1000 / interval));
        std::wstring name;
        if (path != nullptr) {
            name = path;
        } else {
            const int32_t r = BuildPreOffsetTemplatePath(&name);
            if (r != ErrOk)
                throw std::runtime_error("no pre-offset template path");
        }
        if (file.SetData(Width, Height, reinterpret_cast<const uint8_t*>(frame), static_cast<uint32_t>(bytes)) != 0)
            throw std::runtime_error("pre-offset template data refused");
        if (file.Save(name, true) != 0)
            throw std::runtime_error("pre-offset template not saved");
        return ErrOk;
    } catch (const std::exception& e) {
        Log.warn("exception:%s", e.what());
    } catch (...) {
        Log.warn("exception:%s", "");
    }
    return ErrFailed;
}

// Replaces the gain store with a new one sized by dose points, frames per point and image size;
// the last argument tells it whether groups bring dark frames. It requires StateReady, so
// PrepareGenerateGainTemplate must call it before moving the state on.
int CCalibration::CreateGenGainData()
{
    if (State != StateReady)
        return ErrWrongState;
    DestoryGenGainData();
    return Generation.CreateGenGainData(ModeValues.MaxGainPoints, ModeValues.MaxGainFramesInPoint, Width, Height,
                                        GetImageGroupKind(0) == ImageGroupDarkLight);
}

// Can be called without a store: the test only keeps the log line from appearing when there is
// nothing to drop.
void CCalibration::DestoryGenGainData()
{
    if (Generation.GainStore)
        Log.debug("DestoryGenGainData.");
    Generation.DestoryGenGainData();
}

// Does no work of its own, as CreateGenGainData has already set up the store. Its ErrOk lets the
// preparation go on.
int CCalibration::AllocGainStoreBuffer()
{
    return ErrOk;
}

// Checks state and disk space, creates an empty gain store and opens the gain generation. Frames
// then enter one at a time through SelectLatelyFrameForGain.
int CCalibration::PrepareGenerateGainTemplate()
{
    static constexpr char kFailure[] = "Failed to prepare for generation of gain template(error:%d)!";
    // The idle time matters here only for dark-light groups, whereas the pre-offset preparation
    // tests it in each mode.
    if (GetImageGroupKind(0) == ImageGroupDarkLight && IsWithinIdleTime())
        return Fail(kFailure, ErrTooSoon);
    return Log.Guard("Failed to prepare for generation of gain template(error:%d,exception:%s)!", ErrOutOfResources,
                     [&]() -> int {
                         Abort();
                         if (State != StateReady)
                             return Fail(kFailure, ErrWrongState);
                         if (!HasFreeSpaceFor(Config.GenGainTmplMinSpaceMB))
                             return Fail(kFailure, ErrStorage);
                         int32_t r = CreateGenGainData();
                         if (r == ErrOk)
                             r = AllocGainStoreBuffer();
                         if (r != ErrOk)
                             return Fail(kFailure, r);
                         LoadPortableGainTemplate();
                         // From here on SelectLatelyFrameForGain accepts frames, so the store must
                         // be in place before this line.
                         State = StateGenerationPrepared;
                         CurrentGenerationKind = GenerationGain;
                         SetParam(HostParamId::GainFramesDone, 0);
                         Log.info("Prepared for generation of gain template.");
                         return ErrOk;
                     });
}

// Keeps a copy of a selected frame on disk under gainframes, named by its running number. A
// standard exception is only logged, so a failed copy does not stop the selection that called it.
void CCalibration::SaveGainFramesFile(const uint16_t* frame, int32_t number)
{
    try {
        const std::wstring directory = TemplateDirectory + L"gainframes/";
        if (!EnsureDirectory(directory))
            throw std::runtime_error("no gainframes directory");
        CCommonTemplateFile file(L"gain frames");
        file.SetProductCode(static_cast<uint16_t>(GetParam(HostParamId::ProductCode, 0)));
        file.SetBinningMode(static_cast<uint8_t>(GetParam(HostParamId::BinningMode, 0)));
        file.SetPga(static_cast<uint8_t>(GetParam(HostParamId::Pga, 0)));
        // Multiplied in 64 bits, so the product of the two dimensions does not overflow a 32-bit
        // int before the cast.
        const uint64_t bytes = static_cast<uint64_t>(Width) * static_cast<uint64_t>(Height) * 2;
        if (file.SetData(Width, Height, reinterpret_cast<const uint8_t*>(frame), static_cast<uint32_t>(bytes)) != 0)
            throw std::runtime_error("gain frame refused");
        if (file.Save(directory + std::to_wstring(number) + L".raw", true) != 0)
            throw std::runtime_error("gain frame not saved");
        Log.info("Saved the lately frame for generation of gain template.");
    } catch (const std::exception& e) {
        Log.info("Failed to save the lately frame for generation of gain template(exception:%s)!", e.what());
    }
}

// Puts the held light frame, and in dark-light groups the matching dark frame, into one slot of
// the gain store. The call also serves as a query, so a positive return value can be a count and
// not an error code.
int CCalibration::SelectLatelyFrameForGain(int32_t dosePoint, int32_t frameIndex)
{
    static constexpr char kFailure[] = "Failed to select the lately frame for generation of gain template(error:%d)!";
    return Log.Guard("Failed to select the lately frame for generation of gain template(error:%d,exception:%s)!",
                     ErrFailed, [&]() -> int {
                         GenGainFrameStore* store = Generation.GainStore.get();
                         if (State != StateGenerationPrepared || CurrentGenerationKind != GenerationGain ||
                             store == nullptr)
                             return Fail(kFailure, ErrWrongState);
                         // The pair (-1, 0) asks for the number of dose points. It must be
                         // answered before the range check, which refuses a negative dosePoint.
                         if (dosePoint == -1 && frameIndex == 0)
                             return store->DosePointCount;
                         // The frame count of the first dose point is used as the limit for all of
                         // them; an empty store gives 0, so each index is refused below.
                         const int32_t frames = store->DosePoints.empty() ? 0 : store->DosePoints[0].FrameCount;
                         const size_t pixels = PixelCount();
                         // Both sizes must equal the current pixel count, since Store receives
                         // bare pointers and no length.
                         if (dosePoint < 0 || dosePoint >= store->DosePointCount || frameIndex < 0 ||
                             frameIndex >= frames || HeldLightFrame.size() != pixels || store->PixelCount != pixels)
                             return Fail(kFailure, ErrInvalidArgument);
                         uint16_t* frame = HeldLightFrame.data();
                         const bool dark = GetImageGroupKind(0) == ImageGroupDarkLight;
                         if (Config.OdmlEnableWhenGenGain) {
                             Log.info("OD_ML gain.");
                             // The step is given the held buffer itself, so what it changes is
                             // also what gets saved and stored below.
                             ApplyOdmlStep(frame, false);
                             Log.info("~OD_ML gain.");
                         }
                         // Frames are numbered in one row across the dose points: with 4 frames
                         // per point, point 2 and frame 1 become 4 * 2 + 1 = 9, saved as 9.raw.
                         SaveGainFramesFile(frame, frames * dosePoint + frameIndex);
                         const uint16_t* darkFrame = nullptr;
                         // Without a dark frame of the right size darkFrame stays null and the
                         // light frame is stored alone.
                         if (dark && ReferenceFrame.size() == pixels) {
                             if (Config.OdmlEnableWhenGenGain) {
                                 Log.info("OD_ML gain.");
                                 ApplyOdmlStep(ReferenceFrame.data(), false);
                                 Log.info("~OD_ML gain.");
                             }
                             darkFrame = ReferenceFrame.data();
                         }
                         store->Store(dosePoint, frameIndex, frame, darkFrame);
                         PublishGainProgress();
                         Log.info("Selected the lately frame for generation of gain template.");
                         return ErrOk;
                     });
}

// Empties one dose point so that its frames can be selected again, then publishes the lower
// counts.
int CCalibration::ClearDosePoint(int32_t index)
{
    static constexpr char kFailure[] = "Failed to clear the dose point(error:%d)!";
    return Log.Guard("Failed to clear the dose point(error:%d,exception:%s)!", ErrFailed, [&]() -> int {
        // Defect generation is sent on before the gain checks, which would refuse it for its kind.
        if (CurrentGenerationKind == GenerationDefect)
            return ClearDefectDosePoint(index);
        GenGainFrameStore* store = Generation.GainStore.get();
        if (State != StateGenerationPrepared || CurrentGenerationKind != GenerationGain || store == nullptr)
            return Fail(kFailure, ErrWrongState);
        if (!store->ClearDosePoint(index))
            return Fail(kFailure, ErrInvalidArgument);
        PublishGainProgress();
        Log.info("Cleared the dose point#%d.", index);
        return ErrOk;
    });
}

// Sets the host's counters from what the store holds at this moment. Because nothing is
// incremented, the numbers stay right when a slot is selected twice or a dose point is cleared.
int CCalibration::PublishGainProgress()
{
    if ((State != StateGenerationPrepared && State != StateTemplateGenerated) ||
        CurrentGenerationKind != GenerationGain || !Generation.GainStore)
        return ErrWrongState;
    SetParam(HostParamId::GainFramesDone, static_cast<int32_t>(Generation.GainStore->AcquiredLightFrames()));
    // In dark-light groups the dark frames are reported through the pre-offset counter, as
    // GenerateGainTemplate may build an offset template from them.
    if (GetImageGroupKind(0) == ImageGroupDarkLight)
        SetParam(HostParamId::PreOffsetFramesDone, static_cast<int32_t>(Generation.GainStore->AcquiredDarkFrames()));
    return ErrOk;
}

// Averages the dark frames of the gain store into an offset template. The caller must have checked
// that the store exists, as it is dereferenced at once. Failures end as warnings, so the gain
// template is still attempted.
void CCalibration::GeneratePreOffsetFromDarkFrames()
{
    try {
        const GenGainFrameStore& store = *Generation.GainStore;
        std::vector<uint16_t> average(store.PixelCount);
        if (!store.AverageDarkFrames(average.data()))
            throw std::runtime_error("no dark frame selected");
        const int r = SavePreOffsetTemplate(average.data(), static_cast<int32_t>(average.size() * 2), nullptr);
        if (r == ErrOk)
            Log.info("Generated pre-offset template.");
        else
            Log.warn("Failed to generate pre-offset template(error:%d)!", r);
    } catch (const std::exception& e) {
        Log.warn("Failed to generate pre-offset template(error:%d,exception:%s)!", ErrFailed, e.what());
    }
}

// Builds the gain map from the stored frames and saves it to the gain template path, with the flat
// image beside it when one is held back. It returns codes and logs only warnings;
// GenerateGainTemplate raises the alarm.
int CCalibration::GenerateDynamicGainMap()
{
    if ((State != StateGenerationPrepared && State != StateTemplateGenerated) ||
        CurrentGenerationKind != GenerationGain || !Generation.GainStore)
        return ErrWrongState;
    DynamicGainMapConfig c = GainReferenceSettings(Config, ModeValues, Width, Height);
    // The order decides: product code 45 gets the extra plane even if the flat image correction is
    // also in use.
    c.HeldBack = IsProductCode45()                  ? HeldBackFrame::ExtraPlane
                 : UseFlatImageCalibrationForward() ? HeldBackFrame::FlatImage
                                                    : HeldBackFrame::None;
    c.BitDepth = Is16Bit ? 16 : 14;
    // std::max guards the cast to unsigned: a stored -1 would otherwise become a huge count. The
    // expected number is the full grid, so 5 points with 10 frames each give 50.
    c.FramesDone = static_cast<uint64_t>(std::max(GetParam(HostParamId::GainFramesDone, 0), 0));
    c.FramesExpected = static_cast<uint64_t>(std::max(ModeValues.MaxGainPoints, 0)) *
                       static_cast<uint64_t>(std::max(ModeValues.MaxGainFramesInPoint, 0));

    CGainTemplateFile file;
    std::vector<uint16_t> flatImage;
    const int32_t r = BuildDynamicGainMap(*Generation.GainStore, c, file, &flatImage);
    // Returned before the try block, so missing frames are reported by the caller alone, without a
    // warning here.
    if (r == ErrGenerationIncomplete)
        return r;
    try {
        // Thrown so that a shortage reported by the builder and one met while saving leave through
        // the same handler with the same code.
        if (r == ErrOutOfResources)
            throw std::bad_alloc();
        CheckStep(r);
        SetHostHeaderFields(file);
        InitKernelParams();
        std::wstring name;
        // The order of the tests matters: Methods is checked before it is used, and the template
        // directory is resolved before the path is asked for.
        if (!Methods ||
            Methods->ResolveTemplateDirectory(PreparedCorrectOption, Fpd.get(), Size.get(), Library.get()) != ErrOk ||
            Methods->GainTemplatePath(&name, true, &TemplateDirectory) != ErrOk)
            throw std::runtime_error("no gain template path");
        if (file.Save(name, true) != 0)
            throw std::runtime_error("gain template not saved");
    } catch (const std::bad_alloc& e) {
        Log.warn("exception:%s", e.what());
        return ErrOutOfResources;
    } catch (const std::exception& e) {
        Log.warn("exception:%s", e.what());
        return ErrFailed;
    }
    // Written after the template it belongs to; a file that cannot be written leaves the old one.
    if (c.HeldBack == HeldBackFrame::FlatImage) {
        wchar_t tail[64];
        // A 1024 x 768 detector gives Correct/flat_1024x768. The 64 characters are enough for two
        // ints of any value.
        std::swprintf(tail, sizeof tail / sizeof tail[0], L"Correct/flat_%dx%d", Width, Height);
        const std::string path = platform::WideToUtf8(WorkDirectory + tail);
        // Only a warning, and ErrOk still follows: the gain template itself is already on disk.
        if (!platform::WriteFileAtomically(path, flatImage.data(), flatImage.size() * sizeof(uint16_t)))
            Log.warn("Failed to write the flat image(%s)!", path.c_str());
    }
    return ErrOk;
}

// Runs the dark-frame offset where it applies, then the gain map. State is not changed on success,
// so further frames can still be selected and the template generated again.
int CCalibration::GenerateGainTemplate()
{
    static constexpr char kFailure[] = "Failed to generate gain template(error:%d)!";
    return Log.Guard("Failed to generate gain template(error:%d,exception:%s)!", ErrFailed, [&]() -> int {
        if ((State != StateGenerationPrepared && State != StateTemplateGenerated) ||
            CurrentGenerationKind != GenerationGain || !Generation.GainStore)
            return Fail(kFailure, ErrWrongState);
        // The offset template is built from the dark frames only for products whose dark frame is
        // not already subtracted within the group.
        if (GetImageGroupKind(0) == ImageGroupDarkLight &&
            !SubtractsGroupDarkFrame(GetParam(HostParamId::ProductCode, 0)))
            GeneratePreOffsetFromDarkFrames();
        const int r = GenerateDynamicGainMap();
        if (r != ErrOk)
            return Fail(kFailure, r);
        Log.info("Generated gain template.");
        return ErrOk;
    });
}
