#pragma once
// Cutting listed rows and columns out of a frame and putting them back, in place. The lists hold
// row or column numbers of the full width x height geometry, strictly ascending and inside it; the
// compact image of (width - columnCount) x (height - rowCount) pixels lies at the start of the same
// buffer, rows following each other directly. With both counts below 1 nothing changes (true).
// Lists that break these rules, a null image or a size below 1 are refused before anything is
// copied (false).
#include <cstdint>

namespace finddefect {

// Full image in, compact image out; the rest of the buffer is left as it was.
bool RemoveRowsColumns(uint16_t* image, int32_t width, int32_t height, const int32_t* columns, int32_t columnCount,
                       const int32_t* rows, int32_t rowCount);

// Compact image in (the buffer holds width x height), full image out: the listed rows and columns
// hold fill, every other pixel its compact value.
bool InsertRowsColumns(uint8_t* image, int32_t width, int32_t height, uint8_t fill, const int32_t* columns,
                       int32_t columnCount, const int32_t* rows, int32_t rowCount);
bool InsertRowsColumns(uint16_t* image, int32_t width, int32_t height, uint16_t fill, const int32_t* columns,
                       int32_t columnCount, const int32_t* rows, int32_t rowCount);

} // namespace finddefect
