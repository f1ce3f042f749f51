// Splice gain correction: band means, choice of the fit, the far-side offset with and without
// the binning shift, the seam line interpolation and the geometry refusals.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "engine/methods/PolynomialFit.h"
#include "tests/engine/methods/DriverRig.h"

using drivertest::Frame;
using drivertest::Rig;

namespace {

struct Seam {
    int32_t orientation;
    int32_t position;
    int32_t gap;
    int32_t lines;
    int32_t binning;
};

void SetSeam(Rig& r, const Seam& s)
{
    r.m.SpliceOrientation = s.orientation;
    r.m.SplicePosition = s.position;
    r.m.SpliceGap = s.gap;
    r.m.SpliceLineCount = s.lines;
    r.m.BinningMode = s.binning;
}

// Thresholds under which a frame without structure is the smooth case.
void SmoothThresholds(SpliceGainConfig& c)
{
    c.SpliceGainObjThreshold = 0.5;
    c.SpliceGainLsbThreshold = 1000;
}

// Columns by value, the same in every row.
Frame Columns(int32_t height, const std::vector<uint16_t>& columns)
{
    Frame f(static_cast<size_t>(height) * columns.size());
    for (size_t i = 0; i < f.size(); ++i)
        f[i] = columns[i % columns.size()];
    return f;
}

Frame Transposed(const Frame& f, int32_t width, int32_t height)
{
    Frame t(f.size());
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            t[static_cast<size_t>(x) * height + y] = f[static_cast<size_t>(y) * width + x];
    return t;
}

// The vertical seam frame of the smooth case: left band (columns 1-3) 1100, right band (7-9)
// 1000, other columns at levels that would change the result if they were read as bands.
Frame SmoothVerticalFrame(int32_t height)
{
    return Columns(height, {5000, 1100, 1100, 1100, 7000, 9999, 7000, 1000, 1000, 1000, 3000, 3000});
}

// Offsets fitted for L - R = 100 on every line but the last.
std::vector<float> SmoothFit(int32_t lines)
{
    std::vector<double> x;
    std::vector<double> y;
    for (int32_t i = 0; i < lines; ++i) {
        x.push_back(i + 1);
        y.push_back(i + 1 < lines ? 100.0 : 0.0);
    }
    std::vector<float> fit(static_cast<size_t>(lines));
    FitSpliceGainPolynomial(x, y, 3, fit.data(), lines);
    return fit;
}

uint16_t Truncated(float v)
{
    return v <= 0.0f ? 0 : v >= 65535.0f ? 65535 : static_cast<uint16_t>(v);
}

} // namespace

TEST(SpliceGain, FlatLowFrameOnlyFillsTheSeamLine)
{
    Rig r(12, 8);
    SmoothThresholds(r.cfg().SpliceGain);
    SetSeam(r, {1, 4, 3, 3, 0});
    Frame f = r.Filled(500);
    for (int32_t row = 0; row < 8; ++row)
        f[static_cast<size_t>(row) * 12 + 5] = 9999; // seam centre: 4 + 3 / 2
    EXPECT_EQ(r.m.ApplySpliceGain(f.data()), 0);
    EXPECT_EQ(f, r.Filled(500));
}

TEST(SpliceGain, SmoothCaseAddsTheFittedDifferenceBeyondTheSeamCentre)
{
    Rig r(12, 8);
    SmoothThresholds(r.cfg().SpliceGain);
    SetSeam(r, {1, 4, 3, 3, 0});
    Frame f = SmoothVerticalFrame(8);
    const Frame source = f;
    r.m.ApplySpliceGain(f.data());

    const std::vector<float> fit = SmoothFit(8);
    EXPECT_NEAR(fit[3], 100.0f, 25.0f);
    Frame expected = source;
    for (int32_t row = 0; row < 8; ++row)
        for (int32_t col = 5; col < 12; ++col) {
            const size_t i = static_cast<size_t>(row) * 12 + col;
            expected[i] = Truncated(static_cast<float>(source[i]) + fit[static_cast<size_t>(row)]);
        }
    CCalibrationMethods::InterpolateSpliceLine(expected.data(), 12, 8, 5, &r.cfg(), true);
    EXPECT_EQ(f, expected);
    EXPECT_EQ(f[4], 7000); // the near side keeps its values
}

TEST(SpliceGain, HorizontalSeamIsTheVerticalOneTransposed)
{
    Rig vertical(12, 8);
    SmoothThresholds(vertical.cfg().SpliceGain);
    SetSeam(vertical, {1, 4, 3, 3, 0});
    Frame v = SmoothVerticalFrame(8);
    vertical.m.ApplySpliceGain(v.data());

    Rig horizontal(8, 12);
    SmoothThresholds(horizontal.cfg().SpliceGain);
    SetSeam(horizontal, {2, 4, 3, 3, 0});
    Frame h = Transposed(SmoothVerticalFrame(8), 12, 8);
    horizontal.m.ApplySpliceGain(h.data());
    EXPECT_EQ(h, Transposed(v, 12, 8));
}

TEST(SpliceGain, SeamOfAFullWidthFrame)
{
    // Full width 3072 without binning: the seam lies at 1535 with a gap of three columns.
    Rig r(3072, 4, 14, 196);
    r.cfg().SpliceGain.EnableSpliceGain = true;
    SmoothThresholds(r.cfg().SpliceGain);
    r.m.ApplyConfiguration();
    ASSERT_EQ(r.m.SpliceOrientation, 1);
    ASSERT_EQ(r.m.SplicePosition, 1535);
    ASSERT_EQ(r.m.SpliceGap, 3);
    ASSERT_EQ(r.m.SpliceLineCount, 3);

    std::vector<uint16_t> columns(3072, 1000);
    for (int32_t c = 0; c < 1535; ++c)
        columns[static_cast<size_t>(c)] = 1100;
    for (int32_t c : {1531, 1535, 1536, 1537, 1541})
        columns[static_cast<size_t>(c)] = 6000; // outside both bands
    Frame f = Columns(4, columns);
    const Frame source = f;
    r.m.ApplySpliceGain(f.data());
    const std::vector<float> fit = SmoothFit(4);
    for (int32_t row = 0; row < 4; ++row) {
        const size_t at = static_cast<size_t>(row) * 3072;
        EXPECT_EQ(f[at + 1535], 6000);
        EXPECT_EQ(f[at + 1537], Truncated(6000.0f + fit[static_cast<size_t>(row)]));
        EXPECT_EQ(f[at + 3071], Truncated(1000.0f + fit[static_cast<size_t>(row)]));
    }
    Frame expected = f;
    CCalibrationMethods::InterpolateSpliceLine(expected.data(), 3072, 4, 1536, &r.cfg(), true);
    EXPECT_EQ(f, expected); // column 1536 is the interpolated one
    EXPECT_NE(f[1536], source[1536]);
}

TEST(SpliceGain, BinningShiftsTheFarSideOutwards)
{
    // Binning mode 1: no gap, one band line, the centre at the seam position.
    Rig r(10, 4);
    r.cfg().SpliceGain.SpliceGainObjThreshold = 0.5;
    r.cfg().SpliceGain.SpliceGainLsbThreshold = 10000; // degree 0: no offset
    SetSeam(r, {1, 4, 0, 1, 1});
    Frame f = Columns(4, {100, 110, 120, 130, 140, 150, 160, 170, 180, 190});
    r.m.ApplySpliceGain(f.data());
    EXPECT_EQ(f, Columns(4, {100, 110, 120, 130, 135, 140, 150, 160, 170, 180}));

    // Binning mode 3: neither shift nor interpolation.
    r.m.BinningMode = 3;
    f = Columns(4, {100, 110, 120, 130, 140, 150, 160, 170, 180, 190});
    r.m.ApplySpliceGain(f.data());
    EXPECT_EQ(f, Columns(4, {100, 110, 120, 130, 140, 150, 160, 170, 180, 190}));
}

TEST(SpliceGain, ObjectCaseLimitsByTheLevelOfTheLine)
{
    struct Case {
        const char* name;
        std::vector<uint16_t> left;
        std::vector<uint16_t> right;
        uint16_t farSide;
        uint16_t expected;
    } cases[] = {
        // min(L, R) = 999.67: below 1000, the wide first limit keeps the difference of 10.
        {"below 1000", {1009, 1010, 1010}, {999, 1000, 1000}, 1000, 1010},
        // min(L, R) = 1000.33: the narrow second limit rejects it.
        {"from 1000", {1010, 1011, 1010}, {1000, 1001, 1000}, 1000, 1000},
        // Both bands inside the avoided levels.
        {"avoided levels", {2510, 2510, 2510}, {2500, 2500, 2500}, 2500, 2500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(12, 8);
        SpliceGainConfig& g = r.cfg().SpliceGain;
        g.SpliceGainObjThreshold = 0.0; // every frame is the object case
        g.SpliceGainGradsCoeff = 0;
        g.SpliceGainGradsDifferenceThreshold = 1000;
        g.SpliceGainLsbDifference1Threshold = 50;
        g.SpliceGainLsbDifference2Threshold = 5;
        g.SpliceGainLsbDifference3Threshold = 50;
        g.SpliceGainAvoidLsbMin = 2000;
        g.SpliceGainAvoidLsbMax = 3000;
        SetSeam(r, {1, 4, 3, 3, 0});
        std::vector<uint16_t> columns(12, c.farSide);
        for (int32_t k = 0; k < 3; ++k) {
            columns[static_cast<size_t>(1 + k)] = c.left[static_cast<size_t>(k)];
            columns[static_cast<size_t>(7 + k)] = c.right[static_cast<size_t>(k)];
        }
        Frame f = Columns(8, columns);
        r.m.ApplySpliceGain(f.data());
        for (int32_t row = 0; row < 8; ++row)
            EXPECT_EQ(f[static_cast<size_t>(row) * 12 + 11], c.expected) << row;
    }
}

TEST(SpliceGain, ObjectCaseWithTheSeamAtColumnOneSkipsTheGradient)
{
    // With binning the seam may sit at column 1, where the gradient would read column -1.
    Rig r(6, 8);
    SpliceGainConfig& g = r.cfg().SpliceGain;
    g.SpliceGainObjThreshold = 0.0;
    g.SpliceGainGradsDifferenceThreshold = 1000;
    g.SpliceGainLsbDifference2Threshold = 50;
    g.SpliceGainAvoidLsbMin = 2000;
    g.SpliceGainAvoidLsbMax = 3000;
    SetSeam(r, {1, 1, 0, 1, 1});
    Frame f = Columns(8, {1010, 1000, 1000, 1000, 1000, 1000});
    r.m.ApplySpliceGain(f.data());
    // d = L - R = 10 on every line; the far side moves out by one and gains 10, then column 1
    // is filled from its neighbours.
    EXPECT_EQ(f, Columns(8, {1010, 1010, 1010, 1010, 1010, 1010}));
}

TEST(SpliceGain, TooFewLinesForTheFitLeaveTheLevels)
{
    Rig r(12, 3);
    SpliceGainConfig& g = r.cfg().SpliceGain;
    g.SpliceGainObjThreshold = 0.0;
    g.SpliceGainGradsDifferenceThreshold = 1000;
    g.SpliceGainLsbDifference2Threshold = 500;
    g.SpliceGainAvoidLsbMin = 2000;
    g.SpliceGainAvoidLsbMax = 3000;
    SetSeam(r, {1, 4, 3, 3, 0});
    Frame f = Columns(3, {1100, 1100, 1100, 1100, 1100, 1100, 1000, 1000, 1000, 1000, 1000, 1000});
    r.m.ApplySpliceGain(f.data());
    for (int32_t row = 0; row < 3; ++row) {
        EXPECT_EQ(f[static_cast<size_t>(row) * 12 + 11], 1000);
        EXPECT_EQ(f[static_cast<size_t>(row) * 12 + 6], 1000);
    }
}

TEST(SpliceGain, GeometryThatDoesNotFitChangesNothing)
{
    const Seam seams[] = {
        {0, 4, 3, 3, 0},                   // no seam
        {1, 2, 3, 3, 0},                   // bands would start before column 0
        {1, 6, 3, 3, 0},                   // right band reaches the last column
        {1, -1, 0, 1, 1}, {1, 4, 3, 0, 0}, // no band lines
        {3, 4, 3, 3, 0},                   // unknown orientation
        {2, 4, 3, 3, 0},                   // horizontal: only 8 rows across
    };
    for (const Seam& s : seams) {
        SCOPED_TRACE(s.position);
        Rig r(12, 8);
        SmoothThresholds(r.cfg().SpliceGain);
        SetSeam(r, s);
        Frame f = SmoothVerticalFrame(8);
        EXPECT_EQ(r.m.ApplySpliceGain(f.data()), 0);
        EXPECT_EQ(f, SmoothVerticalFrame(8));
    }
    Rig single(12, 1);
    SmoothThresholds(single.cfg().SpliceGain);
    SetSeam(single, {1, 4, 3, 3, 0});
    Frame f = SmoothVerticalFrame(1);
    single.m.ApplySpliceGain(f.data());
    EXPECT_EQ(f, SmoothVerticalFrame(1)); // one line along the seam
    EXPECT_EQ(single.m.ApplySpliceGain(nullptr), 0);
}

// ---- Seam line interpolation ----

TEST(SpliceLine, ChoosesTheDirectionOfTheSmallestDifference)
{
    CalibrationConfig config;
    // Rows: ends by left and right; row 1 along UL-DR, row 2 along UR-DL, row 3 a tie (across).
    Frame f = {
        0, 100, 0, 10,  0, //
        0, 50,  0, 90,  0, //
        0, 70,  0, 101, 0, //
        0, 92,  0, 10,  0, //
        0, 96,  0, 75,  0, //
    };
    CCalibrationMethods::InterpolateSpliceLine(f.data(), 5, 5, 2, &config, true);
    const std::vector<uint16_t> column = {f[2], f[7], f[12], f[17], f[22]};
    EXPECT_EQ(column, (std::vector<uint16_t>{55, 100, 91, 51, 85}));
}

TEST(SpliceLine, AtTheMarginColumnUsesTheRewrittenPixelAbove)
{
    CalibrationConfig config;
    config.NonFullField.NffDummyInFrame = {2, 0, 0, 0};
    Frame f = {
        0, 100, 0,   10,  0, //
        0, 50,  0,   90,  0, //
        0, 70,  200, 101, 0, //
        0, 92,  0,   10,  0, //
        0, 96,  0,   75,  0, //
    };
    CCalibrationMethods::InterpolateSpliceLine(f.data(), 5, 5, 2, &config, true);
    const std::vector<uint16_t> column = {f[2], f[7], f[12], f[17], f[22]};
    EXPECT_EQ(column, (std::vector<uint16_t>{55, 127, 63, 31, 85}));
}

TEST(SpliceLine, HorizontalSeamOnTheMarginRowStaysInsideTheRow)
{
    CalibrationConfig config;
    config.NonFullField.NffDummyInFrame = {0, 2, 0, 0};
    Frame f(25, 900);
    const uint16_t row2[] = {7, 20, 7, 40, 7};
    for (int32_t c = 0; c < 5; ++c)
        f[10 + static_cast<size_t>(c)] = row2[c];
    CCalibrationMethods::InterpolateSpliceLine(f.data(), 5, 5, 2, &config, false);
    // Left and right neighbours along the row; at its ends the neighbour inside counts twice.
    const std::vector<uint16_t> row = {f[10], f[11], f[12], f[13], f[14]};
    EXPECT_EQ(row, (std::vector<uint16_t>{20, 13, 26, 16, 16}));
}

TEST(SpliceLine, LineWithoutNeighboursOnBothSidesIsLeft)
{
    CalibrationConfig config;
    // A ramp that is not linear: a write anywhere changes a value, even one of a neighbour mean.
    Frame f(25);
    for (size_t i = 0; i < f.size(); ++i)
        f[i] = static_cast<uint16_t>(100 + 3 * i + (i * i) % 17);
    const Frame before = f;
    for (const bool vertical : {true, false})
        for (int32_t line : {0, 4, -1, 5, 9})
            CCalibrationMethods::InterpolateSpliceLine(f.data(), 5, 5, line, &config, vertical);
    CCalibrationMethods::InterpolateSpliceLine(nullptr, 5, 5, 2, &config, true);
    EXPECT_EQ(f, before);
}
