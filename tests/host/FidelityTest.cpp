// The fidelity report: a sound correction passes, plainly wrong ones fail by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "host/Fidelity.h"

namespace {

using fpdhost::CorrectedImage;
using fpdhost::FidelityReport;
using fpdhost::PanelDefect;
using fpdhost::SyntheticPanel;

struct FidelityRig {
    SyntheticPanel panel{128, 128, 9, 0xFFFF};
    std::vector<fpdhost::PanelImage> images = panel.TestImages();

    // What an ideal correction delivers: 100 + 0.9 x dose, with the image's own noise, and every
    // planted defect marked and repaired to its truth.
    std::vector<CorrectedImage> Ideal() const
    {
        std::vector<CorrectedImage> out;
        for (const auto& image : images) {
            CorrectedImage c{&image, std::vector<uint16_t>(image.dose.size())};
            for (size_t i = 0; i < c.corrected.size(); ++i) {
                const double noise =
                    panel.IsDefect(i)
                        ? 0.0
                        : (static_cast<double>(image.raw[i]) - panel.Offset()[i]) / panel.Gain()[i] - image.dose[i];
                c.corrected[i] = static_cast<uint16_t>(std::lround(100.0 + 0.9 * (image.dose[i] + noise)));
            }
            out.push_back(std::move(c));
        }
        return out;
    }
    std::vector<uint8_t> PlantedMap() const
    {
        std::vector<uint8_t> map(panel.Pixels());
        for (size_t i = 0; i < map.size(); ++i)
            map[i] = panel.IsDefect(i) ? 255 : 0;
        return map;
    }
};

TEST(Fidelity, AnIdealCorrectionPassesWithEveryDefectFound)
{
    FidelityRig rig;
    const FidelityReport report = fpdhost::MeasureFidelity(rig.panel, rig.Ideal(), rig.PlantedMap(), true, {});
    EXPECT_TRUE(report.failures.empty()) << report.failures.front();
    EXPECT_NEAR(report.level, 100.0, 1.0);
    EXPECT_NEAR(report.scale, 0.9, 0.001);
    EXPECT_LT(report.good.mean, report.noiseFloor + 1.0);
    EXPECT_EQ(report.defects.found, report.defects.planted);
    EXPECT_EQ(report.defects.falsePixels, 0u);
    EXPECT_LT(report.repaired.mean, 1.0); // only the fitted line off the exact one
    std::ostringstream text;
    fpdhost::PrintFidelity(report, text);
    EXPECT_NE(text.str().find("thresholds:      passed"), std::string::npos) << text.str();
}

TEST(Fidelity, PlainlyWrongCorrectionsFail)
{
    FidelityRig rig;
    // No gain correction at all, reported as gain-corrected: the pixel gains show as error.
    std::vector<CorrectedImage> raw;
    for (const auto& image : rig.images)
        raw.push_back(CorrectedImage{&image, image.raw});
    FidelityReport report = fpdhost::MeasureFidelity(rig.panel, raw, rig.PlantedMap(), true, {});
    ASSERT_FALSE(report.failures.empty());
    EXPECT_NE(report.failures.front().find("good pixels"), std::string::npos) << report.failures.front();

    // Defects left as they are: the repaired pixels are far off.
    std::vector<CorrectedImage> unrepaired = rig.Ideal();
    for (auto& c : unrepaired)
        for (size_t i = 0; i < c.corrected.size(); ++i)
            if (rig.panel.IsDefect(i))
                c.corrected[i] = c.image->raw[i];
    report = fpdhost::MeasureFidelity(rig.panel, unrepaired, rig.PlantedMap(), true, {});
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_NE(report.failures[0].find("repaired pixels"), std::string::npos) << report.failures[0];

    // A search that finds nothing, and one that marks everything.
    report = fpdhost::MeasureFidelity(rig.panel, rig.Ideal(), std::vector<uint8_t>(rig.panel.Pixels(), 0), true, {});
    EXPECT_EQ(report.defects.found, 0u);
    EXPECT_EQ(report.defects.missed.size(), report.defects.planted);
    EXPECT_NE(report.failures.back().find("planted defects found"), std::string::npos);
    report = fpdhost::MeasureFidelity(rig.panel, rig.Ideal(), std::vector<uint8_t>(rig.panel.Pixels(), 255), true, {});
    EXPECT_FALSE(report.failures.empty());
    EXPECT_EQ(report.defects.falsePixels, rig.panel.Pixels() - rig.panel.DefectCount());
}

TEST(Fidelity, ALineCountsAsFoundFromNineInTenOfItsPixels)
{
    FidelityRig rig;
    std::vector<uint8_t> map = rig.PlantedMap();
    // Unmark 10 % of the bad row: still found; unmark one more pixel: missed.
    std::vector<size_t> row;
    for (size_t i = 0; i < map.size(); ++i)
        if (rig.panel.Defects()[i] == PanelDefect::Row)
            row.push_back(i);
    const size_t allowed = row.size() - (row.size() * 9 + 9) / 10;
    for (size_t k = 0; k < allowed; ++k)
        map[row[k]] = 0;
    auto report = fpdhost::MeasureFidelity(rig.panel, rig.Ideal(), map, true, {});
    EXPECT_EQ(report.defects.found, report.defects.planted);
    map[row[allowed]] = 0;
    report = fpdhost::MeasureFidelity(rig.panel, rig.Ideal(), map, true, {});
    ASSERT_EQ(report.defects.missed.size(), 1u);
    EXPECT_EQ(report.defects.missed[0], "bad row");
}

} // namespace
