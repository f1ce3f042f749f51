// The road of a pushed frame through ICalibration: AEC line records, refused frames, routing by image
// type and group kind, frame pairs, post-correction and delivery.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <vector>

#include "filters/odml/Odml.h"
#include "tests/engine/calibration/FrameRoadRig.h"

namespace enginetest {
namespace {

using Frame = std::vector<uint16_t>;

constexpr uint32_t kLight = ImageTypePairLight;
constexpr uint32_t kDark = ImageTypePairDark;

TEST(FrameRoad, AecLineRecordsReplaceOrClearTheLineListAndDeliverNothing)
{
    FrameRoadRig rig;
    ASSERT_EQ(rig.Prepare(0), ErrOk);
    uint8_t mask[5] = {1, 0, 1, 1, 0};
    ImageInfo info = FrameRoadRig::Info();
    info.InfoKind = InfoKindAecLineMask;
    // The line mask travels through the pixel pointer, one byte per line, with the size in bytes.
    // Bytes 0, 2 and 3 are set, and their indexes become the list.
    EXPECT_EQ(rig.engine->ProcessImage(reinterpret_cast<uint16_t*>(mask), 5, &info, true, false), ErrOk);
    EXPECT_EQ(rig.engine->AecLineList, (std::vector<uint32_t>{0, 2, 3}));
    EXPECT_NE(rig.LogText().find("Update AEC line(count:3,0)."), std::string::npos);

    // A null image of size 0 is valid for this kind of record and empties the list, whereas an
    // ordinary frame with a null image is refused.
    EXPECT_EQ(rig.engine->ProcessImage(nullptr, 0, &info, true, false), ErrOk);
    EXPECT_TRUE(rig.engine->AecLineList.empty());
    EXPECT_NE(rig.LogText().find("Update AEC line(count:0,0)."), std::string::npos);

    // The step before left the list empty, so it is filled again; otherwise the clear below would
    // prove nothing.
    rig.engine->AecLineList = {7};
    info.InfoKind = InfoKindClearAecLines;
    rig.engine->PushImage(nullptr, 0, &info);
    EXPECT_TRUE(rig.engine->AecLineList.empty());
    EXPECT_NE(rig.LogText().find("Clear AEC line(0)."), std::string::npos);
    EXPECT_EQ(rig.Delivered(), 0u);
}

TEST(FrameRoad, AFrameOfTheWrongSizeComesBackOnceAsTheHostGaveIt)
{
    FrameRoadRig rig;
    rig.Calib("[else]\nCfg_EnableTimeStatisticOfPushImage=1\n");
    ASSERT_EQ(rig.Prepare(0), ErrOk);
    // One pixel short: a full frame has 64 * 48 = 3072 pixels or 6144 bytes, this one 3071 or
    // 6142.
    Frame frame(3071, 500);
    ImageInfo info = FrameRoadRig::Info();
    // Non-zero values go in so that the outcome can be told apart: a refusal zeroes both averages
    // but keeps ActualCorrectOption as given.
    info.AvgVal = 5;
    info.CenterAvgVal = 6;
    info.ActualCorrectOption = 0x1234;
    rig.engine->PushImage(frame.data(), 6142, &info);
    ASSERT_EQ(rig.Delivered(), 1u);
    EXPECT_FALSE(rig.Last().ok);
    EXPECT_EQ(rig.Last().pointer, frame.data());
    EXPECT_EQ(rig.Last().bytes, 6142u);
    EXPECT_EQ(rig.Last().info.AvgVal, 0);
    EXPECT_EQ(rig.Last().info.CenterAvgVal, 0);
    EXPECT_EQ(rig.Last().info.ActualCorrectOption, 0x1234u);
    EXPECT_NE(rig.LogText().find("Failed to push image(wrong size)!"), std::string::npos);
    // The push statistic is switched on in calib.ini, yet a refused frame does not count in it.
    EXPECT_EQ(rig.engine->Config.TimeStatistics.Counts[TimePushImage][TimeStatistic::kBuckets], 0u);
}

TEST(FrameRoad, WithoutAnEngineStateOrRecordNothingCrashes)
{
    // State 0: no callback to deliver to.
    CCalibration fresh;
    Frame frame(64 * 48, 1);
    ImageInfo info = FrameRoadRig::Info();
    fresh.PushImage(frame.data(), static_cast<uint32_t>(frame.size() * 2), &info);
    EXPECT_EQ(fresh.ProcessImage(frame.data(), static_cast<uint32_t>(frame.size() * 2), &info, true, false), ErrOk);

    // A null record or a null image: one delivery with ok false, 20.
    FrameRoadRig rig;
    ASSERT_EQ(rig.Init(), ErrOk);
    EXPECT_EQ(rig.engine->ProcessImage(frame.data(), static_cast<uint32_t>(frame.size() * 2), nullptr, true, false),
              ErrInvalidArgument);
    ASSERT_EQ(rig.Delivered(), 1u);
    EXPECT_FALSE(rig.Last().ok);
    EXPECT_EQ(rig.Last().info.FrameNumber, 0u);
    // A record that is present comes back with its own frame number, while the null record above
    // was delivered with number 0.
    info.FrameNumber = 9;
    EXPECT_EQ(rig.engine->ProcessImage(nullptr, 6144, &info, true, false), ErrInvalidArgument);
    ASSERT_EQ(rig.Delivered(), 2u);
    EXPECT_FALSE(rig.Last().ok);
    EXPECT_EQ(rig.Last().info.FrameNumber, 9u);
    rig.engine->Uninitialize();
    // After Uninitialize the push is dropped, so the count stays at the two earlier deliveries.
    rig.engine->PushImage(frame.data(), static_cast<uint32_t>(frame.size() * 2), &info);
    EXPECT_EQ(rig.Delivered(), 2u);
}

TEST(FrameRoad, OffsetMode4HoldsTheLightFrameUntilItsDarkFrame)
{
    FrameRoadRig rig;
    rig.host.Set(HostParamId::DeliverHeldLightAtOnce, 0);
    ASSERT_EQ(rig.Prepare(CorrectPairedDark), ErrOk);
    Frame light(64 * 48);
    Frame dark(64 * 48);
    // Light runs from 1000 to 1299 and dark from 0 to 1399, so the difference takes both signs:
    // pixel 0 gives 1000 - 0, pixel 1399 gives 1199 - 1399 = -200, each before the base is added.
    for (size_t i = 0; i < light.size(); ++i) {
        light[i] = static_cast<uint16_t>(1000 + i % 300);
        dark[i] = static_cast<uint16_t>(i % 1400); // some darker than the light frame minus the base
    }
    rig.Push(light, FrameRoadRig::Info(kLight, 77));
    EXPECT_EQ(rig.host.HeldTags(), std::vector<uint32_t>{77});
    EXPECT_EQ(rig.Delivered(), 0u);
    // The dark frame is pushed as type 0, not kDark: in this mode the frame that follows a held
    // light frame is taken as its dark one.
    rig.Push(dark, FrameRoadRig::Info(0, 78));
    ASSERT_EQ(rig.Delivered(), 1u);
    EXPECT_TRUE(rig.Last().ok);
    const int32_t base = rig.engine->Config.Base;
    // The subtraction is done in int, so a dark pixel above its light one goes negative and is
    // limited to 0, not wrapped to a large 16-bit value.
    for (size_t i = 0; i < light.size(); ++i)
        ASSERT_EQ(rig.Last().image[i], std::clamp(light[i] - dark[i] + base, 0, 0x3FFF)) << i;
    EXPECT_NE(rig.Last().info.ActualCorrectOption & AppliedOffsetPaired, 0u);
    EXPECT_EQ(rig.Last().info.ActualCorrectOption & AppliedOffsetUnpaired, 0u);
}

TEST(FrameRoad, ThePreOffsetStepReadsThePushedFrameAndPassesItOnWhereItDoesNotCorrect)
{
    FrameRoadRig rig;
    rig.Files().Offset(rig.Files().OffsetName(), rig.Files().Flat(100));
    ASSERT_EQ(rig.Prepare(CorrectSwPreOffset), ErrOk);
    // Free-sync trigger: only some sequences are offset-corrected.
    rig.engine->Fpd->values[vexa_calib_portable::FpdParams::kTriggerMode] = 5;
    // With trigger mode 5 this value picks the sequences: 3 gets the offset, and 2, set further
    // down, passes the frame through.
    rig.engine->Fpd->values[vexa_calib_portable::FpdParams::kValue17] = 3;
    Frame frame(64 * 48);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint16_t>(500 + i % 700);
    const int32_t base = rig.engine->Config.Base;
    rig.Push(frame, FrameRoadRig::Info());
    ASSERT_EQ(rig.Delivered(), 1u);
    EXPECT_TRUE(rig.Last().ok);
    for (size_t i = 0; i < frame.size(); ++i)
        ASSERT_EQ(rig.Last().image[i], std::clamp(frame[i] - 100 + base, 0, 0x3FFF)) << i;
    EXPECT_NE(rig.Last().info.ActualCorrectOption & AppliedOffsetUnpaired, 0u);

    // A sequence the offset step leaves alone: the pushed pixels, not those of the frame before.
    rig.engine->Fpd->values[vexa_calib_portable::FpdParams::kValue17] = 2;
    // Values from 3000 to 3499 lie apart from the 500 to 1199 of the first frame, so leftover
    // pixels could not pass for these.
    Frame next(64 * 48);
    for (size_t i = 0; i < next.size(); ++i)
        next[i] = static_cast<uint16_t>(3000 + i % 500);
    rig.Push(next, FrameRoadRig::Info());
    ASSERT_EQ(rig.Delivered(), 2u);
    EXPECT_TRUE(rig.Last().ok);
    EXPECT_TRUE(rig.Last().image == next);

    // A failing offset step: delivered with ok false, still the pushed pixels.
    rig.engine->Methods->PreOffsetFrame.clear();
    // Back to 3 so that the step really runs and meets the emptied offset frame; with 2 it would
    // be passed over and the frame delivered as good.
    rig.engine->Fpd->values[vexa_calib_portable::FpdParams::kValue17] = 3;
    Frame third(64 * 48, 1234);
    rig.Push(third, FrameRoadRig::Info());
    ASSERT_EQ(rig.Delivered(), 3u);
    EXPECT_FALSE(rig.Last().ok);
    EXPECT_TRUE(rig.Last().image == third);
}

TEST(FrameRoad, HostParameter508DeliversTheLightFrameAtOnceAsType0xAB11)
{
    FrameRoadRig rig;
    rig.host.Set(HostParamId::DeliverHeldLightAtOnce, 1);
    rig.Files().Offset(rig.Files().OffsetName(), rig.Files().Flat(100));
    ASSERT_EQ(rig.Prepare(CorrectPairedDark), ErrOk);
    Frame light(64 * 48, 3000);
    Frame dark(64 * 48, 200);
    // No dark frame exists yet, so the early delivery takes its offset from the template written
    // above, and its record says unpaired.
    rig.Push(light, FrameRoadRig::Info(kLight, 1));
    ASSERT_EQ(rig.Delivered(), 1u);
    EXPECT_TRUE(rig.Last().ok);
    EXPECT_EQ(rig.Last().info.ImageType, uint32_t{ImageTypeLightBeforeDark});
    EXPECT_NE(rig.Last().info.ActualCorrectOption & AppliedOffsetUnpaired, 0u);
    // The early delivery does not use up the light frame: the dark one still completes the pair
    // and brings a second delivery, now marked as paired.
    rig.Push(dark, FrameRoadRig::Info(0, 2));
    ASSERT_EQ(rig.Delivered(), 2u);
    EXPECT_NE(rig.Last().info.ActualCorrectOption & AppliedOffsetPaired, 0u);
}

TEST(FrameRoad, TheEarlyLightFrameTakesTheGainButNotOdml)
{
    FrameRoadRig rig;
    rig.Calib("[od-ml]\nCfg_EnableOdml=1\n");
    rig.host.Set(HostParamId::DeliverHeldLightAtOnce, 1);
    testsupport::TemplateWriter files = rig.Files();
    files.Offset(files.OffsetName(), files.Flat(100));
    files.Gain(files.GainName(), {files.Flat(2000)}, {2000}, {2000});
    ASSERT_EQ(rig.Prepare(CorrectPairedDark | CorrectSwGain), ErrOk);
    Frame light(64 * 48, 3000);
    rig.Push(light, FrameRoadRig::Info(kLight, 1));
    ASSERT_EQ(rig.Delivered(), 1u);
    EXPECT_NE(rig.Last().info.ActualCorrectOption & AppliedGain, 0u);
    // Odml is enabled in calib.ini, so the missing log line shows that the early delivery leaves
    // the step out, not that it was switched off.
    EXPECT_EQ(rig.LogText().find("] OD_ML."), std::string::npos);
}

TEST(FrameRoad, TheEarlyLightFrameWithoutAnOffsetTemplateFails)
{
    FrameRoadRig rig;
    rig.host.Set(HostParamId::DeliverHeldLightAtOnce, 1);
    // Preparation succeeds without the offset template. The lack of it shows only when the early
    // light frame needs the template, and that frame is then delivered with ok false.
    ASSERT_EQ(rig.Prepare(CorrectPairedDark), ErrOk);
    Frame light(64 * 48, 3000);
    rig.Push(light, FrameRoadRig::Info(kLight, 1));
    ASSERT_EQ(rig.Delivered(), 1u);
    EXPECT_FALSE(rig.Last().ok);
    EXPECT_NE(rig.LogText().find("Failed to push image(exception:)!"), std::string::npos);
}

TEST(FrameRoad, GhostDarkFramesAreNeverDelivered)
{
    FrameRoadRig rig;
    ASSERT_EQ(rig.Prepare(0), ErrOk);
    Frame frame(64 * 48, 10);
    rig.Push(frame, FrameRoadRig::Info(ImageTypeGhostDark));
    EXPECT_EQ(rig.Delivered(), 0u);
    EXPECT_NE(rig.LogText().find("Skipped ghost dark frame."), std::string::npos);
}

TEST(FrameRoad, GhostDarkFramesAreScaledOnlyByAPositiveFiniteDivisor)
{
    FrameRoadRig rig(47); // a product of the ghost list
    rig.Calib("[ghost]\nCfg_EnableGhost=1\n");
    ASSERT_EQ(rig.Prepare(0), ErrOk);
    // The buffer holds two planes of frame size one after the other, so the second starts at index
    // 64 * 48.
    ASSERT_EQ(rig.engine->GhostFrame.size(), 2u * 64 * 48);
    Frame frame(64 * 48, 1000);
    auto& post = rig.engine->Config.Ghost.Values;
    struct Case {
        double a, b, c, d;
        uint16_t want; // the first plane afterwards (7: untouched)
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // With b and d at zero the results follow a divisor of a + c: 2 + 2 = 4 turns 1000 into 250,
    // while 1e-9 would give 1e12, which is limited to 65535.
    const Case cases[] = {
        {2.0, 0.0, 2.0, 0.0, 250},    // d = 4
        {-1.0, 0.0, 0.0, 0.0, 7},     // d < 0
        {0.0, 0.0, 0.0, 0.0, 7},      // d = 0
        {nan, 0.0, 0.0, 0.0, 7},      // not a number
        {1e-9, 0.0, 0.0, 0.0, 65535}, // quotient far above 16 bits
    };
    for (const Case& c : cases) {
        // Refilled for each case, so that a value written by an earlier one cannot hide whether
        // this push left the plane untouched.
        std::fill(rig.engine->GhostFrame.begin(), rig.engine->GhostFrame.end(), uint16_t{7});
        post[GhostCoefficients::A][GhostCoefficients::Post] = c.a;
        post[GhostCoefficients::B][GhostCoefficients::Post] = c.b;
        post[GhostCoefficients::C][GhostCoefficients::Post] = c.c;
        post[GhostCoefficients::D][GhostCoefficients::Post] = c.d;
        rig.Push(frame, FrameRoadRig::Info(ImageTypeGhostDark));
        EXPECT_EQ(rig.engine->GhostFrame[0], c.want) << c.a;
        EXPECT_EQ(rig.engine->GhostFrame[64 * 48], 7) << "the second plane is not written";
    }
    EXPECT_EQ(rig.Delivered(), 0u);
}

TEST(FrameRoad, GroupKind3TakesDarkThenLightAndDropsOtherTypesSilently)
{
    FrameRoadRig rig(32);
    rig.host.Set(HostParamId::TriggerMode, 3);
    rig.host.Set(HostParamId::PrepCaptureMode, 1);
    ASSERT_EQ(rig.Prepare(0), ErrOk);
    // Guards the set-up: product, trigger mode and capture mode together must give kind 3, or the
    // pushes below would test another route.
    ASSERT_EQ(rig.engine->GetImageGroupKind(0), 3);
    Frame frame(64 * 48, 500);
    // Preparation has already written to the log, so the search starts at its present end and sees
    // only what the next push adds.
    const size_t logBefore = rig.LogText().size();
    rig.Push(frame, FrameRoadRig::Info(0x1234));
    EXPECT_EQ(rig.LogText().find("Push image", logBefore), std::string::npos);
    // The order is the reverse of the paired-dark mode: the dark frame comes first and is kept
    // without a delivery, and the light frame completes the pair.
    rig.Push(frame, FrameRoadRig::Info(kDark));
    EXPECT_EQ(rig.Delivered(), 0u);
    rig.Push(frame, FrameRoadRig::Info(kLight));
    EXPECT_EQ(rig.Delivered(), 1u);
    EXPECT_TRUE(rig.Last().ok);
}

TEST(FrameRoad, FillDummyPaintsTheMarginsAndStaysInsideTheFrame)
{
    // 5 x 4, value 9, top 1, bottom 1, left 1, right 2.
    Frame f(5 * 4, 0);
    // The arguments after the value are width, height, top, bottom, left and right. That leaves 5
    // - 1 - 2 = 2 columns and 4 - 1 - 1 = 2 rows unpainted.
    CCalibration::FillDummy(f.data(), 9, 5, 4, 1, 1, 1, 2);
    const Frame want = {9, 9, 9, 9, 9, //
                        9, 0, 0, 9, 9, //
                        9, 0, 0, 9, 9, //
                        9, 9, 9, 9, 9};
    EXPECT_EQ(f, want);
    // Margins beyond the frame are limited to it: the guard pixels after the frame stay.
    struct Case {
        int32_t top, bottom, left, right;
    };
    for (const Case c : {Case{10, 10, 0, 0}, Case{0, 0, 4, 4}, Case{3, 3, 9, 9}, Case{0, 7, 0, 0}}) {
        // Eight guard pixels follow the 20 of the frame. Ten margin rows of five pixels would need
        // 50, so without the limit the fill value 9 would overwrite the guards.
        Frame guarded(5 * 4 + 8, 1);
        CCalibration::FillDummy(guarded.data(), 9, 5, 4, c.top, c.bottom, c.left, c.right);
        EXPECT_TRUE(std::all_of(guarded.begin() + 20, guarded.end(), [](uint16_t v) { return v == 1; }));
    }
    Frame untouched(20, 1);
    // A negative margin paints nothing, and a null frame is accepted and ignored.
    CCalibration::FillDummy(untouched.data(), 9, 5, 4, -1, 0, 0, 0);
    CCalibration::FillDummy(nullptr, 9, 5, 4, 1, 1, 1, 1);
    EXPECT_EQ(untouched, Frame(20, 1));
}

TEST(FrameRoad, PostCorrectionFillsDummyMarginsAndRaisesLowPixels)
{
    {
        FrameRoadRig rig;
        // All eight margins are spelled out, so only the top 2 and left 3 can paint, whatever the
        // defaults are.
        rig.Calib("[else]\nCfg_EnableFillDummy=1\n[non-full-field]\nCfg_NFFDummyTop=2\nCfg_NFFDummyBottom=0\n"
                  "Cfg_NFFDummyLeft=3\nCfg_NFFDummyRight=0\nCfg_NFFInfoDummyTop=0\nCfg_NFFInfoDummyBottom=0\n"
                  "Cfg_NFFInfoDummyLeft=0\nCfg_NFFInfoDummyRight=0\n");
        ASSERT_EQ(rig.Prepare(0), ErrOk);
        Frame frame(64 * 48, 400);
        rig.Push(frame, FrameRoadRig::Info());
        ASSERT_EQ(rig.Delivered(), 1u);
        EXPECT_EQ(rig.Last().image[0], 0x3FFF);
        // Each index isolates one margin: this one lies in the last column, out of reach of the
        // left margin, and the next in row 2, just below the top margin. Column 3 of that row is
        // the first pixel to keep its 400.
        EXPECT_EQ(rig.Last().image[64 + 63], 0x3FFF) << "row 1 is a top margin row";
        EXPECT_EQ(rig.Last().image[2 * 64 + 2], 0x3FFF) << "column 2 is a left margin column";
        EXPECT_EQ(rig.Last().image[2 * 64 + 3], 400);
    }
    struct Case {
        int value;
        uint16_t want; // for a pixel of 100
    };
    // A limit of 500 raises the pixel of 100 and leaves the one of 900. A limit of 20000 lies
    // above 0x3FFF, or 16383, and then no pixel is raised.
    for (const Case c : {Case{500, 500}, Case{20000, 100}}) {
        FrameRoadRig rig;
        rig.Calib("[clipping]\nCfg_EnableLowClipping=1\nCfg_LowClippingValue=" + std::to_string(c.value) + "\n");
        ASSERT_EQ(rig.Prepare(0), ErrOk);
        Frame frame(64 * 48, 100);
        frame[5] = 900;
        rig.Push(frame, FrameRoadRig::Info());
        ASSERT_EQ(rig.Delivered(), 1u);
        EXPECT_EQ(rig.Last().image[0], c.want) << c.value;
        EXPECT_EQ(rig.Last().image[5], 900);
    }
}

TEST(FrameRoad, ClippingLowClippingAndDigitalGainInOneRunGiveTheSamePixels)
{
    // Where a step between them may look at the frame (here the dynamic lag gate), the three run one
    // by one; otherwise the clipping step runs the other two in its lane run.
    auto deliver = [](bool oneByOne) {
        FrameRoadRig rig;
        rig.Calib("[clipping]\nCfg_EnableClipping=1\nCfg_ClippingValue=9000\nCfg_EnableLowClipping=1\n"
                  "Cfg_LowClippingValue=700\n");
        testsupport::TemplateWriter files = rig.Files();
        // The pushed pixels stay below 9000, so clipping has work only because a flat of 2000 with
        // a target of 3000 scales the frame up first.
        files.Gain(files.GainName(), {files.Flat(2000)}, {3000}, {3000});
        rig.host.Set(HostParamId::DigitalGain, 1);
        EXPECT_EQ(rig.Prepare(CorrectSwGain), ErrOk);
        const vexa_calib_portable::PixelTypeInfo format(vexa_calib_portable::kPixelU16, 14);
        // The digital gain is put in by hand after Prepare, to fix its factor at 1.25 for both
        // runs: 700 * 1.25 = 875 and 9000 * 1.25 = 11250.
        rig.engine->DigitalGain = std::make_unique<vexa_calib_portable::DigitalGainCorrection>();
        rig.engine->DigitalGain->Init(&format, 1.25f);
        // Only this flag differs between the two runs; it decides whether the three steps run one
        // by one or together.
        rig.engine->DynamicLagActive = oneByOne;
        Frame frame(64 * 48);
        for (size_t i = 0; i < frame.size(); ++i)
            frame[i] = static_cast<uint16_t>(i * 7 % 9000);
        rig.Push(frame, FrameRoadRig::Info());
        EXPECT_EQ(rig.Delivered(), 1u);
        // Last() needs at least one delivery, and ASSERT cannot be used in a lambda that returns a
        // value. An empty frame is returned instead, and the size check below stops the test
        // before min_element is dereferenced.
        return rig.Delivered() == 1 ? rig.Last().image : Frame{};
    };
    const Frame fused = deliver(false);
    const Frame oneByOne = deliver(true);
    ASSERT_EQ(fused.size(), 64u * 48u);
    EXPECT_TRUE(fused == oneByOne);
    EXPECT_EQ(*std::min_element(fused.begin(), fused.end()), 875) << "700 raised, then gained";
    EXPECT_EQ(*std::max_element(fused.begin(), fused.end()), 11250) << "9000 clipped, then gained";
}

TEST(FrameRoad, WithoutACallbackNothingIsDeliveredButTheStatisticGrows)
{
    FrameRoadRig rig;
    rig.Calib("[else]\nCfg_EnableTimeStatisticOfCorrctionFinished=1\n");
    ASSERT_EQ(rig.Prepare(0), ErrOk);
    ImageInfo info = FrameRoadRig::Info();
    // No frame is pushed here, so the test starts the timer itself before it calls
    // FinishCorrection directly.
    rig.engine->FrameTimer.Begin();
    rig.engine->Callback = nullptr;
    rig.engine->FinishCorrection(true, rig.engine->CurrentFrame.data(), &info, 0);
    EXPECT_EQ(rig.Delivered(), 0u);
    EXPECT_EQ(rig.engine->Config.TimeStatistics.Counts[TimeCorrectFinish][TimeStatistic::kBuckets], 1u);
}

TEST(FrameRoad, AMissingOrShortFlatImageIsLoggedAndTheFrameStillDelivered)
{
    FrameRoadRig rig(159);
    rig.host.Set(HostParamId::ExposureMode, 1);
    rig.Calib("[else]\nCfg_EnableCalibrationByFlatImage=1\n");
    ASSERT_EQ(rig.Prepare(0), ErrOk);
    ASSERT_TRUE(rig.UseStandinLibrary());
    Frame frame(64 * 48, 100);
    rig.Push(frame, FrameRoadRig::Info());
    ASSERT_EQ(rig.Delivered(), 1u);
    EXPECT_TRUE(rig.Last().ok);
    const std::string line = "Failed to apply calibration by flat image(error:11,exception:)!";
    EXPECT_NE(rig.LogText().find(line), std::string::npos);
    // A flat file shorter than the frame fails the step the same way.
    testsupport::WriteFile(rig.dir.File("Correct/flat_64x48"), std::string(100, '\1'));
    // The file now exists but holds 100 bytes against the 6144 of a frame. The log keeps the first
    // failure, so the second brings the count to two.
    rig.Push(frame, FrameRoadRig::Info());
    ASSERT_EQ(rig.Delivered(), 2u);
    EXPECT_EQ(enginetest::CountOf(rig.LogText(), line), 2u);
}

TEST(FrameRoad, ExposureTestHandlesGridsLargerThanTheFrame)
{
    FrameRoadRig rig;
    ASSERT_EQ(rig.Prepare(0), ErrOk);
    Frame frame(64 * 48, 10);
    // One bright pixel in the last cell tells the grids apart. A single cell averages (3071 * 10 +
    // 5000) / 3072, about 11.6, so 11 is reached and 12 is not.
    frame[47 * 64 + 63] = 5000; // the last pixel
    bool exposed = false;
    struct Case {
        int32_t cells, threshold;
        bool want;
    };
    // Reaching the threshold is enough, as 5000 against 5000 shows. No cells at all behaves like a
    // level of 0, and 1024 cells a side, more than the frame has pixels, still finds the last
    // pixel.
    for (const Case c : {Case{0, 0, true}, Case{0, 1, false}, Case{1, 11, true}, Case{1, 12, false},
                         Case{1024, 5000, true}, Case{1024, 5001, false}}) {
        rig.engine->Config.JudgeExposureGridCnt = c.cells;
        rig.engine->Config.JudgeExposureThreshold = c.threshold;
        ASSERT_EQ(rig.engine->DetectExposure(frame.data(), &exposed), ErrOk);
        EXPECT_EQ(exposed, c.want) << c.cells << " " << c.threshold;
    }
    EXPECT_EQ(rig.engine->DetectExposure(nullptr, &exposed), ErrInvalidArgument);
}

TEST(FrameRoad, OdmlRunsOnlyOverTheAreaItWasSetUpFor)
{
    FrameRoadRig rig;
    rig.Calib("[od-ml]\nCfg_EnableOdml=1\n");
    ASSERT_EQ(rig.Prepare(0), ErrOk);
    ASSERT_TRUE(OdmlSetUpGeometry().Ready);
    // Another set-up of the process-wide filter, for another geometry.
    ASSERT_EQ(InitOdml(&rig.engine->Config.Odml, 32, 24), 0);
    Frame frame(64 * 48, 100);
    // A single bright pixel on a flat frame would reveal a filter run; it must keep its value when
    // the step is skipped, which still returns ErrOk.
    frame[100] = 4000;
    EXPECT_EQ(rig.engine->ApplyOdmlStep(frame.data(), false), ErrOk);
    EXPECT_EQ(frame[100], 4000);
    EXPECT_NE(rig.LogText().find("OD_ML skipped(frame 64x48, set up for 32x24)."), std::string::npos);
    // The filter's set-up is shared by the whole process, so it is released here and not left at
    // 32x24 for later tests.
    ReleaseOdml();
}

TEST(FrameRoad, OstrelWithoutItsGhostFrameIsRefused)
{
    FrameRoadRig rig;
    ASSERT_EQ(rig.Prepare(0), ErrOk);
    // Ghost correction is not enabled here, so the buffer stays empty. ApplyOstrel must report the
    // failure and leave the frame's pixels alone.
    ASSERT_TRUE(rig.engine->GhostFrame.empty());
    Frame frame(64 * 48, 100);
    EXPECT_EQ(rig.engine->ApplyOstrel(frame.data()), ErrFailed);
    EXPECT_EQ(frame[0], 100);
}

TEST(FrameRoad, ApplyOperationsDoNothingBeforeAPreparation)
{
    FrameRoadRig rig;
    // Initialised but not prepared. The null frames below return ErrOk because nothing is applied
    // in this state; once prepared, ApplyOstrel can fail.
    ASSERT_EQ(rig.Init(), ErrOk);
    Frame frame(64 * 48, 100);
    EXPECT_EQ(rig.engine->ApplyClipping(frame.data(), 5), ErrOk);
    EXPECT_EQ(rig.engine->ApplyOstrel(nullptr), ErrOk);
    EXPECT_EQ(rig.engine->ApplyGainSimple(nullptr), ErrOk);
    EXPECT_EQ(frame, Frame(64 * 48, 100));
}

} // namespace
} // namespace enginetest
