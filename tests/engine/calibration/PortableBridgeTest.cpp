// The bridge to the portable core: the detector and size records, the factory set of the library's
// factory correction, the digital gain and the defect correction on demand.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "portable/core/ImageSizeMode.h"
#include "portable/core/TemplateKinds.h"
#include "portable/files/TemplatePath.h"
#include "tests/engine/calibration/TemplateRig.h"
#include "tests/standin/StandinControl.h"
#include "tests/support/TemplateFixtures.h"

using enginetest::CountOf;
using enginetest::TemplateRig;
using vexa_calib_portable::FpdParams;
using vexa_calib_portable::SizeParams;

namespace {

constexpr char kInit2[] = "VEXA_ALGO_OriginalImageCorrection_Init";

// The engine with the stand-in library bound in place of its own.
void UseStandin(TemplateRig& rig)
{
    // A failed ASSERT leaves this helper but not the calling test, which goes on to its own
    // checks.
    ASSERT_TRUE(rig.UseLibrary(STANDIN_FULL_DIR));
}

// Creates the factory defect template where the core names it.
void WriteFactoryDefect(TemplateRig& rig)
{
    std::string path;
    // The query holds a pointer to path and BuildPath fills that string, so path must outlive the
    // query. The name is built from the engine's detector record and image size mode, which must
    // exist by then.
    vexa_calib_portable::TemplatePathQuery query(&path, vexa_calib_portable::kTemplateFactoryDefect, 0, 0, 0, 0);
    vexa_calib_portable::TemplatePathOfDefect().BuildPath(&query, rig.engine->Fpd.get(),
                                                          rig.engine->Portable->GetImageSizeMode(), nullptr);
    ASSERT_FALSE(path.empty());
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // Plain text is enough as content: the test that uses this helper gets its factory set loaded
    // with it.
    testsupport::WriteFile(path, "factory defect");
}

} // namespace

TEST(PortableBridge, FactoryFlagsByHostRule)
{
    // Rules 1 to 4 are tried with both other host values at 0. Under rule 0 those values decide:
    // FactoryGainInSubset at 1 gives the same flags as rule 2, and FactoryTemplate at 1 gives 1,
    // 0, 0, 0, 1, 1.
    struct Case {
        int32_t rule;
        int32_t host322;
        int32_t host324;
        uint8_t flags[6];
    } cases[] = {
        {1, 0, 0, {1, 1, 0, 0, 1, 1}}, {2, 0, 0, {1, 1, 1, 0, 1, 1}}, {3, 0, 0, {1, 1, 0, 1, 0, 0}},
        {4, 0, 0, {1, 1, 1, 1, 0, 0}}, {0, 0, 1, {1, 1, 1, 0, 1, 1}}, {0, 1, 0, {1, 0, 0, 0, 1, 1}},
    };
    // A new rig for each row keeps host values and flags from carrying over. The values go in
    // before InitKernelParams, which turns them into the flags.
    for (const Case& c : cases) {
        TemplateRig rig;
        rig.host.Set(HostParamId::FactoryTemplateRule, c.rule);
        rig.host.Set(HostParamId::FactoryTemplate, c.host322);
        rig.host.Set(HostParamId::FactoryGainInSubset, c.host324);
        ASSERT_EQ(rig.Init(), ErrOk);
        ASSERT_EQ(rig.engine->InitKernelParams(), ErrOk);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(rig.engine->Fpd->flags[i], c.flags[i]) << "rule " << c.rule << " flag " << i;
    }
}

TEST(PortableBridge, RecordsFromTheHost)
{
    TemplateRig rig;
    // Columns 4 to 40 and rows 2 to 30 lie inside the 64 x 48 panel, so the region is taken over
    // as set.
    rig.host.Set(HostParamId::RoiX1, 4);
    rig.host.Set(HostParamId::RoiX2, 40);
    rig.host.Set(HostParamId::RoiY1, 2);
    rig.host.Set(HostParamId::RoiY2, 30);
    rig.host.Set(HostParamId::ColumnPartWidth, 1014);
    rig.host.Set(HostParamId::CoreValue1020, 1020);
    rig.host.SetText(HostParamId::ProductSerial, "SN-1");
    ASSERT_EQ(rig.Init(), ErrOk);
    ASSERT_EQ(rig.engine->InitKernelParams(), ErrOk);
    const SizeParams& size = *rig.engine->Size;
    EXPECT_EQ(size[SizeParams::kFullImageWidth], 64u);
    EXPECT_EQ(size[SizeParams::kRoiX2], 40u);
    EXPECT_EQ(size[SizeParams::kRoiY1], 2u);
    // Words 20 and 25 take ColumnPartWidth and CoreValue1020; the two values differ, so a swap
    // would show.
    EXPECT_EQ(size[20], 1014u);
    EXPECT_EQ(size[25], 1020u);
    const FpdParams& fpd = *rig.engine->Fpd;
    EXPECT_EQ(fpd.values[FpdParams::kProductNo], 49u);
    EXPECT_EQ(fpd.texts[5], "SN-1");
    // The directory is stored with a slash at its end.
    EXPECT_EQ(fpd.texts[0], rig.dir.Str() + "/");
    EXPECT_EQ(fpd.texts[1], "");

    // A region that reaches the full width is the full image.
    rig.host.Set(HostParamId::RoiX2, 64);
    // Calling InitKernelParams again is enough to rebuild the records from changed host values;
    // Init is not repeated.
    ASSERT_EQ(rig.engine->InitKernelParams(), ErrOk);
    // All four edges go back to 0, not just the one that was moved: Y1 = 2 and Y2 = 30 are dropped
    // too, although they do not span the height.
    for (int w : {SizeParams::kRoiX1, SizeParams::kRoiX2, SizeParams::kRoiY1, SizeParams::kRoiY2})
        EXPECT_EQ((*rig.engine->Size)[w], 0u);
    // A count of 1 also shows that the first region, inside the panel, raised no warning.
    EXPECT_EQ(CountOf(rig.LogText(), "[WARN ] Inappropriate ROI regard as full image mode."), 1u);
}

TEST(PortableBridge, DigitalGainFromTheHostsFactors)
{
    TemplateRig rig;
    rig.host.Set(HostParamId::DigitalGain, 1);
    rig.host.Set(HostParamId::BitDepth, 16);
    ASSERT_EQ(rig.Init(), ErrOk);
    rig.host.SetFloatPair(true, 2.0f, 3.0f);
    // An offset bit and a gain bit are both needed.
    ASSERT_EQ(rig.engine->InitDigitalGain(0x10000), ErrOk);
    // Building nothing still returns ErrOk, so the null pointer is what tells that no gain is
    // active.
    EXPECT_EQ(rig.engine->DigitalGain, nullptr);
    // 0x50000 is the 0x10000 of the call before plus 0x40000.
    ASSERT_EQ(rig.engine->InitDigitalGain(0x50000), ErrOk);
    ASSERT_NE(rig.engine->DigitalGain, nullptr);
    uint16_t pixel = 1000;
    // The gain is the second factor over the first: 1000 x 3.0 / 2.0 = 1500. The pair was set
    // after Init, so InitDigitalGain is what reads it.
    rig.engine->DigitalGain->Apply(&pixel, 1);
    EXPECT_EQ(pixel, 1500);
    EXPECT_NE(rig.LogText().find("Initialized digital gain calibration."), std::string::npos);

    TemplateRig equal;
    equal.host.Set(HostParamId::DigitalGain, 1);
    ASSERT_EQ(equal.Init(), ErrOk);
    // Equal factors make a gain of 1, which would change no pixel, so no applier is created and
    // the call still succeeds.
    equal.host.SetFloatPair(true, 1.0f, 1.0f);
    ASSERT_EQ(equal.engine->InitDigitalGain(0x50000), ErrOk);
    EXPECT_EQ(equal.engine->DigitalGain, nullptr);
}

TEST(PortableBridge, FactorySetIsLoadedOnceAndUnloadedWhenNotAsked)
{
    TemplateRig rig;
    rig.host.Set(HostParamId::FactoryTemplateRule, 3);
    ASSERT_EQ(rig.Init(), ErrOk);
    // Without the library the factory set is refused.
    EXPECT_EQ(rig.engine->PrepareCorrection(0, 0x10, false), ErrWrongState);
    EXPECT_NE(rig.LogText().find("*****libTessaril.so***** Not ready."), std::string::npos);

    UseStandin(rig);
    standin::Control standin(STANDIN_FULL_DIR);
    ASSERT_TRUE(standin.Ok()) << standin.Error();
    standin.Reset();
    // The factory defect template must exist.
    EXPECT_EQ(rig.engine->PrepareCorrection(0, 0x10, false), ErrOtherProduct);
    WriteFactoryDefect(rig);
    ASSERT_EQ(rig.engine->PrepareCorrection(0, 0x10, false), ErrOk);
    ASSERT_EQ(rig.engine->PrepareCorrection(0, 0x10, false), ErrOk);
    // Three calls since Reset make one initialisation: the call refused for the missing file never
    // reached it, and the second successful call found the set loaded.
    EXPECT_EQ(standin.Calls(kInit2), 1);
    // The mask has its own bits and is not the option value: option 0x10 gives mask 0x40.
    EXPECT_EQ(rig.engine->FactoryMask, 0x40u);
    EXPECT_NE(rig.LogText().find("Load factory-bt template."), std::string::npos);
    EXPECT_NE(rig.engine->FactoryDefectPath, "");

    // Unloading all first keeps the set the same call loads.
    ASSERT_EQ(rig.engine->PrepareCorrection(0, 0x10, true), ErrOk);
    EXPECT_EQ(rig.engine->FactoryMask, 0x40u);
    // The third argument forces a reload although the same set was loaded, hence the second
    // initialisation.
    EXPECT_EQ(standin.Calls(kInit2), 2);

    // An option without factory bits unloads the set, clearing the mask and the defect path
    // together.
    ASSERT_EQ(rig.engine->PrepareCorrection(0, 0, false), ErrOk);
    EXPECT_EQ(rig.engine->FactoryMask, 0u);
    EXPECT_EQ(rig.engine->FactoryDefectPath, "");
}

TEST(PortableBridge, PortableAppliersAreNeverLoadedForProduct247)
{
    TemplateRig rig(247);
    ASSERT_EQ(rig.Init(), ErrOk);
    ASSERT_EQ(rig.engine->PrepareCorrection(0, 0, false), ErrOk);
    rig.engine->LoadPortableGainTemplate();
    EXPECT_EQ(rig.engine->PortableGainApplier, nullptr);
    EXPECT_EQ(rig.engine->PortableDefectApplier, nullptr);

    // Another product tries both, and releases each that does not load.
    TemplateRig other;
    ASSERT_EQ(other.Init(), ErrOk);
    ASSERT_EQ(other.engine->PrepareCorrection(0, 0, false), ErrOk);
    other.engine->LoadPortableGainTemplate();
    // Both products end with null appliers; these log lines show that here the loads were really
    // tried and failed.
    EXPECT_NE(other.LogText().find("Failed to load gain(factory) template("), std::string::npos);
    EXPECT_NE(other.LogText().find("Failed to load defect template("), std::string::npos);
    EXPECT_EQ(other.engine->PortableGainApplier, nullptr);
    EXPECT_EQ(other.engine->PortableDefectApplier, nullptr);
}

TEST(PortableBridge, DefectOnDemandLoadsOnlyWhatIsMissing)
{
    TemplateRig rig;
    ASSERT_EQ(rig.Init(), ErrOk);
    EXPECT_EQ(rig.engine->ApplyDefectOnDemand(nullptr, 0), ErrInvalidArgument);
    ASSERT_EQ(rig.engine->PrepareCorrection(0, 0, false), ErrOk);
    auto files = rig.Files();
    std::vector<uint8_t> map = files.EmptyMap();
    // The map has one byte per pixel, row after row, and a nonzero byte marks a defect: this is
    // row 10, column 10 of the 64-column panel.
    map[10 * 64 + 10] = 255;
    files.Defect(files.DefectName(), map);
    auto frame = files.Flat(1000);
    // The surroundings are flat at 1000, so a repair from neighbouring pixels must give exactly
    // 1000.
    frame[10 * 64 + 10] = 9000;
    ASSERT_EQ(rig.engine->ApplyDefectOnDemand(frame.data(), 3), ErrOk);
    EXPECT_EQ(frame[10 * 64 + 10], 1000);
    // The map read for this call is not kept: the engine has no defect data loaded afterwards.
    EXPECT_EQ(rig.M().DefectData(), nullptr);
    EXPECT_EQ(rig.engine->FreeSyncExpLine, -1);

    ASSERT_EQ(rig.engine->LoadDefectTemplates(), ErrOk);
    // The first call repaired the pixel in place, so it is spoiled again. This time the templates
    // are already loaded, and the call must leave them loaded.
    frame[10 * 64 + 10] = 9000;
    ASSERT_EQ(rig.engine->ApplyDefectOnDemand(frame.data(), 3), ErrOk);
    EXPECT_EQ(frame[10 * 64 + 10], 1000);
    EXPECT_NE(rig.M().DefectData(), nullptr);
}

TEST(PortableBridge, AddingTheFactoryGainKeepsTheOffsetApplier)
{
    using namespace vexa_calib_portable;
    TemplateRig rig;
    rig.host.Set(HostParamId::FactoryTemplateRule, 3);
    ASSERT_EQ(rig.Init(), ErrOk);
    UseStandin(rig);
    standin::Control standin(STANDIN_FULL_DIR);
    ASSERT_TRUE(standin.Ok()) << standin.Error();
    ASSERT_EQ(rig.engine->PrepareCorrection(0, 0, false), ErrOk);
    // Builds the path for a template kind and creates its directory, so that Write can put the
    // file there. The offset kind goes through its own path builder, other kinds through the
    // portable core.
    const auto pathOf = [&](uint32_t kind) {
        std::string path;
        TemplatePathQuery query(&path, kind, 0, 0, 0, 0);
        if (kind == kTemplateFactoryOffset)
            TemplatePathOfOffset().BuildPath(&query, rig.engine->Fpd.get(), rig.engine->Portable->GetImageSizeMode(),
                                             nullptr);
        else
            rig.engine->Portable->GetTemplatePath(&query, nullptr);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        return path;
    };
    const size_t n = 64 * 48;
    // Product 49 and 64 x 48 match the rig. The dark template is 100 everywhere and the gain
    // template below is 1000 everywhere.
    templatetest::OffsetTemplate(49, 64, 48, 0, 1, templatetest::U16Bytes(std::vector<uint16_t>(n, 100)))
        .Write(pathOf(kTemplateFactoryOffset));
    templatetest::GainTemplate(49, 64, 48, 1, {1000}, 1, 0, 0, templatetest::U16Bytes(std::vector<uint16_t>(n, 1000)))
        .Write(pathOf(kTemplateFactoryGain));
    standin.Reset();

    ASSERT_EQ(rig.engine->PrepareCorrection(0, 0x20, false), ErrOk);
    EXPECT_EQ(standin.Calls(kInit2), 1);
    ASSERT_NE(rig.engine->FactoryOffsetApplier, nullptr);
    EXPECT_EQ(rig.engine->FactoryGainApplier, nullptr);
    // A plain, non-owning pointer, kept just to compare identity after the next call.
    const auto* offset = rig.engine->FactoryOffsetApplier.get();

    // 0x28 is the earlier 0x20 plus 0x08 for the gain. The library is initialised again for the
    // larger set, but the offset applier must stay the same object.
    ASSERT_EQ(rig.engine->PrepareCorrection(0, 0x28, false), ErrOk);
    EXPECT_EQ(standin.Calls(kInit2), 2);
    EXPECT_EQ(rig.engine->FactoryOffsetApplier.get(), offset);
    EXPECT_NE(rig.engine->FactoryGainApplier, nullptr);
    // Two bits are set, 0x80 and 0x10, for the two loaded templates.
    EXPECT_EQ(rig.engine->FactoryMask, 0x90u);
    EXPECT_NE(rig.LogText().find("Load factory-dt-at template."), std::string::npos);

    // The factory correction of a frame takes the offset applier's dark template.
    std::vector<uint16_t> frame(n, 500);
    EXPECT_EQ(rig.engine->ApplyFactoryTemplates(frame.data()), ErrOk);
    EXPECT_NE(rig.LogText().find("End(succeed:0) apply factory-dt-at calibration."), std::string::npos);
}
