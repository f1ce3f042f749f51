// Unloading of the templates that the correction methods hold.
#include "engine/calibration/CCalibration.h"
#include "filters/gridremoval/GridRemoval.h"

// Releases the templates held by the correction methods, the factory appliers, the lag buffer and
// the grid filter, then the library's splice and bandpass state. Each unload can also be called
// alone, and those that go through Methods or Library skip that part when the object is absent.
void CCalibration::UnloadAllTemplates()
{
    UnloadFactoryTemplates();
    UnloadPreOffsetTemplate();
    UnloadGainTemplate();
    UnloadDefectTemplate();
    UnloadGridTemplate();
    if (Library) {
        Library->SpliceCorrectionUninit();
        Library->UninitBandpassFilter();
    }
}

void CCalibration::UnloadFactoryTemplates()
{
    const std::string name = FactoryLogName(FactoryMask);
    // The bare name, without a suffix, means the mask names no factory template. Otherwise the log
    // prints what follows these 7 letters.
    if (name == "factory")
        return;
    Log.debug("Unload factory%s template.", name.c_str() + 7);
    FactoryOffsetApplier.reset();
    FactoryGainApplier.reset();
    FactoryDefectPath.clear();
    if (Library)
        Library->OriginalImageCorrectionUninit2();
    // Clears three bits and keeps the others: 0xF1 becomes 0x21.
    FactoryMask &= ~uint64_t{0xD0};
}

void CCalibration::UnloadPreOffsetTemplate()
{
    if (Methods)
        Methods->ReleasePreOffsetData();
    if (!LagTemplateBuffer.empty()) {
        Log.info("Unloaded lag template.");
        LagTemplateBuffer.clear();
        // clear() alone would keep the capacity allocated.
        LagTemplateBuffer.shrink_to_fit();
        if (Methods)
            Methods->ReleaseLagData();
    }
}

void CCalibration::UnloadGainTemplate()
{
    if (Methods)
        Methods->ReleaseGainData();
}

// LoadDefectTemplates calls this before a load and again after a failed one, so no partial data
// stays behind.
void CCalibration::UnloadDefectTemplate()
{
    if (Methods)
        Methods->ReleaseDefectData();
}

void CCalibration::UnloadGridTemplate()
{
    // Dropped before the release, so the flag is down even if the release throws. The exception is
    // swallowed to let UnloadAllTemplates finish.
    Config.GridRemovalReady = false;
    try {
        ReleaseGridRemoval();
    } catch (...) {
    }
}
