#pragma once
// Result codes of the portable core and their translation into the engine's result codes.
#include <cstdint>

#include "EngineTypes.h"

namespace vexa_calib_portable {

// Small integer result of a portable-core operation; 0 is success.
using PortableResult = int32_t;

// Engine code of a portable-core or algorithm-library result: 0 -> 0, 2 -> 5, 4 -> 20, 5 -> 38,
// 10 -> 14, 11 -> 15, 12 -> 48, 20 -> 3005, 40 -> 11, 50 -> 9, 51 -> 7, 60 -> 13,
// 10000..19999 -> 5000, anything else -> 2.
inline int32_t ToSdkErrorCode(int32_t result)
{
    switch (result) {
    case 0: return ErrOk;
    case 2: return ErrWrongState;
    case 4: return ErrInvalidArgument;
    case 5: return ErrOutOfResources;
    case 10: return ErrFileNotExist;
    case 11: return ErrFileNotMatch;
    case 12: return ErrOtherProduct;
    case 20: return ErrGenerationIncomplete;
    case 40: return ErrFileOpen;
    case 50: return ErrLibraryNotLoaded;
    case 51: return ErrNotSupported;
    case 60: return ErrConfigMissing;
    default: break;
    }
    if (result >= 10000 && result <= 19999)
        return ErrPortableRange;
    return ErrPortableOther;
}

} // namespace vexa_calib_portable
