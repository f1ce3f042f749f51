// Life cycle of the binding: load, entry-point lookup, instance release, unload, logging.
#include "algolib/PhysicalLibrary.h"

#include <cstdarg>
#include <cstdio>
#include <type_traits>

namespace vexa_calib_portable {

// Drives the life cycle of the library binding, with the entry table, the instance handles and the
// logger as shared state. Load first empties the object, then opens the module, demands one entry
// point and looks up the rest. Unload runs the other way: instances are released through the entry
// table, surviving handles are dropped, and only then are the table, the module and the logger
// given up. The release helpers decide when a handle is cleared, and every log line passes through
// Write.
PhysicalLibrary::~PhysicalLibrary()
{
    // Virtual dispatch inside a destructor stops at this class, so the qualifier names the version
    // that runs anyway; overrides in a derived class are not reached from here.
    PhysicalLibrary::Unload();
}

bool PhysicalLibrary::Load(const std::string& directory, CLog* log)
{
    // Must precede the logger assignment: Unload ends by clearing log_, and the release lines of
    // the earlier module belong to the earlier logger.
    Unload();
    log_ = log;
    // A bare or relative name would be resolved through the search path or the current directory.
    if (directory.empty() || directory.front() != '/') {
        Write(LogLevel::Warn, "*****%s***** Refused to load from '%s': the directory is not absolute!",
              kAlgoLibraryFileName, directory.c_str());
        return false;
    }
    // A trailing slash is optional: "/opt/algo" and "/opt/algo/" both give
    // "/opt/algo/libTessaril.so".
    std::string path = directory;
    if (path.back() != '/')
        path += '/';
    path += kAlgoLibraryFileName;
    if (!module_.Load(path))
        return false;
    entries_.gapLineCorrect =
        reinterpret_cast<algo_entry::GapLineCorrect>(module_.GetProc(algo_entry::kGapLineCorrect));
    // The one mandatory entry point. A module that opens but lacks it is closed again and counts
    // as not loaded.
    if (entries_.gapLineCorrect == nullptr) {
        Unload();
        return false;
    }
    ResolveEntries();
    return true;
}

// Looks up the other 39 entry points. A missing name leaves its field null without failing the
// load; Present reports it once the entry is needed.
void PhysicalLibrary::ResolveEntries()
{
    auto resolve = [this](auto& entry, const char* name) {
        // The target type comes from the field, so the compiler cannot notice a name paired with
        // the wrong field; check each pair by hand.
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(module_.GetProc(name));
    };
    namespace n = algo_entry;
    Entries& e = entries_;
    resolve(e.initSpliceGain, n::kInitSpliceGain);
    resolve(e.uinitSpliceGain, n::kUinitSpliceGain);
    resolve(e.doSpliceGain, n::kDoSpliceGain);
    resolve(e.doSpliceGainAec, n::kDoSpliceGainAec);
    resolve(e.algoGhostCorrect, n::kAlgoGhostCorrect);
    resolve(e.ghostCorrect, n::kGhostCorrect);
    resolve(e.getRegistrationMap, n::kGetRegistrationMap);
    resolve(e.registration, n::kRegistration);
    resolve(e.fusion, n::kFusion);
    resolve(e.cmosDenoise, n::kCmosDenoise);
    resolve(e.lagMapGeneration, n::kLagMapGeneration);
    resolve(e.lagCorr, n::kLagCorr);
    resolve(e.gainGeneration, n::kGainGeneration);
    resolve(e.generateClassicGain, n::kGenerateClassicGainByFactoryGain);
    resolve(e.findDefectApi, n::kFindDefectApi);
    resolve(e.lightAndDarkDefectMap, n::kLightAndDarkGenerateDefectMap);
    resolve(e.offsetGenerateDefectMap, n::kOffsetGenerateDefectMap);
    resolve(e.shortBadLineDetect, n::kShortBadLineDetect);
    resolve(e.defectCorrectionInit, n::kDefectCorrectionInit);
    resolve(e.defectCorrectionUninit, n::kDefectCorrectionUninit);
    resolve(e.defectCorrectionUpdateAecInfo, n::kDefectCorrectionUpdateAecInfo);
    resolve(e.defectCorrectionDo, n::kDefectCorrectionDo);
    resolve(e.doAecAedCorrection, n::kDoAecAedCorrection);
    resolve(e.spliceCorrectionInit, n::kSpliceCorrectionInit);
    resolve(e.spliceCorrectionUninit, n::kSpliceCorrectionUninit);
    resolve(e.spliceCorrectionDo, n::kSpliceCorrectionDo);
    resolve(e.initBandpassFilter, n::kInitBandpassFilter);
    resolve(e.uninitBandpassFilter, n::kUninitBandpassFilter);
    resolve(e.doBandpassFilter, n::kDoBandpassFilter);
    resolve(e.offsetDynamicGeneration, n::kOffsetDynamicGeneration);
    resolve(e.dynamicOffsetFitInit, n::kDynamicOffsetFitInit);
    resolve(e.dynamicOffsetFitUninit, n::kDynamicOffsetFitUninit);
    resolve(e.dynamicOffsetFitDo, n::kDynamicOffsetFitDo);
    resolve(e.spliceGainInit, n::kSpliceGainInit);
    resolve(e.spliceGainUninit, n::kSpliceGainUninit);
    resolve(e.spliceGainDo, n::kSpliceGainDo);
    resolve(e.originalImageCorrectionInit, n::kOriginalImageCorrectionInit);
    resolve(e.originalImageCorrectionDo, n::kOriginalImageCorrectionDo);
    resolve(e.originalImageCorrectionUninit, n::kOriginalImageCorrectionUninit);
}

// Can be repeated, and can run with nothing loaded: null handles make the release and leak steps
// do nothing.
void PhysicalLibrary::Unload()
{
    entries_.gapLineCorrect = nullptr;
    // Each instance is released while the entry points are still known.
    const int spliceGainReleased = UinitSpliceGain();
    const int defectCorrectionReleased = DefectCorrectionUninit();
    SpliceCorrectionUninit();
    UninitBandpassFilter();
    DynamicOffsetFitUninit();
    SpliceGainUninit();
    OriginalImageCorrectionUninit();
    OriginalImageCorrectionUninit2();
    // A handle that outlived its release (failed, or no release entry point) must not reach a module
    // loaded later; the others can only have failed for want of their release entry point.
    Handles& h = handles_;
    // The two releases that return a code pass it on to the leak line, which names the entry point
    // that created the instance.
    ForgetLeaked(h.spliceGain, algo_entry::kInitSpliceGain, spliceGainReleased);
    ForgetLeaked(h.defectCorrection, algo_entry::kDefectCorrectionInit, defectCorrectionReleased);
    ForgetLeaked(h.spliceCorrection, algo_entry::kSpliceCorrectionInit, kAlgoMissingEntry);
    ForgetLeaked(h.bandpassFilter, algo_entry::kInitBandpassFilter, kAlgoMissingEntry);
    ForgetLeaked(h.dynamicOffsetFit, algo_entry::kDynamicOffsetFitInit, kAlgoMissingEntry);
    ForgetLeaked(h.algoSpliceGain, algo_entry::kSpliceGainInit, kAlgoMissingEntry);
    ForgetLeaked(h.imageCorrectionA, algo_entry::kOriginalImageCorrectionInit, kAlgoMissingEntry);
    ForgetLeaked(h.imageCorrectionB, algo_entry::kOriginalImageCorrectionInit, kAlgoMissingEntry);
    // A skipped filter has no handle, so the steps above cannot reset this flag; left set, it
    // would carry over to the next module.
    h.bandpassSkipped = false;
    // Cleared before the module closes, so that no pointer into unmapped code remains.
    entries_ = Entries{};
    module_.Unload();
    // Last, because the release and leak lines above still need the logger.
    log_ = nullptr;
}

bool PhysicalLibrary::IsLoaded() const
{
    return module_.IsLoaded();
}

void PhysicalLibrary::Write(LogLevel level, const char* format, ...) const
{
    if (log_ == nullptr || !log_->Enabled(level))
        return;
    // Longer messages are cut to 1023 characters plus the terminating zero.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The finished text goes out as an argument of "%s", so a percent sign in it, from a directory
    // name for instance, is not read as a format.
    switch (level) {
    case LogLevel::Alarm: log_->alarm("%s", text); break;
    case LogLevel::Warn: log_->warn("%s", text); break;
    case LogLevel::Info: log_->info("%s", text); break;
    case LogLevel::Debug: log_->debug("%s", text); break;
    }
}

// Gives 0 when there is no instance, 51 when the release entry point is missing, else the
// library's result. After a non-zero result the handle stays set, so the caller can try again or
// drop it through ForgetLeaked.
int PhysicalLibrary::ReleaseWithResult(AlgoHandle& handle, algo_entry::InstanceUninit entry, const char* name)
{
    if (handle == nullptr)
        return 0;
    if (!Present(entry, name, LogLevel::Info))
        return kAlgoMissingEntry;
    const int r = Run(name, LogLevel::Info, [&] { return entry(&handle); });
    if (r == 0)
        handle = nullptr;
    return r;
}

// The library's result never reaches the caller, and the handle is cleared even if it was a
// failure. A handle still set afterwards therefore means that the entry point was missing, which
// is why Unload passes kAlgoMissingEntry for these kinds.
void PhysicalLibrary::ReleaseWithoutResult(AlgoHandle& handle, algo_entry::InstanceUninit entry, const char* name,
                                           bool logResult)
{
    if (handle == nullptr || !Present(entry, name, LogLevel::Info))
        return;
    if (logResult) {
        Run(name, LogLevel::Info, [&] { return entry(&handle); });
    } else {
        Write(LogLevel::Info, "*****%s***** Begin %s.", kAlgoLibraryFileName, name);
        entry(&handle);
        Write(LogLevel::Info, "*****%s***** End %s.", kAlgoLibraryFileName, name);
    }
    handle = nullptr;
}

// Called after a release without checking its outcome, since a null handle returns at once. If a
// release gave 7, the handle is still set: the warning shows 7 and the pointer is dropped without
// freeing the instance.
void PhysicalLibrary::ForgetLeaked(AlgoHandle& handle, const char* name, int releaseResult)
{
    if (handle == nullptr)
        return;
    Write(LogLevel::Warn, "*****%s***** Leaked an instance of %s(release error:%d)!", kAlgoLibraryFileName, name,
          releaseResult);
    handle = nullptr;
}

} // namespace vexa_calib_portable
