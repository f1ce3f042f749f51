// Which protected value a frame carries, and its restoration.
#include <gtest/gtest.h>

#include "tests/filters/odml/OdmlRig.h"

namespace {

// Holds up to four candidate values, the probe block's size and the value expected to be
// identified; found is 0 when none is.
struct Case {
    const char* name;
    uint16_t pro[4];
    uint8_t proX, proY;
    uint16_t found;
};

// A 16 x 8 frame of distinct values with: a run of four 4095 in row 1, a vertical run of three
// 16383 in column 9 (rows 4 .. 6), and a 2 x 2 block of 3000 at rows 6 .. 7, columns 2 .. 3.
TestFrame ProbeFrame()
{
    TestFrame f(16, 8);
    // The background runs from 100 to 227, so it never equals a candidate value used in the cases.
    f.Fill([](int y, int x) { return 100 + 16 * y + x; });
    for (int x = 4; x < 8; ++x) {
        f(1, x) = 4095;
    }
    for (int y = 4; y < 7; ++y) {
        f(y, 9) = 16383;
    }
    f(6, 2) = f(6, 3) = f(7, 2) = f(7, 3) = 3000;
    return f;
}

TEST(OdmlProtected, ProbeBlockIdentifiesTheValue)
{
    // The lone 16383 is taken without a look at the frame, which has no run of four of it. With
    // two candidates the block decides: 4095 wins from second place because only it fills a run of
    // four. A zero ends the list, so 3000 in fourth place is not reached.
    const Case cases[] = {
        {"nothing configured", {0, 0, 0, 0}, 0, 0, 0},
        {"one value, no search", {16383, 0, 0, 0}, 0, 0, 16383},
        {"first run of four in flat order", {16383, 4095, 0, 0}, 0, 0, 4095},
        {"no run of four of either", {16383, 5000, 0, 0}, 0, 0, 0},
        {"vertical run", {16383, 4095, 0, 0}, 1, 3, 16383},
        {"vertical run too short", {16383, 4095, 0, 0}, 0, 4, 0},
        {"2 x 2 block only", {3000, 4095, 0, 0}, 2, 2, 3000},
        {"third value", {9, 8, 3000, 0}, 2, 2, 3000},
        {"fourth value needs the third", {9, 8, 0, 3000}, 2, 2, 0},
        {"block larger than the frame", {16383, 4095, 0, 0}, 200, 200, 0},
    };
    for (const Case& c : cases) {
        OdmlParams p = PlainParams();
        std::copy(std::begin(c.pro), std::end(c.pro), p.Pro);
        p.ProX = c.proX;
        p.ProY = c.proY;
        OdmlRig rig(p, 16, 8);
        const TestFrame f = ProbeFrame();
        MaskProtectedValues(f.pixels.data());
        EXPECT_EQ(rig.st().ProtectedValue, c.found) << c.name;
        if (c.found != 0) {
            for (size_t i = 0; i < f.pixels.size(); ++i) {
                // The mask takes values at or above the one found: with 3000 it also covers the
                // 4095 and 16383 pixels.
                ASSERT_EQ(rig.st().ProtectedMask[i], f.pixels[i] >= c.found ? 1 : 0) << c.name << " " << i;
            }
        }
    }
}

TEST(OdmlProtected, RestorePutsBackTheValueAndCapsTheRest)
{
    OdmlParams p = PlainParams();
    p.Pro[0] = 16383;
    OdmlRig rig(p, 4, 2);
    TestFrame f(4, 2);
    const uint16_t before[8] = {16383, 20000, 100, 16000, 16383, 0, 5, 6};
    std::copy(before, before + 8, f.pixels.begin());
    // The mask must be built from the unfiltered frame. Pixel 1 is 20000 here and only 17 after
    // filtering, and nothing but the mask still tells that it has to return as 16383.
    MaskProtectedValues(f.data());
    const uint16_t filtered[8] = {16300, 17, 100, 16500, 16390, 0, 5, 6};
    std::copy(filtered, filtered + 8, f.pixels.begin());
    // Pixel 3 was 16000 and is not masked, but its filtered 16500 is capped to 16383. Pixel 2
    // keeps its filtered 100.
    RestoreProtectedValues(f.data());
    const uint16_t want[8] = {16383, 16383, 100, 16383, 16383, 0, 5, 6};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(f.pixels[i], want[i]) << i;
    }
}

} // namespace
