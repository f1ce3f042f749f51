// Analysis of defect maps: defect counts, the percentage limit and line marking.
#include <algorithm>
#include <cstring>
#include <vector>

#include "templates/TemplateFiles.h"

namespace {

// Finds the rows and columns of a defect map that hold too many defects, reports them as 0 or 255
// flags and can paint them into the map. A pass counts defects per row and column, derives the
// flags from those counts and then marks the map. Marked lines add defects to the lines they
// cross, so passes repeat until the total stops growing. In split mode the upper and lower parts
// of a column are judged separately.
inline bool IsDefect(uint8_t v)
{
    // The values 0 and 127 do not count as defects; the 255 written by marking does.
    return v != 0 && v != 127;
}

// Truncates a non-negative single-precision product toward zero; counts never exceed 2^32.
uint64_t Limit(float product)
{
    // The negated test also sends a NaN to 0.
    if (!(product > 0.0f))
        return 0;
    if (product >= 4294967296.0f)
        return 0xFFFFFFFFull;
    return static_cast<uint64_t>(product);
}

uint64_t CountDefects(const uint8_t* map, size_t pixels)
{
    uint64_t count = 0;
    // Branch-free count so the loop vectorises.
    for (size_t i = 0; i < pixels; ++i)
        count += static_cast<uint64_t>(IsDefect(map[i]));
    return count;
}

} // namespace

void AnalyseDefectMap(uint8_t* map, int32_t width, int32_t height, uint32_t percent, bool split, bool markLines,
                      bool linesOnly, uint32_t* defectCount, uint8_t* rowFlags, uint8_t* columnFlags,
                      uint8_t* lowerColumnFlags)
{
    const size_t w = width > 0 ? static_cast<size_t>(width) : 0;
    const size_t h = height > 0 ? static_cast<size_t>(height) : 0;
    const size_t pixels = w * h;
    if (map == nullptr || pixels == 0) {
        // An empty map has only good lines; a missing map leaves the flags alone.
        if (pixels == 0) {
            if (rowFlags != nullptr && h != 0)
                std::memset(rowFlags, 0, h);
            if (columnFlags != nullptr && w != 0)
                std::memset(columnFlags, 0, w);
            if (split && lowerColumnFlags != nullptr && w != 0)
                std::memset(lowerColumnFlags, 0, w);
        }
        if (defectCount != nullptr)
            *defectCount = 0;
        return;
    }
    // With an odd height the middle row belongs to the lower part: h 5 gives half 2, so rows 0 and
    // 1 are upper and rows 2 to 4 lower.
    const size_t half = h / 2;

    // A percent of 0 selects 5 percent.
    const float ratio = percent != 0 ? static_cast<float>(percent) / 100.0f : 0.05f;
    // The limit is the highest count still accepted: width 25 at 10 percent gives 2.5, cut to 2,
    // so a row turns bad at 3 defects. On short lines it can be 0, and then a single defect is
    // enough.
    const uint64_t rowLimit = Limit(static_cast<float>(w) * ratio);
    const uint64_t columnLimit = Limit(static_cast<float>(h) * ratio);
    const uint64_t halfLimit = Limit(static_cast<float>(half) * ratio);
    // Dropping the point defects needs all the flag arrays in use; if one is null, bad lines are
    // painted over the existing map instead.
    const bool rebuild = markLines && linesOnly && rowFlags != nullptr && columnFlags != nullptr &&
                         (!split || lowerColumnFlags != nullptr);

    std::vector<uint32_t> rowCount(h);
    std::vector<uint32_t> upperCount(w);
    std::vector<uint32_t> lowerCount(split ? w : 0);
    std::vector<uint8_t> rowBad(h);
    std::vector<uint8_t> upperBad(w);
    std::vector<uint8_t> lowerBad(split ? w : 0);

    // This total is the baseline that tells whether the first pass added defects.
    uint64_t count = CountDefects(map, pixels);
    for (;;) {
        // Counts of the whole pass, taken before anything is marked.
        std::fill(rowCount.begin(), rowCount.end(), 0u);
        std::fill(upperCount.begin(), upperCount.end(), 0u);
        std::fill(lowerCount.begin(), lowerCount.end(), 0u);
        for (size_t y = 0; y < h; ++y) {
            const uint8_t* row = map + y * w;
            uint32_t* columns = (split && y >= half) ? lowerCount.data() : upperCount.data();
            uint32_t inRow = 0;
            for (size_t x = 0; x < w; ++x) {
                const uint32_t d = IsDefect(row[x]) ? 1u : 0u;
                inRow += d;
                columns[x] += d;
            }
            rowCount[y] = inRow;
        }

        bool anyColumn = false;
        for (size_t y = 0; y < h; ++y) {
            rowBad[y] = rowCount[y] > rowLimit ? 255 : 0;
            if (rowFlags != nullptr)
                rowFlags[y] = rowBad[y];
        }
        const uint64_t upperLimit = split ? halfLimit : columnLimit;
        for (size_t x = 0; x < w; ++x) {
            upperBad[x] = upperCount[x] > upperLimit ? 255 : 0;
            anyColumn = anyColumn || upperBad[x] != 0;
            if (columnFlags != nullptr)
                columnFlags[x] = upperBad[x];
            if (split) {
                lowerBad[x] = lowerCount[x] > halfLimit ? 255 : 0;
                anyColumn = anyColumn || lowerBad[x] != 0;
                if (lowerColumnFlags != nullptr)
                    lowerColumnFlags[x] = lowerBad[x];
            }
        }

        if (markLines) {
            for (size_t y = 0; y < h; ++y) {
                uint8_t* row = map + y * w;
                if (rowBad[y] != 0) {
                    std::memset(row, 255, w);
                    continue;
                }
                const uint8_t* bad = (split && y >= half) ? lowerBad.data() : upperBad.data();
                // The flags are already 255 or 0, so they serve directly as pixel values.
                if (rebuild) {
                    std::memcpy(row, bad, w); // point defects dropped: the row holds its bad columns only
                } else if (anyColumn) {
                    for (size_t x = 0; x < w; ++x)
                        row[x] = bad[x] != 0 ? 255 : row[x];
                }
            }
        }

        const uint64_t recount = CountDefects(map, pixels);
        // Ends after one pass for linesOnly, and also without markLines, since the map is then
        // unchanged. Otherwise marking can only add defects, so the total rises until a pass adds
        // none, and the flags of that last pass agree with the map.
        if (linesOnly || recount <= count) {
            count = recount;
            break;
        }
        count = recount;
    }
    if (defectCount != nullptr)
        *defectCount = static_cast<uint32_t>(std::min<uint64_t>(count, 0xFFFFFFFFull));
}
