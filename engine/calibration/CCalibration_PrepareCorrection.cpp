// Preparation of the correction road: the templates the correction options ask for are loaded (and
// the ones no longer asked for unloaded), OD_ML and the library's splice and band-pass steps are set
// up, and the options become the prepared option. A failure undoes the loads of this call only.
#include <string>

#include "engine/calibration/CCalibration.h"
#include "engine/calibration/OperationStep.h"
#include "filters/odml/Odml.h"
#include "platform/Clock.h"
#include "platform/Text.h"
#include "platform/ThreadPriority.h"
#include "settings/Utilities.h"

using vexa_calib_portable::AlgoParams;
using vexa_calib_portable::ApplyOptions;
using vexa_calib_portable::ToSdkErrorCode;

namespace {

// The apply options of a preparation: the factory items the second option word asks for.
ApplyOptions ApplyOptionsOf(uint32_t option2)
{
    // The bits are mapped one by one because they do not move by a common shift: 0x18 becomes 0x50
    // and 0x38 becomes 0xD0. Bit 0x4 is not used here; PrepareCorrection reads it to switch off
    // the optional defect load.
    uint64_t items = 0;
    if ((option2 & 0x8) != 0)
        items |= 0x10;
    if ((option2 & 0x10) != 0)
        items |= 0x40;
    if ((option2 & 0x20) != 0)
        items |= 0x80;
    ApplyOptions options;
    options.SetItemMask(items);
    return options;
}

} // namespace

// Loads first and unloads last. The order matters: the modes settle the configuration, the offset
// mode decides about the lag template, and the library steps need both the offset mode and the
// option bits. Without unloadAllFirst, templates already present are reused where they still fit.
int CCalibration::PrepareCorrection(uint32_t correctOption, uint32_t option2, bool unloadAllFirst)
{
    const uint32_t mask = correctOption;
    Log.info("To prepare correction(0x%08x,0x%08x,%d).", mask, option2, unloadAllFirst ? 1 : 0);
    // Comes before the state test, so the test sees the state that Abort leaves behind. A refused
    // call has therefore aborted as well.
    Abort();
    if (State != StateReady || !Methods)
        return Fail("Failed to prepare correction(error:%d)!", ErrWrongState);

    // What this call loaded, so that a failure undoes exactly that.
    struct {
        bool preOffset = false;
        bool gain = false;
        bool defect = false;
        bool grid = false;
        bool splice = false;
        bool bandpass = false;
    } loaded;
    const StepOutcome outcome = RunSteps([&] {
        PerfTimer timer;
        timer.Frequency = static_cast<int64_t>(platform::PerfFrequency());
        timer.Begin();

        // Must come before Config is read below, since it may load the configuration again.
        RefreshAcquisitionModes();
        InitGenerationProgress();
        // Stays false until the grid template is loaded, so a failure on the way never leaves it
        // set.
        Config.GridRemovalReady = false;
        // Needs both a defect bit and the host's request. When set, it makes the defect template
        // mandatory below.
        GridRemovalPreProcess = (mask & kDefectBits) != 0 && GetParam(HostParamId::GridRemovalPreProcess, 0) == 1;
        if (Config.EnableHighestThreadPriority) {
            const int refused = platform::RaiseCurrentThreadToHighestNormalPriority();
            // A refusal does not stop the preparation, and the flag keeps the warning from being
            // repeated at each call.
            if (refused != 0 && !PriorityRefusalLogged) {
                PriorityRefusalLogged = true;
                Log.warn("Failed to raise the thread priority(error:%d)!", refused);
            }
        }

        // Before the portable loads, so that the factory set loaded below stays.
        if (unloadAllFirst)
            UnloadAllTemplates();
        const ApplyOptions options = ApplyOptionsOf(option2);
        CheckStep(PrepareImageCalibration(options));
        CheckStep(Methods->ResolveTemplateDirectory(mask, Fpd.get(), Size.get(), Library.get()));
        CheckStep(LoadPortableTemplates(options));
        if (Library && Config.SpliceGain.EnableSpliceGain) {
            AlgoParams params = LibraryParams();
            CheckStep(ToSdkErrorCode(Library->SpliceGainInit(params)));
        }

        // Released even when it is not wanted any more, and before a new set-up because the
        // margins may have changed its size.
        ReleaseOdml();
        if (OdmlWanted()) {
            Log.info("Enable OD_ML.");
            // Exactly the area inside the non-full-field margins that the frame road hands over.
            const MarginRect& m = Config.NonFullField.NffDummyInFrame;
            // The size is the frame less its margins: width 1000 with left and right 10 gives 980.
            InitOdml(&Config.Odml, Width - m.Left - m.Right, Height - m.Top - m.Bottom);
        }

        if ((mask & CorrectSwPreOffset) != 0) {
            // OffsetMode still holds the mode of the previous preparation here. Offset data kept
            // under another mode is loaded again, so the new mode must not be assigned before this
            // test.
            if (Methods->OffsetData() == nullptr || OffsetMode != OffsetSwPreOffset) {
                // Marked before the load, so that a load which fails partway is undone too. A
                // template that was already there stays unmarked and survives a failure.
                loaded.preOffset = true;
                CheckStep(LoadPreOffsetTemplate(nullptr));
            }
            OffsetMode = OffsetSwPreOffset;
        } else {
            // The first match wins: paired dark comes before mode 1, and mode 1 before mode 2.
            // CorrectSwPreOffset, tested above, beats them all.
            OffsetMode = (mask & CorrectPairedDark) != 0    ? OffsetPairedDark
                         : (mask & CorrectOffsetMode1) != 0 ? OffsetMode1
                         : (mask & CorrectOffsetMode2) != 0 ? OffsetMode2
                                                            : OffsetNone;
        }

        // Needs the final OffsetMode, because a lag template is accepted only together with
        // OffsetSwPreOffset.
        PrepareLagTemplate();

        if ((mask & CorrectSwGain) != 0 && !Methods->HasGainData()) {
            loaded.gain = true;
            CheckStep(LoadGainTemplate());
        }
        CheckStep(InitDigitalGain(mask));

        // Required means that a failed load fails the preparation; optional means that its result
        // is ignored. A mask with just CorrectSwGain and option2 0 takes the optional way if
        // EnableSpliceDefect is on and DefectMethod is not 0.
        const bool defectRequired = (mask & (CorrectSwDefect | CorrectGridRemoval)) != 0 || GridRemovalPreProcess;
        const bool defectOptional = !defectRequired && (option2 & 0x4) == 0 && ModeValues.EnableSpliceDefect &&
                                    ModeValues.DefectMethod != 0 && mask != 0;
        if ((defectRequired || defectOptional) && Methods->DefectData() == nullptr) {
            loaded.defect = true;
            const int r = LoadDefectTemplates();
            if (defectRequired)
                CheckStep(r);
        }

        // Gives the modes that loaded no offset of their own a default one. With mask 0 nothing is
        // corrected, so none is needed.
        if (Methods->OffsetData() == nullptr && mask != 0) {
            loaded.preOffset = true;
            const int r = LoadDefaultPreOffsetTemplate();
            if (r != ErrOk) {
                // The missing default is an error only for paired dark with ghost correction
                // enabled and both gain and defect data present. In other cases it is just a
                // warning.
                if (Config.EnableGhost && OffsetMode == OffsetPairedDark && Methods->HasGainData() &&
                    Methods->DefectData() != nullptr)
                    CheckStep(r);
                Log.warn("Failed to load default pre-offset template.");
            }
        }

        if ((mask & CorrectGridRemoval) != 0) {
            loaded.grid = true;
            CheckStep(LoadGridTemplate());
            Config.GridRemovalReady = true;
        }

        const bool gainAsked = (mask & kGainBits) != 0;
        const bool defectAsked = (mask & kDefectBits) != 0;
        // Done here so that the first frame does not have to: FinishCorrection sets up the splice
        // and band-pass steps itself if they are still missing.
        if (Library && Config.EnableTdiSpliceCorrection && OffsetMode != OffsetNone && gainAsked && defectAsked &&
            !Library->HasSpliceCorrection()) {
            loaded.splice = true;
            Library->SpliceCorrectionInit(LibraryParams());
        }
        if (Library && OffsetMode != OffsetNone && defectAsked && !Library->HasBandpassFilter()) {
            loaded.bandpass = true;
            Library->InitBandpassFilter(LibraryParams());
        }

        // The unloads wait until the checked steps are through, so a failure above leaves the
        // templates of the former option in place, unless unloadAllFirst removed them.
        if ((mask & CorrectSwGain) == 0)
            UnloadGainTemplate();
        if (!defectRequired && !defectOptional)
            UnloadDefectTemplate();
        // Any nonzero mask keeps the offset data, even without CorrectSwPreOffset, because the
        // default loaded above may be in use.
        if (mask == 0)
            UnloadPreOffsetTemplate();
        if ((mask & CorrectGridRemoval) == 0)
            UnloadGridTemplate();
        if (Library && Config.EnableTdiSpliceCorrection && (OffsetMode == OffsetNone || !gainAsked || !defectAsked))
            Library->SpliceCorrectionUninit();
        // The opposite of the set-up condition above; the two must be changed together.
        if (Library && (OffsetMode == OffsetNone || !defectAsked))
            Library->UninitBandpassFilter();

        ReportTimeStatistics(timer);
        // Written last, so a failed preparation does not record its mask here.
        PreparedCorrectOption = mask;
        Log.info("Prepare correction(0x%08x%s).", mask, GridRemovalPreProcess ? " -EnableGridRemovalPreProcess" : "");
    });
    if (outcome.code == ErrOk)
        return ErrOk;
    // An exception during the undoing is swallowed, so that the caller still gets the error that
    // caused the failure.
    try {
        if (loaded.preOffset)
            UnloadPreOffsetTemplate();
        if (loaded.gain)
            UnloadGainTemplate();
        if (loaded.defect)
            UnloadDefectTemplate();
        if (loaded.grid)
            UnloadGridTemplate();
        if (loaded.splice && Library)
            Library->SpliceCorrectionUninit();
        if (loaded.bandpass && Library)
            Library->UninitBandpassFilter();
    } catch (...) {
    }
    Log.alarm("Failed to prepare correction 0x%08x(error:%d,exception:%s)!", mask, outcome.code, outcome.what.c_str());
    return outcome.code;
}

// Derives the four mode flags from the host parameters and brings the configuration in line with
// them. A full reload happens only when a mode whose child setting is enabled has changed;
// otherwise selecting the mode values is enough.
void CCalibration::RefreshAcquisitionModes()
{
    AcquisitionModeFlags& m = Config.Modes;
    const int32_t trigger = GetParam(HostParamId::TriggerMode, 0);
    const int32_t softMfs = GetParam(HostParamId::SoftMfsMode, 0);
    // Only this bit counts: 0x81 is dynamic, 0x01 is not.
    const bool dynamic = (GetParam(HostParamId::ExposureMode, 0) & 0x80) != 0;
    const bool prepAcq2 = trigger == 3 && GetParam(HostParamId::PrepCaptureMode, 0) == 1;
    // At most one of the three trigger modes can be active: trigger 3 excludes both soft modes,
    // and those differ in softMfs.
    const bool mfs = trigger == 2 && softMfs == 1;
    const bool mfsa = trigger == 2 && softMfs == 2;
    // Compares with the stored flags, so it must be worked out before they are overwritten below.
    const bool reload = (m.EnableChildDynamic && dynamic != m.DynamicActive) ||
                        (m.EnableChildPrepAcq2 && prepAcq2 != m.PrepAcq2Active) ||
                        (m.EnableChildSoftMFS && mfs != m.MfsActive) || (m.EnableChildSoftMFSA && mfsa != m.MfsaActive);
    m.DynamicActive = dynamic;
    m.PrepAcq2Active = prepAcq2;
    m.MfsActive = mfs;
    m.MfsaActive = mfsa;
    if (reload)
        LoadConfiguration(nullptr, nullptr);
    else
        SelectModeValues();
}

// An enabled OD_ML is held back only when the NML entry exists in the work directory and the
// permission is given as well; either one alone changes nothing.
bool CCalibration::OdmlWanted()
{
    if (!Config.EnableOdml)
        return false;
    return !(PathExists(WorkDirectory + L"NML") && Permitted(PermissionBits::GhostTest));
}

// Never fails the preparation by an error code: the reason goes into LagTemplateFailure and a
// warning. An empty text after a request means that a template is held.
void CCalibration::PrepareLagTemplate()
{
    LagTemplateRequested = GetParam(HostParamId::LagTemplateRequest, 0) == 1;
    LagTemplateFailure.clear();
    if (!LagTemplateRequested) {
        if (!LagTemplateBuffer.empty() || Methods->LagData() != nullptr) {
            LagTemplateBuffer.clear();
            // Clearing alone keeps the capacity; this asks for the memory to be given back.
            LagTemplateBuffer.shrink_to_fit();
            Methods->ReleaseLagData();
            Log.info("Unloaded lag template.");
        }
        return;
    }
    // The tests run in this order and only the first unmet condition is reported.
    if (!SequenceMode) {
        LagTemplateFailure = "not sequence mode";
    } else if (!Library) {
        LagTemplateFailure = std::string("without ") + vexa_calib_portable::kAlgoLibraryFileName;
    } else if (OffsetMode != OffsetSwPreOffset) {
        LagTemplateFailure = "without SwPreOffset";
    } else if (Methods->LagData() != nullptr) {
        Log.info("Skipped loading lag template(use old one).");
    } else {
        // Two entries for each pixel, all zero: a frame of 1000 by 1000 pixels takes 2000000. A
        // template that is reused skips this, so its buffer is not reset.
        LagTemplateBuffer.assign(2 * PixelCount(), 0);
        const int r = Methods->LoadLagTemplate();
        if (r == ErrOk)
            Log.info("Loaded lag template.");
        else if (r == ErrFileNotExist)
            LagTemplateFailure = "file not exist";
        else if (r == ErrFileNotMatch)
            LagTemplateFailure = "file not match";
        else
            LagTemplateFailure = "error:" + std::to_string(r);
    }
    if (!LagTemplateFailure.empty()) {
        // Also drops a template kept from an earlier preparation, for example when the offset mode
        // no longer allows it.
        Methods->ReleaseLagData();
        Log.warn("Failed to load lag template(%s)!", LagTemplateFailure.c_str());
    }
}

// Used for the set-up calls of PrepareCorrection, which keep the work directory text as filled in.
// FinishCorrection fills its own block and puts a converted path in its place.
AlgoParams CCalibration::LibraryParams()
{
    AlgoParams params{};
    Methods->FillLibraryParams(&params);
    // The record points into the detector record, whose first text is the work directory.
    return params;
}
