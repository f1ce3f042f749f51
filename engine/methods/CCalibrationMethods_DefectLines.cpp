// Marking of a frame's own defect lines (exposure line replicated over the readout periods, AEC
// lines) and of the template's lines, into working maps, flags and the line detector. Every line
// index is checked against the frame before anything is written.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "EngineTypes.h"
#include "PortableRecords.h"
#include "engine/methods/CCalibrationMethods.h"
#include "settings/Utilities.h"
#include "engine/defect/DefectLineByPointMatching.h"

using defect::CDefectLineByPointMatching;

namespace {

// The modes in which defect lines run along columns, the same four that ReplicateDefectLine treats
// as columns. A change to one has to be made in the other.
bool ColumnLines(int32_t orientationMode)
{
    return orientationMode == 3 || orientationMode == 5 || orientationMode == 6 || orientationMode == 7;
}

} // namespace

// Repeats one defect line over all readout periods and hands each position to MarkDefectLine. The
// orientation selects rows or columns, the period lengths and the counting direction. An index
// that cannot be placed marks nothing and still returns ErrOk.
int32_t CCalibrationMethods::ReplicateDefectLine(int32_t index, int32_t status, CDefectLineByPointMatching* matcher,
                                                 uint8_t* map, uint8_t* rowFlags, uint8_t* columnFlags)
{
    if (status != 2 && status != 4)
        return ErrOk;
    bool rows = true;
    bool mirrored = false;
    int32_t period = RowPeriod;
    int32_t first = FirstRowPeriod;
    // Modes not listed count rows from the top. Modes 3 and 7 count columns from the far edge and
    // so need their own first period, while 2 and 4 mirror the rows but keep the usual row
    // periods.
    switch (OrientationMode) {
    case 2:
    case 4: mirrored = true; break;
    case 3:
    case 7:
        rows = false;
        period = ColumnPeriod;
        first = FirstColumnPeriodMirrored;
        mirrored = true;
        break;
    case 5:
    case 6:
        rows = false;
        period = ColumnPeriod;
        first = FirstColumnPeriod;
        break;
    default: break;
    }
    const int64_t extent = rows ? Height : Width;
    // An index below 0 is "no line"; an unknown (negative) period or first period marks nothing.
    if (period <= 0 || first < 0 || index < 0 || extent < 1)
        return ErrOk;

    auto mark = [&](int64_t line) {
        if (line < 0 || line >= extent)
            return;
        const int64_t at = mirrored ? extent - 1 - line : line;
        MarkDefectLine(rows, static_cast<int32_t>(at), matcher, map, rowFlags, columnFlags);
    };
    // A shortened first period shifts all later ones. With period 100, first 30 and extent 250,
    // index 50 skips the short period and marks 80 and 180.
    if (first > 0) {
        if (index >= period)
            return ErrOk;
        if (index < first)
            mark(index);
        for (int64_t start = first; start < extent; start += period)
            mark(start + index);
        return ErrOk;
    }
    // For status 2 two successive indices share a line, so 6 and 7 both give 3. The whole line is
    // marked, whichever of the two it was.
    const int32_t k = status == 2 ? index / 2 : index;
    if (k >= period)
        return ErrOk;
    // Every period, the partial last one included.
    for (int64_t line = k; line < extent; line += period)
        mark(line);
    return ErrOk;
}

// Marks one full row or column in whichever targets are given; a null target is skipped. A line
// outside the frame is ignored with ErrOk, so callers can pass indices they have not checked.
int32_t CCalibrationMethods::MarkDefectLine(bool row, int32_t line, CDefectLineByPointMatching* matcher, uint8_t* map,
                                            uint8_t* rowFlags, uint8_t* columnFlags)
{
    if (Width < 1 || Height < 1 || line < 0 || line >= (row ? Height : Width))
        return ErrOk;
    const size_t w = static_cast<size_t>(Width);
    if (map != nullptr) {
        if (row) {
            // A row is contiguous and can be filled in one go; a column needs one write per row, a
            // frame width apart.
            std::memset(map + static_cast<size_t>(line) * w, 255, w);
        } else {
            for (int32_t y = 0; y < Height; ++y)
                map[static_cast<size_t>(y) * w + static_cast<size_t>(line)] = 255;
        }
    }
    if (row && rowFlags != nullptr)
        rowFlags[line] = 255;
    if (!row && columnFlags != nullptr)
        columnFlags[line] = 255;
    if (matcher != nullptr)
        matcher->MarkLine(row, line);
    return ErrOk;
}

// Takes the listed lines as final frame positions, with no mirroring or repetition over periods.
// The orientation only decides whether they are rows or columns.
int32_t CCalibrationMethods::MarkAecLines(const std::vector<uint32_t>* lines, CDefectLineByPointMatching* matcher,
                                          uint8_t* map, uint8_t* rowFlags, uint8_t* columnFlags)
{
    if (lines == nullptr)
        return ErrOk;
    const bool rows = !ColumnLines(OrientationMode);
    for (const uint32_t value : *lines) {
        // Tested before the cast, so that a large unsigned value cannot turn into a negative
        // index. MarkDefectLine then drops values beyond the frame.
        if (value <= static_cast<uint32_t>(INT32_MAX))
            MarkDefectLine(rows, static_cast<int32_t>(value), matcher, map, rowFlags, columnFlags);
    }
    return ErrOk;
}

// Marks the column in the working copies and leaves the template copies alone. Setting Modified
// makes the repairs that test it read the working map. Without usable defect data, or with a
// column outside the frame, nothing happens.
void CCalibrationMethods::MarkAecColumn(int32_t column)
{
    DefectCorrectionData* d = UsableDefectData();
    if (d == nullptr || column < 0 || column >= Width)
        return;
    d->Modified = true;
    d->WorkingColumnFlags[static_cast<size_t>(column)] = 255;
    const size_t w = static_cast<size_t>(Width);
    for (int32_t y = 0; y < Height; ++y)
        d->WorkingMap[static_cast<size_t>(y) * w + static_cast<size_t>(column)] = 255;
}

// Enters the template's bad rows, and its columns where they are not split, into the matcher.
// CorrectDefects passes its loaded data right after clearing the marks.
int32_t CCalibrationMethods::MarkTemplateLines(CDefectLineByPointMatching* matcher, const DefectCorrectionData* data)
{
    if (matcher == nullptr)
        return ErrOk;
    // Without loaded data the lines come from the defect template file, read into a record of the
    // frame size for this call.
    std::unique_ptr<DefectCorrectionData> temporary;
    if (data == nullptr) {
        if (Width < 1 || Height < 1)
            return ErrOk;
        temporary = std::make_unique<DefectCorrectionData>();
        const size_t w = static_cast<size_t>(Width);
        const size_t h = static_cast<size_t>(Height);
        // All flags start at zero, so a template line is marked only if loading has set its flag.
        temporary->TemplateMap.assign(w * h, 0);
        temporary->WorkingMap.assign(w * h, 0);
        temporary->TemplateRowFlags.assign(h, 0);
        temporary->WorkingRowFlags.assign(h, 0);
        temporary->TemplateColumnFlags.assign(w, 0);
        temporary->WorkingColumnFlags.assign(w, 0);
        // The presence of this buffer also decides below that no columns are marked.
        if (SplitColumns)
            temporary->LowerColumnFlags.assign(w, 0);
        temporary->Width = Width;
        temporary->Height = Height;
        std::wstring path;
        const bool named = DefectTemplatePath(&path, false, nullptr) == ErrOk;
        temporary->LoadTemplateFile(named ? path.c_str() : nullptr,
                                    static_cast<int32_t>(Fpd != nullptr ? Fpd->values[0] : 0),
                                    Fpd != nullptr ? StringToWString(Fpd->texts[0]) : std::wstring(), &ImageRect_,
                                    &Config_->NonFullField.NffDummyInFrame, Config_->ChamferingLength, DefectMethod,
                                    SpliceOrientation, SplicePosition, SpliceLineCount);
        // The pointer refers to the temporary record, which lives until the function returns.
        data = temporary.get();
    }
    // Limited by both the flag count and the recorded height, with a negative height taken as 0,
    // so the loop cannot read past the flags.
    const size_t rows = std::min(data->TemplateRowFlags.size(), static_cast<size_t>(std::max(data->Height, 0)));
    for (size_t y = 0; y < rows; ++y) {
        if (data->TemplateRowFlags[y] != 0)
            matcher->MarkLine(true, static_cast<int32_t>(y));
    }
    // Columns are entered only when the record has no separate lower flags; otherwise the matcher
    // receives just the rows.
    if (data->LowerColumnFlags.empty() && data->Width >= 1) {
        const size_t columns = std::min(data->TemplateColumnFlags.size(), static_cast<size_t>(data->Width));
        for (size_t x = 0; x < columns; ++x) {
            if (data->TemplateColumnFlags[x] != 0)
                matcher->MarkLine(false, static_cast<int32_t>(x));
        }
    }
    return ErrOk;
}
