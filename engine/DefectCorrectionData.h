#pragma once
// Working record of the defect correction: the loaded defect maps and line flags with their
// per-frame working copies.
#include <cstdint>
#include <vector>

#include "engine/defect/DefectRepair.h"
#include "settings/CalibrationConfig.h"

struct DefectCorrectionData {
    std::vector<uint8_t> TemplateMap;         // width x height, non-zero = defective
    std::vector<uint8_t> WorkingMap;          // template map plus the marks of the current frame
    std::vector<uint8_t> TemplateRowFlags;    // height
    std::vector<uint8_t> WorkingRowFlags;
    std::vector<uint8_t> TemplateColumnFlags; // width
    std::vector<uint8_t> LowerColumnFlags;    // width, or empty unless the product splits columns
    std::vector<uint8_t> WorkingColumnFlags;
    std::vector<LinePairEntry> LinePairs;     // room for width + 2 + height entries, or empty
    uint32_t LinePairCount = 0;
    bool Modified = false;                    // the working copies differ from the template
    int32_t Width = 0;
    int32_t Height = 0;
    const MarginRect* Margins = nullptr;      // the converted non-full-field margins of the configuration
    int32_t ChamferLength = 0;
};
