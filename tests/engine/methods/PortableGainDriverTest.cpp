// The engine's gain driver with the real factory-and-shading applier, loaded from hand-built templates.
#include <gtest/gtest.h>

#include <vector>

#include "portable/core/PortableResult.h"
#include "portable/core/TemplateKinds.h"
#include "portable/corrections/TemplateApplyingOfGainFactoryAndShading.h"
#include "tests/engine/methods/DriverRig.h"
#include "tests/support/ApplierRig.h"
#include "tests/support/TemplateFixtures.h"

namespace {

using namespace vexa_calib_portable;
using templatetest::GainTemplate;
using templatetest::U16Bytes;

TEST(PortableGainDriver, FactoryGainWithShadingCorrectsTheWorkedPixel)
{
    appliertest::ApplierRig files(4, 2, 16);
    const size_t n = 8;
    std::vector<uint16_t> shading(n, 1100), factory(n, 1100);
    shading.insert(shading.end(), n, 2100);
    factory.insert(factory.end(), n, 3100);
    GainTemplate(appliertest::kProduct, 4, 2, 1, {1000, 2000}, 0, 3, 2097152, U16Bytes(shading))
        .Write(files.GainPath(kTemplateGain));
    GainTemplate(appliertest::kProduct, 4, 2, 2, {1000, 3000}, 0, 1, 0, U16Bytes(factory))
        .Write(files.GainPath(kTemplateFactoryGain));

    auto* applier = new TemplateApplyingOfGainFactoryAndShading();
    const auto args = files.Args(kTemplateFactoryGain);
    ASSERT_EQ(applier->Load(&args), kPortableOk);

    drivertest::Rig rig(4, 2, 16);
    rig.m.PortableGain = OwnedPtr<TemplateApplyingOfGainFactoryAndShading>(
        applier, [](TemplateApplyingOfGainFactoryAndShading* p) { delete p; });
    rig.fpd.flags[FpdParams::kFactoryTemplate] = 1;
    auto frame = rig.Filled(2100);
    EXPECT_EQ(rig.m.ApplyGain(frame.data()), 0);
    EXPECT_EQ(frame[0], 1905);
    EXPECT_EQ(frame[7], 1905);
}

} // namespace
