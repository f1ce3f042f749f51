#pragma once
// Defect worker of one image part: a copy of the part's defect map with its row and column flags,
// bad lines found once at Init, and every frame repaired in place by one raster walk (each defective
// pixel from the rounded-up mean of its neighbours, repaired pixels counting as good) and the pair
// formulas for adjacent bad lines. The base of the temporary, marked and cluster workers.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/defect/DefectRepair.h"
#include "portable/core/PixelTypeInfo.h"

namespace vexa_calib_portable {

struct DefectCorrectionParams {
    uint32_t width = 0;  // W
    uint32_t height = 0; // H
    uint32_t left = 0;   // margins: pixels outside columns L .. W-R-1 and rows T .. H-B-1 never change
    uint32_t top = 0;
    uint32_t right = 0;
    uint32_t bottom = 0;
    uint8_t dualReadout = 0;      // columns read out as a top and a bottom half
    uint32_t defectMethod = 0;    // Cfg_DefectMethod
    uint8_t spliceGain = 0;       // Cfg_EnableSpliceGain (the cluster worker)
    uint32_t chamferLength = 0;   // Cfg_ChamferingLength: rows of the cut top corners
    uint8_t badLinePercent = 0;   // Cfg_MaxBadPointsInLinePercent (low byte)
    uint8_t doubleLineEnable = 0; // Cfg_EnableDoubleBadLineDefect
};

// Map (W x H, 0 good), row flags (H), top column flags (W) and, with dual readout, bottom column flags
// (W). A worker's own buffers hold their bytes in the stores; a source record points into the template's
// blocks and, as a sub-view, names the part's place in the larger image.
struct DoDefectData_Buffers {
    virtual ~DoDefectData_Buffers() = default;

    uint8_t* map = nullptr;
    uint8_t* rowFlags = nullptr;
    uint8_t* columnFlagsTop = nullptr;
    uint8_t* columnFlagsBottom = nullptr;
    uint8_t subView = 0; // source records: the arrays belong to a larger image
    uint32_t left = 0;   // source records: column of the part in the larger image
    uint32_t top = 0;    // source records: row of the part in the larger image
    uint32_t stride = 0; // source records: row length of the larger image

    std::vector<uint8_t> mapStore, rowStore, topStore, bottomStore;
};

// Marks bad lines in the map: a row (a column, or with dual readout each half column) with more non-zero
// bytes than percent of its length becomes 255 in its flag and in the map; passes repeat while they add
// defects. Flags are written where their array is given. Returns the count of non-zero map bytes.
uint64_t DetectBadLines(uint8_t* rowFlags, uint8_t* columnFlagsTop, uint8_t* columnFlagsBottom, uint8_t* map,
                        uint32_t width, uint32_t height, uint8_t percent, bool dualReadout);

class DoDefectData {
public:
    DoDefectData() = default;
    virtual ~DoDefectData() = default;
    DoDefectData(const DoDefectData&) = delete;
    DoDefectData& operator=(const DoDefectData&) = delete;

    // False when initialised already or an argument is null; else copies the params, then LoadPixelMap,
    // LoadLineFlags and AnalyseMap.
    virtual bool Init(const DefectCorrectionParams* params, const DoDefectData_Buffers* source);
    virtual void Release();
    // Repairs a u16 frame (pixel type 0) of the part in place; other pixel types are left alone.
    virtual void Apply(uint16_t* frame, const PixelTypeInfo* type);
    virtual const char* GetName() const { return "DoDefectData"; }
    virtual DefectCorrectionParams* GetParams() { return params_.get(); }
    virtual DoDefectData_Buffers* GetBuffers() { return buffers_.get(); }
    virtual uint8_t* GetDefectMap() { return buffers_ != nullptr ? buffers_->map : nullptr; }
    virtual void LoadPixelMap(const DoDefectData_Buffers* source);
    virtual void LoadLineFlags(const DoDefectData_Buffers* source);
    // Chamfer corners cleared, bad lines marked, corners cleared again, pairs of adjacent bad lines found.
    virtual void AnalyseMap();

    // Pairs of adjacent bad lines: the rows first, then the columns.
    const std::vector<defect::LinePairEntry>& LinePairs() const { return pairs_; }
    std::vector<uint32_t> DoubleRows() const;
    std::vector<uint32_t> DoubleColumns() const;

protected:
    defect::RepairGeometry Geometry() const;
    // Pairs good, bad, bad, good in the row and top column flags, when pairs are enabled and the panel is
    // not dual-readout.
    void FindLinePairs(const uint8_t* rowFlags, const uint8_t* columnFlags,
                       std::vector<defect::LinePairEntry>& out) const;
    // Repairs frame with the map and the pairs by the walk of this worker.
    void CorrectDefectPixels(uint16_t* frame, const uint8_t* map, const std::vector<defect::LinePairEntry>& pairs,
                             uint16_t maximum) const;

    std::unique_ptr<DefectCorrectionParams> params_;
    std::unique_ptr<DoDefectData_Buffers> buffers_;
    std::vector<defect::LinePairEntry> pairs_;
};

// The walk of the plain worker: outer rows without their end pixels, the diagonal inward pixel of a
// column's end rows with weight 2. The marked worker weighs it 1.
inline constexpr defect::RepairWalkRules kPlainWalk{false, 2};
inline constexpr defect::RepairWalkRules kMarkWalk{false, 1};

// The largest pixel value of a u16 format, as the repairs limit to.
uint16_t MaximumOf(const PixelTypeInfo& type);

} // namespace vexa_calib_portable
