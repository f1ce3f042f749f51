// Ostrel (residual-image) correction drivers of the correction methods.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/methods/CCalibrationMethods.h"
#include "engine/defect/DefectRepair.h"
#include "engine/kernels/Kernels.h"
#include "engine/kernels/Lanes.h"
#include "portable/corrections/TemplateApplyingOfGainFactoryAndShading.h"

using kernels::BitDepthMaximum;
using kernels::BoxSmoothKernel;
using kernels::MeanOfImage16;
using kernels::OstrelKernel;
using kernels::RunLaneSlices;

using defect::RepairDefectsByMap;
using defect::RepairGeometry;

double CCalibrationMethods::OstrelFactor(const OstrelParams& p)
{
    const double v =
        p.Model == 1 ? p.A * std::pow(p.T, p.B) + p.C : p.C * std::exp(p.D * p.T) + p.A * std::exp(p.B * p.T);
    return v * p.K;
}

// The held frame gets the corrections the current frame got: offset and gain with what is
// loaded, then the defect repair by map when a defect template is loaded.
void CCalibrationMethods::CorrectHeldFrame(uint16_t* held, int32_t n)
{
    const ParallelLanesPair& lanes = Config_->ParallelLanes.Ghost;
    const uint16_t* preOffset = UsablePreOffset(n); // present: ApplyOstrel checks it

    if (FactoryTemplatesEnabled()) {
        ApplyOffsetPlanes(held, preOffset, nullptr, nullptr, n, false, &lanes);
        if (PortableGain != nullptr) {
            const vexa_calib_portable::ApplyTemplateArgs args{};
            PortableGain->Apply(held, &args);
        }
    } else if (const GainRecord* gain = UsableGain(n); gain != nullptr && gain->PointCount == 1) {
        ApplyOffsetPlanes(held, preOffset, nullptr, gain, n, false, &lanes);
    } else {
        ApplyOffsetPlanes(held, preOffset, nullptr, nullptr, n, false, &lanes);
        if (gain != nullptr)
            ApplyGainPlanes(held, *gain, n, lanes, 0);
    }

    if (Defect == nullptr)
        return;
    const DefectCorrectionData& d = *Defect;
    const std::vector<uint8_t>& map = d.Modified ? d.WorkingMap : d.TemplateMap;
    if (map.size() < static_cast<size_t>(n))
        return;
    RepairGeometry geometry;
    geometry.width = Width;
    geometry.height = Height;
    geometry.margins = ConvertedMargins();
    geometry.chamfer = 0;
    const uint32_t pairs = std::min<uint32_t>(d.LinePairCount, static_cast<uint32_t>(d.LinePairs.size()));
    RepairDefectsByMap(held, map.data(), pairs != 0 ? d.LinePairs.data() : nullptr, pairs, DepthArg(), geometry);
}

void CCalibrationMethods::RunOstrelModel(uint16_t* frame, const OstrelParams& params, int32_t n, uint16_t level,
                                         double* outFactor, uint16_t* outLevel)
{
    const double factor = OstrelFactor(params);
    // A model that gives no finite factor (a negative time with a fractional power, an overflow)
    // would turn every pixel into 0; the frame is then left as it is.
    if (std::isfinite(factor)) {
        const struct {
            uint16_t* frame;
            const uint16_t* smoothed;
            double factor;
            uint16_t level;
            uint16_t maximum;
        } a{frame, params.ResidualFrame, factor, level, BitDepthMaximum(DepthArg())};
        const ParallelLanesPair& lanes = Config_->ParallelLanes.Ghost;
        // The lane body captures one reference, so handing it to the lanes allocates nothing.
        RunLaneSlices(lanes.Auto, lanes.Lanes, n, PoolKey, [&a](int32_t start, int32_t count) {
            OstrelKernel(a.frame + start, a.frame + start, a.smoothed + start, count, a.factor, a.level, a.maximum);
        });
    }
    if (outFactor != nullptr)
        *outFactor = factor;
    if (outLevel != nullptr)
        *outLevel = level;
}

void CCalibrationMethods::ApplyOstrel(uint16_t* frame, const OstrelParams* params, uint16_t* held, double* outFactor,
                                      uint16_t* outLevel)
{
    const int32_t n = PixelCount();
    // The box filter takes 16-bit sizes; the residual must be a buffer of its own.
    if (frame == nullptr || params == nullptr || held == nullptr || n < 1 || Width > 0xFFFF || Height > 0xFFFF)
        return;
    uint16_t* residual = params->ResidualFrame;
    if (residual == nullptr || residual == held || residual == frame)
        return;
    // The caller loads a pre-offset template first; without one the held frame cannot be
    // corrected like the current one.
    if (UsablePreOffset(n) == nullptr)
        return;

    std::memcpy(residual, held, static_cast<size_t>(n) * sizeof(uint16_t));
    CorrectHeldFrame(held, n);
    BoxSmoothKernel(residual, held, static_cast<uint16_t>(Width), static_cast<uint16_t>(Height),
                    static_cast<uint8_t>(params->SmoothRadius));
    const auto level = static_cast<uint16_t>(MeanOfImage16(residual, static_cast<uint32_t>(n)));
    RunOstrelModel(frame, *params, n, level, outFactor, outLevel);
}

void CCalibrationMethods::ApplyOstrelRaw(uint16_t* frame, const OstrelParams* params, double* outFactor,
                                         uint16_t* outLevel)
{
    const int32_t n = PixelCount();
    if (frame == nullptr || params == nullptr || params->ResidualFrame == nullptr || n < 1)
        return;
    const auto level = static_cast<uint16_t>(MeanOfImage16(params->ResidualFrame, static_cast<uint32_t>(n)));
    RunOstrelModel(frame, *params, n, level, outFactor, outLevel);
}
