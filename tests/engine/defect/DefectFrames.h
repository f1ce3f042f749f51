#pragma once
// Frames, maps and a reference flood fill for the defect repair tests.
#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <vector>

#include "tests/support/TestFrame.h"

namespace defect_test {

inline TestFrame MakeFrame(int32_t w, int32_t h, const std::function<double(int32_t, int32_t)>& f)
{
    TestFrame frame(w, h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            frame(y, x) = static_cast<uint16_t>(f(y, x));
        }
    }
    return frame;
}

// (row y, column x) -> 100 + 10 y + x.
inline TestFrame Ramp(int32_t w, int32_t h)
{
    return MakeFrame(w, h, [](int32_t y, int32_t x) { return 100 + 10 * y + x; });
}

// The frame with the defective pixels of the map set to value.
inline TestFrame WithValueAtDefects(TestFrame frame, const TestMap& map, uint16_t value)
{
    for (int32_t y = 0; y < map.h; ++y) {
        for (int32_t x = 0; x < map.w; ++x) {
            if (map(y, x) != 0) {
                frame(y, x) = value;
            }
        }
    }
    return frame;
}

// 11 x 11 frame of zeros whose 5 x 5 window around (5, 5) holds 40 at the corners, 20 at distance
// 2 on the axes and 10 on the inner eight and the centre (the 16 positions of the repair mask) and
// 5000 on the eight positions outside the mask: the mask mean at (5, 5) is 320 / 16 = 20.
inline TestFrame MaskWindowFrame()
{
    TestFrame frame(11, 11, 0);
    for (int32_t dy = -2; dy <= 2; ++dy) {
        for (int32_t dx = -2; dx <= 2; ++dx) {
            const int32_t ax = dx < 0 ? -dx : dx;
            const int32_t ay = dy < 0 ? -dy : dy;
            uint16_t v = 5000;
            if (ax == 2 && ay == 2) {
                v = 40;
            } else if ((ax == 2 && ay == 0) || (ax == 0 && ay == 2)) {
                v = 20;
            } else if (ax <= 1 && ay <= 1) {
                v = 10;
            }
            frame(5 + dy, 5 + dx) = v;
        }
    }
    return frame;
}

inline TestFrame RandomFrame(int32_t w, int32_t h, uint32_t seed, uint16_t lo = 900, uint16_t hi = 1100)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(lo, hi);
    return MakeFrame(w, h, [&](int32_t, int32_t) { return dist(rng); });
}

inline TestMap RandomMap(int32_t w, int32_t h, uint32_t seed, double density)
{
    std::mt19937 rng(seed);
    std::bernoulli_distribution bad(density);
    TestMap map(w, h);
    for (auto& b : map.bytes) {
        b = bad(rng) ? 255 : 0;
    }
    return map;
}

// 4-connected components by flood fill: each as the set of its pixel indices.
inline std::set<std::set<int32_t>> FloodComponents(const TestMap& map)
{
    std::set<std::set<int32_t>> components;
    std::vector<uint8_t> seen(map.bytes.size(), 0);
    for (int32_t start = 0; start < static_cast<int32_t>(map.bytes.size()); ++start) {
        if (map.bytes[static_cast<size_t>(start)] == 0 || seen[static_cast<size_t>(start)] != 0) {
            continue;
        }
        std::set<int32_t> component;
        std::vector<int32_t> stack{start};
        seen[static_cast<size_t>(start)] = 1;
        while (!stack.empty()) {
            const int32_t p = stack.back();
            stack.pop_back();
            component.insert(p);
            const int32_t x = p % map.w;
            const int32_t y = p / map.w;
            const int32_t nx[4] = {x, x - 1, x + 1, x};
            const int32_t ny[4] = {y - 1, y, y, y + 1};
            for (int k = 0; k < 4; ++k) {
                if (nx[k] < 0 || ny[k] < 0 || nx[k] >= map.w || ny[k] >= map.h) {
                    continue;
                }
                const int32_t n = ny[k] * map.w + nx[k];
                if (map.bytes[static_cast<size_t>(n)] != 0 && seen[static_cast<size_t>(n)] == 0) {
                    seen[static_cast<size_t>(n)] = 1;
                    stack.push_back(n);
                }
            }
        }
        components.insert(std::move(component));
    }
    return components;
}

} // namespace defect_test
