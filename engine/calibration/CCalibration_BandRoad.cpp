// The one-pass chain beside the stepwise steps. Where the prepared steps allow it, the offset pass
// with a multi-point gain also copies out the pixels the defect repair reads, clips the frame and
// sums the frame means (CCalibrationMethods::RunBandPass), each lane chunk by chunk, so the frame
// is read from the host's buffer and written once. The defect repair then runs on the copied,
// unclipped pixels (CompactRepairList) and writes its clipped results back; a repaired pixel is
// still the repair of unclipped neighbours. The pixels, marks, means, flags and lines are those of
// the stepwise steps.
#include "engine/calibration/CCalibration.h"
#include "engine/defect/DefectRepair.h"
#include "engine/kernels/ImageStatistics.h"
#include "platform/Clock.h"

using kernels::RegionValid;

using defect::ApplyDefectRepairList;
using defect::CompactRepairList;
using defect::DefectRepairList;

bool CCalibration::PrepareBandRoad(const ImageInfo* hostInfo, const ImageInfo* info, bool saveSteps,
                                   CCalibrationMethods::BandPass& band, bool& repairs)
{
    repairs = false;
    if (!BandRoadEnabled || saveSteps || SaveStepImages || !RoadReady())
        return false;
    if (CurrentGenerationKind != GenerationNone || LightFrameHeld || !DoOffsetWithGain())
        return false;
    if (Methods->Width != Width || Methods->Height != Height || Width < 1 || Height < 1)
        return false;
    const size_t n = PixelCount();
    // Steps between the gain and the clipping that look at more than a pixel's neighbourhood, or
    // at other frames: lag, splice gain, stage clipping, the ghost steps, grid removal, OD_ML and
    // the extra line search.
    if (LagTemplateRequested || Config.SpliceGain.EnableSpliceGain || Config.EnableGhost || Config.EnableOdml ||
        Config.GridRemovalReady || GridRemovalPreProcess)
        return false;
    if (Config.EnableClipping && (Config.ClippingMethod == 1 || Config.ClippingMethod == 3))
        return false;
    if (hostInfo->ImageType == ImageTypePreExposure || info->ImageType == ImageTypeLightBeforeDark)
        return false;
    const bool defectData = Methods->DefectData() != nullptr;
    if (defectData && Config.Defect.ExtraLineDftMethod > 0)
        return false;

    // The defect step as RunDefectStep runs it: the prepared repair list of the template.
    const uint32_t option = static_cast<uint32_t>(GetParam(HostParamId::FrameCorrectOption, 0));
    repairs = defectData && (option & CorrectSwDefect) != 0;
    if (repairs) {
        const DefectRepairList& list = Methods->RepairList;
        const DefectCorrectionData* d = Methods->UsableDefectData();
        if (Config.Defect.EnableDoDefectByLibrary || FreeSyncExpStatus >= 0 || FreeSyncExpLine >= 0 ||
            Methods->ClusterAnalyser != nullptr || Methods->ActiveClusterClassifier() != nullptr || d == nullptr ||
            d->Modified || !Methods->MarkDefects || list.count == 0 || list.entries.empty() || list.pixelCount != n)
            return false;
        // Made again only when the template's list changed: compared in full only when it may have.
        if (BandRepairStamp == 0 || BandRepairStamp != Methods->RepairListStamp) {
            BandRepairStamp = 0;
            if (!BandRepair.MadeFrom(list) && !BandRepair.Make(list))
                return false;
            BandRepairStamp = Methods->RepairListStamp;
        }
        band.kept = BandRepair.pixels.data();
        band.keptCount = static_cast<uint32_t>(BandRepair.pixels.size());
        band.keptValues = BandRepair.values.data();
    }

    // The clipping step as RunClippingStep runs it after a gain.
    band.clipping = Config.EnableClipping;
    band.clipValue = static_cast<uint16_t>(ClippingStepValue());

    // The frame means, where FinishCorrection leaves the frame as the chain delivers it.
    if (FinishKeepsFramePixels(info->ActualCorrectOption | AppliedGain | AppliedOffsetUnpaired | AppliedDefect)) {
        band.summing = true;
        const auto w = static_cast<uint32_t>(Width);
        const auto h = static_cast<uint32_t>(Height);
        if (Config.EnableCalcAvgValueOfImage)
            band.regions[0] = {true, 0, 0, w - 1, h - 1};
        const KeyArea& k = Config.KeyAreas.DefKeyArea;
        const auto x1 = static_cast<uint32_t>(k.BeginX);
        const auto y1 = static_cast<uint32_t>(k.BeginY);
        const auto x2 = static_cast<uint32_t>(k.EndX);
        const auto y2 = static_cast<uint32_t>(k.EndY);
        band.regions[1] = {RegionValid(w, h, x1, y1, x2, y2), x1, y1, x2, y2};
    }
    return true;
}

void CCalibration::FinishBandRoad(uint16_t* frame, ImageInfo* info, const CCalibrationMethods::BandPass& band,
                                  bool repairs)
{
    ++BandRoadFrames;
    uint64_t sums[2] = {band.sums[0], band.sums[1]};
    if (repairs) {
        // ApplyDefect's lines around the repair.
        if ((GetParam(HostParamId::Permissions, 0) & 0x2000) != 0)
            Log.debug("To apply defect calibration(ExpLine:%d,ExpStatus:%d).", FreeSyncExpLine, FreeSyncExpStatus);
        else
            Log.debug("To apply defect calibration.");
        PerfTimer timer;
        timer.Frequency = static_cast<int64_t>(platform::PerfFrequency());
        timer.Begin();
        CompactRepairList& r = BandRepair;
        auto clipped = [&band](uint16_t v) { return band.clipLimit != 0 && v > band.clipLimit ? band.clipLimit : v; };
        // What the pass wrote there, without reading the frame back.
        for (size_t i = 0; i < r.written.size(); ++i)
            r.before[i] = clipped(r.values[r.written[i]]);
        ApplyDefectRepairList(r.values.data(), static_cast<uint32_t>(r.values.size()), r.list,
                              static_cast<uint8_t>(Methods->BitDepth));
        Methods->WriteBandRepairs(frame, r.pixels.data(), r.written.data(), r.values.data(), r.before.data(),
                                  static_cast<uint32_t>(r.written.size()), band, sums);
        FinishDefectApply(frame, info, timer);
    }
    if (band.clipping) {
        // ApplyClippingWith's lines; the low clipping and the digital gain stay in FinishCorrection.
        const int32_t clip = ClippingStepValue();
        Log.debug("To apply clipping calibration (%d).", clip);
        Log.debug("Applied clipping calibration (%d).", clip);
        ClippingFinishedFrame = false;
    }
    BandFrameMeans = BandMeans{};
    if (!band.summing || !FinishKeepsFramePixels(info->ActualCorrectOption))
        return;
    const uint64_t pixels = static_cast<uint64_t>(Width) * static_cast<uint64_t>(Height);
    auto mean = [&](int k) -> uint16_t {
        const CCalibrationMethods::BandPass::Region& g = band.regions[k];
        if (!g.valid)
            return 0;
        const uint64_t count = (uint64_t{g.x2} - g.x1 + 1) * (uint64_t{g.y2} - g.y1 + 1);
        return static_cast<uint16_t>(sums[k] / count);
    };
    BandFrameMeans.ready = true;
    BandFrameMeans.withAverage = Config.EnableCalcAvgValueOfImage;
    BandFrameMeans.average = pixels == 0 ? uint16_t{0} : mean(0);
    BandFrameMeans.center = mean(1);
}
