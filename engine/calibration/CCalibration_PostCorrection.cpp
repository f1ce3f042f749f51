// Post-correction and delivery: the steps over the whole corrected frame, its mean values, the
// automatic stop, the correct-finish statistic and OnCorrectFinished; and the dummy-margin fill.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "engine/calibration/CCalibration.h"
#include "engine/calibration/OperationStep.h"
#include "engine/kernels/ImageStatistics.h"
#include "engine/kernels/Kernels.h"
#include "engine/kernels/LagStep.h"
#include "platform/Text.h"
#include "portable/core/PortableResult.h"

using kernels::BitDepthMaximum;
using kernels::LagStep;
using kernels::LowClipKernel;

using vexa_calib_portable::ToSdkErrorCode;

namespace {} // namespace

// Paints the four margins of the frame with one value. A null frame, a side below 1 or a negative
// margin leaves the frame untouched. Margins larger than the frame are cut down, with top served
// before bottom and left before right.
void CCalibration::FillDummy(uint16_t* frame, uint16_t value, int32_t width, int32_t height, int32_t top,
                             int32_t bottom, int32_t left, int32_t right)
{
    if (frame == nullptr || width < 1 || height < 1 || top < 0 || bottom < 0 || left < 0 || right < 0)
        return;
    // Margins come from calib.ini: each is limited to the frame, so nothing is written outside it.
    top = std::min(top, height);
    // Bottom gets only the rows that top leaves. With height 100, top 70 and bottom 50 it becomes
    // 30, so the two bands meet at row 70 and the side loop below runs over no rows.
    bottom = std::min(bottom, height - top);
    left = std::min(left, width);
    right = std::min(right, width - left);
    const size_t w = static_cast<size_t>(width);
    std::fill(frame, frame + static_cast<size_t>(top) * w, value);
    std::fill(frame + static_cast<size_t>(height - bottom) * w, frame + static_cast<size_t>(height) * w, value);
    // Only the rows between the two bands still need their sides filled: with height 10, top 2 and
    // bottom 3, y runs from 2 to 6.
    for (int32_t y = top; y < height - bottom; ++y) {
        uint16_t* row = frame + static_cast<size_t>(y) * w;
        std::fill(row, row + left, value);
        std::fill(row + (width - right), row + width, value);
    }
}

// Loads a raw 16-bit flat image of exactly the frame's size and lets the library correct the frame
// in place with it. A failure ends as a warning here and is not passed on, so the later finishing
// steps still run. The caller must have checked Library, which is used without a test.
void CCalibration::ApplyFlatImageCalibration(uint16_t* frame)
{
    const size_t n = PixelCount();
    const StepOutcome outcome = RunSteps([&] {
        Log.debug("To apply calibration by flat image.");
        std::vector<uint16_t> flat(n);
        wchar_t name[64];
        // The size is part of the name and there is no extension: a 1024 by 768 frame looks for
        // flat_1024x768.
        std::swprintf(name, sizeof name / sizeof name[0], L"flat_%dx%d", Width, Height);
        const std::string path = platform::WideToUtf8(WorkDirectory + L"Correct/" + name);
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr)
            throw StepFailure(ErrFileOpen);
        // A short file would hand unread pixels to the library: it fails the step like a missing one.
        const size_t got = std::fread(flat.data(), sizeof(uint16_t), n, file);
        // Closed before the length is checked, so that the throw below cannot leave the file open.
        std::fclose(file);
        if (got != n)
            throw StepFailure(ErrFileOpen);
        // The whole "or" test is the condition: OffsetSwPreOffset and OffsetMode1 take the pre
        // value, every other mode the post value.
        const int32_t v = OffsetMode == OffsetSwPreOffset || OffsetMode == OffsetMode1 ? Config.ClippingPreValue
                                                                                       : Config.ClippingPostValue;
        const int32_t r = ToSdkErrorCode(
            Library->GhostCorrect(frame, flat.data(), static_cast<uint32_t>(Width), static_cast<uint32_t>(Height), v));
        CheckStep(r);
        Log.debug("Applied calibration by flat image.");
    });
    if (outcome.code != ErrOk)
        Log.warn("Failed to apply calibration by flat image(error:%d,exception:%s)!", outcome.code,
                 outcome.what.c_str());
}

// The gate of the lag step, shared by FinishCorrection and FinishKeepsFramePixels so that both
// decide alike. An open generation or a frame without offset correction switches the step off,
// whatever the configuration says.
bool CCalibration::DynamicLagRuns()
{
    return HasDynamicLagStep(GetParam(HostParamId::ProductCode, 0)) && Config.EnableDynLag && DynamicLagActive &&
           !LagStateArrays[0].empty() && !LagKeyFrames.empty() && CurrentGenerationKind == GenerationNone &&
           OffsetMode != OffsetNone;
}

// One bit of kDefectBits is enough to open the block. Methods is part of the test because the
// block fills its parameter record through it.
bool CCalibration::LibraryFinishingRuns(uint32_t option) const
{
    return Library && OffsetMode != OffsetNone && (option & kDefectBits) != 0 && Methods;
}

// Answers whether FinishCorrection will leave the pixels as they are, by negating the condition of
// each of its steps; saving step images also counts as a no. A step added or a condition changed
// there needs the same change here. The option must be the one the frame carries as
// ActualCorrectOption.
bool CCalibration::FinishKeepsFramePixels(uint32_t option)
{
    return !DynamicLagRuns() && !SaveStepImages &&
           !(Library && CurrentGenerationKind == GenerationNone && UseFlatImageCalibration()) &&
           LowClippingFloor() == 0 && !DigitalGainApplies() && !LibraryFinishingRuns(option) &&
           !Config.EnableFillDummy && !(Config.EnableFillChamfering && Config.ChamferingLength > 0 && Methods);
}

// Runs the pixel steps in a fixed order, then the means, the automatic stop and the delivery. The
// pixel steps apply only when frame is the buffer of CurrentFrame; another pointer goes straight
// to the later part. An exception skips the remaining pixel steps only, and ok is passed on
// unchanged.
void CCalibration::FinishCorrection(bool ok, uint16_t* frame, ImageInfo* info, int32_t context)
{
    // Lets the code below read and write info without null tests. It is declared at method scope
    // because the pointer is used up to Deliver.
    ImageInfo none{};
    if (info == nullptr)
        info = &none;
    uint16_t* current = CurrentFrame.empty() ? nullptr : CurrentFrame.data();
    const int32_t n = Width * Height;
    const uint16_t maximum = BitDepthMaximum(Is16Bit ? 16 : 14);
    const uint16_t type = static_cast<uint16_t>(info->ImageType);
    // Both marks are taken and reset in one move, before anything can be skipped or throw, so that
    // they never carry over to the next frame.
    const bool clippingFinished = std::exchange(ClippingFinishedFrame, false);
    const BandMeans bandMeans = std::exchange(BandFrameMeans, BandMeans{});
    try {
        if (frame != nullptr && frame == current) {
            // 1. Dynamic lag step.
            if (DynamicLagRuns()) {
                Log.debug("Lag frame#%d", static_cast<int32_t>(info->FrameIndexInGroup));
                // LagStep takes a table of pointers, in the order of LagKeyFrames. They point into
                // the key frames' own buffers, so those vectors must not be resized before the
                // call returns.
                std::vector<double*> history;
                for (std::vector<double>& keyFrame : LagKeyFrames)
                    history.push_back(keyFrame.data());
                LagStep(frame, history.data(), LagStateArrays[0].data(), LagStateArrays[1].data(),
                        LagStateArrays[2].data(), LagStateArrays[3].data(),
                        static_cast<int32_t>(info->FrameIndexInGroup), LagCoefficients.data(), Config.DynLagKeyFrameCnt,
                        Is16Bit ? 16 : 14, n);
            }
            // 2.
            if (SaveStepImages)
                SaveStepImage(frame, L"corrected", type);
            // 3. Flat-image calibration.
            if (Library && CurrentGenerationKind == GenerationNone && UseFlatImageCalibration())
                ApplyFlatImageCalibration(frame);
            // 4. Low clipping, off for a value outside the bit depth's range (with 5, done already
            // when the clipping step ran them).
            const uint16_t floor = clippingFinished ? uint16_t{0} : LowClippingFloor();
            if (floor != 0) {
                LowClipKernel(frame, floor, n);
                if (SaveStepImages)
                    SaveStepImage(frame, L"low_clipping", type);
            }
            // 5. Digital gain.
            if (!clippingFinished && DigitalGainApplies()) {
                Log.debug("To apply digital gain.");
                // Comes after the clip, so the floor applies to the values before the gain.
                DigitalGain->Apply(frame, static_cast<uint64_t>(n));
                Log.debug("Applied digital gain.");
            }
            // 6. Finishing steps of the algorithm library.
            if (LibraryFinishingRuns(info->ActualCorrectOption)) {
                // The parameter block keeps only a pointer to this text, so the string must live
                // as long as the block is in use.
                const std::string workDirectory = platform::WideToUtf8(WorkDirectory);
                vexa_calib_portable::AlgoParams block{};
                Methods->FillLibraryParams(&block);
                // Set after the fill, so that the fill cannot overwrite it.
                block.workDirectory = workDirectory.c_str();
                // PrepareCorrection normally sets the filter up; this covers a frame that arrives
                // without one. The second test is needed because the set-up may yield no filter,
                // and then the step is skipped.
                if (!Library->HasBandpassFilter())
                    Library->InitBandpassFilter(block);
                if (Library->HasBandpassFilter())
                    Library->DoBandpassFilter(frame, info->FrameIndexInGroup);
                // The splice correction and the denoising need a gain bit as well as the defect
                // bit that opened this block.
                if ((info->ActualCorrectOption & kGainBits) != 0) {
                    if (Config.EnableTdiSpliceCorrection) {
                        if (!Library->HasSpliceCorrection())
                            Library->SpliceCorrectionInit(block);
                        // The last argument marks the start of a group: index 0 gives 1, index 5
                        // gives 0.
                        Library->SpliceCorrectionDo(frame, info->FrameIndexInGroup == 0 ? 1 : 0);
                    }
                    if (Config.EnableDenoise)
                        Library->CmosDenoise(frame, static_cast<uint32_t>(Width), static_cast<uint32_t>(Height),
                                             workDirectory);
                }
            }
            // 7. Dummy fill.
            if (Config.EnableFillDummy) {
                const MarginRect& m = Config.NonFullField.NffDummyInFrame;
                // Filled after the clip, the gain and the library steps, so none of them can alter
                // the fill value.
                FillDummy(frame, maximum, Width, Height, m.Top, m.Bottom, m.Left, m.Right);
                if (SaveStepImages)
                    SaveStepImage(frame, L"filldummy", type);
            }
            // 8. Chamfer.
            if (Config.EnableFillChamfering && Config.ChamferingLength > 0 && Methods) {
                Methods->ClearChamfering16(frame);
                if (SaveStepImages)
                    SaveStepImage(frame, L"fill_chamfering", type);
            }
        }
    } catch (const std::exception& e) {
        // A failing step never turns the frame into a failure: it is still delivered.
        Log.warn("Failed to finish correction(exception:%s)!", e.what());
    } catch (...) {
        Log.warn("Failed to finish correction(exception:%s)!", "unknown");
    }

    const bool statistic = Config.TimeStatisticEnabled(TimeCorrectFinish);
    // Without a receiver only the timing is recorded; the means and the automatic stop are
    // skipped.
    if (Callback == nullptr) {
        if (statistic) {
            FrameTimer.End();
            AddTimeStatistic(TimeCorrectFinish, QpcElapsedMs(FrameTimer));
        }
        return;
    }
    const KeyArea& k = Config.KeyAreas.DefKeyArea;
    // With EnableFinalImageAvg off, a nonzero CenterAvgVal that is already in the record is kept;
    // zero counts as not yet computed.
    if (frame != nullptr && (Config.EnableFinalImageAvg || info->CenterAvgVal == 0)) {
        // The one-pass chain summed them already where nothing above changed the frame.
        if (bandMeans.ready && frame == current) {
            // Without an average from the bands, AvgVal keeps its former value while the centre
            // value is still replaced.
            if (bandMeans.withAverage)
                info->AvgVal = bandMeans.average;
            info->CenterAvgVal = bandMeans.center;
        } else {
            StoreFrameMeans(frame, info);
        }
    }
    // All three conditions must hold. With GhostDelayFrames 3 a counter of 2 does not stop and 3
    // does, provided the last frame was not exposed and the host asked for the stop.
    if (ExposureCounter >= Config.GhostDelayFrames && !LastFrameExposed &&
        GetParam(HostParamId::AutoStopSequence, 0) == 1) {
        Log.info("Auto stop SeqAcq.");
        info->AutoStop = 1;
    }
    // The timer ends before Deliver, so the time spent in the host's callback is not counted.
    if (statistic) {
        FrameTimer.End();
        AddTimeStatistic(TimeCorrectFinish, QpcElapsedMs(FrameTimer));
    }
    Log.debug("CenterAvg=%d,AvgVal=%d,[%d,%d],(%d,%d,%d,%d)", info->CenterAvgVal, info->AvgVal, Width, Height, k.BeginX,
              k.BeginY, k.EndX, k.EndY);
    // The size is in bytes, two for each pixel: 1024 by 768 gives 1572864.
    Deliver(ok, frame, static_cast<uint32_t>(n) * 2, info, context);
}
