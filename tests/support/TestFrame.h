/*
 * Holds 16-bit frames and 8-bit defect maps as flat row-major vectors, pixel (y, x) being at y * w
 * + x. Tests fill or mark them through (row, column) access, then hand the raw storage on through
 * data(). No access is bounds-checked, so callers keep coordinates within w and h.
 */
#pragma once
// Frames and defect maps for tests, indexed (row, column).
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

struct TestFrame {
    int w = 0;
    int h = 0;
    std::vector<uint16_t> pixels;

    TestFrame(int width, int height, uint16_t value = 0)
        : w(width), h(height), pixels(static_cast<size_t>(width) * height, value)
    {}

    uint16_t& operator()(int y, int x) { return pixels[static_cast<size_t>(y) * w + x]; }
    uint16_t operator()(int y, int x) const { return pixels[static_cast<size_t>(y) * w + x]; }
    uint16_t* data() { return pixels.data(); }
    uint32_t size() const { return static_cast<uint32_t>(pixels.size()); }

    // Calls f(row, column) for each pixel; results are cut to 16 bits, so -1 becomes 65535.
    void Fill(const std::function<int(int, int)>& f)
    {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                (*this)(y, x) = static_cast<uint16_t>(f(y, x));
            }
        }
    }

    void FillRandom(std::mt19937& rng, int lo, int hi)
    {
        // Both ends are included, and one draw is taken per pixel in storage order, so an equally
        // seeded generator repeats the frame.
        std::uniform_int_distribution<int> d(lo, hi);
        for (auto& p : pixels) {
            p = static_cast<uint16_t>(d(rng));
        }
    }

    void Row(int y, uint16_t v)
    {
        for (int x = 0; x < w; ++x) {
            (*this)(y, x) = v;
        }
    }

    void Column(int x, uint16_t v)
    {
        for (int y = 0; y < h; ++y) {
            (*this)(y, x) = v;
        }
    }

    TestFrame Transposed() const
    {
        // Width and height swap: a 4 wide, 3 high frame becomes 3 wide, 4 high, and (2, 3) moves
        // to (3, 2).
        TestFrame t(h, w);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                t(x, y) = (*this)(y, x);
            }
        }
        return t;
    }
};

struct TestMap {
    int w = 0;
    int h = 0;
    std::vector<uint8_t> bytes;

    TestMap(int width, int height) : w(width), h(height), bytes(static_cast<size_t>(width) * height, 0) {}

    void Mark(int y, int x, uint8_t value = 255) { bytes[static_cast<size_t>(y) * w + x] = value; }
    // Covers rows y0 to y0 + rows - 1, and columns likewise, without clipping at the edges.
    void MarkRect(int y0, int x0, int rows, int columns, uint8_t value = 255)
    {
        for (int y = y0; y < y0 + rows; ++y) {
            for (int x = x0; x < x0 + columns; ++x) {
                Mark(y, x, value);
            }
        }
    }
    uint8_t operator()(int y, int x) const { return bytes[static_cast<size_t>(y) * w + x]; }
    bool IsMarked(int y, int x) const { return (*this)(y, x) != 0; }
    uint32_t Count() const
    {
        uint32_t n = 0;
        for (uint8_t b : bytes) {
            // The comparison adds 1 for any non-zero byte, whatever its value.
            n += b != 0;
        }
        return n;
    }
    const uint8_t* data() const { return bytes.data(); }
};
