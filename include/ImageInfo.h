#pragma once
// The 128-byte frame information record that travels with every frame in both directions.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct ImageInfo {
    uint32_t FrameNumber; // host frame number
    uint32_t ImageType;   // ImageTypeCode
    uint32_t HostTag;     // handed back to OnImageHeld
    uint16_t FreeSyncExpLine;
    uint8_t Reserved14[2];
    uint32_t TimeTick;            // capture time, milliseconds of the host's tick clock
    uint16_t AvgVal;              // written by the engine: mean of the corrected frame
    uint16_t CenterAvgVal;        // written by the engine: mean of the key area
    uint32_t ActualCorrectOption; // what the engine applied (ActualCorrectionBits)
    uint8_t FreeSyncExpStatus;    // 255: none
    uint16_t FramesInterval;      // unaligned
    uint8_t AutoStop;             // written by the engine: 1 asks the host to stop a sequence
    uint32_t FrameIndexInGroup;
    uint8_t Reserved36[4];
    uint32_t GhostTime; // ghost dark frames: time value of the decay model
    uint8_t Reserved44[15];
    uint8_t TftIndex; // panel index
    uint8_t InfoKind; // ImageInfoKind
    uint8_t Reserved61[67];
};
#pragma pack(pop)

static_assert(sizeof(ImageInfo) == 128);
static_assert(offsetof(ImageInfo, FrameNumber) == 0);
static_assert(offsetof(ImageInfo, ImageType) == 4);
static_assert(offsetof(ImageInfo, HostTag) == 8);
static_assert(offsetof(ImageInfo, FreeSyncExpLine) == 12);
static_assert(offsetof(ImageInfo, TimeTick) == 16);
static_assert(offsetof(ImageInfo, AvgVal) == 20);
static_assert(offsetof(ImageInfo, CenterAvgVal) == 22);
static_assert(offsetof(ImageInfo, ActualCorrectOption) == 24);
static_assert(offsetof(ImageInfo, FreeSyncExpStatus) == 28);
static_assert(offsetof(ImageInfo, FramesInterval) == 29);
static_assert(offsetof(ImageInfo, AutoStop) == 31);
static_assert(offsetof(ImageInfo, FrameIndexInGroup) == 32);
static_assert(offsetof(ImageInfo, GhostTime) == 40);
static_assert(offsetof(ImageInfo, TftIndex) == 59);
static_assert(offsetof(ImageInfo, InfoKind) == 60);
static_assert(offsetof(ImageInfo, Reserved61) == 61);

// ImageInfo::ImageType codes the engine distinguishes; any other code is an ordinary frame.
enum ImageTypeCode : uint32_t {
    ImageTypeGhostDark = 0xAB1F,       // ghost model frame, not delivered
    ImageTypeLightBeforeDark = 0xAB11, // set by the engine on a light frame delivered before its dark
    ImageTypePairDark = 0xAB21,        // dark frame of a dark/light pair
    ImageTypePairLight = 0xAB22,       // light frame paired with a dark frame
    ImageTypeSequenceGain = 0xAB23,    // frame of a sequence gain group
    ImageTypePreExposure = 0xAB33,     // pre-exposure frame
    ImageTypePortableOnly = 0xABAB,
};

// ImageInfo::InfoKind values.
enum ImageInfoKind : uint8_t {
    InfoKindFrame = 0,       // any value other than the two below is an ordinary frame
    InfoKindAecLineMask = 2, // the image argument is an AEC line mask
    InfoKindClearAecLines = 3,
};

// ImageInfo::ActualCorrectOption bits set by the engine.
enum ActualCorrectionBits : uint32_t {
    AppliedOffsetUnpaired = 0x10000,
    AppliedOffsetPaired = 0x20000,
    AppliedGain = 0x40000,
    AppliedDefect = 0x100000,
};
