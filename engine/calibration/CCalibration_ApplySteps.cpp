// The element-wise apply operations of the frame road: offset, gain, lag, Ostrel, clipping, OD_ML and
// splice gain. Each checks its preconditions, times the driver call, logs and hands the pixels to the
// correction methods, the algorithm library or the filter.
#include <algorithm>
#include <cstring>

#include "engine/calibration/CCalibration.h"
#include "engine/calibration/OperationStep.h"
#include "engine/kernels/ImageStatistics.h"
#include "engine/kernels/Kernels.h"
#include "filters/odml/Odml.h"
#include "portable/core/PortableImageInfo.h"
#include "portable/core/PortableResult.h"

using kernels::BitDepthMaximum;
using kernels::MeanOfRoi16;

using vexa_calib_portable::ToSdkErrorCode;

namespace {

const char* OffsetName(bool withGain)
{
    return withGain ? "offset+gain" : "offset";
}

} // namespace

// ---- Offset ----------------------------------------------------------------------------------

void CCalibration::ApplyOffset(uint16_t* frame, ImageInfo* info, bool saveStep, uint16_t* darkFrame, bool paired,
                               const uint16_t* source, CCalibrationMethods::BandPass* band)
{
    // Wherever the step is skipped (or fails before the driver has it) the frame receives the
    // source's pixels as they are; the driver itself does the same on its ways out.
    struct SourceIntake {
        uint16_t* frame;
        const uint16_t* source;
        size_t n;
        void Take()
        {
            // A source that is the frame itself needs no copy, and memcpy must not be given
            // overlapping buffers. A null source means that the frame already holds its pixels.
            if (source != nullptr && source != frame && frame != nullptr)
                std::memcpy(frame, source, n * sizeof(uint16_t));
            // Clearing the source makes a second Take do nothing, so the destructor cannot
            // overwrite corrected pixels after an explicit intake.
            source = nullptr;
        }
        // Covers the early returns below, which therefore need no copy of their own.
        ~SourceIntake() { Take(); }
    } intake{frame, source, PixelCount()};
    if (!RoadReady())
        return;
    // With neither a dark frame nor stored offset data there is no offset to apply, except in the
    // two modes named here, which go on to the driver call regardless.
    if (OffsetMode != OffsetSwPreOffset && OffsetMode != OffsetPairedDark && darkFrame == nullptr &&
        Methods->OffsetData() == nullptr)
        return;
    // The driver corrects frames of its own geometry: a source of another size is copied in here.
    const bool sameGeometry = Methods->Width == Width && Methods->Height == Height;
    const bool withGain = DoOffsetWithGain();
    Log.debug("To apply %s calibration.", OffsetName(withGain));
    PerfTimer timer;
    timer.Begin();
    // After this copy the driver is handed a null source and works on the frame in place.
    if (!sameGeometry)
        intake.Take();
    // From here the driver brings the source in.
    const uint16_t* handed = intake.source;
    // The guard gives up the source before the call. Otherwise its destructor would copy the
    // uncorrected pixels over the driver's result on leaving the function.
    intake.source = nullptr;
    const int32_t r = Methods->ApplyOffset(frame, darkFrame, withGain, info->FramesInterval,
                                           static_cast<int32_t>(info->FrameIndexInGroup), handed, band);
    // A failure leaves as an exception here, while ApplyOffsetSimple returns the code. The flags
    // and the time statistic below then stay untouched.
    if (r != ErrOk) {
        Log.debug("Failed to apply %s calibration(error:%d)!", OffsetName(withGain), r);
        throw StepFailure(r);
    }
    timer.End();
    AddTimeStatistic(TimeDoOffset, QpcElapsedMs(timer));
    // The combined pass did the gain too; without this flag ApplyGain would apply it a second
    // time.
    if (withGain)
        info->ActualCorrectOption |= AppliedGain;
    info->ActualCorrectOption |= paired ? AppliedOffsetPaired : AppliedOffsetUnpaired;
    Log.debug("Applied %s calibration.", OffsetName(withGain));
    if (saveStep)
        SaveStepImage(frame, withGain ? L"offset-gain" : L"offset", static_cast<uint16_t>(info->ImageType));
}

int CCalibration::ApplyOffsetSimple(uint16_t* frame, uint16_t* darkFrame, bool withGain)
{
    // A road that is not ready counts as a skipped step, not as a failure, so the caller gets
    // ErrOk with the frame unchanged. This holds for a null frame too, which is tested only
    // afterwards.
    if (!RoadReady())
        return ErrOk;
    if (frame == nullptr) {
        Log.warn("Failed to apply %s calibration.", OffsetName(withGain));
        return ErrFailed;
    }
    Log.debug("To apply %s calibration.", OffsetName(withGain));
    PerfTimer timer;
    timer.Begin();
    // There is no ImageInfo here, so the interval comes from LastFramesInterval, cut to 16 bits,
    // and -1 stands where the other variant passes the frame's index in its group.
    const int32_t r = Methods->ApplyOffset(frame, darkFrame, withGain, static_cast<uint16_t>(LastFramesInterval), -1);
    if (r != ErrOk) {
        Log.warn("Failed to apply %s calibration(error:%d)!", OffsetName(withGain), r);
        return r;
    }
    timer.End();
    AddTimeStatistic(TimeDoOffset, QpcElapsedMs(timer));
    Log.debug("Applied %s calibration.", OffsetName(withGain));
    return ErrOk;
}

// ---- Gain ------------------------------------------------------------------------------------

void CCalibration::ApplyGain(uint16_t* frame, ImageInfo* info, bool saveStep)
{
    if (!RoadReady())
        return;
    // Returns quietly both for a frame that already has its gain and when there is no gain data;
    // ApplyGainSimple treats missing data as a failure.
    if ((info->ActualCorrectOption & AppliedGain) != 0 || !Methods->HasGainData())
        return;
    Log.debug("To apply gain calibration.");
    PerfTimer timer;
    timer.Begin();
    const int32_t r = Methods->ApplyGain(frame);
    if (r != ErrOk) {
        Log.debug("Failed to apply gain calibration(error:%d)!", r);
        throw StepFailure(r);
    }
    timer.End();
    AddTimeStatistic(TimeDoGain, QpcElapsedMs(timer));
    info->ActualCorrectOption |= AppliedGain;
    Log.debug("Applied gain calibration.");
    if (saveStep)
        SaveStepImage(frame, L"gain", static_cast<uint16_t>(info->ImageType));
}

int CCalibration::ApplyGainSimple(uint16_t* frame)
{
    if (!RoadReady())
        return ErrOk;
    // Without an ImageInfo this variant cannot see whether the gain is already in the pixels. The
    // caller has to make sure that it is called once per frame.
    if (frame == nullptr || !Methods->HasGainData()) {
        Log.warn("Failed to apply gain calibration.");
        return ErrFailed;
    }
    Log.debug("To apply gain calibration.");
    PerfTimer timer;
    timer.Begin();
    const int32_t r = Methods->ApplyGain(frame);
    if (r != ErrOk) {
        Log.warn("Failed to apply gain calibration(error:%d)!", r);
        return r;
    }
    timer.End();
    AddTimeStatistic(TimeDoGain, QpcElapsedMs(timer));
    Log.debug("Applied gain calibration.");
    return ErrOk;
}

// Runs the portable appliers in a fixed order: means, gain, defect, clipping. Either applier may
// be absent, and its step and flag are then left out. A failing applier ends the chain with
// ErrPortableOther, but flags set before it stay, so after a defect failure AppliedGain still
// describes the pixels.
int CCalibration::ApplyGainAndDefect(uint16_t* frame, ImageInfo* info)
{
    if (frame == nullptr || info == nullptr)
        return ErrInvalidArgument;
    // Taken before the gain, so the stored means describe the frame as it came in. With
    // EnableFinalImageAvg set, nothing is stored here.
    if (!Config.EnableFinalImageAvg)
        StoreFrameMeans(frame, info);
    if (PortableGainApplier) {
        const vexa_calib_portable::ApplyTemplateArgs args{};
        if (PortableGainApplier->Apply(frame, &args) != 0)
            return ErrPortableOther;
        Log.debug("Applied gain calibration.");
        info->ActualCorrectOption |= AppliedGain;
    }
    if (PortableDefectApplier) {
        // The converted record lives on this stack frame and args merely points to it, so the
        // pointer is valid no longer than the Apply call.
        vexa_calib_portable::PortableImageInfo portableInfo{};
        vexa_calib_portable::ToPortableImageInfo(&portableInfo, info);
        vexa_calib_portable::ApplyTemplateArgs args{};
        args.info = &portableInfo;
        if (PortableDefectApplier->Apply(frame, &args) != 0)
            return ErrPortableOther;
        Log.debug("Applied defect calibration.");
        info->ActualCorrectOption |= AppliedDefect;
    }
    // Clipping comes last so that the defect repair reads unclipped neighbours. It is tied to the
    // gain applier: with a defect applier alone the frame is not clipped here.
    if (PortableGainApplier && Config.EnableClipping)
        ApplyClipping(frame, 0);
    return ErrOk;
}

void CCalibration::StoreFrameMeans(const uint16_t* frame, ImageInfo* info)
{
    const auto w = static_cast<uint32_t>(Width);
    const auto h = static_cast<uint32_t>(Height);
    // On the lanes of the correction methods when there are any; the same values either way.
    auto mean = [&](uint32_t x1, uint32_t y1, uint32_t x2, uint32_t y2) {
        return Methods ? Methods->MeanOfRegion16(frame, w, h, x1, y1, x2, y2)
                       : MeanOfRoi16(frame, w, h, x1, y1, x2, y2);
    };
    // The corners of a region are inclusive, hence w - 1 and h - 1. For an empty frame the
    // unsigned subtraction would wrap, 0 - 1 giving 4294967295, so the mean is set to 0 without a
    // call.
    if (Config.EnableCalcAvgValueOfImage)
        info->AvgVal = static_cast<uint16_t>(Width < 1 || Height < 1 ? 0 : mean(0, 0, w - 1, h - 1));
    const KeyArea& k = Config.KeyAreas.DefKeyArea;
    // Filled whatever EnableCalcAvgValueOfImage says; that switch governs AvgVal alone.
    info->CenterAvgVal = static_cast<uint16_t>(mean(static_cast<uint32_t>(k.BeginX), static_cast<uint32_t>(k.BeginY),
                                                    static_cast<uint32_t>(k.EndX), static_cast<uint32_t>(k.EndY)));
}

// ---- Lag -------------------------------------------------------------------------------------

int CCalibration::ApplyLag(uint16_t* frame, const ImageInfo* hostInfo)
{
    if (!RoadReady())
        return ErrOk;
    const size_t n = PixelCount();
    // The template buffer must hold two whole frames, because its halves are used in turn below.
    // Everything is checked before the frame or the buffer is touched.
    if (!SequenceMode || LagTemplateBuffer.size() < 2 * n || !Library || Methods->LagData() == nullptr ||
        hostInfo == nullptr || frame == nullptr) {
        // A recorded template failure is the more exact cause, so it is logged in place of the
        // general line.
        if (LagTemplateFailure.empty())
            Log.warn("Failed to apply lag calibration(invalid condition)!");
        else
            Log.warn("Failed to apply lag calibration(invalid template,%s)!", LagTemplateFailure.c_str());
        return ErrLagInvalid;
    }
    Log.debug("To apply lag calibration.");
    const uint32_t index = hostInfo->FrameIndexInGroup;
    uint16_t* odd = LagTemplateBuffer.data();
    uint16_t* even = odd + n;
    // The low bit of the index picks the half that stores this frame; the other half still holds
    // the frame before it. Index 0 goes to even and has no previous frame, index 1 goes to odd and
    // reads frame 0 from even, index 2 overwrites even and reads frame 1 from odd. This relies on
    // frames arriving in index order without gaps.
    uint16_t* kept = (index & 1u) != 0 ? odd : even;
    // Stored before LagCorr gets the frame, so the next frame sees this one as it entered the
    // step, not its lag-corrected pixels.
    std::memcpy(kept, frame, n * sizeof(uint16_t));
    const uint16_t* previous = index == 0 ? nullptr : (kept == odd ? even : odd);
    const int32_t r = ToSdkErrorCode(Library->LagCorr(frame, previous, Methods->LagData(), index == 0,
                                                      static_cast<uint32_t>(Width), static_cast<uint32_t>(Height)));
    if (r != ErrOk)
        Log.warn("Failed to apply lag calibration(error:%d)!", r);
    else
        Log.debug("Applied lag calibration.");
    return r;
}

// ---- Ostrel ----------------------------------------------------------------------------------

int CCalibration::ApplyOstrel(uint16_t* frame)
{
    if (!RoadReady())
        return ErrOk;
    const size_t n = PixelCount();
    // GhostFrame holds two frames back to back. The raw path uses the first half as its residual
    // frame; the path with a pre-offset template hands the first half to ApplyOstrel and uses the
    // second as the residual frame.
    if (frame == nullptr || GhostFrame.size() < 2 * n) {
        Log.warn("Failed to apply Ostrel calibration.");
        return ErrFailed;
    }
    Log.debug("To apply Ostrel calibration.");
    CCalibrationMethods::OstrelParams params;
    params.Model = static_cast<uint16_t>(Config.GhostMethod);
    params.SmoothRadius = static_cast<uint16_t>(Config.GhostSmoothRaidus);
    const GhostCoefficients& g = Config.Ghost;
    // Takes all five coefficients from one column of the table, so values of different columns are
    // never mixed.
    auto useColumn = [&params, &g](GhostCoefficients::Column c) {
        params.A = g.Values[GhostCoefficients::A][c];
        params.B = g.Values[GhostCoefficients::B][c];
        params.C = g.Values[GhostCoefficients::C][c];
        params.D = g.Values[GhostCoefficients::D][c];
        params.K = g.Values[GhostCoefficients::K][c];
    };
    double factor = 0.0;
    uint16_t level = 0;
    const int32_t product = GetParam(HostParamId::ProductCode, 0);
    // These products need no pre-offset template and use the Base column. Own exposure counting
    // decides T: with it T is GhostCurrentInterval, without it GhostSequenceTime.
    if (UsesGhostDarkFrames(product) || HasOwnExposureCounting(product)) {
        params.T =
            HasOwnExposureCounting(product) ? Config.GhostCurrentInterval : static_cast<double>(GhostSequenceTime);
        useColumn(GhostCoefficients::Base);
        params.ResidualFrame = GhostFrame.data();
        Methods->ApplyOstrelRaw(frame, &params, &factor, &level);
    } else {
        // The template is loaded on first need. The pointer is tested again after the load,
        // because a good return code alone does not let the step go on.
        if (Methods->PreOffsetData() == nullptr &&
            (LoadDefaultPreOffsetTemplate() != ErrOk || Methods->PreOffsetData() == nullptr)) {
            Log.warn("Failed to apply Ostrel calibration, for lacking of pre-offset template.");
            return ErrFailed;
        }
        params.T = Config.GhostCurrentInterval;
        if (GetImageGroupKind(0) == ImageGroupDarkLight) {
            useColumn(GhostCoefficients::Base);
        } else {
            const int32_t pga = GetParam(HostParamId::Pga, 0);
            const int32_t delay = GetParam(HostParamId::DelayTime, 0);
            // Post is the fallback, and the two special columns need an exact match. Pga 7 with
            // delay 1000 takes Post_7_1 and with delay 2000 Post_7_2, while pga 7 with delay 1500
            // stays on Post.
            GhostCoefficients::Column column = GhostCoefficients::Post;
            if (pga == 7 && delay == 1000)
                column = GhostCoefficients::Post_7_1;
            else if (pga == 7 && delay == 2000)
                column = GhostCoefficients::Post_7_2;
            useColumn(column);
            Log.debug("pga=%d, delaytime=%d).", pga, delay);
            params.ResidualFrame = GhostFrame.data() + n;
            Methods->ApplyOstrel(frame, &params, GhostFrame.data(), &factor, &level);
        }
    }
    // The time, factor and level are written out only under the GhostTest permission; otherwise
    // the line carries no numbers.
    if (Permitted(PermissionBits::GhostTest))
        Log.debug("Applied Ostrel calibration (t=%.6f, k1=%.6f, v=%d).", params.T, factor, level);
    else
        Log.debug("Applied Ostrel calibration.");
    return ErrOk;
}

// ---- Clipping --------------------------------------------------------------------------------

int CCalibration::ApplyClipping(uint16_t* frame, int32_t value)
{
    // An empty finish asks for the clipping alone.
    return ApplyClippingWith(frame, value, {});
}

int CCalibration::ApplyClippingWith(uint16_t* frame, int32_t value, const CCalibrationMethods::ClippingFinish& finish)
{
    if (!RoadReady())
        return ErrOk;
    if (frame == nullptr) {
        Log.warn("Failed to apply clipping calibration.");
        return ErrFailed;
    }
    // The clip level follows from the offset mode; the value argument is a separate input that
    // goes through to the correction methods as given.
    const int32_t clip = ClippingStepValue();
    Log.debug("To apply clipping calibration (%d).", clip);
    // A finish may carry a digital gain, which is done within the one ApplyClipping call below, so
    // its log lines are written here around that call.
    if (finish.digitalGain != nullptr)
        Log.debug("To apply digital gain.");
    Methods->ApplyClipping(frame, static_cast<uint16_t>(clip), value, finish);
    Log.debug("Applied clipping calibration (%d).", clip);
    if (finish.digitalGain != nullptr)
        Log.debug("Applied digital gain.");
    return ErrOk;
}

int32_t CCalibration::ClippingStepValue() const
{
    // The band road takes its clip value from this method as well, so both roads clip at the same
    // level. A change to the choice of modes affects both.
    return OffsetMode == OffsetMode1 || OffsetMode == OffsetSwPreOffset ? Config.ClippingPreValue
                                                                        : Config.ClippingPostValue;
}

uint16_t CCalibration::LowClippingFloor() const
{
    // Off for a value outside the bit depth's range.
    const int32_t low = Config.LowClippingValue;
    const int32_t maximum = BitDepthMaximum(Is16Bit ? 16 : 14);
    // A result of 0 means no floor. The range test has to precede the cast, since a value such as
    // 65537 would otherwise be cut to 1.
    return Config.EnableLowClipping && low > 0 && low <= maximum ? static_cast<uint16_t>(low) : uint16_t{0};
}

bool CCalibration::DigitalGainApplies()
{
    // The tests run from left to right, so DigitalGain is known to exist when IsEnabled is called.
    // While a generation is running the gain does not apply.
    return GetParam(HostParamId::DigitalGain, 0) != 0 && CurrentGenerationKind == GenerationNone && DigitalGain &&
           DigitalGain->IsEnabled();
}

// Each term rules out a case in which something else needs the frame between the clipping and its
// finish, so a new step placed there needs its own term here. The frame must be CurrentFrame's own
// buffer, and the correction methods must be set up for the same geometry.
bool CCalibration::ClippingMayFinishFrame(const uint16_t* frame, bool saveSteps)
{
    // Between the clipping and the low clipping FinishCorrection may run the dynamic lag step, save
    // step images and apply the flat image; product 58 keeps the clipped frame as its reference.
    return Portable && Fpd && Size && !saveSteps && !SaveStepImages && !CurrentFrame.empty() &&
           frame == CurrentFrame.data() && !DynamicLagActive &&
           !(Library && CurrentGenerationKind == GenerationNone && UseFlatImageCalibration()) &&
           !(Config.EnableGhost && HasOwnExposureCounting(GetParam(HostParamId::ProductCode, 0))) && Methods &&
           Methods->Width == Width && Methods->Height == Height;
}

// Decides by the raw frame but writes to the corrected one: where the raw pixel reached the
// threshold, the corrected pixel is replaced by ClippingPostValue. Both buffers must hold
// PixelCount pixels. Methods other than 1 and 3 do nothing here.
void CCalibration::ApplyStageClipping(uint16_t* frame, const uint16_t* rawFrame, const ImageInfo* info,
                                      bool forceMethod1)
{
    if (!RoadReady())
        return;
    if (frame == nullptr || rawFrame == nullptr || info == nullptr || !Config.EnableClipping)
        return;
    const int32_t method = forceMethod1 ? 1 : Config.ClippingMethod;
    // Method 1 does not ask for an earlier offset step, but leaves sequence gain images alone when
    // no correction is prepared.
    if (method == 1) {
        if (info->ImageType == ImageTypeSequenceGain && PreparedCorrectOption == 0)
            return;
    } else if (method == 3) {
        // Method 3 clips only a frame whose flags show an offset, paired or unpaired.
        if ((info->ActualCorrectOption & (AppliedOffsetUnpaired | AppliedOffsetPaired)) == 0)
            return;
    } else {
        return;
    }
    const uint16_t maximum = BitDepthMaximum(Is16Bit ? 16 : 14);
    const uint16_t value = static_cast<uint16_t>(Config.ClippingPostValue);
    // For these products in binning mode 2 the limit is 65200 instead of the maximum of the bit
    // depth. The comparison includes the limit: a raw pixel of 65200 is replaced, one of 65199
    // keeps its corrected value.
    const uint16_t threshold =
        HasHighClippingThreshold(GetParam(HostParamId::ProductCode, 0)) && GetParam(HostParamId::BinningMode, 0) == 2
            ? uint16_t{65200}
            : maximum;
    Log.debug("To apply clipping calibration(#%d,%d->%d).", method, threshold, value);
    const size_t n = PixelCount();
    // Branch-free select over contiguous arrays: vectorises.
    for (size_t i = 0; i < n; ++i)
        frame[i] = rawFrame[i] >= threshold ? value : frame[i];
    Log.debug("Applied clipping calibration.");
}

// ---- OD_ML -----------------------------------------------------------------------------------

int CCalibration::ApplyOdmlStep(uint16_t* frame, bool protect)
{
    // The step is optional: each way of skipping it returns ErrOk and leaves the frame as it was.
    if (!Portable || !Fpd || !Size || frame == nullptr)
        return ErrOk;
    const MarginRect& m = Config.NonFullField.NffDummyInFrame;
    // The right and bottom margins are limited to what the left and top ones leave, so w and h
    // cannot become negative. With Width 100, Left 70 and Right 50, right becomes 30 and w becomes
    // 0.
    const int32_t left = std::clamp(m.Left, 0, Width);
    const int32_t right = std::clamp(m.Right, 0, Width - left);
    const int32_t top = std::clamp(m.Top, 0, Height);
    const int32_t bottom = std::clamp(m.Bottom, 0, Height - top);
    const int32_t w = Width - left - right;
    const int32_t h = Height - top - bottom;
    // The filter is process-wide and may be set up for another geometry (a later SetSize, another
    // engine): it runs only over exactly the area it was set up for.
    const OdmlGeometry geometry = OdmlSetUpGeometry();
    if (!geometry.Ready)
        return ErrOk;
    if (geometry.Width != w || geometry.Height != h) {
        // Once per set-up: every frame of the region would repeat it.
        if (geometry.SetUp != OdmlSkipWarnedSetUp) {
            OdmlSkipWarnedSetUp = geometry.SetUp;
            Log.warn("OD_ML skipped(frame %dx%d, set up for %dx%d).", w, h, geometry.Width, geometry.Height);
        }
        return ErrOk;
    }
    // The filter's stages run on the lanes of the correction methods, with the gain step's lane pair.
    const ParallelLanesPair& pair = Config.ParallelLanes.Gain;
    const OdmlLanes lanes{pair.Auto, pair.Lanes, Methods ? Methods->PoolKeyOf() : 0};
    const size_t width = static_cast<size_t>(Width);
    // Without side margins the rows of the area lie back to back, so the filter can work in place,
    // starting at the first row below the top margin.
    if (left == 0 && right == 0) {
        ::ApplyOdml(frame + static_cast<size_t>(top) * width, w, h, protect, lanes);
        return ErrOk;
    }
    const size_t area = static_cast<size_t>(w) * static_cast<size_t>(h);
    // The buffer is not grown here; one that is too small skips the filter.
    if (OdmlCropFrame.size() < area) {
        Log.warn("Skipped OD_ML(no crop buffer).");
        return ErrOk;
    }
    // ApplyOdml is given a width and a height but no row stride, so the rows are packed first. Row
    // y starts at y * w in the crop and at (y + top) * width + left in the frame.
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(OdmlCropFrame.data() + static_cast<size_t>(y) * static_cast<size_t>(w),
                    frame + static_cast<size_t>(y + top) * width + static_cast<size_t>(left),
                    static_cast<size_t>(w) * sizeof(uint16_t));
    ::ApplyOdml(OdmlCropFrame.data(), w, h, protect, lanes);
    // Only the area itself is written back, so the margin pixels keep their values.
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(frame + static_cast<size_t>(y + top) * width + static_cast<size_t>(left),
                    OdmlCropFrame.data() + static_cast<size_t>(y) * static_cast<size_t>(w),
                    static_cast<size_t>(w) * sizeof(uint16_t));
    return ErrOk;
}

// ---- Splice gain -----------------------------------------------------------------------------

int CCalibration::ApplySpliceGain(uint16_t* frame)
{
    if (frame == nullptr) {
        Log.warn("Failed to apply splice gain calibration.");
        return ErrFailed;
    }
    Log.debug("To apply splice gain correction (%d).", SpliceGainArgument);
    if (Library) {
        // Only ErrNotSupported passes the frame on to the internal correction. With any other code
        // the step ends here, so the frame does not go through both.
        const int32_t r = ToSdkErrorCode(Library->SpliceGainDo(frame, SpliceGainArgument));
        Log.debug("Apply 3rd splice gain correction(error:%d)!", r);
        if (r != ErrNotSupported) {
            Log.debug("Applied splice gain correction.");
            return ErrOk;
        }
    }
    Log.debug("Apply internal splice gain correction.");
    if (Methods)
        Methods->ApplySpliceGain(frame);
    Log.debug("Applied splice gain correction.");
    return ErrOk;
}
