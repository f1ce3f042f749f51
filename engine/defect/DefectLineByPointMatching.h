#pragma once
// Repair of whole defective rows and columns of a u16 frame: every pixel of a marked line is
// replaced by patch matching against the rest of the frame; a repaired line counts as known in
// the windows of the lines repaired after it.
#include <cstdint>
#include <vector>

#include "engine/defect/ClusterDefect.h"

namespace defect {

class CDefectLineByPointMatching : public CClusterDefect {
public:
    CDefectLineByPointMatching() = default;
    ~CDefectLineByPointMatching() override;

    // Lines are repaired by Run; the cluster repair of the base does nothing here.
    void Correct(uint16_t* frame, int32_t minSize, int32_t maxSize) override;
    void Clear() override;
    bool ExtractClusters() override;
    bool GrowRegion() override;

    // Base Init (defectMap is normally null), then zeroed row and column marks. False when the
    // base set-up fails or anything throws (the object is then cleared). The object keeps its
    // buffers, so one object serves any number of frames without allocating.
    virtual bool InitLines(const uint8_t* defectMap, int32_t width, int32_t height, uint32_t options,
                           int32_t windowRadius, int32_t rangeRadius, uint32_t stepMethod);
    // Repairs the marked rows, then the marked columns, of a width x height frame in place.
    // maxDelta -1 stands for 900.
    virtual void Run(uint16_t* frame, int32_t maxDelta);
    // Marks row `index` (isRow) or column `index`; indices outside the frame are ignored.
    virtual void MarkLine(bool isRow, int32_t index);
    virtual void ClearMarks();
    virtual void MatchLinePixel(uint16_t* frame, int32_t x, int32_t y, int32_t minX, int32_t minY, int32_t maxX,
                                int32_t maxY, int32_t maxDelta, uint8_t threshold);

    uint32_t StepMethod() const { return stepMethod_; }

private:
    // Repairs the lines y0..y1 of one run (rows or columns) in the order of the step method;
    // false when the run covers every line and the step method says to stop.
    bool RepairRun(uint16_t* frame, bool rows, int32_t first, int32_t last, int32_t maxDelta);
    void RepairLine(uint16_t* frame, bool row, int32_t index, int32_t maxDelta);

    std::vector<uint8_t> rowMarks_;    // height + 1 bytes once set up
    std::vector<uint8_t> columnMarks_; // width + 1 bytes once set up
    bool marksReady_ = false;
    uint32_t stepMethod_ = 0;
};

} // namespace defect
