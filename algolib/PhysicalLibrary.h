#pragma once
// Run-time binding of the external algorithm library (libTessaril.so). Each entry-point operation
// checks that the library offers the entry point (else kAlgoMissingEntry), and for instance
// operations that the instance exists (else kAlgoNoInstance), logs the call and returns the
// library's own result (0 success). One object is used by one thread at a time; no lock is taken.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "algolib/AlgoTypes.h"
#include "algolib/DllOperation.h"
#include "platform/Log.h"

namespace vexa_calib_portable {

struct FpdParams;

inline constexpr int kAlgoMissingEntry = 51;
inline constexpr int kAlgoNoInstance = 2;
inline constexpr int kAlgoInvalidParameter = 4;

class PhysicalLibrary {
public:
    using u8 = std::uint8_t;
    using u16 = std::uint16_t;
    using u32 = std::uint32_t;

    PhysicalLibrary() = default;
    virtual ~PhysicalLibrary();
    PhysicalLibrary(const PhysicalLibrary&) = delete;
    PhysicalLibrary& operator=(const PhysicalLibrary&) = delete;

    // Drops any earlier module, then loads libTessaril.so from an absolute directory and looks its
    // entry points up. False (the object empty) when the directory is empty or relative, the file
    // is missing or not loadable, or the library lacks GapLineCorrect. The logger is kept for the
    // later calls, a failed load included; null logs nothing.
    virtual bool Load(const std::string& directory, CLog* log);
    // Releases every live instance, frees the module and forgets the logger.
    virtual void Unload();
    virtual bool IsLoaded() const;

    virtual int GapLineCorrect(u16* image, u32 width, u32 height, const u8* gapColumns);
    virtual int InitSpliceGain(const std::string& workDirectory, int productCode);
    virtual int UinitSpliceGain();
    virtual int DoSpliceGain(u16* image, u32 width, u32 height, int mode);
    virtual int DoSpliceGainAEC(u16* image, u32 width, u32 height, int exposureLine, int exposureStatus);
    // frames: count frames of width x height pixels (words 2 and 3 of the description), one after
    // the other; the library receives a table of kGhostFrameTableSize pointers to them.
    virtual int AlgoGhostCorrect(const AlgoImageDescription* image, u16* frame, const u16* dark, u32 frameIndex,
                                 const u16* frames, u32 frameInterval, u32 count, std::uint64_t timeStamp, u32 flags);
    virtual int GhostCorrect(u16* image, const u16* flat, u32 width, u32 height, int value);
    virtual int GetRegistrationMap(int* shift, const u16* reference, const u16* moving, u32 width, u32 height,
                                   u32 searchRadius, const std::string& workDirectory);
    virtual int Registration(u16* image, const int* shift, u32 width, u32 height);
    virtual int Fusion(u16* out, const u16* first, const u16* second, u32 width, u32 height, int secondPercent);
    virtual int CmosDenoise(u16* image, u32 width, u32 height, const std::string& workDirectory);
    virtual int LagMapGeneration(u32* map, const void* light0, const void* light1, const void* light2,
                                 const void* dark0, const void* dark1, const void* dark2, const void* lag0,
                                 const void* lag1, u32 width, u32 height, const std::string& workDirectory);
    // With first set the library receives no previous frame.
    virtual int LagCorr(void* image, const void* previous, const u32* lagMap, bool first, u32 width, u32 height);

    // The generation operations below take a filled parameter record.
    virtual int GainGeneration(const AlgoParams& params, void* planes, void* targets, u32 groupCount,
                               u32 imagesPerGroup, const std::string& framePattern);
    // factoryTargets: the library receives its first value; null gives kAlgoInvalidParameter.
    virtual int GenerateClassicGainByFactoryGain(const AlgoParams& params, void* plane, void* target,
                                                 const void* factoryPlanes, const u16* factoryTargets,
                                                 const void* light, const void* dark);
    virtual int FindDefectApi(FindDefectApiParams* params);
    virtual int LightAndDarkGenerateDefectMap(u8* map, const AlgoParams& params, const u16* light, const u16* dark);
    virtual int OffsetGenerateDefectMap(const AlgoParams& params, u8* map, const void* frame, u32 frameCount);
    // The skip results 10009 and 10022 are logged as skipped and give 0.
    virtual int ShortBadLineDetect(u8* map, const AlgoParams& params);

    // Instances. An initialisation replaces an earlier instance of its kind, releasing it first.
    virtual int DefectCorrectionInit(const AlgoParams& params);
    virtual int DefectCorrectionUninit();
    virtual int DefectCorrectionUpdateAecInfo(const std::string& aecLines);
    virtual int DefectCorrectionDo(u16* image, int exposureLine, int exposureStatus);
    virtual int DoAecAedCorrection(const AlgoParams& params, u16* image, const std::string& aecLines, int exposureLine,
                                   int exposureStatus);
    virtual int SpliceCorrectionInit(const AlgoParams& params);
    virtual void SpliceCorrectionUninit();
    virtual bool HasSpliceCorrection() const;
    virtual int SpliceCorrectionDo(u16* image, int firstFrame);
    // A skip result makes the band-pass filter "present" without an instance until Unload: the
    // initialisation and the filter then return 0 at once.
    virtual int InitBandpassFilter(const AlgoParams& params);
    virtual void UninitBandpassFilter();
    virtual bool HasBandpassFilter() const;
    virtual int DoBandpassFilter(u16* image, u32 frameIndex);
    // At most kDynamicOffsetValueTableSize values, else kAlgoInvalidParameter.
    virtual int DynamicOffsetFitGeneration(const AlgoParams& params, const void* averages,
                                           const std::vector<u32>& values, void* model);
    // params: FillAlgoParams of the detector and size records, the size and the offset base,
    // without rectangle.
    virtual int DynamicOffsetFitInit(const AlgoParams& params);
    virtual void DynamicOffsetFitUninit();
    virtual int DynamicOffsetFitDo(void* image, u32 frameInterval, const void* model);
    virtual int SpliceGainInit(const AlgoParams& params);
    virtual void SpliceGainUninit();
    virtual int SpliceGainDo(u16* image, int argument);
    // Instance A (the engine's multi-point gain).
    virtual int OriginalImageCorrectionInit(const AlgoParams& params, const void* gainPlanes, const u16* gainTargets,
                                            u32 planeCount);
    virtual int OriginalImageCorrectionDo(void* image);
    virtual void OriginalImageCorrectionUninit();
    // Instance B (the factory correction of one image part): params as for DynamicOffsetFitInit; the
    // record goes to the library with the defect template path as its extra text, null when empty.
    virtual int OriginalImageCorrectionInit2(const AlgoParams& params, const void* gainPlanes, const u16* gainTargets,
                                             u32 planeCount, const std::string& defectTemplatePath);
    virtual void OriginalImageCorrectionUninit2();
    virtual int OriginalImageCorrectionDo2(void* image, const void* dark);

    // Fills a new record from the detector record (work directory, values 0, 1, 2, 16 and 11), the
    // words of the size record (0 to 13 and 20 to 25), the size and the offset base (its whole
    // part). rect null: the whole full image. A null fpd, and size words beyond `sizeWords`, leave
    // their fields as they are; the work directory stays owned by fpd.
    static void FillAlgoParams(AlgoParams* params, const FpdParams* fpd, std::span<const u32> sizeWords, u32 width,
                               u32 height, double base, const AlgoRect* rect);

private:
    struct Entries {
        algo_entry::GapLineCorrect gapLineCorrect = nullptr;
        algo_entry::InitSpliceGain initSpliceGain = nullptr;
        algo_entry::UinitSpliceGain uinitSpliceGain = nullptr;
        algo_entry::DoSpliceGain doSpliceGain = nullptr;
        algo_entry::DoSpliceGainAec doSpliceGainAec = nullptr;
        algo_entry::AlgoGhostCorrect algoGhostCorrect = nullptr;
        algo_entry::GhostCorrect ghostCorrect = nullptr;
        algo_entry::GetRegistrationMap getRegistrationMap = nullptr;
        algo_entry::Registration registration = nullptr;
        algo_entry::Fusion fusion = nullptr;
        algo_entry::CmosDenoise cmosDenoise = nullptr;
        algo_entry::LagMapGeneration lagMapGeneration = nullptr;
        algo_entry::LagCorr lagCorr = nullptr;
        algo_entry::GainGeneration gainGeneration = nullptr;
        algo_entry::GenerateClassicGainByFactoryGain generateClassicGain = nullptr;
        algo_entry::FindDefectApi findDefectApi = nullptr;
        algo_entry::LightAndDarkGenerateDefectMap lightAndDarkDefectMap = nullptr;
        algo_entry::OffsetGenerateDefectMap offsetGenerateDefectMap = nullptr;
        algo_entry::ShortBadLineDetect shortBadLineDetect = nullptr;
        algo_entry::InstanceInit defectCorrectionInit = nullptr;
        algo_entry::InstanceUninit defectCorrectionUninit = nullptr;
        algo_entry::DefectCorrectionUpdateAecInfo defectCorrectionUpdateAecInfo = nullptr;
        algo_entry::DefectCorrectionDo defectCorrectionDo = nullptr;
        algo_entry::DoAecAedCorrection doAecAedCorrection = nullptr;
        algo_entry::InstanceInit spliceCorrectionInit = nullptr;
        algo_entry::InstanceUninit spliceCorrectionUninit = nullptr;
        algo_entry::SpliceCorrectionDo spliceCorrectionDo = nullptr;
        algo_entry::InstanceInit initBandpassFilter = nullptr;
        algo_entry::InstanceUninit uninitBandpassFilter = nullptr;
        algo_entry::DoBandpassFilter doBandpassFilter = nullptr;
        algo_entry::OffsetDynamicGeneration offsetDynamicGeneration = nullptr;
        algo_entry::InstanceInit dynamicOffsetFitInit = nullptr;
        algo_entry::InstanceUninit dynamicOffsetFitUninit = nullptr;
        algo_entry::DynamicOffsetFitDo dynamicOffsetFitDo = nullptr;
        algo_entry::InstanceInit spliceGainInit = nullptr;
        algo_entry::InstanceUninit spliceGainUninit = nullptr;
        algo_entry::SpliceGainDo spliceGainDo = nullptr;
        algo_entry::OriginalImageCorrectionInit originalImageCorrectionInit = nullptr;
        algo_entry::OriginalImageCorrectionDo originalImageCorrectionDo = nullptr;
        algo_entry::InstanceUninit originalImageCorrectionUninit = nullptr;
    };

    struct Handles {
        AlgoHandle spliceGain = nullptr;
        AlgoHandle defectCorrection = nullptr;
        AlgoHandle spliceCorrection = nullptr;
        AlgoHandle bandpassFilter = nullptr;
        bool bandpassSkipped = false;
        AlgoHandle dynamicOffsetFit = nullptr;
        AlgoHandle algoSpliceGain = nullptr;
        AlgoHandle imageCorrectionA = nullptr;
        AlgoHandle imageCorrectionB = nullptr;
    };

    void ResolveEntries();
    void Write(LogLevel level, const char* format, ...) const __attribute__((format(printf, 3, 4)));

    // true when the entry point is there, else the "Not found" line.
    template <class Fn>
    bool Present(Fn entry, const char* name, LogLevel level) const
    {
        if (entry != nullptr)
            return true;
        Write(level, "*****%s***** Not found %s.", kAlgoLibraryFileName, name);
        return false;
    }

    // "Begin", the call, "End(succeed|failed:r)"; returns r.
    template <class Call>
    int Run(const char* name, LogLevel level, Call&& call) const
    {
        Write(level, "*****%s***** Begin %s.", kAlgoLibraryFileName, name);
        const int r = call();
        Write(level, "*****%s***** End(%s:%d) %s.", kAlgoLibraryFileName, r != 0 ? "failed" : "succeed", r, name);
        return r;
    }

    // Run at info level for the entry points whose results 10009 and 10022 mean "skipped": those are
    // logged as skipped, set skipped and give 0.
    template <class Call>
    int RunWithSkip(const char* name, Call&& call, bool& skipped) const
    {
        Write(LogLevel::Info, "*****%s***** Begin %s.", kAlgoLibraryFileName, name);
        const int r = call();
        if (r == kAlgoSkipped10009 || r == kAlgoSkipped10022) {
            Write(LogLevel::Info, "*****%s***** End(skipped:%d) %s.", kAlgoLibraryFileName, r, name);
            skipped = true;
            return 0;
        }
        Write(LogLevel::Info, "*****%s***** End(%s:%d) %s.", kAlgoLibraryFileName, r != 0 ? "failed" : "succeed", r,
              name);
        return r;
    }

    // Runs an initialisation into handle: an existing instance is released first (release(), a
    // virtual operation of this object, returns its failure code); when it stays alive it is
    // dropped and logged as leaked.
    template <class Release, class Call>
    int Initialise(AlgoHandle& handle, const char* name, Release&& release, Call&& call)
    {
        if (handle != nullptr) {
            const int released = release();
            ForgetLeaked(handle, name, released);
        }
        return Run(name, LogLevel::Info, call);
    }

    // Release that returns a result: handle 0 gives 0; the handle is cleared on result 0.
    int ReleaseWithResult(AlgoHandle& handle, algo_entry::InstanceUninit entry, const char* name);
    // Release without result: the handle is cleared once the entry point has been called.
    void ReleaseWithoutResult(AlgoHandle& handle, algo_entry::InstanceUninit entry, const char* name, bool logResult);
    // A handle still set after its release: logged as leaked and cleared.
    void ForgetLeaked(AlgoHandle& handle, const char* name, int releaseResult);

    DllOperation module_;
    CLog* log_ = nullptr;
    Entries entries_;
    Handles handles_;
};

} // namespace vexa_calib_portable
