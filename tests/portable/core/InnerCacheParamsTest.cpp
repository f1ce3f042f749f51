// The per-part cache: parts from the energy mask, the part-index table and one library per part.
#include <gtest/gtest.h>

#include <vector>

#include "portable/core/ImageSizeMode.h"
#include "portable/core/InnerCacheParams.h"

namespace {

using namespace vexa_calib_portable;

ImageSizeMode Geometry(uint32_t w, uint32_t h)
{
    SizeParams p;
    p[SizeParams::kFullImageWidth] = w;
    p[SizeParams::kFullImageHeight] = h;
    ImageSizeMode g;
    g.Init(&p, true, true, true);
    return g;
}

TEST(InnerCacheParams, PartsFromTheEnergyMask)
{
    const ImageSizeMode g = Geometry(30, 20);
    // Bit n of the mask selects energy n + 1. The table maps an energy to its position in the
    // parts list, so mask 0b1010 gives parts {2, 4} with energy 4 at position 1. Energy 2 sits at
    // position 0, the same value an unselected energy has, so the table alone cannot tell them
    // apart. A single part from 1 to 32 replaces the list.
    const struct {
        const char* name;
        uint32_t mask;
        uint8_t single;
        std::vector<uint8_t> parts;
        std::vector<std::pair<uint32_t, uint32_t>> table; // non-zero entries
    } cases[] = {
        {"no energies", 0, 0, {0}, {}},
        {"bits 1 and 3", 0b1010, 0, {2, 4}, {{4, 1}}},
        {"bit 31", 0x80000001u, 0, {1, 32}, {{32, 1}}},
        {"single part", 0b0111, 3, {3}, {}},
        {"single part past 32 is ignored", 0b0110, 40, {2, 3}, {{3, 1}}},
    };
    for (const auto& c : cases) {
        FpdParams fpd;
        fpd.values[FpdParams::kEnergyType] = c.mask;
        fpd.values[FpdParams::kBitDepth] = 14;
        InnerCacheParams cache;
        cache.Init(&fpd, &g, false, nullptr, c.single);
        EXPECT_EQ(cache.parts, c.parts) << c.name;
        EXPECT_EQ(cache.partCount, c.parts.size()) << c.name;
        // Index 0 plus energies 1 to 32, so an energy number is used directly as the index.
        ASSERT_EQ(cache.partIndex.size(), 33u) << c.name;
        std::vector<uint32_t> want(33, 0);
        for (const auto& [energy, part] : c.table)
            want[energy] = part;
        EXPECT_EQ(cache.partIndex, want) << c.name;
        EXPECT_EQ(cache.pixelCount, 600u);
        // 14 bits give 2^14 - 1 = 16383.
        EXPECT_EQ(cache.pixelFormat.maxValue, 16383.0);
        // An energy beyond the table yields position 0 and no read past its end.
        EXPECT_EQ(cache.PartOfEnergy(1000), 0u);
    }
}

TEST(InnerCacheParams, OneLibraryPerPart)
{
    const ImageSizeMode g = Geometry(30, 20);
    FpdParams fpd;
    // Two selected energies make two parts, hence two library entries.
    fpd.values[FpdParams::kEnergyType] = 0b11;
    fpd.texts[FpdParams::kDllDirPath] = STANDIN_FULL_DIR;
    InnerCacheParams cache;
    cache.Init(&fpd, &g, true, nullptr, 0);
    ASSERT_EQ(cache.libraries.size(), 2u);
    ASSERT_NE(cache.Library(0), nullptr);
    EXPECT_TRUE(cache.Library(1)->IsLoaded());
    // An index past the list gives null, just like an entry that failed to load, so callers need
    // one check for both.
    EXPECT_EQ(cache.Library(2), nullptr);

    // Without loading, the list keeps its length with null entries.
    cache.Init(&fpd, &g, false, nullptr, 0);
    EXPECT_EQ(cache.libraries.size(), 2u);
    EXPECT_EQ(cache.Library(0), nullptr);

    // A directory without the library leaves the entries null.
    fpd.texts[FpdParams::kDllDirPath] = "/nonexistent/";
    cache.Init(&fpd, &g, true, nullptr, 0);
    EXPECT_EQ(cache.libraries.size(), 2u);
    EXPECT_EQ(cache.Library(1), nullptr);
}

} // namespace
