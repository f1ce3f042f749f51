// Set-up of the correction methods: geometry, product data, seams and rectangle conversion.
#include <climits>
#include <memory>

#include <gtest/gtest.h>

#include "engine/methods/CCalibrationMethods.h"
#include "engine/kernels/Lanes.h"

using kernels::FindPoolSlot;

namespace {

// Passes the status of InitCalibrationMethods on unchanged, so a test can tell success (0) from a
// refused region (20) or an unknown product (2). Only region, frame size, product and binning vary
// between the tests; the other arguments stay fixed.
int Init(CCalibrationMethods& m, int32_t x, int32_t y, int32_t w, int32_t h, int32_t fw, int32_t fh,
         int32_t product = 6, int32_t binning = 0)
{
    return m.InitCalibrationMethods(x, y, w, h, fw, fh, product, 0, L"/tmp/", binning, 'G', 0, nullptr);
}

} // namespace

TEST(CorrectionMethods, TakesAPoolKeyAndGivesItBack)
{
    // Held by pointer so that the first object can be destroyed while the second still holds its
    // key.
    auto first = std::make_unique<CCalibrationMethods>(nullptr);
    auto second = std::make_unique<CCalibrationMethods>(nullptr);
    const int32_t a = first->PoolKeyOf();
    const int32_t b = second->PoolKeyOf();
    EXPECT_NE(a, b);
    EXPECT_GE(a, 1);
    EXPECT_NE(FindPoolSlot(a), nullptr);
    first.reset();
    EXPECT_EQ(FindPoolSlot(a), nullptr);
    CCalibrationMethods third(nullptr);
    EXPECT_EQ(third.PoolKeyOf(), a); // the smallest free key comes back
    // Without a configuration from the caller the object makes and owns one; with a pointer, as in
    // the next test, OwnsConfig is false.
    EXPECT_TRUE(third.OwnsConfig);
    ASSERT_NE(third.Config(), nullptr);
}

TEST(CorrectionMethods, RefusesBadRegionsAndChangesNothing)
{
    CalibrationConfig config;
    // The object keeps using the caller's configuration, so config has to be declared first and
    // outlive it.
    CCalibrationMethods m(&config);
    EXPECT_FALSE(m.OwnsConfig);
    // A valid set-up with distinct numbers comes first; each refusal below must leave exactly
    // these values in place.
    ASSERT_EQ(Init(m, 2, 3, 10, 20, 64, 48), 0);
    struct Region {
        int32_t x, y, w, h, fw, fh;
    };
    // Negative origins, empty sizes, then regions one pixel too far: 55 + 10 = 65 > 64 and 39 + 10
    // = 49 > 48. In the last two, origin plus size is INT_MAX + 1, which does not fit in 32 bits,
    // so a plain int32_t sum could not detect them.
    const Region bad[] = {{-1, 0, 10, 10, 64, 48},        {0, -1, 10, 10, 64, 48},       {0, 0, 0, 10, 64, 48},
                          {0, 0, 10, 0, 64, 48},          {55, 0, 10, 10, 64, 48},       {0, 39, 10, 10, 64, 48},
                          {INT_MAX, 0, 1, 1, INT_MAX, 1}, {0, 1, 1, INT_MAX, 1, INT_MAX}};
    for (const Region& r : bad) {
        EXPECT_EQ(Init(m, r.x, r.y, r.w, r.h, r.fw, r.fh), 20);
        EXPECT_EQ(m.Width, 10);
        EXPECT_EQ(m.Height, 20);
        EXPECT_EQ(m.ImageRect()->RoiX, 2);
    }
}

TEST(CorrectionMethods, GeometryAndProductData)
{
    CalibrationConfig config;
    CCalibrationMethods m(&config);
    ASSERT_EQ(Init(m, 0, 0, 64, 48, 64, 48), 0);
    EXPECT_FALSE(m.RoiActive());
    EXPECT_EQ(m.ImageRect()->RoiX, 0);
    EXPECT_EQ(m.ImageRect()->RoiY, 0);
    // The map has one entry per pixel of the region, here 64 x 48 = 3072.
    EXPECT_EQ(m.SaturationMap.size(), 64u * 48u);
    // Product 6: 1024 x 1024, periods 256 x 512.
    EXPECT_EQ(m.ProductWidth, 1024);
    EXPECT_EQ(m.ProductHeight, 1024);
    EXPECT_EQ(m.ColumnPeriod, 256);
    EXPECT_EQ(m.RowPeriod, 512);

    // The same pixel count keeps the saturation map as it is.
    m.SaturationMap[5] = 9;
    // 48 x 64 is again 3072 pixels, so the marker survives although width and height have swapped.
    // The region is now narrower than its 64 x 64 frame, which makes the ROI active.
    ASSERT_EQ(Init(m, 0, 0, 48, 64, 64, 64), 0);
    EXPECT_EQ(m.SaturationMap[5], 9);
    EXPECT_TRUE(m.RoiActive());
    // 32 x 32 = 1024 pixels differs from 3072, so the map is sized anew and zeroed, and the marker
    // is gone.
    ASSERT_EQ(Init(m, 0, 0, 32, 32, 64, 64), 0);
    EXPECT_EQ(m.SaturationMap.size(), 32u * 32u);
    EXPECT_EQ(m.SaturationMap[5], 0);

    // An unknown product fails after the geometry was stored.
    EXPECT_EQ(Init(m, 1, 1, 16, 16, 64, 64, 9999), 2);
    // Unlike status 20, status 2 does not mean that the object is unchanged: the new region is
    // already in place.
    EXPECT_EQ(m.Width, 16);
    EXPECT_EQ(m.ImageRect()->RoiX, 1);
}

TEST(CorrectionMethods, SeamOfSplicedSensors)
{
    struct Case {
        const char* name;
        int32_t product, binning, x, y, w, h, fw, fh;
        // Orientation 2 is a seam between rows, 1 a seam between columns, and 0 no seam, with
        // position -1.
        int32_t orientation, position, gap, lines;
    };
    // Positions count from the region's origin. For 152, 100 / 2 - 1 = row 49; regions covering
    // rows 0 to 39 or 60 to 99 miss it and have no seam. For 302, 200 / 2 - 1 = column 99. The
    // binned 196 case gives 200 / 2 - 10 = 90, with no gap and one line instead of three.
    const Case cases[] = {
        {"152 middle row", 152, 0, 0, 0, 64, 100, 64, 100, 2, 49, 3, 3},
        {"152 region without the middle", 152, 0, 0, 0, 64, 40, 64, 100, 0, -1, 0, 3},
        {"152 region below the middle", 152, 0, 0, 60, 64, 40, 64, 100, 0, -1, 0, 3},
        {"196 binned", 196, 1, 10, 0, 100, 10, 200, 10, 1, 90, 0, 1},
        {"302 unbinned", 302, 0, 0, 0, 200, 10, 200, 10, 1, 99, 3, 3},
        {"other product", 6, 0, 0, 0, 200, 100, 200, 100, 0, -1, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CalibrationConfig config;
        config.SpliceGain.EnableSpliceGain = true;
        CCalibrationMethods m(&config);
        ASSERT_EQ(Init(m, c.x, c.y, c.w, c.h, c.fw, c.fh, c.product, c.binning), 0);
        EXPECT_EQ(m.SpliceOrientation, c.orientation);
        EXPECT_EQ(m.SplicePosition, c.position);
        EXPECT_EQ(m.SpliceGap, c.gap);
        EXPECT_EQ(m.SpliceLineCount, c.lines);
    }
    // Without splice gain there is no seam, and the working defect method follows the mode.
    CalibrationConfig config;
    config.Defect.DefectMethod = 1;
    config.Defect.DefectMethod_dynamic = 4;
    CCalibrationMethods m(&config);
    // Same product and geometry as the first case above, so the missing seam is due to the splice
    // gain switch alone.
    ASSERT_EQ(Init(m, 0, 0, 64, 100, 64, 100, 152), 0);
    EXPECT_EQ(m.SpliceOrientation, 0);
    EXPECT_EQ(m.DefectMethod, 1);
    // A change in the configuration reaches the working fields through ApplyConfiguration, without
    // another Init.
    config.Modes.DynamicActive = true;
    m.ApplyConfiguration();
    EXPECT_EQ(m.DefectMethod, 4);
}

TEST(CorrectionMethods, ConvertRect)
{
    // With margins set, in holds the left, top, right and bottom margins of the full frame;
    // otherwise it holds two corners relative to the frame centre.
    struct Case {
        const char* name;
        int32_t binning, x, y, w, h, fw, fh;
        bool margins;
        int32_t in[4];
        int32_t out[4];
    };
    // Binning 1 halves 3 to 2, rounding up; 0x81 does so only for top and bottom. In the region,
    // left is 12 - 10 = 2, top 3 - 5 is limited to 0, right is 60 - 40 = 20 and bottom 70 - 55 =
    // 15. The key area is moved by the centre (500, 400), so -100 becomes 400. Four zeros select
    // the whole area, not a point.
    const Case cases[] = {
        {"binning 1 margins", 1, 0, 0, 100, 100, 100, 100, true, {3, 3, 3, 3}, {2, 2, 2, 2}},
        {"binning 0x81 margins", 0x81, 0, 0, 100, 100, 100, 100, true, {3, 3, 3, 3}, {3, 2, 3, 2}},
        {"zero margins", 0, 0, 0, 100, 100, 100, 100, true, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"margins in a region", 0, 10, 5, 50, 40, 100, 100, true, {12, 3, 60, 70}, {2, 0, 20, 15}},
        {"key area", 0, 0, 0, 1000, 800, 1000, 800, false, {-100, -50, 100, 50}, {400, 350, 600, 450}},
        {"key area beyond the frame", 0, 0, 0, 100, 80, 100, 80, false, {-100, -50, 100, 50}, {0, 0, 99, 79}},
        {"whole area", 0, 0, 0, 100, 80, 100, 80, false, {0, 0, 0, 0}, {0, 0, 99, 79}},
        {"no positive divisor", -1, 0, 0, 100, 100, 100, 100, true, {3, 4, 5, 6}, {3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CalibrationConfig config;
        CCalibrationMethods m(&config);
        ASSERT_EQ(Init(m, c.x, c.y, c.w, c.h, c.fw, c.fh, 6, c.binning), 0);
        int32_t out[4] = {};
        m.ConvertRectRecord(out, c.in, c.margins);
        EXPECT_EQ(out[0], c.out[0]);
        EXPECT_EQ(out[1], c.out[1]);
        EXPECT_EQ(out[2], c.out[2]);
        EXPECT_EQ(out[3], c.out[3]);
    }
}

TEST(CorrectionMethods, KeyAreaStaysInsideTheConvertedMargins)
{
    CalibrationConfig config;
    config.NonFullField.NffDummyInFrame = MarginRect{5, 6, 7, 8};
    CCalibrationMethods m(&config);
    ASSERT_EQ(Init(m, 0, 0, 100, 80, 100, 80), 0);
    int32_t l = 0, t = 0, r = 0, b = 0;
    // The corners lie far outside on all sides, so each result is set by its margin alone.
    m.ConvertRect(&l, &t, &r, &b, -1000, -1000, 1000, 1000, false);
    EXPECT_EQ(l, 5);
    EXPECT_EQ(t, 6);
    // Right and bottom are inclusive indices, hence the extra 1: 100 - 7 - 1 = 92.
    EXPECT_EQ(r, 100 - 7 - 1);
    EXPECT_EQ(b, 80 - 8 - 1);
}
