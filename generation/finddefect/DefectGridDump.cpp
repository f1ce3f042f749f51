/*
 * Turns a partition's cell list into a short text that names only the cells where the regular grid
 * pattern breaks. One template walks the cells in order and leaves comparing and printing to
 * overloads, one set for plain rects and one for pairs, whose tests also cover the outer cell. The
 * entry point picks the list to walk with HoldsPairs().
 */
#include <cstdio>
#include <string>

#include "generation/finddefect/DefectGrid.h"

namespace finddefect {

namespace {

void Append(std::string& out, const CGridRect& c)
{
    char text[64];
    std::snprintf(text, sizeof text, "(%d,%d,%d,%d)", c.Left, c.Top, c.Right, c.Bottom);
    out += text;
}

void Append(std::string& out, const CGridRectPair& c)
{
    char text[128];
    std::snprintf(text, sizeof text, "(%d,%d,%d,%d&%d,%d,%d,%d)", c.Left, c.Top, c.Right, c.Bottom, c.OuterLeft,
                  c.OuterTop, c.OuterRight, c.OuterBottom);
    out += text;
}

void AppendNumbered(std::string& out, size_t number, const CGridRect& c)
{
    char text[80];
    std::snprintf(text, sizeof text, "%zu(%d,%d,%d,%d)", number, c.Left, c.Top, c.Right, c.Bottom);
    out += text;
}

void AppendNumbered(std::string& out, size_t number, const CGridRectPair& c)
{
    // Eight 32-bit values with their separators take at most 97 characters and a 64-bit number 20
    // more, so the text is never cut.
    char text[144];
    std::snprintf(text, sizeof text, "%zu(%d,%d,%d,%d&%d,%d,%d,%d)", number, c.Left, c.Top, c.Right, c.Bottom,
                  c.OuterLeft, c.OuterTop, c.OuterRight, c.OuterBottom);
    out += text;
}

bool ContinuesRow(const CGridRect& prev, const CGridRect& c)
{
    return c.Top == prev.Top && c.Bottom == prev.Bottom && c.Left == prev.Right + 1;
}

bool ContinuesRow(const CGridRectPair& prev, const CGridRectPair& c)
{
    // The casts select the CGridRect overload; without them the call would resolve to this same
    // function and recurse without end.
    return ContinuesRow(static_cast<const CGridRect&>(prev), static_cast<const CGridRect&>(c)) &&
           c.OuterTop == prev.OuterTop && c.OuterBottom == prev.OuterBottom && c.OuterLeft == prev.OuterRight + 1;
}

bool StartsNextRow(const CGridRect& rowFirst, const CGridRect& c)
{
    return c.Top == rowFirst.Bottom + 1;
}

bool StartsNextRow(const CGridRectPair& rowFirst, const CGridRectPair& c)
{
    return c.Top == rowFirst.Bottom + 1 && c.OuterTop == rowFirst.OuterBottom + 1;
}

bool SameColumns(const CGridRect& a, const CGridRect& b)
{
    return a.Left == b.Left && a.Right == b.Right;
}

bool SameColumns(const CGridRectPair& a, const CGridRectPair& b)
{
    return SameColumns(static_cast<const CGridRect&>(a), static_cast<const CGridRect&>(b)) &&
           a.OuterLeft == b.OuterLeft && a.OuterRight == b.OuterRight;
}

template <class Cell>
std::string CellsText(const std::vector<Cell>& cells)
{
    std::string out;
    if (cells.empty()) {
        return out;
    }
    Append(out, cells[0]);
    size_t rowFirst = 0;
    for (size_t i = 1; i < cells.size(); ++i) {
        const Cell& c = cells[i];
        if (ContinuesRow(cells[i - 1], c)) {
            continue;
        }
        // A new row that repeats the columns of the row before stays silent. Cells (0,0,9,9),
        // (10,0,19,9), (0,10,9,19), (10,10,19,19) give "(0,0,9,9)(10,10,19,19)"; if the third were
        // (0,10,4,19), "3(0,10,4,19)" would appear, numbered from 1.
        if (StartsNextRow(cells[rowFirst], c)) {
            const bool sameColumns = SameColumns(cells[rowFirst], c);
            rowFirst = i;
            if (sameColumns) {
                continue;
            }
        }
        AppendNumbered(out, i + 1, c);
    }
    // The last cell closes the text so that the extent of the grid shows; a single cell has
    // already been printed as the first.
    if (cells.size() >= 2) {
        Append(out, cells.back());
    }
    return out;
}

} // namespace

std::string DefectGridCellsText(const CGridPartition& partition)
{
    return partition.HoldsPairs() ? CellsText(partition.Pairs) : CellsText(partition.Rects);
}

} // namespace finddefect
