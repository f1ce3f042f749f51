// The synthetic panel: fixed patterns made once from the seed, noise drawn per acquisition.
#include "host/SyntheticPanel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace fpdhost {

namespace {

constexpr double kPedestal = 6000.0;   // mean dark level, grey levels
constexpr double kReadNoise = 2.0;     // grey levels
constexpr double kGreyPerCharge = 600; // shot noise: variance = signal / kGreyPerCharge
constexpr double kNoisySigma = 300.0;
// The response factors multiply the pixel's own gain. A dead pixel of gain 0.9 at dose 6000 gives
// a signal of 0.9 x 0.03 x 6000 = 162 grey levels instead of 5400.
constexpr double kDeadResponse = 0.03;
constexpr double kRowResponse = 0.15;
constexpr double kSeamResponse = 0.4;
constexpr int32_t kMargin = 4; // defects keep this far from the borders

// Advances the state by a fixed step, wrapping at 64 bits, and returns a mixed copy of it. The
// same seed therefore repeats the same sequence.
uint64_t SplitMix(uint64_t& state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Keeps the top 53 bits and divides by 2^53, which gives 0 up to but not including 1. PlantDefects
// relies on the open upper end when it scales the result to an index.
double Uniform(uint64_t& state)
{
    return static_cast<double>(SplitMix(state) >> 11) * (1.0 / 9007199254740992.0);
}

} // namespace

const char* PanelDefectName(PanelDefect kind)
{
    switch (kind) {
    case PanelDefect::None: return "none";
    case PanelDefect::Hot: return "hot";
    case PanelDefect::Dead: return "dead";
    case PanelDefect::Noisy: return "noisy";
    case PanelDefect::Row: return "bad row";
    case PanelDefect::Column: return "bad column";
    case PanelDefect::Cluster: return "cluster";
    case PanelDefect::Seam: return "seam";
    }
    return "none";
}

// The sizes are raised to 16 first. Pixels() reads width_ and height_, so both must stay declared
// before the vectors it sizes. All random draws share one state: line patterns, then offset and
// gain per pixel, then defects. Adding or moving a draw changes everything after it for the same
// seed.
SyntheticPanel::SyntheticPanel(int32_t width, int32_t height, uint64_t seed, uint16_t maximum, int32_t seamRow)
    : width_(std::max(width, 16)), height_(std::max(height, 16)), maximum_(maximum), state_(seed), offset_(Pixels()),
      gain_(Pixels()), defects_(Pixels(), PanelDefect::None)
{
    std::vector<double> columnPattern(static_cast<size_t>(width_));
    std::vector<double> rowPattern(static_cast<size_t>(height_));
    for (double& c : columnPattern)
        c = 25.0 * Noise();
    for (double& r : rowPattern)
        r = 12.0 * Noise();
    // The centre of the panel and the squared distance from it to a corner pixel, by which the
    // fall-off below is scaled.
    const double cx = (width_ - 1) / 2.0;
    const double cy = (height_ - 1) / 2.0;
    const double corner = cx * cx + cy * cy;
    for (int32_t y = 0; y < height_; ++y) {
        for (int32_t x = 0; x < width_; ++x) {
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x);
            // A slow ramp across the panel under the line patterns and a small per-pixel part.
            offset_[i] = static_cast<float>(kPedestal + 80.0 * x / width_ + columnPattern[static_cast<size_t>(x)] +
                                            rowPattern[static_cast<size_t>(y)] + 6.0 * Noise());
            // Runs from about 0 in the centre to 1 in the corners, so the smooth part of the gain
            // falls from 1.0 to 0.7. The 3 % spread then multiplies it.
            const double r2 = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / corner;
            gain_[i] = static_cast<float>((1.0 - 0.3 * r2) * (1.0 + 0.03 * Noise()));
        }
    }
    PlantDefects(seamRow);
}

// Returns a normal deviate of mean 0 and sigma 1. The second value of a pair waits in spare_ for
// the next call, which then leaves state_ alone, even if other code has drawn from it in between.
double SyntheticPanel::Noise()
{
    // Box-Muller, both values used.
    if (haveSpare_) {
        haveSpare_ = false;
        return spare_;
    }
    double u = Uniform(state_);
    // A zero would make the logarithm below infinite, so it is drawn again.
    while (u <= 0.0)
        u = Uniform(state_);
    const double v = Uniform(state_);
    const double radius = std::sqrt(-2.0 * std::log(u));
    spare_ = radius * std::sin(2.0 * M_PI * v);
    haveSpare_ = true;
    return radius * std::cos(2.0 * M_PI * v);
}

// Plants from large to small: seam, row, column, cluster, single pixels. The later steps look at
// what is already in defects_, so the order matters.
void SyntheticPanel::PlantDefects(int32_t seamRow)
{
    auto at = [&](int32_t x, int32_t y) -> PanelDefect& {
        return defects_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
    };
    // Draws a start position that keeps `span` pixels at least kMargin away from both borders. For
    // extent 100 and span 3, room is 89, the start lies in 4 .. 92 and the last pixel is at most
    // 94.
    auto inner = [&](int32_t extent, int32_t span) {
        const int32_t room = std::max(extent - 2 * kMargin - span, 1);
        return kMargin + static_cast<int32_t>(Uniform(state_) * room);
    };
    // A seam needs a row on each side of it, so seamRow from 1 to height_ - 2 plants one and the
    // default of -1 plants none.
    const bool seam = seamRow >= 1 && seamRow + 1 < height_;
    if (seam)
        for (int32_t y = seamRow - 1; y <= seamRow + 1; ++y)
            for (int32_t x = 0; x < width_; ++x)
                at(x, y) = PanelDefect::Seam;
    // With a seam, the row is drawn again while it lies within 3 rows of the seam's middle. An
    // accepted row leaves at least two rows between them; the attempt limit keeps the search
    // finite.
    int32_t row = inner(height_, 1);
    // The bad row keeps clear of the seam, so that both stay lines of their own.
    for (int attempt = 0; seam && attempt < 1000 && std::abs(row - seamRow) <= 3; ++attempt)
        row = inner(height_, 1);
    const int32_t column = inner(width_, 1);
    for (int32_t x = 0; x < width_; ++x)
        at(x, row) = PanelDefect::Row;
    // The column takes only free pixels, so its crossings with the row and the seam keep their
    // kind.
    for (int32_t y = 0; y < height_; ++y)
        if (at(column, y) == PanelDefect::None)
            at(column, y) = PanelDefect::Column;
    // A cluster of 3 x 3 clear of the lines and of every other defect.
    auto clear = [&](int32_t x0, int32_t y0, int32_t span) {
        // Looks two pixels beyond the block on every side: for x0 = 10 and a span of 3, columns 8
        // to 14. The bounds are tested before at(), which does no checking.
        for (int32_t y = y0 - 2; y < y0 + span + 2; ++y)
            for (int32_t x = x0 - 2; x < x0 + span + 2; ++x)
                if (x < 0 || y < 0 || x >= width_ || y >= height_ || at(x, y) != PanelDefect::None)
                    return false;
        return true;
    };
    // After 1000 failed places the panel simply has no cluster.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int32_t x0 = inner(width_, 3);
        const int32_t y0 = inner(height_, 3);
        if (!clear(x0, y0, 3))
            continue;
        for (int32_t y = y0; y < y0 + 3; ++y)
            for (int32_t x = x0; x < x0 + 3; ++x)
                at(x, y) = PanelDefect::Cluster;
        break;
    }
    // Isolated pixels: about one of each kind per 4096 pixels, at least three.
    const int32_t each = std::max<int32_t>(3, static_cast<int32_t>(Pixels() / 4096));
    // Each planted pixel blocks its surroundings for the next, so single defects never touch. A
    // 512 x 512 panel aims at 64 of each kind; a crowded one can end with fewer when the attempts
    // run out.
    for (PanelDefect kind : {PanelDefect::Hot, PanelDefect::Dead, PanelDefect::Noisy}) {
        int32_t planted = 0;
        for (int attempt = 0; attempt < 100000 && planted < each; ++attempt) {
            const int32_t x = inner(width_, 1);
            const int32_t y = inner(height_, 1);
            if (!clear(x, y, 1))
                continue;
            at(x, y) = kind;
            ++planted;
        }
    }
}

// Counts pixels, not defects: a bad row adds one for every pixel it holds.
size_t SyntheticPanel::DefectCount() const
{
    return static_cast<size_t>(
        std::count_if(defects_.begin(), defects_.end(), [](PanelDefect d) { return d != PanelDefect::None; }));
}

// Takes a gain of 1. At dose 6000 the variance is 4 + 10 = 14, sigma is 3.74 and the result about
// 2.99; at dose 0 it is about 1.60.
double SyntheticPanel::NoiseFloor(double dose) const
{
    // The mean absolute value of a normal deviate is sigma x sqrt(2 / pi).
    const double sigma = std::sqrt(kReadNoise * kReadNoise + std::max(dose, 0.0) / kGreyPerCharge);
    return sigma * std::sqrt(2.0 / M_PI);
}

std::vector<uint16_t> SyntheticPanel::Frame(double dose)
{
    return Expose(std::vector<float>(Pixels(), static_cast<float>(dose)));
}

// Offset, gain and defects stay the same from call to call; only the noise is new. Negative doses
// and pixels beyond the end of a short map count as dose 0.
std::vector<uint16_t> SyntheticPanel::Expose(const std::vector<float>& dose)
{
    std::vector<uint16_t> frame(Pixels());
    for (size_t i = 0; i < frame.size(); ++i) {
        const double d = i < dose.size() ? std::max(0.0, static_cast<double>(dose[i])) : 0.0;
        double gain = gain_[i];
        double extra = 0.0;
        double level = 0.0;
        // Each kind changes one or more of three things: the gain, an extra noise sigma, or a
        // fixed level that replaces offset and signal.
        switch (defects_[i]) {
        case PanelDefect::Hot:
        // Stuck at 85 % of the range, about 55705 for a maximum of 65535. The dose then shows only
        // through the shot noise.
        case PanelDefect::Column: level = 0.85 * maximum_; break;
        case PanelDefect::Dead:
        case PanelDefect::Cluster: gain *= kDeadResponse; break;
        case PanelDefect::Noisy: extra = kNoisySigma; break;
        case PanelDefect::Row:
            gain *= kRowResponse;
            extra = 40.0;
            break;
        case PanelDefect::Seam:
            gain *= kSeamResponse;
            extra = 40.0;
            break;
        case PanelDefect::None: break;
        }
        const double signal = gain * d;
        // Independent noise sources add as variances. A good pixel with gain 1 and offset 6000 at
        // dose 6000 reads about 12000 with a sigma of 3.74.
        const double sigma = std::sqrt(kReadNoise * kReadNoise + signal / kGreyPerCharge + extra * extra);
        const double value = (level > 0.0 ? level : offset_[i] + signal) + sigma * Noise();
        // Clamped before the narrowing, so a pixel saturates at 0 or maximum_ instead of wrapping
        // round.
        frame[i] = static_cast<uint16_t>(std::clamp(std::lround(value), 0l, static_cast<long>(maximum_)));
    }
    return frame;
}

// Both dose maps are computed in full before either is exposed. They depend only on the panel
// size, so repeated calls differ only in the noise of `raw`.
std::vector<PanelImage> SyntheticPanel::TestImages()
{
    const double w = width_;
    const double h = height_;
    PanelImage phantom;
    phantom.name = "phantom";
    phantom.dose.resize(Pixels());
    PanelImage wedge;
    wedge.name = "wedge";
    wedge.dose.resize(Pixels());
    constexpr int kSteps = 8;
    for (int32_t y = 0; y < height_; ++y) {
        for (int32_t x = 0; x < width_; ++x) {
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x);
            // Phantom: open field, a dense block, a bright disk and a thin bar, all with sharp edges.
            double p = 0.7;
            // The shapes scale with the panel, except the bar, which stays three rows high. p is
            // the fraction of kFullDose a pixel receives.
            if (x >= w * 0.15 && x < w * 0.45 && y >= h * 0.2 && y < h * 0.55)
                p = 0.25;
            const double dx = x - w * 0.68;
            const double dy = y - h * 0.62;
            const double radius = std::min(w, h) * 0.18;
            if (dx * dx + dy * dy < radius * radius)
                p = 0.95;
            if (y >= h * 0.8 && y < h * 0.8 + 3 && x >= w * 0.1 && x < w * 0.9)
                p = 0.1;
            phantom.dose[i] = static_cast<float>(p * kFullDose);
            // Wedge: equal steps from 10 % to 100 % across the columns.
            const int step = std::min(kSteps - 1, static_cast<int>(x * kSteps / w));
            // Step 0 gives 600, step 3 about 2914 and step 7 the full 6000.
            wedge.dose[i] = static_cast<float>((0.1 + 0.9 * step / (kSteps - 1)) * kFullDose);
        }
    }
    // Both exposures draw from the same noise sequence, so swapping them changes both images for a
    // given seed.
    phantom.raw = Expose(phantom.dose);
    wedge.raw = Expose(wedge.dose);
    return {std::move(phantom), std::move(wedge)};
}

} // namespace fpdhost
