// The clipping driver and the chamfer services.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EngineTypes.h"
#include "tests/engine/methods/DriverRig.h"

using drivertest::Frame;
using drivertest::Rig;

// Drives ApplyClipping and the chamfer methods on tiny frames and compares the pixels with values
// written out by hand. The first clipping test makes several calls on one Rig, so the ClipValue
// left by one call is the starting state of the next and their order matters. The chamfer tests
// pre-fill a buffer, let the method write its corners and mostly compare the result as rows of
// characters made by Picture.
TEST(ClippingDriver, KeepsOrReplacesTheStoredClipValue)
{
    Rig r(3, 1, 16);
    const Frame source = {11000, 13000, 20000};

    r.m.ClipValue = 0;
    Frame f = source;
    EXPECT_EQ(r.m.ApplyClipping(f.data(), 0, 0), ErrOk);
    EXPECT_EQ(f, source);
    EXPECT_EQ(r.m.ClipValue, 0u);

    // A nonzero second argument is stored in ClipValue and applied at once: 20000 drops to 15000,
    // the two smaller pixels stay.
    EXPECT_EQ(r.m.ApplyClipping(f.data(), 15000, 0), ErrOk);
    EXPECT_EQ(f, (Frame{11000, 13000, 15000}));
    EXPECT_EQ(r.m.ClipValue, 15000u);

    // Clipping works in place, so each step needs the source again; otherwise 20000 would already
    // be 15000.
    f = source;
    EXPECT_EQ(r.m.ApplyClipping(f.data(), 0, 12000), ErrOk); // explicit limit, ClipValue kept
    EXPECT_EQ(f, (Frame{11000, 12000, 12000}));
    EXPECT_EQ(r.m.ClipValue, 15000u);

    f = source;
    EXPECT_EQ(r.m.ApplyClipping(f.data(), 0, -1), ErrOk); // -1: the stored value
    EXPECT_EQ(f, (Frame{11000, 13000, 15000}));
}

TEST(ClippingDriver, LimitsAtTheBitDepthAndIgnoresAnUnsetValue)
{
    // 14 bits end at 16383, so the limit of 100000 acts as 16383.
    Rig r(3, 1, 14);
    Frame f = {11000, 17000, 20000};
    EXPECT_EQ(r.m.ApplyClipping(f.data(), 0, 100000), ErrOk);
    EXPECT_EQ(f, (Frame{11000, 16383, 16383}));

    // The cast gives 4294967295. With it stored, 17000 and 20000 pass even though they exceed the
    // 14-bit maximum.
    r.m.ClipValue = static_cast<uint32_t>(-1); // as constructed
    f = {11000, 17000, 20000};
    EXPECT_EQ(r.m.ApplyClipping(f.data(), 0, 0), ErrOk);
    EXPECT_EQ(f, (Frame{11000, 17000, 20000}));
    EXPECT_EQ(r.m.ApplyClipping(nullptr, 0, 5), ErrOk);
}

// ---- Chamfer ----

namespace {

// Rows of '#' (written) and '.' (untouched) of a width x height byte map.
std::vector<std::string> Picture(const std::vector<uint8_t>& map, int32_t width, int32_t height, uint8_t untouched)
{
    std::vector<std::string> rows;
    for (int32_t y = 0; y < height; ++y) {
        std::string row;
        // A pixel written with the untouched value would also show as '.', so the pre-fill must
        // differ from what the method writes.
        for (int32_t x = 0; x < width; ++x)
            row += map[static_cast<size_t>(y) * width + x] == untouched ? '.' : '#';
        rows.push_back(row);
    }
    return rows;
}

} // namespace

TEST(Chamfer, FillsTheTwoTopCornersInsideTheMargins)
{
    struct Case {
        const char* name;
        // In the second case 2, 1, 1 are left, top and right: the area covers columns 2 to 8 and
        // starts at row 1.
        MarginRect margins;
        // Pixels per corner in the first row, one fewer in each row below: 3 gives 3, 2, 1. On
        // this 10 x 6 frame 50 acts as 4.
        int32_t length;
        std::vector<std::string> expected;
    } cases[] = {
        {"no margins",
         {0, 0, 0, 0},
         3,
         {"###....###", "##......##", "#........#", "..........", "..........", ".........."}},
        {"margins: the right corner ends at the area's last column",
         {2, 1, 1, 0},
         3,
         {"..........", "..###.###.", "..##...##.", "..#.....#.", "..........", ".........."}},
        {"length beyond the width is clamped",
         {0, 0, 0, 0},
         50,
         {"####..####", "###....###", "##......##", "#........#", "..........", ".........."}},
        {"length 0",
         {0, 0, 0, 0},
         0,
         {"..........", "..........", "..........", "..........", "..........", ".........."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(10, 6);
        r.cfg().NonFullField.NffDummyInFrame = c.margins;
        r.cfg().ChamferingLength = c.length;
        std::vector<uint8_t> map(r.n(), 9);
        r.m.FillChamfering8(map.data());
        EXPECT_EQ(Picture(map, 10, 6, 9), c.expected);
    }
}

TEST(Chamfer, EveryBufferKindAndTheDefectDataVariant)
{
    Rig r(6, 4);
    r.cfg().ChamferingLength = 2;
    const std::vector<std::string> expected = {"##..##", "#....#", "......", "......"};

    Frame f16(r.n(), 5);
    r.m.FillChamfering16(f16.data(), 300);
    EXPECT_EQ(f16[0], 300);
    // Picture takes bytes and 300 does not fit in one, so the fill is first reduced to 0 and 1.
    std::vector<uint8_t> marks(r.n());
    for (size_t i = 0; i < r.n(); ++i)
        marks[i] = f16[i] == 300 ? 1 : 0;
    EXPECT_EQ(Picture(marks, 6, 4, 0), expected);

    r.m.ClearChamfering16(f16.data());
    EXPECT_EQ(f16[0], 0);
    EXPECT_EQ(f16[7], 5);

    // Indices 5, 6 and 7 are the end of row 0, the start of row 1 and its first untouched pixel;
    // 70000 needs more than 16 bits.
    std::vector<uint32_t> f32(r.n(), 5);
    r.m.FillChamfering32(f32.data(), 70000);
    EXPECT_EQ(f32[5], 70000u);
    EXPECT_EQ(f32[6], 70000u);
    EXPECT_EQ(f32[7], 5u);

    // The defect data bring their own length, margins and size.
    DefectCorrectionData d;
    // The data keep only a pointer to the margins, so this object must outlive the calls that use
    // d.
    const MarginRect margins{1, 0, 0, 0};
    d.Width = 6;
    d.Height = 4;
    d.Margins = &margins;
    d.ChamferLength = 1;
    std::vector<uint8_t> map(24, 9);
    CCalibrationMethods::ClearChamfering(d, map.data());
    EXPECT_EQ(Picture(map, 6, 4, 9), (std::vector<std::string>{".#...#", "......", "......", "......"}));

    // Null buffers are ignored.
    r.m.FillChamfering16(nullptr, 1);
    r.m.FillChamfering32(nullptr, 1);
    r.m.FillChamfering8(nullptr);
    r.m.ClearChamfering16(nullptr);
    CCalibrationMethods::ClearChamfering(d, nullptr);
}
