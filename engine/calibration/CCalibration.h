#pragma once
// The engine object: the only implementation of ICalibration. It owns the configuration, the
// logger, the correction methods, the frame buffers and the algorithm library binding. One engine
// expects its operations one at a time; it takes no lock.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ICalibration.h"
#include "PortableRecords.h"
#include "algolib/PhysicalLibrary.h"
#include "engine/defect/CompactRepairList.h"
#include "engine/methods/CCalibrationMethods.h"
#include "engine/calibration/TimeStatistic.h"
#include "generation/GenerationData.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "portable/PortableCalibration.h"
#include "portable/core/ParamSetting.h"
#include "portable/corrections/DigitalGainCorrection.h"
#include "portable/corrections/TemplateApplyingOfDefect.h"
#include "portable/corrections/TemplateApplyingOfGain.h"
#include "portable/corrections/TemplateApplyingOfOffset.h"
#include "settings/CalibrationConfig.h"
#include "settings/ConfigurationLoader.h"
#include "settings/FindDefectConfig.h"
#include "settings/ProductTraits.h"

class CCalibration;
struct DefectSearchRun;
struct StepOutcome;

// The bits of a correct option that ask for the gain, and for the defect correction (with or
// without an engine template). The defect bits also ask for the library's finishing steps, the
// gain bits among them for its splice correction and denoising.
inline constexpr uint32_t kGainBits = CorrectGainRequest | CorrectSwGain;
inline constexpr uint32_t kDefectBits = CorrectDefectRequest | CorrectSwDefect;

// The engine as the configuration operations see it.
class CalibrationConfigAccess final : public settings::IConfigurationHost {
public:
    explicit CalibrationConfigAccess(CCalibration& engine) : engine_(engine) {}
    int ConfigState() const override;
    int32_t ConfigHostParam(int id, int32_t defaultValue) override;
    bool ConfigIsGosMode() override;
    std::wstring ConfigWorkDirectory() const override;
    CalibrationConfig& ConfigRecord() override;
    FindDefectConfig& ConfigFindDefect() override;
    ActiveModeValues& ConfigModeValues() override;
    void ConvertConfigRectangles(CalibrationConfig& config) override;
    void SetConfigFrameMargins(int32_t left, int32_t top, int32_t right, int32_t bottom) override;

private:
    CCalibration& engine_;
};

class CCalibration : public ICalibration {
public:
    CCalibration();
    ~CCalibration() override;
    CCalibration(const CCalibration&) = delete;
    CCalibration& operator=(const CCalibration&) = delete;

    // ---- ICalibration ----------------------------------------------------------------------
    int Initialize(ICalibrationCallback* callback, int32_t width, int32_t height, int32_t maxWidth, int32_t maxHeight,
                   const wchar_t* workDir, const wchar_t* subset, uint32_t logLevel) override;
    int SetLogLevel(uint32_t level) override;
    int SetSize(int32_t fullWidth, int32_t fullHeight, int32_t x, int32_t y, int32_t width, int32_t height) override;
    int SwitchSubset(const wchar_t* subset) override;
    int PrepareCorrection(uint32_t correctOption, uint32_t option2, bool unloadAllFirst) override;
    void PushImage(uint16_t* image, uint32_t bytes, ImageInfo* info) override;
    int PrepareGeneratePreOffsetTemplate() override;
    int GeneratePreOffsetTemplate() override;
    using ICalibration::GetPreOffsetTemplatePath;
    int GetPreOffsetTemplatePath(wchar_t* path) override;
    int PrepareGenerateGainTemplate() override;
    int SelectLatelyFrameForGain(int32_t dosePoint, int32_t frameIndex) override;
    int ClearDosePoint(int32_t index) override;
    int GenerateGainTemplate() override;
    using ICalibration::GetGainTemplatePath;
    int GetGainTemplatePath(wchar_t* path) override;
    int PrepareGenerateDefectTemplate() override;
    int LoadTemporaryDefectData(int32_t index, uint16_t* image, int32_t bytes, ImageInfo* info) override;
    int SelectLatelyFrameForDefect(int32_t index) override;
    int GenerateDefectTemplate() override;
    using ICalibration::GetDefectTemplatePath;
    int GetDefectTemplatePath(wchar_t* path) override;
    int GetDefectTemporaryFilePath(wchar_t* path) override;
    int MergeDefectTemplates(wchar_t* path, uint32_t* defectCount) override;
    int PrepareGenerateLagTemplate() override;
    int SelectLastFrameForLag(int32_t index) override;
    int GenerateLagTemplate() override;
    int GetMostGainTemplatePath(wchar_t* path) override;
    int PrepareGenerateGridTemplate() override;
    int GenerateGridTemplate() override;
    int GetGridTemplatePath(wchar_t* path) override;
    void AbortGeneration() override;
    void ReservedOperation() override;
    int ApplyDefectOnDemand(uint16_t* image, uint32_t expLine) override;
    int UnsupportedOperation34(uint32_t word1, uint32_t word2, uint32_t word3) override;
    void AbortOperation() override;
    void ClearLightFrameHeld() override;
    int PrepareGeneration(const GenerationParams* params) override;
    int SelectLastImage(uint32_t index, uint32_t group) override;
    int UnselectImageGroup(uint32_t group, bool first, bool second) override;
    int LoadExistImageFile(void* image, uint32_t bytes, uint32_t index, ImageInfo* info) override;
    int GenerateTemplate(uint32_t items) override;
    int GetTemplateNameOrPath(TemplatePathQuery* query, int32_t override) override;
    int GetTemplateNameOrPath(TemplatePathQuery* query, const FpdParams* fpd, const SizeParams* size) override;
    int GetTemporaryDataPath(std::string* path, int32_t mode, bool flag) override;
    int ProcessImage(uint16_t* image, uint32_t bytes, ImageInfo* info, bool notify, bool keepInPlace) override;

    // ---- Life cycle ------------------------------------------------------------------------
    // Records the capture time of the last image, releases everything and drops the callback.
    // May run any number of times.
    virtual void Uninitialize();
    // Ends any generation and returns to the ready state; nothing in state 0.
    virtual void Abort();

    // ---- Host parameters -------------------------------------------------------------------
    // The host's value; defaultValue only without a callback.
    virtual int32_t GetParam(int32_t id, int32_t defaultValue);
    // Whether host parameter Permissions grants every bit of `bits` (PermissionBits).
    bool Permitted(int32_t bits) { return (GetParam(HostParamId::Permissions, 0) & bits) == bits; }
    // The host's text up to its first NUL; defaultText only without a callback.
    virtual std::string GetParamString(int32_t id, std::string defaultText);
    // Nothing without a callback.
    virtual void SetParam(int32_t id, int32_t value);
    // Host text parameter 2062; "" without a callback.
    virtual std::string GetProductSerialText();

    // ---- Configuration ---------------------------------------------------------------------
    virtual int UpdateAcquisitionMode();
    virtual int ResetDefectDefaults();
    // The whole load; afterwards the methods' configuration values and the frame buffers that
    // depend on the configuration follow the new configuration.
    virtual int LoadConfiguration(const char* calibPath, const char* section);
    virtual int LoadDefectConfiguration(const char* section);
    virtual int SelectModeValues();

    // ---- Time statistics -------------------------------------------------------------------
    // One sample into entry index (0 to 5) when its switch is on; other indices are ignored.
    virtual void AddTimeStatistic(uint32_t index, uint32_t milliseconds);
    virtual void ResetTimeStatistic(uint32_t index);
    virtual void ResetTimeStatisticsExcept(uint32_t index);
    // The report at the end of a successful correction preparation: the last preparation's time
    // (when entry 0 is on), one line per enabled entry, then every entry but 0 starts again.
    void ReportTimeStatistics(PerfTimer& prepareTimer);

    // ---- Predicates ------------------------------------------------------------------------
    virtual bool IsGosMode();
    virtual bool IsPairedFrameMode();
    // Fewer than Cfg_MinIdleTimeBeforeGenTempl seconds since the capture time of the last image.
    virtual bool IsWithinIdleTime();

    // ---- Generation bookkeeping ------------------------------------------------------------
    virtual int InitGenerationProgress();
    // The frame sum, the gain frame store and the dose-point flags.
    virtual void ReleaseGenerationData();
    // The gain frame store of the working gain points and frames per point (dark frames kept for
    // image group kind 3), replacing the old one. 0; 5 unless ready; 20 counts outside 1 .. 65535;
    // 38 when the frames cannot be allocated.
    virtual int CreateGenGainData();
    virtual void DestoryGenGainData();
    // Gain generation keeps no separate store buffer: always 0.
    virtual int AllocGainStoreBuffer();
    // The free space of the template directory's volume is at least minimumMB MiB.
    virtual bool HasFreeSpaceFor(int32_t minimumMB);
    // The pre-offset frames a generation takes: the working count limited to the frame sum's count.
    int32_t PreOffsetFramesWanted();
    // One frame into the frame sum (frame minus the reference frame for image group kind 3 and the
    // products that subtract it). 0; 5 unless prepared with a frame sum; 20 null frame or full count.
    virtual int AccumulateFrame(const uint16_t* frame);
    // The "offset" template of frame with the host's header fields, replaced only when written whole;
    // a null path means the pre-offset name. 0; 5 not prepared or generated; 20 no data; 3001.
    virtual int SavePreOffsetTemplate(const uint16_t* frame, int32_t bytes, const wchar_t* path);
    // 5033 = defect frames selected. 0; 5 unless a defect generation is prepared or generated.
    virtual int PublishDefectProgress();
    // 3002 when more pixels than the limit inside the converted margins are above the too-high level;
    // 5 in state 0; else 0.
    virtual int CheckTooHighPixels(const uint16_t* frame);
    // 5031 = light frames selected (and, for image group kind 3, 5029 = dark frames). 0; 5 unless
    // a gain generation is prepared or generated.
    virtual int PublishGainProgress();
    // The selected frame as gain frames file number (template directory "gainframes/"); a failure is
    // only logged.
    virtual void SaveGainFramesFile(const uint16_t* frame, int32_t number);
    // The pre-offset template's name in the template directory with the modes of the host. 0 or the
    // methods' code; 5 without the methods object.
    int BuildPreOffsetTemplatePath(std::wstring* name);
    // The gain template of the selected light frames, saved to the gain template's name (replaced only
    // when written whole), and for flat-image calibration the flat-image file. 0; 5 wrong state or
    // kind; 3005 frames missing; 38 no working buffers; 3001 any other failure (nothing saved).
    virtual int GenerateDynamicGainMap();
    // During a gain generation of dark/light groups: the mean of the stored dark frames saved as the
    // pre-offset template. Only logs its outcome.
    void GeneratePreOffsetFromDarkFrames();
    // The header fields every generated template takes from the host: product code (2001), binning
    // (2047), zoom (2014), PGA (2030), sequence interval (2018, where the layout has one) and the serial
    // text (2062, 64 bytes).
    template <class TemplateFile>
    void SetHostHeaderFields(TemplateFile& file);

    // ---- Defect generation -----------------------------------------------------------------
    // Slots 17 and 40: the open generic generation's frame, else the classic defect store's. Index
    // and bytes compare in 64 bits.
    int LoadExistImage(uint32_t index, void* image, uint64_t bytes, ImageInfo* info);
    // The classic branch of LoadExistImage (the defect store's pair).
    int LoadClassicDefectImage(uint32_t index, void* image, uint64_t bytes, ImageInfo* info);
    // One dose-point flag per selection index of the generation, all clear. 0; 38 no memory.
    virtual int InitDosePointFlags();
    // The selections a defect generation takes from the working dose counts (doubled with paired
    // frames); 0 for counts below 1.
    int64_t DefectSelections();
    // ClearDosePoint of a defect generation (paired frames only). 0; 5; 20.
    int ClearDefectDosePoint(int32_t index);
    // Searches the stored defect frames and writes the defect template (and its report).
    virtual int FindDefectPoints();
    // The run fields of FindDefect for the engine's own search, maps being the search's map planes.
    // ErrOk; ErrInvalidArgument (nothing written) for a working dose count outside 1 ... 15, fewer
    // than one frame of the highest dose or no frame size.
    virtual int PrepareFindDefectParams(uint8_t* maps);
    // The gain template from the gain frame a defect search produced.
    virtual void GenerateGainTemplateDuringDefect(uint16_t* frame);

    // ---- Templates -------------------------------------------------------------------------
    virtual void UnloadAllTemplates();
    virtual void UnloadFactoryTemplates();
    virtual void UnloadPreOffsetTemplate();
    virtual void UnloadGainTemplate();
    virtual void UnloadDefectTemplate();
    virtual void UnloadGridTemplate();

    // ---- Template loading ------------------------------------------------------------------
    // 5 in state 0; else the methods' load (a null path: the built name).
    virtual int LoadPreOffsetTemplate(const wchar_t* path);
    virtual int LoadDefaultPreOffsetTemplate();
    virtual int LoadGainTemplate();
    // Unloads, then loads the defect template with the default maps merged into it; a failure
    // unloads again. 5 without the methods object.
    virtual int LoadDefectTemplates();
    // Sets grid removal up for the frame and analyses the grid template ("grid" in the template
    // directory) unless the configuration makes it independent. 0; 7 set-up failed; 14 no file; 15
    // a short file or an exception.
    virtual int LoadGridTemplate();

    // ---- Defect apply operations -----------------------------------------------------------
    // The defect correction of one frame in place (info may be null). 0 without the portable core's
    // records; 3001 no frame, or no data without an accepted exposure line; the driver's code.
    virtual int ApplyDefect(uint16_t* frame, bool doLines, bool skipPoints, bool useLineMatching, ImageInfo* info);
    virtual int ApplyDefectByLibrary(DefectApplyRequest* request, ImageInfo* info);
    // ApplyDefect with a null info.
    virtual int ApplyDefectDefault(uint16_t* frame, bool doLines, bool skipPoints, bool useLineMatching);

    // ---- Frame road ------------------------------------------------------------------------
    // Both entry operations start here: an InfoKind 2 record replaces the AEC line list from the
    // image's bytes (one per row, 1 marks a line), InfoKind 3 empties it; the list goes to the defect
    // correction at once. True when info was such a record (nothing else is done with it).
    bool HandleAecRecord(const uint16_t* image, uint32_t bytes, const ImageInfo* info);
    // No record, or no pixels where the record needs them: the push is refused.
    static bool LacksPixels(const uint16_t* image, uint32_t bytes, const ImageInfo* info);
    // The frame handlers of PushImage; info is the record that travels on and is delivered.
    virtual void HandleGhostDarkFrame(uint16_t* image, uint32_t bytes, const ImageInfo* info);
    virtual void HandleDarkLightGroupFrame(uint16_t* image, uint32_t bytes, bool saveSteps, bool ghostTest,
                                           const ImageInfo* hostInfo, ImageInfo* info);
    virtual void HandleKind2Frame(uint16_t* image, uint32_t bytes, bool saveSteps, bool ghostTest,
                                  const ImageInfo* hostInfo, ImageInfo* info);
    virtual void HandlePushedFrame(uint16_t* image, uint32_t bytes, bool saveSteps, bool ghostTest,
                                   const ImageInfo* hostInfo, ImageInfo* info);
    // Whether the brightest cell of the Cfg_JudgeExposureGridCnt grid reaches Cfg_JudgeExposureThreshold.
    // 0; 20 for a null frame.
    virtual int DetectExposure(uint16_t* frame, bool* hasExposure);

    // Apply operations of the road. Each does nothing (0) until the first PrepareCorrection made the
    // portable core's records, except ApplySpliceGain. The void ones throw on a failing driver.
    virtual int ApplyOffsetSimple(uint16_t* frame, uint16_t* darkFrame, bool withGain);
    // With a source other than frame the raw pixels are read from source; frame then holds the
    // corrected pixels, or source's pixels where the step does not correct them (skipped or failed).
    // With band set, the offset pass may run as the one-pass chain's pass (band->done then tells).
    virtual void ApplyOffset(uint16_t* frame, ImageInfo* info, bool saveStep, uint16_t* darkFrame, bool paired,
                             const uint16_t* source = nullptr, CCalibrationMethods::BandPass* band = nullptr);
    virtual int ApplyGainAndDefect(uint16_t* frame, ImageInfo* info);
    virtual int ApplyGainSimple(uint16_t* frame);
    virtual void ApplyGain(uint16_t* frame, ImageInfo* info, bool saveStep);
    virtual int ApplyLag(uint16_t* frame, const ImageInfo* hostInfo);
    virtual int ApplyOstrel(uint16_t* frame);
    virtual int ApplyClipping(uint16_t* frame, int32_t value);
    virtual void ApplyStageClipping(uint16_t* frame, const uint16_t* rawFrame, const ImageInfo* info,
                                    bool forceMethod1);
    // The OD_ML filter over the frame area inside the non-full-field margins; skipped (logged) when
    // the filter is set up for another geometry. Always 0.
    virtual int ApplyOdmlStep(uint16_t* frame, bool protect);
    virtual int ApplySpliceGain(uint16_t* frame);

    // Post-correction and delivery of a frame of the road (steps on the frame only when frame is
    // CurrentFrame), then OnCorrectFinished when a callback is set.
    virtual void FinishCorrection(bool ok, uint16_t* frame, ImageInfo* info, int32_t context);
    // Writes value into the first top and last bottom rows and, in the rows between, the first left
    // and last right pixels; each margin limited to the frame. Nothing for a null frame, an empty
    // size or a negative margin.
    static void FillDummy(uint16_t* frame, uint16_t value, int32_t width, int32_t height, int32_t top, int32_t bottom,
                          int32_t left, int32_t right);

    // Predicates of the road and the generation.
    // The portable core, its detector and size records and the methods object all exist.
    bool RoadReady() const { return Portable && Fpd && Size && Methods; }
    // Width x height of the current size.
    size_t PixelCount() const { return static_cast<size_t>(Width) * static_cast<size_t>(Height); }
    virtual bool IsProductCode45();
    virtual bool UseFlatImageCalibrationForward();
    // Cfg_EnableCalibrationByFlatImage, product 159 and exposure mode 1.
    virtual bool UseFlatImageCalibration();
    // The offset step applies the gain as well (see the road's offset step).
    virtual bool DoOffsetWithGain();
    virtual bool WaitGainFileSaved();

    // Classic generation entry points the road calls.
    virtual void HandlePreOffsetFrame(uint16_t* image, uint32_t bytes, ImageInfo* info, int32_t x);
    // The image group kind of the detector (0 to 4); logged at debug level.
    virtual int32_t GetImageGroupKind(int32_t arg);
    // The frame as a step image in "stepimg/" (time-stamped in "stepimg/time/") of the template
    // directory, with the raw-dump permission; never more bytes than the frame holds.
    virtual void SaveStepImage(const uint16_t* image, const wchar_t* stepName, uint16_t imageType);
    // A headerless raw dump, created or truncated and written plainly; errors are not reported.
    static void WriteRawFile(const void* data, int32_t bytes, const wchar_t* path);

    // ---- Portable core ---------------------------------------------------------------------
    virtual void ReleasePortableCore();
    virtual void ReleasePortableGain();
    virtual void ReleasePortableDefect();

    // ---- Portable-core bridge --------------------------------------------------------------
    // Fills the detector and size records from the host parameters (made on first use); a region of
    // interest that reaches the full image's edge is taken as the full image. 0.
    virtual int InitKernelParams();
    // Creates the portable core when there is none, (re)opens the parameter setting on calib.ini with
    // the mode section when either name changed, then InitKernelParams.
    virtual int SetUpPortableCore();
    // Prepares the portable core's image calibration with the apply options. 0 or the mapped code.
    virtual int PrepareImageCalibration(const vexa_calib_portable::ApplyOptions& options);
    // Loads the factory templates the options ask for and prepares the library's factory correction
    // (instance B) with them; the same set again is kept. 0; 5 library not loaded; 48 a factory
    // template missing; the library's mapped code. Every failure unloads the whole factory set.
    virtual int LoadPortableTemplates(const vexa_calib_portable::ApplyOptions& options);
    // Digital gain from the host's two factors when host 319 is set and the option has an offset and
    // a gain bit. 0, or 2 on an exception.
    virtual int InitDigitalGain(uint32_t correctOption);
    virtual void ReleaseDigitalGain();
    // The portable gain applier (the gain template, else the factory gain) and the portable defect
    // applier for generation; nothing for product 247, with an engine gain template, without the
    // portable core or with the factory templates at bt. A failed applier is released.
    virtual void LoadPortableGainTemplate();
    // The library's factory correction of a frame with the loaded factory set; 0 without one.
    virtual int ApplyFactoryTemplates(uint16_t* image);
    // "factory" followed by "-dt", "-at", "-bt" for the items 0x80, 0x10, 0x40 of the set.
    static std::string FactoryLogName(uint64_t items);

    // ---- Seams -----------------------------------------------------------------------------
    virtual void GetSpliceBoundary(SpliceBoundary* out);

    // ---- Defect-search grids (CCalibration_DefectGrid.cpp) ----------------------------------
    // The six zone layouts of cfg (generation/finddefect/DefectGrid.h); LoadDefectGridIni reads
    // defect_grid.ini of the work directory when Cfg_EnableReadGridFromFile is set.
    virtual bool LayOutGridPartitions(FindDefectConfig& cfg, int32_t fullImageWidth, int32_t fullImageHeight,
                                      int32_t defaultStepX, int32_t defaultStepY, int32_t gateRows);
    virtual bool LoadDefectGridIni(FindDefectConfig& cfg, int32_t fullImageWidth, int32_t fullImageHeight,
                                   int32_t defaultStepX, int32_t defaultStepY, int32_t gateRows);
    virtual bool SetUpDefectGridRects(const FindDefectConfig& source, FindDefectConfig& target);
    // The six layouts to the log at debug level.
    virtual void DumpDefectGridRects(const FindDefectConfig& cfg);
    // Times the u32 block-median fan-out and CGainArithBaseT on a random frame; the process-wide
    // counts are in engine/calibration/BlockMedianBenchmark.h.
    virtual void BenchmarkBlockMedian();

    // ---- Frame buffers ---------------------------------------------------------------------
    // Every buffer of the current size; throws when one cannot be allocated.
    void AllocateFrameBuffers();
    // The buffers that depend on the configuration (ghost, raw light, lag, OD_ML crop), made or
    // freed to match the configuration in force; nothing before AllocateFrameBuffers.
    void ReconcileConfigBuffers();
    virtual void FreeFrameBuffers();

    // ---- State, host and sub-objects -------------------------------------------------------
    CalibrationState State = StateUninitialized;
    ICalibrationCallback* Callback = nullptr; // not owned
    std::unique_ptr<CCalibrationMethods> Methods;

    // ---- Frame buffers (width x height u16 unless stated) -----------------------------------
    std::vector<uint16_t> CurrentFrame;
    std::vector<uint16_t> HeldLightFrame;
    std::vector<uint16_t> ReferenceFrame;
    std::vector<uint16_t> GhostFrame;              // two planes; with Cfg_EnableGhost
    std::vector<uint16_t> RawLightFrame;           // with Cfg_ClippingMethod 1 or 3
    std::vector<std::vector<double>> LagKeyFrames; // Cfg_DynLagKeyFrameCnt + 1; with Cfg_EnableDynLag
    std::array<std::vector<double>, 4> LagStateArrays{};
    bool FrameBuffersAllocated = false;
    int32_t Width = 0;
    int32_t Height = 0;

    // ---- Directories -----------------------------------------------------------------------
    std::wstring WorkDirectory; // ends in '/'
    std::wstring SubsetName;
    std::wstring TemplateDirectory; // work directory + "Correct/" + subset + '/'
    std::wstring RecIniPath;        // work directory + "Correct/rec.ini"

    // ---- Configuration ---------------------------------------------------------------------
    CalibrationConfig Config{};
    FindDefectConfig FindDefect{};
    std::unique_ptr<uint16_t[]> GainWorkBuffer; // FindDefect.GainWorkFrame during a defect search
    int32_t CurrentGenerationKind = GenerationNone;
    int32_t OffsetMode = OffsetNone;
    CLog Log; // never null: writes nowhere until Initialize opens it
    bool Is16Bit = false;

    // ---- Generation and frame road ----------------------------------------------------------
    generation::ClassicGenerationData Generation{};
    bool LightFrameHeld = false;
    bool SequenceMode = false;
    uint32_t LastImgTimeTick = 0;
    uint32_t PrevLightTick = 0;
    int32_t ExposureCounter = 0;
    bool LastFrameExposed = false;
    int32_t FreeSyncExpLine = -1;
    int32_t FreeSyncExpStatus = -1;
    uint32_t LastFramesInterval = 0;
    PerfTimer FrameTimer{};
    std::vector<uint16_t> LagTemplateBuffer;
    bool SaveStepImages = false;
    ActiveModeValues ModeValues{};
    std::vector<uint16_t> OdmlCropFrame; // with Cfg_EnableOdml and a left or right NFF margin
    uint64_t OdmlSkipWarnedSetUp = 0;    // the OD_ML set-up whose size skip was last logged
    bool GridRemovalPreProcess = false;
    bool PriorityRefusalLogged = false; // a refused priority raise is logged once per engine
    bool GridSkipWarned = false;        // the once-per-set-up warn line of a frame of another size than grid removal's
    MarginRect CropMargins{};           // the converted non-full-field margins

    // ---- Portable core ---------------------------------------------------------------------
    std::unique_ptr<vexa_calib_portable::PortableCalibration> Portable;
    bool FactoryGainLoaded = false; // the portable gain applier holds the factory gain template
    bool MaintenanceCounts = false;
    // The host's request of the open generic generation; a generic generation is open while it exists.
    std::unique_ptr<vexa_calib_portable::GenerationParams> GenerationCopy;
    uint32_t PreparedCorrectOption = 0;
    std::string GenerationKindName;

    // ---- Portable-core bridge --------------------------------------------------------------
    std::unique_ptr<vexa_calib_portable::FpdParams> Fpd;                // InitKernelParams
    std::unique_ptr<vexa_calib_portable::SizeParams> Size;              // InitKernelParams
    std::unique_ptr<vexa_calib_portable::ParamSetting> PortableSetting; // SetUpPortableCore
    uint64_t FactoryMask = 0;      // template items of the factory set now loaded (0x80, 0x10, 0x40)
    std::string FactoryDefectPath; // the factory defect template of the loaded set
    std::unique_ptr<vexa_calib_portable::DigitalGainCorrection> DigitalGain;              // InitDigitalGain
    std::unique_ptr<vexa_calib_portable::TemplateApplyingOfGain> PortableGainApplier;     // LoadPortableGainTemplate
    std::unique_ptr<vexa_calib_portable::TemplateApplyingOfDefect> PortableDefectApplier; // LoadPortableGainTemplate
    std::unique_ptr<vexa_calib_portable::TemplateApplyingOfOffset> FactoryOffsetApplier;  // LoadPortableTemplates
    std::unique_ptr<vexa_calib_portable::TemplateApplyingOfGain> FactoryGainApplier;      // LoadPortableTemplates

    // ---- Frame road state ------------------------------------------------------------------
    bool DynamicLagActive = false; // gate of the dynamic lag step; no setting sets it
    // The clipping step of this frame ran the low clipping and the digital gain too; FinishCorrection
    // clears it and skips both.
    bool ClippingFinishedFrame = false;
    int32_t GhostSequenceTime = 0; // time value of the Ostrel step in sequence mode; stays 0
    // The one-pass chain (CCalibration_BandRoad.cpp): off, every frame takes the stepwise steps; the
    // count of frames it corrected; the defect repair list over the pixels the repair reads and
    // writes, and the stamp of the template's list it was made from (0: none); the frame means its
    // pass summed, for FinishCorrection.
    bool BandRoadEnabled = true;
    int64_t BandRoadFrames = 0;
    defect::CompactRepairList BandRepair;
    uint64_t BandRepairStamp = 0;
    struct BandMeans {
        bool ready = false;
        bool withAverage = false;
        uint16_t average = 0;
        uint16_t center = 0;
    };
    BandMeans BandFrameMeans;
    std::array<double, 8> LagCoefficients{}; // the dynamic lag step's model

    // ---- Algorithm library -----------------------------------------------------------------
    std::unique_ptr<vexa_calib_portable::PhysicalLibrary> Library; // null when it did not load
    bool LagTemplateRequested = false;
    std::string LagTemplateFailure;
    std::vector<uint32_t> AecLineList;
    int32_t SpliceGainArgument = 0;

private:
    friend class CalibrationConfigAccess;

    void LoadAlgorithmLibrary();
    void ReadLastImageTick();
    void WriteLastImageTick();
    int SetSizeSteps(int32_t fullWidth, int32_t fullHeight, int32_t x, int32_t y, int32_t width, int32_t height);
    int SwitchSubsetSteps(const wchar_t* subset);
    // Writes the alarm text, whose first conversion is the result code, and returns that code.
    int Fail(const char* text, ...) __attribute__((format(printf, 2, 3)));
    // Logs failureLine (one %d) with ErrNotSupported and returns it.
    int RefuseUnsupported(const char* failureLine) noexcept;
    // Words 0 to count - 1 of the size record (made on first use, the rest zero).
    void StoreSizeWords(const uint32_t* words, size_t count);
    // The end of a successful defect apply: its line, its time statistic, the applied bit and the
    // "defect" step image.
    void FinishDefectApply(const uint16_t* frame, ImageInfo* info, PerfTimer& timer);
    // The acquisition-mode flags from the host; a change of an enabled child mode reloads the
    // configuration, otherwise the mode values are selected again.
    void RefreshAcquisitionModes();
    // Cfg_EnableOdml, unless an entry "NML" in the work directory and the ghost-test permission
    // (PermissionBits::GhostTest) hold together.
    bool OdmlWanted();
    // The lag template as host 5118 asks; a failure is logged and never fails the preparation.
    void PrepareLagTemplate();
    // A library record filled by the correction methods (the work directory first).
    vexa_calib_portable::AlgoParams LibraryParams();
    // Steps of FindDefectPoints; each throws StepFailure with its code.
    void SearchDefectsByLibraryMap(DefectSearchRun& run); // the library's light-and-dark map
    void SearchDefectsByLibraryApi(DefectSearchRun& run); // the library's own search
    void SearchDefectsByCore(DefectSearchRun& run);       // the engine's find-defect core
    void SaveDefectTemplate(DefectSearchRun& run);        // path, merges, backup, save, report

    // Steps of the correction chain shared by the frame handlers; the throwing ones end the frame.
    void RunDefectStep(uint16_t* frame, ImageInfo* info);
    void RunGridAndLaterSteps(uint16_t* frame, ImageInfo* info);
    void RunClippingStep(uint16_t* frame, ImageInfo* info, bool saveSteps);
    // The end of a frame handler's steps: a failed step is logged and the frame delivered with ok
    // false; otherwise the frame is delivered unless deliver is false.
    void EndHandledFrame(const StepOutcome& outcome, bool deliver, uint16_t* frame, ImageInfo* info);
    // The one-pass chain in place of the steps after the offset (CCalibration_BandRoad.cpp): whether
    // they allow it for this frame, with the pass planned in band (repairs: the defect step runs);
    // then, after the pass, the defect repair on the kept pixels and the steps' lines.
    bool PrepareBandRoad(const ImageInfo* hostInfo, const ImageInfo* info, bool saveSteps,
                         CCalibrationMethods::BandPass& band, bool& repairs);
    void FinishBandRoad(uint16_t* frame, ImageInfo* info, const CCalibrationMethods::BandPass& band, bool repairs);
    // The clipping value of the clipping step (by the offset mode).
    int32_t ClippingStepValue() const;
    // Whether FinishCorrection leaves the pixels of the frame as they are, for a frame whose correct
    // option is option (the dynamic lag, step images, flat image, low clipping, digital gain, the
    // library's finishing steps, dummy fill and chamfer all off).
    bool FinishKeepsFramePixels(uint32_t option);
    // Steps of FinishCorrection that run for the frame.
    bool DynamicLagRuns();
    bool LibraryFinishingRuns(uint32_t option) const;
    // The low clipping value of FinishCorrection, 0 while the step is off.
    uint16_t LowClippingFloor() const;
    // Whether FinishCorrection applies the digital gain.
    bool DigitalGainApplies();
    // Whether the clipping step may also run FinishCorrection's low clipping and digital gain: no
    // step between them looks at the frame.
    bool ClippingMayFinishFrame(const uint16_t* frame, bool saveSteps);
    // The clipping step of the road; with finish set, the low clipping and the digital gain follow
    // in the same lane run.
    int ApplyClippingWith(uint16_t* frame, int32_t value, const CCalibrationMethods::ClippingFinish& finish);
    void RunOstrelCall(uint16_t* frame, const ImageInfo* info, bool saveSteps);
    // The ghost interval from the previous light frame; the light frame's tick becomes the previous.
    void UpdateGhostInterval(const ImageInfo* hostInfo);
    // Ghost-test recordings: the next light frame (counter up, with its dark frame when given) and
    // its time item, or the dark frame of the current number.
    void RecordGhostLight(const uint16_t* image, uint32_t bytes, const uint16_t* dark);
    void RecordGhostDark(const uint16_t* image, uint32_t bytes);
    // The product-58 exposure count of one frame.
    void CountExposure(uint16_t* image);
    // AvgVal (with Cfg_EnableCalcAvgValueOfImage) and CenterAvgVal, the mean of the key area.
    void StoreFrameMeans(const uint16_t* frame, ImageInfo* info);
    // The flat-image step of FinishCorrection.
    void ApplyFlatImageCalibration(uint16_t* frame);
    // ProcessImage's road through the portable core's open generation: its code, the frame delivered
    // unless the core keeps it.
    int ProcessPortableImage(uint16_t* image, uint32_t bytes, ImageInfo* info, bool notify, bool keepInPlace);
    // OnCorrectFinished when a callback is set.
    void Deliver(bool ok, uint16_t* image, uint32_t bytes, ImageInfo* info, int32_t context);

    CalibrationConfigAccess configAccess_{*this};
};

template <class TemplateFile>
void CCalibration::SetHostHeaderFields(TemplateFile& file)
{
    file.SetProductCode(static_cast<uint16_t>(GetParam(HostParamId::ProductCode, 0)));
    file.SetBinningMode(static_cast<uint8_t>(GetParam(HostParamId::BinningMode, 0)));
    file.SetZoomMode(static_cast<uint8_t>(GetParam(HostParamId::ZoomMode, 0)));
    file.SetPga(static_cast<uint8_t>(GetParam(HostParamId::Pga, 0)));
    // The defect layout has no sequence interval.
    if constexpr (requires { file.SetSequenceIntervalTime(uint32_t{}); })
        file.SetSequenceIntervalTime(static_cast<uint32_t>(GetParam(HostParamId::SequenceIntervalTime, 0)));
    file.SetSerialNumber(platform::Utf8ToWide(GetProductSerialText().substr(0, 64)));
}
