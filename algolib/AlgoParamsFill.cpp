// The parameter record of the library, filled from the detector and size records.
#include <cstddef>
#include <cstdint>

#include "algolib/PhysicalLibrary.h"
#include "PortableRecords.h"

namespace vexa_calib_portable {

namespace {

// Whole part of a real number, truncated toward zero and held in the 32-bit range (NaN gives 0).
std::int32_t WholePart(double value)
{
    if (!(value == value))
        return 0;
    if (value >= 2147483647.0)
        return INT32_MAX;
    if (value <= -2147483648.0)
        return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

} // namespace

void PhysicalLibrary::FillAlgoParams(AlgoParams* params, const FpdParams* fpd, std::span<const u32> sizeWords,
                                     u32 width, u32 height, double base, const AlgoRect* rect)
{
    if (params == nullptr)
        return;
    AlgoParams& p = *params;
    // Word `index` of the size record, or the field's current value when the record is shorter.
    const auto word = [sizeWords](std::size_t index, u32 current) {
        return index < sizeWords.size() ? sizeWords[index] : current;
    };

    if (fpd != nullptr) {
        p.workDirectory = fpd->texts[0].c_str();
        p.productNo = fpd->values[FpdParams::kProductNo];
        p.subProductNo = fpd->values[FpdParams::kSubProductNo];
        p.fpdValue2Set = fpd->values[2] != 0 ? 1 : 0;
        p.fpdValue16 = fpd->values[FpdParams::kValue16];
        p.sequenceIntervalTime = fpd->values[FpdParams::kSequenceIntervalTime];
    }
    p.width = width;
    p.height = height;

    p.fullImageWidth = word(0, p.fullImageWidth);
    p.fullImageHeight = word(1, p.fullImageHeight);
    p.binningMode = word(2, p.binningMode);
    p.zoomMode = word(3, p.zoomMode);
    p.roiX1 = word(6, p.roiX1);
    p.roiX2 = word(7, p.roiX2);
    p.roiY1 = word(8, p.roiY1);
    p.roiY2 = word(9, p.roiY2);
    p.combWiseTypeX = word(4, p.combWiseTypeX);
    p.combWiseTypeY = word(5, p.combWiseTypeY);
    for (std::size_t i = 0; i < 4; ++i)
        p.firstArea[i] = word(10 + i, p.firstArea[i]);
    p.sizeWord21 = word(21, p.sizeWord21);
    static constexpr std::size_t kAreaWords[5] = {22, 23, 20, 24, 25};
    for (std::size_t i = 0; i < 5; ++i)
        p.areaWords[i] = word(kAreaWords[i], p.areaWords[i]);

    p.offsetBase = WholePart(base);
    if (rect != nullptr) {
        p.rectBeginX = rect->beginX;
        p.rectBeginY = rect->beginY;
        p.rectEndX = rect->endX;
        p.rectEndY = rect->endY;
    } else {
        p.rectBeginX = 0;
        p.rectBeginY = 0;
        p.rectEndX = static_cast<std::int32_t>(std::int64_t{p.fullImageWidth} - 1);
        p.rectEndY = static_cast<std::int32_t>(std::int64_t{p.fullImageHeight} - 1);
    }
}

} // namespace vexa_calib_portable
