// Frames pushed by the host: the AEC line records, the checks, the routing to the frame handlers, the
// image group kind that routes them, and the push-image statistic.
#include <filesystem>
#include <string>

#include "engine/calibration/CCalibration.h"
#include "engine/calibration/OperationStep.h"
#include "settings/ProdManager.h"

namespace {

// Takes an image the host pushes through a fixed order of steps inside RunSteps: refusal of a null
// record or missing pixels, AEC records, the state and size checks, then one frame handler.
// LacksPixels has to come first, because the later steps read the record without testing it. A
// frame that fails a check goes back through Deliver with ok false, while an AEC record ends in a
// log line without a callback. GetImageGroupKind picks the handler when neither the ghost-dark
// type nor a pre-offset generation has claimed the frame.
bool IsDirectory(const std::wstring& path)
{
    // The error_code form answers false for a missing or unreadable path, where the plain form
    // could throw and abort the push.
    std::error_code ec;
    return std::filesystem::is_directory(std::filesystem::path(path), ec);
}

} // namespace

// A null record counts as lacking pixels. A null image passes with an AEC mask of 0 bytes, which
// then just empties the line list, but not with a mask of 16 bytes.
bool CCalibration::LacksPixels(const uint16_t* image, uint32_t bytes, const ImageInfo* info)
{
    if (info == nullptr)
        return true;
    // An AEC mask of no bytes and the clearing record need no pixels.
    const bool needsNone =
        (info->InfoKind == InfoKindAecLineMask && bytes == 0) || info->InfoKind == InfoKindClearAecLines;
    return image == nullptr && !needsNone;
}

// Calls the host on the pushing thread. PushImage passes records from its own stack, so the info
// pointer holds only during the callback.
void CCalibration::Deliver(bool ok, uint16_t* image, uint32_t bytes, ImageInfo* info, int32_t context)
{
    if (Callback != nullptr)
        Callback->OnCorrectFinished(ok, image, bytes, info, context);
}

// True means the record was consumed, even when the update failed: the result code goes to the log
// only, and PushImage stops either way.
bool CCalibration::HandleAecRecord(const uint16_t* image, uint32_t bytes, const ImageInfo* info)
{
    if (info->InfoKind == InfoKindAecLineMask) {
        AecLineList.clear();
        const auto* mask = reinterpret_cast<const uint8_t*>(image);
        for (uint32_t i = 0; i < bytes; ++i)
            if (mask[i] == 1)
                AecLineList.push_back(i);
        const int32_t r = Methods ? Methods->UpdateAecInfo(JoinAecLines(&AecLineList)) : ErrWrongState;
        Log.info("Update AEC line(count:%d,%d).", static_cast<int32_t>(AecLineList.size()), r);
        return true;
    }
    if (info->InfoKind == InfoKindClearAecLines) {
        AecLineList.clear();
        const int32_t r = Methods ? Methods->UpdateAecInfo(std::string()) : ErrWrongState;
        Log.info("Clear AEC line(%d).", r);
        return true;
    }
    return false;
}

void CCalibration::PushImage(uint16_t* image, uint32_t bytes, ImageInfo* info)
{
    const StepOutcome outcome = RunSteps([&] {
        // Without a record or without pixels the frame is refused: handed back with ok false (a
        // zeroed record when there is none) and nothing else.
        if (LacksPixels(image, bytes, info)) {
            ImageInfo refused{};
            if (info != nullptr)
                refused = *info;
            Log.alarm("Failed to push image(error:%d)!", ErrInvalidArgument);
            Deliver(false, image, bytes, &refused, 0);
            return;
        }
        // Handled before the timers and the state check, so AEC records are taken in any state and
        // leave the frame timing alone.
        if (HandleAecRecord(image, bytes, info))
            return;

        PerfTimer pushTimer;
        pushTimer.Begin();
        // Unlike pushTimer, which covers this call alone, FrameTimer is a member and is not
        // stopped here.
        FrameTimer.Begin();
        ClippingFinishedFrame = false;

        // The directory test comes last so that the disk is touched only when the option and the
        // permission allow a dump. The answer is kept for the whole frame and handed on to the
        // group handlers.
        SaveStepImages =
            Config.EnableSaveStepImg && Permitted(PermissionBits::Raw) && IsDirectory(TemplateDirectory + L"stepimg/");
        FreeSyncExpLine = -1;
        FreeSyncExpStatus = -1;
        // The tick stays untouched during a pre-offset generation. Tick and interval are taken
        // before the checks, so a refused frame updates them too.
        if (CurrentGenerationKind != GenerationPreOffset)
            LastImgTimeTick = info->TimeTick;
        LastFramesInterval = info->FramesInterval;

        // The averages are cleared in a copy, which leaves the host's record as it came. The group
        // handlers receive both.
        ImageInfo local = *info;
        local.AvgVal = 0;
        local.CenterAvgVal = 0;

        if (State != StateReady && State != StateGenerationPrepared) {
            Log.alarm("Failed to push image(error:%d)!", ErrWrongState);
            Deliver(false, image, bytes, &local, 0);
            return;
        }
        // Two bytes per pixel, multiplied in 64 bits so that large dimensions cannot wrap into a
        // false match: 3072 x 3072 needs exactly 18874368 bytes.
        if (static_cast<uint64_t>(bytes) != static_cast<uint64_t>(Width) * static_cast<uint64_t>(Height) * 2) {
            Log.alarm("Failed to push image(wrong size)!");
            Deliver(false, image, bytes, &local, 0);
            return;
        }
        const uint32_t option = static_cast<uint32_t>(GetParam(HostParamId::FrameCorrectOption, 0));
        // The record keeps only the low 16 bits, so 0x12345 is stored as 0x2345, while the log
        // line shows the full option.
        local.ActualCorrectOption = option & 0xFFFF;
        Log.debug("To push image.(ImageType=0x%x,CorrectOption=0x%x)", info->ImageType, option);
        // After the checks: a refused frame goes back as the host gave it.
        ApplyFactoryTemplates(image);
        const bool ghostTest = Config.EnableSaveGhostTestData && Permitted(PermissionBits::GhostTestRecording) &&
                               IsDirectory(TemplateDirectory + L"testghost/");
        if (SaveStepImages)
            SaveStepImage(image, L"push", static_cast<uint16_t>(info->ImageType));

        // The ghost-dark type wins even while a pre-offset generation runs, and the group kind is
        // worked out only when both tests fail.
        if (info->ImageType == ImageTypeGhostDark) {
            HandleGhostDarkFrame(image, bytes, info);
        } else if (CurrentGenerationKind == GenerationPreOffset) {
            HandlePreOffsetFrame(image, bytes, info, 0);
        } else {
            const int32_t kind = GetImageGroupKind(0);
            if (kind == ImageGroupPlain)
                HandleKind2Frame(image, bytes, SaveStepImages, ghostTest, info, &local);
            else if (kind == ImageGroupDarkLight)
                HandleDarkLightGroupFrame(image, bytes, SaveStepImages, ghostTest, info, &local);
            else
                HandlePushedFrame(image, bytes, SaveStepImages, ghostTest, info, &local);
        }

        // Reached only by frames that went to a handler, so refused frames and exceptions add no
        // push-image sample.
        pushTimer.End();
        AddTimeStatistic(TimePushImage, QpcElapsedMs(pushTimer));
    });
    // The early returns above leave the code at ErrOk and have logged for themselves, so this line
    // reports exceptions only. For a StepFailure the text is empty.
    if (outcome.code != ErrOk)
        Log.alarm("Failed to push image(exception:%s)!", outcome.what.c_str());
}

// A paired-dark setup can set the kind by its pair order; otherwise the product rule decides from
// the host parameters. The test uses the prepared correction option, not the FrameCorrectOption
// parameter that PushImage reads for each frame.
int32_t CCalibration::GetImageGroupKind(int32_t arg)
{
    int32_t kind = -1;
    if (GetParam(HostParamId::ExposureMode, 0) == 0x84 && (PreparedCorrectOption & CorrectPairedDark) != 0) {
        const int32_t order = GetParam(HostParamId::GroupKindPairOrder, 0);
        if (order == 1)
            kind = ImageGroupDarkLight;
        else if (order == 2)
            kind = ImageGroupPlain;
    }
    // Still -1 when the mode or option does not match, or when the order is neither 1 nor 2.
    if (kind < 0)
        kind = ImageGroupKindOfProduct(GetParam(HostParamId::ProductCode, 0), GetParam(HostParamId::TriggerMode, 0),
                                       GetParam(HostParamId::PrepCaptureMode, 0), arg != 0,
                                       GetParam(HostParamId::ExposureMode, 0),
                                       GetParam(HostParamId::GroupKindModeBits, 0));
    Log.debug("Got image group kind: %d.", kind);
    return kind;
}
