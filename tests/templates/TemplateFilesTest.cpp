// Tests of the template files.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "templates/TemplateFiles.h"
#include "tests/support/TempDir.h"
#include "tests/support/TemplateTestUtil.h"

using namespace templatetest;
using testsupport::TempDir;

namespace {

// Copies the first 1024 bytes of the object behind Header(), so two files can be compared byte for
// byte, including bytes that have no accessor. This needs the in-memory header to have the same
// layout as the one in the file.
Bytes HeaderBytes(const CFpdFileBase& f)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&f.Header());
    return Bytes(p, p + 1024);
}

// An empty block is turned into an empty vector without using its data pointer, which is null for
// a block of size 0.
Bytes BlockBytes(const CDataBlock& b)
{
    return b.Size() == 0 ? Bytes{} : Bytes(b.Data(), b.Data() + b.Size());
}

// The type name, scramble flag, time stamp, DataSize and block count are all part of the header
// bytes, so one comparison covers them. Call it after Save: saving fills in DataSize and the block
// count of the saved object, and before that its header would differ from the loaded one.
void ExpectSameContent(const CFpdFileBase& a, const CFpdFileBase& b)
{
    EXPECT_EQ(HeaderBytes(a), HeaderBytes(b));
    // A fatal failure here leaves only this helper, not the calling test. It is needed because the
    // loop below indexes both block lists with one counter.
    ASSERT_EQ(a.Blocks().size(), b.Blocks().size());
    for (size_t i = 0; i < a.Blocks().size(); ++i)
        EXPECT_EQ(BlockBytes(a.Blocks()[i]), BlockBytes(b.Blocks()[i])) << "block " << i;
}

} // namespace

// Every kind written and read back, plain and scrambled.
class KindRoundTrip : public ::testing::TestWithParam<uint16_t> {
protected:
    // GoogleTest builds a new fixture object for each test and each parameter, so the plain and
    // the scrambled run don't find each other's files.
    TempDir dir;
    std::wstring Path(const wchar_t* name) const { return dir.WStr() + L"/" + name; }
};

TEST_P(KindRoundTrip, CommonKinds)
{
    // Two frames of 64 x 32 pixels at 2 bytes, 4096 bytes each, which end up as two blocks of one
    // file.
    const Bytes frame = Pattern(64 * 32 * 2, 1), frame2 = Pattern(64 * 32 * 2, 2);
    for (const wchar_t* name : {kTypeNameOffset, kTypeNameGainFrames, kTypeNameDefectFrames}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
        CCommonTemplateFile out(name);
        ASSERT_EQ(out.SetData(64, 32, frame.data(), static_cast<uint32_t>(frame.size()), frame2.data(),
                              static_cast<uint32_t>(frame2.size())),
                  0u);
        out.SetProductCode(45);
        // Four different bytes, so a store that cuts the value short or a neighbouring field that
        // overlaps it shows up when the value is read back.
        out.SetSequenceIntervalTime(0x01020304);
        out.SetSerialNumber(L"P-7");
        // The flag has to be set before Save, which decides by it how the block data is written.
        // The reading object is told nothing: it takes the flag from the loaded header.
        out.SetScrambleFlag(GetParam());
        ASSERT_EQ(out.Save(Path(L"c.dat"), true), 0u);
        // Constructed without a type name, so the name checked below can only have come from the
        // file.
        CCommonTemplateFile in;
        ASSERT_EQ(in.Load(Path(L"c.dat")), 0u);
        ExpectSameContent(in, out);
        EXPECT_EQ(in.GetTypeName(), name);
        EXPECT_EQ(in.GetSequenceIntervalTime(), 0x01020304u);
        EXPECT_EQ(in.GetSerialNumber(), L"P-7");
    }
}

TEST_P(KindRoundTrip, Lag)
{
    CLagTemplateFile2 out;
    EXPECT_EQ(out.GetTypeName(), L"lag2");
    // The single block exists from construction on, before SetData has given it a size.
    ASSERT_EQ(out.Blocks().size(), 1u);
    const Bytes entries = Pattern(20 * 10 * 4, 3);
    // 20 x 10 entries of 4 bytes make 800 bytes.
    ASSERT_EQ(out.SetData(20, 10, entries.data(), static_cast<uint32_t>(entries.size())), 0u);
    out.SetScrambleFlag(GetParam());
    ASSERT_EQ(out.Save(Path(L"lag.dat")), 0u);
    CLagTemplateFile2 in;
    ASSERT_EQ(in.Load(Path(L"lag.dat")), 0u);
    ExpectSameContent(in, out);
}

TEST_P(KindRoundTrip, Gain)
{
    CGainTemplateFile out;
    // The plane count must be set before Create: with size 0, Create works out the block size from
    // it. Here that is 3 x 30 x 20 x 2 = 3600 bytes; with the initial count of 1 it would be 1200,
    // and planes 1 and 2 would have no room.
    out.SetPlaneCount(3);
    ASSERT_EQ(out.Create(30, 20, 0), 0u);
    ASSERT_EQ(out.Blocks()[0].Size(), 3u * 30 * 20 * 2);
    for (uint8_t k = 0; k < 3; ++k) {
        const Bytes plane = Pattern(30 * 20 * 2, k + 10);
        ASSERT_EQ(out.SetPlane(k, plane.data(), static_cast<uint32_t>(plane.size())), 0u);
        // Values and targets depend on the plane index, so k = 2 gives 3000 and 6000, the numbers
        // checked after loading. A table entry stored at the wrong index would not match.
        out.SetPlaneValue(k, static_cast<uint16_t>(1000 * (k + 1)));
        out.SetPlaneTarget(k, static_cast<uint16_t>(2000 * (k + 1)));
    }
    out.SetBase(300);
    out.SetScrambleFlag(GetParam());
    ASSERT_EQ(out.Save(Path(L"gain.dat"), true), 0u);
    CGainTemplateFile in;
    ASSERT_EQ(in.Load(Path(L"gain.dat")), 0u);
    ExpectSameContent(in, out);
    EXPECT_EQ(in.GetPlaneCount(), 3);
    EXPECT_EQ(in.GetPlaneValue(2), 3000);
    EXPECT_EQ(in.GetPlaneTarget(2), 6000);
    EXPECT_EQ(in.GetBase(), 300);
    EXPECT_EQ(BlockBytes(in.Blocks()[0]).size(), 3600u);
}

TEST_P(KindRoundTrip, Defect)
{
    const uint16_t w = 40, h = 30;
    Bytes map(size_t{w} * h, 0);
    map[5] = 255;
    // This pixel and the next lie in column 9, but the 127 does not count as a defect. With the
    // percentage left at 0, which works as 5 %, the column limit is 30 x 5 % = 1, rounded down.
    // Column 9 holds 1 and stays good; if 127 counted, it would hold 2 and the whole column would
    // be marked.
    map[w * 7 + 9] = 1;
    map[w * 8 + 9] = 127;
    const Bytes rows(h, 0), cols(w, 0);
    CDefectTemplateFile out;
    // The null last argument means that no flags for the lower half are given, which leaves the
    // split flag at 0.
    ASSERT_EQ(out.SetData(w, h, map.data(), rows.data(), cols.data(), nullptr), 0u);
    out.SetDefectKind(6);
    out.SetScrambleFlag(GetParam());
    ASSERT_EQ(out.Save(Path(L"defect.dat"), true), 0u);
    // Read after Save, because saving analyses the map and stores the count in the header. Two of
    // the three nonzero pixels count.
    EXPECT_EQ(out.GetDefectPixelCount(), 2u);
    CDefectTemplateFile in;
    ASSERT_EQ(in.LoadChecked(Path(L"defect.dat"), true), 0u);
    ExpectSameContent(in, out);
    EXPECT_EQ(in.GetSplitColumnFlags(), 0);
    EXPECT_EQ(in.GetDefectKind(), 6);
    EXPECT_EQ(in.GetDefectPixelCount(), 2u);
    EXPECT_EQ(in.GetPath(), Path(L"defect.dat"));
}

// Each KindRoundTrip test runs twice, with flag 0 and flag 1; the lambda turns the parameter into
// the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Scramble, KindRoundTrip, ::testing::Values(uint16_t{0}, uint16_t{1}),
                         [](const ::testing::TestParamInfo<uint16_t>& p) { return p.param ? "scrambled" : "plain"; });

// Each setter is checked against the whole header: the expected bytes are patched into a copy
// taken beforehand, so a setter that writes at a wrong offset or touches a neighbouring byte fails
// as well.
TEST(TypeSpecificFields, AccessorsWriteTheirOffsets)
{
    struct Case {
        const char* name;
        std::function<void(CFpdFileBase&)> set;
        size_t offset;
        Bytes bytes;
    };
    // The three wrappers give setters of different classes one signature on the base class. Their
    // static_cast is valid only if the object really is of that class, so the number in front of
    // each case must match the wrapper it uses.
    auto common = [](auto fn) { return [fn](CFpdFileBase& f) { fn(static_cast<CCommonTemplateFile&>(f)); }; };
    auto gain = [](auto fn) { return [fn](CFpdFileBase& f) { fn(static_cast<CGainTemplateFile&>(f)); }; };
    auto defect = [](auto fn) { return [fn](CFpdFileBase& f) { fn(static_cast<CDefectTemplateFile&>(f)); }; };
    // The number selects the class: 0 common, 1 gain, anything else defect. Expected bytes are
    // little-endian, so 0x01020304 appears as 4, 3, 2, 1. The same setting may lie at a different
    // offset in each kind: ZoomMode is at 411, 412 and 410.
    const std::vector<std::pair<int, Case>> cases = {
        {0, {"common FrameRate", common([](auto& f) { f.SetFrameRate(0x0A0B); }), 408, {0x0B, 0x0A}}},
        {0, {"common ZoomMode", common([](auto& f) { f.SetZoomMode(9); }), 411, {9}}},
        {0, {"common PartIndex", common([](auto& f) { f.SetPartIndex(2); }), 416, {2}}},
        {0, {"common ExtraOffsetFrames", common([](auto& f) { f.SetExtraOffsetFrames(4); }), 424, {4}}},
        {1, {"gain PlaneCount capped", gain([](auto& f) { f.SetPlaneCount(100); }), 410, {64, 0}}},
        {1, {"gain ZoomMode", gain([](auto& f) { f.SetZoomMode(3); }), 412, {3}}},
        {1,
         {"gain SequenceIntervalTime",
          gain([](auto& f) { f.SetSequenceIntervalTime(0x01020304); }),
          413,
          {4, 3, 2, 1}}},
        {1, {"gain PartIndex", gain([](auto& f) { f.SetPartIndex(1); }), 417, {1}}},
        {1, {"gain PlaneValues[1]", gain([](auto& f) { f.SetPlaneValue(1, 0x1122); }), 426, {0x22, 0x11}}},
        {1, {"gain PlaneTargets[63]", gain([](auto& f) { f.SetPlaneTarget(63, 0x3344); }), 676, {0x44, 0x33}}},
        {1, {"gain FactoryTemplateAtBt", gain([](auto& f) { f.SetFactoryTemplateAtBt(1); }), 951, {1}}},
        {2, {"defect BadLinePercent", defect([](auto& f) { f.SetBadLinePercent(10); }), 409, {10}}},
        {2, {"defect ZoomMode", defect([](auto& f) { f.SetZoomMode(5); }), 410, {5}}},
        {2, {"defect DefectKind", defect([](auto& f) { f.SetDefectKind(6); }), 416, {6}}},
        {2, {"defect ByGainFrames", defect([](auto& f) { f.SetByGainFrames(1); }), 417, {1}}},
        {2, {"defect FactoryTemplateAtBt", defect([](auto& f) { f.SetFactoryTemplateAtBt(1); }), 418, {1}}},
    };
    for (const auto& [kind, c] : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CFpdFileBase> f;
        if (kind == 0)
            f = std::make_unique<CCommonTemplateFile>();
        else if (kind == 1)
            f = std::make_unique<CGainTemplateFile>();
        else
            f = std::make_unique<CDefectTemplateFile>();
        // The copy must be taken before the setter runs, otherwise a stray write would be part of
        // the expectation too.
        Bytes expected = HeaderBytes(*f);
        std::copy(c.bytes.begin(), c.bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(c.offset));
        c.set(*f);
        EXPECT_EQ(HeaderBytes(*f), expected);
    }
    CGainTemplateFile g;
    // A new gain file already counts one plane, which is why Create works on it without a call of
    // SetPlaneCount.
    EXPECT_EQ(g.GetPlaneCount(), 1);
    g.SetPlaneTarget(64, 1); // outside the table: ignored
    EXPECT_EQ(g.GetPlaneTarget(64), 0);
}

TEST(CommonTemplateFile, SetDataArguments)
{
    const Bytes d(8, 1);
    CCommonTemplateFile f(L"offset");
    const Bytes before = HeaderBytes(f);
    struct Case {
        int32_t w, h;
        const uint8_t* a;
        const uint8_t* b;
    };
    // Width and height must lie between 1 and 65535, the largest value their 16-bit header fields
    // can hold.
    for (const Case& c :
         {Case{0, 2, d.data(), d.data()}, Case{2, -1, d.data(), d.data()}, Case{70000, 1, d.data(), d.data()},
          Case{1, 65536, d.data(), d.data()}, Case{2, 2, nullptr, d.data()}, Case{2, 2, d.data(), nullptr}}) {
        // The last case has a valid first frame and is wrong only in its second. Without that
        // second frame the call would succeed and change the object, so the short form is left out
        // for it.
        if (c.b == d.data()) {
            EXPECT_EQ(f.SetData(c.w, c.h, c.a, 8), 20u);
        }
        // A second frame passed as null is refused; it is not the same as leaving the argument
        // out.
        EXPECT_EQ(f.SetData(c.w, c.h, c.a, 8, c.b, 8), 20u);
    }
    EXPECT_EQ(HeaderBytes(f), before);
    ASSERT_EQ(f.Blocks().size(), 1u);
    EXPECT_EQ(f.Blocks()[0].Size(), 0u);

    // The largest width is accepted. The 8 bytes are taken as given and not compared with width x
    // height.
    ASSERT_EQ(f.SetData(65535, 1, d.data(), 8), 0u);
    EXPECT_EQ(f.GetWidth(), 65535);
    ASSERT_EQ(f.SetData(2, 2, d.data(), 8, d.data(), 4), 0u);
    ASSERT_EQ(f.Blocks().size(), 2u);
    EXPECT_EQ(f.Blocks()[1].Size(), 4u);
    // Setting one frame after two removes the second block, so no old data stays behind.
    ASSERT_EQ(f.SetData(2, 2, d.data(), 8), 0u);
    EXPECT_EQ(f.Blocks().size(), 1u);
}

TEST(CommonTemplateFile, UpdateBlockStaysInsideTheBlock)
{
    CCommonTemplateFile f(L"defect frames");
    const Bytes zero(8, 0), src = Pattern(8, 5);
    ASSERT_EQ(f.SetData(2, 2, zero.data(), 8, zero.data(), 8), 0u);
    // The arguments are block index, source, byte count and offset. The offset applies to the
    // source as well: 3 bytes at offset 4 copy src[4] to src[6], so the caller passes a buffer
    // laid out like the whole block and not just the changed piece.
    ASSERT_EQ(f.UpdateBlock(1, src.data(), 3, 4), 0u);
    EXPECT_EQ(BlockBytes(f.Blocks()[1]), (Bytes{0, 0, 0, 0, src[4], src[5], src[6], 0}));
    EXPECT_EQ(f.UpdateBlock(0, src.data(), 8, 0), 0u);
    EXPECT_EQ(BlockBytes(f.Blocks()[0]), src);

    CCommonTemplateFile g(L"defect frames");
    ASSERT_EQ(g.SetData(2, 2, zero.data(), 8, zero.data(), 8), 0u);
    EXPECT_EQ(g.UpdateBlock(1, src.data(), 5, 4), 20u);          // one byte past the end
    EXPECT_EQ(g.UpdateBlock(1, src.data(), 2, 0xFFFFFFFF), 20u); // offset + count wraps in 32 bits
    // SetData made blocks 0 and 1, so index 2 is the first one out of range.
    EXPECT_EQ(g.UpdateBlock(2, src.data(), 1, 0), 20u);
    EXPECT_EQ(g.UpdateBlock(0, nullptr, 1, 0), 20u);
    // A refused update writes nothing at all, not even the bytes that would have fitted.
    EXPECT_EQ(BlockBytes(g.Blocks()[0]), zero);
    EXPECT_EQ(BlockBytes(g.Blocks()[1]), zero);
}

TEST(GainTemplateFile, CreateAndSetPlane)
{
    CGainTemplateFile f;
    EXPECT_EQ(f.Create(0, 10, 0), 20u);
    EXPECT_EQ(f.Create(10, 0, 0), 20u);
    EXPECT_EQ(f.Create(10, 10, -1), 20u);
    // The type name is set only by a Create that succeeds.
    EXPECT_EQ(f.GetTypeName(), L"");
    // One plane of 4 x 2 pixels at 2 bytes gives 16 bytes.
    ASSERT_EQ(f.Create(4, 2, 0), 0u);
    EXPECT_EQ(f.GetTypeName(), L"gain");
    EXPECT_EQ(f.Blocks()[0].Size(), 16u);
    ASSERT_EQ(f.Create(4, 2, 40), 0u); // explicit size, e.g. room for an extra plane
    EXPECT_EQ(f.Blocks()[0].Size(), 40u);

    // Raising the count after Create does not resize the block: it keeps its 40 bytes, which is
    // why plane 2 is cut below.
    f.SetPlaneCount(3);
    const Bytes p = Pattern(30, 1);
    ASSERT_EQ(f.SetPlane(2, p.data(), 30), 0u); // plane 2 starts at 32: only 8 bytes fit
    EXPECT_EQ(BlockBytes(f.Blocks()[0]), [&] {
        Bytes e(40, 0);
        std::copy_n(p.begin(), 8, e.begin() + 32);
        return e;
    }());
    // With three planes the highest index is 2. Unlike data that is too long, a wrong index is an
    // error and not cut.
    EXPECT_EQ(f.SetPlane(3, p.data(), 2), 20u);
    EXPECT_EQ(f.SetPlane(0, nullptr, 2), 20u);

    // 64 planes of 65535 x 65535 do not fit a block.
    CGainTemplateFile huge;
    // 64 x 65535 x 65535 x 2 is about 550 billion bytes, far above what the 32-bit block size can
    // express.
    huge.SetPlaneCount(64);
    EXPECT_EQ(huge.Create(65535, 65535, 0), 20u);
}

TEST(GainTemplateFile, LoadChecksTheKind)
{
    TempDir dir;
    // Writes through the base class, which puts no rules of the gain kind on type, plane count or
    // block size, so files can be made that a gain file must refuse. Each call overwrites the same
    // path.
    auto save = [&](const wchar_t* type, uint16_t planes, uint16_t w, uint16_t h, uint32_t bytes) {
        CFpdFileBase f;
        f.SetTypeName(type);
        // Written as a raw header field because SetPlaneCount caps at 64, and the case with 65
        // planes could not be made through it.
        f.SetHeaderU16(template_layout::gain::PlaneCount, planes);
        f.SetWidth(w);
        f.SetHeight(h);
        f.Blocks().emplace_back(bytes);
        EXPECT_EQ(f.Save(dir.WStr() + L"/g.dat"), 0u);
        return dir.WStr() + L"/g.dat";
    };
    // An object with content of its own, 2 planes of 2 x 2 pixels in 16 bytes. Each failing file
    // is loaded into it as well, to show that the old content survives.
    CGainTemplateFile loaded;
    loaded.SetPlaneCount(2);
    ASSERT_EQ(loaded.Create(2, 2, 0), 0u);
    const Bytes header = HeaderBytes(loaded);

    struct Case {
        const char* name;
        const wchar_t* type;
        uint16_t planes, w, h;
        uint32_t bytes;
        uint32_t code;
    };
    // A block must hold at least planes x width x height x 2 bytes: 2 x 4 x 4 x 2 = 64 passes, 63
    // fails, and more is accepted. The type name must match as a whole, and the plane count must
    // lie between 1 and 64.
    const Case cases[] = {
        {"two planes exactly", L"gain", 2, 4, 4, 64, 0},
        {"longer block accepted", L"gain", 1, 4, 4, 100, 0},
        {"block one byte short", L"gain", 2, 4, 4, 63, 16},
        {"wrong type", L"offset", 1, 4, 4, 32, 16},
        {"type with suffix", L"gains", 1, 4, 4, 32, 16},
        {"no planes", L"gain", 0, 4, 4, 32, 16},
        {"65 planes", L"gain", 65, 1, 1, 200, 16},
        {"planes beyond 32-bit size", L"gain", 64, 65535, 65535, 8, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path = save(c.type, c.planes, c.w, c.h, c.bytes);
        CGainTemplateFile fresh;
        EXPECT_EQ(fresh.Load(path), c.code);
        if (c.code != 0) {
            EXPECT_EQ(HeaderBytes(fresh), HeaderBytes(CGainTemplateFile()));
            EXPECT_EQ(loaded.Load(path), c.code);
            EXPECT_EQ(HeaderBytes(loaded), header);
            EXPECT_EQ(loaded.Blocks()[0].Size(), 16u);
        }
    }
    // A file that cannot be opened gives 11, while one that opens but has the wrong content gives
    // 16.
    CGainTemplateFile missing;
    EXPECT_EQ(missing.Load(dir.WStr() + L"/none.dat"), 11u);
}

TEST(DefectTemplateFile, SetData)
{
    const Bytes map(6, 0), rows(2, 0), cols(3, 0);
    CDefectTemplateFile f;
    // The four blocks are the map, the row flags, the column flags and the column flags of the
    // lower half, in this order. They exist from construction on.
    ASSERT_EQ(f.Blocks().size(), 4u);
    EXPECT_EQ(f.SetData(0, 2, map.data(), rows.data(), cols.data(), nullptr), 20u);
    EXPECT_EQ(f.SetData(3, 0, map.data(), rows.data(), cols.data(), nullptr), 20u);
    EXPECT_EQ(f.SetData(3, 2, nullptr, rows.data(), cols.data(), nullptr), 20u);
    EXPECT_EQ(f.SetData(3, 2, map.data(), nullptr, cols.data(), nullptr), 20u);
    EXPECT_EQ(f.SetData(3, 2, map.data(), rows.data(), nullptr, nullptr), 20u);
    EXPECT_EQ(f.GetTypeName(), L"");

    const Bytes lower = {255, 0, 255};
    // Set by hand to show that SetData decides the flag itself: it goes back to 0 without lower
    // flags and to 1 with them.
    f.SetSplitColumnFlags(1);
    ASSERT_EQ(f.SetData(3, 2, map.data(), rows.data(), cols.data(), nullptr), 0u);
    EXPECT_EQ(f.GetTypeName(), L"defect");
    EXPECT_EQ(f.GetSplitColumnFlags(), 0);
    // Without lower flags the fourth block is still one byte per column, filled with zeros.
    EXPECT_EQ(BlockBytes(f.Blocks()[3]), Bytes(3, 0));
    ASSERT_EQ(f.SetData(3, 2, map.data(), rows.data(), cols.data(), lower.data()), 0u);
    EXPECT_EQ(f.GetSplitColumnFlags(), 1);
    EXPECT_EQ(BlockBytes(f.Blocks()[3]), lower);
}

TEST(DefectTemplateFile, LoadCheckedRejectsFilesNotOfTheKind)
{
    TempDir dir;
    const std::wstring path = dir.WStr() + L"/d.dat";
    // The base class writes any mix of type, size and block lengths, which the defect class would
    // not produce itself.
    auto save = [&](const wchar_t* type, uint16_t w, uint16_t h, std::vector<uint32_t> sizes) {
        CFpdFileBase f;
        f.SetTypeName(type);
        f.SetWidth(w);
        f.SetHeight(h);
        for (uint32_t s : sizes)
            f.Blocks().emplace_back(s);
        ASSERT_EQ(f.Save(path), 0u);
    };
    CDefectTemplateFile loaded;
    const Bytes map(4, 255), flags(2, 0);
    ASSERT_EQ(loaded.SetData(2, 2, map.data(), flags.data(), flags.data(), nullptr), 0u);
    const Bytes header = HeaderBytes(loaded);

    struct Case {
        const char* name;
        const wchar_t* type;
        uint16_t w, h;
        std::vector<uint32_t> sizes;
        uint32_t code;
    };
    // For 5 x 3 pixels the blocks need at least 15, 3, 5 and 5 bytes; longer ones pass. The fourth
    // is required even when the map is not split. In the last case 65535 x 65535 is 4294836225,
    // which as a 32-bit int would become -131071, and a 16-byte map would then seem long enough.
    const std::vector<Case> cases = {
        {"exact sizes", L"defect", 5, 3, {15, 3, 5, 5}, 0},
        {"longer blocks", L"defect", 5, 3, {20, 4, 6, 6}, 0},
        {"wrong type", L"offset", 5, 3, {15, 3, 5, 5}, 16},
        {"three blocks", L"defect", 5, 3, {15, 3, 5}, 16},
        {"map short", L"defect", 5, 3, {14, 3, 5, 5}, 16},
        {"row flags short", L"defect", 5, 3, {15, 2, 5, 5}, 16},
        {"column flags short", L"defect", 5, 3, {15, 3, 4, 5}, 16},
        {"lower column flags short", L"defect", 5, 3, {15, 3, 5, 4}, 16},
        {"width x height beyond int", L"defect", 65535, 65535, {16, 65535, 65535, 65535}, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        save(c.type, c.w, c.h, c.sizes);
        CDefectTemplateFile probe;
        EXPECT_EQ(probe.LoadChecked(path, true), c.code);
        if (c.code != 0) {
            // The object loaded earlier must come through each refused file with its header and
            // map as they were.
            EXPECT_EQ(loaded.LoadChecked(path, true), c.code);
            EXPECT_EQ(HeaderBytes(loaded), header);
            EXPECT_EQ(BlockBytes(loaded.Blocks()[0]), map);
        }
    }
    EXPECT_EQ(loaded.LoadChecked(dir.WStr() + L"/none.dat", false), 11u);
}

TEST(DefectTemplateFile, SaveAnalysesTheMapFirst)
{
    TempDir dir;
    const uint16_t w = 20, h = 10;
    Bytes map(size_t{w} * h, 0);
    for (size_t x = 0; x < 5; ++x)
        map[4 * w + x] = 1; // row 4: 5 defects > 20 x 20 % = 4
    map[19] = 2;            // column 19 then holds 2, not above 10 x 20 %
    // Filled with 7, so the zeros and the 255 read back below can only come from the analysis that
    // Save runs.
    Bytes rows(h, 7), cols(w, 7);
    CDefectTemplateFile f;
    ASSERT_EQ(f.SetData(w, h, map.data(), rows.data(), cols.data(), nullptr), 0u);
    // Must come before Save. At 20 % the limits are 4 per row and 2 per column; left at 0, the
    // column limit would be 10 x 5 %, rounded down to 0, and the marked row would turn every
    // column bad.
    f.SetBadLinePercent(20);
    ASSERT_EQ(f.Save(dir.WStr() + L"/d.dat", false), 0u);
    // The 20 pixels of the marked row 4 plus the single defect in row 0.
    EXPECT_EQ(f.GetDefectPixelCount(), 21u);

    CDefectTemplateFile in;
    ASSERT_EQ(in.LoadChecked(dir.WStr() + L"/d.dat", false), 0u);
    Bytes expectedRows(h, 0);
    expectedRows[4] = 255;
    EXPECT_EQ(BlockBytes(in.Blocks()[1]), expectedRows);
    EXPECT_EQ(BlockBytes(in.Blocks()[2]), Bytes(w, 0));
    const Bytes saved = BlockBytes(in.Blocks()[0]);
    // The saved map holds the whole of row 4 as 255, while the single defect outside a bad line
    // keeps its own value of 2.
    EXPECT_EQ(Bytes(saved.begin() + 4 * w, saved.begin() + 5 * w), Bytes(w, 255));
    EXPECT_EQ(saved[19], 2);

    // Blocks too short for the size: nothing is written.
    CDefectTemplateFile shortBlocks;
    // Only the size is set, so the four blocks are still empty and cannot hold a 4 x 4 map. Save
    // finds this before it creates the file.
    shortBlocks.SetWidth(4);
    shortBlocks.SetHeight(4);
    EXPECT_EQ(shortBlocks.Save(dir.WStr() + L"/short.dat", false), 20u);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "short.dat"));
    EXPECT_EQ(shortBlocks.Analyse(), 20u);
}
