// Generation through the generic interface: the host describes the job once in a GenerationParams
// request and the portable core does the work; the engine keeps a copy of the request, translates
// the core's results and keeps the host's progress parameters.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/calibration/CCalibration.h"
#include "engine/calibration/OperationStep.h"
#include "portable/core/PortableImageInfo.h"
#include "portable/core/PortableResult.h"
#include "portable/core/TemplateKinds.h"
#include "portable/corrections/TemplateApplyingOfGain.h"

using namespace vexa_calib_portable;

namespace {

// Every template of the open routine, for GenerateTemplate.
constexpr uint32_t kAllTemplates = 0xFFFFFFFF;

// The log word of a template item; null for an item the operation does not take.
const char* ItemName(uint32_t item, bool nameQuery)
{
    switch (item) {
    case kTemplateOffset: return "offset";
    case kTemplateGain: return "gain";
    case kTemplateDefect: return "defect";
    case kTemplateGrid: return "grid";
    // The factory items have a name only for path queries. GenerateTemplate gets null for them and
    // refuses the request.
    case kTemplateFactoryGain: return nameQuery ? "gain(factory)" : nullptr;
    case kTemplateFactoryDefect: return nameQuery ? "defect(factory)" : nullptr;
    default: return nullptr;
    }
}

int Flag(uint8_t value)
{
    // Brings any non-zero byte to 1, so the log shows plain 0 or 1.
    return value != 0 ? 1 : 0;
}

// Part index of a query as the signed byte it is.
int PartIndex(const TemplatePathQuery& query)
{
    return static_cast<int8_t>(query.energy_index);
}

const char* NameOrPath(const TemplatePathQuery& query)
{
    return query.name_only != 0 ? "name" : "path";
}

// What the engine decides by the host's routine.
struct RoutinePlan {
    // Becomes GenerationKindName, the word used in the log lines of this generation.
    const char* kindName;
    // Copied into use_portable_pipeline, which SelectLastImage reads to decide whether it must
    // hand over the held frames.
    bool portableRoute;
    bool classicGain; // GenerationKind 2: the frames take the classic gain road
    // Zero or a negative value switches the disk space check off.
    int32_t minimumSpaceMB;
};

} // namespace

// Ends what is running, keeps a private copy of the request, turns the routine into a RoutinePlan
// and hands the copy to the portable core. SelectLastImage, LoadExistImage and GenerateTemplate
// read that copy later, so it stays as long as the generation is open. If a step fails, the copy
// is dropped and the step's code is returned after an alarm.
int CCalibration::PrepareGeneration(const GenerationParams* params)
{
    static constexpr char kFailure[] = "Failed to prepare for %s template generation(error:%d,exception:%s)!";
    if (params == nullptr) {
        Log.alarm(kFailure, "", ErrInvalidArgument, "");
        return ErrInvalidArgument;
    }
    const GenerationParams& p = *params;
    Log.info("To prepare generation(template_routine=%u,image_series=%u,image_count_of_group=%u,group_count_of_data=%u,"
             "group_count_of_data_tail=%u,dawn_image_count=%u,group_has_two_half_light_and_dark=%d,"
             "maintenance_total_frames_and_valid_frames_inside=%d,must_whole_images_every_group=%d,offset_type=%d,"
             "gain_type=%u,defect_type=%u,enable_lag2=%d,apply_template_items=0x%llx).",
             p.template_routine, p.image_series, p.image_count_of_group, p.group_count_of_data,
             p.group_count_of_data_tail, static_cast<unsigned>(p.dawn_image_count),
             Flag(p.group_has_two_half_light_and_dark), Flag(p.maintenance_total_frames_and_valid_frames_inside),
             Flag(p.must_whole_images_every_group), static_cast<int>(p.offset_type), p.gain_type, p.defect_type,
             Flag(p.enable_lag2), static_cast<unsigned long long>(p.apply_template_items));

    const StepOutcome outcome = RunSteps([&] {
        AbortOperation();
        GenerationCopy = std::make_unique<GenerationParams>();
        CopyGenerationParams(GenerationCopy.get(), params);
        CheckStep(SetUpPortableCore());

        GenerationKindName.clear();
        GenerationParams& copy = *GenerationCopy;
        // Taken from the caller's request; it decides below which road a gain routine follows.
        const bool halfLightAndDark = p.group_has_two_half_light_and_dark != 0 && p.image_series == 5;
        RoutinePlan plan{};
        switch (p.template_routine) {
        case kRoutineOffset:
            plan = {p.offset_type == kOffsetTypeFactory ? "factory-offset" : "offset", true, false,
                    Config.GenPreOffsetTmplMinSpaceMB};
            break;
        case kRoutineGain:
        case kRoutineFactoryGain:
            // The factory routine is rewritten in the copy as the plain gain routine with the
            // factory type, so later tests on the copy need to know only kRoutineGain. The
            // caller's request is not changed.
            if (p.template_routine == kRoutineFactoryGain) {
                copy.template_routine = kRoutineGain;
                copy.gain_type = kGainTypeFactory;
            }
            // Gain frames take the portable road only for groups of half light and dark images in
            // series 5. Otherwise classicGain is set, and SelectLastImage passes the held frames
            // to the core.
            plan = {copy.gain_type == kGainTypeFactory ? "factory-gain" : "gain", halfLightAndDark, !halfLightAndDark,
                    Config.GenGainTmplMinSpaceMB};
            break;
        // Rewritten in the same way as the factory gain: the core sees the defect routine with the
        // factory type.
        case kRoutineFactoryDefect:
            copy.template_routine = kRoutineDefect;
            copy.defect_type = kDefectTypeFactory;
            plan = {"factory-defect", true, false, Config.Defect.GenDefectTmplMinSpaceMB};
            break;
        case kRoutineDefect:
            plan = {p.defect_type == kDefectTypeFactory ? "factory-defect" : "defect", true, false,
                    Config.Defect.GenDefectTmplMinSpaceMB};
            break;
        // With the factory defect type this routine is logged under the same word as the plain
        // factory defect.
        case kRoutineSequenceGainAndDefect:
            plan = {p.defect_type == kDefectTypeFactory ? "factory-defect" : "sequence-gain-defect", true, false,
                    Config.Defect.GenDefectTmplMinSpaceMB};
            break;
        case kRoutineConciseOffsetGainAndDefect:
            plan = {"concise-offset-gain-defect", true, false, Config.Defect.GenDefectTmplMinSpaceMB};
            break;
        // An unknown routine stops here, before the disk check and before the core is prepared.
        default: throw StepFailure(ErrNotSupported);
        }
        GenerationKindName = plan.kindName;
        copy.use_portable_pipeline = plan.portableRoute ? 1 : 0;
        // Marks the job as gain for the engine's own frame handling. On the portable road
        // CurrentGenerationKind is not set here.
        if (plan.classicGain)
            CurrentGenerationKind = GenerationGain;
        // The original request still holds the routine as the host gave it, so both gain values
        // are tested.
        const bool gainRoutine = p.template_routine == kRoutineGain || p.template_routine == kRoutineFactoryGain;
        if (gainRoutine && p.image_series == 2 && IsWithinIdleTime())
            throw StepFailure(ErrTooSoon);

        // Tested on the copy, where the factory gain has already become kRoutineGain, so both
        // kinds load the template.
        if (copy.template_routine == kRoutineGain)
            LoadPortableGainTemplate();
        if (plan.minimumSpaceMB > 0 && !HasFreeSpaceFor(plan.minimumSpaceMB))
            throw StepFailure(ErrStorage);
        // The core receives the copy and not params, because only the copy carries the rewritten
        // routine and the pipeline flag.
        CheckStep(
            ToSdkErrorCode(Portable->PrepareGeneration(&copy, Fpd.get(), Size.get(), PortableSetting.get(), &Log)));

        // Stored because SelectLastImage needs the same answer later. When it is false, the host's
        // counters are left alone both here and there.
        MaintenanceCounts = p.maintenance_total_frames_and_valid_frames_inside != 0;
        if (MaintenanceCounts) {
            const auto total = [this](TemplateKind kind) {
                return static_cast<int32_t>(Portable->GetTotalFrameCount(kind));
            };
            SetParam(HostParamId::PreOffsetFramesNeeded, total(kTemplateOffset));
            SetParam(HostParamId::PreOffsetFramesDone, 0);
            SetParam(HostParamId::GainFramesNeeded, total(kTemplateGain));
            SetParam(HostParamId::GainFramesDone, 0);
            SetParam(HostParamId::DefectFramesNeeded, total(kTemplateDefect));
            SetParam(HostParamId::DefectFramesDone, 0);
        }
    });
    if (outcome.code == ErrOk) {
        Log.info("Prepared for %s template generation.", GenerationKindName.c_str());
        return ErrOk;
    }
    // No half-prepared generation stays open (in state 0 Abort leaves the copy: drop it here).
    AbortOperation();
    GenerationCopy.reset();
    // An extra line for this one cause; the general alarm below follows in each case.
    if (outcome.code == ErrLibraryNotLoaded)
        Log.alarm("Failed to load correction lib.");
    Log.alarm(kFailure, GenerationKindName.c_str(), outcome.code, outcome.what.c_str());
    return outcome.code;
}

// Makes the core count the last image at the given index and group. It needs an open generation,
// as the copy of the request tells whether the core has already seen the frames or must be given
// them first.
int CCalibration::SelectLastImage(uint32_t index, uint32_t group)
{
    Log.debug("To select last image(%d,%d).", static_cast<int>(index), static_cast<int>(group));
    if (!Portable || !GenerationCopy)
        return ErrWrongState;
    const StepOutcome outcome = RunSteps([&] {
        if (GenerationCopy->use_portable_pipeline == 0) {
            // A gain routine on the classic road: the core takes the held frames now.
            const auto hand = [this](std::vector<uint16_t>& frame, uint32_t imageType) {
                // Passes one held frame to the core as if it had just arrived, marked with its
                // image type. The size is taken from the vector, two bytes per pixel.
                PortableImageInfo info;
                info.imageType = imageType;
                const uint32_t bytes = static_cast<uint32_t>(frame.size() * sizeof(uint16_t));
                CheckStep(ToSdkErrorCode(Portable->ProcessImage(nullptr, frame.data(), bytes, nullptr, &info)));
            };
            hand(HeldLightFrame, kPortableImageOrdinary);
            // The dark frame follows the light one only in dark-light groups, and only if neither
            // offset mode is among the prepared corrections.
            if (GetImageGroupKind(0) == ImageGroupDarkLight &&
                (PreparedCorrectOption & (CorrectOffsetMode1 | CorrectOffsetMode2)) == 0)
                hand(ReferenceFrame, kPortableImagePairDark);
        }
        // The core takes the two values in the other order.
        CheckStep(ToSdkErrorCode(Portable->SelectLastImage(group, index)));
        // The counts are asked of the core after the selection and not incremented here, so the
        // host sees the core's own numbers.
        if (MaintenanceCounts) {
            const auto valid = [this](TemplateKind kind) {
                return static_cast<int32_t>(Portable->GetValidFrameCount(kind));
            };
            SetParam(HostParamId::PreOffsetFramesDone, valid(kTemplateOffset));
            SetParam(HostParamId::GainFramesDone, valid(kTemplateGain));
            SetParam(HostParamId::DefectFramesDone, valid(kTemplateDefect));
        }
    });
    if (outcome.code != ErrOk) {
        Log.alarm("Failed to select the last image(%d, %d, error:%d,exception:%s)!", static_cast<int>(index),
                  static_cast<int>(group), outcome.code, outcome.what.c_str());
        return outcome.code;
    }
    Log.debug("Selected the last image.");
    return ErrOk;
}

// Takes a group back out of the core's selection. The three arguments go through as they are, and
// the core's result is translated into the engine's codes.
int CCalibration::UnselectImageGroup(uint32_t group, bool first, bool second)
{
    Log.debug("To unselect the image group(%d,%d,%d).", static_cast<int>(group), first ? 1 : 0, second ? 1 : 0);
    if (!Portable)
        return ErrWrongState;
    const StepOutcome outcome =
        RunSteps([&] { CheckStep(ToSdkErrorCode(Portable->UnselectImageGroup(group, first, second))); });
    if (outcome.code != ErrOk) {
        Log.alarm("Failed to unselect the image group(%d,%d,%d,error:%d,exception:%s)!", static_cast<int>(group),
                  first ? 1 : 0, second ? 1 : 0, outcome.code, outcome.what.c_str());
        return outcome.code;
    }
    Log.debug("Unselected the image group.");
    return ErrOk;
}

// The same operation as LoadExistImage with the arguments in another order; the byte count is
// merely widened.
int CCalibration::LoadExistImageFile(void* image, uint32_t bytes, uint32_t index, ImageInfo* info)
{
    return LoadExistImage(index, image, bytes, info);
}

// Loads an image saved earlier. With a generation opened through PrepareGeneration the portable
// core does it; without the core or the request copy the call goes to the classic defect road,
// which gets the arguments unchanged.
int CCalibration::LoadExistImage(uint32_t index, void* image, uint64_t bytes, ImageInfo* info)
{
    if (!Portable || !GenerationCopy)
        return LoadClassicDefectImage(index, image, bytes, info);
    Log.info("To load the exist image file(%d,%d).", static_cast<int>(index), static_cast<int>(bytes));
    const StepOutcome outcome = RunSteps([&] {
        // Values the signed interface of slot 17 cannot carry are refused, never wrapped.
        constexpr uint64_t kLargest = std::numeric_limits<int32_t>::max();
        // The limit is 2147483647, so a size of 3000000000 bytes is refused. info is tested here
        // as well, because both the conversion below and the final log line write to or read from
        // it.
        if (info == nullptr || index > kLargest || bytes > kLargest)
            throw StepFailure(ErrInvalidArgument);
        PortableImageResult result;
        const int r = ToSdkErrorCode(Portable->LoadExistImageFile(image, static_cast<uint32_t>(bytes), index, &result));
        // Copied out before the result is tested, so info also receives what the core reported for
        // a failed load.
        FromPortableImageInfo(info, &result);
        CheckStep(r);
    });
    if (outcome.code != ErrOk) {
        Log.alarm("Failed to load the exist image file(error:%d,exception:%s)!", outcome.code, outcome.what.c_str());
        return outcome.code;
    }
    Log.info("Loaded the exist image file(ActualCorrectOption:0x%x,CenterAvgVal:%d).", info->ActualCorrectOption,
             static_cast<int>(info->CenterAvgVal));
    return ErrOk;
}

// Has the core build the requested template, or all those of the open routine when items is
// 0xFFFFFFFF. Gain workers are lent to the core first, and a defect search that the core leaves
// open is finished by FindDefectPoints.
int CCalibration::GenerateTemplate(uint32_t items)
{
    if (items == kAllTemplates)
        Log.info("To generate the template.");
    else
        Log.info("To generate the template(%x).", items);
    if (!Portable)
        return ErrWrongState;
    std::string name;
    const StepOutcome outcome = RunSteps([&] {
        // For all templates the word stored by PrepareGeneration is used, which cannot be null; a
        // single item must be one that ItemName knows, so combined bits are refused.
        const char* itemName = items == kAllTemplates ? GenerationKindName.c_str() : ItemName(items, false);
        if (itemName == nullptr)
            throw StepFailure(ErrInvalidArgument);
        // Copied out of the steps because the log lines after them need it. It stays empty when
        // the item was refused.
        name = itemName;
        // The engine's gain workers of part 0 for a gain routine; the core counts one lent worker only
        // when they hold the factory gain.
        DoGainData* gainData = PortableGainApplier && GenerationCopy && GenerationCopy->template_routine == kRoutineGain
                                   ? PortableGainApplier->GetGainData(0)
                                   : nullptr;
        // Called in each case, with null when the routine is not gain or no applier exists, so the
        // core is told afresh on every generation what it may use.
        Portable->SetGainData(gainData, FactoryGainLoaded ? 1 : 0);
        const PortableResult r = Portable->GenerateTemplate(items);
        // The core may leave the defect search to the engine; its result is already the engine's code.
        CheckStep(r == kPortableEngineDefectSearch ? FindDefectPoints() : ToSdkErrorCode(r));
    });
    if (outcome.code != ErrOk) {
        Log.alarm("Failed to generate the %s template(error:%d,exception:%s)!", name.c_str(), outcome.code,
                  outcome.what.c_str());
        return outcome.code;
    }
    Log.info("Generated the %s template.", name.c_str());
    return ErrOk;
}

// Asks the core for a template's name or path and writes it to query->result. A non-zero override
// replaces the exposure mode for this query; 0 means that no override is passed.
int CCalibration::GetTemplateNameOrPath(TemplatePathQuery* query, int32_t override)
{
    if (query == nullptr || query->result == nullptr) {
        Log.alarm("Failed to get the path of template(error:%d)!", ErrInvalidArgument);
        return ErrInvalidArgument;
    }
    const char* what = NameOrPath(*query);
    Log.info("To get the %s of template(%x,%d,%d,%d).", what, query->kind, PartIndex(*query),
             Flag(query->size_directory), Flag(query->no_fallback));
    if (!Portable)
        return ErrWrongState;
    // Looked up before the steps so that the failure line can use it too. An unknown kind gives
    // null, which is refused below and logged as an empty word.
    const char* name = ItemName(query->kind, true);
    // The core's override is a pair (exposure mode, sequence interval); the interval stays the
    // detector's.
    const uint32_t overridePair[2] = {static_cast<uint32_t>(override),
                                      Fpd ? Fpd->values[FpdParams::kSequenceIntervalTime] : 0u};
    const StepOutcome outcome = RunSteps([&] {
        if (name == nullptr)
            throw StepFailure(ErrInvalidArgument);
        // The pair lives on this function's stack, so it is valid only during the call.
        CheckStep(ToSdkErrorCode(Portable->GetTemplatePath(query, override != 0 ? overridePair : nullptr)));
    });
    if (outcome.code != ErrOk) {
        Log.alarm("Failed to get the %s of %s template(error:%d,exception:%s)!", what, name != nullptr ? name : "",
                  outcome.code, outcome.what.c_str());
        return outcome.code;
    }
    // name is not null here, since a null name has already ended in the failure branch.
    Log.info("Got the %s of %s template, \"%s\".", what, name, query->result->c_str());
    return ErrOk;
}

// The same query for a detector and size given by the caller. It goes to QueryTemplatePath and
// does not test for the portable core, so it does not ask for a prepared generation here. Both
// structures are required.
int CCalibration::GetTemplateNameOrPath(TemplatePathQuery* query, const FpdParams* fpd, const SizeParams* size)
{
    if (query == nullptr || query->result == nullptr || fpd == nullptr || size == nullptr) {
        Log.alarm("Failed to get the path of template(error:%d)!", ErrInvalidArgument);
        return ErrInvalidArgument;
    }
    const char* what = NameOrPath(*query);
    Log.info("To get the %s of template(%x,%d,%d).", what, query->kind, PartIndex(*query), Flag(query->size_directory));
    const StepOutcome outcome = RunSteps([&] { CheckStep(ToSdkErrorCode(QueryTemplatePath(query, fpd, size))); });
    if (outcome.code != ErrOk) {
        Log.alarm("Failed to get the %s of template(error:%d,exception:%s)!", what, outcome.code, outcome.what.c_str());
        return outcome.code;
    }
    Log.info("Got the %s of template, \"%s\".", what, query->result->c_str());
    return ErrOk;
}

// Asks the core where temporary data is kept and writes the answer to path. A null path raises the
// alarm, while a missing core returns ErrWrongState with only the opening log line written.
int CCalibration::GetTemporaryDataPath(std::string* path, int32_t mode, bool flag)
{
    static constexpr char kFailure[] = "Failed to get the path of temporary data(error:%d,exception:%s)!";
    Log.info("To get the path of temporary data(%d,%d).", mode, flag ? 1 : 0);
    if (path == nullptr) {
        Log.alarm(kFailure, ErrInvalidArgument, "");
        return ErrInvalidArgument;
    }
    if (!Portable)
        return ErrWrongState;
    const StepOutcome outcome = RunSteps(
        [&] { CheckStep(ToSdkErrorCode(Portable->GetTemporaryDataPath(path, static_cast<uint32_t>(mode), flag))); });
    if (outcome.code != ErrOk) {
        Log.alarm(kFailure, outcome.code, outcome.what.c_str());
        return outcome.code;
    }
    Log.info("Got the path of temporary data, \"%s\".", path->c_str());
    return ErrOk;
}
