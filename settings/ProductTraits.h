#pragma once
// Product facts: every list of product codes (host parameter 2001, the ProductNo of the portable
// records) that decides a rule of the engine, the generation or the portable core, one predicate
// each. Where two lists hold nearly the same codes they stand side by side, with what sets them apart.
#include <cstdint>

// ---- Dark/light groups and frame pairs -------------------------------------------------------

// Light frames of a dark/light group (image group kind 3) are corrected with the group's own dark
// frame: the offset driver subtracts it beside the pre-offset, the gain generation sums light minus
// dark instead of making a pre-offset of the dark frames, and the defect search keeps own weak-cut-6
// margins. 32, 37, 59, 62.
bool SubtractsGroupDarkFrame(int32_t code);
// Image group kind 3 in acquisition mode 3, sub-mode 1 (the general rule of the group kind): the four
// above and 38, 45, 72, which group the same way but make a pre-offset of their dark frames.
bool GroupsDarkLightInMode3(int32_t code);

// Exposure mode 0x81 takes each frame as a light/dark pair (paired-frame mode) and names the
// pre-offset without matrix, free-sync or group-kind-1 mark; every other exposure mode names it a
// matrix template. 61, 98, 109, 123, 150, 166, 167, 270, 272, 288.
bool PairsFramesInExposureMode81(int32_t code);
// Paired-frame mode in every exposure mode. 58.
bool AlwaysPairsFrames(int32_t code);

// ---- Image group kind (ImageGroupKindOfProduct) --------------------------------------------

// The exposure mode bits alone decide the group: kind 2 for bits 4, or 129 with extra 3; else none.
bool GroupsByModeBits(int32_t code);
// Grouped in every mode: kind 1 with the caller's flag, else 3 in acquisition mode 3 sub-mode 1, else 2.
bool GroupsInEveryMode(int32_t code);
// Grouped in every mode as above, but never as a dark/light group: kind 1 with the flag, else 2. 109.
bool GroupsInEveryModeWithoutDarkLight(int32_t code);
// The exposure mode picks the group (bits 4 kind 2, other bits none, 0 the group rule above with
// acquisition mode 2 or 3 for kind 3) and the matrix pre-offset: in exposure mode 0 for the engine's
// names, in every mode but 0 and 4 for the portable names. 160, 187, 255.
bool HasExposureModeGroups(int32_t code);
// No group outside exposure mode 129 (0x81); the portable offset is a matrix template except in
// exposure mode 128 with free-sync or prepared capture. 61, 98, both also PairsFramesInExposureMode81.
bool HasDynamicExposureRules(int32_t code);
// Grouped in acquisition (trigger) mode 1: kind 1 with the flag, else 2; the portable offset is a
// matrix template in every trigger mode but 1 (and not in free-sync or prepared capture). 51, 52.
bool GroupsInTriggerMode1(int32_t code);

// ---- Offset template names -------------------------------------------------------------------

// The engine's loaders name the pre-offset a matrix template in every mode. The portable names
// below hold 8 of these 22 products; 51, 52 (GroupsInTriggerMode1) are matrix there only outside
// trigger mode 1, and the others keep the plain portable name.
bool HasMatrixPreOffset(int32_t code);
// The portable core names the offset a matrix template outside free-sync and prepared capture.
// 32, 37, 59, 60, 62, 72, 88, 91.
bool HasPortableMatrixOffset(int32_t code);
// The pre-offset template holds three planes: the products of GroupsInEveryMode,
// GroupsInEveryModeWithoutDarkLight and HasExposureModeGroups.
bool HasThreePlanePreOffset(int32_t code);
// Template names carry no size tag, and the defect template ends in ".fct". 128.
bool NamesTemplatesWithoutSize(int32_t code);
// A size-directory name takes the frame's own size tag, not the reference size. 95.
bool KeepsFrameSizeInSizeDirectory(int32_t code);

// ---- Ghost, lag and clipping -----------------------------------------------------------------

// Ghost dark frames are kept, the Ostrel correction uses them with the sequence time, and the frame
// road runs no Ostrel step of its own.
bool UsesGhostDarkFrames(int32_t code);
// The dynamic lag step of the post-correction: the ghost products above and 49, 50, 65, 75, 168, 242.
bool HasDynamicLagStep(int32_t code);
// Stage clipping starts at 65200 in binning mode 2; a subset of the ghost products.
// 161, 164, 234, 241, 300.
bool HasHighClippingThreshold(int32_t code);
// Ghost timing by exposure counting: the frame road counts the frames since the exposure ended, the
// Ostrel correction takes that count as its time and the frame at the delay as its reference, and
// the ghost defaults (interval, base coefficients) are those of a frame count. 58.
bool HasOwnExposureCounting(int32_t code);
// Calibration by the flat image after the correction (with its key and exposure mode 1). 159.
bool HasFlatImageCalibration(int32_t code);

// ---- Gain templates and the defect search ----------------------------------------------------

// The gain template carries a second, gain-corrected plane; the defect search's gain frame holds two
// planes. 45.
bool HasSecondGainPlane(int32_t code);
// The portable gain and defect appliers are never loaded for generation. 247.
bool SkipsPortableGainTemplates(int32_t code);
// The defect search looks at the last frame only. 11.
bool SearchesDefectsInLastFrameOnly(int32_t code);
// Default and gain key areas of their own, off the frame's centre; the same product as above, a
// separate fact. 11.
bool HasOwnKeyAreas(int32_t code);
// The divider-column test of the defect search checks the first twelve divider columns only. 104.
bool ChecksTwelveDividerColumns(int32_t code);

// ---- Seams of spliced sensors ----------------------------------------------------------------

// Tiles of 751 columns: seams at full-frame columns 750 + 751 k, or one seam at column 1512 in
// sub-product 6. 87, 97, 104, 125.
bool HasTileSeams(int32_t code);
inline constexpr int32_t kTileSeamPitch = 751;
inline constexpr int32_t kFirstTileSeam = 750;
inline constexpr int32_t kSubProduct6Seam = 1512;
// Side by side, the tile products that the engine's splice boundary gives the seam at 1512 in
// sub-product 6 (104, 1500 columns wide, gets none), and those whose binned output width loses one
// column in the portable geometry: both 87, 97, 125.
bool HasSubProduct6SeamInEngine(int32_t code);
bool ReducesBinnedWidth(int32_t code);
// The defect search marks the columns either side of the seam at 1512 in sub-product 6 without
// binning. 87.
bool MarksColumnsBesideSubProduct6Seam(int32_t code);

// Two half panels joined at the middle row: the seam row of the splice gain, the splice boundary and
// the portable geometry, the rows around it marked in defect maps. 152.
bool HasMiddleRowSeam(int32_t code);
// Side by side, two half panels joined at the middle column: for the engine's splice gain and splice
// boundary 196, 249, 302; for the portable geometry and its split-line marks 196 only.
bool HasMiddleColumnSeam(int32_t code);
bool HasPortableMiddleColumnSeam(int32_t code);
