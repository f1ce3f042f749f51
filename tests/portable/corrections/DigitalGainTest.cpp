// Digital gain through its table, and the types without one.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "portable/corrections/DigitalGainCorrection.h"

namespace {

using namespace vexa_calib_portable;

TEST(DigitalGainCorrection, SixteenBitTable)
{
    DigitalGainCorrection g;
    EXPECT_FALSE(g.IsEnabled());
    const PixelTypeInfo u16(kPixelU16, 16);
    g.Init(&u16, 1.5f);
    EXPECT_TRUE(g.IsEnabled());
    EXPECT_EQ(g.TableSize(), 65536u);
    std::vector<uint16_t> v = {1000, 50000, 0, 3};
    g.Apply(v.data(), v.size());
    EXPECT_EQ(v, (std::vector<uint16_t>{1500, 65535, 0, 4}));

    g.Init(&u16, 0.5f);
    std::vector<uint16_t> w = {3};
    g.Apply(w.data(), 1);
    EXPECT_EQ(w[0], 1);
    g.Release();
    EXPECT_FALSE(g.IsEnabled());
    g.Apply(w.data(), 1);
    EXPECT_EQ(w[0], 1);
}

TEST(DigitalGainCorrection, FourteenBitValuesPastTheTableTakeTheMaximum)
{
    DigitalGainCorrection g;
    const PixelTypeInfo u14(kPixelU16, 14);
    g.Init(&u14, 1.5f);
    EXPECT_EQ(g.TableSize(), 16384u);
    std::vector<uint16_t> v = {12000, 20000, 65535, 100};
    g.Apply(v.data(), v.size());
    EXPECT_EQ(v, (std::vector<uint16_t>{16383, 16383, 16383, 150}));
}

TEST(DigitalGainCorrection, TableKeptUntilTypeOrGainChange)
{
    DigitalGainCorrection g;
    const PixelTypeInfo u16(kPixelU16, 16);
    g.Init(&u16, 2.0f);
    const void* table = g.TableData();
    g.Init(&u16, 2.0f);
    EXPECT_EQ(g.TableData(), table);
    const PixelTypeInfo u14(kPixelU16, 14);
    g.Init(&u14, 2.0f);
    EXPECT_EQ(g.TableSize(), 16384u);
}

TEST(DigitalGainCorrection, SignedAndWideTypes)
{
    DigitalGainCorrection g;
    const PixelTypeInfo i16(kPixelI16, 16);
    g.Init(&i16, 2.0f);
    std::vector<int16_t> s = {-20000, -3, 100, 30000};
    g.Apply(s.data(), s.size());
    EXPECT_EQ(s, (std::vector<int16_t>{-32768, -6, 200, 32767}));

    const PixelTypeInfo i8(kPixelI8, 8);
    g.Init(&i8, 0.5f);
    std::vector<int8_t> b = {-3, 127, -128};
    g.Apply(b.data(), b.size());
    EXPECT_EQ(b, (std::vector<int8_t>{-1, 63, -64}));

    const PixelTypeInfo u32(kPixelU32, 32);
    g.Init(&u32, 2.0f);
    EXPECT_EQ(g.TableSize(), 0u);
    std::vector<uint32_t> w = {3000000000u, 7};
    g.Apply(w.data(), w.size());
    EXPECT_EQ(w, (std::vector<uint32_t>{4294967295u, 14}));

    const PixelTypeInfo f(kPixelFloat, 0);
    g.Init(&f, 4.0f);
    std::vector<float> x = {std::numeric_limits<float>::max(), -std::numeric_limits<float>::infinity(), 1.5f};
    g.Apply(x.data(), x.size());
    EXPECT_EQ(x, (std::vector<float>{std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), 6.0f}));
}

} // namespace
