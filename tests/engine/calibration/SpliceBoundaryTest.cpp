// The seam list of the defect search, from the engine's correction methods.
#include <memory>

#include <gtest/gtest.h>

#include "engine/methods/CCalibrationMethods.h"
#include "tests/engine/calibration/EngineRig.h"

using enginetest::EngineRig;

// Checks which seams GetSpliceBoundary reports for a product, sub-product, binning mode and
// region. The tests put a methods object and the frame size into the engine by hand, with the
// rig's host supplying the product settings. The first test walks a table of products and regions,
// and the second pushes the seam count past what the record can hold.
TEST(SpliceBoundary, SeamsByProduct)
{
    struct Case {
        const char* name;
        int32_t product, subProduct, binning;
        int32_t x, width, fullWidth, height;
        int32_t vertical;
        int32_t firstColumn;
        int32_t horizontal;
    };
    // Columns count from the region's left edge. At full width the seams lie at 750 and 750 + 751
    // = 1501, so a region from 800 sees the second one at 1501 - 800 = 701.
    const Case cases[] = {
        {"87 sub-product 6 region at 1600", 87, 6, 0, 1600, 600, 2252, 68, 0, 0, 0},
        {"87 sub-product 6 over the seam", 87, 6, 0, 1000, 600, 2252, 68, 1, 512, 0},
        {"104 sub-product 6", 104, 6, 0, 1000, 600, 2252, 68, 0, 0, 0},
        {"87 full width", 87, 0, 0, 0, 2252, 2252, 68, 2, 750, 0},
        {"87 region", 97, 0, 0, 800, 1000, 2252, 68, 1, 701, 0},
        {"87 binned", 125, 0, 1, 0, 1126, 2252, 68, 0, 0, 0},
        {"152", 152, 0, 0, 0, 64, 64, 100, 0, 0, 1},
        {"196", 196, 0, 0, 0, 200, 200, 10, 1, 100, 0},
        {"196 binned", 196, 0, 1, 0, 200, 200, 10, 0, 0, 0},
        {"other", 6, 0, 0, 0, 200, 200, 10, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        rig.host.Set(HostParamId::ProductCode, c.product);
        rig.host.Set(HostParamId::SubProduct, c.subProduct);
        rig.host.Set(HostParamId::BinningMode, c.binning);
        CCalibration& e = *rig.engine;
        e.Callback = &rig.host;
        e.Methods = std::make_unique<CCalibrationMethods>(&e.Config);
        ASSERT_EQ(e.Methods->InitCalibrationMethods(c.x, 0, c.width, c.height, c.fullWidth, c.height, c.product,
                                                    c.subProduct, L"", c.binning, 0, 0, nullptr),
                  0);
        e.Width = c.width;
        e.Height = c.height;
        SpliceBoundary out;
        // The 77s can't pass for a result: a row that expects 0 fails if the method leaves either
        // field untouched.
        out.VerticalCount = 77;
        out.HorizontalFlag = 77;
        e.GetSpliceBoundary(&out);
        EXPECT_EQ(out.VerticalCount, c.vertical);
        if (c.vertical > 0) {
            EXPECT_EQ(out.VerticalColumns[0], c.firstColumn);
        }
        EXPECT_EQ(out.HorizontalFlag, c.horizontal);
        if (c.horizontal) {
            EXPECT_EQ(out.HorizontalRow, c.height / 2);
        }
        // The callback points into the rig, so it is cleared before the rig is torn down.
        e.Callback = nullptr;
    }
}

TEST(SpliceBoundary, SeamCountIsBoundedByTheRecord)
{
    EngineRig rig;
    rig.host.Set(HostParamId::ProductCode, 87);
    CCalibration& e = *rig.engine;
    e.Callback = &rig.host;
    e.Methods = std::make_unique<CCalibrationMethods>(&e.Config); // full frame, no region
    // At one seam per 751 columns this width would give over two million seams, so the count has
    // to stop at the array's size.
    e.Width = 2'000'000'000;
    auto out = std::make_unique<SpliceBoundary>();
    e.GetSpliceBoundary(out.get());
    EXPECT_EQ(out->VerticalCount, SpliceBoundary::kMaxVerticalSeams);
    // The last slot still follows the spacing: seam i is at 750 + 751 * i.
    EXPECT_EQ(out->VerticalColumns[SpliceBoundary::kMaxVerticalSeams - 1],
              750 + 751 * (SpliceBoundary::kMaxVerticalSeams - 1));
    e.Callback = nullptr;
}
