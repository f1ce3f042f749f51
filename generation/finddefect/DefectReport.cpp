/*
 * Summarises a defect map and its flagged rows and columns as text, and on request lists the
 * defects and what is new against a reference map. The map is copied into a padded work map,
 * flagged lines are counted and erased from it, and the remaining defective pixels are classed by
 * how crowded their surroundings are. That order matters, since pixels of a line left in place
 * would count as points. Up to three files follow in sequence, and the first failed write ends the
 * run with false, leaving earlier files in place.
 */
#include "generation/finddefect/DefectReport.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/AtomicFile.h"

namespace finddefect {

namespace {

// Map entry that marks a pixel as good beside 0.
constexpr uint8_t kGoodMark = 127;

bool Defective(uint8_t v)
{
    return v != 0 && v != kGoodMark;
}

// A null array or an index outside the range answers false, so callers may probe rows near the
// middle of a very small frame.
bool Flagged(const uint8_t* flags, int32_t n, int32_t i)
{
    return flags != nullptr && i >= 0 && i < n && flags[i];
}

void Appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Appendf(std::string& out, const char* format, ...)
{
    // vsnprintf returns the length it wanted to write, which can exceed the buffer; the minimum
    // limits the append to the 259 characters that are really there.
    char line[260];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0) {
        out.append(line, std::min<size_t>(static_cast<size_t>(n), sizeof line - 1));
    }
}

bool WriteText(const std::string& path, const std::string& text)
{
    return platform::WriteFileAtomically(path, text.data(), text.size());
}

struct LineCounts {
    int32_t single = 0;
    int32_t twin = 0;
    int32_t triple = 0;
    int32_t lines = 0;
};

// Classifies the runs of flagged lines 0 ... n - 1 and the gap between a run and the flagged line
// before it; clear(i) runs for every flagged line.
template <class Clear>
void CountLines(const uint8_t* flags, int32_t n, LineCounts& counts, int32_t& minGap, Clear&& clear)
{
    int32_t previous = -1;
    for (int32_t i = 0; i < n; ++i) {
        if (!flags[i]) {
            continue;
        }
        // Only the first line of a run classifies it. The comparisons with n - 1 and n - 2 come
        // before the look ahead, which keeps the reads inside the array.
        if (i == 0 || !flags[i - 1]) {
            if (i == n - 1 || !flags[i + 1]) {
                ++counts.single;
            } else if (i == n - 2 || !flags[i + 2]) {
                ++counts.twin;
            } else {
                ++counts.triple;
            }
            if (previous >= 0) {
                minGap = std::min(minGap, i - previous);
            }
        }
        ++counts.lines;
        clear(i);
        previous = i;
    }
}

void AppendLineList(std::string& out, const uint8_t* flags, int32_t n)
{
    for (int32_t i = 0; flags != nullptr && i < n; ++i) {
        if (flags[i]) {
            Appendf(out, "%d\r\n", i);
        }
    }
}

// Lines flagged in flags and not in reference (none unless both are given).
std::vector<int32_t> AddedLines(const uint8_t* flags, const uint8_t* reference, int32_t n)
{
    // Without a reference there is nothing to compare with, so the result is empty instead of
    // listing every flagged line as new.
    std::vector<int32_t> added;
    for (int32_t i = 0; flags != nullptr && reference != nullptr && i < n; ++i) {
        if (flags[i] && !reference[i]) {
            added.push_back(i);
        }
    }
    return added;
}

void AppendAdded(std::string& out, const char* countLine, const std::vector<int32_t>& lines)
{
    // The caller's text serves as the format and must hold exactly one %d for the count.
    Appendf(out, countLine, static_cast<int>(lines.size()));
    for (int32_t i : lines) {
        Appendf(out, "%d\r\n", i);
    }
}

} // namespace

bool WriteDefectReport(const DefectReportRecord* record, bool fullName)
{
    if (record == nullptr || record->defectMap == nullptr || record->width < 1 || record->height < 1) {
        return false;
    }
    const DefectReportRecord& r = *record;
    const int32_t w = r.width;
    const int32_t h = r.height;
    // With an odd height the extra row belongs to the bottom half: 5 rows split into 0 to 1 and 2
    // to 4.
    const int32_t half = h / 2;
    const size_t pw = static_cast<size_t>(w) + 2;
    // Work maps with a one-pixel frame of zeros: A the map, B its pixels of class 7 and 8.
    std::vector<uint8_t> a(pw * (static_cast<size_t>(h) + 2), 0);
    std::vector<uint8_t> b(a.size(), 0);
    // Adding 1 to each coordinate makes -1 valid, so a 3 x 3 look around an edge pixel needs no
    // bounds test. For w = 4 the padded width is 6, which puts (0, 0) at 7 and (-1, -1) at 0.
    const auto at = [pw](int32_t y, int32_t x) {
        return (static_cast<size_t>(y) + 1) * pw + static_cast<size_t>(x) + 1;
    };
    for (int32_t y = 0; y < h; ++y) {
        std::copy_n(r.defectMap + static_cast<size_t>(y) * w, w, a.begin() + static_cast<ptrdiff_t>(at(y, 0)));
    }

    LineCounts rows;
    LineCounts columns;
    LineCounts bottomColumns;
    int32_t minGapRows = h;
    int32_t minGapColumns = w;
    if (r.rowFlags != nullptr) {
        CountLines(r.rowFlags, h, rows, minGapRows, [&](int32_t y) { std::fill_n(a.begin() + at(y, 0), w, 0); });
        // A flagged row two away from the middle adds one to the triple count, once even if both
        // are flagged, and leaves the line count alone. For h = 100 these are rows 48 and 52.
        if (r.splitMode == 1 && (Flagged(r.rowFlags, h, half - 2) || Flagged(r.rowFlags, h, half + 2))) {
            ++rows.triple;
        }
    }
    const auto clearColumn = [&](int32_t x, int32_t y0, int32_t y1) {
        for (int32_t y = y0; y < y1; ++y) {
            a[at(y, x)] = 0;
        }
    };
    if (r.columnFlags != nullptr) {
        // When the bottom half has its own flags, the top flags erase only the rows above the
        // middle.
        const int32_t end = r.bottomColumnFlags != nullptr ? half : h;
        CountLines(r.columnFlags, w, columns, minGapColumns, [&](int32_t x) { clearColumn(x, 0, end); });
        // Both halves lower the same minimum gap, but a gap is never measured between a top line
        // and a bottom line.
        if (r.bottomColumnFlags != nullptr) {
            CountLines(r.bottomColumnFlags, w, bottomColumns, minGapColumns,
                       [&](int32_t x) { clearColumn(x, half, h); });
        }
    }

    // The area of the point statistics and lists.
    const int32_t y0 = std::max(r.top, 0);
    const int32_t y1 = h - std::max(r.bottom, 0);
    const int32_t x0 = std::max(r.left, 0);
    const int32_t x1 = w - std::max(r.right, 0);
    int32_t points = 0;
    int32_t fullClass[9] = {};
    int32_t metaClass[9] = {};
    // The count includes the centre pixel, so a pixel that itself passes the test yields 1 to 9.
    const auto neighbours = [&](const std::vector<uint8_t>& m, int32_t y, int32_t x, bool (*counts)(uint8_t)) {
        int32_t n = 0;
        for (int32_t dy = -1; dy <= 1; ++dy) {
            for (int32_t dx = -1; dx <= 1; ++dx) {
                n += counts(m[at(y + dy, x + dx)]) ? 1 : 0;
            }
        }
        return n;
    };
    for (int32_t y = y0; y < y1; ++y) {
        for (int32_t x = x0; x < x1; ++x) {
            if (!Defective(a[at(y, x)])) {
                continue;
            }
            const int32_t n = neighbours(a, y, x, Defective);
            ++points;
            // Subtracting the pixel itself gives the class: a lone defect is class 0 and the
            // middle of a solid 3 x 3 block is class 8. Neighbours outside the area still count,
            // because the work map covers the whole frame.
            ++fullClass[n - 1];
            if (n >= 8) {
                b[at(y, x)] = 255;
            }
        }
    }
    // This needs its own pass, since the marks below and to the right of a pixel must be complete
    // before they are counted.
    for (int32_t y = y0; y < y1; ++y) {
        for (int32_t x = x0; x < x1; ++x) {
            if (b[at(y, x)] == 0) {
                continue;
            }
            const int32_t m = neighbours(b, y, x, [](uint8_t v) { return v != 0; });
            // A mark with no marked neighbour is left out, which is why the printed classes start
            // at 1. Two adjacent marks add 2 to class 1.
            if (m > 1) {
                ++metaClass[m - 1];
            }
        }
    }

    std::string text;
    for (int i = 0; i <= 8; ++i) {
        Appendf(text, "Full Class%d:\t%d\r\n", i, fullClass[i]);
    }
    for (int i = 1; i <= 8; ++i) {
        Appendf(text, "Meta7+8 Class%d:\t%d\r\n", i, metaClass[i]);
    }
    Appendf(text, "Single Horizontal Defect Lines:\t%d\r\n", rows.single);
    Appendf(text, "Single Vertical Defect Lines:\t%d\r\n", columns.single + bottomColumns.single);
    Appendf(text, "Double Horizontal Defect Lines:\t%d\r\n", rows.twin);
    Appendf(text, "Double Vertical Defect Lines:\t%d\r\n", columns.twin + bottomColumns.twin);
    Appendf(text, "Triple Horizontal or Vertical Defect Lines:\t%d\r\n",
            rows.triple + columns.triple + bottomColumns.triple);
    Appendf(text, "Min Gap Between Horizontal Defect Lines/Line Pairs:\t%d\r\n", minGapRows);
    Appendf(text, "Min Gap Between Vertical Defect Lines/Line Pairs:\t%d\r\n", minGapColumns);
    if (!r.serialNumber.empty()) {
        text += "\r\nSN:\t" + r.serialNumber + "\r\n";
    }
    if (!WriteText(r.pathPrefix + (fullName ? "defect.txt" : ".txt"), text)) {
        return false;
    }
    if (!r.writeLists) {
        return true;
    }

    std::string xy;
    Appendf(xy, "Count of defect points in format 'row_id,column_id': %d\r\n", points);
    // The same area and test as in the statistics keep the list in step with the count printed
    // above it. Coordinates refer to the full frame, not to the area.
    for (int32_t y = y0; y < y1; ++y) {
        for (int32_t x = x0; x < x1; ++x) {
            if (Defective(a[at(y, x)])) {
                Appendf(xy, "%d,%d\r\n", y, x);
            }
        }
    }
    Appendf(xy, "Count of defect rows in format 'row_id': %d\r\n", rows.lines);
    AppendLineList(xy, r.rowFlags, h);
    if (r.bottomColumnFlags == nullptr) {
        Appendf(xy, "Count of defect columns in format 'column_id': %d\r\n", columns.lines);
        AppendLineList(xy, r.columnFlags, w);
    } else {
        Appendf(xy, "Count of defect columns(top) in format 'column_id': %d\r\n", columns.lines);
        AppendLineList(xy, r.columnFlags, w);
        Appendf(xy, "Count of defect columns(bottom) in format 'column_id': %d\r\n", bottomColumns.lines);
        AppendLineList(xy, r.bottomColumnFlags, w);
    }
    if (!WriteText(r.pathPrefix + ".xy", xy)) {
        return false;
    }

    // The previous map without its own lines, then what the new map adds to it.
    std::vector<std::pair<int32_t, int32_t>> addedPoints;
    if (r.refDefectMap != nullptr) {
        // Working on a copy leaves the record's reference map unchanged. It needs no padding
        // because no neighbours are examined.
        std::vector<uint8_t> ref(r.refDefectMap, r.refDefectMap + static_cast<size_t>(w) * h);
        const auto clearRef = [&](const uint8_t* flags, int32_t ya, int32_t yb) {
            for (int32_t x = 0; flags != nullptr && x < w; ++x) {
                for (int32_t y = ya; flags[x] && y < yb; ++y) {
                    ref[static_cast<size_t>(y) * w + x] = 0;
                }
            }
        };
        for (int32_t y = 0; r.refRowFlags != nullptr && y < h; ++y) {
            if (r.refRowFlags[y]) {
                std::fill_n(ref.begin() + static_cast<ptrdiff_t>(y) * w, w, 0);
            }
        }
        // The split follows the reference's own flags, so a full-height reference can be compared
        // with a split map and the other way round.
        clearRef(r.refColumnFlags, 0, r.refBottomColumnFlags != nullptr ? half : h);
        clearRef(r.refBottomColumnFlags, half, h);
        for (int32_t y = y0; y < y1; ++y) {
            for (int32_t x = x0; x < x1; ++x) {
                // Since reference lines were erased, a defective pixel that lay on an old line and
                // is no longer on a flagged one is listed as additional.
                if (Defective(a[at(y, x)]) && !Defective(ref[static_cast<size_t>(y) * w + x])) {
                    addedPoints.emplace_back(y, x);
                }
            }
        }
    }
    // Without a reference map the file is still written, with a point count of 0.
    std::string add;
    Appendf(add, "Count of additional defect points in format 'row_id,column_id': %d\r\n",
            static_cast<int>(addedPoints.size()));
    for (const auto& [y, x] : addedPoints) {
        Appendf(add, "%d,%d\r\n", y, x);
    }
    AppendAdded(add, "Count of additional defect rows in format 'row_id': %d\r\n",
                AddedLines(r.rowFlags, r.refRowFlags, h));
    // One split side is enough for separate lists; if the other side lacks bottom flags, the
    // bottom list reports 0.
    if (r.bottomColumnFlags == nullptr && r.refBottomColumnFlags == nullptr) {
        AppendAdded(add, "Count of additional defect columns in format 'column_id': %d\r\n",
                    AddedLines(r.columnFlags, r.refColumnFlags, w));
    } else {
        AppendAdded(add, "Count of additional defect columns(top) in format 'column_id': %d\r\n",
                    AddedLines(r.columnFlags, r.refColumnFlags, w));
        AppendAdded(add, "Count of additional defect columns(bottom) in format 'column_id': %d\r\n",
                    AddedLines(r.bottomColumnFlags, r.refBottomColumnFlags, w));
    }
    return WriteText(r.pathPrefix + ".add", add);
}

} // namespace finddefect
