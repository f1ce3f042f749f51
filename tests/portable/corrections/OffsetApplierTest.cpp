// The offset applier and its worker from template files laid out byte by byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "portable/core/PortableImageInfo.h"
#include "portable/core/PortableResult.h"
#include "portable/corrections/TemplateApplyingOfOffset.h"
#include "tests/portable/ApplierRig.h"
#include "tests/support/TemplateFixtures.h"

namespace appliertest {
namespace {

using templatetest::OffsetTemplate;
using templatetest::U16Bytes;

TEST(OffsetApplier, DarkImageIsSubtractedWithTheBaseAddedBack)
{
    ApplierRig rig(4, 1);
    OffsetTemplate(kProduct, 4, 1, 0, 0, U16Bytes({450, 500, 500, 0})).Write(rig.OffsetPath(kTemplateFactoryOffset));
    TemplateApplyingOfOffset applier;
    const auto args = rig.Args(kTemplateFactoryOffset);
    ASSERT_EQ(applier.Load(&args), kPortableOk);
    std::vector<uint16_t> frame = {500, 450, 40, 16383};
    const ApplyTemplateArgs none;
    ASSERT_EQ(applier.Apply(frame.data(), &none), kPortableOk);
    EXPECT_EQ(frame, (std::vector<uint16_t>{150, 50, 0, 16383}));
    ASSERT_NE(applier.GetOffsetData(0), nullptr);
    EXPECT_EQ(static_cast<const uint16_t*>(applier.GetOffsetData(0)->GetTemplateData())[0], 450);
    EXPECT_EQ(applier.GetOffsetData(1), nullptr);
    ApplyTemplateArgs second;
    second.partIndex = 1;
    EXPECT_EQ(applier.Apply(frame.data(), &second), kPortableTemplateMissing);
}

TEST(OffsetApplier, RefusalsGiveTheirCodes)
{
    struct Case {
        const char* what;
        uint16_t product, w;
        uint8_t kind, factory;
        size_t values;
        uint32_t expected;
    } cases[] = {
        {"another size", kProduct, 5, 0, 0, 5, kPortableFileMismatch},
        {"another product", kProduct + 1, 4, 0, 0, 4, kPortableFileMismatch},
        {"factory flag", kProduct, 4, 0, 1, 4, kPortableFileMismatch},
        {"short block", kProduct, 4, 1, 0, 3, kPortableFileMismatch},
        {"dynamic without library", kProduct, 4, 2, 0, 4, kPortableLibraryNotLoaded},
    };
    for (const Case& c : cases) {
        ApplierRig rig(4, 1);
        OffsetTemplate(c.product, c.w, 1, c.kind, c.factory, U16Bytes(std::vector<uint16_t>(c.values, 7)))
            .Write(rig.OffsetPath(kTemplateFactoryOffset));
        TemplateApplyingOfOffset applier;
        const auto args = rig.Args(kTemplateFactoryOffset);
        EXPECT_EQ(applier.Load(&args), c.expected) << c.what;
    }
    ApplierRig rig(4, 1);
    TemplateApplyingOfOffset applier;
    uint16_t frame[4] = {9, 9, 9, 9};
    const ApplyTemplateArgs none;
    EXPECT_EQ(applier.Apply(frame, &none), kPortableTemplateMissing); // never loaded
    const auto args = rig.Args(kTemplateFactoryOffset);
    EXPECT_EQ(applier.Load(&args), kPortableTemplateMissing);
    applier.Apply(frame, &none); // the refused part's worker holds nothing
    EXPECT_EQ(frame[0], 9);
}

TEST(OffsetApplier, AnUnchangedLoadKeyOpensNoFile)
{
    ApplierRig rig(4, 1);
    OffsetTemplate(kProduct, 4, 1, 0, 0, U16Bytes({1, 2, 3, 4})).Write(rig.OffsetPath(kTemplateFactoryOffset));
    TemplateApplyingOfOffset applier;
    const auto args = rig.Args(kTemplateFactoryOffset);
    ASSERT_EQ(applier.Load(&args), kPortableOk);
    std::filesystem::remove(rig.OffsetPath(kTemplateFactoryOffset));
    rig.SetIni("[offset]\nCfg_Base=300\n");
    EXPECT_EQ(applier.Load(&args), kPortableOk);
    EXPECT_EQ(applier.Config()->base, 300u);
    rig.fpd.values[FpdParams::kPga] = 3; // any change of the detector record reloads
    EXPECT_EQ(applier.Load(&args), kPortableTemplateMissing);
}

TEST(OffsetWorker, OtherPixelTypesAreRefusedAndKeptEmpty)
{
    const PixelTypeInfo f(kPixelFloat, 0);
    const float dark[] = {1.0f};
    DoOffsetData worker;
    EXPECT_EQ(worker.Load(&f, 1, dark), kPortableEntryMissing);
    float frame[] = {5.0f};
    worker.Apply(frame, 100.0, 0.0);
    EXPECT_EQ(frame[0], 5.0f);
}

} // namespace
} // namespace appliertest

namespace appliertest {
namespace {

// A loaded library whose dynamic offset records what it is given.
class FakeOffsetLibrary : public PhysicalLibrary {
public:
    int initResult = 0;
    int inits = 0, uninits = 0;
    uint32_t lastInterval = 0;
    std::vector<uint8_t> lastModel;
    bool IsLoaded() const override { return true; }
    int DynamicOffsetFitInit(const AlgoParams&) override
    {
        ++inits;
        return initResult;
    }
    void DynamicOffsetFitUninit() override { ++uninits; }
    int DynamicOffsetFitDo(void* image, u32 interval, const void* model) override
    {
        lastInterval = interval;
        lastModel.assign(static_cast<const uint8_t*>(model), static_cast<const uint8_t*>(model) + 4);
        static_cast<uint16_t*>(image)[0] = 4321;
        return 0;
    }
};

TEST(OffsetApplier, DynamicModelGoesToThePartsLibrary)
{
    ApplierRig rig(4, 1);
    auto* library = new FakeOffsetLibrary;
    rig.cache.libraries.resize(1);
    rig.cache.libraries[0].reset(library);
    // Kind 3: (3 - 1) x 4 x 1 x 8 + 128 bytes.
    templatetest::Bytes model(2 * 4 * 8 + 128, 0);
    model[0] = 0xAB;
    OffsetTemplate(kProduct, 4, 1, 3, 0, model).Write(rig.OffsetPath(kTemplateFactoryOffset));
    {
        TemplateApplyingOfOffset applier;
        const auto args = rig.Args(kTemplateFactoryOffset);
        ASSERT_EQ(applier.Load(&args), kPortableOk);
        EXPECT_TRUE(applier.IsDynamic(0));
        EXPECT_EQ(library->inits, 1);
        std::vector<uint16_t> frame(4, 500);
        ApplyTemplateArgs a;
        EXPECT_EQ(applier.Apply(frame.data(), &a), kPortableInvalidArgument); // no image information
        PortableImageInfo info;
        info.framesInterval = 33;
        a.info = &info;
        EXPECT_EQ(applier.Apply(frame.data(), &a), kPortableOk);
        EXPECT_EQ(frame[0], 4321);
        EXPECT_EQ(library->lastInterval, 33u);
        EXPECT_EQ(library->lastModel[0], 0xAB);
    }
    EXPECT_EQ(library->uninits, 1); // the release ends the library's state

    model.resize(model.size() - 1); // one byte short of the model
    OffsetTemplate(kProduct, 4, 1, 3, 0, model).Write(rig.OffsetPath(kTemplateFactoryOffset));
    TemplateApplyingOfOffset applier;
    const auto args = rig.Args(kTemplateFactoryOffset);
    EXPECT_EQ(applier.Load(&args), kPortableFileMismatch);
    library->initResult = 77;
    model.resize(model.size() + 1);
    OffsetTemplate(kProduct, 4, 1, 3, 0, model).Write(rig.OffsetPath(kTemplateFactoryOffset));
    EXPECT_EQ(applier.Load(&args), 77u);
}

} // namespace
} // namespace appliertest
