#pragma once
// A deterministic detector for end-to-end tests: each pixel has its own dark level and its own linear
// gain (raw = offset + gain x exposure, limited to 14 bits), and some pixels are defective: single
// pixels, one cluster and one whole row, all stuck at a fixed value. It gives the templates a
// calibration would make of it (offset, three-point gain, defect map) and the ideal corrected value
// of every pixel (the exposure plus the base).
#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/support/TestFrame.h"

namespace testsupport {

class TestPanel {
public:
    static constexpr uint16_t kStuck = 15000;
    static constexpr int kBadRow = 20;

    TestPanel(int width, int height, int base) : w_(width), h_(height), base_(base), defect_(Pixels(), 0)
    {
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                const int i = y * w_ + x;
                offset_.push_back(200 + (i * 37) % 97);
                gain_.push_back((200 + (i * 53) % 101) / 250.0); // 0.8 to 1.2 in steps of 1/250
            }
        const int singles[][2] = {{3, 5}, {10, 40}, {30, 12}, {44, 60}, {7, 33}};
        for (const auto& p : singles)
            defect_[static_cast<size_t>(p[0] * w_ + p[1])] = 255;
        // Connected, but with no two defects above each other (the defect file would take a column).
        const int cluster[][2] = {{35, 25}, {35, 26}, {36, 27}, {37, 28}};
        for (const auto& p : cluster)
            defect_[static_cast<size_t>(p[0] * w_ + p[1])] = 255;
        for (int x = 0; x < w_; ++x)
            defect_[static_cast<size_t>(kBadRow * w_ + x)] = 255;
    }

    size_t Pixels() const { return static_cast<size_t>(w_) * static_cast<size_t>(h_); }
    bool IsDefect(size_t i) const { return defect_[i] != 0; }
    const std::vector<uint8_t>& DefectMap() const { return defect_; }

    // The raw frame of an exposure scene(row, column); a dark frame is the scene 0.
    template <class Scene>
    TestFrame Raw(Scene scene) const
    {
        TestFrame f(w_, h_);
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                const size_t i = static_cast<size_t>(y * w_ + x);
                const double v = offset_[i] + gain_[i] * scene(y, x) + 0.5;
                f(y, x) = IsDefect(i) ? kStuck : static_cast<uint16_t>(std::clamp(v, 0.0, 16383.0));
            }
        return f;
    }
    TestFrame Dark() const
    {
        return Raw([](int, int) { return 0.0; });
    }
    // What the corrected frame should hold: the scene plus the base.
    template <class Scene>
    TestFrame Ideal(Scene scene) const
    {
        TestFrame f(w_, h_);
        f.Fill([&](int y, int x) { return static_cast<int>(scene(y, x)) + base_; });
        return f;
    }

    // The offset template (the dark frame of a good panel).
    std::vector<uint16_t> OffsetPlane() const
    {
        std::vector<uint16_t> p(Pixels());
        for (size_t i = 0; i < p.size(); ++i)
            p[i] = static_cast<uint16_t>(offset_[i]);
        return p;
    }
    // Gain planes at the flat exposures (multiples of 250 make them exact): the offset-corrected flat
    // response; the targets are exposure + base.
    std::vector<std::vector<uint16_t>> GainPlanes(const std::vector<int>& exposures) const
    {
        std::vector<std::vector<uint16_t>> planes;
        for (int e : exposures) {
            std::vector<uint16_t> p(Pixels());
            for (size_t i = 0; i < p.size(); ++i)
                p[i] = static_cast<uint16_t>(gain_[i] * e + base_ + 0.5);
            planes.push_back(p);
        }
        return planes;
    }
    std::vector<uint16_t> Targets(const std::vector<int>& exposures) const
    {
        std::vector<uint16_t> t;
        for (int e : exposures)
            t.push_back(static_cast<uint16_t>(e + base_));
        return t;
    }

private:
    int w_;
    int h_;
    int base_;
    std::vector<int> offset_;
    std::vector<double> gain_;
    std::vector<uint8_t> defect_;
};

} // namespace testsupport
