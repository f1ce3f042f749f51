#pragma once
// A seeded model of what a flat panel delivers, for `fpdhost calibrate`: every pixel has a dark offset
// (fixed pattern with column and row structure), a gain (smooth fall-off toward the edges times a
// pixel-to-pixel spread) and a signal linear in the dose, with shot and read noise on top. Planted
// defects of each kind the correction repairs behave as real ones do. The panel also keeps the ground
// truth: the noise-free dose of each test image and where each defect lies.
#include <cstdint>
#include <string>
#include <vector>

namespace fpdhost {

enum class PanelDefect : uint8_t {
    None = 0,
    Hot,     // high dark signal, responds like its neighbours on top
    Dead,    // barely responds to dose
    Noisy,   // large temporal noise
    Row,     // one whole row at a fraction of the gain
    Column,  // one whole column stuck high
    Cluster, // a small block of dead pixels
    Seam,    // the rows where two half panels are joined: partly sensitive, with extra noise
};

const char* PanelDefectName(PanelDefect kind);

// A test image and its truth: the dose each pixel received, in grey levels of the mean pixel gain.
struct PanelImage {
    std::string name;
    std::vector<uint16_t> raw;
    std::vector<float> dose;
};

class SyntheticPanel {
public:
    // Dose of the brightest flat frames and of the test images' open field, in grey levels at gain 1.
    static constexpr double kFullDose = 6000.0;

    // Rows a seam takes: the middle row and one on each side of it.
    static constexpr int32_t kSeamRows = 3;

    // width, height of at least 16; maximum is the largest pixel value (the detector's bit depth).
    // seamRow >= 0: the panel is two halves joined at rows seamRow - 1 to seamRow + 1.
    SyntheticPanel(int32_t width, int32_t height, uint64_t seed, uint16_t maximum, int32_t seamRow = -1);

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    size_t Pixels() const { return static_cast<size_t>(width_) * static_cast<size_t>(height_); }

    // One acquisition at a uniform dose (0: a dark frame). Every call draws fresh noise.
    std::vector<uint16_t> Frame(double dose);
    // One acquisition of a dose map of Pixels() values.
    std::vector<uint16_t> Expose(const std::vector<float>& dose);

    // The test images: a phantom with sharp edges and a step wedge, each acquired once.
    std::vector<PanelImage> TestImages();

    // Ground truth of the fixed patterns: dark offset and gain of every pixel.
    const std::vector<float>& Offset() const { return offset_; }
    const std::vector<float>& Gain() const { return gain_; }
    const std::vector<PanelDefect>& Defects() const { return defects_; }
    bool IsDefect(size_t i) const { return defects_[i] != PanelDefect::None; }
    size_t DefectCount() const;
    // Typical absolute deviation of a good pixel of an image at this dose from its noise-free value,
    // in grey levels (the floor any correction error stands on).
    double NoiseFloor(double dose) const;

private:
    double Noise();
    void PlantDefects(int32_t seamRow);

    int32_t width_;
    int32_t height_;
    uint16_t maximum_;
    uint64_t state_;
    bool haveSpare_ = false;
    double spare_ = 0.0;
    std::vector<float> offset_;
    std::vector<float> gain_;
    std::vector<PanelDefect> defects_;
};

} // namespace fpdhost
