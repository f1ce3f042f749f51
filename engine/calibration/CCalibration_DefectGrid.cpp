/*
 * Connects the engine to the finddefect functions that lay out, load and set up the defect grid.
 * The engine adds what they are handed from outside: the grid file in its work directory, the
 * region's origin and the log. Sizes, default steps and gate rows travel together in a
 * DefectGridHost.
 */
#include <string>

#include "engine/calibration/CCalibration.h"
#include "generation/finddefect/DefectGrid.h"
#include "platform/Text.h"

using finddefect::DefectGridCellsText;
using finddefect::DefectGridHost;

bool CCalibration::LayOutGridPartitions(FindDefectConfig& cfg, int32_t fullImageWidth, int32_t fullImageHeight,
                                        int32_t defaultStepX, int32_t defaultStepY, int32_t gateRows)
{
    return finddefect::LayOutGridPartitions(
        cfg, DefectGridHost{fullImageWidth, fullImageHeight, defaultStepX, defaultStepY, gateRows});
}

bool CCalibration::LoadDefectGridIni(FindDefectConfig& cfg, int32_t fullImageWidth, int32_t fullImageHeight,
                                     int32_t defaultStepX, int32_t defaultStepY, int32_t gateRows)
{
    CIniParser file;
    const CIniParser* gridFile = nullptr;
    // A switched-off option and a file that fails to load end alike: gridFile stays null.
    if (cfg.Cfg_EnableReadGridFromFile && file.Load(platform::WideToUtf8(WorkDirectory + L"defect_grid.ini"))) {
        gridFile = &file;
    }
    // Without correction methods or an image rectangle the origin is 0,0.
    const ImageRectInfo* roi = Methods ? Methods->ImageRect() : nullptr;
    return finddefect::LoadDefectGridIni(
        cfg, DefectGridHost{fullImageWidth, fullImageHeight, defaultStepX, defaultStepY, gateRows}, gridFile,
        roi ? roi->RoiX : 0, roi ? roi->RoiY : 0);
}

bool CCalibration::SetUpDefectGridRects(const FindDefectConfig& source, FindDefectConfig& target)
{
    return finddefect::SetUpDefectGridRects(source, target);
}

void CCalibration::DumpDefectGridRects(const FindDefectConfig& cfg)
{
    // Tested first so that the cell texts are not built for nothing.
    if (!Log.Enabled(LogLevel::Debug)) {
        return;
    }
    for (int zone = 0; zone < FindDefectConfig::kZoneCount; ++zone) {
        const CGridPartition& p = cfg.Partitions[zone];
        const std::string cells = DefectGridCellsText(p);
        // Zones are logged counting from 1, so index 0 appears as #1.
        Log.debug("#%d (%d,%d,%d,%d)=%d= %s", zone + 1, p.Bounds.Left, p.Bounds.Top, p.Bounds.Right, p.Bounds.Bottom,
                  p.Count, cells.c_str());
    }
}
