#pragma once
// Statistics and point lists of a new defect map: "<prefix>.txt" (or "<prefix>defect.txt"), and on
// request "<prefix>.xy" (points, rows, columns) and "<prefix>.add" (what the previous map lacks).
// Lines end in CR LF. Each file is replaced only by a complete new one.
//
// Entries 0 and 127 of a map are good. Pixels of flagged rows and columns are not points. The bottom
// half of the frame is rows height / 2 ... height - 1.
#include <cstdint>
#include <string>

namespace finddefect {

struct DefectReportRecord {
    int32_t top = 0;    // rows above this are left out of the point statistics and lists
    int32_t left = 0;   // columns left of this are left out
    int32_t right = 0;  // columns at the right edge left out
    int32_t bottom = 0; // rows at the bottom edge left out
    int32_t width = 0;
    int32_t height = 0;
    const wchar_t* templateDirectory = nullptr; // not read
    const uint8_t* defectMap = nullptr;         // width x height; required
    const uint8_t* rowFlags = nullptr;          // height entries
    const uint8_t* columnFlags = nullptr;       // width entries (top half when bottomColumnFlags is given)
    const uint8_t* bottomColumnFlags = nullptr; // width entries, bottom half
    const uint8_t* refDefectMap = nullptr;      // previous template's map
    const uint8_t* refRowFlags = nullptr;
    const uint8_t* refColumnFlags = nullptr;
    const uint8_t* refBottomColumnFlags = nullptr;
    bool writeLists = false; // also write .xy and .add
    std::string pathPrefix;  // report path without extension
    std::string serialNumber;
    int32_t splitMode = 0; // 1: flagged rows near the middle row count as extra triple lines
};

// false, writing nothing, for a null record or map or a width or height below 1; false when a file
// cannot be written (files written before stay). Negative area margins count as 0.
bool WriteDefectReport(const DefectReportRecord* record, bool fullName);

} // namespace finddefect
