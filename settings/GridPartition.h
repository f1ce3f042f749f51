#pragma once
// Grid partitions of the defect search: a cell is a rectangle of pixels, a layout is a list of
// cells tiling one window of the frame, and the cells are divided into contiguous runs, one per
// worker thread. Plain records; the layouts and the workers that read them live in
// generation/finddefect/.
#include <cstdint>
#include <utility>
#include <vector>

// One cell; inclusive pixel coordinates (column and row indexes). The default cell is empty.
struct CGridRect {
    int32_t Left = 1;
    int32_t Top = 1;
    int32_t Right = 0;
    int32_t Bottom = 0;
    int32_t Tag = 0; // every layout sets 0

    bool Valid() const { return Left <= Right && Top <= Bottom; }
};

// A cell with an outer cell that reaches the frame edge (full-field zones).
struct CGridRectPair : CGridRect {
    bool Extended = false; // the outer cell differs from the cell
    int32_t OuterLeft = 1;
    int32_t OuterTop = 1;
    int32_t OuterRight = 0;
    int32_t OuterBottom = 0;
};

// A layout of one window and its division into runs. After every layout at most one of Rects and
// Pairs holds cells; Count is their number. Run k covers the cells from PartStarts[k] up to the
// next run's start (the last run up to Count).
struct CGridPartition {
    CGridRect Bounds{};
    std::vector<CGridRect> Rects;
    std::vector<CGridRectPair> Pairs;
    int32_t Count = 0;
    int32_t StepX = 0; // nominal cell size; 0 for a grid read from defect_grid.ini
    int32_t StepY = 0;
    int32_t PartCount = 0;
    std::vector<int32_t> PartStarts;

    // Drops the cells and runs; Bounds keeps its values.
    void Reset()
    {
        std::vector<CGridRect>().swap(Rects);
        std::vector<CGridRectPair>().swap(Pairs);
        std::vector<int32_t>().swap(PartStarts);
        Count = StepX = StepY = PartCount = 0;
    }

    // Reset, then takes every argument over (the partition owns the three arrays).
    void Set(CGridRect bounds, std::vector<CGridRect> rects, std::vector<CGridRectPair> pairs, int32_t count,
             int32_t stepX, int32_t stepY, int32_t partCount, std::vector<int32_t> partStarts)
    {
        Reset();
        Bounds = bounds;
        Rects = std::move(rects);
        Pairs = std::move(pairs);
        Count = count;
        StepX = stepX;
        StepY = stepY;
        PartCount = partCount;
        PartStarts = std::move(partStarts);
    }

    bool HoldsPairs() const { return !Pairs.empty(); }
};
