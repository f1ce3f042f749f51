#pragma once
// Records and entry-point signatures shared by the algorithm library binding and any library that
// offers the entry points (the stand-in library of the tests included). Every record that the
// entry points receive lives here. Records are packed (no padding between fields) and carry native
// pointers; an address never passes through a 32-bit integer, instance handles included.
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace vexa_calib_portable {

// File name of the algorithm library; also the first placeholder of every binding log line.
inline constexpr const char kAlgoLibraryFileName[] = "libTessaril.so";

// An instance created by an initialising entry point. The library stores it through the address it
// receives; null means no instance.
using AlgoHandle = void*;

#pragma pack(push, 1)

// Parameter record of the generation entry points and of most initialising entry points. The
// library reads it during the call only; it keeps copies of what it needs.
struct AlgoParams {
    const char* workDirectory = nullptr; // narrow, with its trailing separator
    const char* extraText = nullptr;     // the factory correction's defect template path, else null
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fixedOne = 1;
    std::uint32_t reserved0 = 0;
    std::uint32_t productNo = 0;
    std::uint32_t subProductNo = 0;
    std::uint32_t reserved1 = 0;
    std::uint32_t fullImageWidth = 0;
    std::uint32_t fullImageHeight = 0;
    std::uint32_t binningMode = 0;
    std::uint32_t zoomMode = 0;
    std::uint32_t roiX1 = 0;
    std::uint32_t roiX2 = 0;
    std::uint32_t roiY1 = 0;
    std::uint32_t roiY2 = 0;
    std::uint32_t combWiseTypeX = 0;
    std::uint32_t combWiseTypeY = 0;
    std::uint32_t firstArea[4] = {}; // size record words 10 to 13
    std::uint8_t fpdValue2Set = 0;   // detector value 2 is not 0
    std::uint32_t sizeWord21 = 256;
    std::int32_t offsetBase = 0; // whole part of the configured offset base
    std::int32_t rectBeginX = 0; // rectangle to work on, inclusive
    std::int32_t rectBeginY = 0;
    std::int32_t rectEndX = 0;
    std::int32_t rectEndY = 0;
    std::uint32_t areaWords[5] = {}; // size record words 22, 23, 20, 24 and 25
    std::uint32_t fpdValue16 = 0;
    std::uint32_t pga = 0;
    std::uint32_t sequenceIntervalTime = 0;
    std::uint16_t clipValue = 0;
    std::uint8_t reserved2[458] = {};
};

// Request of VEXA_ALGO_GainGeneration: gain planes computed from stored gain-frame files.
struct GainGenerationRequest {
    const char* framePattern = nullptr; // printf pattern with one %d, the group number
    std::uint32_t groupCount = 0;
    std::uint32_t imagesPerGroup = 0;
    void* planes = nullptr;  // out: groupCount - 1 planes
    void* targets = nullptr; // out: one u16 target per plane
};

// Record of FindDefectAPI.
struct FindDefectApiParams {
    std::uint8_t* maps = nullptr; // the library writes the defect map here
    const char* workDirectory = nullptr;
    const char* framePattern = nullptr; // printf pattern with one %d, the frame file number
    std::int32_t dosePointCount = 0;
    std::int32_t* framesPerDosePoint = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint8_t maxBadPointsInLinePercent = 5;
    std::int32_t fixedOne = 1;
    std::int32_t reserved0 = 0;
    std::int32_t offsetBase = 100;
    std::int32_t productNo = 0;
    std::int32_t subProductNo = 0;
    std::int32_t reserved1 = 0;
    std::int32_t fullImageWidth = 0;
    std::int32_t fullImageHeight = 0;
    std::int32_t binningMode = 0;
    std::int32_t zoomMode = 0;
    std::int32_t roiX1 = 0;
    std::int32_t roiX2 = 0;
    std::int32_t roiY1 = 0;
    std::int32_t roiY2 = 0;
    std::int32_t combWiseTypeX = 0;
    std::int32_t combWiseTypeY = 0;
    std::int32_t host1011 = 0;
    std::int32_t host1009 = 0;
    std::int32_t host1012 = 0;
    std::int32_t host1010 = 0;
    std::uint8_t host1013Set = 0;
    std::int32_t host1016 = 256;
    std::int32_t reserved2 = 0;
    std::uint16_t* gainFrame = nullptr; // width x height, or null
    std::int32_t offsetBase2 = 100;
    std::uint8_t reserved3[4] = {};
    std::uint8_t reserved4[511] = {};
};

// Rectangle to work on, in full-image coordinates, ends inclusive.
struct AlgoRect {
    std::int32_t beginX = 0;
    std::int32_t beginY = 0;
    std::int32_t endX = 0;
    std::int32_t endY = 0;
};

// Image description of VEXA_ALGO_GhostCorrect.
struct AlgoImageDescription {
    std::uint32_t pixelType = 0;
    std::uint32_t bitDepth = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

#pragma pack(pop)

static_assert(sizeof(void*) == 8, "the records are laid out for 64-bit pointers");
static_assert(sizeof(AlgoParams) == 609 + 2 * 4, "AlgoParams: packed, two native pointers");
static_assert(offsetof(AlgoParams, width) == 16 && offsetof(AlgoParams, fpdValue2Set) == 100 &&
              offsetof(AlgoParams, sizeWord21) == 101 && offsetof(AlgoParams, clipValue) == 157);
static_assert(sizeof(FindDefectApiParams) == 641 + 5 * 4, "FindDefectApiParams: packed, five native pointers");
static_assert(offsetof(FindDefectApiParams, gainFrame) == 134);

// Frame pointers that VEXA_ALGO_GhostCorrect receives, unused entries null.
inline constexpr std::uint32_t kGhostFrameTableSize = 64;
// Group values that VEXA_ALGO_OffsetDynamicGeneration receives, unused entries 0.
inline constexpr std::uint32_t kDynamicOffsetValueTableSize = 256;
// Results of ShortBadLineDetect and InitBandpassfilter that mean "nothing to do".
inline constexpr int kAlgoSkipped10009 = 10009;
inline constexpr int kAlgoSkipped10022 = 10022;

// Entry points, in the binding's order: the exported names, then the signatures.
namespace algo_entry {
inline constexpr char kGapLineCorrect[] = "GapLineCorrect";
inline constexpr char kInitSpliceGain[] = "InitSpliceGain";
inline constexpr char kUinitSpliceGain[] = "UinitSpliceGain";
inline constexpr char kDoSpliceGain[] = "DoSpliceGain";
inline constexpr char kDoSpliceGainAec[] = "DoSpliceGainAEC";
inline constexpr char kAlgoGhostCorrect[] = "VEXA_ALGO_GhostCorrect";
inline constexpr char kGhostCorrect[] = "GhostCorrect";
inline constexpr char kGetRegistrationMap[] = "VEXA_ALGO_GetRegistrationMap";
inline constexpr char kRegistration[] = "Registration";
inline constexpr char kFusion[] = "Fusion";
inline constexpr char kCmosDenoise[] = "CMOS_Denoise";
inline constexpr char kLagMapGeneration[] = "LagMapGeneration";
inline constexpr char kLagCorr[] = "LagCorr";
inline constexpr char kGainGeneration[] = "VEXA_ALGO_GainGeneration";
inline constexpr char kGenerateClassicGainByFactoryGain[] = "VEXA_ALGO_GenerateClassicGainByFactoryGain";
inline constexpr char kFindDefectApi[] = "FindDefectAPI";
inline constexpr char kLightAndDarkGenerateDefectMap[] = "VEXA_ALGO_LightandDarkGenerateDefectMap";
inline constexpr char kOffsetGenerateDefectMap[] = "VEXA_ALGO_OffsetGenerateDefectMap";
inline constexpr char kShortBadLineDetect[] = "VEXA_ALGO_ShortBadLineDetect";
inline constexpr char kDefectCorrectionInit[] = "VEXA_ALGO_DefectCorrection_Init";
inline constexpr char kDefectCorrectionUninit[] = "VEXA_ALGO_DefectCorrection_Uninit";
inline constexpr char kDefectCorrectionUpdateAecInfo[] = "VEXA_ALGO_DefectCorrection_UpdateAecInfo";
inline constexpr char kDefectCorrectionDo[] = "VEXA_ALGO_DefectCorrection_Do";
inline constexpr char kDoAecAedCorrection[] = "VEXA_ALGO_DoAecAedCorrection";
inline constexpr char kSpliceCorrectionInit[] = "VEXA_ALGO_SpliceCorrection_Init";
inline constexpr char kSpliceCorrectionUninit[] = "VEXA_ALGO_SpliceCorrection_Uninit";
inline constexpr char kSpliceCorrectionDo[] = "VEXA_ALGO_SpliceCorrection_Do";
inline constexpr char kInitBandpassFilter[] = "VEXA_ALGO_InitBandpassfilter";
inline constexpr char kUninitBandpassFilter[] = "VEXA_ALGO_UninitBandpassfilter";
inline constexpr char kDoBandpassFilter[] = "VEXA_ALGO_DoBandpassfilter";
inline constexpr char kOffsetDynamicGeneration[] = "VEXA_ALGO_OffsetDynamicGeneration";
inline constexpr char kDynamicOffsetFitInit[] = "VEXA_ALGO_DynamicOffsetFit_Init";
inline constexpr char kDynamicOffsetFitUninit[] = "VEXA_ALGO_DynamicOffsetFit_Uninit";
inline constexpr char kDynamicOffsetFitDo[] = "VEXA_ALGO_DynamicOffsetFit_Do";
inline constexpr char kSpliceGainInit[] = "VEXA_ALGO_SpliceGain_Init";
inline constexpr char kSpliceGainUninit[] = "VEXA_ALGO_SpliceGain_Uninit";
inline constexpr char kSpliceGainDo[] = "VEXA_ALGO_SpliceGain_Do";
inline constexpr char kOriginalImageCorrectionInit[] = "VEXA_ALGO_OriginalImageCorrection_Init";
inline constexpr char kOriginalImageCorrectionDo[] = "VEXA_ALGO_OriginalImageCorrection_Do";
inline constexpr char kOriginalImageCorrectionUninit[] = "VEXA_ALGO_OriginalImageCorrection_Uninit";

inline constexpr const char* kAllNames[] = {
    kGapLineCorrect,
    kInitSpliceGain,
    kUinitSpliceGain,
    kDoSpliceGain,
    kDoSpliceGainAec,
    kAlgoGhostCorrect,
    kGhostCorrect,
    kGetRegistrationMap,
    kRegistration,
    kFusion,
    kCmosDenoise,
    kLagMapGeneration,
    kLagCorr,
    kGainGeneration,
    kGenerateClassicGainByFactoryGain,
    kFindDefectApi,
    kLightAndDarkGenerateDefectMap,
    kOffsetGenerateDefectMap,
    kShortBadLineDetect,
    kDefectCorrectionInit,
    kDefectCorrectionUninit,
    kDefectCorrectionUpdateAecInfo,
    kDefectCorrectionDo,
    kDoAecAedCorrection,
    kSpliceCorrectionInit,
    kSpliceCorrectionUninit,
    kSpliceCorrectionDo,
    kInitBandpassFilter,
    kUninitBandpassFilter,
    kDoBandpassFilter,
    kOffsetDynamicGeneration,
    kDynamicOffsetFitInit,
    kDynamicOffsetFitUninit,
    kDynamicOffsetFitDo,
    kSpliceGainInit,
    kSpliceGainUninit,
    kSpliceGainDo,
    kOriginalImageCorrectionInit,
    kOriginalImageCorrectionDo,
    kOriginalImageCorrectionUninit,
};
static_assert(std::size(kAllNames) == 40);

using u16 = std::uint16_t;
using u32 = std::uint32_t;

using GapLineCorrect = int (*)(u16* image, u32 width, u32 height, const std::uint8_t* gapColumns);
using InitSpliceGain = int (*)(const char* workDirectory, int productCode, AlgoHandle* handle);
using UinitSpliceGain = int (*)(AlgoHandle* handle);
using DoSpliceGain = int (*)(AlgoHandle handle, u16* image, u32 width, u32 height, int mode);
using DoSpliceGainAec = int (*)(AlgoHandle handle, u16* image, u32 width, u32 height, int exposureLine,
                                int exposureStatus);
using AlgoGhostCorrect = int (*)(const AlgoImageDescription* image, u16* frame, const u16* dark, u32 frameIndex,
                                 const u16* const* frameTable, u32 frameInterval, u32 count, std::uint64_t timeStamp,
                                 u32 flags);
using GhostCorrect = int (*)(u16* image, const u16* flat, u32 width, u32 height, int value);
using GetRegistrationMap = int (*)(const u16* reference, const u16* moving, u32 width, u32 height, int* shift,
                                   u32 searchRadius, const char* workDirectory);
using Registration = int (*)(u16* image, const int* shift, u32 width, u32 height);
using Fusion = int (*)(const u16* first, const u16* second, u16* out, u32 width, u32 height, int secondPercent);
using CmosDenoise = int (*)(u16* image, u32 width, u32 height, const char* workDirectory);
using LagMapGeneration = int (*)(const void* light0, const void* light1, const void* light2, const void* dark0,
                                 const void* dark1, const void* dark2, const void* lag0, const void* lag1, u32* map,
                                 const char* workDirectory, u32 height, u32 width);
using LagCorr = int (*)(const void* previous, void* image, const u32* lagMap, bool first, u32 height, u32 width);
using GainGeneration = int (*)(const AlgoParams* params, const GainGenerationRequest* request);
using GenerateClassicGainByFactoryGain = int (*)(const AlgoParams* params, void* plane, void* target,
                                                 const void* factoryPlanes, u16 factoryTarget, const void* light,
                                                 const void* dark);
using FindDefectApi = int (*)(FindDefectApiParams* params);
using LightAndDarkGenerateDefectMap = int (*)(const AlgoParams* params, const u16* light, const u16* dark,
                                              std::uint8_t* map);
using OffsetGenerateDefectMap = int (*)(const AlgoParams* params, const void* frame, u32 frameCount, std::uint8_t* map);
using ShortBadLineDetect = int (*)(const AlgoParams* params, std::uint8_t* map);
using InstanceInit = int (*)(const AlgoParams* params, AlgoHandle* handle);
using InstanceUninit = int (*)(AlgoHandle* handle);
using DefectCorrectionUpdateAecInfo = int (*)(const char* aecLines, AlgoHandle handle);
using DefectCorrectionDo = int (*)(u16* image, int exposureLine, int exposureStatus, AlgoHandle handle);
using DoAecAedCorrection = int (*)(const AlgoParams* params, u16* image, const char* aecLines, int exposureLine,
                                   int exposureStatus);
using SpliceCorrectionDo = int (*)(u16* image, int firstFrame, AlgoHandle handle);
using DoBandpassFilter = int (*)(u16* image, u32 frameIndex, AlgoHandle handle);
using OffsetDynamicGeneration = int (*)(const AlgoParams* params, const void* averages, const u32* values, u32 count,
                                        void* model);
using DynamicOffsetFitDo = int (*)(void* image, u32 frameInterval, const void* model, AlgoHandle handle);
using SpliceGainDo = int (*)(AlgoHandle handle, u16* image, int argument);
using OriginalImageCorrectionInit = int (*)(const AlgoParams* params, AlgoHandle* handle, const void* gainPlanes,
                                            const u16* gainTargets, u32 planeCount);
using OriginalImageCorrectionDo = int (*)(void* image, const void* dark, AlgoHandle handle);
} // namespace algo_entry

} // namespace vexa_calib_portable
