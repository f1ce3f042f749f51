// Frames of the defect store (frames files and raw files) and raw u16 dumps.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "generation/finddefect/DefectFrames.h"
#include "templates/TemplateFiles.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFrame.h"

using finddefect::FramesFileFailed;
using finddefect::FramesOk;
using finddefect::FramesRawFailed;
using finddefect::LoadFindDefectFrames;
using finddefect::SaveU16Buffer;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Copies the pixels as they lie in memory, two bytes each, to compare them with or write them to
// raw files.
std::string Bytes(const std::vector<uint16_t>& v)
{
    return std::string(reinterpret_cast<const char*>(v.data()), v.size() * 2);
}

// Neighbouring pixels differ by one, so a shifted or misplaced row shows in a comparison. The cast
// lets the values wrap after 65535.
std::vector<uint16_t> Ramp(size_t n, uint16_t start)
{
    std::vector<uint16_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<uint16_t>(start + i);
    }
    return v;
}

// A defect store in a temporary folder that is removed with the rig. Raw frames lie in one folder
// per kind as <index>.raw, and a frames file lies beside them as <index>.dff with the light and
// dark blocks together.
struct StoreRig {
    TempDir dir;
    // The slash at the end is needed, since file names are appended directly to this string.
    std::wstring Dir() const { return dir.WStr() + L"/"; }
    void Raw(const std::string& word, int index, const std::vector<uint16_t>& pixels)
    {
        std::filesystem::create_directories(dir.Path() / word);
        WriteFile(dir.File(word + "/" + std::to_string(index) + ".raw"), Bytes(pixels));
    }
    // The light byte count is passed separately from the size, so a test can write a block shorter
    // than w x h x 2. With blocks other than 2 the dark block is left out. The ASSERT macros
    // return from this helper alone and do not stop the calling test.
    void Dff(int index, const std::wstring& type, int w, int h, uint32_t lightBytes, int blocks = 2)
    {
        const auto light = Ramp(static_cast<size_t>(w) * h, 100);
        const auto dark = Ramp(static_cast<size_t>(w) * h, 7);
        CCommonTemplateFile file(type);
        const auto* l = reinterpret_cast<const uint8_t*>(light.data());
        const auto* d = reinterpret_cast<const uint8_t*>(dark.data());
        ASSERT_EQ(blocks == 2 ? file.SetData(w, h, l, lightBytes, d, static_cast<uint32_t>(dark.size() * 2))
                              : file.SetData(w, h, l, lightBytes),
                  0u);
        ASSERT_EQ(file.Save(Dir() + std::to_wstring(index) + L".dff", false), 0u);
    }
    int32_t Load(uint16_t* light, uint16_t* dark, int w, int h, int l, int t, int r, int b, int index, bool raw,
                 bool dump = false)
    {
        return LoadFindDefectFrames(light, dark, w, h, l, t, r, b, Dir().c_str(), index, raw, dump);
    }
};

} // namespace

TEST(LoadFindDefectFrames, RawFilesOfTheFullOrTheInnerSizeAndTheResizedCopy)
{
    StoreRig rig;
    rig.Raw("dftlight", 3, Ramp(12, 1000));
    // The inner size is (4 - 1 - 1) x (3 - 1 - 1) = 2 x 1, which matches the 2 pixels in this
    // file.
    rig.Raw("dftdark", 3, Ramp(2, 50)); // inner 2 x 1 of a 4 x 3 frame with margins 1, 1, 1, 1
    TestFrame light(4, 3, 9);
    TestFrame dark(4, 3, 9);
    std::filesystem::create_directories(rig.dir.Path() / "newsize" / "dftdark");
    // The light file has all 12 pixels and is taken as it is. The dark file is placed at row 1,
    // columns 1 and 2, that is at indexes 5 and 6, and the border around it is set to 0 in place
    // of the 9 the buffer held before.
    ASSERT_EQ(rig.Load(light.data(), dark.data(), 4, 3, 1, 1, 1, 1, 3, true, true), FramesOk);
    EXPECT_EQ(light.pixels, Ramp(12, 1000));
    EXPECT_EQ(dark.pixels, (std::vector<uint16_t>{0, 0, 0, 0, 0, 50, 51, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ReadFile(rig.dir.File("newsize/dftdark/3.raw")), Bytes(dark.pixels));
    EXPECT_FALSE(std::filesystem::exists(rig.dir.File("newsize/dftlight/3.raw"))); // read whole: no copy
    // A null buffer is not read: the dark file alone suffices.
    EXPECT_EQ(rig.Load(nullptr, dark.data(), 4, 3, 1, 1, 1, 1, 3, true), FramesOk);
}

TEST(LoadFindDefectFrames, RawFailuresGiveOne)
{
    StoreRig rig;
    rig.Raw("dftlight", 1, Ramp(12, 0));
    rig.Raw("dftdark", 1, Ramp(5, 0)); // neither 12 nor the inner size
    rig.Raw("dftlight", 2, Ramp(4, 0));
    rig.Raw("dftdark", 2, Ramp(12, 0));
    TestFrame light(4, 3);
    TestFrame dark(4, 3);
    struct Case {
        const char* what;
        int l, t, r, b, index;
    };
    // In the first case the light file is good and the dark one is not, so one bad file is enough
    // to fail the whole load. The rows with index 2 use a light file of 4 pixels.
    const Case cases[] = {
        {"dark file of another size", 0, 0, 0, 0, 1},
        {"missing files", 0, 0, 0, 0, 9},
        // 4 pixels = (-2) x (-2) inner pixels: negative inner sizes never match a file.
        {"negative inner size", 3, 2, 3, 3, 2},
        {"negative margin", -1, 0, 1, 1, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rig.Load(light.data(), dark.data(), 4, 3, c.l, c.t, c.r, c.b, c.index, true), FramesRawFailed)
            << c.what;
    }
    // Called directly because the rig always passes its own folder. A null folder gives the same
    // failure code as a missing file.
    EXPECT_EQ(LoadFindDefectFrames(light.data(), dark.data(), 4, 3, 0, 0, 0, 0, nullptr, 1, true, false),
              FramesRawFailed);
    EXPECT_EQ(rig.Load(light.data(), dark.data(), 0, 3, 0, 0, 0, 0, 1, true), FramesRawFailed);
}

TEST(LoadFindDefectFrames, FramesFilesAreCheckedForKindSizeAndBlocks)
{
    StoreRig rig;
    // 4 x 3 pixels of two bytes are 24 bytes, the full light block. This is the one valid file,
    // and each file after it breaks a single rule.
    rig.Dff(1, kTypeNameDefectFrames, 4, 3, 24);
    rig.Dff(2, kTypeNameDefectFrames, 4, 3, 24, 1);
    rig.Dff(3, kTypeNameGainFrames, 4, 3, 24);
    rig.Dff(4, kTypeNameDefectFrames, 4, 3, 22); // light block shorter than the frame
    TestFrame light(4, 3);
    TestFrame dark(4, 3);
    ASSERT_EQ(rig.Load(light.data(), dark.data(), 4, 3, 0, 0, 0, 0, 1, false), FramesOk);
    EXPECT_EQ(light.pixels, Ramp(12, 100));
    EXPECT_EQ(dark.pixels, Ramp(12, 7));
    // The buffer is sized for the width asked for, so the load fails on the width stored in the
    // file and not for lack of room.
    TestFrame other(5, 3);
    EXPECT_EQ(rig.Load(other.data(), nullptr, 5, 3, 0, 0, 0, 0, 1, false), FramesFileFailed); // width
    // In order: no dark block, a file of another kind, a light block of 22 bytes where 24 are
    // needed, and an index for which no file was written.
    for (int index : {2, 3, 4, 5}) {
        EXPECT_EQ(rig.Load(light.data(), dark.data(), 4, 3, 0, 0, 0, 0, index, false), FramesFileFailed) << index;
    }
}

TEST(SaveU16Buffer, WritesTheValuesLittleEndianAndRefusesEmptyInput)
{
    TempDir dir;
    const std::vector<uint16_t> values{0x0102, 0xA0B0};
    const std::wstring path = dir.WStr() + L"/dump.raw";
    ASSERT_TRUE(SaveU16Buffer(values.data(), 2, path.c_str()));
    // The low byte comes first: 0x0102 is written as 02 01 and 0xA0B0 as B0 A0. The explicit
    // length makes the comparison cover exactly four bytes.
    EXPECT_EQ(ReadFile(dir.File("dump.raw")), std::string("\x02\x01\xB0\xA0", 4));
    EXPECT_FALSE(SaveU16Buffer(nullptr, 2, path.c_str()));
    EXPECT_FALSE(SaveU16Buffer(values.data(), 0, path.c_str()));
    EXPECT_FALSE(SaveU16Buffer(values.data(), 2, nullptr));
    EXPECT_FALSE(SaveU16Buffer(values.data(), 2, (dir.WStr() + L"/no/such/dir.raw").c_str()));
    // The refused calls with the same path must not have truncated or replaced the file written
    // first.
    EXPECT_EQ(ReadFile(dir.File("dump.raw")).size(), 4u);
}
