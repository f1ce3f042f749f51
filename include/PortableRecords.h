#pragma once
// Records the host fills for the engine and the portable core.
//
// FpdParams: the detector description ("fpd params"). Only a few entries carry meaning (flags 0 to 5, values 0 to 17,
// texts 0, 1, 5 and 6); the others are reserved and stay zero or empty.
#include <algorithm>
#include <cstdint>
#include <string>

namespace vexa_calib_portable {

struct FpdParams {
    static constexpr int kFlags = 256;
    static constexpr int kValues = 256;
    static constexpr int kTexts = 64;
    static constexpr int kExtra = 1024;

    // Indices of the entries the engine reads.
    enum Flag { kWorkBuffer = 0, kFactoryTemplate = 1, kFactoryGainInSubset = 2, kFactoryAtBt = 3 };
    enum Value {
        kProductNo = 0,
        kSubProductNo = 1,
        kBitDepth = 3,
        kTriggerMode = 4,
        kPrepCapMode = 5,
        kExpMode = 6,
        kPga = 7,
        kSequenceIntervalTime = 11,
        kEnergyType = 12,
        kPixelType = 15,
        kValue16 = 16,
        kValue17 = 17,
    };

    uint8_t flags[kFlags];
    uint32_t values[kValues];
    std::wstring wideTexts[kTexts];
    std::string texts[kTexts];
    uint8_t extra[kExtra];

    FpdParams() { Clear(); }

    // Zero flags, values and extra bytes; every text empty.
    void Clear()
    {
        std::fill(std::begin(flags), std::end(flags), uint8_t{0});
        std::fill(std::begin(values), std::end(values), uint32_t{0});
        std::fill(std::begin(extra), std::end(extra), uint8_t{0});
        for (auto& t : wideTexts)
            t.clear();
        for (auto& t : texts)
            t.clear();
    }

    // Compares flags, values and texts; the extra bytes take no part.
    bool operator==(const FpdParams& o) const
    {
        return std::equal(std::begin(flags), std::end(flags), std::begin(o.flags)) &&
               std::equal(std::begin(values), std::end(values), std::begin(o.values)) &&
               std::equal(std::begin(wideTexts), std::end(wideTexts), std::begin(o.wideTexts)) &&
               std::equal(std::begin(texts), std::end(texts), std::begin(o.texts));
    }
};

} // namespace vexa_calib_portable
