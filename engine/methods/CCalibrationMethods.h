#pragma once
// The engine's worker object: loaded templates, frame geometry, the product's data, the seam of
// spliced sensors and the key of its worker pool. One per engine, made by the first SetSize.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "EngineTypes.h"
#include "algolib/PhysicalLibrary.h"
#include "engine/methods/DefectCorrectionData.h"
#include "engine/defect/DefectRepair.h"
#include "engine/defect/DefectClusterAnalyser.h"
#include "settings/CalibrationConfig.h"

namespace defect {
class CClusterDefect;
class CDefectLineByPointMatching;
} // namespace defect
namespace vexa_calib_portable {
class DigitalGainCorrection;
class TemplateApplyingOfGainFactoryAndShading;
struct FpdParams;
struct SizeParams;
} // namespace vexa_calib_portable

// Region of interest of the corrected frame inside the full detector frame.
struct ImageRectInfo {
    bool RoiActive = false; // width or height differs from the full frame
    int32_t RoiX = 0;
    int32_t RoiY = 0;
    int32_t FullWidth = 0;
    int32_t FullHeight = 0;
};

// Loaded gain template: P points, each a plane value, a target level and a gain plane.
struct GainRecord {
    uint16_t PointCount = 0;
    std::vector<uint16_t> PlaneValues;  // P
    std::vector<uint16_t> TargetLevels; // P
    std::vector<uint16_t> Planes;       // P x width x height
};

// Seam positions handed to the defect search.
struct SpliceBoundary {
    static constexpr int kMaxVerticalSeams = 2560;
    uint8_t Cleared = 0;
    int32_t VerticalCount = 0;
    int32_t HorizontalFlag = 0;
    int32_t VerticalColumns[kMaxVerticalSeams] = {};
    int32_t HorizontalRow = 0;
};

class CCalibrationMethods {
public:
    // The configuration is shared, not owned; a null configuration makes the object own a record
    // of its own. Takes a key in the pool registry.
    explicit CCalibrationMethods(CalibrationConfig* config);
    // Gives the pool key back first, then releases every loaded template.
    virtual ~CCalibrationMethods();
    CCalibrationMethods(const CCalibrationMethods&) = delete;
    CCalibrationMethods& operator=(const CCalibrationMethods&) = delete;

    // ---- Set-up ----------------------------------------------------------------------------
    // Geometry of the corrected frame, the product's data, the working defect method and the
    // seam. ErrOk; ErrInvalidArgument bad region (nothing changed); ErrPortableOther unknown product (the geometry is
    // kept). gosMark and out have no effect. The saturation map allocation may throw.
    int32_t InitCalibrationMethods(int32_t x, int32_t y, int32_t width, int32_t height, int32_t fullWidth,
                                   int32_t fullHeight, int32_t productCode, int32_t subProduct,
                                   const std::wstring& workDir, int32_t binningMode, char gosMark,
                                   int32_t orientationMode, void* out);
    // The values that depend on the configuration: working DefectMethod and the seam. Runs again
    // after every configuration load, so they follow the configuration in force.
    void ApplyConfiguration();

    // Converts margins (margins true, full-detector pixels) or a key area relative to the frame
    // centre (margins false) into coordinates of the corrected frame.
    void ConvertRect(int32_t* outLeft, int32_t* outTop, int32_t* outRight, int32_t* outBottom, int32_t left,
                     int32_t top, int32_t right, int32_t bottom, bool margins) const;
    // The same on four-element records ordered left, top, right, bottom.
    void ConvertRectRecord(int32_t* out, const int32_t* in, bool margins) const;

    // ---- Accessors -------------------------------------------------------------------------
    uint16_t* PreOffsetData();
    // The pre-offset frame, else the dynamic offset data, else null.
    void* OffsetData();
    // Null while factory templates are enabled (FpdParams flag 1).
    GainRecord* GainData();
    bool HasGainData() const;
    uint32_t* LagData();
    DefectCorrectionData* DefectData() { return Defect.get(); }
    ImageRectInfo* ImageRect() { return &ImageRect_; }
    bool RoiActive() const { return ImageRect_.RoiActive; }
    int32_t PoolKeyOf() const { return PoolKey; }
    CalibrationConfig* Config() const { return Config_; }
    // The engine's library when it has one, else the own binding.
    vexa_calib_portable::PhysicalLibrary* LibraryInUse() const { return Library; }

    // ---- Releases (as the template unloads do) ---------------------------------------------
    void ReleasePreOffsetData();
    void ReleaseGainData();
    void ReleaseLagData();
    void ReleaseDefectData();
    // Gives RepairListStamp a new value: called wherever RepairList is built or cleared.
    void NoteRepairListChange();

    // Factory templates are enabled: flag 1 of the bound detector record (false without one).
    bool FactoryTemplatesEnabled() const;

    // ==== Template naming and loading ========================================================
    // Templates lie in TemplateDirectory: work directory (text 0 of the detector record) +
    // "Correct/" + subset (text 1, "Default" when empty) + "/". Names are built whole, never cut.

    // Binds the object to the template directory, the prepared correction option, the two records
    // (kept, not owned) and a library (null: the own binding, loaded on first use from the directory
    // of libKorvax.so). 0; 20 without a detector record or when the directory does not exist.
    int32_t ResolveTemplateDirectory(uint32_t correctOption, const vexa_calib_portable::FpdParams* fpd,
                                     const vexa_calib_portable::SizeParams* size,
                                     vexa_calib_portable::PhysicalLibrary* library);
    // The pre-offset name by the first matching rule (plain, 2000, free-sync, dynamic, matrix,
    // otherwise); the matrix rule also gives the 2000 name in second (else second is emptied). Mode
    // and interval are the record's values 6 and 11 unless the caller gives them. A null directory
    // means TemplateDirectory. 6 when not Ready, else 0.
    int32_t PreOffsetTemplatePath(std::wstring* out, std::wstring* second, bool force2000, bool plain, bool useMode,
                                  int32_t mode, bool useInterval, int32_t interval, const std::wstring* directory);
    // "<kind>_L<x>T<y>_<w>x<h><ext>" for a region, falling back (unless noFallback) to the full-size
    // "<kind>_<W>x<H><ext>" when the region's file does not exist; product 128 "<kind><ext>".
    // 6 when not Ready, else 0.
    int32_t GainTemplatePath(std::wstring* out, bool noFallback, const std::wstring* directory);
    int32_t LagTemplatePath(std::wstring* out, bool noFallback, const std::wstring* directory);
    int32_t DefectTemplatePath(std::wstring* out, bool noFallback, const std::wstring* directory);

    // The loaders read their file whole and check every length against the header and the frame
    // before they copy; a failure after the file was found releases every member of that kind.
    // 0; 6 not Ready; 14 file missing; 15 file not matching; or the library's translated code.
    // A given path replaces the built pre-offset name.
    int32_t LoadPreOffsetTemplate(const wchar_t* path);
    int32_t LoadGainTemplate();
    int32_t LoadLagTemplate();
    // reserved has no effect. The flags (may be null) tell which default map was merged.
    int32_t LoadDefectTemplate(bool* factoryMerged, bool* usereditMerged, int32_t reserved, bool markDefects);

    // ORs the default subset's factory, then user-edit, defect map (full size fullWidth x fullHeight,
    // split flags as split) into map: byte by byte when the map has the full size, else the
    // mapWidth x mapHeight rectangle at (x, y). A missing or unsuitable map, or a rectangle outside the
    // full frame, is skipped without a message. The flags (may be null) are set for the maps merged.
    static void MergeDefaultDefectMaps(uint8_t* map, int32_t productCode, bool split, uint32_t mapWidth,
                                       uint32_t mapHeight, uint32_t fullWidth, uint32_t fullHeight, int32_t x,
                                       int32_t y, const std::wstring& workDir, bool* factoryMerged,
                                       bool* usereditMerged);
    // Merges the default maps into the defect template at path and saves the result as the merged
    // template of the default subset (path then names it). 0; 14 unreadable template; 2 region name
    // of an unsupported size mode or outside the frame, or a failed save.
    int32_t MergeDefectTemplates(std::wstring& path, const std::wstring& workDir, uint32_t* defectCount,
                                 bool* factoryMerged, bool* usereditMerged);
    // The AEC line text for the library's defect correction: 0 unless Cfg_EnableDoDefectByLibrary is
    // on and the library in use is loaded, else its translated result.
    int32_t UpdateAecInfo(const std::string& text);

    // ---- Configuration and template binding -------------------------------------------------
    CalibrationConfig* Config_ = nullptr;
    bool Ready = false;        // ResolveTemplateDirectory succeeded
    bool SplitColumns = false; // the product's defect maps carry split column flags

    // ---- Product ---------------------------------------------------------------------------
    int32_t DummyLeft = 0;
    int32_t DummyTop = 0;
    int32_t DummyRight = 0;
    int32_t DummyBottom = 0;
    bool MarkDefects = false; // last request of the defect load to precompute defect lists
    bool PreOffsetSelected = false;
    int32_t ProductWidth = 0;
    int32_t ProductHeight = 0;
    int32_t BitDepth = -1;
    int32_t RowPeriod = -1;
    int32_t FirstRowPeriod = -1;
    int32_t Extra32 = -1;
    int32_t ColumnPeriod = -1;
    int32_t FirstColumnPeriod = -1;
    int32_t FirstColumnPeriodMirrored = -1;
    int32_t BinningMode = 0;
    uint32_t ClipValue = static_cast<uint32_t>(-1);
    int32_t OrientationMode = 0;
    bool MatrixOffset = false;
    bool FreeSync = false;
    bool ImageGroupKindOne = false;

    // ---- Geometry --------------------------------------------------------------------------
    int32_t Width = -1;
    int32_t Height = -1;
    ImageRectInfo ImageRect_{};

    // ---- Template data ---------------------------------------------------------------------
    std::vector<uint16_t> PreOffsetFrame;   // empty: not loaded
    std::vector<uint8_t> DynamicOffsetData; // empty: none
    std::unique_ptr<GainRecord> Gain;
    std::vector<uint32_t> Lag; // empty: not loaded
    std::unique_ptr<DefectCorrectionData> Defect;
    std::wstring TemplateDirectory;
    std::vector<uint8_t> SaturationMap; // width x height
    defect::DefectRepairList RepairList{};
    // Distinct within the process for every content RepairList is given (NoteRepairListChange).
    uint64_t RepairListStamp = 0;
    std::unique_ptr<defect::DefectClusterAnalyser> ClusterAnalyser;
    std::unique_ptr<defect::CClusterDefect> ClusterClassifier;
    std::unique_ptr<defect::CDefectLineByPointMatching> LineDetector;
    bool OwnsConfig = false;
    int32_t PoolKey = 0;
    std::unique_ptr<vexa_calib_portable::TemplateApplyingOfGainFactoryAndShading> PortableGain;
    const vexa_calib_portable::FpdParams* Fpd = nullptr;   // not owned
    const vexa_calib_portable::SizeParams* Size = nullptr; // not owned
    vexa_calib_portable::PhysicalLibrary OwnLibrary{};     // used when the engine has no library
    vexa_calib_portable::PhysicalLibrary* Library = &OwnLibrary;
    std::vector<uint16_t> OffsetFrameSet;
    uint8_t OffsetFrameCount = 0;

    // ---- Seam ------------------------------------------------------------------------------
    int32_t SpliceOrientation = 0; // 0 none, 1 vertical (a column), 2 horizontal (a row)
    int32_t SplicePosition = -1;   // first seam column or row inside the region
    int32_t SpliceGap = 0;
    int32_t SpliceLineCount = 3;

    int32_t DefectMethod = 0; // working Cfg_DefectMethod

    // ==== Offset, gain, Ostrel and clipping drivers =========================================
    // The drivers correct frames of Width x Height pixels in place on the caller's thread and
    // spread the element-wise work over the lanes of the configuration. Template data are only
    // read. A driver that lacks the data it needs returns without touching the frame.

    // Parameters of one Ostrel (residual-image) correction, built by the caller.
    struct OstrelParams {
        uint16_t* ResidualFrame = nullptr; // ApplyOstrel: work frame; ApplyOstrelRaw: the residual
        uint16_t Model = 0;                // 1: power model, else two-exponential model
        uint16_t SmoothRadius = 0;         // used as an 8-bit radius
        double T = 0.0;
        double A = 0.0;
        double B = 0.0;
        double C = 0.0;
        double D = 0.0;
        double K = 0.0;
    };

    // Offset correction, with the gain when withGain is set. offsetOverride replaces the loaded
    // offset (the dark frame of a pair); frameIndex picks a frame of the offset frame set (-1:
    // none). ErrOk; ErrWrongState no offset (or no gain while withGain); ErrInvalidArgument bad frame or
    // geometry; ErrFailed library
    // missing or an exception; a library or gain failure is passed on.
    // With a source other than frame the raw pixels are read from source: frame receives the
    // corrected pixels, or source's pixels wherever the call returns without correcting (as if
    // source had been copied into frame before an in-place call).
    // With band set, a multi-point gain fused into the offset pass runs as band does (RunBandPass)
    // and band->done tells that it did; every other way of the call is as without it.
    struct BandPass;
    int32_t ApplyOffset(uint16_t* frame, const uint16_t* offsetOverride, bool withGain, uint16_t interval,
                        int32_t frameIndex, const uint16_t* source = nullptr, BandPass* band = nullptr);
    // The one-pass chain's part of the offset pass with a multi-point gain: in the same lane run and
    // chunk by chunk, after the offset, the gain and the saturation marks, the unclipped values of the
    // frame pixels `kept` (ascending indices) are copied to keptValues, the frame is clipped as
    // ApplyClipping(frame, clipValue, -1) clips it (ClipValue taken as it takes it) when clipping is
    // set, and the pixels of each valid region (inclusive corners) are summed into sums.
    struct BandPass {
        bool clipping = false;
        uint16_t clipValue = 0;
        const uint32_t* kept = nullptr;
        uint32_t keptCount = 0;
        uint16_t* keptValues = nullptr;
        struct Region {
            bool valid = false;
            uint32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        };
        Region regions[2];
        bool summing = false; // the caller wants the sums (regions set)
        // Results: whether the pass ran, the sums, and the limit the frame was clipped at (0: none).
        bool done = false;
        uint64_t sums[2] = {0, 0};
        uint16_t clipLimit = 0;
    };
    // After the pass, on the same lanes: pixel pixels[written[i]] of the frame (written ascending,
    // count of them) takes values[written[i]] clipped at band.clipLimit where that differs from
    // before[i], the value the pass wrote there; sums (band's regions) follow each change.
    void WriteBandRepairs(uint16_t* frame, const uint32_t* pixels, const uint32_t* written, const uint16_t* values,
                          const uint16_t* before, uint32_t count, const BandPass& band, uint64_t (&sums)[2]);
    // Gain correction: portable applier, library, one- or multi-point kernel, then the 3N-line
    // compensation and the saturation map. ErrOk; ErrPortableOther portable applier failed; ErrWrongState
    // no gain data; ErrInvalidArgument bad
    // frame or geometry; or the library's translated code.
    int32_t ApplyGain(uint16_t* frame);
    // Corrects held (the kept previous raw frame) like the current one, smooths it into
    // params->ResidualFrame and corrects frame by the model. outFactor and outLevel may be null.
    void ApplyOstrel(uint16_t* frame, const OstrelParams* params, uint16_t* held, double* outFactor,
                     uint16_t* outLevel);
    // The same with params->ResidualFrame taken as the smoothed residual as it stands.
    void ApplyOstrelRaw(uint16_t* frame, const OstrelParams* params, double* outFactor, uint16_t* outLevel);
    // explicitLimit >= 1 clips at it and keeps ClipValue; otherwise value (or ClipValue when value
    // is 0) becomes ClipValue and the limit; a limit below 1 clips nothing. Always 0.
    int32_t ApplyClipping(uint16_t* frame, uint16_t value, int32_t explicitLimit);
    // The limit ApplyClipping takes for value and explicitLimit, ClipValue updated as it updates it.
    int64_t TakeClippingLimit(uint16_t value, int32_t explicitLimit);
    // The steps of the post-correction that may follow the clipping in its lane run, slice by slice:
    // every pixel below floor raised to it (0: none), then the digital gain (null: none).
    struct ClippingFinish {
        uint16_t floor = 0;
        vexa_calib_portable::DigitalGainCorrection* digitalGain = nullptr;
    };
    // ApplyClipping, with finish run in the same lane run (also where nothing is clipped).
    int32_t ApplyClipping(uint16_t* frame, uint16_t value, int32_t explicitLimit, const ClippingFinish& finish);

    // MeanOfRoi16 of the frame (the same value), summed over the lanes of the clipping pair when the
    // region is large enough to gain from them.
    uint32_t MeanOfRegion16(const uint16_t* frame, uint32_t width, uint32_t height, uint32_t x1, uint32_t y1,
                            uint32_t x2, uint32_t y2);

    // Model value of an Ostrel correction times K.
    static double OstrelFactor(const OstrelParams& params);

    // Chamfered top corners (Cfg_ChamferingLength, the converted non-full-field margins); nothing
    // for a null buffer or a length below 1.
    void FillChamfering16(uint16_t* frame, uint16_t value) const;
    void FillChamfering32(uint32_t* frame, uint32_t value) const;
    void FillChamfering8(uint8_t* map) const; // writes 0
    void ClearChamfering16(uint16_t* frame) const;
    // The chamfer of a defect map, with the length, margins and size of the defect data.
    static void ClearChamfering(const DefectCorrectionData& data, uint8_t* map);

    // ==== Splice gain ========================================================================
    // Levels the two panels of a spliced sensor across the seam and fills the seam line. Always
    // 0; nothing happens without a seam or when the seam geometry does not fit the frame.
    int32_t ApplySpliceGain(uint16_t* frame);
    // Rewrites seam column (vertical) or row `line` by directional interpolation inside the
    // converted non-full-field margins of config.
    static void InterpolateSpliceLine(uint16_t* frame, int32_t width, int32_t height, int32_t line,
                                      const CalibrationConfig* config, bool vertical);

    // ==== Defect correction drivers ===========================================================
    // Defect correction of one Width x Height frame in place from the defect data and the
    // cluster and line objects that the defect template load made. Marks of the frame's own
    // lines (exposure line, AEC lines) go into the working copies only; every path restores the
    // copies (or frees data it made for the call) before it returns. Line indices from the host
    // outside the frame are skipped.

    // The library's defect correction when Cfg_EnableDoDefectByLibrary is on and the library is
    // loaded, else the engine's own by DefectMethod. ErrOk; ErrPortableOther classifier or temporary
    // line detector not set up; ErrInvalidArgument no request or frame; the library's translated code; CorrectDefects'
    // code.
    int32_t ApplyDefect(const DefectApplyRequest* request);
    // Point, line, cluster and line-matching repair with the frame's exposure line marked.
    // ErrOk; ErrInvalidArgument nothing to do, no frame, or no data for a frame without an accepted exposure line;
    // ErrOutOfResources no memory for the saved exposure row; CreateDefectCorrectionData's code.
    int32_t CorrectDefects(uint16_t* frame, int32_t exposureLine, int32_t exposureStatus, bool doLines, bool skipPoints,
                           bool useLineMatching);
    // Marks the lines that share a readout position with `index` (status 2 or 4, by the
    // orientation mode's period and mirroring) in whatever of matcher, map and flags is given.
    int32_t ReplicateDefectLine(int32_t index, int32_t status, defect::CDefectLineByPointMatching* matcher,
                                uint8_t* map, uint8_t* rowFlags, uint8_t* columnFlags);
    // Marks one whole row (row) or column with 255 in the map and flags given and in the matcher;
    // a line outside the frame is skipped.
    int32_t MarkDefectLine(bool row, int32_t line, defect::CDefectLineByPointMatching* matcher, uint8_t* map,
                           uint8_t* rowFlags, uint8_t* columnFlags);
    // MarkDefectLine for every AEC line: columns in orientation modes 3, 5, 6 and 7, else rows.
    int32_t MarkAecLines(const std::vector<uint32_t>* lines, defect::CDefectLineByPointMatching* matcher, uint8_t* map,
                         uint8_t* rowFlags, uint8_t* columnFlags);
    // Working column flag and working-map column set, the data marked modified; a column outside
    // the frame or missing data do nothing.
    void MarkAecColumn(int32_t column);
    // Hands the template's flagged rows and (without lower column flags) columns to the matcher;
    // without data nothing is handed over.
    int32_t MarkTemplateLines(defect::CDefectLineByPointMatching* matcher, const DefectCorrectionData* data);
    // Levels the two column parities of exposure row `row` from its saved copy and the rows
    // around it. ErrOk; ErrInvalidArgument bad arguments; ErrFailed no usable pixel or a parity whose mean is 0.
    int32_t RepairExposureRow(uint16_t* frame, int32_t row, uint16_t maximum, const uint16_t* saved);
    // Releases all defect state, then makes a new record of the frame size (line-pair lists only
    // withLinePairs). ErrOk; ErrInvalidArgument without a frame size. Allocation failure throws.
    int32_t CreateDefectCorrectionData(bool withLinePairs, bool zero);
    // Row and column repair of the template's lines and the frame's own lines (no data: nothing).
    void CorrectDefectLines(const DefectApplyRequest* request);
    // Working copies back to the template (when modified).
    void RestoreDefectCorrectionData();
    // The fields of the library record that come from this object's state.
    void FillLibraryParams(vexa_calib_portable::AlgoParams* params) const;

    // Set-up after the defect template load has put the map in place (never per frame):
    // DefectMethod 1 labels the clusters of the template map (the analyser made once), above 1
    // groups them in the cluster classifier (made once); 0 does nothing. False on failure.
    bool SetUpDefectClusters();
    // The line detector (made once) for Cfg_ExtraLineDftMethod > 0; true without one asked.
    bool SetUpLineDetector();
    // The classifier whose grouping is in force: the one of the frame's own lines while a
    // refresh made it, else the template's; null without a classifier.
    defect::CClusterDefect* ActiveClusterClassifier();
    // The defect data when they fit the frame size, else null.
    DefectCorrectionData* UsableDefectData();

private:
    // The template name of a kind whose extension differs between sized products and product 128.
    int32_t SizedTemplatePath(std::wstring* out, const wchar_t* kind, const wchar_t* sizedExtension,
                              const wchar_t* plainExtension, bool noFallback, const std::wstring* directory);
    // ---- Internals of the offset, gain, Ostrel, clipping and splice gain drivers -------------
    // Pixel count of the corrected frame; 0 when the geometry is not set or does not fit i32.
    int32_t PixelCount() const;
    uint8_t DepthArg() const;
    uint16_t BaseArg() const;
    uint32_t FpdValue(int index) const;
    // The gain record when it is usable for frames of n pixels, else null.
    const GainRecord* UsableGain(int32_t n);
    const uint16_t* UsablePreOffset(int32_t n) const;
    bool HasUsableGain(int32_t n);
    // Gain planes over the lanes; with markLimit >= 1 every corrected pixel at or above it is
    // marked in the saturation map in the same pass.
    void ApplyGainPlanes(uint16_t* frame, const GainRecord& gain, int32_t n, const ParallelLanesPair& lanes,
                         uint16_t markLimit);
    // Offset (or offset fused with a one-point gain) over the lanes, clearing the saturation map
    // in the same pass when clearMap is set. Null lanes: the offset or offset-and-gain pair. The
    // raw pixels come from source (null: frame).
    void ApplyOffsetPlanes(uint16_t* frame, const uint16_t* offset, const int16_t* secondOffset,
                           const GainRecord* fusedGain, int32_t n, bool clearMap,
                           const ParallelLanesPair* lanes = nullptr, const uint16_t* source = nullptr);
    // Offset and a multi-point gain in one lane run (pair OffsetAndGain), the saturation map cleared
    // and marked in the same pass when mapFits; the raw pixels come from source (null: frame); with
    // the rest of band's pass (see BandPass; an empty one asks for nothing more).
    void RunBandPass(uint16_t* frame, const uint16_t* source, const uint16_t* offset, const GainRecord& gain, int32_t n,
                     bool mapFits, BandPass& band);
    void Compensate3NLines(uint16_t* frame);
    // Saturation limit of the frame, 0 when nothing is to be marked.
    uint16_t SaturationLimit(int32_t n) const;
    void MarkSaturation(const uint16_t* frame, int32_t n);
    void CorrectHeldFrame(uint16_t* held, int32_t n);
    void RunOstrelModel(uint16_t* frame, const OstrelParams& params, int32_t n, uint16_t level, double* outFactor,
                        uint16_t* outLevel);
    // The converted non-full-field margins as the chamfer, Ostrel and defect kernels take them.
    MarginRect ConvertedMargins() const;

    // Work buffers of the splice gain, sized at first use and kept.
    struct SpliceWork {
        std::vector<float> left;
        std::vector<float> right;
        std::vector<double> x;
        std::vector<double> y;
        std::vector<float> fit;
    };
    SpliceWork spliceWork_{};
    void SpliceAcross(uint16_t* frame, bool vertical);

private:
    // Factory templates enabled: the gain goes through the portable factory-and-shading applier.
    int32_t LoadFactoryGainTemplate();
    // Steps of the defect load after the data are in place: line pairs, library or cluster set-up,
    // repair list, line detector. 0, or the code that fails the load.
    int32_t SetUpDefectCorrection(const std::wstring& path);
    // The words of the bound size record; empty without one.
    std::span<const uint32_t> SizeWords() const;

    // ---- Internals of CorrectDefects -----------------------------------------------------------
    // One CorrectDefects request past its checks. The exposure-status form may make the data and
    // so change data and matcher.
    struct DefectFrameCall {
        uint16_t* frame = nullptr;
        int32_t exposureLine = -1;
        int32_t exposureStatus = -1;
        bool doLines = false;
        bool skipPoints = false;
        bool useLineMatching = false;
        DefectCorrectionData* data = nullptr;
        defect::CDefectLineByPointMatching* matcher = nullptr;
    };
    // Exposure status given: the rows its rule marks, data made for the call when there are none.
    int32_t CorrectDefectsByExposureStatus(DefectFrameCall& call);
    // No exposure line: the prepared repair list or the map, with the chamfer.
    int32_t CorrectDefectsWithoutExposureLine(const DefectFrameCall& call);
    // An exposure line without status: its row (and the next in pre-offset mode) repaired.
    int32_t CorrectDefectsAtExposureRow(const DefectFrameCall& call);
    // The line matcher over the frame; nothing without one.
    void RunLineMatcher(defect::CDefectLineByPointMatching* matcher, uint16_t* frame) const;
    // The template's pairs, or pairs rebuilt from the working row flags into the working list.
    void WorkingLinePairs(DefectCorrectionData& d, const defect::LinePairEntry*& pairs, uint32_t& count) const;
    // The template's line pairs; null without any.
    static const defect::LinePairEntry* TemplateLinePairs(const DefectCorrectionData& d);
    // Point repair of the frame by map with the given pairs and chamfer length.
    void RepairByDefectMap(uint16_t* frame, const uint8_t* map, const defect::LinePairEntry* pairs, uint32_t count,
                           int32_t chamfer) const;
    // Bad-line repair with these row flags and the template's column flags.
    void RepairBadLines(uint16_t* frame, const DefectCorrectionData& d, const uint8_t* rowFlags) const;
    // Working-map row `row` (and the next with pair) set to 255, the data marked modified.
    void MarkExposureMapRows(DefectCorrectionData& d, int32_t row, bool pair) const;
    // Working row flag of `row` (and the next with pair) set to 255, the data marked modified.
    static void MarkExposureFlagRows(DefectCorrectionData& d, int32_t row, bool pair);

    int32_t productCode_ = 0;
    std::unique_ptr<CalibrationConfig> ownedConfig_;
};
