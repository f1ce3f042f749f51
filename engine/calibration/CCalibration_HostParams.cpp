// Host parameters read and written through the callback, and the predicates built on them.
#include <algorithm>
#include <cstring>

#include "engine/calibration/CCalibration.h"
#include "platform/Clock.h"

int32_t CCalibration::GetParam(int32_t id, int32_t defaultValue)
{
    if (Callback == nullptr)
        return defaultValue;
    HostParamRecord record{};
    Callback->GetParameter(id, &record);
    return record.Value;
}

std::string CCalibration::GetParamString(int32_t id, std::string defaultText)
{
    if (Callback == nullptr)
        return defaultText;
    HostParamRecord record{};
    Callback->GetParameter(id, &record);
    // A host may leave no terminator: the text then ends with the record.
    return std::string(record.Text, strnlen(record.Text, sizeof record.Text));
}

void CCalibration::SetParam(int32_t id, int32_t value)
{
    if (Callback == nullptr)
        return;
    HostParamRecord record{}; // nothing but Kind and Value is meant for the host
    record.Kind = 0;
    record.Value = value;
    Callback->SetParameter(id, &record);
}

std::string CCalibration::GetProductSerialText()
{
    return GetParamString(HostParamId::ProductSerial, "");
}

bool CCalibration::IsGosMode()
{
    const int32_t subProduct = GetParam(HostParamId::SubProduct, 0);
    if (subProduct == 0)
        return true;
    if (subProduct == 10) {
        const std::string mode = GetParamString(HostParamId::ModeText, "");
        return mode.size() > 6 && mode[6] == 'G';
    }
    return false;
}

bool CCalibration::IsPairedFrameMode()
{
    const int32_t product = GetParam(HostParamId::ProductCode, 0);
    if (AlwaysPairsFrames(product))
        return true;
    if (PairsFramesInExposureMode81(product))
        return GetParam(HostParamId::ExposureMode, 0) == 0x81;
    return false;
}

bool CCalibration::IsWithinIdleTime()
{
    const int32_t minimum = Config.MinIdleTimeBeforeGenTempl;
    if (minimum < 1 || LastImgTimeTick == 0)
        return false;
    const uint32_t now = platform::TickMs();
    // A tick from before a restart of the clock (now behind it) counts as long past.
    if (now < LastImgTimeTick)
        return false;
    const uint32_t seconds = (now - LastImgTimeTick) / 1000;
    return seconds < static_cast<uint32_t>(minimum);
}
