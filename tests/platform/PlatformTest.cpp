// Tests of the platform layer: log, text, clock, files and loading.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>
#include <stdexcept>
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
        // Priority 1 lets warnings through and holds information back; 4 below admits debug lines
        // as well.
        log.SetPriority(1);
        log.info("hidden %d", 1);
        log.warn("shown %d", 2);
        log.SetPriority(4);
        std::vector<std::thread> threads;
        // Four threads with 200 lines each give the 800 debug lines counted below; they share one
        // logger to provoke interleaving.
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
    // A search backwards from position 0 can match only at the start, so this proves the earlier
    // content was kept in front.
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

// A closed log swallows messages, yet Fail still answers its code, so callers can return that
// value whether or not logging works. A failed Open leaves the object closed, and a later Open can
// succeed.
TEST(Log, WritesNowhereUntilOpenedAndAfterClosing)
{
    TempDir dir;
    const std::string path = dir.File("calibration.log");
    CLog log;
    EXPECT_FALSE(log.IsOpen());
    EXPECT_FALSE(log.Enabled(LogLevel::Alarm));
    log.alarm("before %d", 1);
    EXPECT_EQ(log.Fail("Failed before(error:%d)!", 20), 20);

    EXPECT_FALSE(log.Open(L"/nonexistent-dir/x/calibration.log"));
    EXPECT_FALSE(log.IsOpen());
    ASSERT_TRUE(log.Open(platform::Utf8ToWide(path).c_str()));
    EXPECT_TRUE(log.Enabled(LogLevel::Info));
    EXPECT_FALSE(log.Enabled(LogLevel::Debug));
    log.info("while open %d", 2);
    log.Close();
    log.alarm("after %d", 3);

    const std::string text = ReadFile(path);
    EXPECT_EQ(text.find("before"), std::string::npos);
    EXPECT_EQ(text.find("after"), std::string::npos);
    EXPECT_NE(text.find("[INFO ] while open 2\n"), std::string::npos);
}

TEST(Log, FailWritesTheWholeTextAndAnswersItsCode)
{
    TempDir dir;
    const std::string path = dir.File("calibration.log");
    CLog log;
    ASSERT_TRUE(log.Open(platform::Utf8ToWide(path).c_str()));
    EXPECT_EQ(log.Fail("Failed to set size(error:%d)!", 20), 20);
    // The answer is the first number passed, 3001, and not the 7 that the text labels as the
    // error.
    EXPECT_EQ(log.Fail("Failed to load %d of %s(error:%d)!", 3001, "defect", 7), 3001);
    log.SetPriority(-1); // nothing enabled: the code still comes back
    EXPECT_EQ(log.Fail("Failed quietly(error:%d)!", 38), 38);
    const std::string text = ReadFile(path);
    EXPECT_NE(text.find("[ALARM] Failed to set size(error:20)!\n"), std::string::npos);
    EXPECT_NE(text.find("[ALARM] Failed to load 3001 of defect(error:7)!\n"), std::string::npos);
    EXPECT_EQ(text.find("quietly"), std::string::npos);
}

// Guard runs the body and passes its result through. On an exception it logs the text with the
// code and the exception's message, runs the cleanup if one is given, and returns the code.
TEST(Log, GuardAnswersTheBodyOrLogsTheExceptionAndItsCode)
{
    TempDir dir;
    const std::string path = dir.File("calibration.log");
    CLog log;
    ASSERT_TRUE(log.Open(platform::Utf8ToWide(path).c_str()));
    const char* text = "Failed to run(error:%d,exception:%s)!";
    int cleanups = 0;
    const auto cleanup = [&] { ++cleanups; };
    EXPECT_EQ(log.Guard(
                  text, 1, [] { return 42; }, cleanup),
              42);
    EXPECT_EQ(cleanups, 0);
    EXPECT_EQ(log.Guard(
                  text, 1, []() -> int { throw std::runtime_error("broken"); }, cleanup),
              1);
    // An int is no std::exception and has no message, so the log says "unknown".
    EXPECT_EQ(log.Guard(
                  text, 2, []() -> int { throw 5; }, cleanup),
              2);
    EXPECT_EQ(cleanups, 2);
    EXPECT_EQ(log.Guard(text, 3, []() -> int { throw std::runtime_error("plain"); }), 3);
    // The code may depend on the exception.
    const auto codeOf = [](const std::exception* e) { return e != nullptr ? 4 : 5; };
    // Here the code comes from a function that gets the exception, or null when the thrown object
    // is not a std::exception: 4 for the length_error, 5 for the int.
    EXPECT_EQ(log.Guard(text, codeOf, []() -> int { throw std::length_error("long"); }), 4);
    EXPECT_EQ(log.Guard(text, codeOf, []() -> int { throw 1; }), 5);
    EXPECT_EQ(log.Guard(text, codeOf, [] { return 0; }), 0);
    const std::string content = ReadFile(path);
    EXPECT_NE(content.find("[ALARM] Failed to run(error:1,exception:broken)!\n"), std::string::npos);
    EXPECT_NE(content.find("[ALARM] Failed to run(error:2,exception:unknown)!\n"), std::string::npos);
    EXPECT_NE(content.find("[ALARM] Failed to run(error:3,exception:plain)!\n"), std::string::npos);
    EXPECT_NE(content.find("[ALARM] Failed to run(error:4,exception:long)!\n"), std::string::npos);
    EXPECT_NE(content.find("[ALARM] Failed to run(error:5,exception:unknown)!\n"), std::string::npos);
}

TEST(Text, Utf8RoundTripAndInvalidBytes)
{
    // The characters take one, two, three and four bytes in UTF-8, so the round trip covers all
    // sequence lengths.
    const std::wstring w = L"Correct/D\u00e9faut/\u6f22\U0001F600";
    EXPECT_EQ(platform::Utf8ToWide(platform::WideToUtf8(w)), w);
    // The literal is split because \xff followed directly by b would be read as one longer hex
    // escape. The byte 0xFF never occurs in UTF-8 and becomes one U+FFFD, with its neighbours
    // kept.
    EXPECT_EQ(platform::Utf8ToWide("a\xff"
                                   "b"),
              L"a\uFFFDb");
    EXPECT_FALSE(platform::IsValidUtf8("\xc3"));
    EXPECT_TRUE(platform::IsValidUtf8("\xc3\xa9"));
}

// ParseInt64 accepts a text only as a whole; LeadingInt64 reads the number at its front, skips
// blanks before it and answers 0 if there is none. The 20 nines exceed 64 bits: the strict form
// gives nothing, the lenient one stops at INT64_MAX.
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
    // At 100 ns per tick, 20 ms are 200,000 ticks. The upper bound is 10 s, loose enough for a
    // busy machine; a counter running backwards would wrap the unsigned difference and break it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint64_t b = platform::PerfCounter();
    EXPECT_GE(b - a, 200'000u);
    EXPECT_LT(b - a, 100'000'000u);
}

TEST(AtomicFile, FailedWriteKeepsOldFile)
{
    TempDir dir;
    const std::string path = dir.File("rec.ini");
    // The umask belongs to the whole process, so the old one is kept and put back right after the
    // write.
    const mode_t mask = ::umask(027);
    ASSERT_TRUE(platform::WriteFileAtomically(path, "first", 5));
    ::umask(mask);
    EXPECT_EQ(ReadFile(path), "first");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // 0666 without the bits of 027 is 0640.
    EXPECT_EQ(st.st_mode & 0777, 0640u); // an ordinary new file under the umask
    // The callback writes something and then reports failure, so the old content must survive even
    // a partly written replacement.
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
    // A bare name is refused although the system loader would search for it; an empty one is
    // refused too.
    EXPECT_FALSE(lib.Open("libm.so.6"));
    EXPECT_FALSE(lib.Open(""));
    EXPECT_FALSE(lib.IsOpen());
    EXPECT_FALSE(platform::ExecutablePath().empty());
    EXPECT_TRUE(platform::LoadedModulePath("no-such-module.so").empty());
    // The C library is loaded in this process, so its absolute path can be looked up and then
    // satisfies Open.
    const std::string libc = platform::LoadedModulePath("libc.so.6");
    ASSERT_FALSE(libc.empty());
    EXPECT_EQ(libc.front(), '/');
    EXPECT_TRUE(lib.Open(libc));
    EXPECT_NE(lib.Symbol("strlen"), nullptr);
    EXPECT_EQ(lib.Symbol("no_such_symbol_xyz"), nullptr);
}
