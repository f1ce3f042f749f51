#pragma once
// The host's buffers of the path operations: 260 wide characters for the pre-offset, gain and defect
// template paths, 512 for the defect temporary path, the merged defect path and the grid path, the
// terminator included in both.
#include <cstddef>
#include <cwchar>
#include <string>

#include "EngineTypes.h"

inline constexpr size_t kHostPathShort = 260;
inline constexpr size_t kHostPathLong = 512;

// Copies path with its terminator into out; ErrInvalidArgument without a buffer, or with the buffer
// emptied when the path does not fit.
inline int CopyToHostPath(wchar_t* out, size_t capacity, const std::wstring& path)
{
    if (out == nullptr || capacity == 0)
        return ErrInvalidArgument;
    if (path.size() + 1 > capacity) {
        out[0] = L'\0';
        return ErrInvalidArgument;
    }
    std::wmemcpy(out, path.c_str(), path.size() + 1);
    return ErrOk;
}
