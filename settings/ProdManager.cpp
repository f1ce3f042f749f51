// The built-in table of supported detectors.
#include "settings/ProdManager.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>
#include <vector>

#include "settings/ProductTraits.h"
#include "settings/Utilities.h"

namespace {

using Codes = std::initializer_list<int>;

// This list decides which products exist: Init builds one record for each code here, and a code
// that stands only in the tables below gets none, so FindProduct returns null for it. The other
// tables only fill in fields.
constexpr int kProductCodes[] = {
    1,   6,   11,  12,  22,  24,  25,  28,  29,  32,  33,  37,  38,  39,  41,  42,  45,  46,  47,  48,  49,
    50,  51,  52,  53,  56,  58,  59,  60,  61,  62,  63,  64,  65,  66,  68,  72,  73,  74,  75,  80,  85,
    87,  88,  90,  91,  92,  93,  96,  97,  98,  99,  100, 101, 102, 104, 108, 109, 111, 117, 118, 119, 121,
    123, 125, 128, 130, 131, 132, 133, 135, 136, 137, 138, 139, 142, 146, 150, 152, 153, 155, 156, 159, 160,
    161, 164, 165, 166, 167, 168, 169, 170, 171, 173, 174, 175, 177, 178, 179, 180, 181, 182, 183, 184, 185,
    187, 188, 189, 191, 195, 196, 198, 202, 206, 208, 209, 210, 212, 213, 214, 215, 218, 219, 220, 222, 228,
    229, 230, 232, 234, 235, 239, 241, 242, 245, 246, 247, 248, 249, 250, 252, 255, 256, 257, 258, 259, 260,
    268, 270, 272, 273, 274, 284, 285, 287, 288, 292, 293, 294, 295, 299, 300, 301, 302, 306, 307, 310, 854,
};
// Stops the build when a code is added or lost by accident; a wanted change to the list must
// change the number too.
static_assert(std::size(kProductCodes) == 168);

// The rows of the tables are filled by position and the numbers share one type, so swapping two
// fields here would compile and silently exchange their values.
struct SizeGroup {
    uint32_t width;
    uint32_t height;
    // An initializer_list only points at its elements. They live as long as the program because
    // the rows are initialized in place at namespace scope; a row built inside a function and
    // returned from it would point at dead storage.
    Codes codes;
};

// Products in no row keep the four zeros that ProdInfo starts with.
struct DummyGroup {
    uint32_t top, bottom, left, right;
    Codes codes;
};

// The first-period values are what is left over at the edges when the size is no multiple of the
// period. Product 53 is 4267 columns wide: 214 + 15 * 256 + 213, the two ends differing because
// the remainder of 427 is odd. Product 22 has 2800 rows: 500 + 3 * 600 + 500.
struct PeriodGroup {
    uint32_t column, row, firstRow, altFirstRow, firstColumn, firstColumnMirrored;
    Codes codes;
};

// A code belongs in one row only. Init does not stop at the first match, so with a code in two
// rows the later one would win. A code in no row would keep a size of 0 x 0.
const SizeGroup kSizes[] = {
    {768, 768, {136, 183}},
    {900, 1200, {229}},
    {984, 3048, {218}},
    {1000, 1500, {111}},
    {1024, 1024, {6, 12, 56}},
    {1152, 512, {212}},
    {1200, 1650, {259}},
    {1300, 1800, {146, 179, 214}},
    {1376, 1376, {247}},
    {1500, 68, {104}},
    {1500, 1128, {46, 131}},
    {1500, 1300, {133, 135}},
    {1536, 1536, {68, 73, 74, 102, 130, 137, 139, 155, 169, 170, 182, 202, 260, 294}},
    {1750, 1425, {258}},
    {1792, 1792, {222, 293}},
    {2048, 512, {195}},
    {2048, 2048, {49, 50, 65, 75, 90, 138, 168, 220, 242, 274}},
    {2100, 2100, {239}},
    {2176, 2176, {100, 285}},
    {2252, 68, {87, 97, 125}},
    {2304, 512, {213, 245, 257}},
    {2304, 2800, {22, 25, 28, 32, 33, 39, 59}},
    {2304, 2844, {85}},
    {2340, 1476, {209}},
    {2340, 2952, {132, 185, 208, 310}},
    {2340, 2953, {232}},
    {2342, 2840, {52}},
    {2448, 2048, {41, 60, 61, 88, 98}},
    {2468, 3000, {128}},
    {2501, 1425, {252}},
    {2560, 2048, {63, 219, 287}},
    {2656, 2048, {99, 191}},
    {2816, 3528, {11}},
    {2848, 2840, {51}},
    {3072, 2560, {64, 66, 142, 171, 175}},
    {3072, 3072, {1,   29,  37,  38,  45,  47,  48,  58,  62,  72,  80,  91,  92,  96,  108, 119,
                  121, 156, 159, 160, 165, 177, 178, 184, 187, 189, 210, 228, 250, 255, 299}},
    {3072, 8704, {152}},
    {3162, 2512, {166}},
    {3200, 3000, {117}},
    {3328, 2560, {123, 167}},
    {3456, 3072, {284}},
    {3584, 4352, {24, 42, 93, 101, 109, 150, 174, 268}},
    {4000, 3000, {118}},
    {4032, 512, {854}},
    {4260, 4260, {188, 306}},
    {4267, 4267, {53, 161, 164, 173, 180, 181, 234, 235, 241, 270, 272, 273, 288}},
    {4340, 4600, {300}},
    {4352, 3072, {153, 198, 248, 292, 301, 307}},
    {4608, 512, {246}},
    {4656, 5856, {295}},
    {4681, 1476, {206}},
    {4681, 2953, {230}},
    {5905, 4681, {256}},
    {7022, 1476, {215}},
    {8704, 3072, {196, 249, 302}},
};

const DummyGroup kDummies[] = {
    {26, 26, 42, 42, {24, 42, 93, 101, 109, 174, 268}},
    {0, 0, 4, 4, {1, 12, 29, 38, 58}},
    {0, 0, 8, 8, {22, 25, 28, 33}},
    {24, 24, 24, 24, {41, 60, 88, 272}},
    {48, 0, 24, 24, {61, 98}},
    {21, 23, 0, 0, {85, 128}},
    {2, 2, 2, 2, {123, 167}},
    {2, 2, 8, 8, {51}},
    {2, 2, 3, 3, {52}},
    {80, 80, 80, 80, {91}},
    {10, 10, 30, 30, {150}},
    {5, 5, 5, 5, {166}},
    {4, 4, 4, 4, {152}},
    {16, 16, 16, 16, {273}},
};

// Only products that differ from the 256 x 256 default need a row. A row replaces all six values
// together, so it must repeat a 256 that it wants to keep.
const PeriodGroup kPeriods[] = {
    {256, 512, 0, 0, 0, 0, {6,   45,  47,  48,  56,  72,  80,  91,  92,  96,  108, 119, 121,
                            156, 159, 160, 165, 177, 178, 184, 187, 189, 210, 228, 250, 299}},
    {250, 68, 0, 0, 0, 0, {87, 97, 104, 111, 125, 146, 179, 214, 229, 259}},
    {250, 188, 0, 0, 0, 0, {46, 131, 132, 185, 208, 209, 295, 310}},
    {256, 251, 0, 0, 214, 213, {53, 173, 270, 272, 273, 288}},
    {256, 512, 0, 0, 200, 200, {41, 60, 61, 88, 98}},
    {128, 600, 500, 0, 0, 0, {22, 25, 28, 33}},
    {390, 492, 0, 0, 0, 0, {206, 215, 230, 232}},
    {128, 280, 0, 0, 0, 0, {32, 39, 59}},
    {128, 600, 336, 0, 0, 0, {1, 29}},
    {128, 256, 0, 0, 0, 0, {37, 62}},
    {128, 600, 336, 336, 0, 0, {38, 58}},
    {238, 240, 220, 0, 0, 0, {51, 52}},
    {256, 237, 0, 0, 0, 0, {85, 128}},
    {192, 256, 0, 0, 0, 0, {100, 285}},
    {256, 256, 128, 128, 0, 0, {222, 293}},
    {250, 188, 40, 40, 0, 0, {252, 258}},
    {128, 600, 564, 564, 0, 0, {11}},
    {128, 512, 0, 0, 0, 0, {12}},
    {256, 251, 3, 0, 45, 0, {188}},
    {256, 251, 0, 0, 0, 0, {235}},
    {2952, 2340, 0, 0, 0, 0, {256}},
    {256, 256, 2, 6, 2, 10, {300}},
};

// Products in neither bit depth list have 16 bits.
const Codes kBitDepth14 = {1, 11, 22, 25, 28, 29, 32, 33, 37, 38, 39, 58, 59, 62};
const Codes kBitDepth12 = {137};
const Codes kHalfSplit1 = {1, 6, 56};
const Codes kHalfSplit2 = {47,  63,  64,  74,  90,  99,  117, 118, 137, 138, 139, 142, 155, 165, 169, 170, 171, 177,
                           182, 183, 191, 202, 219, 220, 222, 230, 232, 239, 252, 258, 274, 284, 287, 293, 306};
// The single source of the NDT mark: both IsNdt and the suffix of EnumName come from this list.
const Codes kNdt = {12,  56,  61,  64,  65,  68,  98,  108, 109, 125, 130, 131, 132, 136, 150, 161, 167, 168,
                    169, 170, 171, 177, 178, 181, 183, 184, 185, 189, 195, 202, 206, 208, 209, 214, 215, 230,
                    232, 235, 241, 242, 247, 248, 249, 270, 272, 284, 285, 288, 295, 299, 301, 302, 310};

// A linear search, so the order of the codes within a row is free. Passing Codes by value copies
// only the view, not the elements.
bool Contains(Codes codes, int code)
{
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Empty pieces are dropped by SplitString, so an empty text gives an empty set, and repeated
// numbers collapse into one. A piece that is not a decimal integer makes ParseInt throw
// BadConversion, which would leave through Init and the constructor.
std::set<int> ParseList(const std::wstring& text)
{
    std::set<int> values;
    for (const auto& piece : SplitString(text, L','))
        values.insert(ParseInt(piece));
    return values;
}

} // namespace

CFpdProdManager::CFpdProdManager()
{
    // During construction a virtual call stays in this class. A derived class that overrides Init
    // has to call it again itself.
    Init();
}

// Running it again overwrites the records in place. Map nodes do not move, so pointers from
// FindProduct stay valid, but the data behind them is rewritten.
void CFpdProdManager::Init()
{
    for (const int code : kProductCodes) {
        // A fresh record for each code; one shared across the loop would carry the dummy borders
        // or lists of one product into the next.
        ProdInfo info;
        info.Code = code;
        // Must come before EnumName, which reads the flag: 12 becomes FPD_PRODUCT_12_NDT, 11 stays
        // FPD_PRODUCT_11.
        info.IsNdt = Contains(kNdt, code);
        info.EnumName = L"FPD_PRODUCT_" + std::to_wstring(code) + (info.IsNdt ? L"_NDT" : L"");
        info.ModelName = L"Model " + std::to_wstring(code);
        for (const auto& g : kSizes) {
            if (Contains(g.codes, code)) {
                info.Width = g.width;
                info.Height = g.height;
            }
        }
        for (const auto& g : kDummies) {
            if (Contains(g.codes, code)) {
                info.DummyTop = g.top;
                info.DummyBottom = g.bottom;
                info.DummyLeft = g.left;
                info.DummyRight = g.right;
            }
        }
        // Set before the search so that a matching row can override it; ProdInfo itself starts
        // with 0.
        info.ColumnPeriod = 256;
        info.RowPeriod = 256;
        for (const auto& g : kPeriods) {
            if (Contains(g.codes, code)) {
                info.ColumnPeriod = g.column;
                info.RowPeriod = g.row;
                info.FirstRowPeriod = g.firstRow;
                info.AltFirstRowPeriod = g.altFirstRow;
                info.FirstColumnPeriod = g.firstColumn;
                info.FirstColumnPeriodMirrored = g.firstColumnMirrored;
            }
        }
        info.BitDepth = Contains(kBitDepth14, code) ? 14 : Contains(kBitDepth12, code) ? 12 : 16;
        info.HalfSplit = Contains(kHalfSplit1, code) ? 1 : Contains(kHalfSplit2, code) ? 2 : 0;
        std::wstring listA;
        std::wstring listB;
        // Only products 11 and 12 set these fields; the others keep zeros and two empty sets.
        if (code == 11) {
            info.ReservedA = 85;
            info.ReservedB = 704;
            info.ReservedC = 28224;
            info.ReservedFlag = 1;
            listA = L"0";
            listB = L"0";
        } else if (code == 12) {
            info.ReservedA = 127;
            info.ReservedB = 512;
            info.ReservedC = 4096;
            info.ReservedFlag = 0;
            listA = L"0,1,2";
            listB = L"0,1,2,3,4,5,6,7,8,9,10,11,12,13";
        }
        info.ListA = ParseList(listA);
        info.ListB = ParseList(listB);
        products_[code] = std::move(info);
    }
}

// The record belongs to the manager, so the pointer must not outlive it.
const ProdInfo* CFpdProdManager::FindProduct(int code) const
{
    const auto it = products_.find(code);
    return it == products_.end() ? nullptr : &it->second;
}

bool IsNdtProduct(int code)
{
    // One read-only table for the process; a lookup answers as a fresh manager would.
    static const CFpdProdManager manager;
    // The static table is built on the first call, once even if threads arrive together; later
    // calls cost one map search.
    const ProdInfo* info = manager.FindProduct(code);
    return info != nullptr && info->IsNdt;
}

// The product lists are tested from the most special rule to the general switch. No code stands in
// two of the lists that choose a branch here, so each product meets one rule; a code added to a
// second list would follow whichever is tested first. A code in none of them, even an unknown one,
// goes straight to the switch.
int ImageGroupKindOfProduct(int code, int acquisitionMode, int subMode, bool flag, int modeBits, int extra)
{
    const bool sub = subMode == 1;

    // The flag and both acquisition arguments have no say for these products, so kind 1, 3 or 4
    // cannot result.
    if (GroupsByModeBits(code))
        return (modeBits == 4 || (modeBits == 129 && extra == 3)) ? 2 : 0;
    if (GroupsInEveryMode(code)) {
        if (flag)
            return 1;
        return (acquisitionMode == 3 && sub) ? 3 : 2;
    }
    if (GroupsInEveryModeWithoutDarkLight(code))
        return flag ? 1 : 2;
    // Nonzero mode bits outrank the flag: product 160 with bits 4 gets kind 2 even when the flag
    // is set, and kind 1 only with bits 0.
    if (HasExposureModeGroups(code)) {
        if (modeBits != 0)
            return modeBits == 4 ? 2 : 0;
        if (flag)
            return 1;
        return ((acquisitionMode == 2 || acquisitionMode == 3) && sub) ? 3 : 2;
    }
    // With bits 129 these products are not finished here but go on to the switch, where mode 3
    // with sub-mode 1 gives kind 1 or 2.
    if (HasDynamicExposureRules(code) && modeBits != 129)
        return 0;

    // In mode 3 with sub-mode 1 and no flag, product 32 gets kind 3 and product 11 kind 2. Mode 5
    // gives kind 4 whatever the flag says, and this switch is the one place that returns it.
    switch (acquisitionMode) {
    case 1:
        if (GroupsInTriggerMode1(code))
            return flag ? 1 : 2;
        return 0;
    case 3:
        if (!sub)
            return 0;
        if (flag)
            return 1;
        return GroupsDarkLightInMode3(code) ? 3 : 2;
    case 5: return 4;
    default: return 0;
    }
}
