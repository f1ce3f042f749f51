#pragma once
// Defect worker for free-sync acquisition: besides the template's defects it repairs the rows and
// columns that one frame reports as bad. A working copy of the map and flags takes a frame's lines
// (AddTemporaryLines, which also finds the working line pairs), repairs that frame, and returns to the
// analysed template's state without pairs (ResetTemporaryLines). Until the first reset the working copy
// holds the map and flags as loaded, before the analysis.
#include <cstdint>
#include <memory>
#include <vector>

#include "portable/corrections/DoDefectData.h"

namespace vexa_calib_portable {

class DoDefectDataTemporary : public DoDefectData {
public:
    DoDefectDataTemporary() = default;
    ~DoDefectDataTemporary() override = default;

    // False when the working copy exists; else the base Init, whose loaders also fill the working copy.
    bool Init(const DefectCorrectionParams* params, const DoDefectData_Buffers* source) override;
    void Release() override;
    // As the base Apply, with the working map and the working line pairs.
    void Apply(uint16_t* frame, const PixelTypeInfo* type) override;
    const char* GetName() const override { return "DoDefectDataTemporary"; }
    // The base loaders, then the working map (flags) becomes a copy of the loaded one.
    void LoadPixelMap(const DoDefectData_Buffers* source) override;
    void LoadLineFlags(const DoDefectData_Buffers* source) override;

    // Adds rows and columns (null lists skipped) to the template state: flags 255 and, with fillLines,
    // whole map lines 255; recomputes the working pairs. An index outside the part resets to the template
    // state and answers false.
    virtual bool AddTemporaryLines(const std::vector<uint32_t>* rows, const std::vector<uint32_t>* columns,
                                   bool fillLines);
    // The working copy becomes the analysed template's again; the working pairs are emptied.
    virtual void ResetTemporaryLines();

    const DoDefectData_Buffers* Working() const { return working_.get(); }
    const std::vector<defect::LinePairEntry>& WorkingPairs() const { return workingPairs_; }

private:
    std::unique_ptr<DoDefectData_Buffers> working_;
    std::vector<defect::LinePairEntry> workingPairs_;
};

} // namespace vexa_calib_portable
