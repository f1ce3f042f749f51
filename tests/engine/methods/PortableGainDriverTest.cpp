// The engine's gain driver with the real factory-and-shading applier, loaded from hand-built templates.
#include <gtest/gtest.h>

#include <vector>

#include "portable/core/PortableResult.h"
#include "portable/core/TemplateKinds.h"
#include "portable/corrections/TemplateApplyingOfGainFactoryAndShading.h"
#include "tests/engine/methods/DriverRig.h"
#include "PortableRecords.h"
#include "portable/core/ImageSizeMode.h"
#include "portable/core/InnerCacheParams.h"
#include "portable/core/ParamSettingBySdkIniParser.h"
#include "portable/core/TemplateApplyingArgs.h"
#include "portable/files/TemplatePath.h"
#include "tests/support/TempDir.h"
#include "tests/support/TemplateFixtures.h"

namespace {

using namespace vexa_calib_portable;
using templatetest::GainTemplate;
using templatetest::U16Bytes;

TEST(PortableGainDriver, FactoryGainWithShadingCorrectsTheWorkedPixel)
{
    // A 4 x 2 detector of product 6 at 16 bits whose templates lie in a fresh work directory.
    testsupport::TempDir dir;
    FpdParams detector;
    detector.values[FpdParams::kProductNo] = 6;
    detector.values[FpdParams::kBitDepth] = 16;
    detector.texts[0] = dir.Str() + "/";
    SizeParams size;
    size.words[SizeParams::kFullImageWidth] = 4;
    size.words[SizeParams::kFullImageHeight] = 2;
    ImageSizeMode geometry;
    geometry.Init(&size, true, true, true);
    InnerCacheParams cache;
    cache.Init(&detector, &geometry, false, nullptr, 0);
    ParamSettingBySdkIniParser setting; // not open: the defaults (threshold -1, base 100)
    // Both template files are written where TemplatePathOfGain puts them for this detector and
    // geometry. The load arguments carry no file name, so Load has to arrive at the same paths by
    // itself.
    auto pathOf = [&](uint32_t code) {
        std::string path;
        TemplatePathQuery query(&path, code, 0, 0, 0, 0);
        TemplatePathOfGain().BuildPath(&query, &detector, &geometry, nullptr);
        return path;
    };
    const size_t n = 8;
    // Each template holds two planes of n = 4 * 2 pixels, back to back: 1100 then 2100 for
    // shading, 1100 then 3100 for factory gain. Every pixel stands 100 above the matching number
    // in the template's list, 1000 and 2000 or 1000 and 3000.
    std::vector<uint16_t> shading(n, 1100), factory(n, 1100);
    shading.insert(shading.end(), n, 2100);
    factory.insert(factory.end(), n, 3100);
    GainTemplate(6, 4, 2, 1, {1000, 2000}, 0, 3, 2097152, U16Bytes(shading)).Write(pathOf(kTemplateGain));
    GainTemplate(6, 4, 2, 2, {1000, 3000}, 0, 1, 0, U16Bytes(factory)).Write(pathOf(kTemplateFactoryGain));

    auto* applier = new TemplateApplyingOfGainFactoryAndShading();
    // The arguments point at the local detector, geometry, setting and cache, which must be filled
    // in before Load uses them.
    const TemplateApplyingArgs args(kTemplateFactoryGain, &detector, &geometry, &setting, &cache, 0, 0);
    ASSERT_EQ(applier->Load(&args), kPortableOk);

    // Being declared after those locals, the rig is destroyed before them, together with the
    // applier it takes over in reset.
    drivertest::Rig rig(4, 2, 16);
    rig.m.PortableGain.reset(applier);
    // The rig has its own FpdParams, separate from the detector used for loading, so the factory
    // flag has to be set here for the driver.
    rig.fpd.flags[FpdParams::kFactoryTemplate] = 1;
    // The input 2100 lies midway between the factory planes and equals the upper shading plane.
    // ApplyGain works in place, and the first and last of the eight pixels are checked.
    auto frame = rig.Filled(2100);
    EXPECT_EQ(rig.m.ApplyGain(frame.data()), 0);
    EXPECT_EQ(frame[0], 1905);
    EXPECT_EQ(frame[7], 1905);
}

} // namespace
