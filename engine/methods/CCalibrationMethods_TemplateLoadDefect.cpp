// Loading of the defect template: the file's checks, the merge of the default subset's factory and
// user-edit maps, the seam marks, the analysis, the copy into the defect data, the line pairs, the
// repair list and the cluster and line objects. The single-file form serves the line marking of a
// frame without loaded data.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "EngineTypes.h"
#include "PortableRecords.h"
#include "engine/defect/DefectLineByPointMatching.h"
#include "engine/methods/CCalibrationMethods.h"
#include "engine/methods/TemplateNames.h"
#include "portable/core/ImageSizeMode.h"
#include "platform/Text.h"
#include "portable/core/PortableResult.h"
#include "settings/ProdManager.h"
#include "settings/Utilities.h"
#include "templates/TemplateFiles.h"

using defect::BuildDefectLists;
using defect::kDefectListSpareEntries;
using vexa_calib_portable::AlgoParams;
using vexa_calib_portable::FpdParams;
using vexa_calib_portable::ToSdkErrorCode;

namespace {

// Repair lists are built only below this many entries.
constexpr uint64_t kMaxRepairEntries = 0x13FFED;

// What a defect file is checked and loaded against.
struct DefectFileRules {
    int32_t width = 0; // the frame (the region)
    int32_t height = 0;
    // Gives the full frame's size and the region's position in it. It is not owned and must
    // outlive the rules.
    const ImageRectInfo* rect = nullptr;
    // A file whose split column flags do not agree with this is refused.
    bool split = false;
    int32_t productCode = 0;
    std::wstring workDir;
    // 0 switches the seam marks off.
    int32_t defectMethod = 0;
    int32_t seamOrientation = 0; // 1 vertical, 2 horizontal
    // Counted from the frame's own first column or row, not the full sensor's; a negative value
    // means no seam.
    int32_t seamPosition = -1;
    int32_t seamCount = 0;
};

// Sets the seam lines of a map of stride `stride` whose frame area starts at (x0, y0): the seam's
// columns in every row of the frame (vertical), or its rows across the frame (horizontal).
void MarkSeam(uint8_t* map, size_t stride, size_t x0, size_t y0, const DefectFileRules& r)
{
    // Without a seam, a defect method or at least one seam line the map stays untouched.
    if (r.seamPosition < 0 || r.defectMethod == 0 || r.seamCount < 1)
        return;
    const auto w = static_cast<size_t>(r.width);
    const auto position = static_cast<size_t>(r.seamPosition);
    const auto count = static_cast<size_t>(r.seamCount);
    // The comparison is strict, so at least one column must remain behind the seam. In a frame 100
    // wide, position 98 with 1 line passes (99 < 100), with 2 lines nothing is marked. The sum is
    // made in 64 bits so that it cannot overflow.
    if (r.seamOrientation == 1 && int64_t{r.seamPosition} + r.seamCount < r.width) {
        // Offsets are taken in the map's own stride. With stride 2000, x0 100, y0 50 and position
        // 300, the first row is marked from byte 50 * 2000 + 100 + 300 = 100400.
        for (size_t y = 0; y < static_cast<size_t>(r.height); ++y)
            std::memset(map + (y0 + y) * stride + x0 + position, 255, count);
    } else if (r.seamOrientation == 2 && int64_t{r.seamPosition} + r.seamCount < r.height) {
        for (size_t y = position; y < position + count; ++y)
            std::memset(map + (y0 + y) * stride + x0, 255, w);
    }
}

// Reads the defect file at path into data (map, flags, working copies): the checks, the default
// maps' merge (DefectKind 0), the seam marks in the file's own coordinates, the chamfer, the
// analysis and the copy of the frame's part. 0, or 15 when the file does not match.
int32_t ReadDefectFile(const std::wstring& path, const DefectFileRules& r, DefectCorrectionData& data,
                       bool* factoryMerged, bool* usereditMerged)
{
    // The steps depend on their order: all changes to the file's map come first, then the
    // analysis, then the copy into data, and last the working copies taken from the result.
    CDefectTemplateFile file;
    if (file.LoadChecked(path, false) != kTemplateOk)
        return ErrFileNotMatch;
    const uint32_t fw = file.GetWidth();
    const uint32_t fh = file.GetHeight();
    const bool regionSize = fw == static_cast<uint32_t>(r.width) && fh == static_cast<uint32_t>(r.height);
    const bool fullSize =
        fw == static_cast<uint32_t>(r.rect->FullWidth) && fh == static_cast<uint32_t>(r.rect->FullHeight);
    // A full-size file is accepted as well as one of the region's size; the region is then cut out
    // of it below.
    if (!(regionSize || fullSize) || (file.GetSplitColumnFlags() != 0) != r.split)
        return ErrFileNotMatch;
    // Nothing has been written to data up to this point, so a file refused so far leaves the
    // record as it was.
    if (!data.Fits(r.width, r.height))
        return ErrFileNotMatch;
    // Emptying the vector is also the signal for the copy below, which reads block 3 only while
    // there are lower flags to fill.
    if (file.GetSplitColumnFlags() == 0) {
        data.LowerColumnFlags.clear();
        data.LowerColumnFlags.shrink_to_fit();
    }

    auto& blocks = file.Blocks();
    // The merge and the marks work directly in the loaded block. The file on disk is not changed,
    // as nothing is saved here.
    uint8_t* map = blocks[0].Data();
    // The frame's area inside the file's map: all of it, or the region of a full-size file.
    const size_t x0 = regionSize ? 0 : static_cast<size_t>(r.rect->RoiX);
    const size_t y0 = regionSize ? 0 : static_cast<size_t>(r.rect->RoiY);
    // Other kinds are skipped because a template that already contains the default maps is saved
    // with a kind of its own.
    if (file.GetDefectKind() == 0)
        CCalibrationMethods::MergeDefaultDefectMaps(map, r.productCode, r.split, fw, fh,
                                                    static_cast<uint32_t>(r.rect->FullWidth),
                                                    static_cast<uint32_t>(r.rect->FullHeight), r.rect->RoiX,
                                                    r.rect->RoiY, r.workDir, factoryMerged, usereditMerged);
    // Marked in the file's coordinates, so that the analysis sees the seam where the frame has it.
    MarkSeam(map, fw, x0, y0, r);
    // The chamfer geometry is the frame's: only a file of the frame's size has it in place.
    if (regionSize)
        CCalibrationMethods::ClearChamfering(data, map);
    // Runs after the last change to the file's map, so that its results take in the merged defects
    // and the seam. The flag blocks are copied only afterwards.
    file.Analyse();

    const auto w = static_cast<size_t>(r.width);
    const auto h = static_cast<size_t>(r.height);
    // Rows are cut one at a time because the strides differ. With fw 2000, x0 100 and y0 50, row 0
    // starts at byte 100100 of the map.
    for (size_t y = 0; y < h; ++y)
        std::memcpy(data.TemplateMap.data() + y * w, map + (y0 + y) * fw + x0, w);
    // Row flags run along the height and column flags along the width, so each is shifted by the
    // offset of its own axis only.
    std::memcpy(data.TemplateRowFlags.data(), blocks[1].Data() + y0, h);
    std::memcpy(data.TemplateColumnFlags.data(), blocks[2].Data() + x0, w);
    if (!data.LowerColumnFlags.empty())
        std::memcpy(data.LowerColumnFlags.data(), blocks[3].Data() + x0, w);
    // Done on the frame's copy too, since the map of a full-size file was not cleared above.
    CCalibrationMethods::ClearChamfering(data, data.TemplateMap.data());
    // The working copies start equal to the template, which is what the unmodified state set below
    // stands for.
    data.WorkingMap = data.TemplateMap;
    data.WorkingRowFlags = data.TemplateRowFlags;
    data.WorkingColumnFlags = data.TemplateColumnFlags;
    data.Modified = false;
    return ErrOk;
}

} // namespace

// Prepares the record, fills it from the file and sets up the correction. A failure after the
// record was created releases it, so no partly loaded defect data remains.
int32_t CCalibrationMethods::LoadDefectTemplate(bool* factoryMerged, bool* usereditMerged, int32_t /*reserved*/,
                                                bool markDefects)
{
    // Cleared before the first return, so the caller reads false even when no file was opened.
    if (factoryMerged != nullptr)
        *factoryMerged = false;
    if (usereditMerged != nullptr)
        *usereditMerged = false;
    if (!Ready)
        return ErrNotBound;
    // Stored before the setup, which reads it to decide whether a repair list is built.
    MarkDefects = markDefects;
    std::wstring path;
    DefectTemplatePath(&path, false, nullptr);
    // A missing file returns here, before the defect data is recreated or released.
    if (!PathExists(path))
        return ErrFileNotExist;

    const DefectConfig& c = Config_->Defect;
    // Line pairs are used only for a frame without split columns.
    const bool linePairs = !SplitColumns && c.EnableDoubleBadLineDefect;
    int32_t code = CreateDefectCorrectionData(linePairs, true);
    if (code != ErrOk)
        return code;
    try {
        DefectFileRules rules;
        rules.width = Width;
        rules.height = Height;
        rules.rect = &ImageRect_;
        rules.split = SplitColumns;
        rules.productCode = static_cast<int32_t>(Fpd->values[FpdParams::kProductNo]);
        rules.workDir = StringToWString(Fpd->texts[0]);
        rules.defectMethod = DefectMethod;
        rules.seamOrientation = SpliceOrientation;
        rules.seamPosition = SplicePosition;
        rules.seamCount = SpliceLineCount;
        // The setup works on the maps read here, so it runs only after a successful read.
        code = ReadDefectFile(path, rules, *Defect, factoryMerged, usereditMerged);
        if (code == ErrOk)
            code = SetUpDefectCorrection(path);
    } catch (...) {
        code = ErrFailed;
    }
    if (code != ErrOk) {
        ReleaseDefectData();
        // A default map may have been merged before a later step failed; the flags must not report
        // it once the data is gone.
        if (factoryMerged != nullptr)
            *factoryMerged = false;
        if (usereditMerged != nullptr)
            *usereditMerged = false;
        // Positive codes other than ErrFailed pass through. Zero cannot arrive here, while
        // ErrFailed and negative codes become ErrFileNotMatch.
        return code > 0 && code != ErrFailed ? code : ErrFileNotMatch;
    }
    return ErrOk;
}

// Chooses one way of correcting: the library, then clusters, then the repair list. The line
// detector is set up after any of them.
int32_t CCalibrationMethods::SetUpDefectCorrection(const std::wstring& path)
{
    DefectCorrectionData& d = *Defect;
    const DefectConfig& c = Config_->Defect;
    const int32_t chamfer = Config_->ChamferingLength;
    uint64_t count = static_cast<uint64_t>(
        std::count_if(d.TemplateMap.begin(), d.TemplateMap.end(), [](uint8_t v) { return v != 0; }));
    // Adds room for the chamfer: a length of 10 adds 10 * 11 = 110 entries. The sum counts both
    // for the minimum test and for the list's capacity.
    if (chamfer >= 1)
        count += uint64_t{static_cast<uint32_t>(chamfer)} * (static_cast<uint32_t>(chamfer) + 1);
    // The pairs are built whichever way is chosen below; the total is 0 when the record holds
    // none.
    const uint64_t lineTotal = d.LinePairs.empty() ? 0 : d.BuildTemplateLinePairs();

    if (c.EnableDoDefectByLibrary && Library != nullptr && Library->IsLoaded()) {
        AlgoParams params{};
        FillLibraryParams(&params);
        // Kept in a named variable because params stores only the pointer, and the text must live
        // until the library call returns.
        const std::string text = platform::WideToUtf8(path);
        // The record's text (its first field) is the template path here.
        params.workDirectory = text.c_str();
        const int32_t r = ToSdkErrorCode(Library->DefectCorrectionInit(params));
        if (r != ErrOk)
            return r;
    } else if (DefectMethod >= 1) {
        // Clusters are required for this method, so a failure here fails the whole load, unlike
        // the repair list below.
        if (!SetUpDefectClusters())
            return ErrFileNotMatch;
    } else if (MarkDefects && count >= RepairList.minimumCount && count + lineTotal < kMaxRepairEntries) {
        // The list is optional. If it cannot be built or memory runs out it is cleared and loading
        // goes on; other exceptions reach the caller's handler.
        try {
            // For 610 counted entries and 40 from line pairs the capacity is 650 plus the spare
            // ones. The limit tested before keeps the sum well inside 32 bits.
            RepairList.capacity = static_cast<uint32_t>(count + lineTotal) + kDefectListSpareEntries;
            if (!BuildDefectLists(RepairList, d.TemplateMap.data(), d.LinePairs.data(), d.LinePairCount,
                                  d.Geometry(chamfer)))
                RepairList.Clear();
        } catch (const std::bad_alloc&) {
            RepairList.Clear();
        }
        // Called for a cleared list as well as for a built one, since both replace the earlier
        // content.
        NoteRepairListChange();
    }
    if (!SetUpLineDetector())
        return ErrFileNotMatch;
    return ErrOk;
}

// Adds the two default maps to the given map by OR, so defects are only added and none removed.
// Each map stands alone: one that is missing or does not match is skipped and the other is still
// tried.
void CCalibrationMethods::MergeDefaultDefectMaps(uint8_t* map, int32_t productCode, bool split, uint32_t mapWidth,
                                                 uint32_t mapHeight, uint32_t fullWidth, uint32_t fullHeight, int32_t x,
                                                 int32_t y, const std::wstring& workDir, bool* factoryMerged,
                                                 bool* usereditMerged)
{
    if (map == nullptr)
        return;
    // With a map of the full size the position is ignored; otherwise x and y place the map inside
    // the full frame.
    const bool wholeFrame = mapWidth == fullWidth && mapHeight == fullHeight;
    // A region that leaves the full frame reads nothing of the maps.
    if (!wholeFrame && (x < 0 || y < 0 || uint64_t{static_cast<uint32_t>(x)} + mapWidth > fullWidth ||
                        uint64_t{static_cast<uint32_t>(y)} + mapHeight > fullHeight))
        return;
    const struct {
        const wchar_t* kind;
        bool* merged;
    } kinds[] = {{L"factory", factoryMerged}, {L"useredit", usereditMerged}};
    for (const auto& k : kinds) {
        CDefectTemplateFile file;
        // The default maps are looked up by the full size, even when only a region is being
        // merged.
        const std::wstring path =
            template_names::DefaultDefectMapPath(workDir, k.kind, productCode, fullWidth, fullHeight);
        if (file.LoadChecked(path, false) != kTemplateOk || file.GetWidth() != fullWidth ||
            file.GetHeight() != fullHeight || (file.GetSplitColumnFlags() != 0) != split ||
            file.Blocks()[0].Size() < uint64_t{mapWidth} * mapHeight)
            continue;
        const uint8_t* source = file.Blocks()[0].Data();
        if (wholeFrame) {
            const size_t n = size_t{mapWidth} * mapHeight;
            for (size_t i = 0; i < n; ++i)
                map[i] |= source[i];
        } else {
            // The target advances by its own width and the source by the full width. With x 100, y
            // 50 and a full width of 2000, target row 0 reads from byte 100100 of the source.
            for (size_t row = 0; row < mapHeight; ++row) {
                uint8_t* to = map + row * mapWidth;
                const uint8_t* from = source + (static_cast<size_t>(y) + row) * fullWidth + static_cast<size_t>(x);
                for (size_t col = 0; col < mapWidth; ++col)
                    to[col] |= from[col];
            }
        }
        // Set once a matching map was applied, even if it added no new defect. It is never set to
        // false here, so the caller clears it beforehand.
        if (k.merged != nullptr)
            *k.merged = true;
    }
}

int32_t CCalibrationMethods::UpdateAecInfo(const std::string& text)
{
    // Without defect correction by a loaded library there is nothing to update, and that counts as
    // success.
    if (!Config_->Defect.EnableDoDefectByLibrary || Library == nullptr || !Library->IsLoaded())
        return ErrOk;
    return ToSdkErrorCode(Library->DefectCorrectionUpdateAecInfo(text));
}

// Fills this record from a file when one matches. Otherwise it marks only the seam in the record's
// own map, so that a frame without a template still has its seam handled.
void DefectCorrectionData::LoadTemplateFile(const wchar_t* path, int32_t productCode, const std::wstring& workDir,
                                            const ImageRectInfo* rect, const MarginRect* margins, int32_t chamferLength,
                                            int32_t defectMethod, int32_t seamOrientation, int32_t seamPosition,
                                            int32_t seamCount)
{
    if (rect == nullptr || !Fits(Width, Height))
        return;
    // Set before the file is read, because the reading passes this record on to the chamfer
    // clearing.
    Margins = margins;
    ChamferLength = chamferLength;
    DefectFileRules rules;
    rules.width = Width;
    rules.height = Height;
    rules.rect = rect;
    // The record's own layout decides which kind of file is accepted. Taken before the read, which
    // may empty these flags.
    rules.split = !LowerColumnFlags.empty();
    rules.productCode = productCode;
    rules.workDir = workDir;
    rules.defectMethod = defectMethod;
    rules.seamOrientation = seamOrientation;
    rules.seamPosition = seamPosition;
    rules.seamCount = seamCount;

    bool loaded = false;
    if (path != nullptr && PathExists(path))
        loaded = ReadDefectFile(path, rules, *this, nullptr, nullptr) == ErrOk;
    // Reached with no path, a missing file or one that does not match; marks already in the record
    // are kept and the seam is added to them.
    if (!loaded && seamPosition >= 0 && defectMethod != 0) {
        // The record's own map and flags take the seam lines.
        MarkSeam(TemplateMap.data(), static_cast<size_t>(Width), 0, 0, rules);
        // The same strict bound as in the map marking, so that the flags are set only where the
        // map was marked too.
        if (int64_t{seamPosition} + seamCount < (seamOrientation == 1 ? Width : Height) && seamCount >= 1) {
            std::vector<uint8_t>& flags = seamOrientation == 1 ? TemplateColumnFlags : TemplateRowFlags;
            if (seamOrientation == 1 || seamOrientation == 2)
                std::fill_n(flags.begin() + seamPosition, seamCount, uint8_t{255});
        }
        WorkingMap = TemplateMap;
        WorkingRowFlags = TemplateRowFlags;
        WorkingColumnFlags = TemplateColumnFlags;
    }
    // Only the working flags are cleared; the template flags keep their lines.
    if (defectMethod != 0) {
        std::fill(WorkingRowFlags.begin(), WorkingRowFlags.end(), uint8_t{0});
        std::fill(WorkingColumnFlags.begin(), WorkingColumnFlags.end(), uint8_t{0});
    }
    // Comes last, after the template map has its final content from either the file or the seam
    // marks.
    if (!LinePairs.empty())
        BuildTemplateLinePairs();
}

// Merges the default maps into a template file and saves the result under a new name. On success
// path names the saved file; when nothing is saved it keeps its value.
int32_t CCalibrationMethods::MergeDefectTemplates(std::wstring& path, const std::wstring& workDir,
                                                  uint32_t* defectCount, bool* factoryMerged, bool* usereditMerged)
{
    bool factory = false;
    bool useredit = false;
    uint32_t count = 0;
    // Every exit goes through this, so the outputs are written on failure too. It captures by
    // reference and therefore reports the values as they stand at that moment.
    const auto report = [&](int32_t code) {
        if (defectCount != nullptr)
            *defectCount = count;
        if (factoryMerged != nullptr)
            *factoryMerged = factory;
        if (usereditMerged != nullptr)
            *usereditMerged = useredit;
        return code;
    };
    CDefectTemplateFile file;
    if (file.LoadChecked(path, false) != kTemplateOk)
        return report(ErrFileNotExist);
    if (file.GetDefectKind() != 0) {
        // Already merged: counted, not merged again.
        file.Analyse();
        count = file.GetDefectPixelCount();
        return report(ErrOk);
    }

    const uint32_t width = file.GetWidth();
    const uint32_t height = file.GetHeight();
    // Without a position in its name, the file is taken to cover the full frame.
    uint32_t fullWidth = width;
    uint32_t fullHeight = height;
    int32_t x = 0;
    int32_t y = 0;
    // The region's position comes from the file's own name, never from a directory of the path.
    const std::string name = platform::WideToUtf8(FileNameOfPath(path));
    // Skips at least one character up to the first L, then reads two numbers: abcL100T50 gives x
    // 100 and y 50. The skipped text does not count, so a full match returns 2. If only x is read,
    // the map still has the full size and the merge ignores the position.
    if (std::sscanf(name.c_str(), "%*[^L]L%dT%d", &x, &y) == 2) {
        const CFpdProdManager products;
        const ProdInfo* product = products.FindProduct(file.GetProductCode());
        if (product == nullptr)
            return report(ErrPortableOther);
        // The full size comes from the product's image size and the file's binning mode, since the
        // file itself holds only the region's size.
        vexa_calib_portable::SizeParams size;
        size[vexa_calib_portable::SizeParams::kFullImageWidth] = product->Width;
        size[vexa_calib_portable::SizeParams::kFullImageHeight] = product->Height;
        size[vexa_calib_portable::SizeParams::kBinningMode] = file.GetBinningMode();
        vexa_calib_portable::ImageSizeMode geometry;
        geometry.Init(&size, true, true, true);
        if (geometry.GetMode() != vexa_calib_portable::kSizeModeFull &&
            geometry.GetMode() != vexa_calib_portable::kSizeModeBinning)
            return report(ErrPortableOther);
        fullWidth = geometry.GetWidth();
        fullHeight = geometry.GetHeight();
        // The signs are tested before the casts, and the sums are made in 64 bits. A region may
        // end exactly at the edge: x 100 with width 1000 fits a full width of 1100.
        if (x < 0 || y < 0 || uint64_t{static_cast<uint32_t>(x)} + width > fullWidth ||
            uint64_t{static_cast<uint32_t>(y)} + height > fullHeight)
            return report(ErrPortableOther);
    }

    MergeDefaultDefectMaps(file.Blocks()[0].Data(), file.GetProductCode(), file.GetSplitColumnFlags() != 0, width,
                           height, fullWidth, fullHeight, x, y, workDir, &factory, &useredit);
    // Nothing was added and saving anyway is off, so the defects are only counted and the caller
    // keeps the original path.
    if (!Config_->Defect.EnableSaveMergedAnyway && !factory && !useredit) {
        file.Analyse();
        count = file.GetDefectPixelCount();
        return report(ErrOk);
    }
    // A merged template is never merged again.
    file.SetDefectKind(CDefectTemplateFile::kMergedDefectKind);
    const std::wstring merged = template_names::MergedDefectPath(workDir, file.GetProductCode(), width, height);
    if (file.Save(merged, Config_->Defect.EnableSaveMergedCurrently) != kTemplateOk) {
        // The merge exists only in memory when saving fails, so it is reported as not done.
        factory = false;
        useredit = false;
        return report(ErrPortableOther);
    }
    // Changed only after the save succeeded, so path does not point to a file that was not
    // written.
    path = merged;
    count = file.GetDefectPixelCount();
    return report(ErrOk);
}
