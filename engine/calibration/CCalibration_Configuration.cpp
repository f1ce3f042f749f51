// The configuration operations, wired to the configuration loader through the engine's view.
#include "engine/calibration/CCalibration.h"

int CalibrationConfigAccess::ConfigState() const
{
    return engine_.State;
}

int32_t CalibrationConfigAccess::ConfigHostParam(int id, int32_t defaultValue)
{
    return engine_.GetParam(id, defaultValue);
}

bool CalibrationConfigAccess::ConfigIsGosMode()
{
    return engine_.IsGosMode();
}

std::wstring CalibrationConfigAccess::ConfigWorkDirectory() const
{
    return engine_.WorkDirectory;
}

// Returns the engine's own record, not a copy, so what the loader writes takes effect in the
// engine at once. The same holds for the two accessors below.
CalibrationConfig& CalibrationConfigAccess::ConfigRecord()
{
    return engine_.Config;
}

FindDefectConfig& CalibrationConfigAccess::ConfigFindDefect()
{
    return engine_.FindDefect;
}

ActiveModeValues& CalibrationConfigAccess::ConfigModeValues()
{
    return engine_.ModeValues;
}

void CalibrationConfigAccess::ConvertConfigRectangles(CalibrationConfig& config)
{
    const CCalibrationMethods* methods = engine_.Methods.get();
    // Without correction methods there is nothing to convert with, and the rectangles stay as
    // configured.
    if (methods == nullptr)
        return;
    NonFullFieldConfig& nff = config.NonFullField;
    // The result goes to NffDummyInFrame and NFFDummy stays as configured, so this conversion can
    // be repeated.
    const MarginRect dummy = nff.NFFDummy;
    methods->ConvertRect(&nff.NffDummyInFrame.Left, &nff.NffDummyInFrame.Top, &nff.NffDummyInFrame.Right,
                         &nff.NffDummyInFrame.Bottom, dummy.Left, dummy.Top, dummy.Right, dummy.Bottom, true);
    // Converted in place: a second call on the same record would start from values already
    // converted.
    const MarginRect info = nff.NFFInfoDummy;
    methods->ConvertRect(&nff.NFFInfoDummy.Left, &nff.NFFInfoDummy.Top, &nff.NFFInfoDummy.Right,
                         &nff.NFFInfoDummy.Bottom, info.Left, info.Top, info.Right, info.Bottom, true);
    // The key areas are also converted in place. They hold begin and end positions instead of
    // margins, and pass false as the last argument.
    for (KeyArea* area : {&config.KeyAreas.DefKeyArea, &config.KeyAreas.EffectiveGainKeyArea}) {
        const KeyArea in = *area;
        methods->ConvertRect(&area->BeginX, &area->BeginY, &area->EndX, &area->EndY, in.BeginX, in.BeginY, in.EndX,
                             in.EndY, false);
    }
}

void CalibrationConfigAccess::SetConfigFrameMargins(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    engine_.CropMargins = MarginRect{left, top, right, bottom};
}

int CCalibration::UpdateAcquisitionMode()
{
    return settings::UpdateAcquisitionMode(configAccess_);
}

int CCalibration::ResetDefectDefaults()
{
    return settings::ResetDefectDefaults(configAccess_);
}

int CCalibration::LoadConfiguration(const char* calibPath, const char* section)
{
    const int result = settings::LoadConfiguration(configAccess_, calibPath, section);
    // Any result but the wrong-state one, even a failure, is followed by bringing the correction
    // methods and then the buffers into line with the record. After a wrong-state result neither
    // is touched.
    if (result != settings::kConfigWrongState) {
        if (Methods)
            Methods->ApplyConfiguration();
        ReconcileConfigBuffers();
    }
    return result;
}

int CCalibration::LoadDefectConfiguration(const char* section)
{
    return settings::LoadDefectConfiguration(configAccess_, section);
}

int CCalibration::SelectModeValues()
{
    return settings::SelectModeValues(configAccess_);
}
