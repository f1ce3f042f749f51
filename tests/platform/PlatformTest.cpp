#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/DynamicLibrary.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "tests/support/TempDir.h"

using testsupport::ReadFile;
using testsupport::TempDir;

TEST(Log, AppendsFiltersByPriorityAndKeepsLinesWhole)
{
    TempDir dir;
    const std::string path = dir.File("calibration.log");
    testsupport::WriteFile(path, "old line\n");
    {
        CLog log(platform::Utf8ToWide(path).c_str());
        log.SetPriority(1);
        log.info("hidden %d", 1);
        log.warn("shown %d", 2);
        log.SetPriority(4);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&log, t] {
                for (int i = 0; i < 200; ++i)
                    log.debug("thread %d line %d %s", t, i, std::string(100, 'x').c_str());
            });
        for (auto& th : threads)
            th.join();
        log.info(L"wide %ls %d", L"t\u00e9xt", 7);
    }
    const std::string text = ReadFile(path);
    EXPECT_EQ(text.rfind("old line\n", 0), 0u);
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    EXPECT_NE(text.find("[WARN ] shown 2"), std::string::npos);
    EXPECT_NE(text.find("wide t\u00e9xt 7"), std::string::npos);
    std::istringstream lines(text);
    std::string line;
    int debugLines = 0;
    while (std::getline(lines, line))
        if (line.find("[DEBUG]") != std::string::npos) {
            ++debugLines;
            EXPECT_NE(line.find(std::string(100, 'x')), std::string::npos) << line;
            EXPECT_EQ(line.find("thread", line.find("thread") + 1), std::string::npos) << line;
        }
    EXPECT_EQ(debugLines, 800);
}

TEST(Log, UnopenablePathThrows)
{
    EXPECT_THROW(CLog(L"/nonexistent-dir/x/calibration.log"), std::runtime_error);
}

TEST(Text, Utf8RoundTripAndInvalidBytes)
{
    const std::wstring w = L"Correct/D\u00e9faut/\u6f22\U0001F600";
    EXPECT_EQ(platform::Utf8ToWide(platform::WideToUtf8(w)), w);
    EXPECT_EQ(platform::Utf8ToWide("a\xff"
                                   "b"),
              L"a\uFFFDb");
    EXPECT_FALSE(platform::IsValidUtf8("\xc3"));
    EXPECT_TRUE(platform::IsValidUtf8("\xc3\xa9"));
}

TEST(Text, NumberParsing)
{
    struct Case {
        const char* text;
        std::optional<int64_t> whole;
        int64_t leading;
    };
    const Case cases[] = {
        {"12", 12, 12},
        {"-7", -7, -7},
        {"+3", 3, 3},
        {"", std::nullopt, 0},
        {"1 2", std::nullopt, 1},
        {"  42abc", std::nullopt, 42},
        {"abc", std::nullopt, 0},
        {"99999999999999999999", std::nullopt, INT64_MAX},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::ParseInt64(c.text), c.whole) << c.text;
        EXPECT_EQ(platform::LeadingInt64(c.text), c.leading) << c.text;
    }
    EXPECT_EQ(platform::ParseDouble("0.75"), 0.75);
    EXPECT_EQ(platform::ParseDouble("0,75"), std::nullopt);
    EXPECT_DOUBLE_EQ(platform::LeadingDouble(" 0.75x"), 0.75);
    EXPECT_DOUBLE_EQ(platform::LeadingDouble("1e3"), 1000.0);
    EXPECT_DOUBLE_EQ(platform::LeadingDouble("x"), 0.0);
}

TEST(Clock, PerfCounterRunsAtTenMegahertz)
{
    EXPECT_EQ(platform::PerfFrequency(), 10'000'000u);
    const uint64_t a = platform::PerfCounter();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint64_t b = platform::PerfCounter();
    EXPECT_GE(b - a, 200'000u);
    EXPECT_LT(b - a, 100'000'000u);
}

TEST(AtomicFile, FailedWriteKeepsOldFile)
{
    TempDir dir;
    const std::string path = dir.File("rec.ini");
    const mode_t mask = ::umask(027);
    ASSERT_TRUE(platform::WriteFileAtomically(path, "first", 5));
    ::umask(mask);
    EXPECT_EQ(ReadFile(path), "first");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u); // an ordinary new file under the umask
    EXPECT_FALSE(platform::WriteFileAtomically(path, [](std::FILE* f) {
        std::fputs("partial", f);
        return false;
    }));
    EXPECT_EQ(ReadFile(path), "first");
    EXPECT_FALSE(platform::WriteFileAtomically(dir.File("missing/sub/x.ini"), "y", 1));
    // No temporary file is left behind.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path()))
        ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(DynamicLibrary, RefusesRelativePathsAndFindsLoadedModules)
{
    platform::DynamicLibrary lib;
    EXPECT_FALSE(lib.Open("libm.so.6"));
    EXPECT_FALSE(lib.Open(""));
    EXPECT_FALSE(lib.IsOpen());
    EXPECT_FALSE(platform::ExecutablePath().empty());
    EXPECT_TRUE(platform::LoadedModulePath("no-such-module.so").empty());
    const std::string libc = platform::LoadedModulePath("libc.so.6");
    ASSERT_FALSE(libc.empty());
    EXPECT_EQ(libc.front(), '/');
    EXPECT_TRUE(lib.Open(libc));
    EXPECT_NE(lib.Symbol("strlen"), nullptr);
    EXPECT_EQ(lib.Symbol("no_such_symbol_xyz"), nullptr);
}
