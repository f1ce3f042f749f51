#pragma once
// The engine's configuration operations (acquisition mode, defaults, the whole load of calib.ini
// and gr.ini, the defect reload, the working mode values), written against a narrow view of the
// engine so that they can be tested without it.
//
// CCalibration implements IConfigurationHost and forwards its own virtual operations:
//
//   int CCalibration::UpdateAcquisitionMode()    { return settings::UpdateAcquisitionMode(*this); }
//   int CCalibration::ResetDefectDefaults()      { return settings::ResetDefectDefaults(*this); }
//   int CCalibration::LoadConfiguration(p, s)    { return settings::LoadConfiguration(*this, p, s); }
//   int CCalibration::LoadDefectConfiguration(s) { return settings::LoadDefectConfiguration(*this, s); }
//   int CCalibration::SelectModeValues()         { return settings::SelectModeValues(*this); }
//
// (LoadConfiguration runs the acquisition-mode update and the mode-value selection itself.)
//
// What the host provides:
//   ConfigState()              the CalibrationState (0 uninitialised, 1 ready, 2 prepared, 3 generated);
//                              every operation returns kConfigWrongState unless it is 0 or 1.
//   ConfigHostParam(id, def)   the engine's GetParam(id, def): the host's value, def without a callback.
//   ConfigIsGosMode()          the engine's IsGosMode.
//   ConfigWorkDirectory()      the work directory, ending with '/'.
//   ConfigRecord(), ConfigFindDefect(), ConfigModeValues()
//                              the engine's CalibrationConfig, FindDefectConfig and ActiveModeValues.
//   ConvertConfigRectangles(c) the correction methods' conversion to the current frame geometry:
//                              c.NonFullField.NFFDummy into NffDummyInFrame and NFFInfoDummy in place
//                              (margin rule), c.KeyAreas.DefKeyArea and EffectiveGainKeyArea in place
//                              (centre-offset rule). Leave c unchanged when there are no correction
//                              methods yet.
//   SetConfigFrameMargins(l, t, r, b)
//                              the engine's four non-full-field crop margins.
// LoadConfiguration itself copies the crop margins into the margin words of GridRemovalParams.
#include <cstdint>
#include <string>

#include "settings/CalibrationConfig.h"
#include "settings/FindDefectConfig.h"

namespace settings {

// Results (the engine's error codes).
constexpr int kConfigOk = 0;
constexpr int kConfigWrongState = 5;
constexpr int kConfigFileMissing = 13;
constexpr int kConfigFailed = 3001;

// Host parameter identifiers read here.
namespace hostparam {
constexpr int kNffInfoTop = 308;
constexpr int kNffInfoBottom = 309;
constexpr int kNffInfoLeft = 310;
constexpr int kNffInfoRight = 311;
constexpr int kDummyTop = 1009;
constexpr int kDummyBottom = 1010;
constexpr int kDummyLeft = 1011;
constexpr int kDummyRight = 1012;
constexpr int kSplitFlag = 1013;
constexpr int kGateGroupHeight = 1016;
constexpr int kProductCode = 2001;
constexpr int kAcquisitionMode = 2019;
constexpr int kAcquisitionSubMode = 2032;
constexpr int kModeBits = 2050;
constexpr int kSubProduct = 2061;
constexpr int kSoftMfsMode = 2112;
} // namespace hostparam

class IConfigurationHost {
public:
    virtual ~IConfigurationHost() = default;
    virtual int ConfigState() const = 0;
    virtual int32_t ConfigHostParam(int id, int32_t defaultValue) = 0;
    virtual bool ConfigIsGosMode() = 0;
    virtual std::wstring ConfigWorkDirectory() const = 0;
    virtual CalibrationConfig& ConfigRecord() = 0;
    virtual FindDefectConfig& ConfigFindDefect() = 0;
    virtual ActiveModeValues& ConfigModeValues() = 0;
    virtual void ConvertConfigRectangles(CalibrationConfig& config) = 0;
    virtual void SetConfigFrameMargins(int32_t left, int32_t top, int32_t right, int32_t bottom) = 0;

protected:
    IConfigurationHost() = default;
    IConfigurationHost(const IConfigurationHost&) = default;
    IConfigurationHost& operator=(const IConfigurationHost&) = default;
};

// The six mode flags from host parameters 2050 (bit 7), IsGosMode, 2019, 2032, 2112 and 2061, then
// CalibrationConfig::SetDefaults from host parameters 2001, 2061, 1011, 1009, 1012, 1010,
// 310, 308, 311, 309 and 1013. 0 or kConfigWrongState.
int UpdateAcquisitionMode(IConfigurationHost& host);

// DefectConfig::SetDefaults(IsNdtProduct(2001), 1013 != 0), then FindDefectConfig::SetDefaults
// with host parameter 1016 and NffDummyInFrame. 0 or kConfigWrongState.
int ResetDefectDefaults(IConfigurationHost& host);

// The whole load: calib.ini (calibPath when given and not empty, else the work directory's) and
// gr.ini of the work directory; mode section `section` (null: by the mode flags; "": none).
// 0; 5 wrong state; 13 calib.ini does not exist (nothing changes); 3001 calib.ini unreadable (the
// record then holds the defaults plus the conversions).
int LoadConfiguration(IConfigurationHost& host, const char* calibPath, const char* section);

// ResetDefectDefaults, the defect and find-defect readers, then the working dose count and frames
// of highest dose. 0 or kConfigWrongState.
int LoadDefectConfiguration(IConfigurationHost& host, const char* section);

// Fills the working values: the "_dynamic" variants while DynamicActive is set. 0 or kConfigWrongState.
int SelectModeValues(IConfigurationHost& host);

} // namespace settings
