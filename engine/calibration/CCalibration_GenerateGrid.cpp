// Generation of the grid template (not part of the engine yet: it refuses with 7) and the raw files
// the engine writes beside its templates.
#include <string>

#include "engine/calibration/CCalibration.h"
#include "platform/AtomicFile.h"
#include "platform/Text.h"

int CCalibration::GenerateGridTemplate()
{
    return ErrNotSupported;
}

// Step images are not written yet.
void CCalibration::SaveStepImage(const uint16_t*, const wchar_t*, uint16_t) {}

void CCalibration::WriteRawFile(const void* data, int32_t bytes, const wchar_t* path)
{
    if (data == nullptr || path == nullptr || bytes < 0)
        return;
    try {
        platform::WriteFileAtomically(platform::WideToUtf8(path), data, static_cast<size_t>(bytes));
    } catch (...) {
        // Raw dumps never fail the caller.
    }
}
