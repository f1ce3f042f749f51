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

// Checks how the facade prepares its image-calibration set from the caller's records and how that
// set then drives post-processing of a corrected frame. A small fixture writes ini text to a
// temporary file, opens it as settings and fills the panel records; tests then call Prepare before
// they ask for paths or post-process. The ini keys decide which steps run on the frame, in place:
// border fill, chamfer clearing, low clipping and averages. The frames are 8 by 6 pixels, small
// enough to compare pixel by pixel.
constexpr uint32_t kW = 8;
constexpr uint32_t kH = 6;

// The facade is the last member and so is destroyed first, while the records and settings passed
// to it by pointer still exist.
struct Facade {
    testsupport::TempDir dir;
    FpdParams fpd;
    SizeParams size;
    ParamSettingBySdkIniParser setting;
    PortableCalibration core;

    // The settings parser opens a path, so the ini text has to be on disk before Open is called.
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
    // Preparing again with equal records must keep the same geometry and cache objects, so
    // pointers taken earlier stay valid.
    ASSERT_EQ(f.Prepare(), kPortableOk);
    EXPECT_EQ(f.core.GetImageSizeMode(), geometry);
    EXPECT_EQ(f.core.GetInnerCacheParams(), cache);

    // A refused preparation also drops the set that was current before it: the getters below
    // return null.
    f.fpd.values[FpdParams::kPixelType] = 4;
    EXPECT_EQ(f.Prepare(), kPortableInvalidArgument);
    EXPECT_EQ(f.core.GetFpdParams(), nullptr);
    EXPECT_EQ(f.core.GetImageSizeMode(), nullptr);
    // The pixel type is put back first, so the zero width alone causes the next refusal.
    f.fpd.values[FpdParams::kPixelType] = 0;
    f.size[SizeParams::kFullImageWidth] = 0;
    EXPECT_EQ(f.Prepare(), kPortableInvalidArgument);

    std::string path;
    TemplatePathQuery query(&path, 8, 0, 1, 0, 0);
    EXPECT_EQ(f.core.GetTemplatePath(&query, nullptr), kPortableNotReady);
    // A null query is reported as a bad argument even with no set prepared, so that check comes
    // ahead of the readiness check.
    EXPECT_EQ(f.core.GetTemplatePath(nullptr, nullptr), kPortableInvalidArgument);
}

TEST(PortableCalibration, TemplatePathByKind)
{
    Facade f("[else]\n");
    ASSERT_EQ(f.Prepare(), kPortableOk);
    std::string path;
    TemplatePathQuery grid(&path, 8, 0, 1, 0, 0);
    // Kind 8 is refused although the set is ready; the same query with kind 16 succeeds below.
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
    // A pixel exactly at the limit checks the boundary: it stays 100.
    frame[1] = 100;
    f.core.PostProcessImage(nullptr, frame.data());
    EXPECT_EQ(frame[0], 100);
    EXPECT_EQ(frame[1], 100);
    EXPECT_EQ(frame[2], 500);

    // 70000 does not fit a 16-bit pixel. Cut to 16 bits it would become 4464 and raise the 37
    // below; instead the frame stays as it was.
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
    // The earlier calls left 800 here, so the 0 shows that this call resets the field when only
    // the final average is enabled.
    EXPECT_EQ(result.averageValue, 0u);
}

TEST(PortableCalibration, FullFieldBordersAreFilledThenTheChamferCleared)
{
    // Dummy border from the non-full-field keys: left 1, top 1, right 2, bottom 1; info border 2, 0, 0, 3.
    const std::string keys = "[non-full-field]\nCfg_NFFDummyLeft=1\nCfg_NFFDummyTop=1\nCfg_NFFDummyRight=2\n"
                             "Cfg_NFFDummyBottom=1\nCfg_NFFInfoDummyLeft=2\nCfg_NFFInfoDummyBottom=3\n";
    const std::string steps = "Cfg_EnableFillDummy=1\nCfg_EnableFillChamfering=1\nCfg_ChamferingLength=2\n"
                              "Cfg_EnableCalcAvgValueOfImage=1\n";
    // The step keys must come before the other string, which opens a section of its own; placed
    // after it they would no longer belong to [else].
    Facade f("[else]\nCfg_EnableFullField=1\n" + steps + keys);
    ASSERT_EQ(f.Prepare(), kPortableOk);
    ImageRectArea dummy, info;
    f.core.GetImageSizeMode()->GetDummyArea(&dummy);
    f.core.GetImageSizeMode()->GetInfoDummyArea(&info);
    // The four fields are border widths in the order left, top, right, bottom, not corner
    // coordinates.
    EXPECT_EQ(std::vector<uint32_t>({dummy.x0, dummy.y0, dummy.x1, dummy.y1}), std::vector<uint32_t>({1, 1, 2, 1}));
    // The info border reads back as its field-wise maximum with the dummy border.
    EXPECT_EQ(std::vector<uint32_t>({info.x0, info.y0, info.x1, info.y1}), std::vector<uint32_t>({2, 1, 2, 3}));

    std::vector<uint16_t> frame(kW * kH, 500);
    PortableImageResult result;
    f.core.PostProcessImage(&result, frame.data());
    // The border takes 65535; the chamfer of length 2 from row 1 and column 1 then clears columns 1, 2 and
    // 6, 7 of row 1 and columns 1 and 7 of row 2: its right corner ends at the frame's last column.
    constexpr uint16_t M = 65535;
    const std::vector<uint16_t> expected = {
        M, M,   M,   M,   M,   M,   M, M, //
        M, 0,   0,   500, 500, 500, 0, 0, //
        M, 0,   500, 500, 500, 500, M, 0, //
        M, 500, 500, 500, 500, 500, M, M, //
        M, 500, 500, 500, 500, 500, M, M, //
        M, M,   M,   M,   M,   M,   M, M,
    };
    EXPECT_EQ(frame, expected);
    // The average inside the border (columns 1..5, rows 1..4) comes last: 17 x 500 / 20.
    EXPECT_EQ(result.averageValue, 425u);

    // Without EnableFullField the keys are not read: no border to fill.
    Facade plain("[else]\n" + steps + keys);
    ASSERT_EQ(plain.Prepare(), kPortableOk);
    plain.core.GetImageSizeMode()->GetDummyArea(&dummy);
    // The fill and chamfer steps are still switched on here; only the switch for the border keys
    // is gone.
    EXPECT_EQ(std::vector<uint32_t>({dummy.x0, dummy.y0, dummy.x1, dummy.y1}), std::vector<uint32_t>({0, 0, 0, 0}));
}
