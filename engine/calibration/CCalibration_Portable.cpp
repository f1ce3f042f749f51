// The bridge to the portable core: the detector and size records, and the release of the core's
// objects.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "engine/calibration/CCalibration.h"
#include "settings/Utilities.h"

using vexa_calib_portable::FpdParams;

namespace {

// Host parameters of the size record's words 0 to 25 (0: the word stays 0).
constexpr int32_t kSizeWordParams[26] = {
    HostParamId::FullImageWidth, HostParamId::FullImageHeight, HostParamId::BinningMode,
    HostParamId::ZoomMode,       HostParamId::CombWiseTypeX,   HostParamId::CombWiseTypeY,
    HostParamId::RoiX1,          HostParamId::RoiX2,           HostParamId::RoiY1,
    HostParamId::RoiY2,          HostParamId::DummyLeft,       HostParamId::DummyTop,
    HostParamId::DummyRight,     HostParamId::DummyBottom,     HostParamId::InfoDummyLeft,
    HostParamId::InfoDummyTop,   HostParamId::InfoDummyRight,  HostParamId::InfoDummyBottom,
    HostParamId::ProductCode,    HostParamId::SubProduct,      HostParamId::ColumnPartWidth,
    HostParamId::RowPartHeight,  HostParamId::FirstRowPartHeight, HostParamId::CoreValue1018,
    HostParamId::CoreValue1019,  HostParamId::CoreValue1020,
};

char Flag(uint8_t value)
{
    return value != 0 ? 'T' : 'F';
}

} // namespace

int CCalibration::InitKernelParams()
{
    if (!Fpd)
        Fpd = std::make_unique<FpdParams>();
    else
        Fpd->Clear();
    FpdParams& f = *Fpd;
    f.flags[FpdParams::kWorkBuffer] = 1;
    switch (GetParam(HostParamId::FactoryTemplateRule, 0)) {
    case 1: f.flags[1] = 1, f.flags[2] = 0, f.flags[3] = 0; break;
    case 2: f.flags[1] = 1, f.flags[2] = 1, f.flags[3] = 0; break;
    case 3: f.flags[1] = 1, f.flags[2] = 0, f.flags[3] = 1; break;
    case 4: f.flags[1] = 1, f.flags[2] = 1, f.flags[3] = 1; break;
    default:
        f.flags[1] = GetParam(HostParamId::FactoryTemplate, 0) == 0 ? 1 : 0;
        f.flags[2] = GetParam(HostParamId::FactoryGainInSubset, 0) != 0 ? 1 : 0;
        f.flags[3] = 0;
        break;
    }
    f.flags[4] = f.flags[5] = f.flags[FpdParams::kFactoryAtBt] == 0 ? 1 : 0;
    f.texts[0] = WStringToString(WorkDirectory);
    f.texts[1] = WStringToString(SubsetName);
    f.texts[5] = GetProductSerialText();
    f.texts[6] = WStringToString(ModuleDirectory(L"libKorvax.so"));
    const auto value = [this](int32_t id, int32_t fallback = 0) { return static_cast<uint32_t>(GetParam(id, fallback)); };
    f.values[FpdParams::kProductNo] = value(HostParamId::ProductCode);
    f.values[FpdParams::kSubProductNo] = value(HostParamId::SubProduct);
    f.values[2] = value(HostParamId::NoDoubleBadLine);
    f.values[FpdParams::kBitDepth] = value(HostParamId::BitDepth);
    f.values[FpdParams::kTriggerMode] = value(HostParamId::TriggerMode);
    f.values[FpdParams::kPrepCapMode] = value(HostParamId::PrepCaptureMode);
    f.values[FpdParams::kExpMode] = value(HostParamId::ExposureMode);
    for (int part = 0; part < 4; ++part)
        f.values[7 + part] = value(HostParamId::Pga, part + 1);
    f.values[FpdParams::kSequenceIntervalTime] = value(HostParamId::SequenceIntervalTime);
    f.values[FpdParams::kEnergyType] = value(HostParamId::EnergyType);
    f.values[FpdParams::kPixelType] = 0;
    f.values[FpdParams::kValue16] = value(HostParamId::OrientationMode);
    f.values[FpdParams::kValue17] = value(HostParamId::CoreValue2070);

    uint32_t words[std::size(kSizeWordParams)] = {};
    for (size_t i = 0; i < std::size(kSizeWordParams); ++i)
        words[i] = value(kSizeWordParams[i]);
    // Words 6 to 9: RoiX1, RoiX2, RoiY1, RoiY2 against the full width (0) and height (1).
    if (words[0] <= words[6] || words[0] <= words[7] || words[1] <= words[8] || words[1] <= words[9]) {
        words[6] = words[7] = words[8] = words[9] = 0;
        Log.info("Inappropriate ROI regard as full image mode.");
    }
    StoreSizeWords(words, std::size(words));

    Log.info("Initialized fpd params and size params for calibration kernel(EnableFactoryTemplate:%c, "
             "IsFactoryGainInSubset:%c, IsFactoryTemplateAtBt:%c, WorkDir:%s, Subset:%s, ProductSerialNo:%s, "
             "DllDirPath:%s, ProductNo:%d, SubProductNo:%d, TriggerMode:%d, PrepCapMode:%d, ExpMode:%d, "
             "EnergyType:%d, PGA:%d, SequenceIntervalTime:%d, FullImageWidth:%d, FullImageHeight:%d, "
             "BinningMode:%d, ZoomMode:%d, CombWiseTypeX:%d, CombWiseTypeY:%d, RoiX1:%d, RoiX2:%d, RoiY1:%d, "
             "RoiY2:%d).",
             Flag(f.flags[1]), Flag(f.flags[2]), Flag(f.flags[3]), f.texts[0].c_str(), f.texts[1].c_str(),
             f.texts[5].c_str(), f.texts[6].c_str(), static_cast<int>(f.values[0]), static_cast<int>(f.values[1]),
             static_cast<int>(f.values[4]), static_cast<int>(f.values[5]), static_cast<int>(f.values[6]),
             static_cast<int>(f.values[12]), static_cast<int>(f.values[7]), static_cast<int>(f.values[11]),
             static_cast<int>(words[0]), static_cast<int>(words[1]), static_cast<int>(words[2]),
             static_cast<int>(words[3]), static_cast<int>(words[4]), static_cast<int>(words[5]),
             static_cast<int>(words[6]), static_cast<int>(words[7]), static_cast<int>(words[8]),
             static_cast<int>(words[9]));
    return ErrOk;
}

void CCalibration::StoreSizeWords(const uint32_t* words, size_t count)
{
    if (!Size)
        Size = std::make_unique<vexa_calib_portable::SizeParams>();
    Size->Clear();
    std::copy(words, words + std::min<size_t>(count, vexa_calib_portable::SizeParams::kWords), Size->words);
}

void CCalibration::ReleasePortableCore()
{
    Portable.reset();
    Size.reset();
    Fpd.reset();
}

void CCalibration::ReleasePortableGain()
{
    // No portable gain applier is made yet.
}

void CCalibration::ReleasePortableDefect()
{
    // No portable defect applier is made yet.
}
