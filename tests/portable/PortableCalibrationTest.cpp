// The facade's image-calibration set and the post-processing of a corrected frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portable/PortableCalibration.h"
#include "portable/core/ImageSizeMode.h"
#include "portable/core/InnerCacheParams.h"
#include "portable/core/ParamSettingBySdkIniParser.h"
#include "portable/core/PortableImageInfo.h"
#include "tests/support/TempDir.h"

using namespace vexa_calib_portable;

namespace {

constexpr uint32_t kW = 8;
constexpr uint32_t kH = 6;

struct Facade {
    testsupport::TempDir dir;
    FpdParams fpd;
    SizeParams size;
    ParamSettingBySdkIniParser setting;
    PortableCalibration core;

    explicit Facade(const std::string& calib)
    {
        testsupport::WriteFile(dir.File("calib.ini"), calib);
        setting.Open(dir.File("calib.ini"), "");
        fpd.flags[FpdParams::kWorkBuffer] = 1;
        fpd.values[FpdParams::kBitDepth] = 16;
        size[SizeParams::kFullImageWidth] = kW;
        size[SizeParams::kFullImageHeight] = kH;
    }
    PortableResult Prepare() { return core.PrepareImageCalibration(nullptr, &fpd, &size, &setting, nullptr); }
};

} // namespace

TEST(PortableCalibration, PreparationKeepsUnchangedRecordsAndRefusesBadOnes)
{
    Facade f("[else]\n");
    ASSERT_EQ(f.Prepare(), kPortableOk);
    ImageSizeMode* geometry = f.core.GetImageSizeMode();
    InnerCacheParams* cache = f.core.GetInnerCacheParams();
    ASSERT_NE(geometry, nullptr);
    EXPECT_EQ(geometry->GetWidth(), kW);
    ASSERT_EQ(f.Prepare(), kPortableOk);
    EXPECT_EQ(f.core.GetImageSizeMode(), geometry);
    EXPECT_EQ(f.core.GetInnerCacheParams(), cache);

    f.fpd.values[FpdParams::kPixelType] = 4;
    EXPECT_EQ(f.Prepare(), kPortableInvalidArgument);
    EXPECT_EQ(f.core.GetFpdParams(), nullptr);
    EXPECT_EQ(f.core.GetImageSizeMode(), nullptr);
    f.fpd.values[FpdParams::kPixelType] = 0;
    f.size[SizeParams::kFullImageWidth] = 0;
    EXPECT_EQ(f.Prepare(), kPortableInvalidArgument);

    std::string path;
    TemplatePathQuery query(&path, 8, 0, 1, 0, 0);
    EXPECT_EQ(f.core.GetTemplatePath(&query, nullptr), kPortableNotReady);
    EXPECT_EQ(f.core.GetTemplatePath(nullptr, nullptr), kPortableInvalidArgument);
}

TEST(PortableCalibration, TemplatePathByKind)
{
    Facade f("[else]\n");
    ASSERT_EQ(f.Prepare(), kPortableOk);
    std::string path;
    TemplatePathQuery grid(&path, 8, 0, 1, 0, 0);
    EXPECT_EQ(f.core.GetTemplatePath(&grid, nullptr), kPortableInvalidArgument);
    TemplatePathQuery gain(&path, 16, 0, 1, 0, 0);
    ASSERT_EQ(f.core.GetTemplatePath(&gain, nullptr), kPortableOk);
    EXPECT_NE(path.find("gn"), std::string::npos);
}

TEST(PortableCalibration, LowClippingRaisesDarkPixels)
{
    Facade f("[clipping]\nCfg_EnableLowClipping=1\nCfg_LowClippingValue=100\n");
    ASSERT_EQ(f.Prepare(), kPortableOk);
    std::vector<uint16_t> frame(kW * kH, 500);
    frame[0] = 37;
    frame[1] = 100;
    f.core.PostProcessImage(nullptr, frame.data());
    EXPECT_EQ(frame[0], 100);
    EXPECT_EQ(frame[1], 100);
    EXPECT_EQ(frame[2], 500);

    Facade high("[clipping]\nCfg_EnableLowClipping=1\nCfg_LowClippingValue=70000\n");
    ASSERT_EQ(high.Prepare(), kPortableOk);
    frame[0] = 37;
    high.core.PostProcessImage(nullptr, frame.data());
    EXPECT_EQ(frame[0], 37);
}

TEST(PortableCalibration, AveragesAreTakenWhenMissingOrAsked)
{
    Facade f("[else]\nCfg_EnableCalcAvgValueOfImage=1\n");
    ASSERT_EQ(f.Prepare(), kPortableOk);
    std::vector<uint16_t> frame(kW * kH, 800);
    PortableImageResult result;
    f.core.PostProcessImage(&result, frame.data());
    EXPECT_EQ(result.centreAverageValue, 800u);
    EXPECT_EQ(result.averageValue, 800u);
    // A centre average already set is kept unless the final average is asked for.
    result.centreAverageValue = 5;
    f.core.PostProcessImage(&result, frame.data());
    EXPECT_EQ(result.centreAverageValue, 5u);

    Facade final("[else]\nCfg_EnableFinalImageAvg=1\n");
    ASSERT_EQ(final.Prepare(), kPortableOk);
    result.centreAverageValue = 5;
    final.core.PostProcessImage(&result, frame.data());
    EXPECT_EQ(result.centreAverageValue, 800u);
    EXPECT_EQ(result.averageValue, 0u);
}
