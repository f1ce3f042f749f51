// Offset subtraction and the raise above a base or a reference image.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "portable/core/RaiseAboveBase.h"
#include "portable/core/SubtractOffsetImage.h"

namespace {

using namespace vexa_calib_portable;

TEST(SubtractOffsetImage, U16LimitsOnTheDifferences)
{
    const PixelTypeInfo u16(kPixelU16, 14);
    // Each row is in - dark + base, limited to 0..maximum. 450 - 500 + 100 = 50 shows that the
    // difference may go below zero before the base is added, while 40 - 500 + 100 = -360 ends at
    // 0. With maximum 1050, 1000 + 100 is cut to 1050. Base 20000 is first lowered to 16383, and
    // adding the difference of 50 then meets the limit again.
    const struct {
        uint16_t in, dark;
        double base, maximum;
        uint16_t out;
    } cases[] = {
        {500, 450, 100, 16383, 150},   {450, 500, 100, 16383, 50},
        {40, 500, 100, 16383, 0},      {16383, 0, 100, 16383, 16383},
        {16000, 0, 100, 0, 16100},     {16300, 0, 100, 0, 16383},   // 0: the type's max
        {16300, 0, 100, 70000, 16383},                              // above the type's maximum: lowered to it
        {1000, 0, 100, 1050, 1050},    {500, 450, 20000, 0, 16383}, // base above the maximum: b = maximum
        {0, 65535, 100, 0, 0},         {7, 7, -5, 0, 0},            // a negative base is 0
        {7, 5, std::nan(""), 0, 2},                                 // NaN base: 0
    };
    for (const auto& c : cases) {
        uint16_t in = c.in;
        const uint16_t dark = c.dark;
        // Starts at 1, so an expected 0 proves that the pixel was written.
        uint16_t out = 1;
        SubtractOffsetImage(&out, &in, &u16, 1, &dark, c.base, c.maximum);
        EXPECT_EQ(out, c.out) << c.in << " - " << c.dark << " + " << c.base << " max " << c.maximum;
        SubtractOffsetImage(&in, &in, &u16, 1, &dark, c.base, c.maximum); // in place
        EXPECT_EQ(in, c.out);
    }
}

TEST(SubtractOffsetImage, OtherTypes)
{
    const PixelTypeInfo u32(kPixelU32, 32);
    const uint32_t in32[3] = {4000000000u, 10, 0xFFFFFFFFu};
    const uint32_t dark32[3] = {1, 20, 0};
    uint32_t out32[3] = {};
    // 10 - 20 + 100 = 90 needs a signed step in between, and 0xFFFFFFFF + 100 must stop at the
    // type's maximum instead of wrapping to 99.
    SubtractOffsetImage(out32, in32, &u32, 3, dark32, 100, 0);
    EXPECT_EQ(out32[0], 4000000099u);
    EXPECT_EQ(out32[1], 90u);
    EXPECT_EQ(out32[2], 0xFFFFFFFFu);

    // Floating kernels: no limit, and the base is at most 0.
    const PixelTypeInfo f(kPixelFloat, 0);
    const float inF[2] = {5.5f, 1.0f};
    const float darkF[2] = {1.5f, 3.0f};
    float outF[2] = {};
    // The base of 100 is lowered to 0, so the results are the plain differences 5.5 - 1.5 = 4 and
    // 1 - 3 = -2, and the negative one is kept.
    SubtractOffsetImage(outF, inF, &f, 2, darkF, 100, 0);
    EXPECT_EQ(outF[0], 4.0f);
    EXPECT_EQ(outF[1], -2.0f);
    const PixelTypeInfo d(kPixelDouble, 0);
    const double inD = 1.0, darkD = 0.25;
    double outD = 0;
    // A negative base is used as given: 1 - 0.25 - 1 = -0.25.
    SubtractOffsetImage(&outD, &inD, &d, 1, &darkD, -1.0, 0);
    EXPECT_EQ(outD, -0.25);
    // A base beyond the float range is limited before the conversion.
    SubtractOffsetImage(outF, inF, &f, 2, darkF, -1e300, 0);
    // The base becomes the lowest float. Adding the difference of -2 is lost in rounding, so the
    // result stays finite.
    EXPECT_EQ(outF[1], -std::numeric_limits<float>::max());

    const PixelTypeInfo i16(kPixelI16, 16);
    int16_t v = 5;
    const int16_t dark16 = 1;
    SubtractOffsetImage(&v, &v, &i16, 1, &dark16, 100, 0); // no kernel: nothing written
    EXPECT_EQ(v, 5);
}

TEST(RaiseAboveBase, BaseAndReference)
{
    const PixelTypeInfo u16(kPixelU16, 16);
    std::vector<uint16_t> v = {99, 100, 101, 65535};
    const double base = 100;
    // A pixel at or below the base becomes base + 1, so 99 and 100 both turn into 101, while 101
    // is already above it.
    RaiseAboveBase(v.data(), &u16, v.size(), &base, nullptr);
    EXPECT_EQ(v, (std::vector<uint16_t>{101, 101, 101, 65535}));

    std::vector<uint16_t> w = {150, 250, 199, 300};
    const std::vector<uint16_t> ref = {200, 200, 100, 300};
    const double base300 = 300;
    // With both given, the reference decides which pixels are raised and the base decides to what.
    // 150 is not above its reference 200 and becomes 301. 250 is above 200 and stays, although it
    // is below the base of 300. 300 equals its reference and is raised too.
    RaiseAboveBase(w.data(), &u16, w.size(), &base300, ref.data());
    EXPECT_EQ(w, (std::vector<uint16_t>{301, 250, 199, 301}));
    std::vector<uint16_t> x = {150, 250};
    // With the reference alone, a pixel is raised to its own reference + 1, here 200 + 1 = 201.
    RaiseAboveBase(x.data(), &u16, x.size(), nullptr, ref.data());
    EXPECT_EQ(x, (std::vector<uint16_t>{201, 250}));
    RaiseAboveBase(x.data(), &u16, x.size(), nullptr, nullptr);
    EXPECT_EQ(x, (std::vector<uint16_t>{201, 250}));
}

TEST(RaiseAboveBase, StaysAtTheMaximumAndClampsTheBase)
{
    const PixelTypeInfo u16(kPixelU16, 16);
    std::vector<uint16_t> v = {65535, 3};
    const std::vector<uint16_t> ref = {65535, 65535};
    // Reference + 1 would wrap to 0 at 65535, so the raised value stops at the type's maximum.
    RaiseAboveBase(v.data(), &u16, v.size(), nullptr, ref.data());
    EXPECT_EQ(v, (std::vector<uint16_t>{65535, 65535}));

    // A base beyond the type is limited to 65535 first, and the + 1 then has no room.
    const double huge = 1e12;
    uint16_t p = 7;
    RaiseAboveBase(&p, &u16, 1, &huge, nullptr);
    EXPECT_EQ(p, 65535);
    const double nan = std::nan("");
    p = 7;
    RaiseAboveBase(&p, &u16, 1, &nan, nullptr); // NaN: no base
    EXPECT_EQ(p, 7);

    const PixelTypeInfo i8(kPixelI8, 8);
    int8_t s[3] = {-128, 126, 127};
    // Limited to -128, the lowest int8 value, so the pixel at -128 is not above the base and
    // becomes -127.
    const double negative = -1000;
    RaiseAboveBase(s, &i8, 3, &negative, nullptr);
    EXPECT_EQ(s[0], -127);
    const double high = 127;
    RaiseAboveBase(s, &i8, 3, &high, nullptr);
    EXPECT_EQ(s[1], 127);
    EXPECT_EQ(s[2], 127);

    const PixelTypeInfo f(kPixelFloat, 0);
    float g[2] = {1.5f, 3.0f};
    const double two = 2.0;
    // Floating pixels also move to base + 1, not to the next larger number: 1.5 becomes 3.
    RaiseAboveBase(g, &f, 2, &two, nullptr);
    EXPECT_EQ(g[0], 3.0f);
    EXPECT_EQ(g[1], 3.0f);
}

} // namespace
