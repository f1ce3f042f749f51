#pragma once
// Defect worker that trades memory for speed: Init walks the analysed map once in the order of the
// plain worker's repair and records, for every repaired pixel, the pixels its value comes from; each
// frame only replays that table. At the end rows of the border columns the diagonal inward pixel
// weighs 1 here (2 in the plain worker), and the pair formulas run in single precision.
#include <cstdint>

#include "engine/defect/DefectRepair.h"
#include "portable/corrections/DoDefectData.h"

namespace vexa_calib_portable {

// One table entry: kinds 1 .. 8 the rounded-up mean of that many sources, 9 and 10 the column and row
// pair formulas, 11 a mean of more than eight sources kept in the table's side list.
using DefectMarkRecord = defect::DefectRepairEntry;

// Largest table: 53,687,091 records.
inline constexpr uint32_t kMaxDefectMarks = 53687091;

class DoDefectDataByMark : public DoDefectData {
public:
    DoDefectDataByMark() = default;
    ~DoDefectDataByMark() override = default;

    void Release() override;
    // Replays the table on a u16 frame (pixel type 0); other pixel types are left alone.
    void Apply(uint16_t* frame, const PixelTypeInfo* type) override;
    const char* GetName() const override { return "DoDefectDataByMark"; }
    // The base analysis, then the table. Throws std::bad_alloc when the table does not fit.
    void AnalyseMap() override;
    virtual void BuildPixelMarks();
    virtual void BuildDoubleLineMarks();

    const defect::DefectRepairList& Marks() const { return marks_; }

private:
    defect::DefectRepairList marks_;
};

} // namespace vexa_calib_portable
