// Windowing of raw, corrected and difference images and the colours of the defect map.
#include "host/Pictures.h"

#include <algorithm>

#include "host/PngFile.h"

namespace fpdhost {

namespace {

std::vector<float> AsFloat(const std::vector<uint16_t>& pixels)
{
    return std::vector<float>(pixels.begin(), pixels.end());
}

// The frame shown between its 0.5 % and 99.5 % values.
std::vector<uint8_t> Windowed(const std::vector<float>& values)
{
    double low = 0;
    double high = 1;
    PercentileWindow(values, 0.005, 0.995, &low, &high);
    return WindowTo8Bit(values, low, high);
}

// Defect map colours: found defects white, missed red, good pixels marked by the template yellow.
std::vector<uint8_t> DefectColours(const SyntheticPanel& panel, const std::vector<uint8_t>& map)
{
    std::vector<uint8_t> rgb(panel.Pixels() * 3, 0);
    for (size_t i = 0; i < panel.Pixels(); ++i) {
        const bool marked = i < map.size() && map[i] != 0;
        uint8_t r = 0, g = 0, b = 0;
        if (panel.IsDefect(i) && marked)
            r = g = b = 255;
        else if (panel.IsDefect(i))
            r = 255;
        else if (marked)
            r = 255, g = 200;
        rgb[3 * i] = r;
        rgb[3 * i + 1] = g;
        rgb[3 * i + 2] = b;
    }
    return rgb;
}

} // namespace

bool WritePictures(const std::filesystem::path& dir, const SyntheticPanel& panel,
                   const std::vector<CorrectedImage>& images, const FidelityReport& report,
                   const std::vector<uint8_t>& repairedMap, std::vector<std::filesystem::path>* paths,
                   std::string* error)
{
    const int32_t w = panel.Width();
    const int32_t h = panel.Height();
    auto write = [&](const std::string& name, int32_t channels, const std::vector<uint8_t>& pixels) {
        const std::filesystem::path path = dir / name;
        if (!WritePng(path.string(), w, h, channels, pixels, error))
            return false;
        paths->push_back(path);
        return true;
    };
    // Differences are shown around mid-grey, +-4 noise floors (at least +-8 grey levels) full scale.
    const double span = std::max(8.0, 4.0 * report.noiseFloor);
    for (const CorrectedImage& c : images) {
        const std::string& name = c.image->name;
        const std::vector<float> truth = TruthOf(panel, *c.image, report);
        std::vector<float> difference(truth.size());
        for (size_t i = 0; i < truth.size(); ++i)
            difference[i] = static_cast<float>(c.corrected[i]) - truth[i];
        if (!write(name + "_raw.png", 1, Windowed(AsFloat(c.image->raw))) ||
            !write(name + "_corrected.png", 1, Windowed(AsFloat(c.corrected))) ||
            !write(name + "_difference.png", 1, WindowTo8Bit(difference, -span, span)))
            return false;
    }
    return write("defect_map.png", 3, DefectColours(panel, repairedMap));
}

} // namespace fpdhost
