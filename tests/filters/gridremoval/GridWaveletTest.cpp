// The wavelet-Fourier filters: the Symlet tables, the band components, the two notch gains and
// the filters on frames with a given detection result.
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "filters/gridremoval/GridWavelet.h"
#include "filters/gridremoval/WaveletTables.h"
#include "tests/filters/gridremoval/GridRig.h"

using namespace gridtest;
using gridremoval::GridRemovalState;

namespace {

struct NamedBank {
    const char* name;
    const WaveletFilterBank& bank;
};

// Daubechies' five-vanishing-moment filter, of the length of sym5 (db5), to show that the
// near-symmetry check tells the two families apart.
WaveletFilterBank Db5()
{
    const double db5[10] = {0.0033357252854737712, -0.012580751999081999, -0.0062414902127982744, 0.077571493840045719,
                            -0.032244869584638375, -0.24229488706638203,  0.13842814590132074,    0.72430852843777294,
                            0.60382926979718965,   0.16010239797419293};
    WaveletFilterBank b;
    b.length = 10;
    for (int k = 0; k < 10; ++k) {
        b.decLow[k] = db5[k];
        b.recLow[k] = db5[9 - k];
        b.recHigh[k] = k % 2 == 0 ? db5[k] : -db5[k];
    }
    for (int k = 0; k < 10; ++k)
        b.decHigh[k] = b.recHigh[9 - k];
    return b;
}

double EnergyCentre(const WaveletFilterBank& b)
{
    double centre = 0.0;
    double energy = 0.0;
    for (int k = 0; k < b.length; ++k) {
        centre += k * b.decLow[k] * b.decLow[k];
        energy += b.decLow[k] * b.decLow[k];
    }
    return centre / energy;
}

void ExpectOrthonormalQuadratureMirror(const WaveletFilterBank& b)
{
    const int F = b.length;
    EXPECT_NEAR(std::accumulate(b.decLow.begin(), b.decLow.begin() + F, 0.0), std::sqrt(2.0), 1e-12);
    for (int shift = 0; shift < F; shift += 2) {
        double dot = 0.0;
        for (int k = 0; k + shift < F; ++k)
            dot += b.decLow[k] * b.decLow[k + shift];
        EXPECT_NEAR(dot, shift == 0 ? 1.0 : 0.0, 1e-10) << "shift " << shift;
    }
    for (int k = 0; k < F; ++k) {
        EXPECT_EQ(b.recLow[k], b.decLow[F - 1 - k]);
        EXPECT_EQ(b.recHigh[k], (k % 2 == 0 ? 1 : -1) * b.decLow[k]);
        EXPECT_EQ(b.decHigh[k], b.recHigh[F - 1 - k]);
    }
}

// Low plus high component of a random line of n samples, against the line.
double ReconstructionError(const WaveletFilterBank& b, int n)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    std::vector<double> x(n), low(n), high(n), scratch(gridremoval::ComponentScratchSize(n, b.length));
    for (double& v : x)
        v = d(rng);
    gridremoval::BandComponent(x.data(), n, b, false, low.data(), scratch.data());
    gridremoval::BandComponent(x.data(), n, b, true, high.data(), scratch.data());
    double worst = 0.0;
    for (int i = 0; i < n; ++i)
        worst = std::max(worst, std::abs(low[i] + high[i] - x[i]));
    return worst;
}

} // namespace

TEST(GridWavelet, SymletTablesAreOrthonormalNearlySymmetricAndReconstructExactly)
{
    const WaveletFilterBank db5 = Db5();
    const NamedBank banks[] = {{"sym5", Sym5Bank()}, {"sym20", Sym20Bank()}, {"db5", db5}};
    for (const NamedBank& nb : banks) {
        SCOPED_TRACE(nb.name);
        ExpectOrthonormalQuadratureMirror(nb.bank);
        for (int n : {64, 65, nb.bank.length - 1})
            EXPECT_LT(ReconstructionError(nb.bank, n), 1e-9) << n;
    }
    // Symlets keep their energy in the middle of the filter; Daubechies filters do not.
    EXPECT_NEAR(EnergyCentre(Sym5Bank()), 4.5, 1.0);
    EXPECT_NEAR(EnergyCentre(Sym20Bank()), 19.5, 1.0);
    EXPECT_GT(std::abs(EnergyCentre(db5) - 4.5), 1.0);
}

// The single-precision component of pixel lines against the double form: lines of full-range
// noise (the largest sums), of pixels near 65535 and steps between the extremes, for both banks,
// both bands and odd and even lengths.
TEST(GridWavelet, SinglePrecisionComponentStaysWithinHundredthsOfAGreyLevel)
{
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> full(0, 65535);
    std::uniform_int_distribution<int> top(65000, 65535);
    const NamedBank banks[] = {{"sym5", Sym5Bank()}, {"sym20", Sym20Bank()}};
    double worst = 0.0;
    for (const NamedBank& nb : banks) {
        for (int n : {nb.bank.length - 1, 257, 3072}) {
            for (int kind = 0; kind < 3; ++kind) {
                std::vector<uint16_t> px(static_cast<size_t>(n));
                for (int i = 0; i < n; ++i)
                    px[i] = static_cast<uint16_t>(kind == 0 ? full(rng) : kind == 1 ? top(rng) : (i / 7) % 2 * 65535);
                std::vector<double> x(px.begin(), px.end());
                std::vector<double> plain(n), single(n), scratch(gridremoval::ComponentScratchSize(n, nb.bank.length));
                std::vector<float> scratchF(scratch.size());
                for (bool high : {false, true}) {
                    gridremoval::BandComponent(x.data(), n, nb.bank, high, plain.data(), scratch.data());
                    gridremoval::BandComponent(px.data(), n, nb.bank, high, single.data(), scratchF.data());
                    for (int i = 0; i < n; ++i)
                        worst = std::max(worst, std::abs(single[i] - plain[i]));
                }
            }
        }
    }
    EXPECT_LT(worst, 0.05);
}

TEST(GridWavelet, BothNotchesAreZeroWhereTheyAimAndOneFarAway)
{
    const int n = 1026; // m = 513: bins of the upper half 0.5 / 512 apart
    std::vector<double> g(n);
    // Detail gain around peak p: d = k * 0.5 / 512 + p - 0.5 is 0 at k = 512 * (1 - 2p).
    for (bool ratio : {true, false}) {
        gridremoval::BuildDetailGain(g.data(), n, 0.375, 0.06, ratio);
        EXPECT_EQ(g[513 + 128], 0.0) << ratio;
        EXPECT_EQ(g[2 * 513 - 1 - (513 + 128)], 0.0) << ratio; // mirrored: bin 384 of 1026
        EXPECT_GT(g[513 + 500], 0.9) << ratio;
    }
    // A notch of width 0 is no notch.
    gridremoval::BuildDetailGain(g.data(), n, 0.375, 0.0, true);
    EXPECT_TRUE(std::all_of(g.begin(), g.end(), [](double v) { return v == 1.0; }));

    // Band gain notches at the frequency p itself: bin 384 of 1026 (0.374 cycles per pixel), which
    // the mirror takes from the upper half at k = 512 * (1 - 2p) = 128.
    const double p = 0.375;
    gridremoval::BuildBandGain(g.data(), n, &p, 1);
    EXPECT_EQ(g[513 + 128], 0.0);
    EXPECT_EQ(g[384], 0.0);
    // Bin 128, at 0.5 - p, is 0.25 from the notch: 1 / (1 + 0.02 / 0.25^2).
    EXPECT_NEAR(g[128], 1.0 / (1.0 + 0.02 / 0.0625), 1e-12);
    EXPECT_NEAR(g[513 + 128 + 145], 0.5, 0.01); // |d| = sqrt(0.02) = 0.1414 gives one half
    // Odd length: the last entry stays 1.
    std::vector<double> odd(1027);
    gridremoval::BuildBandGain(odd.data(), 1027, &p, 1);
    EXPECT_EQ(odd[1026], 1.0);
}

TEST(GridWavelet, BandFilterSuppressesColumnGridsOnlyAndLeavesAConstantArea)
{
    ReleasedAfter released;
    const TestFrame content = SmoothFrame(200, 180, 2);
    const TestFrame columnGrid = WithGrid(content, false, 0.4004, 80);
    const Area area = Area::Inside(content, 10);
    auto band = [](GridRemovalState& s, uint16_t* f) { gridremoval::SuppressGridWaveletBand(s, f); };
    const GridRemovalParams p = Params(8, 10);

    const TestFrame out = Suppressed(p, columnGrid, GridDirection::Columns, 0.4004f, -1.0f, band);
    EXPECT_LT(Amplitude(out, area, false, 0.4004, 40), Amplitude(columnGrid, area, false, 0.4004, 40) / 20);
    EXPECT_EQ(MarginDifferences(out, columnGrid, area), 0);
    // Rows: the band filter works on columns only.
    const TestFrame rowGrid = WithGrid(content, true, 0.4004, 80);
    EXPECT_EQ(Suppressed(p, rowGrid, GridDirection::Rows, 0.4004f, -1.0f, band).pixels, rowGrid.pixels);
    // A constant area has no band component.
    const TestFrame flat(200, 180, 3000);
    EXPECT_EQ(Suppressed(p, flat, GridDirection::Columns, 0.4004f, -1.0f, band).pixels, flat.pixels);
}

TEST(GridWavelet, DetailFilterKeepsTheLastOddLineAndSampleAndAConstantArea)
{
    ReleasedAfter released;
    const TestFrame content = SmoothFrame(200, 181, 2);
    auto ratio = [](GridRemovalState& s, uint16_t* f) { gridremoval::SuppressGridWaveletDetail(s, f, true); };
    auto gauss = [](GridRemovalState& s, uint16_t* f) { gridremoval::SuppressGridWaveletDetail(s, f, false); };
    GridRemovalParams p = Params(14);
    p.MarginLeft = 10;
    p.MarginRight = 9; // W' = 181
    p.MarginTop = 0;
    p.MarginBottom = 0; // H' = 181
    p.MagicNum = 60;
    const Area area{10, 0, 181, 181};
    for (bool rows : {true, false}) {
        SCOPED_TRACE(rows ? "rows" : "columns");
        const TestFrame in = WithGrid(content, rows, kBin450, 80);
        for (const auto& stage : {+ratio, +gauss}) {
            const TestFrame out =
                Suppressed(p, in, rows ? GridDirection::Rows : GridDirection::Columns, kBin450, -1.0f, stage);
            EXPECT_LT(Amplitude(out, area, rows, kBin450, 40), Amplitude(in, area, rows, kBin450, 40) / 20);
            for (int i = 0; i < 181; ++i) {
                EXPECT_EQ(out(180, 10 + i), in(180, 10 + i)); // last row
                EXPECT_EQ(out(i, 190), in(i, 190));           // last column
            }
            EXPECT_EQ(MarginDifferences(out, in, area), 0);
        }
        const TestFrame flat(200, 181, 2500);
        EXPECT_EQ(
            Suppressed(p, flat, rows ? GridDirection::Rows : GridDirection::Columns, kBin450, -1.0f, ratio).pixels,
            flat.pixels);
    }
}

TEST(GridWavelet, NoNotchOrLinesTooShortForTheMirrorLeaveTheFrame)
{
    ReleasedAfter released;
    const TestFrame in = WithGrid(SmoothFrame(120, 100, 2), true, kBin450, 80);
    auto detail = [](GridRemovalState& s, uint16_t* f) { gridremoval::SuppressGridWaveletDetail(s, f, true); };
    auto band = [](GridRemovalState& s, uint16_t* f) { gridremoval::SuppressGridWaveletBand(s, f); };
    GridRemovalParams p = Params(12);
    p.MagicNum = 0; // notch of width 0: no 0/0, no NaN pixel
    EXPECT_EQ(Suppressed(p, in, GridDirection::Rows, kBin450, -1.0f, detail).pixels, in.pixels);

    // Detail lines shorter than 39 samples, band areas narrower than 9.
    GridRemovalParams shortRows = Params(12);
    shortRows.MagicNum = 60;
    shortRows.MarginLeft = 41;
    shortRows.MarginRight = 41; // W' = 38
    EXPECT_EQ(Suppressed(shortRows, in, GridDirection::Rows, kBin450, -1.0f, detail).pixels, in.pixels);
    GridRemovalParams narrow = Params(9);
    narrow.MarginTop = 46;
    narrow.MarginBottom = 46; // H' = 8
    EXPECT_EQ(Suppressed(narrow, in, GridDirection::Columns, kBin450, -1.0f, band).pixels, in.pixels);
}
