/*
 * Drops listed rows and columns from a frame, and later spreads the compact image out again with a
 * fill value in the gaps. The public functions return early when nothing is listed, then check the
 * image, the size and the lists, and only then hand the counts to the templates that move pixels.
 * Source and target share one buffer, so the copy order matters: removal runs from the first pixel
 * forward, insertion from the last pixel back. Pixels return to their old places only if both
 * calls get the same lists and the same full-size width and height.
 */
#include "generation/finddefect/RowColumnEdit.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace finddefect {

namespace {

// A list of count line numbers, strictly ascending, each in [0, size).
bool ListValid(const int32_t* list, int32_t count, int32_t size)
{
    // With nothing listed the pointer is not looked at, so it may be null.
    if (count <= 0) {
        return true;
    }
    if (list == nullptr || count > size) {
        return false;
    }
    // Strict ascent also rules out duplicates. Remove and Insert rely on it: they walk the rows
    // with one cursor and take segment lengths as differences of neighbouring columns, which a
    // repeated column would turn negative.
    for (int32_t i = 0; i < count; ++i) {
        if (list[i] < 0 || list[i] >= size || (i > 0 && list[i] <= list[i - 1])) {
            return false;
        }
    }
    return true;
}

bool Checked(const void* image, int32_t width, int32_t height, const int32_t* columns, int32_t columnCount,
             const int32_t* rows, int32_t rowCount)
{
    return image != nullptr && width >= 1 && height >= 1 && ListValid(columns, columnCount, width) &&
           ListValid(rows, rowCount, height);
}

template <class Pixel>
void Remove(Pixel* image, int32_t width, int32_t height, const int32_t* columns, int32_t columnCount,
            const int32_t* rows, int32_t rowCount)
{
    const size_t w = size_t(width);
    size_t out = 0;
    int32_t nextRow = 0;
    for (int32_t y = 0; y < height; ++y) {
        if (nextRow < rowCount && rows[nextRow] == y) {
            ++nextRow;
            continue;
        }
        // The segments between listed columns move forward; a source never lies behind its target.
        int32_t x = 0;
        // One pass more than there are columns; the last takes the tail up to width. Width 6 with
        // columns 1 and 4 keeps x = 0, 2 to 3 and 5, four pixels in all.
        for (int32_t c = 0; c <= columnCount; ++c) {
            const int32_t end = c < columnCount ? columns[c] : width;
            const size_t n = size_t(end - x);
            std::memmove(image + out, image + size_t(y) * w + size_t(x), n * sizeof(Pixel));
            out += n;
            x = end + 1;
        }
    }
}

template <class Pixel>
void Insert(Pixel* image, int32_t width, int32_t height, Pixel fill, const int32_t* columns, int32_t columnCount,
            const int32_t* rows, int32_t rowCount)
{
    const size_t w = size_t(width);
    const size_t compactWidth = size_t(width - columnCount);
    // One past the last compact pixel; it counts down to 0 as the kept segments are taken.
    size_t source = compactWidth * size_t(height - rowCount);
    int32_t nextRow = rowCount - 1;
    // From the last pixel back: no pixel is overwritten before it is read.
    for (int32_t y = height - 1; y >= 0; --y) {
        Pixel* row = image + size_t(y) * w;
        if (nextRow >= 0 && rows[nextRow] == y) {
            --nextRow;
            std::fill(row, row + w, fill);
            continue;
        }
        int32_t end = width;
        // The pass with c = -1 copies the segment left of the first listed column.
        for (int32_t c = columnCount - 1; c >= -1; --c) {
            const int32_t start = c >= 0 ? columns[c] + 1 : 0;
            const size_t n = size_t(end - start);
            source -= n;
            std::memmove(row + start, image + source, n * sizeof(Pixel));
            // The unread compact pixels all lie below source, which is never beyond this position,
            // so the fill destroys none of them.
            if (c >= 0) {
                row[columns[c]] = fill;
            }
            end = c >= 0 ? columns[c] : 0;
        }
    }
}

template <class Pixel>
bool InsertChecked(Pixel* image, int32_t width, int32_t height, Pixel fill, const int32_t* columns, int32_t columnCount,
                   const int32_t* rows, int32_t rowCount)
{
    if (columnCount < 1 && rowCount < 1) {
        return true;
    }
    if (!Checked(image, width, height, columns, columnCount, rows, rowCount)) {
        return false;
    }
    // One count may be negative while the other is positive; unclamped it would make the compact
    // size too large.
    Insert(image, width, height, fill, columns, std::max(columnCount, 0), rows, std::max(rowCount, 0));
    return true;
}

} // namespace

bool RemoveRowsColumns(uint16_t* image, int32_t width, int32_t height, const int32_t* columns, int32_t columnCount,
                       const int32_t* rows, int32_t rowCount)
{
    if (columnCount <= 0 && rowCount < 1) {
        return true;
    }
    if (!Checked(image, width, height, columns, columnCount, rows, rowCount)) {
        return false;
    }
    Remove(image, width, height, columns, std::max(columnCount, 0), rows, std::max(rowCount, 0));
    return true;
}

bool InsertRowsColumns(uint8_t* image, int32_t width, int32_t height, uint8_t fill, const int32_t* columns,
                       int32_t columnCount, const int32_t* rows, int32_t rowCount)
{
    return InsertChecked(image, width, height, fill, columns, columnCount, rows, rowCount);
}

bool InsertRowsColumns(uint16_t* image, int32_t width, int32_t height, uint16_t fill, const int32_t* columns,
                       int32_t columnCount, const int32_t* rows, int32_t rowCount)
{
    return InsertChecked(image, width, height, fill, columns, columnCount, rows, rowCount);
}

} // namespace finddefect
