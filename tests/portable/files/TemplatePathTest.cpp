// Template file names and directories.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "portable/core/ImageSizeMode.h"
#include "portable/core/TemplateKinds.h"
#include "portable/files/TemplatePath.h"
#include "tests/support/TempDir.h"

namespace {

using namespace vexa_calib_portable;
using S = SizeParams;

// Builds template paths from a made-up detector, a 3072 x 3072 geometry and a query, and compares
// them with the exact expected text. Geometry, Detector and Query produce the three inputs, and
// Build runs one path class over them. Tests then change single detector values between calls, and
// these changes pile up until the detector is built anew, so the order of the steps within a test
// matters. Most of this is pure text work, but the region test also needs real files on disk,
// because the name chosen there depends on what exists.
ImageSizeMode Geometry(std::initializer_list<std::pair<int, uint32_t>> words = {})
{
    SizeParams p;
    p[S::kFullImageWidth] = 3072;
    p[S::kFullImageHeight] = 3072;
    // The extra words are applied after the default size, so a caller may override that size as
    // well as add a region.
    for (const auto& [i, v] : words)
        p[i] = v;
    ImageSizeMode g;
    g.Init(&p, true, true, true);
    return g;
}

// The work directory ends in a slash because the path text continues directly with "Correct".
// Product 60 with trigger mode 1 is a matrix offset case, which is why the first offset name ends
// in _matrix.kp.
FpdParams Detector()
{
    FpdParams fpd;
    fpd.texts[FpdParams::kWorkDir] = "W/";
    fpd.values[FpdParams::kProductNo] = 60;
    fpd.values[FpdParams::kExpMode] = 1;
    fpd.values[FpdParams::kTriggerMode] = 1;
    return fpd;
}

// The query is taken by value, so pointing its result at the local string leaves the caller's
// query unchanged and reusable. A new Path object serves each call, so nothing carries over from
// one path to the next.
template <class Path>
std::string Build(const FpdParams& fpd, const ImageSizeMode& g, TemplatePathQuery q, const uint32_t* override = nullptr)
{
    std::string out;
    q.result = &out;
    Path().BuildPath(&q, &fpd, &g, override);
    return out;
}

// The result pointer stays null here; Build must fill it in before the query is used.
TemplatePathQuery Query(uint32_t kind, uint8_t energy = 0, uint8_t nameOnly = 0, uint8_t noFallback = 0)
{
    return TemplatePathQuery(nullptr, kind, energy, nameOnly, 0, noFallback);
}

TEST(TemplatePath, OffsetNames)
{
    const ImageSizeMode g = Geometry();
    FpdParams fpd = Detector();
    EXPECT_EQ(Build<TemplatePathOfOffset>(fpd, g, Query(kTemplateOffset)),
              "W/Correct/Default/offset_3072x3072_matrix.kp");
    // Product 10 has no matrix offset, so the name carries the exposure mode and the interval time
    // instead: 130 and 66.
    fpd.values[FpdParams::kProductNo] = 10;
    fpd.values[FpdParams::kExpMode] = 130;
    fpd.values[FpdParams::kSequenceIntervalTime] = 66;
    EXPECT_EQ(Build<TemplatePathOfOffset>(fpd, g, Query(kTemplateOffset)),
              "W/Correct/Default/offset_3072x3072_130_66.off");
    // The two override words take the place of mode and interval for this one call. The next call
    // passes none and is back at 130_66.
    const uint32_t override[2] = {140, 7};
    EXPECT_EQ(Build<TemplatePathOfOffset>(fpd, g, Query(kTemplateOffset, 0, 1), override),
              "offset_3072x3072_140_7.off");
    // Trigger mode 5 only adds a suffix; the two numbers before it stay.
    fpd.values[FpdParams::kTriggerMode] = 5;
    EXPECT_EQ(Build<TemplatePathOfOffset>(fpd, g, Query(kTemplateOffset, 0, 1)),
              "offset_3072x3072_130_66_freesync.off");
    // With the bt flag the factory name ends in the kPga value, p3, and the file stays in Default
    // although a subset is set.
    fpd.flags[FpdParams::kFactoryAtBt] = 1;
    fpd.values[FpdParams::kPga] = 3;
    fpd.texts[FpdParams::kSubset] = "S1";
    EXPECT_EQ(Build<TemplatePathOfOffset>(fpd, g, Query(kTemplateFactoryOffset)),
              "W/Correct/Default/fac_3072x3072_b0_p3.dt");
    // The subset flag wins over the bt flag, which is still set: the directory becomes S1 and the
    // b0_p3 part disappears.
    fpd.flags[FpdParams::kFactoryGainInSubset] = 1;
    EXPECT_EQ(Build<TemplatePathOfOffset>(fpd, g, Query(kTemplateFactoryOffset)), "W/Correct/S1/fac_3072x3072.dt");
}

TEST(TemplatePath, GainNamesWithEnergyAndFactory)
{
    const ImageSizeMode g = Geometry();
    FpdParams fpd = Detector();
    fpd.texts[FpdParams::kSubset] = "S1";
    // A non-zero energy type adds the _t part, and its number comes from the query, not from this
    // value: query energy 2 gives t2 while the type is 3. With query energy 0 the characters %d
    // stay in the name as they are.
    fpd.values[FpdParams::kEnergyType] = 3;
    EXPECT_EQ(Build<TemplatePathOfGain>(fpd, g, Query(kTemplateGain, 2)), "W/Correct/S1/gain_3072x3072_t2.gn");
    EXPECT_EQ(Build<TemplatePathOfGain>(fpd, g, Query(kTemplateGain, 0, 1)), "gain_3072x3072_t%d.gn");

    // Starting from a new detector drops the energy type, so the factory names below carry no _t
    // part.
    fpd = Detector();
    fpd.texts[FpdParams::kSubset] = "S1";
    fpd.values[FpdParams::kPga] = 3;
    fpd.flags[FpdParams::kFactoryAtBt] = 1;
    EXPECT_EQ(Build<TemplatePathOfGain>(fpd, g, Query(kTemplateFactoryGain)),
              "W/Correct/Default/fac_3072x3072_b0_p3.at");
    fpd.flags[FpdParams::kFactoryAtBt] = 0;
    fpd.flags[FpdParams::kFactoryGainInSubset] = 1;
    // The query kind is still the ordinary gain; the variant alone turns .gn into .fac.gn.
    TemplatePathQuery variant = Query(kTemplateGain);
    variant.gain_variant = 1;
    EXPECT_EQ(Build<TemplatePathOfGain>(fpd, g, variant), "W/Correct/S1/gain_3072x3072.fac.gn");
}

// The region's corners are inclusive: 1123 - 100 + 1 = 1024 columns and 1223 - 200 + 1 = 1024
// rows. The name takes its L and T numbers from the first corner.
TEST(TemplatePath, RoiFallsBackToTheFullSizeName)
{
    // A 1024 x 1024 window at binned (100, 200).
    const ImageSizeMode g = Geometry({{S::kRoiX1, 100}, {S::kRoiX2, 1123}, {S::kRoiY1, 200}, {S::kRoiY2, 1223}});
    FpdParams fpd = Detector();
    // Without a file for the region, the gain name falls back to full size unless the query
    // forbids it. The offset name keeps the region even though its query allows a fallback.
    EXPECT_EQ(Build<TemplatePathOfGain>(fpd, g, Query(kTemplateGain, 0, 1)), "gain_3072x3072.gn");
    EXPECT_EQ(Build<TemplatePathOfGain>(fpd, g, Query(kTemplateGain, 0, 1, 1)), "gain_L100T200_1024x1024.gn");
    EXPECT_EQ(Build<TemplatePathOfOffset>(fpd, g, Query(kTemplateOffset, 0, 1)), "offset_L100T200_1024x1024_matrix.kp");

    testsupport::TempDir dir;
    fpd.texts[FpdParams::kWorkDir] = dir.Str() + "/";
    std::filesystem::create_directories(dir.Path() / "Correct" / "Default");
    // The content is no valid template, yet the same query as at the start now yields the region
    // name, so the file's existence decides. The lookup happens even when only the name is asked
    // for.
    testsupport::WriteFile(dir.File("Correct/Default/gain_L100T200_1024x1024.gn"), "x");
    EXPECT_EQ(Build<TemplatePathOfGain>(fpd, g, Query(kTemplateGain, 0, 1)), "gain_L100T200_1024x1024.gn");
}

TEST(TemplatePath, DefectAndLagNames)
{
    const ImageSizeMode g = Geometry();
    FpdParams fpd = Detector();
    fpd.texts[FpdParams::kSubset] = "S1";
    fpd.flags[FpdParams::kFactoryGainInSubset] = 1;
    // Variants 0 and 6 share one path, and so do 5 and 8, whose live_defect name has no extension.
    // The others differ in prefix or in the directory, Default or S1.
    const struct {
        uint32_t variant;
        const char* path;
    } cases[] = {
        {0, "W/Correct/S1/defect_3072x3072.dft"},
        {1, "W/Correct/Default/factory_defect_3072x3072.dft"},
        {2, "W/Correct/Default/useredit_defect_3072x3072.dft"},
        {3, "W/Correct/S1/factory_defect_3072x3072.dft"},
        {4, "W/Correct/S1/useredit_defect_3072x3072.dft"},
        {5, "W/Correct/S1/live_defect_3072x3072"},
        {7, "W/Correct/Default/merge_defect_3072x3072.dft"},
        {8, "W/Correct/S1/live_defect_3072x3072"},
        {6, "W/Correct/S1/defect_3072x3072.dft"},
    };
    for (const auto& c : cases) {
        TemplatePathQuery q = Query(kTemplateDefect);
        q.defect_variant = c.variant;
        EXPECT_EQ(Build<TemplatePathOfDefect>(fpd, g, q), c.path) << c.variant;
    }
    fpd.flags[FpdParams::kFactoryGainInSubset] = 0;
    fpd.flags[FpdParams::kFactoryAtBt] = 1;
    EXPECT_EQ(Build<TemplatePathOfDefect>(fpd, g, Query(kTemplateFactoryDefect)),
              "W/Correct/Default/fac_3072x3072_b0_p0.bt");
    // Product 128 has one fixed defect name without any size, so the product number must be put
    // back before the lag name is built.
    fpd.values[FpdParams::kProductNo] = 128;
    EXPECT_EQ(Build<TemplatePathOfDefect>(fpd, g, Query(kTemplateDefect, 0, 1)), "defect.fct");
    fpd.values[FpdParams::kProductNo] = 60;
    EXPECT_EQ(Build<TemplatePathOfLag2>(fpd, g, Query(kTemplateOffset, 0, 1)), "lag_3072x3072");
}

TEST(TemplatePath, SizeDirectoryQuery)
{
    const ImageSizeMode g = Geometry();
    FpdParams fpd = Detector();
    TemplatePathQuery q = Query(kTemplateGain);
    // The size now comes from the detector's reference width and height, not from the geometry.
    // Both are still unset, which gives 0x0.
    q.size_directory = 1;
    EXPECT_EQ(Build<TemplatePathOfGain>(fpd, g, q), "W/Correct/Default/gain_0x0.gn");
    fpd.texts[FpdParams::kAlternativeSubset] = "Alt";
    fpd.values[FpdParams::kReferenceWidth] = 2048;
    fpd.values[FpdParams::kReferenceHeight] = 1024;
    EXPECT_EQ(Build<TemplatePathOfGain>(fpd, g, q), "W/Correct/Alt/gain_2048x1024.gn");
    // Product 95 ignores the reference size and uses the geometry's 3072 x 3072, but keeps the
    // alternative directory.
    fpd.values[FpdParams::kProductNo] = 95;
    EXPECT_EQ(Build<TemplatePathOfGain>(fpd, g, q), "W/Correct/Alt/gain_3072x3072.gn");
}

TEST(TemplatePath, MatrixOffsetTable)
{
    // Neighbouring rows differ in one input to show which one tips the answer. Product 60 with
    // trigger 3 depends on prep, 61 with trigger 5 is refused for mode 128 but not for mode 1, and
    // 160 with trigger 1 accepts mode 2 but not 0 or 4.
    const struct {
        uint32_t product, trigger, prep, mode;
        bool matrix;
    } cases[] = {
        {60, 1, 0, 0, true},   {60, 5, 0, 0, false},  {60, 3, 1, 0, false},  {60, 3, 0, 0, true},
        {51, 1, 0, 0, false},  {51, 2, 0, 0, true},   {61, 5, 0, 1, true},   {61, 5, 0, 128, false},
        {61, 1, 0, 128, true}, {160, 1, 0, 0, false}, {160, 1, 0, 4, false}, {160, 1, 0, 2, true},
        {10, 1, 0, 2, false},
    };
    for (const auto& c : cases) {
        FpdParams fpd;
        fpd.values[FpdParams::kProductNo] = c.product;
        fpd.values[FpdParams::kTriggerMode] = c.trigger;
        fpd.values[FpdParams::kPrepCapMode] = c.prep;
        EXPECT_EQ(IsMatrixOffsetTemplate(fpd, c.mode), c.matrix) << c.product << " " << c.trigger << " " << c.mode;
    }
}

} // namespace
