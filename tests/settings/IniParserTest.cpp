// Tests of the INI parser and writer.
#include "settings/IniParser.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TempDir.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// These tests feed small INI texts to CIniParser and compare both the parsed content and the exact
// bytes written back. ParseText overwrites one file and parses it into the shared ini_, where
// content adds up over several parses, and Value reads single entries from it. Later tests cover
// Load and Save with their ".bak" copy, and WriteIniValue, which changes one value directly in a
// file and needs no parser from the caller.
class IniParserTest : public ::testing::Test {
protected:
    // Parses `content` from a fresh file into ini_.
    bool ParseText(const std::string& content)
    {
        WriteFile(path_, content);
        return ini_.Parse(path_);
    }
    std::string Value(const std::string& section, const std::string& key)
    {
        // The preset text would show up if GetString reported success without writing, and
        // "<missing>" keeps an absent key apart from an empty value.
        std::string value = "unset";
        return ini_.GetString(section, key, value) ? value : "<missing>";
    }

    // path_ is built from dir_, so this member has to come first.
    TempDir dir_;
    std::string path_ = dir_.File("calib.ini");
    CIniParser ini_;
};

TEST(EqualsNoCaseTest, AsciiCaseOnly)
{
    EXPECT_TRUE(EqualsNoCase("Cfg_Base", "CFG_BASE", false));
    EXPECT_FALSE(EqualsNoCase("Cfg_Base", "CFG_BASE", true));
    EXPECT_TRUE(EqualsNoCase("", "", false));
    EXPECT_FALSE(EqualsNoCase("a", "ab", false));
    EXPECT_FALSE(EqualsNoCase("\xC3\xA4", "\xC3\x84", false)); // non-ASCII letters are not folded
}

TEST_F(IniParserTest, LineSyntax)
{
    ASSERT_TRUE(ParseText("[offset]\n"
                          "Cfg_Base=100\n"
                          "cfg_base=5\n"  // same key, other case
                          "Cfg_Pad = 7\n" // blanks belong to key and value
                          "Cfg_Empty=\n"
                          "Cfg_Note=12 ;comment\n" // '=' first: the rest is the value
                          "; x=1 is a comment\n"
                          "no marker at all\n"
                          "[gain\n" // no closing bracket: ignored
                          "Cfg_Still=1\n"
                          "junk [ else ] junk\n" // blanks inside the brackets belong to the name
                          "Cfg_Spaced=2\n"));
    // Section and key names match without regard to case, so the third line replaces 100 with 5.
    // The key keeps its first spelling, as the next check shows.
    EXPECT_EQ(Value("OFFSET", "Cfg_Base"), "5");
    EXPECT_EQ(ini_.Sections()[0].Keys[0], "Cfg_Base");
    EXPECT_EQ(Value("offset", "Cfg_Pad"), "<missing>");
    EXPECT_EQ(Value("offset", "Cfg_Pad "), " 7");
    EXPECT_EQ(Value("offset", "Cfg_Empty"), "");
    EXPECT_EQ(Value("offset", "Cfg_Note"), "12 ;comment");
    // The broken "[gain" line does not end the current section, so the key after it still belongs
    // to offset.
    EXPECT_EQ(Value("offset", "Cfg_Still"), "1");
    EXPECT_EQ(Value("gain", "Cfg_Still"), "<missing>");
    EXPECT_EQ(Value(" else ", "Cfg_Spaced"), "2");
    EXPECT_EQ(Value("else", "Cfg_Spaced"), "<missing>");
    // Whichever marker comes first decides: "; x=1" is a comment despite its '=', whereas the ';'
    // after "Cfg_Note=" is part of the value. The line without a marker leaves no trace.
    ASSERT_EQ(ini_.Sections()[0].Comments.size(), 1u);
    EXPECT_EQ(ini_.Sections()[0].Comments[0], " x=1 is a comment");
}

TEST_F(IniParserTest, TypedGettersFollowAtoiAndAtof)
{
    ASSERT_TRUE(ParseText("[s]\nempty=\nword=true\ntwo=2\nlead=  12abc\nneg=-3\nfrac=0.75\n"
                          "big=99999999999\nnote=12 ; note\nsci=1e3\n"));
    // Starting at 42 shows that an empty value really writes 0 and does not just leave the
    // variable alone.
    int32_t i = 42;
    EXPECT_TRUE(ini_.GetInt("s", "empty", i));
    EXPECT_EQ(i, 0);
    EXPECT_TRUE(ini_.GetInt("s", "lead", i));
    EXPECT_EQ(i, 12);
    EXPECT_TRUE(ini_.GetInt("s", "note", i));
    EXPECT_EQ(i, 12);
    EXPECT_TRUE(ini_.GetInt("s", "big", i));
    EXPECT_EQ(i, INT32_MAX); // saturates instead of wrapping
    bool b = true;
    EXPECT_TRUE(ini_.GetBool("s", "word", b));
    // "true" has no leading digits and converts to 0, hence false; a nonzero number such as 2
    // counts as true.
    EXPECT_FALSE(b);
    EXPECT_TRUE(ini_.GetBool("s", "two", b));
    EXPECT_TRUE(b);
    double d = 0;
    EXPECT_TRUE(ini_.GetDouble("s", "frac", d));
    EXPECT_DOUBLE_EQ(d, 0.75);
    EXPECT_TRUE(ini_.GetDouble("s", "sci", d));
    EXPECT_DOUBLE_EQ(d, 1000.0);
    float f = 0;
    EXPECT_TRUE(ini_.GetFloat("s", "neg", f));
    EXPECT_FLOAT_EQ(f, -3.0f);

    // Missing: false, output untouched (GetString empties its output).
    i = 42;
    EXPECT_FALSE(ini_.GetInt("s", "none", i));
    EXPECT_EQ(i, 42);
    EXPECT_FALSE(ini_.GetInt("none", "two", i));
    EXPECT_EQ(i, 42);
    d = 9.5;
    EXPECT_FALSE(ini_.GetDouble("s", "none", d));
    EXPECT_EQ(d, 9.5);
    std::string text = "keep";
    EXPECT_FALSE(ini_.GetString("s", "none", text));
    EXPECT_EQ(text, "");
}

TEST_F(IniParserTest, CrLfAndLfGiveTheSameContent)
{
    // The last line ends in a bare '\r' without '\n', which must be dropped too, or x would read
    // as "1\r".
    ASSERT_TRUE(ParseText("[a]\r\nk=v\r\n\r\n;c\r\nx=1\r"));
    CIniParser lf;
    WriteFile(dir_.File("lf.ini"), "[a]\nk=v\n\n;c\nx=1");
    ASSERT_TRUE(lf.Parse(dir_.File("lf.ini")));
    EXPECT_EQ(ini_.Sections()[0].Keys, lf.Sections()[0].Keys);
    EXPECT_EQ(ini_.Sections()[0].Values, lf.Sections()[0].Values);
    EXPECT_EQ(ini_.Sections()[0].Comments, lf.Sections()[0].Comments);
    EXPECT_EQ(Value("a", "x"), "1");
}

TEST_F(IniParserTest, FilesWithoutSectionsFail)
{
    EXPECT_FALSE(ParseText(""));
    // Comments alone do not make a parse succeed; at least one section has to come out of the
    // file.
    EXPECT_FALSE(ParseText(";only\n#comments\n"));
    EXPECT_FALSE(ParseText("no markers\n"));
    EXPECT_FALSE(ini_.Parse(dir_.File("missing.ini")));
}

TEST_F(IniParserTest, LonelyAssignmentGoesToTheEmptySectionAndWritesBack)
{
    // An assignment before any header creates a section with an empty name, which is enough for
    // Parse to succeed and is written back as "[]".
    ASSERT_TRUE(ParseText("k=v"));
    EXPECT_EQ(ini_.SectionCount(), 1u);
    EXPECT_EQ(Value("", "k"), "v");
    ASSERT_TRUE(ini_.Write(path_));
    EXPECT_EQ(ReadFile(path_), "[]\r\nk=v\r\n\r\n");
}

TEST_F(IniParserTest, WriteFormat)
{
    ASSERT_TRUE(ParseText("; head\n\n[gain]\nA=1\n# note\n[else]\nB=2\n[gain]\nC=3\nA=4\n"));
    ASSERT_TRUE(ini_.Write(path_));
    // The repeated [gain] merges into the first one: A keeps its place but takes the later 4, and
    // C follows it. '#' comments come back with ';' and move ahead of the keys, line ends become
    // CRLF, and a blank line closes each section.
    EXPECT_EQ(ReadFile(path_), "; head\r\n\r\n[gain]\r\n; note\r\nA=4\r\nC=3\r\n\r\n[else]\r\nB=2\r\n\r\n");

    CIniParser empty;
    ASSERT_TRUE(empty.Write(dir_.File("empty.ini")));
    EXPECT_EQ(ReadFile(dir_.File("empty.ini")), "");
}

TEST_F(IniParserTest, ParsingTwiceMerges)
{
    WriteFile(path_, ";file\n[a]\n;sec\nk=1\n");
    ASSERT_TRUE(ini_.Parse(path_));
    WriteFile(path_, ";file\n[a]\n;sec\nk=2\n");
    ASSERT_TRUE(ini_.Parse(path_));
    EXPECT_EQ(ini_.SectionCount(), 1u);
    EXPECT_EQ(ini_.Sections()[0].Keys.size(), 1u);
    EXPECT_EQ(Value("a", "k"), "2");
    // Section comments pile up with every parse, 1 + 1 = 2, while the file's head comment is still
    // there only once.
    EXPECT_EQ(ini_.Sections()[0].Comments.size(), 2u);
    EXPECT_EQ(ini_.FileComments().size(), 1u);
    // Clear drops the sections but keeps the path of the last parse.
    ini_.Clear();
    EXPECT_EQ(ini_.SectionCount(), 0u);
    EXPECT_EQ(ini_.Path(), path_);
}

TEST_F(IniParserTest, SectionAndKeyEditing)
{
    EXPECT_EQ(ini_.AddSection("a"), 0u);
    EXPECT_EQ(ini_.AddSection("b"), 1u);
    // "A" matches section 0, yet the result is 1, so callers must not take the returned index as
    // the position of an existing section.
    EXPECT_EQ(ini_.AddSection("A"), 1u); // exists: nothing added, index of the last section
    EXPECT_EQ(ini_.SectionCount(), 2u);
    // The last argument permits creation. With false, both the section and the key must already
    // exist, which is why the second call fails as well.
    EXPECT_FALSE(ini_.SetString("c", "k", "v", false));
    EXPECT_FALSE(ini_.SetString("a", "k", "v", false));
    EXPECT_TRUE(ini_.SetString("a", "k", "v", true));
    EXPECT_TRUE(ini_.SetString("A", "K", "w", false));
    EXPECT_EQ(Value("a", "k"), "w");
    unsigned index = 9;
    EXPECT_TRUE(ini_.FindKey(0, "K", index));
    EXPECT_EQ(index, 0u);
    EXPECT_FALSE(ini_.FindKey(5, "k", index));
    EXPECT_TRUE(ini_.AddComment(1, "c"));
    // Two sections exist, so index 2 is one past the end and is refused.
    EXPECT_FALSE(ini_.AddComment(2, "c"));
}

TEST_F(IniParserTest, LoadRestoresBackup)
{
    WriteFile(path_ + ".bak", "[params]\nLastImgTimeTick=77\n");
    ASSERT_TRUE(ini_.Load(path_)); // the file itself is missing
    EXPECT_EQ(Value("params", "LastImgTimeTick"), "77");
    // The LF line ends show that the backup was copied byte for byte; Write would have produced
    // CRLF.
    EXPECT_EQ(ReadFile(path_), "[params]\nLastImgTimeTick=77\n");

    CIniParser again;
    WriteFile(path_, "garbage");
    // An existing file without any section also falls back to the backup, which the first Load
    // must therefore have left in place.
    EXPECT_TRUE(again.Load(path_));
    EXPECT_FALSE(CIniParser().Load(dir_.File("nothing.ini")));
}

TEST_F(IniParserTest, SaveWritesBackupAndReportsWriteFailures)
{
    ini_.SetString("a", "k", "v", true);
    ASSERT_TRUE(ini_.Save(path_, true));
    // The backup holds the content just saved, not the previous version of the file.
    EXPECT_EQ(ReadFile(path_), ReadFile(path_ + ".bak"));

    EXPECT_FALSE(ini_.Write(dir_.File("missing-dir/x.ini")));
    // A directory in the way cannot be replaced; it stays as it was.
    std::filesystem::create_directories(dir_.Path() / "busy" / "inner");
    // The inner directory keeps "busy" from being empty, since an empty directory could be deleted
    // to make room for the file.
    EXPECT_FALSE(ini_.Save(dir_.File("busy"), false));
    EXPECT_TRUE(std::filesystem::is_directory(dir_.Path() / "busy" / "inner"));
}

TEST(WriteIniValueTest, CreatesAndUpdates)
{
    TempDir dir;
    const std::wstring path = dir.WStr() + L"/rec.ini";
    EXPECT_TRUE(WriteIniValue(L"params", L"LastImgTimeTick", L"123", path.c_str()));
    EXPECT_EQ(ReadFile(dir.File("rec.ini")), "[params]\r\nLastImgTimeTick=123\r\n\r\n");

    WriteFile(dir.File("rec.ini"), "[params]\nOther=1\nLastImgTimeTick=5\n");
    EXPECT_TRUE(WriteIniValue(L"params", L"LastImgTimeTick", L"6", path.c_str()));
    // The whole file is rewritten: the other key keeps its value and place, and LF turns into
    // CRLF.
    EXPECT_EQ(ReadFile(dir.File("rec.ini")), "[params]\r\nOther=1\r\nLastImgTimeTick=6\r\n\r\n");

    EXPECT_FALSE(WriteIniValue(nullptr, L"k", L"v", path.c_str()));
    EXPECT_FALSE(WriteIniValue(L"s", L"k", L"v", nullptr));
    // The two refused calls must leave the file untouched.
    EXPECT_EQ(ReadFile(dir.File("rec.ini")), "[params]\r\nOther=1\r\nLastImgTimeTick=6\r\n\r\n");
}

TEST(WriteIniValueTest, UnparsableFileIsKeptInBackup)
{
    TempDir dir;
    const std::string old = "this is no ini content\nbut it matters\n";
    WriteFile(dir.File("time.ini"), old);
    const std::wstring path = dir.WStr() + L"/time.ini";
    // The old text yields no section, so a new file is started with just this value, and the old
    // bytes are kept under ".bak".
    EXPECT_TRUE(WriteIniValue(L"time", L"t0", L"10", path.c_str()));
    EXPECT_EQ(ReadFile(dir.File("time.ini.bak")), old);
    EXPECT_EQ(ReadFile(dir.File("time.ini")), "[time]\r\nt0=10\r\n\r\n");
}

} // namespace
