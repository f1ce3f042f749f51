// The defect repair list moved onto a compact copy of its pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/defect/CompactRepairList.h"
#include "engine/defect/DefectRepair.h"

namespace defect {
namespace {

// A repair list of every kind, with targets read again by later entries and repaired twice, gives on
// the compact copy of its pixels the results it gives on the frame.
TEST(CompactRepairList, GivesTheFrameListsResults)
{
    constexpr uint32_t kPixels = 5000;
    std::mt19937 rng(17);
    std::uniform_int_distribution<uint32_t> pixel(0, kPixels - 1);
    DefectRepairList list;
    list.pixelCount = kPixels;
    for (int i = 0; i < 400; ++i) {
        DefectRepairEntry e;
        e.kind = static_cast<uint8_t>(i % 12); // 0 (skipped) to 11
        e.target = i % 50 == 7 ? list.entries[static_cast<size_t>(i - 5)].target : pixel(rng);
        for (uint32_t& nb : e.neighbours)
            nb = i % 9 == 4 && i > 0 ? list.entries[static_cast<size_t>(i - 1)].target : pixel(rng);
        if (e.kind == kRepairWideMean) {
            e.neighbours[0] = static_cast<uint32_t>(list.wideSources.size());
            e.neighbours[1] = 12;
            for (int k = 0; k < 12; ++k)
                list.wideSources.push_back(pixel(rng));
        }
        list.entries.push_back(e);
    }
    list.count = static_cast<uint32_t>(list.entries.size());
    std::vector<uint16_t> frame(kPixels);
    for (uint16_t& p : frame)
        p = static_cast<uint16_t>(rng() % 16384);
    for (int bits : {14, 16}) {
        std::vector<uint16_t> want = frame;
        ApplyDefectRepairList(want.data(), kPixels, list, static_cast<uint8_t>(bits));
        CompactRepairList compact;
        ASSERT_TRUE(compact.Make(list));
        EXPECT_TRUE(compact.MadeFrom(list));
        for (size_t k = 0; k < compact.pixels.size(); ++k)
            compact.values[k] = frame[compact.pixels[k]];
        ApplyDefectRepairList(compact.values.data(), static_cast<uint32_t>(compact.values.size()), compact.list,
                              static_cast<uint8_t>(bits));
        std::vector<uint16_t> got = frame;
        for (const uint32_t at : compact.written)
            got[compact.pixels[at]] = compact.values[at];
        EXPECT_EQ(got, want) << bits << " bits";
    }
    DefectRepairList changed = list;
    changed.entries[200].neighbours[1] ^= 1;
    CompactRepairList compact;
    ASSERT_TRUE(compact.Make(list));
    EXPECT_FALSE(compact.MadeFrom(changed));
    changed = list;
    changed.entries[3].target = kPixels; // outside the frame
    EXPECT_FALSE(compact.Make(changed));
    EXPECT_TRUE(compact.pixels.empty());
}

} // namespace
} // namespace defect
