#pragma once
// Line detector that records what the drivers hand it; Run repairs nothing.
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/methods/CCalibrationMethods.h"
#include "engine/defect/DefectLineByPointMatching.h"

namespace defect_rig {

class RecordingMatcher : public defect::CDefectLineByPointMatching {
public:
    std::vector<std::pair<bool, int32_t>> marks; // since the last ClearMarks
    int clears = 0;
    int runs = 0;
    int32_t lastDelta = 0;

    void MarkLine(bool isRow, int32_t index) override { marks.emplace_back(isRow, index); }
    void ClearMarks() override
    {
        ++clears;
        marks.clear();
    }
    void Run(uint16_t*, int32_t maxDelta) override
    {
        ++runs;
        lastDelta = maxDelta;
    }

    std::vector<int32_t> Rows() const { return Of(true); }
    std::vector<int32_t> Columns() const { return Of(false); }

private:
    std::vector<int32_t> Of(bool rows) const
    {
        std::vector<int32_t> out;
        for (const auto& [row, index] : marks)
            if (row == rows)
                out.push_back(index);
        return out;
    }
};

// Installs a recording matcher as the object's line detector and returns it.
inline RecordingMatcher* InstallRecordingMatcher(CCalibrationMethods& m)
{
    auto* matcher = new RecordingMatcher();
    m.LineDetector.reset(matcher);
    return matcher;
}

} // namespace defect_rig
