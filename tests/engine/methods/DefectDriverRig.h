#pragma once
// A correction methods object with defect data filled the way the defect template load leaves
// them, and frames of smooth content with defects on top.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "engine/methods/CCalibrationMethods.h"
#include "tests/support/TestFrame.h"

namespace defect_rig {

// Smooth content: a tilted plane with a mild curvature.
inline uint16_t Truth(int y, int x)
{
    return static_cast<uint16_t>(std::lround(3000.0 + 7.0 * x + 5.0 * y + 0.05 * x * x));
}

// The smooth truth as a frame.
inline TestFrame Smooth(int width, int height)
{
    TestFrame f(width, height);
    f.Fill(Truth);
    return f;
}

// Largest distance of the frame's pixels from the smooth truth.
inline int MaxError(const TestFrame& f)
{
    int worst = 0;
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x)
            worst = std::max(worst, std::abs(static_cast<int>(f(y, x)) - Truth(y, x)));
    return worst;
}

struct Rig {
    std::unique_ptr<CCalibrationMethods> m = std::make_unique<CCalibrationMethods>(nullptr);
    int w = 0;
    int h = 0;

    // Frame size, 16-bit, no readout periods; defect data made (with line-pair lists) and the
    // lower column flags dropped as for a product that does not split its columns.
    Rig(int width, int height, bool withLinePairs = true) : w(width), h(height)
    {
        m->Width = width;
        m->Height = height;
        m->BitDepth = 16;
        m->RowPeriod = 0;
        m->FirstRowPeriod = 0;
        m->ColumnPeriod = 0;
        m->FirstColumnPeriod = 0;
        m->FirstColumnPeriodMirrored = 0;
        m->DefectMethod = 0;
        m->OrientationMode = 0;
        m->Config_->ChamferingLength = 0;
        EXPECT_EQ(m->CreateDefectCorrectionData(withLinePairs, true), 0);
        Data().LowerColumnFlags.clear();
    }

    CCalibrationMethods& operator*() { return *m; }
    CCalibrationMethods* operator->() { return m.get(); }
    DefectCorrectionData& Data() { return *m->Defect; }

    void Pixel(int y, int x) { Data().TemplateMap[static_cast<size_t>(y) * w + x] = 255; }
    void BadRow(int y)
    {
        Data().TemplateRowFlags[static_cast<size_t>(y)] = 255;
        std::memset(Data().TemplateMap.data() + static_cast<size_t>(y) * w, 255, w);
    }
    void BadColumn(int x)
    {
        Data().TemplateColumnFlags[static_cast<size_t>(x)] = 255;
        for (int y = 0; y < h; ++y)
            Data().TemplateMap[static_cast<size_t>(y) * w + x] = 255;
    }
    // The working copies as the load leaves them; the template's line pairs when asked for.
    void Commit()
    {
        DefectCorrectionData& d = Data();
        d.WorkingMap = d.TemplateMap;
        d.WorkingRowFlags = d.TemplateRowFlags;
        d.WorkingColumnFlags = d.TemplateColumnFlags;
        d.Modified = false;
        if (!d.LinePairs.empty())
            d.BuildTemplateLinePairs();
    }

    // The working copies equal the template and nothing counts as modified.
    void ExpectRestored()
    {
        DefectCorrectionData& d = Data();
        EXPECT_FALSE(d.Modified);
        EXPECT_EQ(d.WorkingMap, d.TemplateMap);
        EXPECT_EQ(d.WorkingRowFlags, d.TemplateRowFlags);
        EXPECT_EQ(d.WorkingColumnFlags, d.TemplateColumnFlags);
    }
};

} // namespace defect_rig
