// Gain-frame files: the index, frames minus dark, stale files, and the loader's checks and library calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "portable/core/PortableResult.h"
#include "portable/files/DataFileWithHeaderBySdkTemplate.h"
#include "portable/files/GainFrameFiles.h"
#include "portable/core/ImageGroup.h"
#include "tests/standin/StandinControl.h"
#include "tests/portable/ApplierRig.h"

namespace {

using namespace vexa_calib_portable;
using appliertest::ApplierRig;

const PixelTypeInfo kU16(kPixelU16, 16);
constexpr uint32_t kW = 3;
constexpr uint32_t kH = 2;
constexpr uint32_t kPixels = kW * kH;

std::vector<uint16_t> Frame(uint16_t value)
{
    return std::vector<uint16_t>(kPixels, value);
}

std::string Path(const ApplierRig& rig, uint32_t number, bool factory)
{
    std::string path;
    GainFrameFilePath(&path, number, factory, &rig.fpd);
    return path;
}

std::vector<uint16_t> ReadFrame(const std::string& path)
{
    DataFileWithHeaderBySdkTemplate file;
    // Kind 4 is the gain frame kind. A failure or a wrong size gives an empty vector, which
    // compares unequal to any expected frame, so the calling check fails without a crash.
    if (!file.Create(4) || !file.Open(path) || file.GetBlockSize(0) != kPixels * 2)
        return {};
    const auto* data = reinterpret_cast<const uint16_t*>(file.GetBlockData(0));
    return std::vector<uint16_t>(data, data + kPixels);
}

TEST(GainFrameFiles, IndexListsTheStoredFramesOnly)
{
    ApplierRig rig(kW, kH);
    rig.fpd.values[FpdParams::kEnergyType] = 0x4;
    ImageGroupArray frames;
    ASSERT_TRUE(frames.Init(&kU16, 2, 3, kPixels, 1, false));
    // Frame 2 of group 0 is left out on purpose. The index then has no line for it, not a line
    // with 0, and no file number 2 is written.
    for (uint32_t g = 0; g < 2; ++g)
        for (uint32_t j = 0; j < 3; ++j)
            if (g != 0 || j != 2)
                frames.CopyFrame(g, j, Frame(static_cast<uint16_t>(1000 * (g + 1) + j)).data(), false);
    ASSERT_EQ(SaveGainFrames(&frames, true, &rig.fpd, &rig.geometry, &kU16, 100.0), kPortableOk);

    std::string dir;
    GainFrameFileName(&dir, true, &rig.fpd);
    EXPECT_EQ(dir, rig.dir.Str() + "/Correct/Default/gainframes-fac_t3/");
    EXPECT_EQ(testsupport::ReadFile(dir + "count.ini"), "GroupCount=2\nImageCountOfGroup=3\n"
                                                        "HasGroup0Image0=1\nHasGroup0Image1=1\n"
                                                        "HasGroup1Image0=1\nHasGroup1Image1=1\nHasGroup1Image2=1\n");
    EXPECT_FALSE(std::filesystem::exists(Path(rig, 2, true)));
    // Number 4 is group 1, frame 1, since 1 x 3 + 1 = 4, and that frame was filled with 1000 x 2 +
    // 1.
    EXPECT_EQ(ReadFrame(Path(rig, 4, true)), Frame(2001));

    // A second run with fewer frames leaves no file of the first.
    frames.ClearGroup(1, true, true);
    ASSERT_EQ(SaveGainFrames(&frames, true, &rig.fpd, &rig.geometry, &kU16, 100.0), kPortableOk);
    // Number 4 belonged to the cleared group and must be gone, while number 1 is still stored in
    // group 0.
    EXPECT_FALSE(std::filesystem::exists(Path(rig, 4, true)));
    EXPECT_TRUE(std::filesystem::exists(Path(rig, 1, true)));
}

TEST(GainFrameFiles, SecondSetsStoreLightMinusDarkPlusBase)
{
    ApplierRig rig(kW, kH);
    ImageGroupArray frames;
    // The last argument adds the second set, which takes the dark frames.
    ASSERT_TRUE(frames.Init(&kU16, 1, 2, kPixels, 1, true));
    frames.CopyFrame(0, 0, Frame(1500).data(), false);
    frames.CopyFrame(0, 0, Frame(400).data(), true);
    ASSERT_EQ(SaveGainFrames(&frames, false, &rig.fpd, &rig.geometry, &kU16, 100.0), kPortableOk);
    // 1500 - 400 + base 100 = 1200.
    EXPECT_EQ(ReadFrame(Path(rig, 0, false)), Frame(1200));
    EXPECT_FALSE(std::filesystem::exists(Path(rig, 1, false)));
}

class LoadGainFramesTest : public ::testing::Test {
protected:
    LoadGainFramesTest()
    {
        rig_.fpd.texts[FpdParams::kDllDirPath] = STANDIN_FULL_DIR;
        rig_.cache.Init(&rig_.fpd, &rig_.geometry, true, nullptr, 0);
        control_.Reset();
    }
    void Save(uint32_t groups, uint32_t perGroup)
    {
        ImageGroupArray frames;
        ASSERT_TRUE(frames.Init(&kU16, groups, perGroup, kPixels, 1, false));
        std::vector<uint16_t> frame = Frame(1000);
        frame[4] = 0; // the stand-in marks it
        for (uint32_t g = 0; g < groups; ++g)
            for (uint32_t j = 0; j < perGroup; ++j)
                frames.CopyFrame(g, j, frame.data(), false);
        ASSERT_EQ(SaveGainFrames(&frames, true, &rig_.fpd, &rig_.geometry, &kU16, 100.0), kPortableOk);
    }
    uint32_t Load(uint8_t* map) { return LoadGainFrames(map, &rig_.fpd, &rig_.geometry, &kU16, &rig_.cache, 100.0); }
    void WriteIndex(const std::string& text)
    {
        std::string dir;
        GainFrameFileName(&dir, true, &rig_.fpd);
        // Only the index is replaced; the frame files from Save stay, so index and files can be
        // made to disagree.
        testsupport::WriteFile(dir + "count.ini", text);
    }

    ApplierRig rig_{kW, kH};
    standin::Control control_{STANDIN_FULL_DIR};
};

TEST_F(LoadGainFramesTest, EveryListedFrameGoesToTheLibrary)
{
    ASSERT_TRUE(control_.Ok());
    Save(2, 2);
    std::vector<uint8_t> map(kPixels, 0);
    ASSERT_EQ(Load(map.data()), kPortableOk);
    // Two groups of two frames, each passed on its own, make 4 calls.
    EXPECT_EQ(control_.Calls("VEXA_ALGO_OffsetGenerateDefectMap"), 4);
    EXPECT_EQ(control_.Arg("VEXA_ALGO_OffsetGenerateDefectMap", 2), 1u); // one frame a call
    // Pixel 4 was saved as 0 and comes back marked, while its neighbour stays clear.
    EXPECT_EQ(map[4], 255);
    EXPECT_EQ(map[3], 0);

    // Without a library: 50.
    rig_.cache.Init(&rig_.fpd, &rig_.geometry, false, nullptr, 0);
    EXPECT_EQ(Load(map.data()), kPortableLibraryNotLoaded);
}

TEST_F(LoadGainFramesTest, BadIndexOrFramesGiveFortyWithoutACall)
{
    std::vector<uint8_t> map(kPixels, 0);
    EXPECT_EQ(Load(map.data()), kPortableGainFramesMissing); // no index
    Save(1, 2);
    const std::string good = "GroupCount=1\nImageCountOfGroup=2\nHasGroup0Image0=1\n";
    // 65536 x 65537 is 2^32 + 65536, which would shrink to 65536 in 32 bits and look like a usable
    // count. In the last row the listed frame is number 5, but Save wrote only numbers 0 and 1.
    const struct {
        const char* name;
        std::string index;
    } cases[] = {
        {"zero groups", "GroupCount=0\nImageCountOfGroup=2\nHasGroup0Image0=1\n"},
        {"no frame count", "GroupCount=1\nHasGroup0Image0=1\n"},
        {"frame numbers past u32", "GroupCount=65536\nImageCountOfGroup=65537\nHasGroup0Image0=1\n"},
        {"listed frame without a file", "GroupCount=1\nImageCountOfGroup=6\nHasGroup0Image5=1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteIndex(c.index);
        // Counts start again for each case, so the zero below speaks for this index alone.
        control_.Reset();
        EXPECT_EQ(Load(map.data()), kPortableGainFramesMissing);
        EXPECT_EQ(control_.Calls("VEXA_ALGO_OffsetGenerateDefectMap"), 0);
    }

    // A frame of another size, and a block too short for the parts of the cache.
    WriteIndex(good);
    ApplierRig wider(kW + 1, kH);
    // The parameters still lead to the saved files, but the geometry is 4 wide where the frames
    // are 3 wide.
    wider.fpd = rig_.fpd;
    EXPECT_EQ(LoadGainFrames(map.data(), &wider.fpd, &wider.geometry, &kU16, &rig_.cache, 100.0),
              kPortableGainFramesMissing);
    // Two energy bits make two parts, which need 2 x 6 pixels, and a stored block holds only 6.
    // The cache must be set up again, since its part count comes from these bits.
    rig_.fpd.values[FpdParams::kEnergyType] = 0x3;
    rig_.cache.Init(&rig_.fpd, &rig_.geometry, true, nullptr, 0);
    ASSERT_EQ(rig_.cache.partCount, 2u);
    control_.Reset();
    EXPECT_EQ(Load(map.data()), kPortableGainFramesMissing);
    EXPECT_EQ(control_.Calls("VEXA_ALGO_OffsetGenerateDefectMap"), 0);
}

} // namespace
