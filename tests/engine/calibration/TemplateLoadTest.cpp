// The pre-offset, gain and lag loaders: what they take from a file, and the files they refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "templates/TemplateFiles.h"
#include "tests/engine/calibration/TemplateRig.h"

using enginetest::TemplateRig;
using testsupport::Plane;

namespace {

// A rig bound to its template directory, optionally with a region set.
struct LoadRig : TemplateRig {
    explicit LoadRig(int32_t productCode = 49) : TemplateRig(productCode) {}
    // ASSERT_EQ in this helper returns only from Start, so after a failure here the calling test
    // still runs on with a half-prepared rig.
    void Start(bool region = false)
    {
        ASSERT_EQ(Init(), ErrOk);
        // The region is set before Bind, because Bind hands the engine's current Size to the
        // directory resolution. The region is 32 x 16 pixels at column 8, row 4 of the 64 x 48
        // frame.
        if (region) {
            ASSERT_EQ(engine->SetSize(64, 48, 8, 4, 32, 16), ErrOk);
        }
        ASSERT_EQ(Bind(), ErrOk);
    }
};

} // namespace

TEST(PreOffsetLoad, FramesOfTheFile)
{
    LoadRig rig;
    rig.Start();
    auto files = rig.Files();
    // The rig is bound but nothing has been written yet, so a missing file has its own code, apart
    // from the ErrFileNotMatch of a file with the wrong content.
    EXPECT_EQ(rig.engine->LoadDefaultPreOffsetTemplate(), ErrFileNotExist);
    const Plane frame = files.Ramp(100);
    files.Offset(files.OffsetName(), {frame, files.Flat(5), files.Flat(6)}, 0, 2);
    // Extra frames follow the first frame in block 0.
    Plane block0 = frame;
    // Block 0 grows to 3 x 3072 = 9216 values: the ramp, then a frame of 7s and a frame of 8s. The
    // count of 2 passed with the file covers only the frames after the first.
    for (uint16_t v : {7, 8})
        block0.insert(block0.end(), files.Pixels(), v);
    files.Offset(files.OffsetName(), {block0}, 0, 2);
    ASSERT_EQ(rig.engine->LoadDefaultPreOffsetTemplate(), ErrOk);
    // Only the first 3072 values become the pre-offset frame. The rest goes to OffsetFrameSet
    // without gaps, so its second frame starts at index 3072.
    EXPECT_EQ(rig.M().PreOffsetFrame, frame);
    ASSERT_EQ(rig.M().OffsetFrameCount, 2);
    EXPECT_EQ(rig.M().OffsetFrameSet[0], 7);
    EXPECT_EQ(rig.M().OffsetFrameSet[files.Pixels()], 8);
}

TEST(PreOffsetLoad, ThreePlaneProductRepeatsMissingBlocks)
{
    LoadRig rig(53);
    rig.Start();
    auto files = rig.Files();
    const Plane frame = files.Ramp(300);
    files.Offset(files.OffsetName(), frame);
    ASSERT_EQ(rig.engine->LoadDefaultPreOffsetTemplate(), ErrOk);
    // Product 53 keeps three planes one after the other, 9216 values in all. With block 0 alone in
    // the file, planes 1 and 2 are both copies of it.
    Plane three = frame;
    three.insert(three.end(), frame.begin(), frame.end());
    three.insert(three.end(), frame.begin(), frame.end());
    EXPECT_EQ(rig.M().PreOffsetFrame, three);

    // Two blocks: frame 2 repeats frame 1 (block 1), not block 0.
    files.Offset(files.OffsetName(), {frame, files.Flat(7)});
    ASSERT_EQ(rig.engine->LoadDefaultPreOffsetTemplate(), ErrOk);
    Plane repeated = frame;
    repeated.insert(repeated.end(), 2 * files.Pixels(), 7);
    EXPECT_EQ(rig.M().PreOffsetFrame, repeated);

    // An empty block 1 counts as absent: frame 1 repeats block 0; a present block 2 is frame 2.
    files.Offset(files.OffsetName(), {frame, Plane{}, files.Flat(9)});
    ASSERT_EQ(rig.engine->LoadDefaultPreOffsetTemplate(), ErrOk);
    // Plane 1 starts at index 3072 and plane 2 at 6144, so one pixel of each is enough to tell the
    // ramp's copy from the 9s.
    EXPECT_EQ(rig.M().PreOffsetFrame[files.Pixels()], frame[0]);
    EXPECT_EQ(rig.M().PreOffsetFrame[2 * files.Pixels()], 9);
}

TEST(PreOffsetLoad, FilesThatDoNotMatchAreRefused)
{
    // The text in what is the label of a failure and also the key that picks the branch below. An
    // entry whose text matches no branch falls through to the last one and writes a dynamic file.
    struct Case {
        const char* what;
        int32_t product;
        bool region;
    } cases[] = {{"full size for a region", 49, true},  {"truncated block", 49, false},
                 {"wrong type name", 49, false},        {"short second plane", 53, false},
                 {"dynamic fit data cut", 49, false},   {"extra frames cut", 49, false},
                 {"dynamic without library", 49, false}};
    for (const Case& c : cases) {
        // Each case gets a new rig, so no file or loaded template of an earlier case can decide
        // the result.
        LoadRig rig(c.product);
        rig.Start(c.region);
        auto files = rig.Files();
        const std::string what = c.what;
        // The region case uses the region's file name while the writer still makes 64 x 48 frames,
        // so the name fits and only the content has the wrong size.
        const std::string name = c.region ? "offset_L8T4_32x16.off" : files.OffsetName();
        // A loaded template is dropped by the failed load.
        rig.M().PreOffsetFrame.assign(8, 1);
        if (what == "full size for a region") {
            files.Offset(name, files.Flat(10));
        } else if (what == "truncated block") {
            // One value short: 3071 instead of 3072.
            files.Offset(name, Plane(files.Pixels() - 1, 10));
        } else if (what == "wrong type name") {
            // A gain file stored under the offset name. Its plane has the right size, so the
            // refusal has to come from the type.
            files.Gain(name, {files.Flat(10)}, {1}, {1});
        } else if (what == "short second plane") {
            // Block 0 is complete and block 1 holds 1536 of 3072 values. A block that is present
            // but short is refused, whereas an empty one counts as absent.
            files.Offset(name, {files.Flat(10), Plane(files.Pixels() / 2, 3)});
        } else if (what == "dynamic fit data cut") {
            // This file is built directly as a byte block of 2 x 3072 x 8 + 127 = 49279 bytes,
            // which gives a length that is not a whole number of frames.
            CCommonTemplateFile file(kTypeNameOffset);
            std::vector<uint8_t> block(2 * files.Pixels() * 8 + 127);
            file.SetData(64, 48, block.data(), static_cast<uint32_t>(block.size()));
            file.SetDynamicOffsetPlanes(3);
            ASSERT_EQ(file.Save(std::filesystem::path(rig.TemplatePath(name)).wstring()), 0u);
        } else if (what == "extra frames cut") {
            Plane block0 = files.Flat(10);
            // The first 3072 values are 10s and the 3071 that follow are 4s, one value less than
            // the single extra frame announced in the next call.
            block0.resize(2 * files.Pixels() - 1, 4);
            files.Offset(name, {block0}, 0, 1);
        } else {
            // No UseLibrary call was made on this rig, so the dynamic file is refused for want of
            // the library.
            files.DynamicOffset(name, 3);
        }
        EXPECT_EQ(rig.engine->LoadDefaultPreOffsetTemplate(), ErrFileNotMatch) << what;
        EXPECT_EQ(rig.M().OffsetData(), nullptr) << what;
    }
}

TEST(PreOffsetLoad, FreeSyncLoadsNothing)
{
    LoadRig rig;
    // The trigger mode is set before Start so that Init and Bind already run with it. With mode 5
    // the template name carries the freesync suffix.
    rig.host.Set(HostParamId::TriggerMode, 5);
    rig.Start();
    auto files = rig.Files();
    files.Offset("offset_64x48_freesync.off", files.Flat(10));
    // The file exists under the expected name and the call still succeeds without loading it.
    // ErrOk from this loader therefore does not prove that offset data is present.
    EXPECT_EQ(rig.engine->LoadDefaultPreOffsetTemplate(), ErrOk);
    EXPECT_EQ(rig.M().OffsetData(), nullptr);
}

TEST(GainLoad, RegionCutFromTheFullSizeFile)
{
    LoadRig rig;
    rig.Start(true);
    auto files = rig.Files();
    // The two planes are different ramps, so a swap of planes or a shift of the cut shows up in
    // the comparison.
    const Plane first = files.Ramp(1000, 11);
    const Plane second = files.Ramp(3000, 13);
    files.Gain(files.GainName(), {first, second}, {500, 900}, {1000, 3000});
    ASSERT_EQ(rig.engine->LoadGainTemplate(), ErrOk);
    const GainRecord* gain = rig.M().GainData();
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(gain->PointCount, 2);
    EXPECT_EQ(gain->PlaneValues, (std::vector<uint16_t>{500, 900}));
    EXPECT_EQ(gain->TargetLevels, (std::vector<uint16_t>{1000, 3000}));
    // The record holds only the region: 2 planes x 32 x 16 = 1024 values, with the second plane
    // starting at 512.
    ASSERT_EQ(gain->Planes.size(), 2u * 32 * 16);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 32; ++x) {
            // Region pixel (x, y) comes from column x + 8, row y + 4 of the full frame. The first
            // is index 4 x 64 + 8 = 264, the last 19 x 64 + 39 = 1255.
            EXPECT_EQ(gain->Planes[y * 32 + x], first[(y + 4) * 64 + x + 8]);
            EXPECT_EQ(gain->Planes[32 * 16 + y * 32 + x], second[(y + 4) * 64 + x + 8]);
        }
    }
}

TEST(GainLoad, FilesThatDoNotMatchAreRefused)
{
    LoadRig rig;
    rig.Start();
    auto files = rig.Files();
    EXPECT_EQ(rig.engine->LoadGainTemplate(), ErrFileNotExist);
    // A 32 x 16 frame is stored under the name of the 64 x 48 file, so the size has to be checked
    // against the content and not the name.
    rig.Files(32, 16).Gain(files.GainName(), {rig.Files(32, 16).Flat(1)}, {1}, {1});
    EXPECT_EQ(rig.engine->LoadGainTemplate(), ErrFileNotMatch);
    // This overwrites the same name with an offset file of the right frame size, leaving the type
    // as the difference.
    files.Offset(files.GainName(), files.Flat(1));
    EXPECT_EQ(rig.engine->LoadGainTemplate(), ErrFileNotMatch);
    EXPECT_EQ(rig.M().GainData(), nullptr);
}

TEST(LagLoad, EntriesOfTheRegion)
{
    LoadRig rig;
    rig.Start(true);
    auto files = rig.Files();
    // Each entry holds its own index, so a loaded value tells which pixel of the full frame it was
    // taken from.
    std::vector<uint32_t> entries(files.Pixels());
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i] = static_cast<uint32_t>(i);
    files.Lag(files.LagName(), entries);
    ASSERT_EQ(rig.M().LoadLagTemplate(), ErrOk);
    ASSERT_NE(rig.M().LagData(), nullptr);
    EXPECT_EQ(rig.M().LagData()[0], 4u * 64 + 8);
    // The last region pixel is row 4 + 15 = 19 and column 8 + 31 = 39, which gives 1255.
    EXPECT_EQ(rig.M().LagData()[32 * 16 - 1], 19u * 64 + 39);

    // With 3071 entries the file is refused, although the region itself needs no more than index
    // 1255. The failed load also drops the entries loaded before.
    entries.pop_back();
    files.Lag(files.LagName(), entries);
    EXPECT_EQ(rig.M().LoadLagTemplate(), ErrFileNotMatch);
    EXPECT_EQ(rig.M().LagData(), nullptr);
}

TEST(TemplateLoad, LoadersNeedTheBinding)
{
    TemplateRig rig;
    // Init alone leaves the methods unbound, and no loader binds them on its own here.
    ASSERT_EQ(rig.Init(), ErrOk);
    EXPECT_EQ(rig.M().LoadPreOffsetTemplate(nullptr), ErrNotBound);
    EXPECT_EQ(rig.M().LoadGainTemplate(), ErrNotBound);
    EXPECT_EQ(rig.M().LoadLagTemplate(), ErrNotBound);
    EXPECT_EQ(rig.M().LoadDefectTemplate(nullptr, nullptr, 0, false), ErrNotBound);
    // On an engine that was never initialised the state is reported, not the missing binding.
    CCalibration fresh;
    EXPECT_EQ(fresh.LoadGainTemplate(), ErrWrongState);
    EXPECT_EQ(fresh.LoadDefaultPreOffsetTemplate(), ErrWrongState);
}
