// Host parameter access and the predicates built on host parameters.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "tests/engine/calibration/EngineRig.h"

using enginetest::EngineRig;

// No Init is called, so the engine has no callback although the rig owns a host. Reads fall back
// to the caller's default, and the predicate built on them comes out false.
TEST(HostParams, WithoutACallbackReadsGiveTheDefaultAndWritesVanish)
{
    EngineRig rig;
    CCalibration& e = *rig.engine;
    EXPECT_EQ(e.GetParam(HostParamId::ProductCode, 7), 7);
    EXPECT_EQ(e.GetParamString(HostParamId::ModeText, "dflt"), "dflt");
    EXPECT_EQ(e.GetProductSerialText(), "");
    EXPECT_FALSE(e.IsPairedFrameMode());
    e.SetParam(HostParamId::GainFramesDone, 3);
    EXPECT_EQ(rig.host.CallCount(), 0);
}

TEST(HostParams, WithACallbackTheHostDecides)
{
    EngineRig rig;
    ASSERT_EQ(rig.Init(), ErrOk);
    CCalibration& e = *rig.engine;
    // An id the host does not know reads as 0, not as the default.
    EXPECT_EQ(e.GetParam(4242, 7), 0);
    EXPECT_EQ(e.GetParam(HostParamId::ProductCode, 7), EngineRig::kProduct);

    rig.host.SetText(HostParamId::ProductSerial, "SN-0042");
    EXPECT_EQ(e.GetProductSerialText(), "SN-0042");
    // A text filling the whole record without a terminator ends with the record.
    rig.host.SetText(HostParamId::ModeText, std::string(600, 'x'));
    EXPECT_EQ(e.GetParamString(HostParamId::ModeText, ""), std::string(512, 'x'));
}

TEST(HostParams, AWrittenRecordCarriesOnlyTheValue)
{
    EngineRig rig;
    ASSERT_EQ(rig.Init(), ErrOk);
    // Init publishes progress parameters through the same path; without clearing them the count of
    // one below would fail.
    rig.host.ClearRecords();
    rig.engine->SetParam(HostParamId::GainFramesDone, -5);
    ASSERT_EQ(rig.host.WrittenRecords().size(), 1u);
    const HostParamRecord& r = rig.host.WrittenRecords()[0];
    EXPECT_EQ(r.Kind, 0u);
    EXPECT_EQ(r.Value, -5);
    EXPECT_EQ(r.Reserved, 0u);
    const char zeros[sizeof r.Text] = {};
    EXPECT_EQ(std::memcmp(r.Text, zeros, sizeof zeros), 0);
}

// Sub-product 0 needs no mode text. With 10 the seventh character decides: abcdefG passes, abcdefX
// does not, and a text of five characters has none to test. Sub-product 6 is refused even with the
// G.
TEST(HostParams, GosMode)
{
    struct Case {
        int32_t subProduct;
        const char* mode;
        bool gos;
    };
    const Case cases[] = {
        {0, "", true}, {10, "abcdefG", true}, {10, "abcdefX", false}, {10, "short", false}, {6, "abcdefG", false},
    };
    EngineRig rig;
    ASSERT_EQ(rig.Init(), ErrOk);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.subProduct << " " << c.mode);
        rig.host.Set(HostParamId::SubProduct, c.subProduct);
        rig.host.SetText(HostParamId::ModeText, c.mode);
        EXPECT_EQ(rig.engine->IsGosMode(), c.gos);
    }
}

// Product 58 is paired at exposure mode 0, while 61 goes by the mode: 0x81 is paired, 0x80 is not.
// Product 6 stays unpaired even at 0x81.
TEST(HostParams, PairedFrameMode)
{
    struct Case {
        int32_t product;
        int32_t exposureMode;
        bool paired;
    };
    const Case cases[] = {{58, 0, true}, {61, 0x81, true}, {61, 0x80, false}, {288, 0x81, true}, {6, 0x81, false}};
    EngineRig rig;
    ASSERT_EQ(rig.Init(), ErrOk);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        rig.host.Set(HostParamId::ProductCode, c.product);
        rig.host.Set(HostParamId::ExposureMode, c.exposureMode);
        EXPECT_EQ(rig.engine->IsPairedFrameMode(), c.paired);
    }
}

TEST(HostParams, IdleTimeAfterTheLastImage)
{
    EngineRig rig;
    CCalibration& e = *rig.engine;
    const uint32_t now = platform::TickMs();
    e.Config.MinIdleTimeBeforeGenTempl = 60;

    e.LastImgTimeTick = 0; // no image yet
    EXPECT_FALSE(e.IsWithinIdleTime());
    // A tick of 0 means no image, and now - 1000 would wrap below zero soon after a clock start.
    // With now = 400 the tick becomes 1, an age of 399 ms.
    e.LastImgTimeTick = now > 1000 ? now - 1000 : 1;
    EXPECT_TRUE(e.IsWithinIdleTime());
    // A tick saved before the clock restarted lies ahead of now: long past, not a fresh image.
    e.LastImgTimeTick = now + 3'600'000u;
    // Within the last hour before the 32-bit counter wraps, adding 3,600,000 gives a small tick
    // that lies behind now. The case under test does not arise then, so the check is left out.
    if (e.LastImgTimeTick > now) {
        EXPECT_FALSE(e.IsWithinIdleTime());
    }
    // A setting of 0 switches the rule off: even an image of this very moment does not count.
    e.Config.MinIdleTimeBeforeGenTempl = 0;
    e.LastImgTimeTick = now;
    EXPECT_FALSE(e.IsWithinIdleTime());
}
