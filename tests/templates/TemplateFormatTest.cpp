// Tests of the template file format.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "templates/TemplateFiles.h"
#include "templates/TemplateFormat.h"
#include "tests/support/TempDir.h"
#include "tests/support/TemplateTestUtil.h"

using namespace templatetest;
using testsupport::TempDir;

namespace {

// Widens each char on its own, which is correct for ASCII text only.
std::wstring W(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

// The string is built from a pair of iterators, so zero bytes are kept and do not end the data.
void WriteBytes(const std::string& path, const Bytes& b)
{
    testsupport::WriteFile(path, std::string(b.begin(), b.end()));
}

Bytes ReadBytes(const std::string& path)
{
    return ToBytes(testsupport::ReadFile(path));
}

// Gives the raw 1024 bytes of the header in memory, to be compared with bytes placed by offset or
// read from a file.
Bytes HeaderBytes(const CFpdFileBase& f)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&f.Header());
    return Bytes(p, p + 1024);
}

// The size is tested first because an empty block has no data pointer to copy from.
Bytes BlockBytes(const CDataBlock& b)
{
    return b.Size() == 0 ? Bytes{} : Bytes(b.Data(), b.Data() + b.Size());
}

// An "offset" file of 3 x 2 pixels with two blocks, every field placed by hand at its offset.
Bytes OffsetFixture(bool scrambled, const Bytes& block0, const Bytes& block1)
{
    // The offsets are written as plain numbers and not taken from the library, so a field that
    // moves there makes the tests fail instead of moving with it.
    Bytes f = HeaderImage("offset");
    PutText(f, 2, "2024-01-31 12:34:56.789");
    Put16(f, 398, 12); // ProductCode
    Put16(f, 402, 3);  // Width
    Put16(f, 404, 2);  // Height
    f[406] = 1;        // BinningMode
    f[407] = 5;        // Pga
    Put16(f, 408, 15); // FrameRate
    f[411] = 2;        // ZoomMode
    Put32(f, 412, 66); // SequenceIntervalTime
    f[416] = 1;        // PartIndex
    f[422] = 1;        // FactoryTemplateAtBt
    f[423] = 3;        // DynamicOffsetPlanes
    PutText(f, 952, "SN-0042");
    if (scrambled)
        Put16(f, 1022, 1);
    // Only the contents of the blocks are scrambled, each block on its own. The file header and
    // the 16 bytes in front of each block stay readable.
    const std::string_view key = TemplateScrambleKey();
    AppendBlock(f, scrambled ? ReferenceScramble(key, block0) : block0);
    AppendBlock(f, scrambled ? ReferenceScramble(key, block1) : block1);
    // Comes last, because the DataSize in the header depends on the blocks appended before.
    FinishHeader(f, 2);
    return f;
}

} // namespace

// Checks reader and writer against a file that neither of them produced. A round trip alone would
// miss an error that both share, such as a field at the same wrong offset.
TEST(TemplateFixture, HandBuiltFileIsReadAndWrittenBackByteForByte)
{
    // 3 x 2 pixels at 2 bytes each.
    const Bytes pixels = {0x10, 0x00, 0x20, 0x00, 0x30, 0x00, 0x40, 0x00, 0x50, 0x00, 0xFF, 0xFF};
    const Bytes second = Pattern(120, 7); // longer than the key: 53 segments of 2 bytes and a tail
    for (bool scrambled : {false, true}) {
        SCOPED_TRACE(scrambled ? "scrambled" : "plain");
        TempDir dir;
        const Bytes fixture = OffsetFixture(scrambled, pixels, second);
        // File header, then for each block a 16-byte block header and its data, 1188 bytes in all.
        ASSERT_EQ(fixture.size(), 1024u + 16 + 12 + 16 + 120);
        WriteBytes(dir.File("in.dat"), fixture);

        CCommonTemplateFile file;
        ASSERT_EQ(file.Load(dir.WStr() + L"/in.dat"), 0u);
        EXPECT_EQ(file.GetTypeName(), L"offset");
        EXPECT_EQ(file.GetProductCode(), 12);
        EXPECT_EQ(file.GetWidth(), 3);
        EXPECT_EQ(file.GetHeight(), 2);
        // DataSize counts the block headers and the data but not the file header: 16 + 12 + 16 +
        // 120 = 164.
        EXPECT_EQ(file.GetDataSize(), 16u + 12 + 16 + 120);
        EXPECT_EQ(file.GetBinningMode(), 1);
        EXPECT_EQ(file.GetPga(), 5);
        EXPECT_EQ(file.GetFrameRate(), 15);
        EXPECT_EQ(file.GetZoomMode(), 2);
        EXPECT_EQ(file.GetSequenceIntervalTime(), 66u);
        EXPECT_EQ(file.GetPartIndex(), 1);
        EXPECT_EQ(file.GetFactoryTemplateAtBt(), 1);
        EXPECT_EQ(file.GetDynamicOffsetPlanes(), 3);
        EXPECT_EQ(file.GetSerialNumber(), L"SN-0042");
        const DBTimeStamp ts = file.GetTimeStamp();
        EXPECT_EQ(ts.year, 2024);
        EXPECT_EQ(ts.millisecond, 789);
        ASSERT_EQ(file.Blocks().size(), 2u);
        EXPECT_EQ(BlockBytes(file.Blocks()[0]), pixels);
        EXPECT_EQ(BlockBytes(file.Blocks()[1]), second);

        // Save without its second argument keeps the stored time stamp; with a new one the files
        // could not be equal.
        ASSERT_EQ(file.Save(dir.WStr() + L"/out.dat"), 0u);
        EXPECT_EQ(ReadBytes(dir.File("out.dat")), fixture);
    }
}

TEST(TemplateFixture, ScrambleMatchesReferenceForEveryLengthClass)
{
    const std::string_view key = TemplateScrambleKey();
    // The lengths below are chosen around 53 and its double 106. If the length of the key changes,
    // they have to be chosen again, or the edge cases are no longer met.
    ASSERT_EQ(key.size(), 53u);
    for (char c : key)
        EXPECT_TRUE(c >= 32 && c <= 126);
    // Below, at and above the key length, lengths dividing it (no segments) and image-sized blocks.
    std::vector<uint32_t> sizes = {1, 2, 3, 10, 26, 52, 53, 54, 55, 105, 106, 107, 1000, 4096, 65537};
    // Adds each length from 1 to 199, and with them the multiples 53, 106 and 159 and their
    // neighbours.
    for (uint32_t n = 1; n < 200; ++n)
        sizes.push_back(n);
    for (uint32_t n : sizes) {
        SCOPED_TRACE(n);
        const Bytes plain = Pattern(n, n);
        Bytes scrambled(n), back(n);
        TemplateScramble(key, plain.data(), scrambled.data(), n);
        // The comparison with the separate reference fixes the format itself. The way back alone
        // would also succeed with a different but reversible scrambling, which could not read
        // existing files.
        ASSERT_EQ(scrambled, ReferenceScramble(key, plain));
        TemplateUnscramble(key, scrambled.data(), back.data(), n);
        ASSERT_EQ(back, plain);
    }
}

TEST(TemplateFixture, ScrambleInPlaceAndZeroLength)
{
    const std::string_view key = TemplateScrambleKey();
    Bytes data = Pattern(300, 3);
    const Bytes plain = data;
    // Source and destination are the same buffer, so the result must not depend on input bytes
    // that have already been overwritten.
    TemplateScramble(key, data.data(), data.data(), 300);
    EXPECT_EQ(data, ReferenceScramble(key, plain));
    // Makes sure that the data really changed; without this a function that does nothing could
    // pass the way back.
    EXPECT_NE(data, plain);
    TemplateUnscramble(key, data.data(), data.data(), 300);
    EXPECT_EQ(data, plain);
    // With length 0 not even the first byte may be written.
    uint8_t untouched = 0x5A;
    TemplateScramble(key, &untouched, &untouched, 0);
    EXPECT_EQ(untouched, 0x5A);
}

TEST(DataBlock, ConstructionAssignmentResizeAndWrite)
{
    CDataBlock empty;
    EXPECT_EQ(empty.Data(), nullptr);
    EXPECT_EQ(empty.Size(), 0u);
    // Size 0 allocates nothing and gives the same state as the default constructor.
    EXPECT_EQ(CDataBlock(0u).Data(), nullptr);

    CDataBlock zeros(4u);
    EXPECT_EQ(BlockBytes(zeros), Bytes(4, 0));
    const Bytes src = {1, 2, 3, 4};
    CDataBlock copy(src.data(), 4);
    EXPECT_EQ(BlockBytes(copy), src);

    // Same size: copied in place; other size: reallocated; empty source: released.
    const uint8_t* before = zeros.Data();
    zeros = copy;
    EXPECT_EQ(zeros.Data(), before);
    EXPECT_EQ(BlockBytes(zeros), src);
    CDataBlock big(10u);
    big.Assign(copy);
    EXPECT_EQ(BlockBytes(big), src);
    big = empty;
    EXPECT_EQ(big.Data(), nullptr);
    EXPECT_EQ(big.Size(), 0u);

    // Resizing to the current size keeps the content. Any other size discards it and leaves zeros,
    // even when the block grows: the 1, 2, 3, 4 are gone after going from 4 to 6.
    copy.Resize(4);
    EXPECT_EQ(BlockBytes(copy), src);
    copy.Resize(6);
    EXPECT_EQ(BlockBytes(copy), Bytes(6, 0));

    // Write cuts to the space left and returns the number of bytes written: of 4 bytes at offset 4
    // in a block of 6, only 2 fit. Callers have to compare the result to notice the cut.
    EXPECT_EQ(copy.Write(4, src.data(), 4), 2u);
    EXPECT_EQ(BlockBytes(copy), (Bytes{0, 0, 0, 0, 1, 2}));
    // An offset at the end, a null source and an empty block each give 0 and are not treated as
    // errors.
    EXPECT_EQ(copy.Write(6, src.data(), 1), 0u);
    EXPECT_EQ(copy.Write(0, nullptr, 1), 0u);
    EXPECT_EQ(empty.Write(0, src.data(), 1), 0u);
}

TEST(DBTimeStamp, TextFormRoundTripsAndRejectsMalformedText)
{
    DBTimeStamp t;
    t.year = 2024;
    t.month = 1;
    // The text form has no day of the week. Parsing into a new object therefore leaves it at 0.
    t.dayOfWeek = 3;
    t.day = 31;
    t.hour = 12;
    t.minute = 34;
    t.second = 56;
    t.millisecond = 789;
    EXPECT_EQ(t.ToString(), "2024-01-31 12:34:56.789");
    const DBTimeStamp back(t.ToString());
    EXPECT_EQ(back.year, 2024);
    EXPECT_EQ(back.month, 1);
    EXPECT_EQ(back.day, 31);
    EXPECT_EQ(back.hour, 12);
    EXPECT_EQ(back.minute, 34);
    EXPECT_EQ(back.second, 56);
    EXPECT_EQ(back.millisecond, 789);
    EXPECT_EQ(back.dayOfWeek, 0);

    // The texts lack the milliseconds, lack everything, or have a wrong separator. Parse then
    // clears the seven fields that come from the text but leaves dayOfWeek at its old value, 3
    // here.
    for (const char* bad : {"2024-01-31 12:34:56.", "", "2024/01/31 12:34:56.789", "2024-01-31T12:34:56.789"}) {
        DBTimeStamp p = t;
        p.Parse(bad);
        EXPECT_EQ(p.year + p.month + p.day + p.hour + p.minute + p.second + p.millisecond, 0) << bad;
        EXPECT_EQ(p.dayOfWeek, 3) << bad;
    }
    // With the separators in place, each number is read up to its first character that is not a
    // digit: "0x" gives 0 and "7z" gives 7, not 700. Values are not checked against a range, so a
    // month of 0 can come out.
    const DBTimeStamp lax("2024-0x-31 12:34:56.7z");
    EXPECT_EQ(lax.month, 0);
    EXPECT_EQ(lax.millisecond, 7);

    DBTimeStamp now;
    now.Now();
    // The clock's value is not known in advance, so only ranges are tested. The year assumes that
    // the system clock is set.
    EXPECT_GE(now.year, 2020);
    EXPECT_TRUE(now.month >= 1 && now.month <= 12);
    EXPECT_LT(now.millisecond, 1000);
}

TEST(FpdFileBase, NewObjectAndHeaderFields)
{
    CFpdFileBase f;
    const Bytes h = HeaderBytes(f);
    Bytes expected(1024, 0);
    // A new header is zero apart from the magic number at offset 0 and its own length, 1024, at
    // offset 388.
    Put16(expected, 0, 0x4949);
    Put32(expected, 388, 1024);
    EXPECT_EQ(h, expected);
    EXPECT_TRUE(f.Blocks().empty());
    // With fewer than two blocks there is no second one, and callers get null.
    EXPECT_EQ(f.SecondBlock(), nullptr);

    f.SetWord98(0x1234);
    f.SetProductCode(0x0203);
    f.SetWord400(7);
    f.SetWidth(3072);
    f.SetHeight(2048);
    f.SetScrambleFlag(1);
    f.SetTypeName(L"gain frames");
    f.SetText100(L"t\u00e9xt");
    const Bytes after = HeaderBytes(f);
    EXPECT_EQ(Get16(after, 98), 0x1234);
    EXPECT_EQ(Get16(after, 398), 0x0203);
    EXPECT_EQ(Get16(after, 400), 7);
    EXPECT_EQ(Get16(after, 402), 3072);
    EXPECT_EQ(Get16(after, 404), 2048);
    EXPECT_EQ(Get16(after, 1022), 1);
    // The length 12 is given explicitly so that the terminating zero after the 11 characters is
    // compared too.
    EXPECT_EQ(std::string(after.begin() + 34, after.begin() + 46), std::string("gain frames\0", 12));
    // A character outside ASCII must survive the conversion to the stored bytes and back.
    EXPECT_EQ(f.GetText100(), L"t\u00e9xt");

    // A text filling the field is stored without terminator and read back whole.
    const std::string long40(40, 'A');
    f.SetText100(W(long40));
    // The field spans offsets 100 to 131, so 40 characters are cut to 32.
    EXPECT_EQ(f.GetText100(), W(std::string(32, 'A')));
    EXPECT_EQ(HeaderBytes(f)[132], 0); // next field untouched
    // A short text after a long one: if the field were not cleared, the remaining 'A's would
    // follow the 'B', as offset 101 would show.
    f.SetText100(L"B");
    EXPECT_EQ(f.GetText100(), L"B");
    EXPECT_EQ(HeaderBytes(f)[101], 0); // cleared before copying

    // Raw accessors stay inside the header.
    f.SetHeaderU32(413, 0x01020304);
    EXPECT_EQ((Bytes{HeaderBytes(f)[413], HeaderBytes(f)[414], HeaderBytes(f)[415], HeaderBytes(f)[416]}),
              (Bytes{4, 3, 2, 1}));
    EXPECT_EQ(f.GetHeaderU32(413), 0x01020304u);
    // Four bytes from 1021 would end at 1025, one past the header. The read gives 0, and writes
    // that do not fit are ignored as a whole.
    EXPECT_EQ(f.GetHeaderU32(1021), 0u);
    // Byte 1023 is the upper half of the scramble flag at 1022. The flag is still 1 afterwards, so
    // not even the one byte that lies inside was written.
    f.SetHeaderU16(1023, 0xFFFF);
    f.SetHeaderU32(5000, 1);
    EXPECT_EQ(f.GetScrambleFlag(), 1);
}

TEST(FpdFileBase, SaveRoundTripsBlocksWithAndWithoutScramble)
{
    // Any nonzero flag switches scrambling on, not just 1; 0x8000 has none of its low bits set.
    for (uint16_t flag : {uint16_t{0}, uint16_t{1}, uint16_t{0x8000}}) {
        SCOPED_TRACE(flag);
        TempDir dir;
        CCommonTemplateFile src(L"defect frames");
        const Bytes a = Pattern(5000, 1), b = Pattern(53, 2);
        ASSERT_EQ(src.SetData(50, 50, a.data(), 5000, b.data(), 53), 0u);
        src.Blocks().emplace_back(); // an empty block: no data bytes follow its header
        src.SetScrambleFlag(flag);
        const Bytes before = HeaderBytes(src);
        ASSERT_EQ(src.Save(dir.WStr() + L"/f.dat", true), 0u);

        // Only TimeStamp and the three recomputed fields change.
        Bytes after = HeaderBytes(src);
        EXPECT_EQ(src.GetDataSize(), 3u * 16 + 5000 + 53);
        EXPECT_EQ(Get16(after, 396), 3);
        EXPECT_GE(src.GetTimeStamp().year, 2020);
        // These fields were zero before the first save, so clearing them again must give back the
        // old header exactly.
        std::fill(after.begin() + 2, after.begin() + 34, 0);
        Put32(after, 392, 0);
        Put16(after, 396, 0);
        EXPECT_EQ(after, before);

        const Bytes raw = ReadBytes(dir.File("f.dat"));
        ASSERT_EQ(raw.size(), 1024u + 3 * 16 + 5000 + 53);
        EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 1024), HeaderBytes(src));
        // The data of the first block starts at 1024 + 16 = 1040.
        const bool dataPlain = Bytes(raw.begin() + 1040, raw.begin() + 1040 + 5000) == a;
        EXPECT_EQ(dataPlain, flag == 0);

        // The base class reads files of any kind; only the derived classes check the type name.
        CFpdFileBase back;
        ASSERT_EQ(back.Load(dir.File("f.dat").c_str()), 0u);
        EXPECT_EQ(HeaderBytes(back), HeaderBytes(src));
        ASSERT_EQ(back.Blocks().size(), 3u);
        EXPECT_EQ(BlockBytes(back.Blocks()[0]), a);
        EXPECT_EQ(BlockBytes(back.Blocks()[1]), b);
        EXPECT_EQ(back.Blocks()[2].Size(), 0u);
        EXPECT_EQ(back.Blocks()[2].Data(), nullptr);

        // The same bytes given from memory must lead to the same blocks as the file reader,
        // including the unscrambling.
        CFpdFileBase fromMemory;
        ASSERT_EQ(fromMemory.LoadFromBuffer(raw.data(), static_cast<int32_t>(raw.size())), 0u);
        EXPECT_EQ(BlockBytes(fromMemory.Blocks()[0]), a);
        EXPECT_EQ(BlockBytes(fromMemory.Blocks()[1]), b);
    }
}

// Both functions that open a file refuse a block count of 0, though Save writes such a file
// without complaint. The buffer reader accepts it and ends up with no blocks.
TEST(FpdFileBase, FileWithoutBlocksFailsFileReaderButPassesBufferReader)
{
    TempDir dir;
    CFpdFileBase empty;
    ASSERT_EQ(empty.Save(dir.File("e.dat").c_str(), false), 0u);
    const Bytes raw = ReadBytes(dir.File("e.dat"));
    ASSERT_EQ(raw.size(), 1024u);
    EXPECT_EQ(Get16(raw, 396), 0);
    CFpdFileBase f;
    EXPECT_EQ(f.Load(dir.File("e.dat").c_str()), 16u);
    EXPECT_EQ(f.ReadHeader(dir.WStr() + L"/e.dat"), 16u);
    EXPECT_EQ(f.LoadFromBuffer(raw.data(), 1024), 0u);
    EXPECT_TRUE(f.Blocks().empty());
}

TEST(FpdFileBase, TrailingBytesAreIgnored)
{
    Bytes f = HeaderImage("offset");
    AppendBlock(f, {9, 8, 7});
    FinishHeader(f, 1);
    // Added after the header is finished, so neither DataSize nor the block count covers these 100
    // bytes.
    f.insert(f.end(), 100, 0xEE);
    TempDir dir;
    WriteBytes(dir.File("t.dat"), f);
    CFpdFileBase a, b;
    ASSERT_EQ(a.Load(dir.File("t.dat").c_str()), 0u);
    ASSERT_EQ(b.LoadFromBuffer(f.data(), static_cast<int32_t>(f.size())), 0u);
    EXPECT_EQ(BlockBytes(a.Blocks().at(0)), (Bytes{9, 8, 7}));
    EXPECT_EQ(BlockBytes(b.Blocks().at(0)), (Bytes{9, 8, 7}));
}

namespace {

// Two expected codes per case, because the file reader and the buffer reader do not apply the same
// checks: they differ for the magic number.
struct BadFile {
    const char* name;
    Bytes bytes;
    uint32_t fileCode;
    uint32_t bufferCode;
};

std::vector<BadFile> BadFiles()
{
    std::vector<BadFile> cases;
    // The valid base has 1024 + 16 + 8 = 1048 bytes. The cases are mostly copies of it with one
    // thing spoiled, so a refusal points to a single check.
    Bytes good = HeaderImage("offset");
    AppendBlock(good, Bytes(8, 1));
    FinishHeader(good, 1);

    cases.push_back({"shorter than a header", Bytes(good.begin(), good.begin() + 1023), 16, 16});
    Bytes magic = good;
    Put16(magic, 0, 0x4D4D);
    cases.push_back({"wrong magic (buffer reader does not test it)", magic, 16, 0});
    Bytes dataSize = good;
    Put32(dataSize, 392, 0xFFFFFFFF); // 1024 + DataSize wraps in 32 bits
    cases.push_back({"DataSize beyond the end", dataSize, 16, 16});
    Bytes headerOnly = HeaderImage("offset");
    Put16(headerOnly, 396, 1); // BlockCount 1, DataSize 0, no block header present
    cases.push_back({"block header missing", headerOnly, 16, 16});
    Bytes partialHeader = headerOnly;
    // Leaves 6 of the 16 bytes that a block header needs.
    partialHeader.resize(1030, 0);
    cases.push_back({"block header cut short", partialHeader, 16, 16});
    Bytes longBlock = good;
    // The length of the first block is stored at 1024, right behind the file header. It now claims
    // 9 bytes where 8 follow.
    Put32(longBlock, 1024, 9);
    cases.push_back({"block one byte too long", longBlock, 16, 16});
    Bytes wrapBlock = good;
    // With the block header at p = 1024, the sum wraps back to exactly 1024, which looks like a
    // position inside the file. The check therefore has to be done with wider numbers or by
    // subtraction.
    Put32(wrapBlock, 1024, 0xFFFFFFF0); // p + 16 + n wraps in 32 bits
    cases.push_back({"block length wraps", wrapBlock, 16, 16});
    Bytes moreBlocks = good;
    Put16(moreBlocks, 396, 3);
    cases.push_back({"BlockCount larger than the blocks present", moreBlocks, 16, 16});
    Bytes cut = good;
    cut.resize(cut.size() - 3);
    // DataSize is cleared so that it does not already give the cut away; the check of the block
    // length against the real end has to find it.
    Put32(cut, 392, 0);
    cases.push_back({"file ends inside the block data", cut, 16, 16});
    return cases;
}

} // namespace

TEST(FpdFileBase, BadContentGives16AndLeavesTheObjectUnchanged)
{
    TempDir dir;
    // One object goes through all the cases. A reader that changed it before finding the error
    // would be noticed at once, and so would remains of an earlier case.
    CCommonTemplateFile loaded(L"offset");
    const Bytes px = Pattern(8, 4);
    ASSERT_EQ(loaded.SetData(2, 2, px.data(), 8), 0u);
    loaded.SetProductCode(77);
    const Bytes header = HeaderBytes(loaded);

    for (const BadFile& c : BadFiles()) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir.File("bad.dat"), c.bytes);
        EXPECT_EQ(loaded.Load(dir.File("bad.dat").c_str()), c.fileCode);
        EXPECT_EQ(HeaderBytes(loaded), header);
        ASSERT_EQ(loaded.Blocks().size(), 1u);
        EXPECT_EQ(BlockBytes(loaded.Blocks()[0]), px);

        // The buffer reader sees exactly the bytes of the case (ASan catches any read past them).
        CFpdFileBase fromMemory;
        std::vector<uint8_t> exact(c.bytes);
        // Asks the vector to give up spare capacity, so that the first byte past the data is also
        // past the allocation.
        exact.shrink_to_fit();
        EXPECT_EQ(fromMemory.LoadFromBuffer(exact.data(), static_cast<int32_t>(exact.size())), c.bufferCode);
        if (c.bufferCode != 0) {
            // A refused buffer leaves a new object with the header it was constructed with.
            EXPECT_EQ(HeaderBytes(fromMemory), HeaderBytes(CFpdFileBase()));
        }
    }
}

TEST(FpdFileBase, OpenFailuresAndBufferArguments)
{
    TempDir dir;
    CFpdFileBase f;
    EXPECT_EQ(f.Load(dir.File("missing.dat").c_str()), 11u);
    EXPECT_EQ(f.Load(dir.WStr()), 11u); // a directory
    // The cast selects the overload for narrow paths, since a bare null pointer would fit the wide
    // one as well.
    EXPECT_EQ(f.Load(static_cast<const char*>(nullptr)), 11u);
    EXPECT_EQ(f.ReadHeader(dir.WStr() + L"/missing.dat"), 11u);
    EXPECT_EQ(f.Save(dir.WStr() + L"/no/such/dir/x.dat"), 11u);
    EXPECT_EQ(f.Save(dir.WStr(), false), 11u);
    EXPECT_EQ(f.Save(static_cast<const char*>(nullptr), false), 11u);

    const Bytes header = HeaderImage("offset");
    // The size is signed. A negative one must be refused as too short and not be converted to a
    // huge unsigned number.
    EXPECT_EQ(f.LoadFromBuffer(header.data(), -5), 16u);
    EXPECT_EQ(f.LoadFromBuffer(header.data(), 1023), 16u);
    // The size would be sufficient, so it is the null pointer that is refused, with the code for
    // bad arguments and not the one for bad content.
    EXPECT_EQ(f.LoadFromBuffer(nullptr, 4096), 20u);
}

TEST(FpdFileBase, ReadHeaderTakesTheHeaderOnly)
{
    TempDir dir;
    Bytes file = HeaderImage("gain");
    Put16(file, 402, 640);
    AppendBlock(file, Bytes(4, 1));
    FinishHeader(file, 1);
    WriteBytes(dir.File("g.dat"), file);

    CCommonTemplateFile f(L"offset");
    ASSERT_EQ(f.ReadHeader(dir.WStr() + L"/g.dat"), 0u);
    EXPECT_EQ(f.GetTypeName(), L"gain");
    EXPECT_EQ(f.GetWidth(), 640);
    // This empty block comes from the constructor; the 4-byte block in the file was not read.
    // After ReadHeader the header and the blocks may therefore describe different files.
    ASSERT_EQ(f.Blocks().size(), 1u);
    EXPECT_EQ(f.Blocks()[0].Size(), 0u);

    Bytes wrong = file;
    Put16(wrong, 0, 0);
    WriteBytes(dir.File("w.dat"), wrong);
    EXPECT_EQ(f.ReadHeader(dir.WStr() + L"/w.dat"), 16u);
    // The refused file left the header read before in place.
    EXPECT_EQ(f.GetTypeName(), L"gain");
    // The bytes 0x49 0x49 at the start are the correct magic number, so only the length of 100 can
    // be the reason for the refusal.
    WriteBytes(dir.File("s.dat"), Bytes(100, 0x49));
    EXPECT_EQ(f.ReadHeader(dir.WStr() + L"/s.dat"), 16u);
}

TEST(FpdFileBase, SaveReplacesReadOnlyFileAndOverwritesLongerOne)
{
    TempDir dir;
    const std::string path = dir.File("ro.dat");
    // Much longer than the 1048 bytes written next, so a tail left over from the old file would
    // show in the size.
    WriteBytes(path, Pattern(50000, 1));
    ::chmod(path.c_str(), 0444);
    CCommonTemplateFile f(L"offset");
    const Bytes px = Pattern(8, 2);
    ASSERT_EQ(f.SetData(2, 2, px.data(), 8), 0u);
    ASSERT_EQ(f.Save(path.c_str(), false), 0u);
    EXPECT_EQ(ReadBytes(path).size(), 1024u + 16 + 8);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mode 0444 of the old file is not carried over: the owner can write to the new one.
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);
    // No temporary file is left beside the template.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 1);
}

TEST(FpdFileBase, FailedWriteKeepsThePreviousTemplate)
{
    TempDir dir;
    const std::string path = dir.File("keep.dat");
    CCommonTemplateFile old(L"offset");
    const Bytes small = Pattern(8, 1);
    ASSERT_EQ(old.SetData(2, 2, small.data(), 8), 0u);
    ASSERT_EQ(old.Save(path.c_str(), false), 0u);
    // The bytes on disk are kept, since after the failed save the old file must still be there
    // unchanged.
    const Bytes before = ReadBytes(path);

    CCommonTemplateFile big(L"offset");
    // 100 x 1000 pixels at 2 bytes, well above the 64 KiB limit set below, so the write fails part
    // of the way through.
    const Bytes large = Pattern(200000, 2);
    ASSERT_EQ(big.SetData(100, 1000, large.data(), 200000), 0u);
    const Bytes header = HeaderBytes(big);

    // Let the process's file size limit make the write fail.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write beyond the limit fails with an error. The signal's default
    // action would end the whole test process.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process can raise the soft one
    // again without privileges.
    limited.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The result is kept and checked later. The limit applies to the whole process, so it is
    // restored before anything else happens.
    const uint32_t result = big.Save(path.c_str(), true);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(result, 37u);
    EXPECT_EQ(ReadBytes(path), before);
    // A new time stamp was requested, but the object's header takes it over only when the save
    // succeeds.
    EXPECT_EQ(HeaderBytes(big), header);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 1);
}

TEST(FpdFileBase, KindNames)
{
    EXPECT_STREQ(TemplateKindTypeName(TemplateFileKind::Offset), L"offset");
    EXPECT_STREQ(TemplateKindTypeName(TemplateFileKind::Gain), L"gain");
    EXPECT_STREQ(TemplateKindTypeName(TemplateFileKind::Defect), L"defect");
    EXPECT_STREQ(TemplateKindTypeName(TemplateFileKind::GainFrames), L"gain frames");
    EXPECT_STREQ(TemplateKindTypeName(TemplateFileKind::DefectFrames), L"defect frames");
    EXPECT_STREQ(TemplateKindTypeName(TemplateFileKind::Lag2), L"lag2");
    // A value without a type name gives null, so callers that convert numbers to the enum have to
    // test the result before using it as text.
    EXPECT_EQ(TemplateKindTypeName(static_cast<TemplateFileKind>(7)), nullptr);
}
