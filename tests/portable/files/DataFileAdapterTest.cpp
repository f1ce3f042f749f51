// The data-file adapter: kinds, numbered header fields over hand-laid headers, blocks and round trips.
#include <gtest/gtest.h>

#include <string>

#include "portable/files/DataFileWithHeaderBySdkTemplate.h"
#include "tests/support/TempDir.h"
#include "tests/support/TemplateTestUtil.h"

namespace {

using namespace vexa_calib_portable;
using namespace templatetest;

// Drives one adapter object through its life: Create picks a kind, Open or the setters fill it,
// and numbered getters turn a field number into a byte offset that depends on the kind. Some tests
// lay bytes by hand and read them by number, others write by number and look at the raw bytes, so
// the readers and writers are each held to the layout. Create has to come first, since the other
// calls are refused on an empty adapter. The constants are the kind codes Create accepts.
constexpr uint32_t kOffset = 1, kGain = 2, kDefect = 3, kGainFrames = 4, kDefectFrames = 5, kLag = 6;

class DataFileAdapterTest : public ::testing::Test {
protected:
    // Writes a file of the header image and one 16-byte block, and opens it as kind.
    void OpenImage(DataFileWithHeaderBySdkTemplate& file, Bytes header, uint32_t kind)
    {
        // The header comes in by value, so adding the block leaves the caller's image as it was.
        AppendBlock(header, Pattern(16, 1));
        FinishHeader(header, 1);
        const std::string path = dir_.File("laid.bin");
        testsupport::WriteFile(path, std::string(header.begin(), header.end()));
        // ASSERT macros need a function that returns void, which is why the opened file goes back
        // through the reference.
        ASSERT_TRUE(file.Create(kind));
        ASSERT_TRUE(file.Open(path));
    }
    testsupport::TempDir dir_;
};

TEST_F(DataFileAdapterTest, CreateMakesTheKindsObjectNameAndBlocks)
{
    const struct {
        uint32_t kind;
        const wchar_t* name;
        uint32_t blocks;
    } cases[] = {{kOffset, L"offset", 1},
                 {kGain, L"gain", 1},
                 {kDefect, L"defect", 4},
                 {kGainFrames, L"gain frames", 1},
                 {kDefectFrames, L"defect frames", 2},
                 {kLag, L"lag2", 1}};
    for (const auto& c : cases) {
        DataFileWithHeaderBySdkTemplate f;
        ASSERT_TRUE(f.Create(c.kind));
        EXPECT_TRUE(f.IsNew());
        EXPECT_EQ(f.File()->GetTypeName(), c.name);
        EXPECT_EQ(f.File()->Blocks().size(), c.blocks);
        EXPECT_FALSE(f.Create(c.kind)); // one file at a time
        // Close drops the current object, which frees the adapter for a second Create of the same
        // kind.
        f.Close();
        EXPECT_TRUE(f.Create(c.kind));
    }
    // The refused codes 0 and 7 lie on either side of the valid range 1 to 6. They leave the
    // adapter empty, so opening, setting a field and asking for a block must all fail without a
    // crash.
    DataFileWithHeaderBySdkTemplate f;
    EXPECT_FALSE(f.Create(0));
    EXPECT_FALSE(f.Create(7));
    EXPECT_FALSE(f.Open(dir_.File("x"))); // Create first
    EXPECT_FALSE(f.SetU8(1, 1));
    EXPECT_EQ(f.GetBlockData(0), nullptr);
}

TEST_F(DataFileAdapterTest, GainFieldsReadAHandLaidHeader)
{
    Bytes h = HeaderImage("gain");
    Put16(h, 398, 60);
    Put16(h, 402, 3072);
    Put16(h, 404, 2048);
    Put16(h, 408, 100);
    Put16(h, 410, 3);
    h[406] = 1;
    h[412] = 9;
    h[417] = 2;
    // This field is not aligned: it fills bytes 413 to 416, between the single bytes 412 and 417,
    // so a reader off by one would pick up the 9 or the 2.
    Put32(h, 413, 0x01020304);
    Put32(h, 418, 77);
    Put32(h, 1016, 0x00200000);
    h[1020] = 5;
    h[1021] = 4;
    h[951] = 1;
    // An item holds 16 bits but the step is 4 bytes, so item 63 sits at 424 + 4 x 63 = 676.
    for (uint32_t k = 0; k < 64; ++k)
        Put16(h, 424 + 4 * k, static_cast<uint16_t>(1000 + k));
    DataFileWithHeaderBySdkTemplate f;
    OpenImage(f, h, kGain);

    EXPECT_EQ(f.GetU16(1), 60);
    EXPECT_EQ(f.GetU16(3), 3072);
    EXPECT_EQ(f.GetU16(4), 2048);
    EXPECT_EQ(f.GetU16(6), 100);
    EXPECT_EQ(f.GetU16(7), 3);
    EXPECT_EQ(f.GetU8(1), 1);
    EXPECT_EQ(f.GetU8(2), 9);
    EXPECT_EQ(f.GetU8(4), 2);
    // Field numbers do not follow the byte order: 8 reads byte 1021 and 9 reads byte 1020, and the
    // different values 4 and 5 would show a swap.
    EXPECT_EQ(f.GetU8(8), 4);
    EXPECT_EQ(f.GetU8(9), 5);
    EXPECT_EQ(f.GetU8(12), 1);
    EXPECT_EQ(f.GetU32(1), 0x01020304u);
    EXPECT_EQ(f.GetU32(2), 77u);
    EXPECT_EQ(f.GetU32(3), 0x00200000u);
    EXPECT_EQ(f.GetU16Item(1, 0), 1000);
    EXPECT_EQ(f.GetU16Item(1, 63), 1063);
    // The start value 5 proves that a refused read leaves the output alone. Item 64 is one past
    // the last, and list 2 does not exist for this kind.
    uint16_t item = 5;
    EXPECT_FALSE(f.GetU16Item(&item, 1, 64));
    EXPECT_FALSE(f.GetU16Item(&item, 2, 0));
    EXPECT_EQ(item, 5);
    uint16_t u16 = 0;
    EXPECT_FALSE(f.GetU16(&u16, 5)); // a common field only
    EXPECT_EQ(f.GetBlockSize(0), 16u);
    EXPECT_EQ(f.GetBlockData(0)[0], Pattern(16, 1)[0]);
    // Asking for the size of a block past the last one gives 0.
    EXPECT_EQ(f.GetBlockSize(1), 0u);
}

TEST_F(DataFileAdapterTest, CommonAndDefectFieldsReadAHandLaidHeader)
{
    Bytes h = HeaderImage("offset");
    // In this kind the first 32-bit field starts at 412, while the gain kind has it at 413: the
    // same number means another place in each kind.
    Put32(h, 412, 0xA1B2C3D4);
    h[406] = 2;
    h[407] = 3;
    Put16(h, 408, 30);
    h[410] = 4;
    h[411] = 5;
    h[416] = 6;
    Put32(h, 417, 0x11223344);
    h[421] = 7;
    h[422] = 8;
    h[423] = 9;
    h[424] = 10;
    DataFileWithHeaderBySdkTemplate f;
    OpenImage(f, h, kOffset);
    EXPECT_EQ(f.GetU32(1), 0xA1B2C3D4u);
    EXPECT_EQ(f.GetU32(2), 0x11223344u);
    EXPECT_EQ(f.GetU16(5), 30);
    // Pairs of field number and expected value. The single bytes above hold different values from
    // 2 to 10, so a wrong mapping cannot pass: field 5 reads the 4 of byte 410 and field 2 the 5
    // of byte 411.
    const uint8_t want[][2] = {{1, 2}, {3, 3}, {5, 4}, {2, 5}, {4, 6}, {13, 7}, {12, 8}, {14, 9}, {15, 10}};
    for (const auto& w : want)
        EXPECT_EQ(f.GetU8(w[0]), w[1]) << int(w[0]);
    uint32_t u32 = 0;
    EXPECT_FALSE(f.GetU32(&u32, 3));

    Bytes d = HeaderImage("defect");
    // Field 6 reads this byte as yes or no, so the stored 7 comes back as 1 in the first pair
    // below.
    d[406] = 7;
    d[407] = 1;
    d[408] = 2;
    d[409] = 3;
    d[410] = 4;
    d[411] = 5;
    d[416] = 6;
    d[417] = 7;
    d[418] = 8;
    DataFileWithHeaderBySdkTemplate g;
    OpenImage(g, d, kDefect);
    const uint8_t wantDefect[][2] = {{6, 1}, {1, 1}, {3, 2}, {7, 3}, {2, 4}, {4, 5}, {10, 6}, {11, 7}, {12, 8}};
    for (const auto& w : wantDefect)
        EXPECT_EQ(g.GetU8(w[0]), w[1]) << int(w[0]);
    // Setters take the value first and the field number second: this puts 5 into field 2. The
    // getter refuses that number, so the result is checked at raw offset 412.
    EXPECT_TRUE(g.SetU32(5, 2));
    EXPECT_FALSE(g.GetU32(&u32, 2)); // set only
    EXPECT_EQ(g.File()->GetHeaderU32(412), 5u);
}

TEST_F(DataFileAdapterTest, WritersStoreWhereTheLayoutSays)
{
    DataFileWithHeaderBySdkTemplate gain;
    ASSERT_TRUE(gain.Create(kGain));
    // The call succeeds but caps the value: 100 is stored as 64, which is also the number of items
    // in the list.
    EXPECT_TRUE(gain.SetU16(100, 7));
    EXPECT_EQ(gain.GetU16(7), 64);
    EXPECT_TRUE(gain.SetU32(0x01020304, 1));
    const TemplateHeader& h = gain.File()->Header();
    const auto* bytes = reinterpret_cast<const uint8_t*>(&h);
    // The lowest byte comes first in the file layout.
    EXPECT_EQ(bytes[413], 0x04);
    EXPECT_EQ(bytes[414], 0x03);
    EXPECT_EQ(bytes[415], 0x02);
    EXPECT_EQ(bytes[416], 0x01);
    EXPECT_TRUE(gain.SetU16Item(7, 1, 2));
    // Item 2 lands at 424 + 2 x 4 = 432.
    EXPECT_EQ(bytes[424 + 8], 7);
    EXPECT_FALSE(gain.SetU16Item(9, 1, 64)); // refused, nothing written
    EXPECT_EQ(bytes[951], 0);

    DataFileWithHeaderBySdkTemplate offset;
    ASSERT_TRUE(offset.Create(kOffset));
    // Both numbers worked for the gain kind above; the offset kind has no such fields and must
    // refuse them.
    EXPECT_FALSE(offset.SetU16(5, 7));
    EXPECT_FALSE(offset.SetU16Item(1, 1, 0));

    DataFileWithHeaderBySdkTemplate defect;
    ASSERT_TRUE(defect.Create(kDefect));
    // A non-zero value is stored as 1, not as the 2 that was passed.
    EXPECT_TRUE(defect.SetU8(2, 6));
    EXPECT_EQ(defect.File()->GetHeaderU8(406), 1);
    EXPECT_EQ(defect.GetU8(6), 1);

    // A text of more than 64 bytes is cut and leaves the factor field at 1016 alone.
    gain.File()->SetHeaderU32(1016, 0xCAFEBABE);
    // The text field runs from 952 to 1015, so a 65th byte would fall into the field at 1016 set
    // just before.
    EXPECT_TRUE(gain.SetString(std::string(100, 'S'), 1));
    EXPECT_EQ(gain.File()->GetHeaderText(952, 64), std::wstring(64, L'S'));
    EXPECT_EQ(gain.GetU32(3), 0xCAFEBABEu);
    EXPECT_FALSE(gain.SetString("x", 2));
    std::string text;
    EXPECT_FALSE(gain.GetString(&text, 1));
    SetTemplateTypeName(gain.File(), std::wstring(80, L'n'));
    EXPECT_EQ(gain.File()->GetTypeName(), std::wstring(64, L'n'));
}

TEST_F(DataFileAdapterTest, Blocks)
{
    DataFileWithHeaderBySdkTemplate f;
    ASSERT_TRUE(f.Create(kDefectFrames));
    uint8_t* data = nullptr;
    ASSERT_TRUE(f.ResizeBlock(8, &data, 0, false));
    ASSERT_NE(data, nullptr);
    const uint8_t bytes[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_TRUE(f.WriteBlock(bytes, 8, 0, 0));
    EXPECT_FALSE(f.WriteBlock(bytes, 2, 0, 7)); // one byte past the end: nothing written
    EXPECT_EQ(f.GetBlockData(0)[7], 8);
    // With this offset, offset plus length wraps round to 0, so a bounds check on the plain sum
    // would let the write through.
    EXPECT_FALSE(f.WriteBlock(bytes, 1, 0, UINT64_MAX));
    EXPECT_FALSE(f.WriteBlock(bytes, 1, 1, 0));     // block without data
    EXPECT_FALSE(f.ResizeBlock(4, &data, 3, true)); // only the next block can be appended
    // This kind starts with two blocks, so 2 is the next free index, and the last argument allows
    // the block to be added.
    EXPECT_TRUE(f.ResizeBlock(4, &data, 2, true));
    EXPECT_EQ(f.GetBlockSize(2), 4u);
    // 2^33 bytes is more than a 32-bit size can count.
    EXPECT_FALSE(f.ResizeBlock(uint64_t{1} << 33, &data, 2, false));
    CDataBlock* block = nullptr;
    // Three blocks exist by now, so index 3 may be added. That makes four, and index 5 would leave
    // a gap at 4.
    EXPECT_TRUE(f.GetBlock(&block, 3, true));
    EXPECT_FALSE(f.GetBlock(&block, 5, true));
    EXPECT_FALSE(f.GetBlock(nullptr, 0, false));
}

TEST_F(DataFileAdapterTest, SaveAndOpenRoundTrip)
{
    const std::string path = dir_.File("t.gn");
    {
        DataFileWithHeaderBySdkTemplate f;
        ASSERT_TRUE(f.Create(kGain));
        EXPECT_FALSE(f.Save(false)); // a new file has no path
        f.SetU16(3, 3);
        f.SetU16(2, 4);
        f.SetU32(77, 1);
        f.SetU16Item(500, 1, 1);
        uint8_t* data = nullptr;
        ASSERT_TRUE(f.ResizeBlock(24, &data, 0, false));
        const Bytes p = Pattern(24, 3);
        f.WriteBlock(p.data(), p.size(), 0, 0);
        ASSERT_TRUE(f.SaveAs(path, true));
        EXPECT_TRUE(f.IsNew()); // SaveAs keeps the path empty
    }
    DataFileWithHeaderBySdkTemplate g;
    ASSERT_TRUE(g.Create(kGain));
    ASSERT_TRUE(g.Open(path));
    EXPECT_FALSE(g.IsNew());
    EXPECT_EQ(g.GetU16(3), 3);
    EXPECT_EQ(g.GetU16(4), 2);
    EXPECT_EQ(g.GetU32(1), 77u);
    EXPECT_EQ(g.GetU16Item(1, 1), 500);
    ASSERT_EQ(g.GetBlockSize(0), 24u);
    EXPECT_EQ(Bytes(g.GetBlockData(0), g.GetBlockData(0) + 24), Pattern(24, 3));
    // Open has recorded the path, so Save can write in place; a third adapter then reads the file
    // afresh to prove that the change reached the disk.
    g.SetU32(78, 1);
    EXPECT_TRUE(g.Save(false));
    DataFileWithHeaderBySdkTemplate h;
    h.Create(kGain);
    ASSERT_TRUE(h.Open(path));
    EXPECT_EQ(h.GetU32(1), 78u);
    DataFileWithHeaderBySdkTemplate missing;
    missing.Create(kGain);
    EXPECT_FALSE(missing.Open(dir_.File("none.gn")));
    // A failed Open leaves the adapter as a new file without a path.
    EXPECT_TRUE(missing.IsNew());
}

TEST_F(DataFileAdapterTest, DefectSaveRebuildsTheFlagBlocks)
{
    DataFileWithHeaderBySdkTemplate f;
    ASSERT_TRUE(f.Create(kDefect));
    f.SetU16(3072, 3);
    f.SetU16(2048, 4);
    ASSERT_TRUE(f.ResizeBlock(3072u * 2048u, nullptr, 0, false));
    const std::string path = dir_.File("d.dft");
    ASSERT_TRUE(f.SaveAs(path, false));
    // Block 1 gets as many bytes as the map has rows, blocks 2 and 3 as many as it has columns,
    // taken from header fields 4 and 3.
    EXPECT_EQ(f.GetBlockSize(1), 2048u);
    EXPECT_EQ(f.GetBlockSize(2), 3072u);
    EXPECT_EQ(f.GetBlockSize(3), 3072u);

    // A map shorter than the header's size still saves, with zero flags.
    DataFileWithHeaderBySdkTemplate g;
    ASSERT_TRUE(g.Create(kDefect));
    g.SetU16(64, 3);
    g.SetU16(32, 4);
    // The header promises 64 x 32 = 2048 map bytes and only 10 exist, so the save must not read
    // the map by the header's size.
    ASSERT_TRUE(g.ResizeBlock(10, nullptr, 0, false));
    EXPECT_TRUE(g.SaveAs(dir_.File("short.dft"), false));
    EXPECT_EQ(g.GetBlockSize(1), 32u);
}

} // namespace
