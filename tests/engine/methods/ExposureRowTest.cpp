// Levelling of the two column parities of an exposure row, with values worked out by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/methods/CCalibrationMethods.h"
#include "tests/engine/methods/DefectDriverRig.h"

using defect_rig::Rig;
using defect_rig::Smooth;

namespace {

// Row 2 of a w x 6 frame: row 1 holds `aboveOdd` in its odd columns, row 3 `belowEven` in its even
// columns, the saved row is 1024 throughout.
struct RowRig : Rig {
    TestFrame f;
    std::vector<uint16_t> saved;

    RowRig(int width, uint16_t aboveOdd, uint16_t belowEven)
        : Rig(width, 6), f(width, 6), saved(static_cast<size_t>(width), 1024)
    {
        Commit();
        f.Fill([&](int y, int x) {
            if (y == 1)
                return x % 2 == 1 ? aboveOdd : 500;
            if (y == 3)
                return x % 2 == 0 ? belowEven : 999;
            return y == 2 ? 5000 : 100;
        });
    }
    std::vector<uint16_t> Row(int y) const
    {
        return std::vector<uint16_t>(f.pixels.begin() + y * w, f.pixels.begin() + (y + 1) * w);
    }
};

TEST(RepairExposureRowTest, EvenParityScaledAndSmoothed)
{
    // SE = 1024, AO = 768: even pixels 1024 x 0.75 = 768, odd pixels 1024; |dE| = 256 > |dO| = 0,
    // so even columns are smoothed: 0.3 x 2048 + 0.15 x 1536 + 0.1 x 768 = 921.6 -> 921; column 0:
    // 0.3 x 768 + 0.6 x 1024 + 0.1 x 768 = 921.6 -> 921.
    RowRig rig(6, 768, 1024);
    EXPECT_EQ(rig->RepairExposureRow(rig.f.data(), 2, 65535, rig.saved.data()), 0);
    EXPECT_EQ(rig.Row(2), (std::vector<uint16_t>{921, 1024, 921, 1024, 921, 1024}));
    EXPECT_EQ(rig.Row(1)[1], 768);
    EXPECT_EQ(rig.Row(3)[0], 1024);
}

TEST(RepairExposureRowTest, OddWidthLeavesTheLastEvenColumn)
{
    // Column 6 has no right neighbour: it keeps the scaled 768.
    RowRig rig(7, 768, 1024);
    EXPECT_EQ(rig->RepairExposureRow(rig.f.data(), 2, 65535, rig.saved.data()), 0);
    EXPECT_EQ(rig.Row(2), (std::vector<uint16_t>{921, 1024, 921, 1024, 921, 1024, 768}));
}

TEST(RepairExposureRowTest, OddParityScaledAndSmoothed)
{
    // AO = 1024 (dE = 0), BE = 512: odd pixels 1024 x 0.5 = 512, smoothed to
    // 0.3 x 2048 + 0.15 x 1024 + 0.1 x 512 = 819.2 -> 819; column 5: 0.3 x 512 + 0.6 x 1024 +
    // 0.1 x 512 = 819.2 -> 819.
    RowRig rig(6, 1024, 512);
    EXPECT_EQ(rig->RepairExposureRow(rig.f.data(), 2, 65535, rig.saved.data()), 0);
    EXPECT_EQ(rig.Row(2), (std::vector<uint16_t>{1024, 819, 1024, 819, 1024, 819}));
}

TEST(RepairExposureRowTest, DefectivePixelsOfTheTemplateTakeNoPart)
{
    // Column 3 is defective in the template: it keeps its value and drops out of the odd mean;
    // its even neighbours read it: 0.3 x (1024 + 1000) + 230.4 + 76.8 = 914.4 -> 914.
    RowRig rig(6, 768, 1024);
    rig.Pixel(2, 3);
    rig.Commit();
    rig.f(2, 3) = 1000;
    rig.saved[3] = 9;
    EXPECT_EQ(rig->RepairExposureRow(rig.f.data(), 2, 65535, rig.saved.data()), 0);
    EXPECT_EQ(rig.Row(2), (std::vector<uint16_t>{921, 1024, 914, 1000, 914, 1024}));
}

TEST(RepairExposureRowTest, ResultsAreLimitedToTheMaximum)
{
    // Odd pixels 1024 -> 900; the even smoothing then reads 900: 0.3 x 1800 + 230.4 + 76.8 = 847.2.
    RowRig rig(6, 768, 1024);
    EXPECT_EQ(rig->RepairExposureRow(rig.f.data(), 2, 900, rig.saved.data()), 0);
    EXPECT_EQ(rig.Row(2), (std::vector<uint16_t>{847, 900, 847, 900, 847, 900}));
}

TEST(RepairExposureRowTest, MeansAreSummedInSinglePrecision)
{
    // 1024 even pixels of 65535: a float running sum in column order ends at 67108608, not
    // 67107840, so SE = 65535.75. With AO = 30000 the even pixels become 65535 x 30000 / 65535.75 =
    // 29999.66 -> 29999 (an exact mean gives 30000). dO = 1000 - 60000 outweighs dE: the even
    // pixels are not smoothed afterwards.
    RowRig rig(2048, 30000, 60000);
    for (int x = 0; x < rig.w; ++x)
        rig.saved[static_cast<size_t>(x)] = x % 2 == 0 ? 65535 : 1000;
    EXPECT_EQ(rig->RepairExposureRow(rig.f.data(), 2, 65535, rig.saved.data()), 0);
    const std::vector<uint16_t> row = rig.Row(2);
    for (int x = 0; x < rig.w; x += 2)
        ASSERT_EQ(row[static_cast<size_t>(x)], 29999) << x;
}

TEST(RepairExposureRowTest, RefusedArgumentsLeaveTheFrame)
{
    RowRig rig(6, 768, 1024);
    const TestFrame before = rig.f;
    EXPECT_EQ(rig->RepairExposureRow(rig.f.data(), 1, 65535, rig.saved.data()), ErrInvalidArgument);
    EXPECT_EQ(rig->RepairExposureRow(rig.f.data(), 4, 65535, rig.saved.data()), ErrInvalidArgument);
    EXPECT_EQ(rig->RepairExposureRow(rig.f.data(), 2, 65535, nullptr), ErrInvalidArgument);
    EXPECT_EQ(rig->RepairExposureRow(nullptr, 2, 65535, rig.saved.data()), ErrInvalidArgument);

    // No usable pixel of one parity, or a parity whose saved mean is 0 (no level to scale from).
    RowRig allEvenBad(6, 768, 1024);
    for (int x : {0, 2, 4})
        allEvenBad.Pixel(2, x);
    allEvenBad.Commit();
    EXPECT_EQ(allEvenBad->RepairExposureRow(allEvenBad.f.data(), 2, 65535, allEvenBad.saved.data()), ErrFailed);

    std::vector<uint16_t> dark(6, 1024);
    for (int x : {0, 2, 4})
        dark[static_cast<size_t>(x)] = 0;
    EXPECT_EQ(rig->RepairExposureRow(rig.f.data(), 2, 65535, dark.data()), ErrFailed);
    dark.assign(6, 1024);
    for (int x : {1, 3, 5})
        dark[static_cast<size_t>(x)] = 0;
    EXPECT_EQ(rig->RepairExposureRow(rig.f.data(), 2, 65535, dark.data()), ErrFailed);
    EXPECT_EQ(rig.f.pixels, before.pixels);

    Rig narrow(1, 6);
    narrow.Commit();
    TestFrame column(1, 6);
    std::vector<uint16_t> one(1, 1024);
    EXPECT_EQ(narrow->RepairExposureRow(column.data(), 2, 65535, one.data()), ErrFailed);

    CCalibrationMethods none(nullptr);
    none.Width = 6;
    none.Height = 6;
    EXPECT_EQ(none.RepairExposureRow(rig.f.data(), 2, 65535, rig.saved.data()), ErrInvalidArgument);
}

} // namespace
