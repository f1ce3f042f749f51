// The library's parameter record as FillAlgoParams builds it from the detector and size records.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

#include "algolib/PhysicalLibrary.h"
#include "PortableRecords.h"

namespace {

using vexa_calib_portable::AlgoParams;
using vexa_calib_portable::AlgoRect;
using vexa_calib_portable::FpdParams;
using vexa_calib_portable::PhysicalLibrary;

// A field of the packed record as a value (gtest binds references, which the packing misaligns).
template <class T>
T V(T value)
{
    return value;
}

// A size record whose word i holds 1000 + i, with the full image 3072 x 3072.
std::vector<std::uint32_t> SizeWords()
{
    std::vector<std::uint32_t> words(192);
    for (std::uint32_t i = 0; i < words.size(); ++i)
        words[i] = 1000 + i;
    words[0] = 3072;
    words[1] = 3072;
    return words;
}

TEST(FillAlgoParams, TakesEachFieldFromItsSourceWord)
{
    FpdParams fpd;
    fpd.texts[0] = "/opt/work/";
    fpd.values[0] = 11;
    fpd.values[1] = 12;
    fpd.values[2] = 5;
    fpd.values[7] = 6; // PGA: not taken
    fpd.values[11] = 66;
    fpd.values[16] = 17;
    const std::vector<std::uint32_t> size = SizeWords();

    AlgoParams p;
    p.pga = 9; // the fields the fill does not own keep their values
    PhysicalLibrary::FillAlgoParams(&p, &fpd, size, 1536, 768, 100.9, nullptr);

    EXPECT_EQ(p.workDirectory, fpd.texts[0].c_str());
    EXPECT_EQ(p.extraText, nullptr);
    EXPECT_EQ(p.width, 1536u);
    EXPECT_EQ(p.height, 768u);
    EXPECT_EQ(p.fixedOne, 1u);
    EXPECT_EQ(p.productNo, 11u);
    EXPECT_EQ(p.subProductNo, 12u);
    EXPECT_EQ(p.reserved1, 0u);
    const std::uint32_t head[] = {p.fullImageWidth, p.fullImageHeight, p.binningMode,  p.zoomMode,      p.roiX1,
                                  p.roiX2,          p.roiY1,           p.roiY2,        p.combWiseTypeX, p.combWiseTypeY,
                                  p.firstArea[0],   p.firstArea[1],    p.firstArea[2], p.firstArea[3]};
    const std::uint32_t headWords[] = {3072, 3072, 1002, 1003, 1006, 1007, 1008,
                                       1009, 1004, 1005, 1010, 1011, 1012, 1013};
    for (std::size_t i = 0; i < std::size(head); ++i)
        EXPECT_EQ(head[i], headWords[i]) << "field " << i;
    EXPECT_EQ(p.fpdValue2Set, 1);
    EXPECT_EQ(V(p.sizeWord21), 1021u);
    EXPECT_EQ(V(p.offsetBase), 100);
    const std::uint32_t area[] = {p.areaWords[0], p.areaWords[1], p.areaWords[2], p.areaWords[3], p.areaWords[4]};
    EXPECT_EQ(std::vector<std::uint32_t>(std::begin(area), std::end(area)),
              (std::vector<std::uint32_t>{1022, 1023, 1020, 1024, 1025}));
    EXPECT_EQ(V(p.fpdValue16), 17u);
    EXPECT_EQ(V(p.sequenceIntervalTime), 66u);
    EXPECT_EQ(V(p.pga), 9u);
    EXPECT_EQ(V(p.clipValue), 0);

    // Without a rectangle: the whole full image.
    EXPECT_EQ(V(p.rectBeginX), 0);
    EXPECT_EQ(V(p.rectBeginY), 0);
    EXPECT_EQ(V(p.rectEndX), 3071);
    EXPECT_EQ(V(p.rectEndY), 3071);

    const AlgoRect key{100, 200, 2900, 2800};
    PhysicalLibrary::FillAlgoParams(&p, &fpd, size, 1536, 768, 100.0, &key);
    EXPECT_EQ(V(p.rectBeginX), 100);
    EXPECT_EQ(V(p.rectBeginY), 200);
    EXPECT_EQ(V(p.rectEndX), 2900);
    EXPECT_EQ(V(p.rectEndY), 2800);
}

TEST(FillAlgoParams, BaseIsTruncatedTowardZeroAndMissingSourcesLeaveTheRecord)
{
    struct Case {
        double base;
        std::int32_t whole;
    };
    const Case cases[] = {{100.0, 100},
                          {99.99, 99},
                          {-3.7, -3},
                          {std::numeric_limits<double>::quiet_NaN(), 0},
                          {1e12, std::numeric_limits<std::int32_t>::max()},
                          {-1e12, std::numeric_limits<std::int32_t>::min()}};
    for (const Case& c : cases) {
        AlgoParams p;
        PhysicalLibrary::FillAlgoParams(&p, nullptr, {}, 4, 2, c.base, nullptr);
        EXPECT_EQ(V(p.offsetBase), c.whole) << c.base;
        // No detector record, no size words: those fields keep the new record's values.
        EXPECT_EQ(p.workDirectory, nullptr);
        EXPECT_EQ(V(p.sizeWord21), 256u);
        EXPECT_EQ(p.fullImageWidth, 0u);
        EXPECT_EQ(V(p.rectEndX), -1);
        EXPECT_EQ(p.width, 4u);
    }
    PhysicalLibrary::FillAlgoParams(nullptr, nullptr, {}, 1, 1, 0.0, nullptr); // no record: nothing to do
}

} // namespace
