// The end of a defect search: where the template goes, the merges with the other defect templates,
// the backup of the previous file, the save and the report beside it.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/calibration/CCalibration.h"
#include "engine/calibration/DefectSearchRun.h"
#include "engine/calibration/OperationStep.h"
#include "generation/finddefect/DefectReport.h"
#include "platform/AtomicFile.h"
#include "platform/Text.h"
#include "portable/core/TemplateKinds.h"
#include "settings/Utilities.h"
#include "templates/TemplateFiles.h"

using finddefect::DefectReportRecord;
using finddefect::WriteDefectReport;
using vexa_calib_portable::FpdParams;
using vexa_calib_portable::ToSdkErrorCode;

namespace {

// These numbers serve both as the variant of a path query and as run.DefectKind, which is passed
// to pathOf as it is, so the two uses must keep one numbering.
constexpr uint32_t kVariantPlain = 0;
constexpr uint32_t kVariantFactory = 3;
constexpr uint32_t kVariantUserEdit = 4;
constexpr uint32_t kVariantLive = 5;
constexpr uint32_t kVariantLiveSequence = 8;

// The path without the extension of its last component (a name without one stays whole).
std::string WithoutExtension(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    // A dot before the last separator belongs to a directory: "a.b/defect" stays whole, while
    // "a.b/defect.x" becomes "a.b/defect".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path;
    return path.substr(0, dot);
}

// map |= the map of file, both width x height.
void OrMap(uint8_t* map, const CDefectTemplateFile& file, size_t pixels)
{
    // Block 0 is read for pixels bytes without a size test here; both callers compare the file's
    // width and height first.
    const uint8_t* other = file.Blocks()[0].Data();
    for (size_t i = 0; i < pixels; ++i)
        map[i] |= other[i];
}

} // namespace

// Turns the maps of the run into the template on disk. The order is fixed: target path, merge with
// an existing template, header and data, merges with other variants, library pass, backup, save,
// report. A failure throws StepFailure, so the steps after it do not run, but files already
// written stay.
void CCalibration::SaveDefectTemplate(DefectSearchRun& run)
{
    const size_t pixels = static_cast<size_t>(run.Width) * static_cast<size_t>(run.Height);
    const auto matches = [&run](const CDefectTemplateFile& file) {
        return file.GetWidth() == run.Width && file.GetHeight() == run.Height;
    };
    const auto fail = [](int code) { throw StepFailure(code); };

    // Without a portable core (no correction prepared yet) it is set up as a preparation does.
    if (!Portable || Portable->GetImageSizeMode() == nullptr) {
        // pathOf below goes through Portable, so it has to be set up before the first path is
        // asked for.
        const int r = PrepareImageCalibration(vexa_calib_portable::ApplyOptions{});
        if (r != ErrOk)
            fail(r);
    }
    // A write target forbids the fallback, so the path is that of the variant asked for; the
    // templates read for a merge are looked up with the fallback allowed. A failed query throws.
    const auto pathOf = [&](uint32_t variant, bool writeTarget) {
        std::string text;
        vexa_calib_portable::TemplatePathQuery query;
        query.result = &text;
        query.kind = vexa_calib_portable::kTemplateDefect;
        query.defect_variant = variant;
        query.no_fallback = writeTarget ? 1 : 0;
        const int r = ToSdkErrorCode(Portable->GetTemplatePath(&query, nullptr));
        if (r != ErrOk)
            fail(r);
        return text;
    };
    run.Path = pathOf(run.DefectKind, true);
    uint8_t* map = run.Set.Map();
    // Has to come before SetData, which takes the map into the file, or the chamfer fill would be
    // missing from the template.
    if (Config.ChamferingLength > 0)
        Methods->FillChamfering8(map);

    CDefectTemplateFile& file = run.Template;
    bool headerLoaded = false;
    // After a factory gain, a template already at the target is loaded into run.Template and its
    // defects are added to the new map. Its header is kept, which is why headerLoaded skips the
    // header fields below, and the result goes to the plain path as a merged template.
    if (Config.Defect.EnableFindDefectAfterFactoryGain && GenerationCopy &&
        GenerationCopy->gain_type == vexa_calib_portable::kGainTypeFactory &&
        PathExists(platform::Utf8ToWide(run.Path))) {
        // An existing file that does not load or has another size ends the run; the merges further
        // down skip such a file instead.
        if (file.LoadChecked(platform::Utf8ToWide(run.Path), true) != 0 || !matches(file))
            fail(ErrFailed);
        OrMap(map, file, pixels);
        run.Path = pathOf(kVariantPlain, true);
        run.DefectKind = CDefectTemplateFile::kMergedDefectKind;
        headerLoaded = true;
    }
    if (!headerLoaded) {
        SetHostHeaderFields(file);
        file.SetSplitColumnFlags(GetParam(HostParamId::NoDoubleBadLine, 0) != 0 ? 1 : 0);
        file.SetBadLinePercent(static_cast<uint8_t>(ModeValues.MaxBadPointsInLinePercent));
        file.SetByGainFrames(run.ByGainFrames ? 1 : 0);
    }
    file.SetDefectKind(static_cast<uint8_t>(run.DefectKind));
    // SetData takes 16-bit sizes: without the test a width of 65536 would be cut to 0.
    if (run.Width > 0xFFFF || run.Height > 0xFFFF ||
        file.SetData(static_cast<uint16_t>(run.Width), static_cast<uint16_t>(run.Height), map, run.Set.RowFlags.data(),
                     run.Set.ColumnFlags.data(), run.Set.BottomFlags()) != 0)
        fail(ErrFailed);

    if (!HasFreeSpaceFor(kDefectSearchMinFreeMB))
        fail(ErrStorage);

    const bool atBt = Fpd && Fpd->flags[FpdParams::kFactoryAtBt] != 0;
    std::vector<uint32_t> variants;
    bool clearMap = false;
    // Chooses the templates to merge in. An empty list means one save under the run's own path. At
    // BT a factory run adds a plain template only when none exists yet, and then fills a cleared
    // map with the user's edits alone.
    switch (run.DefectKind) {
    case kVariantFactory:
        if (!atBt)
            variants = {kVariantUserEdit, kVariantLive};
        else if (!PathExists(platform::Utf8ToWide(pathOf(kVariantPlain, true))))
            variants = {kVariantUserEdit}, clearMap = true;
        break;
    case kVariantLive: variants = {kVariantUserEdit, kVariantFactory}; break;
    case kVariantLiveSequence: variants = {kVariantUserEdit}; break;
    default: break;
    }
    if (!variants.empty()) {
        // The run's own variant is saved before any merge. The same file object then becomes the
        // merged template, so one search leaves two files.
        const uint32_t saved = file.Save(platform::Utf8ToWide(run.Path), true);
        if (saved != 0)
            fail(static_cast<int>(saved));
        // Points into the file's own block, so what is merged below changes the template directly
        // while the run's map keeps the search result until the copy back.
        uint8_t* merged = file.Blocks()[0].Data();
        if (clearMap)
            std::fill_n(merged, pixels, uint8_t{0});
        for (const uint32_t variant : variants) {
            CDefectTemplateFile other;
            // A template that is absent, does not load or has another size is skipped, and the
            // merge goes on with the others.
            if (other.LoadChecked(platform::Utf8ToWide(pathOf(variant, false)), false) == 0 && matches(other))
                OrMap(merged, other, pixels);
        }
        run.Path = pathOf(kVariantPlain, true);
        run.DefectKind = CDefectTemplateFile::kMergedDefectKind;
        file.SetDefectKind(static_cast<uint8_t>(run.DefectKind));
    }

    if (Library && Library->IsLoaded()) {
        file.Analyse();
        vexa_calib_portable::AlgoParams params{};
        Methods->FillLibraryParams(&params);
        const std::string workDirectory = platform::WideToUtf8(WorkDirectory);
        params.workDirectory = workDirectory.c_str();
        // Borrowed like workDirectory. run.Path has its final value by now and must not change
        // before the call returns.
        params.extraText = run.Path.c_str();
        const int r = ToSdkErrorCode(Library->ShortBadLineDetect(file.Blocks()[0].Data(), params));
        if (r != ErrOk)
            fail(r);
    }

    // The previous template goes to "<path>.bak" whole, or the run ends before anything is written.
    const std::string backup = run.Path + ".bak";
    std::string previous;
    const platform::FileRead read = platform::ReadWholeFile(run.Path, &previous);
    // When the read neither succeeded nor failed there is nothing to back up: the save goes on,
    // and the report later has no earlier map to compare with.
    const bool backupMade = read == platform::FileRead::Read;
    if (read == platform::FileRead::Failed ||
        (backupMade && !platform::WriteFileAtomically(backup, previous.data(), previous.size()))) {
        Log.alarm("Failed to backup the old defect template!");
        fail(ErrStorage);
    }

    const uint32_t saved = file.Save(platform::Utf8ToWide(run.Path), true);
    if (saved != 0) {
        Log.alarm("Failed to save the template file '%s'(%d)!", run.Path.c_str(), static_cast<int>(saved));
        fail(static_cast<int>(saved));
    }
    const std::vector<CDataBlock>& blocks = file.Blocks();
    // The merges and the library pass changed the file's blocks and not the run's set. Copying
    // them back makes the report below describe what was saved. The blocks are the map, the row
    // flags, the column flags and, with split columns, the bottom column flags.
    std::copy_n(blocks[0].Data(), pixels, map);
    std::copy_n(blocks[1].Data(), run.Set.RowFlags.size(), run.Set.RowFlags.data());
    std::copy_n(blocks[2].Data(), run.Set.ColumnFlags.size(), run.Set.ColumnFlags.data());
    if (run.Set.BottomFlags() != nullptr)
        std::copy_n(blocks[3].Data(), run.Set.BottomColumnFlags.size(), run.Set.BottomFlags());

    // The record holds plain pointers into the run's set, into TemplateDirectory and perhaps into
    // the previous template; all of them must live until WriteDefectReport returns.
    DefectReportRecord report;
    const MarginRect& info = Config.NonFullField.NFFInfoDummy;
    report.top = info.Top;
    report.left = info.Left;
    report.right = info.Right;
    report.bottom = info.Bottom;
    report.width = run.Width;
    report.height = run.Height;
    report.templateDirectory = TemplateDirectory.c_str();
    report.defectMap = map;
    report.rowFlags = run.Set.RowFlags.data();
    report.columnFlags = run.Set.ColumnFlags.data();
    report.bottomColumnFlags = run.Set.BottomFlags();
    const bool details = Config.Defect.EnableDefectDetailCoordinates;
    // Compared only with a backup that loads whole at the frame's size.
    CDefectTemplateFile before;
    if (details && backupMade && before.LoadChecked(platform::Utf8ToWide(backup), true) == 0 && matches(before)) {
        const std::vector<CDataBlock>& old = before.Blocks();
        report.refDefectMap = old[0].Data();
        report.refRowFlags = old[1].Data();
        report.refColumnFlags = old[2].Data();
        // The fourth block of the previous template is used only when its own header says the
        // columns are split, whatever this run has.
        report.refBottomColumnFlags = before.GetSplitColumnFlags() != 0 ? old[3].Data() : nullptr;
    }
    report.writeLists = details;
    // A template "x/defect.ext" gives report names that begin with "x/defect".
    report.pathPrefix = WithoutExtension(run.Path);
    if (Config.Defect.EnableDefectInfoIncludeSN)
        report.serialNumber = GetProductSerialText();
    report.splitMode = run.MiddleRows ? 1 : 0;
    // The template is already on disk here; a failed report still makes the whole run return
    // ErrFailed.
    if (!WriteDefectReport(&report, false))
        fail(ErrFailed);
}
