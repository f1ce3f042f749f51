#pragma once
// Margins of a frame in pixels: columns left and right, rows top and bottom.
#include <cstdint>

struct MarginRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
};
