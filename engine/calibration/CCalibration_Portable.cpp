// The bridge to the portable core: the detector and size records, and the release of the core's
// objects.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <span>
#include <stdexcept>

#include "engine/calibration/CCalibration.h"
#include "engine/calibration/OperationStep.h"
#include "platform/Text.h"
#include "portable/core/ImageSizeMode.h"
#include "portable/core/InnerCacheParams.h"
#include "portable/core/ParamSettingBySdkIniParser.h"
#include "portable/core/PixelTypeInfo.h"
#include "portable/core/TemplateApplyingArgs.h"
#include "portable/core/TemplateKinds.h"
#include "portable/files/TemplatePath.h"
#include "settings/ConfigReaders.h"
#include "settings/Utilities.h"

using vexa_calib_portable::FpdParams;

namespace {

// Host parameters of the size record's words 0 to 25 (0: the word stays 0).
constexpr int32_t kSizeWordParams[26] = {
    HostParamId::FullImageWidth,
    HostParamId::FullImageHeight,
    HostParamId::BinningMode,
    HostParamId::ZoomMode,
    HostParamId::CombWiseTypeX,
    HostParamId::CombWiseTypeY,
    HostParamId::RoiX1,
    HostParamId::RoiX2,
    HostParamId::RoiY1,
    HostParamId::RoiY2,
    HostParamId::DummyLeft,
    HostParamId::DummyTop,
    HostParamId::DummyRight,
    HostParamId::DummyBottom,
    HostParamId::InfoDummyLeft,
    HostParamId::InfoDummyTop,
    HostParamId::InfoDummyRight,
    HostParamId::InfoDummyBottom,
    HostParamId::ProductCode,
    HostParamId::SubProduct,
    HostParamId::ColumnPartWidth,
    HostParamId::RowPartHeight,
    HostParamId::FirstRowPartHeight,
    HostParamId::CoreValue1018,
    HostParamId::CoreValue1019,
    HostParamId::CoreValue1020,
};

char Flag(uint8_t value)
{
    return value != 0 ? 'T' : 'F';
}

} // namespace

// Fills Fpd and Size from the host parameters and the engine's own paths, replacing what an
// earlier run left. Fpd is cleared in place and not rebuilt, so pointers to it given out earlier
// stay valid. Without a callback each parameter takes its default and the records are still
// filled.
int CCalibration::InitKernelParams()
{
    if (!Fpd)
        Fpd = std::make_unique<FpdParams>();
    else
        Fpd->Clear();
    FpdParams& f = *Fpd;
    f.flags[FpdParams::kWorkBuffer] = 1;
    // Rules 1 to 4 settle flags 1 to 3 together: flag 1 is on in all four, rules 2 and 4 add flag
    // 2, and rules 3 and 4 add flag 3. Any other rule, the default 0 included, leaves flags 1 and
    // 2 to separate host parameters.
    switch (GetParam(HostParamId::FactoryTemplateRule, 0)) {
    case 1: f.flags[1] = 1, f.flags[2] = 0, f.flags[3] = 0; break;
    case 2: f.flags[1] = 1, f.flags[2] = 1, f.flags[3] = 0; break;
    case 3: f.flags[1] = 1, f.flags[2] = 0, f.flags[3] = 1; break;
    case 4: f.flags[1] = 1, f.flags[2] = 1, f.flags[3] = 1; break;
    default:
        // The sense is inverted: a FactoryTemplate of 0 turns the flag on, and so does a missing
        // callback, which yields the default 0.
        f.flags[1] = GetParam(HostParamId::FactoryTemplate, 0) == 0 ? 1 : 0;
        f.flags[2] = GetParam(HostParamId::FactoryGainInSubset, 0) != 0 ? 1 : 0;
        f.flags[3] = 0;
        break;
    }
    // Assignment binds weaker than the conditional, so flags 4 and 5 both receive the opposite of
    // the kFactoryAtBt flag. It is read after the switch has settled flags 1 to 3.
    f.flags[4] = f.flags[5] = f.flags[FpdParams::kFactoryAtBt] == 0 ? 1 : 0;
    f.texts[0] = platform::WideToUtf8(WorkDirectory);
    f.texts[1] = platform::WideToUtf8(SubsetName);
    f.texts[5] = GetProductSerialText();
    f.texts[6] = platform::WideToUtf8(ModuleDirectory(L"libKorvax.so"));
    const auto value = [this](int32_t id, int32_t fallback = 0) {
        return static_cast<uint32_t>(GetParam(id, fallback));
    };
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
        // Each edge must lie below the full size: with a full width of 3072, a RoiX2 of 3071
        // passes and 3072 does not. One bad edge clears all four words, so no partly valid region
        // is stored. A negative edge wraps to a large unsigned value and fails too, and a full
        // width or height of 0 fails for every edge.
        words[6] = words[7] = words[8] = words[9] = 0;
        Log.warn("Inappropriate ROI regard as full image mode.");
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

// Copies at most kWords words, so a longer list is cut off instead of running past the record. The
// record is cleared first because a shorter list would not overwrite its last words.
void CCalibration::StoreSizeWords(const uint32_t* words, size_t count)
{
    if (!Size)
        Size = std::make_unique<vexa_calib_portable::SizeParams>();
    Size->Clear();
    std::copy(words, words + std::min<size_t>(count, vexa_calib_portable::SizeParams::kWords), Size->words);
}

// Makes what the core needs before use: the core object, the opened settings and, through
// InitKernelParams, fresh parameter records. PrepareImageCalibration relies on it for the pointers
// it passes on.
int CCalibration::SetUpPortableCore()
{
    if (!Portable)
        Portable = std::make_unique<vexa_calib_portable::PortableCalibration>();
    const std::string file = platform::WideToUtf8(WorkDirectory) + "calib.ini";
    const std::string section = ModeSectionName(&Config);
    // The settings are opened again only when the file or the mode section differs, so a new work
    // directory or mode takes effect at the next call and repeated calls skip the open.
    if (!PortableSetting || PortableSetting->GetFileName() != file || PortableSetting->GetSecondName() != section) {
        if (!PortableSetting)
            PortableSetting = std::make_unique<vexa_calib_portable::ParamSettingBySdkIniParser>();
        PortableSetting->Open(file, section);
    }
    return InitKernelParams();
}

// Both kinds of failure end in one alarm line. An exception leaves the code at ErrFailed and
// supplies its text; a refusal leaves the text empty and keeps its own code if that is positive,
// so a result of -3 is reported as ErrFailed.
int CCalibration::PrepareImageCalibration(const vexa_calib_portable::ApplyOptions& options)
{
    Log.info("To prepare image calibration(%d).", static_cast<int>(options.words[2]));
    int code = ErrFailed;
    std::string what;
    try {
        int r = SetUpPortableCore();
        if (r == ErrOk)
            r = vexa_calib_portable::ToSdkErrorCode(
                Portable->PrepareImageCalibration(&options, Fpd.get(), Size.get(), PortableSetting.get(), &Log));
        if (r == ErrOk) {
            Log.info("Prepared for image calibration.");
            return ErrOk;
        }
        code = r > 0 ? r : ErrFailed;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
        what = "unknown";
    }
    Log.alarm("Failed to prepare for image calibration(error:%d,exception:%s)!", code, what.c_str());
    return code;
}

// Portable goes before Fpd, Size and PortableSetting because PrepareImageCalibration gave it raw
// pointers to all three; in the other order it could outlive what they point to.
void CCalibration::ReleasePortableCore()
{
    ReleaseDigitalGain();
    GenerationCopy.reset();
    Portable.reset();
    Fpd.reset();
    Size.reset();
    PortableSetting.reset();
}

// The flag describes the applier that is dropped here, so the two must be reset together.
void CCalibration::ReleasePortableGain()
{
    PortableGainApplier.reset();
    FactoryGainLoaded = false;
}

void CCalibration::ReleasePortableDefect()
{
    PortableDefectApplier.reset();
}

namespace {

constexpr uint64_t kFactoryOffset = 0x80;
constexpr uint64_t kFactoryGain = 0x10;
constexpr uint64_t kFactoryDefect = 0x40;
constexpr uint64_t kFactoryItems = kFactoryOffset | kFactoryGain | kFactoryDefect;

} // namespace

// Builds the name for log lines from the mask bits in a fixed order: 0xD0 gives
// "factory-dt-at-bt", 0x10 gives "factory-at", and a mask without the three bits gives just
// "factory".
std::string CCalibration::FactoryLogName(uint64_t items)
{
    std::string name = "factory";
    if ((items & kFactoryOffset) != 0)
        name += "-dt";
    if ((items & kFactoryGain) != 0)
        name += "-at";
    if ((items & kFactoryDefect) != 0)
        name += "-bt";
    return name;
}

// Brings the library to exactly the factory items asked for. Files are loaded only for items not
// yet held, but the library is set up again with the whole asked set whenever that differs from
// the current one. FactoryMask changes last, so it names new items only after the library has
// accepted them. A refusal or an exception in the steps ends with the factory templates unloaded.
int CCalibration::LoadPortableTemplates(const vexa_calib_portable::ApplyOptions& options)
{
    using namespace vexa_calib_portable;
    const uint64_t asked = options.ItemMask() & kFactoryItems;
    if (asked == 0 || !Portable || !Fpd || !Size || Fpd->flags[FpdParams::kFactoryAtBt] == 0) {
        UnloadFactoryTemplates();
        return ErrOk;
    }
    if ((FactoryMask & kFactoryItems) == asked)
        return ErrOk;
    if (!Library || !Library->IsLoaded()) {
        Log.info("*****%s***** Not ready.", kAlgoLibraryFileName);
        return ErrWrongState;
    }
    // With 0x80 held and 0x90 asked, fresh is 0x10 and only the gain is loaded. With 0xD0 held and
    // 0x80 asked, fresh is 0: nothing is loaded, yet the library must still be set up with the
    // smaller set.
    const uint64_t fresh = asked & ~FactoryMask;
    bool madeOffset = false;
    bool madeGain = false;
    bool setPath = false;
    int refused = ErrOk; // the library's refusal, with a line of its own
    // A return inside the lambda ends the steps only. A library refusal therefore comes out with
    // outcome.code at ErrOk and travels in refused, while thrown failures come out in outcome.
    const StepOutcome outcome = RunSteps([&] {
        if ((fresh & kFactoryOffset) != 0) {
            if (!FactoryOffsetApplier) {
                FactoryOffsetApplier = std::make_unique<TemplateApplyingOfOffset>();
                madeOffset = true;
            }
            const TemplateApplyingArgs args(Portable.get(), kTemplateFactoryOffset, 0);
            if (FactoryOffsetApplier->Load(&args) != 0)
                throw StepFailure(ErrOtherProduct);
        }
        if ((fresh & kFactoryGain) != 0) {
            if (!FactoryGainApplier) {
                FactoryGainApplier = std::make_unique<TemplateApplyingOfGain>();
                madeGain = true;
            }
            const TemplateApplyingArgs args(Portable.get(), kTemplateFactoryGain, 0);
            if (FactoryGainApplier->Load(&args) != 0)
                throw StepFailure(ErrOtherProduct);
        }
        if ((fresh & kFactoryDefect) != 0) {
            TemplatePathQuery query(&FactoryDefectPath, kTemplateFactoryDefect, 0, 0, 0, 0);
            // Set before the path is built, because the query is given FactoryDefectPath itself
            // and an exception could leave it partly filled.
            setPath = true;
            TemplatePathOfDefect().BuildPath(&query, Fpd.get(), Portable->GetImageSizeMode(), nullptr);
            if (!PathExists(StringToWString(FactoryDefectPath)))
                throw StepFailure(ErrOtherProduct);
        }

        // Looked up by asked and not by fresh, since a gain held from an earlier call must be
        // given to the library again. If gain was asked, a null here is a failure; if not, the
        // library gets null planes and a count of 0.
        const DoGainData* gain =
            (asked & kFactoryGain) != 0 && FactoryGainApplier ? FactoryGainApplier->GetGainData(0) : nullptr;
        if ((asked & kFactoryGain) != 0 && gain == nullptr)
            throw StepFailure(ErrOtherProduct);
        const std::string text = (asked & kFactoryDefect) != 0 ? FactoryDefectPath : std::string();
        AlgoParams params{};
        PhysicalLibrary::FillAlgoParams(&params, Fpd.get(), std::span<const uint32_t>(Size->words),
                                        static_cast<uint32_t>(Width), static_cast<uint32_t>(Height),
                                        static_cast<double>(Config.Base), nullptr);
        const int r = ToSdkErrorCode(Library->OriginalImageCorrectionInit2(
            params, gain != nullptr ? gain->GetGainPlanes() : nullptr,
            gain != nullptr ? static_cast<const uint16_t*>(gain->GetTargetValues()) : nullptr,
            gain != nullptr ? gain->GetPlaneCount() : 0, text));
        const std::string name = FactoryLogName(asked);
        if (r != ErrOk) {
            Log.debug("Failed to load %s template(error:%d).", name.c_str(), r);
            UnloadFactoryTemplates();
            refused = r;
            return;
        }
        // Items held but no longer asked are let go only now, after the library has taken the set
        // without them.
        if ((asked & kFactoryOffset) == 0)
            FactoryOffsetApplier.reset();
        if ((asked & kFactoryGain) == 0)
            FactoryGainApplier.reset();
        if ((asked & kFactoryDefect) == 0)
            FactoryDefectPath.clear();
        // Replaces the three factory bits and keeps any others: 0xC0 held and 0x10 asked gives
        // 0x10.
        FactoryMask = (FactoryMask & ~kFactoryItems) | asked;
        Log.debug("Load %s template.", name.c_str());
    });
    if (outcome.code == ErrOk)
        return refused;
    if (madeOffset)
        FactoryOffsetApplier.reset();
    if (madeGain)
        FactoryGainApplier.reset();
    if (setPath)
        FactoryDefectPath.clear();
    Log.debug("Failed to load %s template(error:%d,exception:%s).", FactoryLogName(fresh).c_str(), outcome.code,
              outcome.what.c_str());
    UnloadFactoryTemplates();
    return outcome.code;
}

// Runs the library's correction on the image with the set-up made by LoadPortableTemplates, which
// must come first; FactoryMask is the sign that it succeeded. With no factory item held the image
// is left alone and the answer is ErrOk. A missing library gives ErrWrongState.
int CCalibration::ApplyFactoryTemplates(uint16_t* image)
{
    if ((FactoryMask & kFactoryItems) == 0 || !Portable || !Fpd || Fpd->flags[FpdParams::kFactoryAtBt] == 0)
        return ErrOk;
    const std::string name = FactoryLogName(FactoryMask);
    Log.debug("Begin apply %s calibration.", name.c_str());
    // A half-loaded applier may have no worker: the library takes a null dark template.
    const vexa_calib_portable::DoOffsetData* offset =
        (FactoryMask & kFactoryOffset) != 0 && FactoryOffsetApplier ? FactoryOffsetApplier->GetOffsetData(0) : nullptr;
    const void* dark = offset != nullptr ? offset->GetTemplateData() : nullptr;
    const int r =
        Library ? vexa_calib_portable::ToSdkErrorCode(Library->OriginalImageCorrectionDo2(image, dark)) : ErrWrongState;
    Log.debug("End(%s:%d) apply %s calibration.", r != ErrOk ? "failed" : "succeed", r, name.c_str());
    return r;
}

// Loads gain and defect templates through the core when Methods has no gain data of its own. The
// ordinary gain is tried first, then the factory one, and the defect template follows even if both
// gains were refused. Nothing is returned: a refused load shows in the log and as an applier that
// has been reset.
void CCalibration::LoadPortableGainTemplate()
{
    using namespace vexa_calib_portable;
    if (SkipsPortableGainTemplates(GetParam(HostParamId::ProductCode, 0)) || !Methods || Methods->HasGainData() ||
        !Portable || (Fpd && Fpd->flags[FpdParams::kFactoryAtBt] != 0))
        return;
    bool loadingDefect = false;
    try {
        FactoryGainLoaded = false;
        ParamSettingBySdkIniParser setting;
        setting.Open(platform::WideToUtf8(WorkDirectory) + "calib.ini", ModeSectionName(&Config));
        ImageSizeMode* geometry = Portable->GetImageSizeMode();
        if (geometry == nullptr)
            throw std::runtime_error("no image size mode");
        InnerCacheParams cache;
        cache.Init(Fpd.get(), geometry, false, &Log, 0);
        TemplateApplyingArgs args(kTemplateGain, Fpd.get(), geometry, &setting, &cache, 0, 0);
        const auto pathOf = [this](uint32_t kind) {
            std::string path;
            TemplatePathQuery query(&path, kind, 0, 0, 0, 0);
            Portable->GetTemplatePath(&query, nullptr);
            return path;
        };

        PortableGainApplier = std::make_unique<TemplateApplyingOfGain>();
        uint32_t r = PortableGainApplier->Load(&args);
        if (r == 0) {
            Log.debug("Loaded gain template(%s).", pathOf(kTemplateGain).c_str());
        } else {
            Log.debug("Failed to load gain template(%s,error:%d)", pathOf(kTemplateGain).c_str(), static_cast<int>(r));
            // The same args serve each load, with only the template code changed. Release clears
            // the failed first attempt before the applier is used again.
            args.templateCode = kTemplateFactoryGain;
            PortableGainApplier->Release();
            r = PortableGainApplier->Load(&args);
            if (r == 0) {
                FactoryGainLoaded = true;
                Log.debug("Loaded gain(factory) template(%s).", pathOf(kTemplateFactoryGain).c_str());
            } else {
                Log.debug("Failed to load gain(factory) template(%s,error:%d)", pathOf(kTemplateFactoryGain).c_str(),
                          static_cast<int>(r));
                ReleasePortableGain();
            }
        }

        // From here on a caught exception costs only the defect applier; a gain loaded above stays
        // in place.
        loadingDefect = true;
        args.templateCode = kTemplateDefect;
        PortableDefectApplier = std::make_unique<TemplateApplyingOfDefect>();
        r = PortableDefectApplier->Load(&args);
        if (r == 0) {
            Log.debug("Loaded defect template(%s).", pathOf(kTemplateDefect).c_str());
        } else {
            Log.debug("Failed to load defect template(%s,error:%d)", pathOf(kTemplateDefect).c_str(),
                      static_cast<int>(r));
            ReleasePortableDefect();
        }
    } catch (const std::exception& e) {
        Log.warn("exception:%s", e.what());
        if (loadingDefect)
            ReleasePortableDefect();
        else
            ReleasePortableGain();
    }
}

// Needs a nonzero DigitalGain parameter and at least one option bit from each of the two masks.
// Option 0x5 passes, as 0x1 lies in the first mask and 0x4 in the second; 0x1 alone returns ErrOk
// with nothing done.
int CCalibration::InitDigitalGain(uint32_t correctOption)
{
    if (GetParam(HostParamId::DigitalGain, 0) == 0 || (correctOption & 0x30003u) == 0 ||
        (correctOption & 0x40004u) == 0)
        return ErrOk;
    try {
        Log.info("To initialize digital gain calibration.");
        float factors[2] = {0.0f, 0.0f};
        const bool given = Callback != nullptr && Callback->GetFloatParameters(1, factors, 0);
        // A zero factor would make the ratio zero or divide by zero. The finite test is needed as
        // well because NaN compares unequal to 0.
        const auto usable = [](float f) { return f != 0.0f && std::isfinite(f); };
        // Equal factors would give a ratio of 1, which changes nothing, so they are skipped; 2 and
        // 3 give 1.5. Missing or unusable factors are not an error, and the method still answers
        // ErrOk.
        if (given && usable(factors[0]) && usable(factors[1]) && factors[0] != factors[1]) {
            const vexa_calib_portable::PixelTypeInfo format(vexa_calib_portable::kPixelU16,
                                                            static_cast<uint32_t>(GetParam(HostParamId::BitDepth, 0)));
            if (!DigitalGain)
                DigitalGain = std::make_unique<vexa_calib_portable::DigitalGainCorrection>();
            DigitalGain->Init(&format, factors[1] / factors[0]);
        }
        Log.info("Initialized digital gain calibration.");
        return ErrOk;
    } catch (const std::exception& e) {
        Log.warn("exception:%s", e.what());
        return Fail("Failed to initialize digital gain calibration(error:%d)!", ErrPortableOther);
    }
}

void CCalibration::ReleaseDigitalGain()
{
    DigitalGain.reset();
}
