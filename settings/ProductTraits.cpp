// The product lists, in the order of ProductTraits.h.
#include "settings/ProductTraits.h"

#include <algorithm>
#include <iterator>

namespace {

// The array is taken by reference, so N follows from the list and no count needs care when a code
// is added. The search is linear and does not rely on the ascending order. Any code not listed,
// known or not, gives false.
template <size_t N>
bool Listed(const int32_t (&codes)[N], int32_t code)
{
    return std::find(std::begin(codes), std::end(codes), code) != std::end(codes);
}

// ---- Dark/light groups and frame pairs ----
constexpr int32_t kSubtractsGroupDark[] = {32, 37, 59, 62};
// Must keep the four codes of kSubtractsGroupDark. ImageGroupKindOfProduct asks this list alone,
// so a code dropped here would fall to kind 2 and lose its dark/light group.
constexpr int32_t kDarkLightInMode3[] = {32, 37, 38, 45, 59, 62, 72};

// The 81 in the name is hexadecimal; the same mode appears as 129 where ImageGroupKindOfProduct
// compares the mode bits.
constexpr int32_t kPairsInExposureMode81[] = {61, 98, 109, 123, 150, 166, 167, 270, 272, 288};
constexpr int32_t kAlwaysPairs[] = {58};

// ---- Image group kind ----
constexpr int32_t kGroupsByModeBits[] = {
    6,   46,  47,  48,  49,  50,  56,  63,  64,  65,  66,  68,  73,  74,  75,  87,  90,  96,  97,  99,  100,
    102, 104, 108, 117, 118, 125, 130, 131, 132, 133, 135, 136, 137, 138, 139, 142, 155, 156, 159, 161, 164,
    165, 168, 169, 170, 171, 175, 177, 178, 180, 181, 182, 183, 184, 185, 188, 189, 191, 195, 196, 198, 202,
    206, 208, 209, 210, 215, 218, 220, 222, 228, 230, 232, 234, 235, 239, 241, 242, 247, 248, 249, 250, 252,
    258, 260, 268, 274, 284, 285, 287, 292, 293, 294, 295, 299, 300, 301, 302, 306, 307, 310};
// Shares no code with kGroupsByModeBits, which is tested earlier and would hide the rule of this
// list.
constexpr int32_t kGroupsInEveryMode[] = {24,  41,  42,  53,  85,  92,  93,  101, 123, 128,
                                          150, 152, 153, 166, 167, 173, 270, 272, 273, 288};
constexpr int32_t kGroupsInEveryModeWithoutDarkLight[] = {109};
constexpr int32_t kExposureModeGroups[] = {160, 187, 255};
constexpr int32_t kDynamicExposureRules[] = {61, 98};
constexpr int32_t kGroupsInTriggerMode1[] = {51, 52};

// ---- Offset template names ----
constexpr int32_t kMatrixPreOffset[] = {24, 32, 37, 39, 41, 42, 45, 51, 52,  59,  60,
                                        62, 72, 80, 85, 88, 91, 92, 93, 101, 152, 153};
constexpr int32_t kPortableMatrixOffset[] = {32, 37, 59, 60, 62, 72, 88, 91};
// Written out by hand as the union of three lists above, 20 + 1 + 3 = 24 codes. A product added to
// one of those has to be added here as well.
constexpr int32_t kThreePlanePreOffset[] = {24,  41,  42,  53,  85,  92,  93,  101, 109, 123, 128, 150,
                                            152, 153, 160, 166, 167, 173, 187, 255, 270, 272, 273, 288};
constexpr int32_t kWithoutSize[] = {128};
// Product 95 has no record in the built-in table, so FindProduct gives null for it while this list
// still answers.
constexpr int32_t kFrameSizeInSizeDirectory[] = {95};

// ---- Ghost, lag and clipping ----
constexpr int32_t kGhostDarkFrames[] = {47,  48,  96,  108, 156, 159, 160, 161, 164, 165, 177, 178, 180,
                                        181, 184, 187, 188, 189, 196, 198, 210, 218, 228, 234, 235, 241,
                                        248, 249, 250, 255, 268, 292, 299, 300, 301, 302, 307};
// Repeats all 37 codes of kGhostDarkFrames and adds six. Nothing derives one list from the other,
// so a new ghost product needs an entry in both.
constexpr int32_t kDynamicLag[] = {47,  48,  49,  50,  65,  75,  96,  108, 156, 159, 160, 161, 164, 165, 168,
                                   177, 178, 180, 181, 184, 187, 188, 189, 196, 198, 210, 218, 228, 234, 235,
                                   241, 242, 248, 249, 250, 255, 268, 292, 299, 300, 301, 302, 307};
constexpr int32_t kHighClippingThreshold[] = {161, 164, 234, 241, 300};
// Product 58 is not in kGhostDarkFrames; its timing rule stands apart from that list.
constexpr int32_t kOwnExposureCounting[] = {58};
constexpr int32_t kFlatImageCalibration[] = {159};

// ---- Gain templates and the defect search ----
constexpr int32_t kSecondGainPlane[] = {45};
constexpr int32_t kSkipsPortableGain[] = {247};
constexpr int32_t kLastFrameOnly[] = {11};
// Kept apart from kLastFrameOnly, although both hold just 11, so that either rule can gain a
// product without changing the other.
constexpr int32_t kOwnKeyAreas[] = {11};
constexpr int32_t kTwelveDividerColumns[] = {104};

// ---- Seams ----
constexpr int32_t kTileSeams[] = {87, 97, 104, 125};
constexpr int32_t kSubProduct6SeamInEngine[] = {87, 97, 125};
// The same codes as the list above, but a different rule: the width of binned output, not the
// place of a seam.
constexpr int32_t kReducesBinnedWidth[] = {87, 97, 125};
constexpr int32_t kColumnsBesideSubProduct6Seam[] = {87};
constexpr int32_t kMiddleRowSeam[] = {152};
constexpr int32_t kMiddleColumnSeam[] = {196, 249, 302};
// A subset of the list above; adding 249 or 302 here would change the portable geometry only.
constexpr int32_t kPortableMiddleColumnSeam[] = {196};

} // namespace

bool SubtractsGroupDarkFrame(int32_t code)
{
    return Listed(kSubtractsGroupDark, code);
}

// ImageGroupKindOfProduct asks this last, after the caller's flag has been ruled out, so a listed
// product still gets kind 1 when the flag is set.
bool GroupsDarkLightInMode3(int32_t code)
{
    return Listed(kDarkLightInMode3, code);
}

bool PairsFramesInExposureMode81(int32_t code)
{
    return Listed(kPairsInExposureMode81, code);
}

bool AlwaysPairsFrames(int32_t code)
{
    return Listed(kAlwaysPairs, code);
}

// The first question ImageGroupKindOfProduct asks; a true answer ends the decision there.
bool GroupsByModeBits(int32_t code)
{
    return Listed(kGroupsByModeBits, code);
}

bool GroupsInEveryMode(int32_t code)
{
    return Listed(kGroupsInEveryMode, code);
}

bool GroupsInEveryModeWithoutDarkLight(int32_t code)
{
    return Listed(kGroupsInEveryModeWithoutDarkLight, code);
}

bool HasExposureModeGroups(int32_t code)
{
    return Listed(kExposureModeGroups, code);
}

// A true answer only adds a condition: outside mode 129 there is no group, and within it the
// general switch decides.
bool HasDynamicExposureRules(int32_t code)
{
    return Listed(kDynamicExposureRules, code);
}

// Matters in acquisition mode 1 alone; in modes 3 and 5 products 51 and 52 follow the general
// rule.
bool GroupsInTriggerMode1(int32_t code)
{
    return Listed(kGroupsInTriggerMode1, code);
}

bool HasMatrixPreOffset(int32_t code)
{
    return Listed(kMatrixPreOffset, code);
}

bool HasPortableMatrixOffset(int32_t code)
{
    return Listed(kPortableMatrixOffset, code);
}

bool HasThreePlanePreOffset(int32_t code)
{
    return Listed(kThreePlanePreOffset, code);
}

bool NamesTemplatesWithoutSize(int32_t code)
{
    return Listed(kWithoutSize, code);
}

bool KeepsFrameSizeInSizeDirectory(int32_t code)
{
    return Listed(kFrameSizeInSizeDirectory, code);
}

bool UsesGhostDarkFrames(int32_t code)
{
    return Listed(kGhostDarkFrames, code);
}

bool HasDynamicLagStep(int32_t code)
{
    return Listed(kDynamicLag, code);
}

bool HasHighClippingThreshold(int32_t code)
{
    return Listed(kHighClippingThreshold, code);
}

bool HasOwnExposureCounting(int32_t code)
{
    return Listed(kOwnExposureCounting, code);
}

bool HasFlatImageCalibration(int32_t code)
{
    return Listed(kFlatImageCalibration, code);
}

bool HasSecondGainPlane(int32_t code)
{
    return Listed(kSecondGainPlane, code);
}

bool SkipsPortableGainTemplates(int32_t code)
{
    return Listed(kSkipsPortableGain, code);
}

bool SearchesDefectsInLastFrameOnly(int32_t code)
{
    return Listed(kLastFrameOnly, code);
}

bool HasOwnKeyAreas(int32_t code)
{
    return Listed(kOwnKeyAreas, code);
}

bool ChecksTwelveDividerColumns(int32_t code)
{
    return Listed(kTwelveDividerColumns, code);
}

// With 2252 columns, as in 87, 97 and 125, the seams fall at 750 and 1501; the next, 2252, is
// already past the last column, 2251. Product 104 with 1500 columns has just the one at 750.
bool HasTileSeams(int32_t code)
{
    return Listed(kTileSeams, code);
}

bool HasSubProduct6SeamInEngine(int32_t code)
{
    return Listed(kSubProduct6SeamInEngine, code);
}

bool ReducesBinnedWidth(int32_t code)
{
    return Listed(kReducesBinnedWidth, code);
}

bool MarksColumnsBesideSubProduct6Seam(int32_t code)
{
    return Listed(kColumnsBesideSubProduct6Seam, code);
}

// Product 152 has 8704 rows, so each half panel has 4352.
bool HasMiddleRowSeam(int32_t code)
{
    return Listed(kMiddleRowSeam, code);
}

// The listed products are 8704 columns wide, which makes each half 4352 columns.
bool HasMiddleColumnSeam(int32_t code)
{
    return Listed(kMiddleColumnSeam, code);
}

bool HasPortableMiddleColumnSeam(int32_t code)
{
    return Listed(kPortableMiddleColumnSeam, code);
}
