#pragma once
// Working record of the defect correction: the loaded defect maps and line flags with their
// per-frame working copies, and the request that one frame's defect correction takes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/defect/DefectRepair.h"
#include "engine/defect/ClusterDefect.h"
#include "settings/CalibrationConfig.h"

struct ImageRectInfo;

struct DefectCorrectionData {
    std::vector<uint8_t> TemplateMap;      // width x height, non-zero = defective
    std::vector<uint8_t> WorkingMap;       // template map plus the marks of the current frame
    std::vector<uint8_t> TemplateRowFlags; // height
    std::vector<uint8_t> WorkingRowFlags;
    std::vector<uint8_t> TemplateColumnFlags; // width
    std::vector<uint8_t> LowerColumnFlags;    // width, or empty unless the product splits columns
    std::vector<uint8_t> WorkingColumnFlags;
    std::vector<defect::LinePairEntry> LinePairs; // room for width + 2 + height entries, or empty
    uint32_t LinePairCount = 0;
    bool Modified = false; // the working copies differ from the template
    int32_t Width = 0;
    int32_t Height = 0;
    const MarginRect* Margins = nullptr; // the converted non-full-field margins of the configuration
    int32_t ChamferLength = 0;

    // Line pairs of the current frame's working row flags, rebuilt per frame beside the template's
    // list so that the template's list is never left holding a frame's lines. Same room as LinePairs.
    std::vector<defect::LinePairEntry> WorkingLinePairs;
    uint32_t WorkingLinePairCount = 0;
    // Cluster classifier grouped over the template map plus the frame's own lines (exposure and
    // AEC lines); made when those lines change, dropped when a frame brings none. The loaded
    // classifier of the template map stays as it was grouped at the template load.
    std::unique_ptr<defect::CClusterDefect> MarkedClusters;

    // Both maps and the three flag arrays of a width x height frame are present.
    bool Fits(int32_t width, int32_t height) const;
    // The converted margins as the kernels take them (zeros without margins).
    MarginRect KernelMargins() const;
    defect::RepairGeometry Geometry(int32_t chamfer) const;

    // Frees every array and the marked classifier, clears the modified flag.
    void FreeBuffers();
    // Zeroes both maps and every flag array; nothing when the template map is absent.
    void Clear();
    // Copies the template map and flags over the working copies when they were modified.
    void Restore();
    // Copies the template row and column flags over the working ones (the map is left alone).
    void RestoreLineFlags();

    // Line-pair list over the given row and column flags: rows from the top to the bottom margin,
    // then columns from the left to the right margin; a flagged line after an unpaired flagged
    // line forms a pair {1, 1 row / 0 column, first line}, the line after a pair starts anew.
    // Writes into `list` (nothing when it has no room) and sets `count`; returns the line-pixel
    // total (2 x the line's length inside the margins per pair). Null flags contribute nothing.
    uint32_t BuildLinePairs(const uint8_t* rowFlags, const uint8_t* columnFlags,
                            std::vector<defect::LinePairEntry>& list, uint32_t& count) const;
    // The template's list from the template flags.
    uint32_t BuildTemplateLinePairs();

    // Loads the defect template at path (null or missing: nothing) into this record of its own size,
    // checked, merged with the default maps of workDir, seam-marked (seamPosition >= 0 and
    // defectMethod not 0; without a file the record's own map and flags take the seam), analysed and
    // cut to rect's region, as the defect template load does; the working flags are then zeroed when
    // defectMethod is not 0, and the line pairs rebuilt when the record has a list. No result.
    void LoadTemplateFile(const wchar_t* path, int32_t productCode, const std::wstring& workDir,
                          const ImageRectInfo* rect, const MarginRect* margins, int32_t chamferLength,
                          int32_t defectMethod, int32_t seamOrientation, int32_t seamPosition, int32_t seamCount);
};

// What the apply operations ask of one frame's defect correction; built on the caller's stack.
struct DefectApplyRequest {
    uint16_t* Frame = nullptr;                       // corrected in place
    uint8_t Refresh = 0;                             // exposure state or AEC lines changed
    uint8_t DoPoints = 0;                            // correct defective pixels
    uint8_t MarkTemplateLines = 0;                   // hand the template's lines to the line detector
    uint8_t DoLines = 0;                             // correct defective rows and columns
    uint8_t UseLineMatching = 0;                     // run the line detector
    int32_t ExposureLine = -1;                       // -1: none
    int32_t ExposureStatus = -1;                     // 2 or 4 select a replication rule; -1: none
    const std::vector<uint32_t>* AecLines = nullptr; // line indices from the host, or null
};

// The indices in decimal joined by ","; the empty text for a null or empty vector.
std::string JoinAecLines(const std::vector<uint32_t>* lines);
