// Generation of the grid template: its preparation, and the current frame saved as a raw file.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "engine/calibration/CCalibration.h"
#include "platform/AtomicFile.h"
#include "platform/Text.h"

// Opens a grid generation: AbortOperation runs first, and only an engine that is then in
// StateReady moves on to StateGenerationPrepared with GenerationGrid as its kind.
// GenerateGridTemplate tests both values, so it refuses to run until this call has succeeded.
// Whatever is thrown here becomes ErrFailed, with no log line from the handler.
int CCalibration::PrepareGenerateGridTemplate()
{
    try {
        AbortOperation();
        if (State != StateReady)
            return Fail("Failed to prepare for generation of grid template(error:%d)!", ErrWrongState);
        State = StateGenerationPrepared;
        CurrentGenerationKind = GenerationGrid;
        Log.info("Prepared for generation of grid template.");
        return ErrOk;
    } catch (...) {
        return ErrFailed;
    }
}

int CCalibration::GenerateGridTemplate()
{
    static constexpr char kFailure[] = "Failed to generate grid template(error:%d)!";
    return Log.Guard("Failed to generate grid template(error:%d,exception:%s)!", ErrFailed, [&]() -> int {
        // StateTemplateGenerated is accepted too, so the grid can be saved again from a newer
        // current frame without a second preparation.
        if ((State != StateGenerationPrepared && State != StateTemplateGenerated) ||
            CurrentGenerationKind != GenerationGrid)
            return Fail(kFailure, ErrWrongState);
        const size_t pixels = PixelCount();
        // The write below reads pixels * 2 bytes from CurrentFrame, so a shorter buffer would be
        // read past its end.
        if (CurrentFrame.size() < pixels)
            throw std::runtime_error("no current frame");
        // Replaced only when written whole: a failed write keeps the previous grid template.
        if (!platform::WriteFileAtomically(platform::WideToUtf8(TemplateDirectory + L"grid"), CurrentFrame.data(),
                                           pixels * sizeof(uint16_t)))
            throw std::runtime_error("grid template not written");
        State = StateTemplateGenerated;
        Log.info("Generated grid template.");
        return ErrOk;
    });
}
