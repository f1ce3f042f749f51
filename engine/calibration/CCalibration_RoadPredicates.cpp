// The exposure test of the frame road and the small predicates the road and the generation ask.
#include <algorithm>
#include <cstdint>

#include "engine/calibration/CCalibration.h"
#include "engine/kernels/ImageStatistics.h"
#include "PortableRecords.h"

using kernels::MeanOfRoi16;

int CCalibration::DetectExposure(uint16_t* frame, bool* hasExposure)
{
    if (frame == nullptr || hasExposure == nullptr)
        return ErrInvalidArgument;
    const int32_t cells = Config.JudgeExposureGridCnt;
    if (cells < 1) {
        *hasExposure = Config.JudgeExposureThreshold == 0;
        return ErrOk;
    }
    // More cells than pixels in a direction would give cells that end before they start: the grid
    // is limited to the frame, one pixel per cell at most.
    const int32_t across = std::min(cells, Width);
    const int32_t down = std::min(cells, Height);
    const int32_t cellWidth = Width / std::max(across, 1);
    const int32_t cellHeight = Height / std::max(down, 1);
    uint32_t brightest = 0;
    int32_t y0 = 0;
    for (int32_t band = 0; band < down; ++band) {
        const int32_t y1 = std::min(y0 + cellHeight - 1, Height - 1);
        int32_t x0 = 0;
        for (int32_t cell = 0; cell < across; ++cell) {
            const int32_t x1 = std::min(x0 + cellWidth - 1, Width - 1);
            brightest =
                std::max(brightest, MeanOfRoi16(frame, static_cast<uint32_t>(Width), static_cast<uint32_t>(Height),
                                                static_cast<uint32_t>(x0), static_cast<uint32_t>(y0),
                                                static_cast<uint32_t>(x1), static_cast<uint32_t>(y1)));
            x0 = x1 + 1;
        }
        y0 = y1 + 1;
    }
    *hasExposure = static_cast<int64_t>(brightest) >= Config.JudgeExposureThreshold;
    return ErrOk;
}

bool CCalibration::IsProductCode45()
{
    return HasSecondGainPlane(GetParam(HostParamId::ProductCode, 0));
}

bool CCalibration::UseFlatImageCalibrationForward()
{
    return UseFlatImageCalibration();
}

bool CCalibration::UseFlatImageCalibration()
{
    return Config.EnableCalibrationByFlatImage && HasFlatImageCalibration(GetParam(HostParamId::ProductCode, 0)) &&
           GetParam(HostParamId::ExposureMode, 0) == 1;
}

bool CCalibration::DoOffsetWithGain()
{
    if (!Config.EnableDoOffsetWithGain || CurrentGenerationKind != GenerationNone || Methods == nullptr ||
        Methods->GainData() == nullptr || Methods->LagData() != nullptr)
        return false;
    // Not while the portable core applies its own gain.
    return Fpd == nullptr || (Fpd->flags[vexa_calib_portable::FpdParams::kFactoryTemplate] == 0);
}

bool CCalibration::WaitGainFileSaved()
{
    return true;
}
