// Cutting rows and columns out and putting them back, and the refusal of bad lists.
#include <cstdint>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "generation/finddefect/RowColumnEdit.h"

using finddefect::InsertRowsColumns;
using finddefect::RemoveRowsColumns;

// Removes listed rows and columns from a frame in place, puts them back with a fill value, and
// checks that bad lists are refused with the buffers unchanged. Width and height are those of the
// full frame in both directions, and the lists hold positions in that frame.
TEST(RowColumnEdit, RemoveThenInsertGivesTheFrameWithFilledLines)
{
    std::vector<uint16_t> image(12);
    std::iota(image.begin(), image.end(), uint16_t(0));
    const int32_t columns[] = {0, 3};
    const int32_t rows[] = {0};
    ASSERT_TRUE(RemoveRowsColumns(image.data(), 4, 3, columns, 2, rows, 1));
    // Without row 0 and columns 0 and 3, the remaining 2 x 2 pixels are packed at the front of the
    // buffer; what lies behind them is not checked.
    EXPECT_EQ(std::vector<uint16_t>(image.begin(), image.begin() + 4), (std::vector<uint16_t>{5, 6, 9, 10}));
    ASSERT_TRUE(InsertRowsColumns(image.data(), 4, 3, uint16_t(0), columns, 2, rows, 1));
    EXPECT_EQ(image, (std::vector<uint16_t>{0, 0, 0, 0, 0, 5, 6, 0, 0, 9, 10, 0}));

    std::vector<uint8_t> map = {1, 2, 3, 4};
    ASSERT_TRUE(finddefect::InsertRowsColumns(map.data(), 2, 2, uint8_t(255), nullptr, 0, rows, 0));
    // Insertion expands in place, so the buffer must already have the full 4 x 3 size. The new
    // elements are 0.
    map.resize(12);
    const int32_t lastRow[] = {2};
    const int32_t firstColumn[] = {0};
    // The packed input is 3 x 2, 1 2 3 and 4 0 0; each row gets 255 in front, and row 2 is filled
    // entirely.
    ASSERT_TRUE(finddefect::InsertRowsColumns(map.data(), 4, 3, uint8_t(255), firstColumn, 1, lastRow, 1));
    EXPECT_EQ(map, (std::vector<uint8_t>{255, 1, 2, 3, 255, 4, 0, 0, 255, 255, 255, 255}));
}

TEST(RowColumnEdit, NothingListedChangesNothing)
{
    std::vector<uint16_t> image = {1, 2, 3, 4};
    EXPECT_TRUE(RemoveRowsColumns(image.data(), 2, 2, nullptr, 0, nullptr, 0));
    // A count of -1 acts like 0, and the lists may be null when nothing is listed.
    EXPECT_TRUE(InsertRowsColumns(image.data(), 2, 2, uint16_t(9), nullptr, 0, nullptr, -1));
    EXPECT_EQ(image, (std::vector<uint16_t>{1, 2, 3, 4}));
}

TEST(RowColumnEdit, RefusesListsThatAreNotAscendingInsideTheFrameBeforeCopying)
{
    struct Case {
        const char* name;
        std::vector<int32_t> columns;
        std::vector<int32_t> rows;
    } cases[] = {
        {"descending", {2, 1}, {}}, {"repeated", {1, 1}, {}},      {"outside", {4}, {}},
        {"negative row", {}, {-1}}, {"row past the end", {}, {3}}, {"more columns than the width", {0, 1, 2, 3, 4}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The inserts would fill with 0, so a line written before the refusal would show among the
        // sevens.
        std::vector<uint16_t> image(12, 7);
        std::vector<uint8_t> map(12, 7);
        const auto cn = int32_t(c.columns.size());
        const auto rn = int32_t(c.rows.size());
        EXPECT_FALSE(RemoveRowsColumns(image.data(), 4, 3, c.columns.data(), cn, c.rows.data(), rn));
        EXPECT_FALSE(InsertRowsColumns(image.data(), 4, 3, uint16_t(0), c.columns.data(), cn, c.rows.data(), rn));
        EXPECT_FALSE(InsertRowsColumns(map.data(), 4, 3, uint8_t(0), c.columns.data(), cn, c.rows.data(), rn));
        EXPECT_EQ(image, std::vector<uint16_t>(12, 7));
        EXPECT_EQ(map, std::vector<uint8_t>(12, 7));
    }
    const int32_t one[] = {1};
    EXPECT_FALSE(RemoveRowsColumns(nullptr, 4, 3, one, 1, nullptr, 0));
    // A null list is refused once its count is positive.
    EXPECT_FALSE(RemoveRowsColumns(std::vector<uint16_t>(4).data(), 4, 3, nullptr, 1, nullptr, 0));
}
