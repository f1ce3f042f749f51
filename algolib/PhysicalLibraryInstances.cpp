// Entry-point operations around the library's instances: initialise, use, release.
#include "algolib/PhysicalLibrary.h"

namespace vexa_calib_portable {

namespace n = algo_entry;

// ---- Splice gain (InitSpliceGain) ----------------------------------------------------------------

int PhysicalLibrary::InitSpliceGain(const std::string& workDirectory, int productCode)
{
    // A missing entry point ends the call here, before an instance that already exists is touched.
    const auto entry = entries_.initSpliceGain;
    if (!Present(entry, n::kInitSpliceGain, LogLevel::Info))
        return kAlgoMissingEntry;
    // A reference, not a copy: the entry point receives the address of the stored member, so the
    // handle it writes is the one DoSpliceGain and DoSpliceGainAEC read later.
    AlgoHandle& h = handles_.spliceGain;
    // Initialise receives the stored handle, a way to release it and the call that fills it.
    // UinitSpliceGain has a result of its own, so the release lambda can return it directly.
    return Initialise(
        h, n::kInitSpliceGain, [this] { return UinitSpliceGain(); },
        [&] { return entry(workDirectory.c_str(), productCode, &h); });
}

int PhysicalLibrary::UinitSpliceGain()
{
    // The handle, the release entry point and its name go to the helper together, without a
    // Present test in this method. The result reaches direct callers and also InitSpliceGain's
    // release step.
    return ReleaseWithResult(handles_.spliceGain, entries_.uinitSpliceGain, n::kUinitSpliceGain);
}

int PhysicalLibrary::DoSpliceGain(u16* image, u32 width, u32 height, int mode)
{
    const auto entry = entries_.doSpliceGain;
    if (!Present(entry, n::kDoSpliceGain, LogLevel::Debug))
        return kAlgoMissingEntry;
    // A missing instance has its own code, kAlgoNoInstance, so callers can tell it from a missing
    // entry point, which is tested first. InitSpliceGain must have stored a handle before this
    // method can do any work.
    const AlgoHandle h = handles_.spliceGain;
    if (h == nullptr)
        return kAlgoNoInstance;
    return Run(n::kDoSpliceGain, LogLevel::Debug, [&] { return entry(h, image, width, height, mode); });
}

int PhysicalLibrary::DoSpliceGainAEC(u16* image, u32 width, u32 height, int exposureLine, int exposureStatus)
{
    const auto entry = entries_.doSpliceGainAec;
    if (!Present(entry, n::kDoSpliceGainAec, LogLevel::Debug))
        return kAlgoMissingEntry;
    // Uses the same instance as DoSpliceGain, so one InitSpliceGain serves both methods and
    // releasing it ends the use of both.
    const AlgoHandle h = handles_.spliceGain;
    if (h == nullptr)
        return kAlgoNoInstance;
    return Run(n::kDoSpliceGainAec, LogLevel::Debug,
               [&] { return entry(h, image, width, height, exposureLine, exposureStatus); });
}

// ---- Defect correction -------------------------------------------------------------------------

int PhysicalLibrary::DefectCorrectionInit(const AlgoParams& params)
{
    const auto entry = entries_.defectCorrectionInit;
    if (!Present(entry, n::kDefectCorrectionInit, LogLevel::Debug))
        return kAlgoMissingEntry;
    // The stored handle is shared by DefectCorrectionUpdateAecInfo and DefectCorrectionDo, and
    // DefectCorrectionUninit releases it.
    AlgoHandle& h = handles_.defectCorrection;
    return Initialise(
        h, n::kDefectCorrectionInit, [this] { return DefectCorrectionUninit(); }, [&] { return entry(&params, &h); });
}

int PhysicalLibrary::DefectCorrectionUninit()
{
    return ReleaseWithResult(handles_.defectCorrection, entries_.defectCorrectionUninit, n::kDefectCorrectionUninit);
}

// Hands new line text to an existing instance instead of building another one, so
// DefectCorrectionInit has to come first. The text pointer is valid only during the call.
int PhysicalLibrary::DefectCorrectionUpdateAecInfo(const std::string& aecLines)
{
    const auto entry = entries_.defectCorrectionUpdateAecInfo;
    if (!Present(entry, n::kDefectCorrectionUpdateAecInfo, LogLevel::Debug))
        return kAlgoMissingEntry;
    const AlgoHandle h = handles_.defectCorrection;
    if (h == nullptr)
        return kAlgoNoInstance;
    return Run(n::kDefectCorrectionUpdateAecInfo, LogLevel::Debug, [&] { return entry(aecLines.c_str(), h); });
}

int PhysicalLibrary::DefectCorrectionDo(u16* image, int exposureLine, int exposureStatus)
{
    const auto entry = entries_.defectCorrectionDo;
    if (!Present(entry, n::kDefectCorrectionDo, LogLevel::Debug))
        return kAlgoMissingEntry;
    const AlgoHandle h = handles_.defectCorrection;
    if (h == nullptr)
        return kAlgoNoInstance;
    // The entry point takes the handle last here, whereas the splice gain calls above take it
    // first.
    return Run(n::kDefectCorrectionDo, LogLevel::Debug, [&] { return entry(image, exposureLine, exposureStatus, h); });
}

// ---- Splice correction -------------------------------------------------------------------------

int PhysicalLibrary::SpliceCorrectionInit(const AlgoParams& params)
{
    const auto entry = entries_.spliceCorrectionInit;
    if (!Present(entry, n::kSpliceCorrectionInit, LogLevel::Debug))
        return kAlgoMissingEntry;
    AlgoHandle& h = handles_.spliceCorrection;
    return Initialise(
        h, n::kSpliceCorrectionInit,
        [this] {
            // SpliceCorrectionUninit returns nothing, yet the release step must yield an int. The
            // fixed kAlgoMissingEntry fills that place and does not mean that a lookup failed.
            SpliceCorrectionUninit();
            return kAlgoMissingEntry;
        },
        [&] { return entry(&params, &h); });
}

void PhysicalLibrary::SpliceCorrectionUninit()
{
    // The final argument differs between the releases: true here and for the band-pass filter,
    // false for the dynamic offset fit, the algorithm splice gain and both image corrections. Keep
    // each value when copying this pattern.
    ReleaseWithoutResult(handles_.spliceCorrection, entries_.spliceCorrectionUninit, n::kSpliceCorrectionUninit, true);
}

// Answers only whether an instance is stored. SpliceCorrectionDo can still return
// kAlgoMissingEntry when this is true, because it tests its own entry point first.
bool PhysicalLibrary::HasSpliceCorrection() const
{
    return handles_.spliceCorrection != nullptr;
}

int PhysicalLibrary::SpliceCorrectionDo(u16* image, int firstFrame)
{
    const auto entry = entries_.spliceCorrectionDo;
    if (!Present(entry, n::kSpliceCorrectionDo, LogLevel::Debug))
        return kAlgoMissingEntry;
    const AlgoHandle h = handles_.spliceCorrection;
    if (h == nullptr)
        return kAlgoNoInstance;
    return Run(n::kSpliceCorrectionDo, LogLevel::Debug, [&] { return entry(image, firstFrame, h); });
}

// ---- Band-pass filter --------------------------------------------------------------------------

int PhysicalLibrary::InitBandpassFilter(const AlgoParams& params)
{
    // Once a skip has been recorded, initialising counts as done: 0 is returned without looking at
    // the entry point or the handle.
    if (handles_.bandpassSkipped)
        return 0;
    const auto entry = entries_.initBandpassFilter;
    if (!Present(entry, n::kInitBandpassFilter, LogLevel::Debug))
        return kAlgoMissingEntry;
    AlgoHandle& h = handles_.bandpassFilter;
    // Written out here because the creating call goes through RunWithSkip and not Initialise. The
    // old handle has to be dealt with first, since the entry point is given the address of the
    // same member and may overwrite it. The release returns nothing, so ForgetLeaked is given
    // kAlgoMissingEntry in place of a result.
    if (h != nullptr) {
        UninitBandpassFilter();
        ForgetLeaked(h, n::kInitBandpassFilter, kAlgoMissingEntry);
    }
    // The flag is a member, so a skip noted during this call also steers later calls to
    // InitBandpassFilter, HasBandpassFilter and DoBandpassFilter.
    return RunWithSkip(
        n::kInitBandpassFilter, [&] { return entry(&params, &h); }, handles_.bandpassSkipped);
}

void PhysicalLibrary::UninitBandpassFilter()
{
    ReleaseWithoutResult(handles_.bandpassFilter, entries_.uninitBandpassFilter, n::kUninitBandpassFilter, true);
}

bool PhysicalLibrary::HasBandpassFilter() const
{
    // A skipped filter counts as present even with a null handle, because DoBandpassFilter then
    // succeeds without doing anything. With a null handle and no skip the answer is false, the
    // state in which DoBandpassFilter has no instance to use.
    return handles_.bandpassFilter != nullptr || handles_.bandpassSkipped;
}

int PhysicalLibrary::DoBandpassFilter(u16* image, u32 frameIndex)
{
    // Must precede the handle test: after a skip the handle can be null, and the call would
    // otherwise report kAlgoNoInstance. The image is left unchanged and 0 is returned.
    if (handles_.bandpassSkipped)
        return 0;
    const auto entry = entries_.doBandpassFilter;
    if (!Present(entry, n::kDoBandpassFilter, LogLevel::Debug))
        return kAlgoMissingEntry;
    const AlgoHandle h = handles_.bandpassFilter;
    if (h == nullptr)
        return kAlgoNoInstance;
    return Run(n::kDoBandpassFilter, LogLevel::Debug, [&] { return entry(image, frameIndex, h); });
}

// ---- Dynamic offset fit ------------------------------------------------------------------------

int PhysicalLibrary::DynamicOffsetFitInit(const AlgoParams& params)
{
    const auto entry = entries_.dynamicOffsetFitInit;
    if (!Present(entry, n::kDynamicOffsetFitInit, LogLevel::Debug))
        return kAlgoMissingEntry;
    AlgoHandle& h = handles_.dynamicOffsetFit;
    return Initialise(
        h, n::kDynamicOffsetFitInit,
        [this] {
            // Same arrangement as in SpliceCorrectionInit: the release has no result, so a fixed
            // code is returned for it.
            DynamicOffsetFitUninit();
            return kAlgoMissingEntry;
        },
        [&] { return entry(&params, &h); });
}

void PhysicalLibrary::DynamicOffsetFitUninit()
{
    ReleaseWithoutResult(handles_.dynamicOffsetFit, entries_.dynamicOffsetFitUninit, n::kDynamicOffsetFitUninit, false);
}

// The model is supplied with each call and is not kept in this class, so one instance can be used
// with different models. DynamicOffsetFitGeneration takes its model argument as writable, while
// here it is read-only.
int PhysicalLibrary::DynamicOffsetFitDo(void* image, u32 frameInterval, const void* model)
{
    const auto entry = entries_.dynamicOffsetFitDo;
    if (!Present(entry, n::kDynamicOffsetFitDo, LogLevel::Debug))
        return kAlgoMissingEntry;
    const AlgoHandle h = handles_.dynamicOffsetFit;
    if (h == nullptr)
        return kAlgoNoInstance;
    return Run(n::kDynamicOffsetFitDo, LogLevel::Debug, [&] { return entry(image, frameInterval, model, h); });
}

// ---- Algorithm splice gain ---------------------------------------------------------------------

int PhysicalLibrary::SpliceGainInit(const AlgoParams& params)
{
    const auto entry = entries_.spliceGainInit;
    if (!Present(entry, n::kSpliceGainInit, LogLevel::Debug))
        return kAlgoMissingEntry;
    // A different member from the one InitSpliceGain fills. The two splice gain instances have
    // separate entry points and lifetimes, so releasing one does not release the other.
    AlgoHandle& h = handles_.algoSpliceGain;
    return Initialise(
        h, n::kSpliceGainInit,
        [this] {
            SpliceGainUninit();
            return kAlgoMissingEntry;
        },
        [&] { return entry(&params, &h); });
}

void PhysicalLibrary::SpliceGainUninit()
{
    ReleaseWithoutResult(handles_.algoSpliceGain, entries_.spliceGainUninit, n::kSpliceGainUninit, false);
}

int PhysicalLibrary::SpliceGainDo(u16* image, int argument)
{
    const auto entry = entries_.spliceGainDo;
    if (!Present(entry, n::kSpliceGainDo, LogLevel::Debug))
        return kAlgoMissingEntry;
    const AlgoHandle h = handles_.algoSpliceGain;
    if (h == nullptr)
        return kAlgoNoInstance;
    // The handle is the first argument, as in DoSpliceGain and unlike the other per-frame calls
    // that use an instance, which take it last.
    return Run(n::kSpliceGainDo, LogLevel::Debug, [&] { return entry(h, image, argument); });
}

// ---- Image correction, instance A ----------------------------------------------------------------

int PhysicalLibrary::OriginalImageCorrectionInit(const AlgoParams& params, const void* gainPlanes,
                                                 const u16* gainTargets, u32 planeCount)
{
    const auto entry = entries_.originalImageCorrectionInit;
    if (!Present(entry, n::kOriginalImageCorrectionInit, LogLevel::Debug))
        return kAlgoMissingEntry;
    // Instances A and B are created by the same entry point but stored in separate members, so
    // both can exist at once. OriginalImageCorrectionDo works on this one.
    AlgoHandle& h = handles_.imageCorrectionA;
    // The handle's address is the second argument, ahead of the gain data. Planes, targets and
    // count are forwarded unchecked, so planeCount has to match what both arrays hold.
    return Initialise(
        h, n::kOriginalImageCorrectionInit,
        [this] {
            OriginalImageCorrectionUninit();
            return kAlgoMissingEntry;
        },
        [&] { return entry(&params, &h, gainPlanes, gainTargets, planeCount); });
}

int PhysicalLibrary::OriginalImageCorrectionDo(void* image)
{
    const auto entry = entries_.originalImageCorrectionDo;
    if (!Present(entry, n::kOriginalImageCorrectionDo, LogLevel::Debug))
        return kAlgoMissingEntry;
    const AlgoHandle h = handles_.imageCorrectionA;
    if (h == nullptr)
        return kAlgoNoInstance;
    // Null fills the argument in which OriginalImageCorrectionDo2 passes its dark frame; this
    // method offers no way to supply one.
    return Run(n::kOriginalImageCorrectionDo, LogLevel::Debug, [&] { return entry(image, nullptr, h); });
}

void PhysicalLibrary::OriginalImageCorrectionUninit()
{
    // Shares its release entry point and name with OriginalImageCorrectionUninit2. The handle
    // alone decides which instance goes away.
    ReleaseWithoutResult(handles_.imageCorrectionA, entries_.originalImageCorrectionUninit,
                         n::kOriginalImageCorrectionUninit, false);
}

// ---- Image correction, instance B ----------------------------------------------------------------

int PhysicalLibrary::OriginalImageCorrectionInit2(const AlgoParams& params, const void* gainPlanes,
                                                  const u16* gainTargets, u32 planeCount,
                                                  const std::string& defectTemplatePath)
{
    const auto entry = entries_.originalImageCorrectionInit;
    if (!Present(entry, n::kOriginalImageCorrectionInit, LogLevel::Debug))
        return kAlgoMissingEntry;
    // The caller's parameters are const, so the path is set on a local copy. Both the copy and the
    // text it points to need to last only until Initialise returns.
    AlgoParams withPath = params;
    // Replaces any extraText the caller had set, even when no path is given: an empty path becomes
    // null instead of a pointer to an empty string.
    withPath.extraText = defectTemplatePath.empty() ? nullptr : defectTemplatePath.c_str();
    // Must stay paired with OriginalImageCorrectionUninit2 in the release step; using the release
    // for instance A would drop the wrong handle.
    AlgoHandle& h = handles_.imageCorrectionB;
    return Initialise(
        h, n::kOriginalImageCorrectionInit,
        [this] {
            OriginalImageCorrectionUninit2();
            return kAlgoMissingEntry;
        },
        [&] { return entry(&withPath, &h, gainPlanes, gainTargets, planeCount); });
}

void PhysicalLibrary::OriginalImageCorrectionUninit2()
{
    ReleaseWithoutResult(handles_.imageCorrectionB, entries_.originalImageCorrectionUninit,
                         n::kOriginalImageCorrectionUninit, false);
}

int PhysicalLibrary::OriginalImageCorrectionDo2(void* image, const void* dark)
{
    const auto entry = entries_.originalImageCorrectionDo;
    if (!Present(entry, n::kOriginalImageCorrectionDo, LogLevel::Debug))
        return kAlgoMissingEntry;
    const AlgoHandle h = handles_.imageCorrectionB;
    if (h == nullptr)
        return kAlgoNoInstance;
    // The dark frame is forwarded even if null, in which case the arguments match those of
    // OriginalImageCorrectionDo except for the handle.
    return Run(n::kOriginalImageCorrectionDo, LogLevel::Debug, [&] { return entry(image, dark, h); });
}

} // namespace vexa_calib_portable
