// Tests of the product lists: each predicate holds exactly the codes of its list.
#include "settings/ProductTraits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// This test pins down which product codes each predicate accepts. Every ListCase pairs a predicate
// with its expected codes, and the test calls the predicate for a whole range of codes and
// compares the answer with membership in the list. Both directions count, so a code missing from a
// predicate fails just like one too many, and a change to a predicate needs the same change here.
struct ListCase {
    // Used just in the failure message, to tell which list disagrees.
    const char* name;
    // A plain function pointer, so an entry must be a free or static function with exactly this
    // signature.
    bool (*predicate)(int32_t);
    // Order does not matter and a repeated code would do no harm, since the list is only searched.
    std::vector<int32_t> codes;
};

// The lists as the product, frame road, naming, post-correction and defect search rules give them.
const ListCase kLists[] = {
    {"ghost", UsesGhostDarkFrames, {47,  48,  96,  108, 156, 159, 160, 161, 164, 165, 177, 178, 180,
                                    181, 184, 187, 188, 189, 196, 198, 210, 218, 228, 234, 235, 241,
                                    248, 249, 250, 255, 268, 292, 299, 300, 301, 302, 307}},
    {"high clipping threshold", HasHighClippingThreshold, {161, 164, 234, 241, 300}},
    {"paired-frame", PairsFramesInExposureMode81, {61, 98, 109, 123, 150, 166, 167, 270, 272, 288}},
    {"dynamic lag", HasDynamicLagStep, {47,  48,  49,  50,  65,  75,  96,  108, 156, 159, 160, 161, 164, 165, 168,
                                        177, 178, 180, 181, 184, 187, 188, 189, 196, 198, 210, 218, 228, 234, 235,
                                        241, 242, 248, 249, 250, 255, 268, 292, 299, 300, 301, 302, 307}},
    {"matrix group A", HasMatrixPreOffset, {24, 32, 37, 39, 41, 42, 45, 51, 52,  59,  60,
                                            62, 72, 80, 85, 88, 91, 92, 93, 101, 152, 153}},
    {"matrix group C", HasExposureModeGroups, {160, 187, 255}},
    {"three-plane pre-offset", HasThreePlanePreOffset, {24,  41,  42,  53,  85,  92,  93,  101, 109, 123, 128, 150,
                                                        152, 153, 160, 166, 167, 173, 187, 255, 270, 272, 273, 288}},
    {"portable matrix offset", HasPortableMatrixOffset, {32, 37, 59, 60, 62, 72, 88, 91}},
    {"portable matrix offset outside trigger mode 1", GroupsInTriggerMode1, {51, 52}},
    {"portable matrix offset outside mode 128", HasDynamicExposureRules, {61, 98}},
    {"group kind by mode bits",
     GroupsByModeBits,
     {6,   46,  47,  48,  49,  50,  56,  63,  64,  65,  66,  68,  73,  74,  75,  87,  90,  96,  97,  99,  100,
      102, 104, 108, 117, 118, 125, 130, 131, 132, 133, 135, 136, 137, 138, 139, 142, 155, 156, 159, 161, 164,
      165, 168, 169, 170, 171, 175, 177, 178, 180, 181, 182, 183, 184, 185, 188, 189, 191, 195, 196, 198, 202,
      206, 208, 209, 210, 215, 218, 220, 222, 228, 230, 232, 234, 235, 239, 241, 242, 247, 248, 249, 250, 252,
      258, 260, 268, 274, 284, 285, 287, 292, 293, 294, 295, 299, 300, 301, 302, 306, 307, 310}},
    {"group kind in every mode", GroupsInEveryMode, {24,  41,  42,  53,  85,  92,  93,  101, 123, 128,
                                                     150, 152, 153, 166, 167, 173, 270, 272, 273, 288}},
    {"group kind 3 in acquisition mode 3", GroupsDarkLightInMode3, {32, 37, 38, 45, 59, 62, 72}},
    {"dark/light group subtracted", SubtractsGroupDarkFrame, {32, 37, 59, 62}},
    {"tile seams", HasTileSeams, {87, 97, 104, 125}},
    {"engine seam at 1512", HasSubProduct6SeamInEngine, {87, 97, 125}},
    {"binned width minus one", ReducesBinnedWidth, {87, 97, 125}},
    {"engine middle column seam", HasMiddleColumnSeam, {196, 249, 302}},
    {"portable middle column seam", HasPortableMiddleColumnSeam, {196}},
};

TEST(ProductTraitsTest, EachListHoldsExactlyItsCodes)
{
    for (const ListCase& list : kLists) {
        // The highest listed code is 310, so most of the range checks that other codes are
        // refused, including -1 and 0. A listed code above 1024 would never be tested, so the
        // limit must grow with the codes.
        for (int32_t code = -1; code <= 1024; ++code) {
            // For example, 249 is in the engine's middle column list but not in the portable one,
            // so HasPortableMiddleColumnSeam(249) must return false.
            const bool listed = std::find(list.codes.begin(), list.codes.end(), code) != list.codes.end();
            // The loops go on after a mismatch, so one run reports all wrong codes of all lists.
            EXPECT_EQ(list.predicate(code), listed) << list.name << " list, product " << code;
        }
    }
}

} // namespace
