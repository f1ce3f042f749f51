#pragma once
// Result codes of the portable core and their translation into the engine's result codes.
#include <cstdint>

#include "EngineTypes.h"

namespace vexa_calib_portable {

// Result of every portable-core operation; 0 is success.
using PortableResult = uint32_t;

enum PortableCode : uint32_t {
    kPortableOk = 0,
    kPortableAdapterFailed = 1,   // the template data-file object could not be created
    kPortableNotReady = 2,        // no open generation, generation already open, missing set-up
    kPortableInvalidArgument = 4, // null record, value out of range, wrong pixel type, invalid geometry
    kPortableOutOfResources = 5,
    kPortableTemplateMissing = 10,    // template or data missing, applier not loaded
    kPortableFileMismatch = 11,       // file content does not match the detector or the image size
    kPortableOtherProduct = 12,       // template of another product
    kPortableIncomplete = 20,         // generation not complete
    kPortableEngineDefectSearch = 30, // the engine's defect search must follow
    kPortableGainFramesMissing = 40,  // stored gain frames missing or unreadable
    kPortableLibraryNotLoaded = 50,   // algorithm library of a part not loaded
    kPortableEntryMissing = 51,       // library entry point missing or pixel type not supported
    kPortableConfigMissing = 60,
    kPortableBandFirst = 10000, // 10000..19999: one band
    kPortableBandLast = 19999,
};

// Engine code of a portable-core or algorithm-library result: 0 -> 0, 2 -> 5, 4 -> 20, 5 -> 38, 10 -> 14,
// 11 -> 15, 12 -> 48, 20 -> 3005, 40 -> 11, 50 -> 9, 51 -> 7, 60 -> 13, 10000..19999 -> 5000, anything else
// (a negative library result included) -> 2.
inline int32_t ToSdkErrorCode(PortableResult result)
{
    switch (result) {
    case kPortableOk: return ErrOk;
    case kPortableNotReady: return ErrWrongState;
    case kPortableInvalidArgument: return ErrInvalidArgument;
    case kPortableOutOfResources: return ErrOutOfResources;
    case kPortableTemplateMissing: return ErrFileNotExist;
    case kPortableFileMismatch: return ErrFileNotMatch;
    case kPortableOtherProduct: return ErrOtherProduct;
    case kPortableIncomplete: return ErrGenerationIncomplete;
    case kPortableGainFramesMissing: return ErrFileOpen;
    case kPortableLibraryNotLoaded: return ErrLibraryNotLoaded;
    case kPortableEntryMissing: return ErrNotSupported;
    case kPortableConfigMissing: return ErrConfigMissing;
    default: break;
    }
    if (result >= kPortableBandFirst && result <= kPortableBandLast)
        return ErrPortableRange;
    return ErrPortableOther;
}

} // namespace vexa_calib_portable
