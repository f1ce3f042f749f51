#pragma once
// Reading the grid of defect_grid.ini: section "basic" key "Groups", sections "group%d" with the
// frame they fit (Width, Height, OffsetX, OffsetY) and up to three letters of cell columns and
// rows (CountAX, CountAY, "%cX%d", "%cY%d"; B and C optional). Every count is checked against the
// frame before anything is sized by it.
#include <cstdint>
#include <vector>

#include "settings/IniParser.h"

namespace finddefect {

struct DefectGridLetter {
    bool present = false;
    std::vector<int32_t> X; // left column of each cell column: 0, ascending, below W
    std::vector<int32_t> Y; // top row of each cell row: 0, ascending, below H
};

struct DefectGridFile {
    DefectGridLetter letters[3]; // A, B, C; A is always present
};

// The grid of the first group that matches a W x H frame at (originX, originY); false when none
// matches or a group breaks a rule (missing count, count outside 1 ... W or H, missing or
// non-ascending coordinate, coordinate at or beyond W or H, text that is not an integer).
bool ReadDefectGridFile(const CIniParser& ini, int32_t W, int32_t H, int32_t originX, int32_t originY,
                        DefectGridFile& out);

} // namespace finddefect
