// The applier and template-writer settings read from calib.ini.
#include <gtest/gtest.h>

#include <string>

#include "portable/core/ImageSizeMode.h"
#include "portable/core/ParamSettingBySdkIniParser.h"
#include "portable/core/ApplierConfig.h"
#include "tests/support/TempDir.h"

namespace {

using namespace vexa_calib_portable;

// Source puts ini text through a real file and the real parser, so these tests cover the settings
// readers and the parsing together.
class ApplierConfigTest : public ::testing::Test {
protected:
    // Each call overwrites the same file and returns the same source_, so a pointer from an
    // earlier call then refers to the new settings.
    const ParamSetting* Source(const std::string& ini, const std::string& mode = "")
    {
        testsupport::WriteFile(path_, ini);
        source_.Open(path_, mode);
        return &source_;
    }
    // Must stay above path_: members are initialised in declaration order, and path_ calls
    // dir_.File().
    testsupport::TempDir dir_;
    std::string path_ = dir_.File("calib.ini");
    ParamSettingBySdkIniParser source_;
};

TEST_F(ApplierConfigTest, ClippingValues)
{
    // Cfg_ClippingValue is the fallback for both limits, and a pre or post key replaces only its
    // own: 3000 with post 2000 gives 3000 and 2000. A missing enable key counts as off, and method
    // 1 leaves both at 0 even when enabled.
    const struct {
        const char* name;
        const char* clipping;
        double pre, post;
    } cases[] = {
        {"clipping off", "Cfg_EnableClipping=0\nCfg_ClippingValue=3000\n", 0.0, 0.0},
        {"clipping absent", "Cfg_ClippingValue=3000\n", 0.0, 0.0},
        {"one value", "Cfg_EnableClipping=1\nCfg_ClippingMethod=0\nCfg_ClippingValue=3000\n", 3000.0, 3000.0},
        {"post value wins", "Cfg_EnableClipping=1\nCfg_ClippingValue=3000\nCfg_ClippingPostValue=2000\n", 3000.0,
         2000.0},
        {"pre value wins", "Cfg_EnableClipping=1\nCfg_ClippingValue=3000\nCfg_ClippingPreValue=2500\n", 2500.0, 3000.0},
        {"method 1", "Cfg_EnableClipping=1\nCfg_ClippingMethod=1\nCfg_ClippingValue=3000\n", 0.0, 0.0},
    };
    for (const auto& c : cases) {
        GainApplyConfig config;
        config.preClippingValue = 7; // every field starts at its default
        ReadGainApplyConfig(&config, Source(std::string("[clipping]\n") + c.clipping));
        EXPECT_EQ(config.preClippingValue, c.pre) << c.name;
        EXPECT_EQ(config.postClippingValue, c.post) << c.name;
        EXPECT_EQ(config.base, 100.0) << c.name;
        EXPECT_EQ(config.laneCount, 4) << c.name;
    }
}

TEST_F(ApplierConfigTest, GainAndOffsetKeysWithModeSection)
{
    // The mode names a section that overrides the others: the lane count is 3 from [b_dynamic],
    // not 8, while keys it lacks still come from their own sections.
    const ParamSetting* s =
        Source("[offset]\nCfg_Base=250.7\n[gain]\nCfg_MethodOfMultiGain=2\nCfg_ShadingThreshold=0.5\n"
               "[parellel]\nCfg_AutoParellelLanesOfGain=1\nCfg_ParellelLanesOfGain=8\n"
               "[b_dynamic]\nCfg_ParellelLanesOfGain=3\n",
               "b_dynamic");
    ShadingApplyConfig shading;
    ReadShadingThreshold(&shading, s);
    EXPECT_EQ(shading.base, 250.7);
    EXPECT_EQ(shading.method, 2u);
    EXPECT_TRUE(shading.automaticLanes);
    EXPECT_EQ(shading.laneCount, 3);
    EXPECT_EQ(shading.threshold, 0.5);
    OffsetApplyConfig offset;
    ReadOffsetApplyConfig(&offset, s);
    // The offset base is an integer and is cut, not rounded: 250.7 gives 250. ReadBaseOffsetConfig
    // keeps the fraction.
    EXPECT_EQ(offset.base, 250u);
    EXPECT_EQ(ReadBaseOffsetConfig(s), 250.7);

    // A source without keys restores every default.
    ReadShadingThreshold(&shading, Source("[else]\nx=1\n"));
    // shading still held 250.7, 3 and 0.5 from the first read, so the reader has to overwrite
    // fields whose keys are absent.
    EXPECT_EQ(shading.base, 100.0);
    EXPECT_EQ(shading.laneCount, 4);
    EXPECT_EQ(shading.threshold, -1.0);
    EXPECT_EQ(ReadBaseOffsetConfig(nullptr), 100.0);
}

TEST_F(ApplierConfigTest, GainTemplateKeyArea)
{
    SizeParams p;
    p[SizeParams::kFullImageWidth] = 3072;
    p[SizeParams::kFullImageHeight] = 3072;
    p[SizeParams::kBinningMode] = 1;
    ImageSizeMode g;
    g.Init(&p, true, true, true);

    ShadingGenerationConfig c;
    ReadShadingGenerationConfig(&c,
                                Source("[gain]\nCfg_CalcGainValueByMedian=1\nCfg_CalcGainValueMethod=3\n"
                                       "Cfg_MedianGainGridWidth=0\nCfg_ShadingMedianKernelLength=5\n"),
                                &g);
    EXPECT_EQ(c.gainValueMethod, 3u);
    // An explicit 0 is kept; only the absent height falls back to 64.
    EXPECT_EQ(c.medianGridWidth, 0);
    EXPECT_EQ(c.medianGridHeight, 64);
    EXPECT_EQ(c.shadingMedianKernelLength, 5);
    EXPECT_EQ(c.shadingGenerationMethod, 0);
    // All zeros: the whole full image, then resolved into output pixels.
    EXPECT_EQ(c.configuredKeyArea, ImageRectArea(0, 0, 3071, 3071));
    // Binning mode 1 halves each side, so 3072 becomes 1536 output pixels and the end 3071 becomes
    // 1535.
    EXPECT_EQ(c.keyArea, ImageRectArea(0, 0, 1535, 1535));

    GainTemplateConfig unconfigured;
    ReadGainTemplateConfig(&unconfigured,
                           Source("[gain]\nCfg_GainKeyAreaBeginX=-1\nCfg_GainKeyAreaBeginY=-1\nCfg_GainKeyAreaEndX=-1\n"
                                  "Cfg_GainKeyAreaEndY=-1\n"),
                           &g);
    // -1 in all four keys selects a centred 50 x 50 square of the 1536-pixel output: 768 - 25 =
    // 743, and 743 + 49 = 792.
    EXPECT_EQ(unconfigured.keyArea, ImageRectArea(743, 743, 792, 792));
}

} // namespace
