// Tests of the detector table.
#include "settings/ProdManager.h"

#include <gtest/gtest.h>

namespace {

// These tests check the detector table held by CFpdProdManager and the rule that derives an image
// group kind from a product code and its acquisition settings. The first test walks the whole
// table and looks for contradictions between fields, the second compares selected products with
// literal values, and the third runs ImageGroupKindOfProduct over a table of inputs. They share no
// state, and checks inside loops print the product code, since the line alone would not tell which
// entry failed.
TEST(ProdManagerTest, WholeTableIsPresentAndConsistent)
{
    const CFpdProdManager manager;
    // The total here and the NDT count after the loop are fixed numbers, so adding or removing a
    // product means updating them as well.
    EXPECT_EQ(manager.Products().size(), 168u);
    int ndt = 0;
    for (const auto& [code, info] : manager.Products()) {
        EXPECT_EQ(info.Code, code);
        EXPECT_GT(info.Width, 0u) << code;
        EXPECT_GT(info.Height, 0u) << code;
        EXPECT_TRUE(info.BitDepth == 16 || info.BitDepth == 14 || info.BitDepth == 12) << code;
        EXPECT_LE(info.HalfSplit, 2u) << code;
        // The NDT property is available in three ways, the stored flag, the enum name and the free
        // function IsNdtProduct, and all three must agree for each code.
        EXPECT_EQ(info.IsNdt, info.EnumName.find(L"NDT") != std::wstring::npos) << code;
        EXPECT_EQ(IsNdtProduct(code), info.IsNdt) << code;
        ndt += info.IsNdt ? 1 : 0;
    }
    EXPECT_EQ(ndt, 53);
    // The codes have gaps. An unknown one gives a null pointer from FindProduct and plain false
    // from IsNdtProduct.
    EXPECT_EQ(manager.FindProduct(2), nullptr);
    EXPECT_FALSE(IsNdtProduct(2));
    EXPECT_FALSE(IsNdtProduct(0));
}

// Rows are filled by position, so the field order must match the literals below. Margins run top,
// bottom, left, right: product 61 has 48 rows at the top, none at the bottom and 24 columns on
// each side.
struct ProductRow {
    int code;
    uint32_t width, height;
    uint32_t top, bottom, left, right;
    uint32_t column, row, firstRow, altFirstRow, firstColumn, firstColumnMirrored;
    uint32_t bitDepth, halfSplit;
    bool ndt;
};

TEST(ProdManagerTest, SampleRows)
{
    const ProductRow rows[] = {
        {1, 3072, 3072, 0, 0, 4, 4, 128, 600, 336, 0, 0, 0, 14, 1, false},
        {11, 2816, 3528, 0, 0, 0, 0, 128, 600, 564, 564, 0, 0, 14, 0, false},
        {12, 1024, 1024, 0, 0, 4, 4, 128, 512, 0, 0, 0, 0, 16, 0, true},
        {24, 3584, 4352, 26, 26, 42, 42, 256, 256, 0, 0, 0, 0, 16, 0, false},
        {61, 2448, 2048, 48, 0, 24, 24, 256, 512, 0, 0, 200, 200, 16, 0, true},
        {137, 1536, 1536, 0, 0, 0, 0, 256, 256, 0, 0, 0, 0, 12, 2, false},
        {188, 4260, 4260, 0, 0, 0, 0, 256, 251, 3, 0, 45, 0, 16, 0, false},
        {256, 5905, 4681, 0, 0, 0, 0, 2952, 2340, 0, 0, 0, 0, 16, 0, false},
        {272, 4267, 4267, 24, 24, 24, 24, 256, 251, 0, 0, 214, 213, 16, 0, true},
        {300, 4340, 4600, 0, 0, 0, 0, 256, 256, 2, 6, 2, 10, 16, 0, false},
        {854, 4032, 512, 0, 0, 0, 0, 256, 256, 0, 0, 0, 0, 16, 0, false},
    };
    const CFpdProdManager manager;
    for (const ProductRow& r : rows) {
        const ProdInfo* p = manager.FindProduct(r.code);
        // This has to be an ASSERT, because the checks after it dereference p.
        ASSERT_NE(p, nullptr) << r.code;
        EXPECT_EQ(p->Width, r.width) << r.code;
        EXPECT_EQ(p->Height, r.height) << r.code;
        EXPECT_EQ(p->DummyTop, r.top) << r.code;
        EXPECT_EQ(p->DummyBottom, r.bottom) << r.code;
        EXPECT_EQ(p->DummyLeft, r.left) << r.code;
        EXPECT_EQ(p->DummyRight, r.right) << r.code;
        EXPECT_EQ(p->ColumnPeriod, r.column) << r.code;
        EXPECT_EQ(p->RowPeriod, r.row) << r.code;
        EXPECT_EQ(p->FirstRowPeriod, r.firstRow) << r.code;
        EXPECT_EQ(p->AltFirstRowPeriod, r.altFirstRow) << r.code;
        EXPECT_EQ(p->FirstColumnPeriod, r.firstColumn) << r.code;
        EXPECT_EQ(p->FirstColumnPeriodMirrored, r.firstColumnMirrored) << r.code;
        EXPECT_EQ(p->BitDepth, r.bitDepth) << r.code;
        EXPECT_EQ(p->HalfSplit, r.halfSplit) << r.code;
        EXPECT_EQ(p->IsNdt, r.ndt) << r.code;
    }
    // Product 11: rows 564 + 4 x 600 + 564.
    const ProdInfo* p11 = manager.FindProduct(11);
    // The first period also closes the frame: 564 + 2400 + 564 = 3528, the height in the table.
    EXPECT_EQ(p11->FirstRowPeriod + 4 * p11->RowPeriod + p11->FirstRowPeriod, p11->Height);
    EXPECT_EQ(p11->ReservedC, 28224u);
    EXPECT_EQ(p11->ListA, (std::set<int>{0}));
    const ProdInfo* p12 = manager.FindProduct(12);
    EXPECT_EQ(p12->ListA, (std::set<int>{0, 1, 2}));
    EXPECT_EQ(p12->ListB.size(), 14u);
    EXPECT_EQ(*p12->ListB.rbegin(), 13);
    // An empty ListA is valid for a known product, so code that uses the list must cope with
    // having no entry.
    EXPECT_TRUE(manager.FindProduct(854)->ListA.empty());
}

TEST(ImageGroupKindTest, ByProductGroup)
{
    // The first six fields are the arguments in call order, and the last is the expected kind.
    struct Case {
        int code, acquisitionMode, subMode;
        bool flag;
        int modeBits, extra, expected;
    };
    // Neighbouring rows mostly differ in one input to show what decides. Codes 32 and 33 give 3
    // and 2 for equal settings, submode 0 turns the 3 into 0, and the flag turns it into 1. For
    // code 6 with mode bits 129, the extra value 3 gives 2 but 2 gives 0.
    const Case cases[] = {
        // general rule, acquisition mode 3
        {32, 3, 1, false, 0, 0, 3},
        {33, 3, 1, false, 0, 0, 2},
        {32, 3, 0, false, 0, 0, 0},
        {32, 3, 1, true, 0, 0, 1},
        // general rule, other modes
        {51, 1, 0, false, 0, 0, 2},
        {51, 1, 0, true, 0, 0, 1},
        {1, 1, 0, true, 0, 0, 0},
        {1, 5, 0, false, 0, 0, 4},
        {1, 2, 1, true, 0, 0, 0},
        // mode-bits group
        {6, 3, 1, false, 4, 0, 2},
        {6, 3, 1, false, 129, 3, 2},
        {6, 3, 1, false, 129, 2, 0},
        {6, 3, 1, false, 0, 0, 0},
        // flag group
        {24, 1, 0, true, 0, 0, 1},
        {24, 3, 1, false, 0, 0, 3},
        {24, 2, 1, false, 0, 0, 2},
        // code 109
        {109, 3, 1, false, 0, 0, 2},
        {109, 0, 0, true, 0, 0, 1},
        // codes 160, 187, 255
        {160, 2, 1, false, 4, 0, 2},
        {187, 2, 1, true, 1, 0, 0},
        {255, 2, 1, true, 0, 0, 1},
        {255, 2, 1, false, 0, 0, 3},
        {255, 1, 1, false, 0, 0, 2},
        // codes 61 and 98
        {61, 5, 0, false, 0, 0, 0},
        {61, 5, 0, false, 129, 0, 4},
        {98, 3, 1, false, 129, 0, 2},
    };
    for (const Case& c : cases) {
        // EXPECT lets the remaining rows run after a mismatch, and the message repeats all inputs
        // so that a failing row can be found.
        EXPECT_EQ(ImageGroupKindOfProduct(c.code, c.acquisitionMode, c.subMode, c.flag, c.modeBits, c.extra),
                  c.expected)
            << "code " << c.code << " mode " << c.acquisitionMode << " sub " << c.subMode << " flag " << c.flag
            << " bits " << c.modeBits << " extra " << c.extra;
    }
}

} // namespace
