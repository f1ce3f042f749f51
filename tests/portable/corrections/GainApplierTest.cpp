// The gain appliers from template files laid out byte by byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "portable/core/PortableResult.h"
#include "portable/corrections/TemplateApplyingOfGain.h"
#include "portable/corrections/TemplateApplyingOfGainFactoryAndShading.h"
#include "portable/corrections/TemplateApplyingOfOffset.h"
#include "tests/portable/ApplierRig.h"
#include "tests/support/TemplateFixtures.h"

namespace appliertest {
namespace {

using templatetest::Bytes;
using templatetest::GainTemplate;
using templatetest::U16Bytes;

// P planes of n pixels, plane k filled with values[k].
Bytes Planes(const std::vector<uint16_t>& values, size_t n)
{
    std::vector<uint16_t> v;
    for (uint16_t p : values)
        v.insert(v.end(), n, p);
    return U16Bytes(v);
}

struct GainFixture : ::testing::Test {
    ApplierRig rig{4, 2};
    size_t n() const { return size_t{rig.w} * rig.h; }
    void WriteGain(uint32_t code, uint16_t planeCount, Bytes block, uint8_t factory = 0, uint16_t product = kProduct,
                   uint16_t w = 4, uint16_t h = 2)
    {
        GainTemplate(product, w, h, planeCount, {1000, 3000}, factory, 0, 0, std::move(block))
            .Write(rig.GainPath(code));
    }
};

TEST_F(GainFixture, TwoPlanesCorrectTheWorkedPixel)
{
    WriteGain(kTemplateGain, 2, Planes({1100, 3100}, n()));
    TemplateApplyingOfGain applier;
    const auto args = rig.Args(kTemplateGain);
    ASSERT_EQ(applier.Load(&args), kPortableOk);
    std::vector<uint16_t> frame = {2100, 4100, 1050, 600, 2100, 2100, 2100, 2100};
    const ApplyTemplateArgs none;
    ASSERT_EQ(applier.Apply(frame.data(), &none), kPortableOk);
    EXPECT_EQ(frame[0], 2000);
    EXPECT_EQ(frame[1], 4000);
    EXPECT_EQ(frame[2], 955);
    EXPECT_EQ(frame[3], 550);
    ASSERT_NE(applier.GetGainData(0), nullptr);
    EXPECT_EQ(applier.GetGainData(0)->GetPlaneCount(), 2u);
    EXPECT_EQ(applier.GetGainData(1), nullptr);
}

TEST_F(GainFixture, RefusalsGiveTheirCodes)
{
    struct Case {
        const char* what;
        uint16_t planes;
        size_t blockPlanes;
        uint8_t factory;
        uint16_t product;
        uint16_t w;
        uint32_t expected;
    } cases[] = {
        {"another size", 2, 2, 0, kProduct, 5, kPortableFileMismatch},
        {"another product", 2, 2, 0, kProduct + 1, 4, kPortableFileMismatch},
        {"factory flag", 2, 2, 1, kProduct, 4, kPortableFileMismatch},
        {"short block", 2, 1, 0, kProduct, 4, kPortableFileMismatch},
        {"no planes", 0, 2, 0, kProduct, 4, kPortableFileMismatch},
        {"65 planes", 65, 65, 0, kProduct, 4, kPortableFileMismatch},
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> values(c.blockPlanes, 1100);
        WriteGain(kTemplateGain, c.planes, Planes(values, size_t{c.w} * 2), c.factory, c.product, c.w);
        TemplateApplyingOfGain applier;
        const auto args = rig.Args(kTemplateGain);
        EXPECT_EQ(applier.Load(&args), c.expected) << c.what;
        uint16_t frame[8] = {2100};
        const ApplyTemplateArgs none;
        applier.Apply(frame, &none); // the refused part's worker holds nothing
        EXPECT_EQ(frame[0], 2100) << c.what;
    }
    std::filesystem::remove(rig.GainPath(kTemplateGain));
    TemplateApplyingOfGain applier;
    const auto args = rig.Args(kTemplateGain);
    EXPECT_EQ(applier.Load(&args), kPortableTemplateMissing);
}

TEST_F(GainFixture, ApplyBeforeLoadOrOutOfRangeGivesTen)
{
    TemplateApplyingOfGain applier;
    uint16_t frame[8] = {2100};
    ApplyTemplateArgs a;
    EXPECT_EQ(applier.Apply(frame, &a), kPortableTemplateMissing);
    EXPECT_EQ(frame[0], 2100);
    WriteGain(kTemplateGain, 2, Planes({1100, 3100}, n()));
    const auto args = rig.Args(kTemplateGain);
    ASSERT_EQ(applier.Load(&args), kPortableOk);
    a.partIndex = 1;
    EXPECT_EQ(applier.Apply(frame, &a), kPortableTemplateMissing);
    applier.Release();
    a.partIndex = 0;
    EXPECT_EQ(applier.Apply(frame, &a), kPortableTemplateMissing);
}

TEST_F(GainFixture, AnUnchangedLoadKeyOpensNoFileButRereadsTheConfiguration)
{
    WriteGain(kTemplateGain, 2, Planes({1100, 3100}, n()));
    TemplateApplyingOfGain applier;
    auto args = rig.Args(kTemplateGain);
    ASSERT_EQ(applier.Load(&args), kPortableOk);
    std::filesystem::remove(rig.GainPath(kTemplateGain));
    rig.SetIni("[gain]\nCfg_MethodOfMultiGain=1\n");
    EXPECT_EQ(applier.Load(&args), kPortableOk);
    EXPECT_EQ(applier.Config()->method, 1u);
    args.templateCode = kTemplateFactoryGain; // another code reloads, and finds no file
    EXPECT_EQ(applier.Load(&args), kPortableTemplateMissing);
}

TEST_F(GainFixture, ClippingValueOfTheArgumentsIsHandedToTheWorker)
{
    rig.SetIni("[clipping]\nCfg_EnableClipping=1\nCfg_ClippingValue=3000\nCfg_ClippingPostValue=2000\n");
    WriteGain(kTemplateGain, 2, Planes({1100, 3100}, n()));
    TemplateApplyingOfGain applier;
    const auto args = rig.Args(kTemplateGain);
    ASSERT_EQ(applier.Load(&args), kPortableOk);
    std::vector<uint16_t> frame(n(), 4100);
    ApplyTemplateArgs a;
    a.clippingOn = 1;
    a.usePreClipping = 1;
    applier.Apply(frame.data(), &a);
    EXPECT_EQ(frame[0], 3000);
    frame.assign(n(), 4100);
    a.usePreClipping = 0;
    applier.Apply(frame.data(), &a);
    EXPECT_EQ(frame[0], 2000);
}

struct ShadingFixture : ::testing::Test {
    ApplierRig rig{4, 2, 16};
    size_t n() const { return size_t{rig.w} * rig.h; }
    // Shading template (code 2, kind 3): S_0 1100 / U_0 1000 and S_1 2100 / U_1 2000 with the factor field.
    void WriteShading(uint32_t factor, uint16_t planeCount = 1, uint8_t kind = 3)
    {
        GainTemplate(kProduct, 4, 2, planeCount, {1000, 2000}, 0, kind, factor, Planes({1100, 2100}, n()))
            .Write(rig.GainPath(kTemplateGain));
    }
    void WriteFactory(uint8_t kind = 1)
    {
        GainTemplate(kProduct, 4, 2, 2, {1000, 3000}, 0, kind, 0, Planes({1100, 3100}, n()))
            .Write(rig.GainPath(kTemplateFactoryGain));
    }
    uint32_t Load(TemplateApplyingOfGainFactoryAndShading& applier)
    {
        const auto args = rig.Args(kTemplateFactoryGain);
        return applier.Load(&args);
    }
};

TEST_F(ShadingFixture, FactoryGainThenTheShadingRatio)
{
    WriteShading(2097152);
    WriteFactory();
    TemplateApplyingOfGainFactoryAndShading applier;
    ASSERT_EQ(Load(applier), kPortableOk);
    std::vector<uint16_t> frame(n(), 2100);
    const ApplyTemplateArgs none;
    ASSERT_EQ(applier.Apply(frame.data(), &none), kPortableOk);
    EXPECT_EQ(frame[0], 1905);
    EXPECT_EQ(applier.Worker(0)->GetFactoryPlaneCount(), 2u);
}

TEST_F(ShadingFixture, BelowTheThresholdTheShadingTemplatesFactorScales)
{
    rig.SetIni("[gain]\nCfg_ShadingThreshold=1000\n");
    WriteFactory();
    for (auto [field, expected] : {std::pair<uint32_t, uint16_t>{2097152, 550}, {1048576, 325}}) {
        WriteShading(field);
        TemplateApplyingOfGainFactoryAndShading applier;
        ASSERT_EQ(Load(applier), kPortableOk);
        std::vector<uint16_t> frame(n(), 600);
        const ApplyTemplateArgs none;
        applier.Apply(frame.data(), &none);
        EXPECT_EQ(frame[0], expected) << field;
    }
}

TEST_F(ShadingFixture, RefusedTemplates)
{
    WriteFactory();
    WriteShading(2097152, 2); // two dose points: a block without room for their two shading planes
    TemplateApplyingOfGainFactoryAndShading applier;
    EXPECT_EQ(Load(applier), kPortableFileMismatch);
    WriteShading(2097152, 1, 2); // gain kind 2
    EXPECT_EQ(Load(applier), kPortableFileMismatch);
    WriteShading(2097152);
    WriteFactory(3); // a factory template of the shading kind
    EXPECT_EQ(Load(applier), kPortableFileMismatch);
    std::filesystem::remove(rig.GainPath(kTemplateFactoryGain));
    EXPECT_EQ(Load(applier), kPortableTemplateMissing);
}

TEST_F(ShadingFixture, PixelTypesWithoutKernelsAreRefusedNotLoadedEmpty)
{
    // A float or i16 detector would leave every worker empty and each frame uncorrected: the load says so.
    WriteShading(2097152);
    WriteFactory();
    templatetest::OffsetTemplate(kProduct, 4, 2, 0, 0, Planes({450}, n())).Write(rig.OffsetPath(kTemplateOffset));
    for (uint32_t type : {kPixelFloat, kPixelI16}) {
        SCOPED_TRACE(type);
        rig.fpd.values[FpdParams::kPixelType] = type;
        TemplateApplyingOfOffset offset;
        const auto offsetArgs = rig.Args(kTemplateOffset);
        EXPECT_EQ(offset.Load(&offsetArgs), kPortableEntryMissing);
        TemplateApplyingOfGain gain;
        const auto gainArgs = rig.Args(kTemplateFactoryGain);
        EXPECT_EQ(gain.Load(&gainArgs), kPortableEntryMissing);
        TemplateApplyingOfGainFactoryAndShading shading;
        EXPECT_EQ(Load(shading), kPortableEntryMissing);
    }
}

TEST_F(ShadingFixture, AnOrdinaryGainTemplateReadsNoFactoryFile)
{
    GainTemplate(kProduct, 4, 2, 2, {1000, 3000}, 0, 0, 0, Planes({1100, 3100}, n()))
        .Write(rig.GainPath(kTemplateGain));
    rig.SetIni("[gain]\nCfg_MethodOfMultiGain=1\n");
    TemplateApplyingOfGainFactoryAndShading applier;
    ASSERT_EQ(Load(applier), kPortableOk);
    std::vector<uint16_t> frame(n(), 4100);
    const ApplyTemplateArgs none;
    applier.Apply(frame.data(), &none);
    EXPECT_EQ(frame[0], 3966);
}

} // namespace
} // namespace appliertest

namespace appliertest {
namespace {

TEST(GainApplierRoi, AFullSizeTemplateIsCutAtTheRoi)
{
    ApplierRig rig(8, 4, 16);
    rig.SetRoi(2, 5, 1, 2);
    ASSERT_EQ(rig.geometry.GetMode(), kSizeModeRoi);
    ASSERT_EQ(rig.geometry.GetWidth(), 4u);
    std::vector<uint16_t> plane(32);
    for (uint16_t i = 0; i < 32; ++i)
        plane[i] = static_cast<uint16_t>(1000 + i);
    templatetest::GainTemplate(kProduct, 8, 4, 1, {1000}, 0, 0, 0, templatetest::U16Bytes(plane))
        .Write(rig.GainPath(kTemplateGain));
    TemplateApplyingOfGain applier;
    const auto args = rig.Args(kTemplateGain);
    ASSERT_EQ(applier.Load(&args), kPortableOk);
    const auto* p = static_cast<const uint16_t*>(applier.GetGainData(0)->GetGainPlanes());
    EXPECT_EQ(std::vector<uint16_t>(p, p + 8), (std::vector<uint16_t>{1010, 1011, 1012, 1013, 1018, 1019, 1020, 1021}));

    templatetest::GainTemplate(kProduct, 7, 4, 1, {1000}, 0, 0, 0, templatetest::U16Bytes(plane))
        .Write(rig.GainPath(kTemplateGain));
    TemplateApplyingOfGain other;
    EXPECT_EQ(other.Load(&args), kPortableFileMismatch);
}

} // namespace
} // namespace appliertest
