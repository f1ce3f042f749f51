// The configuration operations: acquisition mode, defaults and the whole load.
#include "settings/ConfigurationLoader.h"

#include <filesystem>
#include <system_error>

#include "platform/Text.h"
#include "settings/ConfigReaders.h"
#include "settings/ProdManager.h"
#include "settings/Utilities.h"

namespace settings {

namespace {

// The check opens each of the five operations, so a refused call leaves the record and the working
// values as they were. Operations that call one another simply pass through it again.
bool StateAllowsConfiguration(const IConfigurationHost& host)
{
    const int state = host.ConfigState();
    return state == 0 || state == 1;
}

bool FileExists(const std::string& path)
{
    // With the error_code overload a failed lookup makes this return false instead of throwing, so
    // an unreachable path is handled like a missing file.
    std::error_code ec;
    return !path.empty() && std::filesystem::exists(std::filesystem::path(path), ec) && !ec;
}

void SetFindDefectDefaults(IConfigurationHost& host)
{
    // The margins come from NffDummyInFrame, which ConvertConfigRectangles fills. The call
    // therefore reflects the latest conversion, and a load has to convert before it comes here.
    const MarginRect& m = host.ConfigRecord().NonFullField.NffDummyInFrame;
    host.ConfigFindDefect().SetDefaults(host.ConfigHostParam(hostparam::kGateGroupHeight, 0), m.Left, m.Top, m.Right,
                                        m.Bottom);
}

// Kept apart from SelectModeValues because LoadDefectConfiguration refreshes just these two
// working values.
void SelectDoseValues(const CalibrationConfig& c, ActiveModeValues& v)
{
    const bool dynamic = c.Modes.DynamicActive;
    v.DoseCount = dynamic ? c.Defect.DoseCount_dynamic : c.Defect.DoseCount;
    v.FramesOfHighestDose = dynamic ? c.Defect.FramesOfHighestDose_dynamic : c.Defect.FramesOfHighestDose;
}

} // namespace

int UpdateAcquisitionMode(IConfigurationHost& host)
{
    if (!StateAllowsConfiguration(host))
        return kConfigWrongState;
    using namespace hostparam;
    const auto param = [&host](int id) { return host.ConfigHostParam(id, 0); };
    CalibrationConfig& c = host.ConfigRecord();
    AcquisitionModeFlags& m = c.Modes;
    const int32_t acquisitionMode = param(kAcquisitionMode);
    const int32_t softMfs = param(kSoftMfsMode);
    // Only bit 7 counts: 0x81 turns the flag on, 0x7F leaves it off.
    m.DynamicActive = (param(kModeBits) & 0x80) != 0;
    m.GosActive = host.ConfigIsGosMode();
    // Mode 3 and mode 2 exclude each other, and softMfs cannot be 1 and 2 at once, so at most one
    // of the next three flags is set.
    m.PrepAcq2Active = acquisitionMode == 3 && param(kAcquisitionSubMode) == 1;
    m.MfsActive = acquisitionMode == 2 && softMfs == 1;
    m.MfsaActive = acquisitionMode == 2 && softMfs == 2;
    const int32_t subProduct = param(kSubProduct);
    m.SubProduct6Active = subProduct == 6;

    const int32_t product = param(kProductCode);
    // The sides go in as left, top, right, bottom, while the parameter ids run top, bottom, left,
    // right (1009 to 1012 and 308 to 311). Keep the argument order when editing. Any non-zero
    // split flag is passed as 1.
    c.SetDefaults(product, subProduct, param(kDummyLeft), param(kDummyTop), param(kDummyRight), param(kDummyBottom),
                  param(kNffInfoLeft), param(kNffInfoTop), param(kNffInfoRight), param(kNffInfoBottom),
                  IsNdtProduct(product), param(kSplitFlag) != 0 ? 1 : 0);
    return kConfigOk;
}

int ResetDefectDefaults(IConfigurationHost& host)
{
    if (!StateAllowsConfiguration(host))
        return kConfigWrongState;
    const int32_t product = host.ConfigHostParam(hostparam::kProductCode, 0);
    const bool split = host.ConfigHostParam(hostparam::kSplitFlag, 0) != 0;
    host.ConfigRecord().Defect.SetDefaults(IsNdtProduct(product), split ? 1 : 0);
    SetFindDefectDefaults(host);
    return kConfigOk;
}

int LoadConfiguration(IConfigurationHost& host, const char* calibPath, const char* section)
{
    if (!StateAllowsConfiguration(host))
        return kConfigWrongState;
    const std::wstring workDirectory = AppendPathSeparator(host.ConfigWorkDirectory());
    const bool givenPath = calibPath != nullptr && calibPath[0] != '\0';
    // Without a work directory there is no calib.ini or gr.ini to look for (never a path relative
    // to the current directory).
    const std::string path = givenPath               ? std::string(calibPath)
                             : workDirectory.empty() ? std::string()
                                                     : platform::WideToUtf8(workDirectory + L"calib.ini");
    // Tested before anything in the host is written, which is what keeps the old configuration
    // intact on kConfigFileMissing.
    if (!FileExists(path))
        return kConfigFileMissing;

    CalibrationConfig& c = host.ConfigRecord();
    // Has to precede the read: it puts the defaults in place that the file values then override,
    // and sets the mode flags from which a null section is resolved.
    bool failed = UpdateAcquisitionMode(host) != kConfigOk;
    if (!failed)
        failed = !ReadCalibConfig(
            &c, path, workDirectory.empty() ? std::string() : platform::WideToUtf8(workDirectory + L"gr.ini"), section);
    const int result = failed ? kConfigFailed : kConfigOk;

    // From here on the steps also run after a failed read, so the derived values match the
    // defaults left in the record. The conversion changes some rectangles in place; a second run
    // in the same load would start from converted values.
    host.ConvertConfigRectangles(c);
    KeyArea& gainArea = c.KeyAreas.EffectiveGainKeyArea;
    // Raises the top of the converted gain area to the chamfering length. With a length of 100,
    // BeginY 40 becomes 100 and 150 stays; a length of 0 or less changes nothing.
    if (c.ChamferingLength > 0 && gainArea.BeginY < c.ChamferingLength)
        gainArea.BeginY = c.ChamferingLength;

    // Comes after the conversion, whose margins it uses, and before the reader, whose keys
    // override these defaults.
    SetFindDefectDefaults(host);
    (void)ReadFindDefectConfig(&host.ConfigFindDefect(), &c, section);

    const MarginRect& m = c.NonFullField.NffDummyInFrame;
    host.SetConfigFrameMargins(m.Left, m.Top, m.Right, m.Bottom);
    GridRemovalParams& gr = c.GridLine.GridRemoval;
    // Grid removal gets the same four margins as the host, replacing whatever the fields held
    // after the read.
    gr.MarginLeft = m.Left;
    gr.MarginRight = m.Right;
    gr.MarginTop = m.Top;
    gr.MarginBottom = m.Bottom;

    (void)SelectModeValues(host);
    return result;
}

int LoadDefectConfiguration(IConfigurationHost& host, const char* section)
{
    if (!StateAllowsConfiguration(host))
        return kConfigWrongState;
    (void)ResetDefectDefaults(host);
    // The mode flags are not refreshed here, so a null section and the dose choice below depend on
    // the last UpdateAcquisitionMode.
    CalibrationConfig& c = host.ConfigRecord();
    (void)ReadDefectConfig(&c.Defect, &c, section);
    (void)ReadFindDefectConfig(&host.ConfigFindDefect(), &c, section);
    SelectDoseValues(c, host.ConfigModeValues());
    return kConfigOk;
}

int SelectModeValues(IConfigurationHost& host)
{
    if (!StateAllowsConfiguration(host))
        return kConfigWrongState;
    const CalibrationConfig& c = host.ConfigRecord();
    ActiveModeValues& v = host.ConfigModeValues();
    const bool dynamic = c.Modes.DynamicActive;
    v.PreOffsetTotalFrames = dynamic ? c.PreOffsetTotalFrames_dynamic : c.PreOffsetTotalFrames;
    // The dynamic counterpart has a different field name, but both feed the same working value.
    v.CalcGainValueMethod = dynamic ? c.CalcGainValueByMedian_dynamic : c.CalcGainValueMethod;
    v.MaxGainPoints = dynamic ? c.MaxGainPoints_dynamic : c.MaxGainPoints;
    v.MaxGainFramesInPoint = dynamic ? c.MaxGainFramesInPoint_dynamic : c.MaxGainFramesInPoint;
    SelectDoseValues(c, v);
    v.MaxBadPointsInLinePercent =
        dynamic ? c.Defect.MaxBadPointsInLinePercent_dynamic : c.Defect.MaxBadPointsInLinePercent;
    v.DefectMethod = dynamic ? c.Defect.DefectMethod_dynamic : c.Defect.DefectMethod;
    v.EnableSpliceDefect = dynamic ? c.Defect.EnableSpliceDefect_dynamic : c.Defect.EnableSpliceDefect;
    // Has no dynamic variant, so it is copied alike in both modes.
    v.EconomizeGainMemory = c.EconomizeGainMemory;
    return kConfigOk;
}

} // namespace settings
