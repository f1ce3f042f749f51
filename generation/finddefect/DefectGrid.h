#pragma once
// The six zone layouts of the defect search (FindDefectConfig::Partitions). All layouts work on the
// frame less its removed lines: W = Width - SpliceLines.ColumnCount, H = Height - SpliceLines.RowCount.
//
// | zone | grid index | window margins                         | cells | defect_grid.ini letter |
// | 0    | 1          | dummy margins 1 + frame margins        | rects | A                      |
// | 1    | 1          | full-field edges                       | pairs | A                      |
// | 2    | 3          | dummy margins 3 + frame margins        | rects | B, else A              |
// | 3    | 3          | full-field edges                       | pairs | B, else A              |
// | 4    | 3          | dummy margins 3 + frame margins, min.  | rects | B, else A              |
// | 5    | 5          | dummy margins 5 + frame margins        | rects | C, else A              |
//
// Margins with a negative side, or whose sum reaches the working size, are dropped on that axis.
// Runs follow Cfg_FindDefectMaxThreads. Each layout answers false, with all six partitions of the
// block it fills reset, when it cannot be allocated or the grid parameters leave no whole cell on
// an axis (a default step below 1, edges beyond the frame); otherwise true.
#include <cstdint>
#include <string>

#include "settings/FindDefectConfig.h"
#include "settings/IniParser.h"

namespace finddefect {

// Host values the layouts take: FullImageWidth, FullImageHeight, the default cell width (1014) and
// height (1016) and the partial gate-group height (1017).
struct DefectGridHost {
    int32_t fullImageWidth = 0;
    int32_t fullImageHeight = 0;
    int32_t defaultStepX = 0;
    int32_t defaultStepY = 0;
    int32_t gateRows = 0;
};

// Each zone laid out directly inside its window from the configured grid lengths and edges; zone 4
// widens narrow edge cells to the minimum size, zones 1 and 3 reach the frame edge with their
// outer cells.
bool LayOutGridPartitions(FindDefectConfig& cfg, const DefectGridHost& host);

// Each zone over the whole working frame: from the first group of gridFile that matches the frame
// (size W x H and region origin originX, originY), or from the configured grid lengths and edges
// when gridFile is null or breaks a rule anywhere in what is read (silently). Pair zones get zero
// outer cells, not extended.
bool LoadDefectGridIni(FindDefectConfig& cfg, const DefectGridHost& host, const CIniParser* gridFile, int32_t originX,
                       int32_t originY);

// The cells of each zone of source that meet the window of the same zone of target, clipped to it,
// into target (steps of the source, runs of target); zone 4 widens narrow edge cells, zones 1 and 3
// reach the frame edge with their outer cells.
bool SetUpDefectGridRects(const FindDefectConfig& source, FindDefectConfig& target);

// The cells of a partition in the compressed form of the grid dump: the first cell, then every
// cell that neither continues its row nor starts the next row in the columns of the row before
// (its 1-based number first), and the last cell once more.
std::string DefectGridCellsText(const CGridPartition& partition);

} // namespace finddefect
