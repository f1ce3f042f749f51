// Tests of the stateless helpers.
#include "settings/Utilities.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "tests/support/TempDir.h"

namespace {

// The buffer is filled with 'x' first, so the comparison passes only if the terminator is written
// by the call itself. Of the 20 letters 7 fit beside the terminator, and the result counts those 7
// stored characters, not the 20 that snprintf would report.
TEST(FormatTest, NarrowCutsToBufferAndTerminates)
{
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(FormatNarrow(buffer, sizeof buffer, "%s", "abcdefghijklmnopqrst"), 7);
    EXPECT_STREQ(buffer, "abcdefg");

    char key[32];
    // 14 characters of prefix, "3", "Min" and "2" make 19.
    EXPECT_EQ(FormatNarrow(key, sizeof key, "%s%dMin%s", "Cfg_StdWeakCut", 3, "2"), 19);
    EXPECT_STREQ(key, "Cfg_StdWeakCut3Min2");
}

TEST(FormatTest, WidePlainStringPlaceholderTakesWideText)
{
    wchar_t buffer[64];
    // In glibc's own wide printf family a plain %s takes narrow text, so this expectation pins a
    // different rule: the argument for %s is a wide string.
    EXPECT_GT(FormatWide(buffer, 64, L"%s\\%s_%d.dat", L"Correct", L"gain", 7), 0);
    EXPECT_STREQ(buffer, L"Correct\\gain_7.dat");

    // An escaped percent sign is not a conversion.
    FormatWide(buffer, 64, L"100%%s %s", L"x");
    EXPECT_STREQ(buffer, L"100%s x");

    wchar_t small[5];
    // The capacity counts wide characters, not bytes: 5 elements hold 4 characters and the
    // terminator.
    EXPECT_EQ(FormatWide(small, 5, L"%s", L"abcdefgh"), 4);
    EXPECT_STREQ(small, L"abcd");
}

TEST(ConversionTest, NarrowAndWideRoundTripUtf8)
{
    std::wstring wide;
    // The literal is split before the "e" because a hex escape takes every hex digit after it, and
    // \x9Fe would be read as one value. A length of -1 means up to the terminator, giving 5
    // characters plus 1.
    EXPECT_EQ(NarrowToWide("Gr\xC3\xBC\xC3\x9F"
                           "e",
                           -1, wide),
              6); // terminator counted
    EXPECT_EQ(wide, L"Gr\u00FC\u00DFe");
    // With an explicit length the result leaves out the terminator, unlike the -1 case above.
    EXPECT_EQ(NarrowToWide("ab\0cd", 5, wide), 2); // cut at the terminator
    EXPECT_EQ(wide, L"ab");
    EXPECT_EQ(StringToWString(std::string("calib.ini")), L"calib.ini");
}

TEST(ConversionTest, WideToNarrowNeverSplitsACharacter)
{
    char buffer[4];
    // "a" + U+00E9 (2 bytes) + "b": 4 bytes do not fit into 3 bytes plus terminator.
    EXPECT_EQ(WideToNarrow(L"a\u00E9b", buffer, sizeof buffer), 4u);
    EXPECT_STREQ(buffer, "a\xC3\xA9");
    // One byte remains between "a" and the terminator, too few for the 2 bytes of U+00E9, so the
    // whole character is dropped. The result 2 counts "a" and the terminator.
    char tiny[3];
    EXPECT_EQ(WideToNarrow(L"a\u00E9b", tiny, sizeof tiny), 2u);
    EXPECT_STREQ(tiny, "a");
    // With no room even for a terminator, the expected count is 0.
    EXPECT_EQ(WideToNarrow(L"x", buffer, 0), 0u);
}

TEST(SplitTest, SkipsEmptyPieces)
{
    EXPECT_EQ(SplitString(L"0,1,,2,", L','), (std::vector<std::wstring>{L"0", L"1", L"2"}));
    EXPECT_EQ(SplitString(L",,a", L','), (std::vector<std::wstring>{L"a"}));
    EXPECT_TRUE(SplitString(L"", L',').empty());
    EXPECT_TRUE(SplitString(L",,,", L',').empty());
}

TEST(ParseIntTest, WholeTextMustBeAnInteger)
{
    // Empty text is the one input without digits that yields a value instead of an exception.
    EXPECT_EQ(ParseInt(L""), 0);
    EXPECT_EQ(ParseInt(L"12"), 12);
    EXPECT_EQ(ParseInt(L"-7"), -7);
    EXPECT_EQ(ParseInt(L"+3"), 3);
    // The last entry consists of digits only but exceeds a 32-bit int, so overflow must throw as
    // well instead of wrapping.
    for (const wchar_t* bad : {L"1 2", L" 1", L"1 ", L"abc", L"1.5", L"+", L"-", L"1-2", L"99999999999"})
        EXPECT_THROW(ParseInt(bad), BadConversion) << bad;
}

TEST(PathTest, SeparatorAndPieces)
{
    // Empty stays empty; adding a separator would turn it into the root directory.
    EXPECT_EQ(AppendPathSeparator(L""), L"");
    EXPECT_EQ(AppendPathSeparator(L"/work/"), L"/work/");
    // A trailing backslash counts as a separator here, although the splitting functions below cut
    // only at '/'.
    EXPECT_EQ(AppendPathSeparator(L"C:\\work\\"), L"C:\\work\\");
    EXPECT_EQ(AppendPathSeparator(L"/work"), L"/work/");

    EXPECT_EQ(ParentDirectory(L"/work/Correct/gain.gn"), L"/work/Correct/");
    EXPECT_EQ(FileNameOfPath(L"/work/Correct/gain.gn"), L"gain.gn");
    // '/' is this platform's separator; a path with only backslashes has no directory part.
    EXPECT_EQ(ParentDirectory(L"a\\b\\c"), L"");
    EXPECT_EQ(FileNameOfPath(L"a\\b\\c"), L"a\\b\\c");
    EXPECT_EQ(FileNameOfPath(L"/work/"), L"");
}

TEST(ModulePathTest, UnknownModuleGivesEmptyPathNotTheExecutable)
{
    EXPECT_EQ(ModulePath(L"libNoSuchModule.so"), L"");
    EXPECT_EQ(ModuleDirectory(L"libNoSuchModule.so"), L"");

    const std::wstring exe = ProcessImagePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe.front(), L'/');
    // Null asks for the executable itself, which is why an unknown name has to give an empty path
    // to remain distinguishable.
    EXPECT_EQ(ModulePath(nullptr), exe);
    EXPECT_EQ(ModuleDirectory(nullptr), ParentDirectory(exe));
}

TEST(ModulePathTest, LoadedModuleHasAbsolutePath)
{
    const std::wstring path = ModulePath(L"libc.so.6");
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), L'/');
    EXPECT_EQ(FileNameOfPath(path), L"libc.so.6");
    EXPECT_EQ(ModuleDirectory(L"libc.so.6"), ParentDirectory(path));
}

TEST(DirectoryTest, EnsureDirectoryAndPathExists)
{
    testsupport::TempDir dir;
    const std::wstring nested = dir.WStr() + L"/a/b/c/";
    EXPECT_FALSE(PathExists(nested));
    EXPECT_TRUE(EnsureDirectory(nested));
    EXPECT_TRUE(PathExists(nested));
    EXPECT_TRUE(EnsureDirectory(nested)); // already there

    testsupport::WriteFile(dir.File("file"), "x");
    EXPECT_TRUE(PathExists(dir.WStr() + L"/file"));
    // A regular file at the path, or as a parent of it, is a failure even though PathExists
    // accepts the file.
    EXPECT_FALSE(EnsureDirectory(dir.WStr() + L"/file"));
    EXPECT_FALSE(EnsureDirectory(dir.WStr() + L"/file/sub"));
    EXPECT_FALSE(EnsureDirectory(static_cast<const wchar_t*>(nullptr)));
    EXPECT_FALSE(PathExists(L""));
}

TEST(DirectoryTest, FreeDiskSpace)
{
    testsupport::TempDir dir;
    uint32_t mb = 0;
    EXPECT_TRUE(FreeDiskSpaceMB(mb, dir.WStr()));
    // A failed query is reported by exception, not by a false result.
    EXPECT_THROW(FreeDiskSpaceMB(mb, dir.WStr() + L"/missing/deeper"), std::filesystem::filesystem_error);
}

TEST(TimeTest, TickArithmeticWraps)
{
    // From 0xFFFFFFFA it takes 6 ticks to reach 0 and 5 more to reach 5, hence 11 across the wrap.
    EXPECT_EQ(TickDifference(0xFFFFFFFFu - 5u, 5u), 11u);
    EXPECT_EQ(TickDifference(100u, 150u), 50u);
    EXPECT_LT(ElapsedMs(ElapsedMs(0)), 1000u); // ElapsedMs(0) is the current tick
}

} // namespace
