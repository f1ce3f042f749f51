#pragma once
// Built-in table of the supported detectors, keyed by product code (host parameter 2001).
#include <cstdint>
#include <map>
#include <set>
#include <string>

struct ProdInfo {
    int Code = 0;
    std::wstring EnumName{}; // carries the NDT marker for NDT products
    std::wstring ModelName{};
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t DummyTop = 0;
    uint32_t DummyBottom = 0;
    uint32_t DummyLeft = 0;
    uint32_t DummyRight = 0;
    uint32_t ColumnPeriod = 0;
    uint32_t RowPeriod = 0;
    uint32_t FirstRowPeriod = 0; // length of the first, shorter row period; 0: all equal
    uint32_t ReservedA = 0;
    uint32_t BitDepth = 0; // 16, 14 or 12
    uint32_t ReservedB = 0;
    uint32_t ReservedC = 0;
    uint32_t ReservedFlag = 0;
    uint32_t HalfSplit = 0; // 0, 1 or 2
    std::set<int> ListA{};
    std::set<int> ListB{};
    uint32_t AltFirstRowPeriod = 0;
    uint32_t FirstColumnPeriod = 0;
    uint32_t FirstColumnPeriodMirrored = 0;
    bool IsNdt = false; // the NDT mark of EnumName
};

class CFpdProdManager {
public:
    // The constructor fills the whole table.
    CFpdProdManager();
    virtual ~CFpdProdManager() = default;
    virtual void Init();

    // null for an unknown code.
    const ProdInfo* FindProduct(int code) const;
    const std::map<int, ProdInfo>& Products() const { return products_; }

private:
    std::map<int, ProdInfo> products_{};
};

// true when the product's record carries the NDT mark; false for an unknown code.
bool IsNdtProduct(int code);

// Image group kind 0..4 deciding how pushed frames are grouped. The engine passes host parameters
// 2001, 2019, 2032, its caller's flag, 2050 and 2103.
int ImageGroupKindOfProduct(int code, int acquisitionMode, int subMode, bool flag, int modeBits, int extra);
