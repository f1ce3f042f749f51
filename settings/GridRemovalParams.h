#pragma once
// Parameter record of the grid-line filter, held by CalibrationConfig and handed to the filter as
// one record. A negative value marks a field that is not set: the filter then uses the default of
// its mode. Fields sit at their natural alignment.
#include <cstddef>
#include <cstdint>

struct GridRemovalParams {
    int8_t Mode = 0;           // Cfg_GrBranch
    int8_t MaxPeaks = -1;      // Cfg_GrMaxPeaks
    int8_t DeputyPeaks = -1;   // Cfg_GrDeputyPeaks
    int8_t BorderMethod = -1;  // Cfg_GrBorderMethod
    int8_t RingingMethod = -1; // Cfg_GrRingingMethod
    int8_t NoiseMethod = -1;   // Cfg_GrNoiseMethod
    int32_t MarginLeft = 0;    // no key: the engine's crop margins, copied at every configuration load
    int32_t MarginRight = 0;
    int32_t MarginTop = 0;
    int32_t MarginBottom = 0;
    int32_t LineRange = -1;     // Cfg_GrLineRange
    bool Independent = false;   // Cfg_GrIndependent
    int32_t ScratchLine = -1;   // Cfg_GrScratchLine
    int32_t MarginZone = -1;    // Cfg_GrMarginZone
    double DropRange = -1.0;    // Cfg_GrDropRange
    double MinRatio = -1.0;     // Cfg_GrMinRatio
    int32_t BlankUnitSize = -1; // Cfg_GrBlankUnitSize
    int32_t BlankUnitCnt = -1;  // Cfg_GrBlankUnitCnt
    int32_t LeftSlope = -1;     // Cfg_GrLeftSlope
    int32_t RightSlope = -1;    // Cfg_GrRightSlope
    int32_t BufferSize = -1;    // Cfg_GrBufferSize
    double NoiseRatio = -1.0;   // Cfg_GrNoiseRatio
    int8_t NoiseDepth = -1;     // Cfg_GrNoiseDepth
    int32_t MagicNum = -1;      // Cfg_GrMagicNum
    float SlopeRatio = -1.0f;   // Cfg_GrSlopeRatio
    float SlopeLow = -1.0f;     // Cfg_GrSlopeLow
    float SlopeHigh = -1.0f;    // Cfg_GrSlopeHigh

    // Mode and Independent 0, every other keyed field -1, the four margins 0.
    void Reset() { *this = GridRemovalParams{}; }
};

static_assert(offsetof(GridRemovalParams, MarginLeft) == 8);
static_assert(offsetof(GridRemovalParams, LineRange) == 24);
static_assert(offsetof(GridRemovalParams, Independent) == 28);
static_assert(offsetof(GridRemovalParams, DropRange) == 40);
static_assert(offsetof(GridRemovalParams, BlankUnitSize) == 56);
static_assert(offsetof(GridRemovalParams, NoiseRatio) == 80);
static_assert(offsetof(GridRemovalParams, NoiseDepth) == 88);
static_assert(offsetof(GridRemovalParams, MagicNum) == 92);
static_assert(offsetof(GridRemovalParams, SlopeHigh) == 104);
static_assert(sizeof(GridRemovalParams) == 112);
