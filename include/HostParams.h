#pragma once
// Host parameters: the record exchanged through ICalibrationCallback and the identifiers the
// engine reads and writes.
#include <cstddef>
#include <cstdint>

// Exchanged by pointer with GetParameter and SetParameter.
struct HostParamRecord {
    uint32_t Kind; // 0 in every record the engine sends
    int32_t Value; // numeric value
    uint32_t Reserved;
    char Text[512]; // narrow, NUL-terminated text value
};

static_assert(sizeof(HostParamRecord) == 524);
static_assert(offsetof(HostParamRecord, Kind) == 0);
static_assert(offsetof(HostParamRecord, Value) == 4);
static_assert(offsetof(HostParamRecord, Reserved) == 8);
static_assert(offsetof(HostParamRecord, Text) == 12);

// Identifiers of the host parameters the engine uses.
namespace HostParamId {
inline constexpr int32_t InfoDummyTop = 308;
inline constexpr int32_t InfoDummyBottom = 309;
inline constexpr int32_t InfoDummyLeft = 310;
inline constexpr int32_t InfoDummyRight = 311;
inline constexpr int32_t GridRemovalPreProcess = 314; // 1 enables the grid removal pre-process
inline constexpr int32_t DigitalGain = 319;           // non-zero enables digital gain
inline constexpr int32_t FactoryTemplate = 322;       // factory-template flags when 2117 gives no rule
inline constexpr int32_t FactoryGainInSubset = 324;
inline constexpr int32_t DeliverHeldLightAtOnce = 508;
inline constexpr int32_t AutoStopSequence = 520;
inline constexpr int32_t OrientationMode = 533;
inline constexpr int32_t FullImageWidth = 1003;
inline constexpr int32_t FullImageHeight = 1004;
inline constexpr int32_t BitDepth = 1006; // 16 selects the 16-bit maximum
inline constexpr int32_t DummyTop = 1009;
inline constexpr int32_t DummyBottom = 1010;
inline constexpr int32_t DummyLeft = 1011;
inline constexpr int32_t DummyRight = 1012;
inline constexpr int32_t NoDoubleBadLine = 1013;
inline constexpr int32_t ColumnPartWidth = 1014;
inline constexpr int32_t RowPartHeight = 1016;
inline constexpr int32_t FirstRowPartHeight = 1017;
inline constexpr int32_t CoreValue1018 = 1018;
inline constexpr int32_t CoreValue1019 = 1019;
inline constexpr int32_t CoreValue1020 = 1020;
inline constexpr int32_t ProductCode = 2001;
inline constexpr int32_t ZoomMode = 2014;
inline constexpr int32_t SequenceIntervalTime = 2018;
inline constexpr int32_t TriggerMode = 2019;
inline constexpr int32_t DelayTime = 2023;
inline constexpr int32_t Pga = 2030;
inline constexpr int32_t PrepCaptureMode = 2032;
inline constexpr int32_t BinningMode = 2047;
inline constexpr int32_t ExposureMode = 2050; // bit 7: dynamic acquisition
inline constexpr int32_t SubProduct = 2061;
inline constexpr int32_t ProductSerial = 2062; // text
inline constexpr int32_t CoreValue2070 = 2070;
inline constexpr int32_t RoiX1 = 2073;
inline constexpr int32_t RoiX2 = 2074;
inline constexpr int32_t RoiY1 = 2075;
inline constexpr int32_t RoiY2 = 2076;
inline constexpr int32_t GroupKindSingleFrame = 2078;
inline constexpr int32_t CombWiseTypeX = 2082;
inline constexpr int32_t CombWiseTypeY = 2083;
inline constexpr int32_t ModeText = 2093; // text; its seventh character is the gos mark
inline constexpr int32_t EnergyType = 2101;
inline constexpr int32_t GroupKindModeBits = 2103;
inline constexpr int32_t SoftMfsMode = 2112;
inline constexpr int32_t FactoryTemplateRule = 2117;
inline constexpr int32_t GroupKindPairOrder = 2121;
inline constexpr int32_t StepImageWidth = 5009;
inline constexpr int32_t StepImageHeight = 5010;
inline constexpr int32_t Permissions = 5011; // PermissionBits
inline constexpr int32_t FrameCorrectOption = 5022;
inline constexpr int32_t PreOffsetFramesNeeded = 5028;
inline constexpr int32_t PreOffsetFramesDone = 5029;
inline constexpr int32_t GainFramesNeeded = 5030;
inline constexpr int32_t GainFramesDone = 5031;
inline constexpr int32_t DefectFramesNeeded = 5032;
inline constexpr int32_t DefectFramesDone = 5033;
inline constexpr int32_t ReservedProgress1 = 5034;
inline constexpr int32_t ReservedProgress2 = 5035;
inline constexpr int32_t LagTemplateRequest = 5118;
} // namespace HostParamId

// Bits of host parameter Permissions.
namespace PermissionBits {
inline constexpr int32_t Raw = 0x1;                            // step images and raw dumps
inline constexpr int32_t GhostTest = 0x2000;                   // ghost-test permission; selects the detailed log lines
inline constexpr int32_t GhostTestRecording = Raw | GhostTest; // both: ghost-test recordings
} // namespace PermissionBits
