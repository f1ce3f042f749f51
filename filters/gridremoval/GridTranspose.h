#pragma once
// Eight lines of eight floats transposed in registers, for moves between the rows of a strip and
// the lines of a batch. Built into the callers' widest-vector and baseline versions alike.
#include <cstdint>

namespace gridremoval {

typedef float Vec8f __attribute__((vector_size(32)));

// t[i][j] = a[j][i]. Vectors pass by reference only: a vector argument of this width would change
// with the build.
__attribute__((always_inline)) inline void Transpose8(const Vec8f (&a)[8], Vec8f (&t)[8])
{
    Vec8f u[8];
    for (int32_t j = 0; j < 4; ++j) {
        u[2 * j] = __builtin_shufflevector(a[2 * j], a[2 * j + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        u[2 * j + 1] = __builtin_shufflevector(a[2 * j], a[2 * j + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    Vec8f v[8];
    for (int32_t h = 0; h < 2; ++h) {
        const int32_t o = 4 * h;
        v[o] = __builtin_shufflevector(u[o], u[o + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        v[o + 1] = __builtin_shufflevector(u[o], u[o + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        v[o + 2] = __builtin_shufflevector(u[o + 1], u[o + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        v[o + 3] = __builtin_shufflevector(u[o + 1], u[o + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (int32_t i = 0; i < 4; ++i) {
        t[i] = __builtin_shufflevector(v[i], v[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        t[i + 4] = __builtin_shufflevector(v[i], v[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

} // namespace gridremoval
