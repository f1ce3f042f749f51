// The frame handlers of PushImage: ghost dark frames, dark/light frame groups, the default handler
// and its alias, the correction chain they share and the ghost-test recordings.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/calibration/CCalibration.h"
#include "engine/calibration/OperationStep.h"
#include "filters/gridremoval/GridRemoval.h"
#include "settings/IniParser.h"

namespace {

// Ghost-test recordings of every engine of the process are numbered from one counter.
std::atomic<int32_t> g_ghostTestCount{0};

// Bit of the frame's correct option that asks OD_ML to keep the protected values.
constexpr uint32_t kOdmlProtectBit = 0x4;

// A target that is too small is left as it is without an error. The handlers rely on this for
// buffers such as RawLightFrame, which is empty when the clipping method does not need it.
void CopyFrame(std::vector<uint16_t>& to, const uint16_t* from, size_t n)
{
    if (to.size() >= n)
        std::memcpy(to.data(), from, n * sizeof(uint16_t));
}

// The name is appended directly, so the directory must end with a separator: "t/" with L"dark" and
// 3 gives "t/testghost/dark-3.raw".
std::wstring GhostTestPath(const std::wstring& directory, const wchar_t* name, int32_t number)
{
    wchar_t tail[64];
    std::swprintf(tail, sizeof tail / sizeof tail[0], L"testghost/%ls-%d.raw", name, number);
    return directory + tail;
}

} // namespace

// ---- Ghost timing and recordings -------------------------------------------------------------

void CCalibration::UpdateGhostInterval(const ImageInfo* hostInfo)
{
    // Ticks are milliseconds of a wrapping 32-bit clock: the unsigned difference is the interval.
    Config.GhostCurrentInterval =
        PrevLightTick == 0 ? Config.GhostIntervalTime + 1000.0
                           : static_cast<double>(static_cast<uint32_t>(hostInfo->TimeTick - PrevLightTick)) / 1000.0;
    // Stored after the interval is taken. A previous tick of 4294967000 and a new one of 704 give
    // 1000 ticks, or 1.0. A stored 0 stands for no earlier light frame: the interval is then set
    // 1000 beyond GhostIntervalTime, so the handlers' tests do not start the ghost step for that
    // frame.
    PrevLightTick = hostInfo->TimeTick;
}

// Writes the light frame, and the dark one if it is there, under one new number. Callers run
// UpdateGhostInterval first, because the interval written below must be the one that ends at this
// frame.
void CCalibration::RecordGhostLight(const uint16_t* image, uint32_t bytes, const uint16_t* dark)
{
    // fetch_add gives the count before the addition, so the first recording gets number 1.
    const int32_t n = g_ghostTestCount.fetch_add(1) + 1;
    if (dark != nullptr)
        WriteRawFile(dark, static_cast<int32_t>(bytes), GhostTestPath(TemplateDirectory, L"dark", n).c_str());
    WriteRawFile(image, static_cast<int32_t>(bytes), GhostTestPath(TemplateDirectory, L"light", n).c_str());
    // The first recording has none before it, so there is no interval to write.
    if (n <= 1)
        return;
    wchar_t key[64];
    wchar_t value[64];
    // For recording 3 the key is "time2~3", with the interval between lights 2 and 3 as its value.
    std::swprintf(key, sizeof key / sizeof key[0], L"time%d~%d", n - 1, n);
    std::swprintf(value, sizeof value / sizeof value[0], L"%.6f", Config.GhostCurrentInterval);
    const std::wstring ini = TemplateDirectory + L"testghost/time.ini";
    if (!WriteIniValue(L"time", key, value, ini.c_str()))
        Log.warn("Failed to write time item");
}

void CCalibration::RecordGhostDark(const uint16_t* image, uint32_t bytes)
{
    // The count is read and not raised, so a dark frame that follows light-3.raw is written as
    // dark-3.raw.
    WriteRawFile(image, static_cast<int32_t>(bytes),
                 GhostTestPath(TemplateDirectory, L"dark", g_ghostTestCount.load()).c_str());
}

// ---- Ghost dark frames -----------------------------------------------------------------------

void CCalibration::HandleGhostDarkFrame(uint16_t* image, uint32_t, const ImageInfo* info)
{
    const size_t n = PixelCount();
    // GhostFrame is empty while EnableGhost is off, so the size test also skips the frame when the
    // ghost correction is disabled.
    if (!UsesGhostDarkFrames(GetParam(HostParamId::ProductCode, 0)) || GhostFrame.size() < n) {
        Log.info("Skipped ghost dark frame.");
        return;
    }
    const uint16_t* source = image;
    // OD_ML changes its frame in place. Working on the copy in GhostFrame leaves the host's image
    // as it came.
    if (Config.OdmlEnableWhenDark) {
        std::memcpy(GhostFrame.data(), image, n * sizeof(uint16_t));
        Log.info("OD_ML dark.");
        ApplyOdmlStep(GhostFrame.data(), false);
        Log.info("~OD_ML dark.");
        source = GhostFrame.data();
    }
    const double t = static_cast<double>(info->GhostTime);
    const GhostCoefficients& g = Config.Ghost;
    const double pa = g.Values[GhostCoefficients::A][GhostCoefficients::Post];
    const double pb = g.Values[GhostCoefficients::B][GhostCoefficients::Post];
    const double pc = g.Values[GhostCoefficients::C][GhostCoefficients::Post];
    const double pd = g.Values[GhostCoefficients::D][GhostCoefficients::Post];
    // Sum of two exponentials of the ghost time, with the Post coefficients. With A and C equal to
    // 1 and B and D equal to 0 it is 2, and a pixel of 1000 is stored as 500.
    const double d = pc * std::exp(pd * t) + pa * std::exp(pb * t);
    // The divisor comes from calib.ini and the host's time: only a positive finite one scales.
    if (!(d > 0.0) || !std::isfinite(d)) {
        Log.warn("Failed to save ghost dark frame(divisor:%f)!", d);
        return;
    }
    uint16_t* out = GhostFrame.data();
    // After the OD_ML step source and out are the same buffer; this works because each pixel is
    // read before it is written and depends on no other.
    for (size_t i = 0; i < n; ++i) {
        const double v = static_cast<double>(source[i]) / d;
        // A divisor below 1 raises the values: 40000 / 0.5 is 80000 and is held at 65535, as it
        // would not fit 16 bits. Fractions are cut off.
        out[i] = static_cast<uint16_t>(v < 65535.0 ? v : 65535.0);
    }
    Log.info("Saved ghost dark frame.");
}

// ---- The shared correction chain -------------------------------------------------------------

void CCalibration::RunDefectStep(uint16_t* frame, ImageInfo* info)
{
    // GridRemovalPreProcess asks for the line treatment by itself, even for a light frame
    // delivered before its dark one; the other way needs all three conditions.
    const bool gridLines = (Config.GridRemovalReady && info->ImageType != ImageTypeLightBeforeDark &&
                            Config.GridLine.GrEnableSpecialBadLines) ||
                           GridRemovalPreProcess;
    // Without the software defect bit the points are left alone, but the step still runs when the
    // grid lines are wanted.
    const bool skipPoints =
        (static_cast<uint32_t>(GetParam(HostParamId::FrameCorrectOption, 0)) & CorrectSwDefect) == 0;
    if (Methods && Methods->DefectData() != nullptr && (!skipPoints || gridLines))
        CheckStep(ApplyDefect(frame, gridLines, skipPoints, false, info));
}

void CCalibration::RunGridAndLaterSteps(uint16_t* frame, ImageInfo* info)
{
    // A light frame delivered ahead of its dark one gets no grid removal, no OD_ML and no extra
    // line pass.
    if (info->ImageType == ImageTypeLightBeforeDark)
        return;
    const bool defectData = Methods && Methods->DefectData() != nullptr;
    if (Config.GridRemovalReady) {
        // The removal must stay the first operand: with !GridSkipWarned in front, the frames after
        // the first warning would no longer reach it. The flag limits the warning to one.
        if (::ApplyGridRemoval(frame, Width, Height) == GridRemovalResult::OtherSize && !GridSkipWarned) {
            const GridRemovalStatus status = GetGridRemovalStatus();
            Log.warn("Grid removal skipped(frame %dx%d, set up for %dx%d).", Width, Height, status.FrameWidth,
                     status.FrameHeight);
            GridSkipWarned = true;
        }
        // A second defect pass, on the frame the grid removal has worked on. It also runs when the
        // removal was skipped for another size.
        if (defectData)
            ApplyDefectDefault(frame, false, false, false);
    }
    if (Config.EnableOdml) {
        Log.info("OD_ML.");
        ApplyOdmlStep(frame, (info->ActualCorrectOption & kOdmlProtectBit) != 0);
        Log.info("~OD_ML.");
    }
    // Runs after OD_ML. With GridRemovalPreProcess set it waits for the grid removal to be ready;
    // without it the method number alone decides.
    if (defectData && Config.Defect.ExtraLineDftMethod > 0 && (Config.GridRemovalReady || !GridRemovalPreProcess))
        ApplyDefectDefault(frame, false, true, true);
}

void CCalibration::RunClippingStep(uint16_t* frame, ImageInfo* info, bool saveSteps)
{
    // A positive clipping value of the grid settings goes first. Otherwise -1 is passed in place
    // of a value, and only for a frame whose gain correction was applied. With neither, the frame
    // is left unclipped.
    int32_t value = 0;
    if (Config.GridRemovalReady && info->ImageType != ImageTypeLightBeforeDark && Config.GridLine.GrClippingValue > 0)
        value = Config.GridLine.GrClippingValue;
    else if (Config.EnableClipping && (info->ActualCorrectOption & AppliedGain) != 0)
        value = -1;
    else
        return;
    // Low clipping and digital gain follow in the same lane run where nothing between looks at the frame.
    CCalibrationMethods::ClippingFinish finish;
    // finish keeps its defaults when later code still has to look at the frame between the steps,
    // for example to save step images; the call below then clips and does nothing more.
    if (ClippingMayFinishFrame(frame, saveSteps)) {
        finish.floor = LowClippingFloor();
        finish.digitalGain = DigitalGainApplies() ? DigitalGain.get() : nullptr;
    }
    const bool finishes = finish.floor != 0 || finish.digitalGain != nullptr;
    CheckStep(ApplyClippingWith(frame, value, finish));
    // Set after the clipping has passed its check, so a failed call does not mark the frame as
    // finished.
    ClippingFinishedFrame = finishes;
    if (saveSteps)
        SaveStepImage(frame, L"clipping", static_cast<uint16_t>(info->ImageType));
}

void CCalibration::RunOstrelCall(uint16_t* frame, const ImageInfo* info, bool saveSteps)
{
    CheckStep(ApplyOstrel(frame));
    if (saveSteps)
        SaveStepImage(frame, L"g", static_cast<uint16_t>(info->ImageType));
}

void CCalibration::CountExposure(uint16_t* image)
{
    // 0 means that no exposure has ended yet; once started at 1, the counter goes up with each
    // frame.
    if (ExposureCounter > 0)
        ++ExposureCounter;
    bool exposed = false;
    // A failed detection leaves LastFrameExposed as it was, so the end of an exposure can still be
    // seen at the next frame.
    if (DetectExposure(image, &exposed) != ErrOk)
        return;
    // The first unexposed frame after an exposed one restarts the count. With GhostDelayFrames 2,
    // counts 1 to 3 leave the interval alone, count 4 sets it to 1 and count 5 to 2: here the
    // interval is in frames, not in seconds.
    if (LastFrameExposed && !exposed)
        ExposureCounter = 1;
    else if (ExposureCounter > Config.GhostDelayFrames + 1)
        Config.GhostCurrentInterval = ExposureCounter - Config.GhostDelayFrames - 1;
    LastFrameExposed = exposed;
    Log.debug("Frame of %s(counter:%d).", exposed ? "has exposure" : "no exposure", ExposureCounter);
}

void CCalibration::EndHandledFrame(const StepOutcome& outcome, bool deliver, uint16_t* frame, ImageInfo* info)
{
    // A failed frame goes to FinishCorrection even when it was to be held, so the failure is
    // passed on. A frame held without a failure ends here without a delivery.
    if (outcome.code != ErrOk)
        Log.alarm("Failed to push image(exception:%s)!", outcome.what.c_str());
    else if (!deliver)
        return;
    FinishCorrection(outcome.code == ErrOk, frame, info, 0);
}

// ---- Default handler -------------------------------------------------------------------------

void CCalibration::HandleKind2Frame(uint16_t* image, uint32_t bytes, bool saveSteps, bool ghostTest,
                                    const ImageInfo* hostInfo, ImageInfo* info)
{
    HandlePushedFrame(image, bytes, saveSteps, ghostTest, hostInfo, info);
}

// Takes one frame through intake, offset and the steps of the generation kind. LightFrameHeld
// carries the pairing from one call to the next in offset mode OffsetPairedDark: the first call
// holds the light frame, the second brings its dark one. A return inside the steps ends the frame
// early, and deliver then tells EndHandledFrame whether it goes out.
void CCalibration::HandlePushedFrame(uint16_t* image, uint32_t bytes, bool saveSteps, bool ghostTest,
                                     const ImageInfo* hostInfo, ImageInfo* info)
{
    const size_t n = PixelCount();
    uint16_t* frame = CurrentFrame.data();
    // Read before step 2 may change info->ImageType, so the lag image is saved under the type the
    // frame came with.
    const uint16_t type = static_cast<uint16_t>(info->ImageType);
    // The offset step of offset mode 3 reads the host's buffer itself: no copy into the frame first.
    const bool offsetReadsImage = OffsetMode == OffsetSwPreOffset && !LightFrameHeld && CurrentFrame.size() >= n;
    bool deliver = true; // false for a frame that is held or kept by a generation
    const StepOutcome outcome = RunSteps([&] {
        // 1. Intake.
        if (!LightFrameHeld) {
            if (!offsetReadsImage)
                CopyFrame(CurrentFrame, image, n);
            // The raw light is kept for the stage clipping of step 4, which gets it beside the
            // corrected frame.
            if (info->ImageType == ImageTypePairLight)
                CopyFrame(RawLightFrame, image, n);
            if (CurrentGenerationKind == GenerationDefect)
                CopyFrame(HeldLightFrame, image, n);
        } else {
            // A light frame is held, so this one is taken as its dark frame, whatever its type
            // says.
            CopyFrame(ReferenceFrame, image, n);
        }

        // 2. Offset by offset mode. The offset step of a frame read from another buffer runs as the
        // one-pass chain where the later steps allow it (CCalibration_BandRoad.cpp), which then has
        // done steps 3 and 4 up to the clipping.
        bool banded = false;
        auto offsetStep = [&](uint16_t* dark, bool paired, const uint16_t* source) {
            CCalibrationMethods::BandPass band;
            bool repairs = false;
            // PrepareBandRoad is asked only for a frame read from another buffer. A frame already
            // in CurrentFrame goes through the separate steps.
            const bool bandRoad = source != nullptr && PrepareBandRoad(hostInfo, info, saveSteps, band, repairs);
            ApplyOffset(frame, info, saveSteps, dark, paired, source, bandRoad ? &band : nullptr);
            // What counts is whether the offset step really did the one-pass chain, not whether it
            // was offered: otherwise steps 3 and 4 still have to run.
            if (band.done) {
                FinishBandRoad(frame, info, band, repairs);
                banded = true;
            }
        };
        if (OffsetMode == OffsetSwPreOffset) {
            offsetStep(nullptr, false, offsetReadsImage ? image : nullptr);
        } else if (OffsetMode == OffsetPairedDark && !LightFrameHeld) {
            if (info->ImageType == ImageTypePairLight) {
                UpdateGhostInterval(hostInfo);
                if (ghostTest)
                    RecordGhostLight(image, bytes, nullptr);
            }
            // From here on the next pushed frame is taken as the dark one of this pair.
            LightFrameHeld = true;
            CopyFrame(HeldLightFrame, image, n);
            if (Callback != nullptr)
                Callback->OnImageHeld(hostInfo->HostTag, 0);
            // Delivery at once needs the host's wish and no generation in progress; a generation
            // waits for the dark frame in any case.
            if (GetParam(HostParamId::DeliverHeldLightAtOnce, 0) == 0 || CurrentGenerationKind != GenerationNone) {
                Log.info("Push image(acquired light frame and wait for dark frame).");
                deliver = false;
                return;
            }
            // Delivered at once, offset-corrected without its dark frame; most later steps skip it.
            info->ImageType = ImageTypeLightBeforeDark;
            // No source buffer is given, because the intake has already copied the image into
            // CurrentFrame; this also keeps the frame off the one-pass chain.
            ApplyOffset(frame, info, saveSteps, nullptr, false);
        } else if (OffsetMode == OffsetPairedDark) {
            if (ghostTest)
                RecordGhostDark(ReferenceFrame.data(), bytes);
            // Cleared before the offset step, so that a failure there does not make the next light
            // frame pass for a dark one.
            LightFrameHeld = false;
            // The offset step reads the held light frame itself: no copy into the frame first.
            const bool fromHeld =
                CurrentGenerationKind == GenerationNone && HeldLightFrame.size() >= n && CurrentFrame.size() >= n;
            offsetStep(ReferenceFrame.data(), true, fromHeld ? HeldLightFrame.data() : nullptr);
        }

        // 3. By generation kind.
        const int32_t kind = CurrentGenerationKind;
        if (banded) {
            Log.info("Push image.");
        } else if (kind == GenerationPreOffset || kind == GenerationReserved) {
            // The frame of an offset generation is kept and not delivered; apart from the offset
            // above it gets no correction.
            deliver = false;
            return;
        } else if (kind == GenerationNone || kind == GenerationGrid) {
            // 4. Correction.
            const int32_t product = GetParam(HostParamId::ProductCode, 0);
            // Looks at the host's image and not at frame, which the offset step has already
            // changed.
            if (HasOwnExposureCounting(product) && Config.EnableGhost)
                CountExposure(image);
            // A lag step that does not succeed is passed over: the frame goes on without its step
            // image.
            if (LagTemplateRequested && ApplyLag(frame, hostInfo) == ErrOk && saveSteps)
                SaveStepImage(frame, L"lag", type);
            ApplyGain(frame, info, saveSteps);
            if (Config.SpliceGain.EnableSpliceGain && info->ImageType != ImageTypeLightBeforeDark &&
                info->ActualCorrectOption != 0)
                ApplySpliceGain(frame);
            // Reads the host's own info, since the type in info may have been changed in step 2.
            // Such a frame skips the stage clipping, the defect step and the ghost step, and goes
            // on to the grid removal and the final clipping.
            const bool preExposure =
                hostInfo->ImageType == ImageTypePreExposure && GetParam(HostParamId::ExposureMode, 0) == 2;
            if (preExposure) {
                Log.info("Now frame of pre-exposure.");
            } else {
                ApplyStageClipping(frame, RawLightFrame.empty() ? nullptr : RawLightFrame.data(), info, false);
                RunDefectStep(frame, info);
                if (Config.EnableGhost && kind == GenerationNone && Methods && Methods->HasGainData() &&
                    (static_cast<uint32_t>(GetParam(HostParamId::FrameCorrectOption, 0)) & CorrectSwDefect) != 0) {
                    // Says whether the interval means anything for this frame. Products with ghost
                    // dark frames do not use it here, those with their own counting need enough
                    // frames since the exposure, and the others need a light frame corrected with
                    // its dark one.
                    bool intervalTest = false;
                    if (UsesGhostDarkFrames(product))
                        intervalTest = false;
                    else if (HasOwnExposureCounting(product))
                        intervalTest = OffsetMode == OffsetSwPreOffset && ExposureCounter > Config.GhostDelayFrames + 1;
                    else
                        intervalTest = info->ImageType != ImageTypeLightBeforeDark && OffsetMode == OffsetPairedDark;
                    if (intervalTest && Config.GhostCurrentInterval <= Config.GhostIntervalTime) {
                        // ReferenceFrame holds the dark frame of the pair or, for products that
                        // count exposures, the frame stored below at the end of the delay. The
                        // ghost step finds it in GhostFrame.
                        if (GhostFrame.size() >= n && ReferenceFrame.size() >= n)
                            CopyFrame(GhostFrame, ReferenceFrame.data(), n);
                        RunOstrelCall(frame, info, saveSteps);
                    }
                }
                // Delivered now, without the grid removal and the later steps.
                if (kind == GenerationGrid)
                    return;
            }
            RunGridAndLaterSteps(frame, info);
            RunClippingStep(frame, info, saveSteps);
            if (HasOwnExposureCounting(product) && kind == GenerationNone && Config.EnableGhost &&
                ExposureCounter == Config.GhostDelayFrames + 1 && !LastFrameExposed) {
                // With GhostDelayFrames 2 the fully corrected frame at count 3 is stored as the
                // reference; from count 4 on the interval test above can pass and use it.
                PrevLightTick = hostInfo->TimeTick;
                CopyFrame(ReferenceFrame, frame, n);
            }
            Log.info("Push image.");
        } else {
            // 5. A frame of a gain or defect generation.
            if (kind == GenerationGain)
                CopyFrame(HeldLightFrame, frame, n);
            // By now HeldLightFrame holds the offset-corrected frame for a gain generation, but
            // for a defect generation the raw image copied at the intake.
            ApplyGainAndDefect(frame, info);
            Log.info("Push image(acquired frame of gain/defect template).");
        }
    });
    EndHandledFrame(outcome, deliver, frame, info);
}

// ---- Dark/light groups -----------------------------------------------------------------------

void CCalibration::HandleDarkLightGroupFrame(uint16_t* image, uint32_t bytes, bool saveSteps, bool ghostTest,
                                             const ImageInfo* hostInfo, ImageInfo* info)
{
    const size_t n = PixelCount();
    uint16_t* frame = CurrentFrame.data();
    const int32_t kind = CurrentGenerationKind;
    // The dark frame of a group comes first. It waits in ReferenceFrame for the light frame, and
    // the return leaves out EndHandledFrame, so nothing is delivered for it.
    if (info->ImageType == ImageTypePairDark) {
        CopyFrame(ReferenceFrame, image, n);
        // A generation gets the dark frame as it was acquired.
        if (Config.OdmlEnableWhenDark && kind == GenerationNone) {
            Log.info("OD_ML dark.");
            ApplyOdmlStep(ReferenceFrame.data(), false);
            Log.info("~OD_ML dark.");
        }
        Log.info("Push image(acquired dark frame and wait for light frame).");
        return;
    }
    // Other frame types are dropped without a message.
    if (info->ImageType != ImageTypePairLight)
        return;
    bool deliver = true; // false for a frame of a generation that keeps it
    const StepOutcome outcome = RunSteps([&] {
        if (kind == GenerationDefect)
            CopyFrame(HeldLightFrame, image, n);
        CopyFrame(CurrentFrame, image, n);
        // Has to come before the recording and the ghost test, which both read the new interval.
        UpdateGhostInterval(hostInfo);
        // The group's dark frame is used in two offset modes and, during a generation, also in the
        // other modes when neither offset mode bit was prepared. Otherwise no offset step runs
        // here.
        if (OffsetMode == OffsetSwPreOffset || OffsetMode == OffsetPairedDark ||
            (kind != GenerationNone && (PreparedCorrectOption & (CorrectOffsetMode1 | CorrectOffsetMode2)) == 0))
            ApplyOffset(frame, info, saveSteps, ReferenceFrame.data(), false);
        if (kind == GenerationNone || kind == GenerationGrid) {
            // image is still the host's raw light frame, while the dark one is ReferenceFrame,
            // after OD_ML if that was applied; both get the same number.
            if (ghostTest)
                RecordGhostLight(image, bytes, ReferenceFrame.data());
            ApplyGain(frame, info, saveSteps);
            // The raw light is taken from the host's buffer itself, so this handler does not
            // depend on RawLightFrame.
            ApplyStageClipping(frame, image, info, false);
            RunDefectStep(frame, info);
            if (Config.EnableGhost && (OffsetMode == OffsetSwPreOffset || OffsetMode == OffsetPairedDark) && Methods &&
                Methods->HasGainData() &&
                (static_cast<uint32_t>(GetParam(HostParamId::FrameCorrectOption, 0)) & CorrectSwDefect) != 0 &&
                Config.GhostCurrentInterval <= Config.GhostIntervalTime) {
                // The ghost step takes the dark frame of this group; where GhostFrame is too small
                // it runs without the copy.
                if (GhostFrame.size() >= n)
                    CopyFrame(GhostFrame, ReferenceFrame.data(), n);
                RunOstrelCall(frame, info, saveSteps);
            } else {
                Log.info("Push image(acquired light frame, ghost calibration not actived).");
            }
            // A frame of a grid generation is delivered after the defect and ghost steps, without
            // grid removal, as in HandlePushedFrame.
            if (kind != GenerationGrid) {
                RunGridAndLaterSteps(frame, info);
                RunClippingStep(frame, info, saveSteps);
                Log.info("Push image.");
            }
        } else if (kind == GenerationGain || kind == GenerationDefect) {
            if (kind == GenerationGain)
                CopyFrame(HeldLightFrame, frame, n);
            ApplyGainAndDefect(frame, info);
            Log.info("Push image(acquired frame of gain/defect template).");
        } else {
            // The remaining kinds keep the frame; a failure in the steps above is still reported.
            deliver = false;
        }
    });
    EndHandledFrame(outcome, deliver, frame, info);
}
