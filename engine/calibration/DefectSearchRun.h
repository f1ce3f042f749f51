#pragma once
// What the steps of one defect search (CCalibration::FindDefectPoints) share: the map planes, the
// line flags of the template, the template file being built and where it goes.
#include <cstdint>
#include <string>
#include <vector>

#include "templates/TemplateFiles.h"

// Free space (MiB) the template directory's volume must have for a search and its save.
inline constexpr int32_t kDefectSearchMinFreeMB = 100;

// The planes of a search and the line flags of the template, all zero at allocation.
struct DefectMapSet {
    // planes x width x height bytes (plane 0: the defect map), then the core's line-flag area:
    // height + width, a further width with split columns, a further 2 x height with the bad-line
    // filter's row flags.
    std::vector<uint8_t> Maps;
    std::vector<uint8_t> RowFlags;          // height
    std::vector<uint8_t> ColumnFlags;       // width
    std::vector<uint8_t> BottomColumnFlags; // width with split columns, else empty

    // Throws std::bad_alloc when the buffers cannot be had.
    DefectMapSet(int32_t width, int32_t height, int32_t planes, bool splitColumns, bool filterRowFlags);

    uint8_t* Map() { return Maps.data(); }
    uint8_t* BottomFlags() { return BottomColumnFlags.empty() ? nullptr : BottomColumnFlags.data(); }
};

struct DefectSearchRun {
    int32_t Width = 0;
    int32_t Height = 0;
    std::wstring FramesDirectory; // the dftframes store, ending in '/'
    DefectMapSet Set;
    uint32_t DefectKind = 0;   // the generic request's defect type, 0 in the classic flow
    bool ByGainFrames = false; // defects were also searched in the stored gain frames
    bool MiddleRows = false;   // the middle rows were marked for the product
    CDefectTemplateFile Template;
    std::string Path; // where the template is written (narrow)

    DefectSearchRun(int32_t width, int32_t height, int32_t planes, bool splitColumns, bool filterRowFlags)
        : Width(width), Height(height), Set(width, height, planes, splitColumns, filterRowFlags)
    {}
};
