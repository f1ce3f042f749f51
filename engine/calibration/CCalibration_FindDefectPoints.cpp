// The defect search over the stored defect frames: the checks of the classic flow, the choice of the
// search, the marks of the gain frames and of the products, and the end of a run.
#include <cstdint>
#include <exception>
#include <new>

#include "engine/calibration/CCalibration.h"
#include "engine/calibration/DefectSearchRun.h"
#include "engine/calibration/HostPathBuffer.h"
#include "engine/calibration/OperationStep.h"
#include "portable/core/ImageSizeMode.h"
#include "portable/core/InnerCacheParams.h"
#include "portable/core/PixelTypeInfo.h"
#include "portable/core/TemplateKinds.h"
#include "portable/files/GainFrameFiles.h"

using vexa_calib_portable::FpdParams;
using vexa_calib_portable::GenerationParams;

namespace {

// The full-frame columns either side of the seam of sub-product 6.
constexpr int32_t kSeamColumns[] = {kSubProduct6Seam - 1, kSubProduct6Seam + 1};

} // namespace

// Maps is one zeroed buffer with the planes first and room for flags behind them. Two planes of 4
// x 3 with split columns and filtered rows take 24 + 3 + 4 + 4 + 6 = 41 bytes. RowFlags,
// ColumnFlags and BottomColumnFlags are buffers of their own. Width and height must not be
// negative; FindDefectPoints refuses sizes below 1 first.
DefectMapSet::DefectMapSet(int32_t width, int32_t height, int32_t planes, bool splitColumns, bool filterRowFlags)
{
    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    const size_t flags = h + w + (splitColumns ? w : 0) + (filterRowFlags ? 2 * h : 0);
    Maps.assign(static_cast<size_t>(planes) * w * h + flags, 0);
    RowFlags.assign(h, 0);
    ColumnFlags.assign(w, 0);
    if (splitColumns)
        BottomColumnFlags.assign(w, 0);
}

// Checks the state, builds the run, then does the counts, one search, the marks and the save
// inside RunSteps, whose outcome gives the returned code. The release of the partitions and of the
// gain work frame stands after RunSteps, so it is done for a failed run too.
int CCalibration::FindDefectPoints()
{
    const GenerationParams* request = GenerationCopy.get();
    const uint32_t routine = request != nullptr ? request->template_routine : 0;
    // Routine 0, with or without a request, is the classic flow, and the state, the frame counts
    // and the disk space are checked for it alone.
    if (routine == 0) {
        if ((State != StateGenerationPrepared && State != StateTemplateGenerated) ||
            CurrentGenerationKind != GenerationDefect)
            return ErrWrongState;
        if (GetParam(HostParamId::DefectFramesDone, 0) < GetParam(HostParamId::DefectFramesNeeded, 0))
            return ErrGenerationIncomplete;
        if (!HasFreeSpaceFor(kDefectSearchMinFreeMB))
            return ErrStorage;
    }
    // Needed by every flow: the later steps use Methods without testing it again, and the map set
    // is sized by Width and Height.
    if (Width < 1 || Height < 1 || !Methods)
        return ErrWrongState;

    wchar_t frames[kHostPathLong] = {};
    const int pathResult = GetDefectTemporaryFilePath(frames);
    if (pathResult != ErrOk)
        return pathResult;
    // Settled before the run is built, since the number of planes fixes the size of the map
    // buffer.
    const bool thirdMap = FindDefect.Cfg_WeakCut6RoundNum == 3 || FindDefect.Cfg_FindMethod == 5;
    const bool split = GetParam(HostParamId::NoDoubleBadLine, 0) != 0;
    std::unique_ptr<DefectSearchRun> run;
    try {
        run = std::make_unique<DefectSearchRun>(Width, Height, thirdMap ? 3 : 2, split,
                                                FindDefect.Cfg_FilterBadLinesByRound2);
    } catch (const std::exception& e) {
        Log.warn("exception:%s", e.what());
        return ErrOutOfResources;
    }
    run->FramesDirectory = frames;
    // The request's defect type becomes the template variant of the save; without a request it is
    // 0, the plain one.
    run->DefectKind = request != nullptr ? request->defect_type : 0;

    const StepOutcome outcome = RunSteps([&] {
        // Counted in 64 bits so that odd requests show up in the range check: 3 groups with a tail
        // of 5 give -2, which is refused.
        int64_t doses = ModeValues.DoseCount;
        int64_t highest = ModeValues.FramesOfHighestDose;
        if (routine != 0) {
            doses = request->group_count_of_data;
            highest = request->image_count_of_group;
            // The tail groups are no doses of the defect search: 7 groups with a tail of 2 leave
            // 5.
            if (routine == vexa_calib_portable::kRoutineSequenceGainAndDefect)
                doses -= request->group_count_of_data_tail;
            // Half of the images of a group count as frames for these two routines, so 10 images
            // make 5.
            if (routine == vexa_calib_portable::kRoutineSequenceGainAndDefect ||
                routine == vexa_calib_portable::kRoutineConciseOffsetGainAndDefect)
                highest /= 2;
        }
        // Every search sizes its frame lists by these.
        if (doses < 1 || doses >= FindDefectConfig::kMaxDoseCount || highest < 1 || highest > INT32_MAX)
            throw StepFailure(Log.Fail("Failed to find defect points(error:%d)!", ErrInvalidArgument));
        // Stored after the range check. The searches take their counts from ModeValues and not
        // from the request, and the values are not put back when the run ends.
        ModeValues.DoseCount = static_cast<int32_t>(doses);
        ModeValues.FramesOfHighestDose = static_cast<int32_t>(highest);

        // Without a loaded library both library searches drop out and the engine's core is used.
        // The light-and-dark map is asked first, so for a concise routine that meets its
        // conditions EnableFindDefectByLibrary has no effect.
        const bool library = Library && Library->IsLoaded();
        Log.debug("To find defect points.");
        if (library && routine == vexa_calib_portable::kRoutineConciseOffsetGainAndDefect &&
            Config.ChamferingLength == 0 && !Config.Defect.EnableFindLiveDefectBySdk)
            SearchDefectsByLibraryMap(*run);
        else if (library && Config.Defect.EnableFindDefectByLibrary)
            SearchDefectsByLibraryApi(*run);
        else
            SearchDefectsByCore(*run);
        Log.debug("Finished finding defect points.");

        const bool atBt = Fpd && Fpd->flags[FpdParams::kFactoryAtBt] != 0;
        vexa_calib_portable::ImageSizeMode* geometry = Portable ? Portable->GetImageSizeMode() : nullptr;
        // Done for factory templates outside BT, into the map the search has just filled and
        // before it is saved.
        if (geometry != nullptr && run->DefectKind == vexa_calib_portable::kDefectTypeFactory && !atBt) {
            Log.debug("To find defect points by gain frames.");
            // Portable is not null in the second case, because geometry was obtained from it.
            const FpdParams* fpd = Fpd ? Fpd.get() : Portable->GetFpdParams();
            const vexa_calib_portable::PixelTypeInfo format(vexa_calib_portable::kPixelU16,
                                                            static_cast<uint32_t>(GetParam(HostParamId::BitDepth, 0)));
            vexa_calib_portable::InnerCacheParams cache;
            cache.Init(fpd, geometry, true, &Log, 0);
            const int r = vexa_calib_portable::ToSdkErrorCode(vexa_calib_portable::LoadGainFrames(
                run->Set.Map(), fpd, geometry, &format, &cache, static_cast<double>(Config.Base)));
            // A failure here is a warning: the template is saved with the defects of the search
            // alone, and ByGainFrames, which goes into the header, stays unset.
            if (r != ErrOk) {
                Log.warn("Failed to find defect points by gain frames(error:%d)!", r);
            } else {
                Log.debug("Finished finding defect points by gain frames.");
                run->ByGainFrames = true;
            }
        }

        const int32_t product = GetParam(HostParamId::ProductCode, 0);
        const size_t w = static_cast<size_t>(Width);
        uint8_t* map = run->Set.Map();
        if (MarksColumnsBesideSubProduct6Seam(product) && GetParam(HostParamId::SubProduct, 0) == 6 &&
            GetParam(HostParamId::BinningMode, 0) == 0) {
            const int64_t roiX = Methods->ImageRect()->RoiX;
            for (const int32_t full : kSeamColumns) {
                // The seam columns are given for the full frame and shifted by the left edge of
                // the region: with the seam at 100 and RoiX 40, columns 59 and 61 are marked. The
                // seam column itself is not.
                const int64_t x = full - roiX;
                if (x < 0 || x >= Width)
                    continue;
                for (size_t y = 0; y < static_cast<size_t>(Height); ++y)
                    map[y * w + static_cast<size_t>(x)] = 255;
            }
        }
        // A frame of fewer than three rows has no rows around its middle.
        if (HasMiddleRowSeam(product) && Height >= 3) {
            // Three rows around the middle: 3, 4 and 5 for a height of 8, and 0, 1 and 2 for a
            // height of 3, the smallest let in.
            for (int32_t y = Height / 2 - 1; y <= Height / 2 + 1; ++y) {
                std::fill_n(map + static_cast<size_t>(y) * w, w, uint8_t{255});
                // The row flag is set with the pixels so that map and flags agree in the template.
                run->Set.RowFlags[static_cast<size_t>(y)] = 255;
            }
            run->MiddleRows = true;
        }

        // Last of the steps, because it writes the map and the flags with the marks made above.
        SaveDefectTemplate(*run);
    });
    if (outcome.code != ErrOk)
        Log.warn("exception:%s", outcome.what.c_str());

    run.reset();
    for (CGridPartition& partition : FindDefect.Partitions)
        partition.Reset();
    if (FindDefect.GainWorkFrame != nullptr) {
        // The frame has to be used before GainWorkBuffer is released. Clearing the pointer
        // afterwards keeps the next run from taking the old frame for a new one.
        GenerateGainTemplateDuringDefect(FindDefect.GainWorkFrame);
        GainWorkBuffer.reset();
        FindDefect.GainWorkFrame = nullptr;
    }
    return outcome.code;
}
