// Entry-point operations that need no library instance: per-frame steps, registration and fusion,
// lag, gain and defect-map generation.
#include <cstddef>

#include "algolib/PhysicalLibrary.h"

namespace vexa_calib_portable {

namespace n = algo_entry;

// Follows the pattern shared by the methods in this group: the entry pointer is copied from
// entries_, Present decides whether the call can go ahead, and Run makes the call through the
// lambda. Image and mask pointers are forwarded as given, so the caller has to size them for width
// and height.
int PhysicalLibrary::GapLineCorrect(u16* image, u32 width, u32 height, const u8* gapColumns)
{
    const auto entry = entries_.gapLineCorrect;
    if (!Present(entry, n::kGapLineCorrect, LogLevel::Debug))
        return kAlgoMissingEntry;
    return Run(n::kGapLineCorrect, LogLevel::Debug, [&] { return entry(image, width, height, gapColumns); });
}

// Turns one contiguous block of earlier frames into the pointer table the entry point expects.
// Refusals have a fixed order: too large a count first, then a missing entry point, then a null
// descriptor. A count equal to kGhostFrameTableSize is still accepted.
int PhysicalLibrary::AlgoGhostCorrect(const AlgoImageDescription* image, u16* frame, const u16* dark, u32 frameIndex,
                                      const u16* frames, u32 frameInterval, u32 count, std::uint64_t timeStamp,
                                      u32 flags)
{
    // More frames than the table holds are refused before the entry point is looked at.
    if (count > kGhostFrameTableSize)
        return kAlgoInvalidParameter;
    const auto entry = entries_.algoGhostCorrect;
    if (!Present(entry, n::kAlgoGhostCorrect, LogLevel::Debug))
        return kAlgoMissingEntry;
    // The descriptor supplies the frame size for the pointer arithmetic below, so null has to be
    // turned away before it is read.
    if (image == nullptr)
        return kAlgoInvalidParameter;
    // Starts out all null, so slots from count onwards stay null, and so does the whole table when
    // frames is null. Being a local array, it is valid for the entry point only until this method
    // returns.
    const u16* table[kGhostFrameTableSize] = {};
    if (frames != nullptr) {
        // Width is widened before the multiplication, so the product is computed in std::size_t
        // and not in 32 bits. With 3072 x 3072 pixels a frame holds 9437184 values, and slot 2
        // points 18874368 values into the block.
        const std::size_t pixels = std::size_t{image->width} * image->height;
        for (u32 k = 0; k < count; ++k)
            table[k] = frames + k * pixels;
    }
    // The count goes through unchanged even when frames was null, so the entry point can then
    // receive a nonzero count with a table of null pointers.
    return Run(n::kAlgoGhostCorrect, LogLevel::Debug,
               [&] { return entry(image, frame, dark, frameIndex, table, frameInterval, count, timeStamp, flags); });
}

// Takes the frame size directly, where AlgoGhostCorrect reads it from a descriptor, and needs no
// table of earlier frames.
int PhysicalLibrary::GhostCorrect(u16* image, const u16* flat, u32 width, u32 height, int value)
{
    const auto entry = entries_.ghostCorrect;
    if (!Present(entry, n::kGhostCorrect, LogLevel::Debug))
        return kAlgoMissingEntry;
    return Run(n::kGhostCorrect, LogLevel::Debug, [&] { return entry(image, flat, width, height, value); });
}

// The result array comes first here but fifth in the entry point's list. Both input frames have
// the same type, so swapping them would still compile.
int PhysicalLibrary::GetRegistrationMap(int* shift, const u16* reference, const u16* moving, u32 width, u32 height,
                                        u32 searchRadius, const std::string& workDirectory)
{
    // Passed to Present and Run alike in place of an algo_entry constant, so both steps use the
    // same name.
    static constexpr char kLogName[] = "FnVEXA_ALGO_GetRegistrationMap";
    const auto entry = entries_.getRegistrationMap;
    if (!Present(entry, kLogName, LogLevel::Info))
        return kAlgoMissingEntry;
    return Run(kLogName, LogLevel::Info,
               [&] { return entry(reference, moving, width, height, shift, searchRadius, workDirectory.c_str()); });
}

// The shift array is input only, while GetRegistrationMap takes it as writable; a map has to be
// filled before it can be applied here.
int PhysicalLibrary::Registration(u16* image, const int* shift, u32 width, u32 height)
{
    const auto entry = entries_.registration;
    if (!Present(entry, n::kRegistration, LogLevel::Debug))
        return kAlgoMissingEntry;
    return Run(n::kRegistration, LogLevel::Debug, [&] { return entry(image, shift, width, height); });
}

int PhysicalLibrary::Fusion(u16* out, const u16* first, const u16* second, u32 width, u32 height, int secondPercent)
{
    const auto entry = entries_.fusion;
    if (!Present(entry, n::kFusion, LogLevel::Debug))
        return kAlgoMissingEntry;
    // The entry point wants the output after the two inputs, unlike this method's own signature.
    // Keep first and second in this order, since secondPercent is not symmetric between them.
    return Run(n::kFusion, LogLevel::Debug, [&] { return entry(first, second, out, width, height, secondPercent); });
}

int PhysicalLibrary::CmosDenoise(u16* image, u32 width, u32 height, const std::string& workDirectory)
{
    const auto entry = entries_.cmosDenoise;
    if (!Present(entry, n::kCmosDenoise, LogLevel::Debug))
        return kAlgoMissingEntry;
    return Run(n::kCmosDenoise, LogLevel::Debug, [&] { return entry(image, width, height, workDirectory.c_str()); });
}

int PhysicalLibrary::LagMapGeneration(u32* map, const void* light0, const void* light1, const void* light2,
                                      const void* dark0, const void* dark1, const void* dark2, const void* lag0,
                                      const void* lag1, u32 width, u32 height, const std::string& workDirectory)
{
    const auto entry = entries_.lagMapGeneration;
    if (!Present(entry, n::kLagMapGeneration, LogLevel::Info))
        return kAlgoMissingEntry;
    // The argument order changes here: map moves behind the eight inputs, and height precedes
    // width. Both sizes are u32, so the compiler would not notice a swap. A frame 4352 wide and
    // 3072 high is passed as 3072, 4352.
    return Run(n::kLagMapGeneration, LogLevel::Info, [&] {
        return entry(light0, light1, light2, dark0, dark1, dark2, lag0, lag1, map, workDirectory.c_str(), height,
                     width);
    });
}

int PhysicalLibrary::LagCorr(void* image, const void* previous, const u32* lagMap, bool first, u32 width, u32 height)
{
    const auto entry = entries_.lagCorr;
    if (!Present(entry, n::kLagCorr, LogLevel::Debug))
        return kAlgoMissingEntry;
    // On the first frame null replaces previous, whatever the caller supplied, so no stale frame
    // reaches the entry point. As in LagMapGeneration, height goes before width.
    return Run(n::kLagCorr, LogLevel::Debug,
               [&] { return entry(first ? nullptr : previous, image, lagMap, first, height, width); });
}

int PhysicalLibrary::GainGeneration(const AlgoParams& params, void* planes, void* targets, u32 groupCount,
                                    u32 imagesPerGroup, const std::string& framePattern)
{
    const auto entry = entries_.gainGeneration;
    if (!Present(entry, n::kGainGeneration, LogLevel::Info))
        return kAlgoMissingEntry;
    // Bundles the loose arguments into the one block the entry point takes. The block only borrows
    // the pattern text and the two buffers, which must stay alive until Run returns.
    GainGenerationRequest request;
    request.framePattern = framePattern.c_str();
    request.groupCount = groupCount;
    request.imagesPerGroup = imagesPerGroup;
    request.planes = planes;
    request.targets = targets;
    return Run(n::kGainGeneration, LogLevel::Info, [&] { return entry(&params, &request); });
}

int PhysicalLibrary::GenerateClassicGainByFactoryGain(const AlgoParams& params, void* plane, void* target,
                                                      const void* factoryPlanes, const u16* factoryTargets,
                                                      const void* light, const void* dark)
{
    const auto entry = entries_.generateClassicGain;
    if (!Present(entry, n::kGenerateClassicGainByFactoryGain, LogLevel::Info))
        return kAlgoMissingEntry;
    // The call below dereferences this pointer to pass a single target value, so null must be
    // refused first. A missing entry point is reported ahead of a null target.
    if (factoryTargets == nullptr)
        return kAlgoInvalidParameter;
    return Run(n::kGenerateClassicGainByFactoryGain, LogLevel::Info,
               [&] { return entry(&params, plane, target, factoryPlanes, *factoryTargets, light, dark); });
}

int PhysicalLibrary::FindDefectApi(FindDefectApiParams* params)
{
    const auto entry = entries_.findDefectApi;
    if (!Present(entry, n::kFindDefectApi, LogLevel::Info))
        return kAlgoMissingEntry;
    // The caller's block is handed over by pointer without being copied, so whatever the entry
    // point writes into it is visible to the caller.
    return Run(n::kFindDefectApi, LogLevel::Info, [&] { return entry(params); });
}

int PhysicalLibrary::LightAndDarkGenerateDefectMap(u8* map, const AlgoParams& params, const u16* light, const u16* dark)
{
    const auto entry = entries_.lightAndDarkDefectMap;
    if (!Present(entry, n::kLightAndDarkGenerateDefectMap, LogLevel::Info))
        return kAlgoMissingEntry;
    // The map is the first parameter here but the last argument of the call.
    // OffsetGenerateDefectMap also passes it last, though its own signature puts params first.
    return Run(n::kLightAndDarkGenerateDefectMap, LogLevel::Info, [&] { return entry(&params, light, dark, map); });
}

int PhysicalLibrary::OffsetGenerateDefectMap(const AlgoParams& params, u8* map, const void* frame, u32 frameCount)
{
    const auto entry = entries_.offsetGenerateDefectMap;
    if (!Present(entry, n::kOffsetGenerateDefectMap, LogLevel::Info))
        return kAlgoMissingEntry;
    return Run(n::kOffsetGenerateDefectMap, LogLevel::Info, [&] { return entry(&params, frame, frameCount, map); });
}

int PhysicalLibrary::ShortBadLineDetect(u8* map, const AlgoParams& params)
{
    const auto entry = entries_.shortBadLineDetect;
    if (!Present(entry, n::kShortBadLineDetect, LogLevel::Info))
        return kAlgoMissingEntry;
    // RunWithSkip needs a flag to work with, but this one is dropped on return, so a skip is not
    // remembered for later calls. InitBandpassFilter passes a member instead and does remember it.
    bool skipped = false;
    return RunWithSkip(
        n::kShortBadLineDetect, [&] { return entry(&params, map); }, skipped);
}

int PhysicalLibrary::DoAecAedCorrection(const AlgoParams& params, u16* image, const std::string& aecLines,
                                        int exposureLine, int exposureStatus)
{
    const auto entry = entries_.doAecAedCorrection;
    if (!Present(entry, n::kDoAecAedCorrection, LogLevel::Debug))
        return kAlgoMissingEntry;
    // The text pointer comes from the caller's string and holds for the duration of the call.
    return Run(n::kDoAecAedCorrection, LogLevel::Debug,
               [&] { return entry(&params, image, aecLines.c_str(), exposureLine, exposureStatus); });
}

int PhysicalLibrary::DynamicOffsetFitGeneration(const AlgoParams& params, const void* averages,
                                                const std::vector<u32>& values, void* model)
{
    static constexpr char kLogName[] = "VEXA_ALGO_DynamicOffsetFit_Generation";
    const auto entry = entries_.offsetDynamicGeneration;
    if (!Present(entry, kLogName, LogLevel::Info))
        return kAlgoMissingEntry;
    // Has to come before the copy loop, which would otherwise write past the end of the fixed
    // table. A vector of exactly kDynamicOffsetValueTableSize values still fits.
    if (values.size() > kDynamicOffsetValueTableSize) {
        Write(LogLevel::Info, "*****%s***** Invalid parameter value for %s.", kAlgoLibraryFileName, kLogName);
        return kAlgoInvalidParameter;
    }
    // Unused slots stay zero. Three values fill slots 0 to 2 and are passed with a count of 3,
    // while an empty vector gives an all-zero table and a count of 0.
    u32 table[kDynamicOffsetValueTableSize] = {};
    for (std::size_t i = 0; i < values.size(); ++i)
        table[i] = values[i];
    const auto count = static_cast<u32>(values.size());
    return Run(kLogName, LogLevel::Info, [&] { return entry(&params, averages, table, count, model); });
}

} // namespace vexa_calib_portable
