#pragma once
// Result codes, engine states, correction options and generation kinds of the engine.
#include <cstdint>

// Results of the ICalibration operations; 0 is success.
enum EngineErrorCode : int32_t {
    ErrOk = 0,
    ErrPortableOther = 2,
    ErrWrongState = 5,
    ErrNotBound = 6, // the correction methods are not bound to a template directory yet
    ErrNotSupported = 7,
    ErrLibraryNotLoaded = 9,
    ErrFileOpen = 11,
    ErrConfigMissing = 13,
    ErrFileNotExist = 14,
    ErrFileNotMatch = 15,
    ErrBadFormat = 16,
    ErrInvalidArgument = 20,
    ErrLagInvalid = 21,
    ErrStorage = 37,
    ErrOutOfResources = 38,
    ErrOtherProduct = 48,
    ErrFailed = 3001,
    ErrTooManyHighPixels = 3002, // a selected frame has too many pixels above the too-high level
    ErrGenerationIncomplete = 3005,
    ErrTooSoon = 3006,
    ErrPortableRange = 5000,
};

// Name of a result code ("ErrOk", ...); "unknown" for a value that is not a code.
inline const char* EngineErrorName(int32_t code)
{
    switch (code) {
    case ErrOk: return "ErrOk";
    case ErrPortableOther: return "ErrPortableOther";
    case ErrWrongState: return "ErrWrongState";
    case ErrNotBound: return "ErrNotBound";
    case ErrNotSupported: return "ErrNotSupported";
    case ErrLibraryNotLoaded: return "ErrLibraryNotLoaded";
    case ErrFileOpen: return "ErrFileOpen";
    case ErrConfigMissing: return "ErrConfigMissing";
    case ErrFileNotExist: return "ErrFileNotExist";
    case ErrFileNotMatch: return "ErrFileNotMatch";
    case ErrBadFormat: return "ErrBadFormat";
    case ErrInvalidArgument: return "ErrInvalidArgument";
    case ErrLagInvalid: return "ErrLagInvalid";
    case ErrStorage: return "ErrStorage";
    case ErrOutOfResources: return "ErrOutOfResources";
    case ErrOtherProduct: return "ErrOtherProduct";
    case ErrFailed: return "ErrFailed";
    case ErrTooManyHighPixels: return "ErrTooManyHighPixels";
    case ErrGenerationIncomplete: return "ErrGenerationIncomplete";
    case ErrTooSoon: return "ErrTooSoon";
    case ErrPortableRange: return "ErrPortableRange";
    default: return "unknown";
    }
}

// The engine's state word.
enum CalibrationState : int32_t {
    StateUninitialized = 0,      // also while SetSize or SwitchSubset works, and after either failed
    StateReady = 1,              // corrections and generation preparations are accepted
    StateGenerationPrepared = 2, // a classic template generation takes frames
    StateTemplateGenerated = 3,  // a classic pre-offset or grid template was generated
};

// Bits of the correction option mask handed to PrepareCorrection (and read per frame from host
// parameter 5022). Other bits are passed on unchanged.
enum CorrectOption : uint32_t {
    CorrectOffsetMode1 = 0x1,
    CorrectOffsetMode2 = 0x2,
    CorrectGainRequest = 0x4,     // gain without an engine template
    CorrectDefectRequest = 0x10,  // defect without an engine template
    CorrectSwPreOffset = 0x10000, // offset from the loaded pre-offset template
    CorrectPairedDark = 0x20000,  // offset from the dark frame paired with each light frame
    CorrectSwGain = 0x40000,
    CorrectSwDefect = 0x100000,
    CorrectGridRemoval = 0x1000000,
};

// Kind of the open classic template generation.
enum GenerationKind : int32_t {
    GenerationNone = 0,
    GenerationPreOffset = 1,
    GenerationGain = 2,
    GenerationDefect = 3,
    GenerationReserved = 4, // never set by the engine; the frame road handles it as pre-offset
    GenerationGrid = 5,
};

// How the offset step finds its dark data (chosen by PrepareCorrection from the correction options).
enum OffsetModeKind : int32_t {
    OffsetNone = 0,
    OffsetMode1 = 1,       // CorrectOffsetMode1: no template
    OffsetMode2 = 2,       // CorrectOffsetMode2: no template
    OffsetSwPreOffset = 3, // CorrectSwPreOffset: the loaded pre-offset template
    OffsetPairedDark = 4,  // CorrectPairedDark: the dark frame paired with each light frame
};

// How pushed frames are grouped (GetImageGroupKind).
enum ImageGroupKind : int32_t {
    ImageGroupNone = 0,
    ImageGroupFlagged = 1,      // only with the caller's flag
    ImageGroupPlain = 2,        // handled by HandleKind2Frame
    ImageGroupDarkLight = 3,    // each light frame comes after its own dark frame
    ImageGroupTriggerMode5 = 4, // acquisition (trigger) mode 5
};
