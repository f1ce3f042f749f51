// The synthetic panel: seeded, linear in dose, and with every defect kind planted where it says.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "host/SyntheticPanel.h"

namespace {

using fpdhost::PanelDefect;
using fpdhost::SyntheticPanel;

double MeanOfGood(const SyntheticPanel& panel, const std::vector<uint16_t>& frame)
{
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < frame.size(); ++i)
        if (!panel.IsDefect(i)) {
            sum += frame[i];
            ++n;
        }
    return sum / static_cast<double>(n);
}

TEST(SyntheticPanel, TheSeedFixesEveryFrameAndEveryDefect)
{
    SyntheticPanel a(96, 64, 7, 0xFFFF);
    SyntheticPanel b(96, 64, 7, 0xFFFF);
    SyntheticPanel c(96, 64, 8, 0xFFFF);
    EXPECT_EQ(a.Defects(), b.Defects());
    EXPECT_EQ(a.Frame(1000.0), b.Frame(1000.0));
    EXPECT_EQ(a.TestImages()[0].raw, b.TestImages()[0].raw);
    EXPECT_NE(a.Defects(), c.Defects());
    // Each acquisition draws fresh noise.
    EXPECT_NE(a.Frame(1000.0), a.Frame(1000.0));
}

TEST(SyntheticPanel, PlantsEveryKindOfDefectAwayFromTheBorders)
{
    SyntheticPanel panel(128, 96, 3, 0xFFFF);
    std::map<PanelDefect, size_t> counts;
    for (PanelDefect d : panel.Defects())
        ++counts[d];
    EXPECT_EQ(counts[PanelDefect::Row], 128u);
    EXPECT_EQ(counts[PanelDefect::Column], 95u); // the row crosses it
    EXPECT_EQ(counts[PanelDefect::Cluster], 9u);
    for (PanelDefect kind : {PanelDefect::Hot, PanelDefect::Dead, PanelDefect::Noisy})
        EXPECT_EQ(counts[kind], 3u) << fpdhost::PanelDefectName(kind);
    // Only the bad column reaches the border rows.
    for (int32_t x = 0; x < 128; ++x) {
        for (size_t i : {static_cast<size_t>(x), static_cast<size_t>(95 * 128 + x)}) {
            const PanelDefect d = panel.Defects()[i];
            EXPECT_TRUE(d == PanelDefect::None || d == PanelDefect::Column) << "pixel " << i;
        }
    }
    EXPECT_EQ(panel.DefectCount(), 128u + 95u + 9u + 9u);
}

TEST(SyntheticPanel, ASeamTakesThreeRowsAroundItsMiddleRowClearOfTheBadRow)
{
    // Seeds 1 to 20 on a 128 x 96 panel with the seam at row 48: the seam rows 47, 48 and 49 whole
    // (the bad column passes under them), the bad row four rows or more from the middle one, the rest as without
    // a seam.
    for (uint64_t seed = 1; seed <= 20; ++seed) {
        SyntheticPanel panel(128, 96, seed, 0xFFFF, 48);
        std::map<PanelDefect, size_t> counts;
        for (PanelDefect d : panel.Defects())
            ++counts[d];
        EXPECT_EQ(counts[PanelDefect::Seam], 3u * 128u) << seed;
        EXPECT_EQ(counts[PanelDefect::Row], 128u) << seed;
        EXPECT_EQ(counts[PanelDefect::Column], 96u - 3u - 1u) << seed;
        for (int32_t y = 47; y <= 49; ++y)
            for (int32_t x = 0; x < 128; ++x)
                ASSERT_EQ(panel.Defects()[static_cast<size_t>(y) * 128 + static_cast<size_t>(x)], PanelDefect::Seam);
        for (int32_t y = 45; y <= 51; ++y)
            EXPECT_NE(panel.Defects()[static_cast<size_t>(y) * 128 + 0], PanelDefect::Row) << seed << " row " << y;
    }
    // A seam row answers at a fraction of the signal of the good pixels of another row.
    SyntheticPanel panel(128, 96, 2, 0xFFFF, 48);
    const auto flat = panel.Frame(SyntheticPanel::kFullDose);
    double seam = 0, good = 0;
    size_t n = 0;
    for (size_t x = 0; x < 128; ++x) {
        const size_t above = 40 * 128 + x;
        if (panel.IsDefect(above))
            continue;
        seam += flat[48 * 128 + x] - panel.Offset()[48 * 128 + x];
        good += flat[above] - panel.Offset()[above];
        ++n;
    }
    ASSERT_GT(n, 100u);
    EXPECT_NEAR(seam / good, 0.4, 0.05);
}

TEST(SyntheticPanel, GoodPixelsAreOffsetPlusGainTimesDose)
{
    SyntheticPanel panel(64, 64, 5, 0xFFFF);
    const auto dark = panel.Frame(0.0);
    const auto flat = panel.Frame(4000.0);
    const auto brighter = panel.Frame(8000.0);
    double offset = 0, gain = 0;
    size_t n = 0;
    for (size_t i = 0; i < panel.Pixels(); ++i)
        if (!panel.IsDefect(i)) {
            offset += panel.Offset()[i];
            gain += panel.Gain()[i];
            ++n;
        }
    offset /= static_cast<double>(n);
    gain /= static_cast<double>(n);
    EXPECT_NEAR(MeanOfGood(panel, dark), offset, 0.5);
    EXPECT_NEAR(MeanOfGood(panel, flat) - offset, 4000.0 * gain, 2.0);
    // Linear: twice the dose, twice the signal.
    EXPECT_NEAR(MeanOfGood(panel, brighter) - offset, 2 * (MeanOfGood(panel, flat) - offset), 4.0);
    // The gain falls off toward the corners.
    EXPECT_LT(panel.Gain()[0], panel.Gain()[32 * 64 + 32]);
}

TEST(SyntheticPanel, DefectsBehaveAsTheirKind)
{
    SyntheticPanel panel(128, 128, 11, 0xFFFF);
    const auto flat = panel.Frame(SyntheticPanel::kFullDose);
    const auto flat2 = panel.Frame(SyntheticPanel::kFullDose);
    const double level = MeanOfGood(panel, flat);
    for (size_t i = 0; i < panel.Pixels(); ++i) {
        const double v = flat[i];
        switch (panel.Defects()[i]) {
        case PanelDefect::Hot:
        case PanelDefect::Column: EXPECT_GT(v, 0.8 * 0xFFFF); break;
        case PanelDefect::Dead:
        case PanelDefect::Cluster:
        case PanelDefect::Row: EXPECT_LT(v - panel.Offset()[i], 0.3 * (level - panel.Offset()[i])); break;
        default: break;
        }
    }
    // Noisy pixels move far more between two frames than good ones do.
    double noisy = 0, good = 0;
    size_t nNoisy = 0, nGood = 0;
    for (size_t i = 0; i < panel.Pixels(); ++i) {
        const double d = std::abs(static_cast<double>(flat[i]) - flat2[i]);
        if (panel.Defects()[i] == PanelDefect::Noisy) {
            noisy += d;
            ++nNoisy;
        } else if (!panel.IsDefect(i)) {
            good += d;
            ++nGood;
        }
    }
    EXPECT_GT(noisy / static_cast<double>(nNoisy), 20 * good / static_cast<double>(nGood));
}

} // namespace
