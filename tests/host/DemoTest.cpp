// Runs the real host program as a subprocess against the real engine.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/host/HostProcess.h"
#include "tests/support/TempDir.h"

namespace {

using hosttest::RunHost;
using hosttest::RunResult;

// The line of a step: "[i/n] title: ..." up to its end.
std::string StepLine(const std::string& output, const std::string& title)
{
    // The bracket before the title and the colon after it keep a title from matching inside
    // another: "Initialize" is not found in the line of "Uninitialize and destroy".
    const auto at = output.find("] " + title + ": ");
    // An empty line contains none of the texts the tests look for, so a missing step fails their
    // checks.
    if (at == std::string::npos)
        return {};
    // Searches backwards from the match to the bracket that opens the step number.
    const auto begin = output.rfind('[', at);
    // If the output ends without a newline, find gives npos and the length becomes huge, which
    // substr cuts to the rest of the text.
    return output.substr(begin, output.find('\n', at) - begin);
}

// These must equal the printed titles letter for letter. The order matters too, since
// UnknownProductFailsAndSkipsTheEngineSteps takes the clean-up step by its index, 6.
const char* const kSteps[] = {
    "prepare work directory",
    "CreateFpdCalibrationObj",
    "Initialize",
    "SwitchSubset",
    "SetSize to a region of interest",
    "SetSize back to the full frame",
    "Uninitialize and destroy (DestroyFpdCalibrationObj)",
};

TEST(DemoTest, RunsEveryStepOfTheLifeCycle)
{
    testsupport::TempDir dir;
    // The folder "work" does not exist yet, so this run also shows that the demo creates it.
    const RunResult run = RunHost("demo --workdir '" + dir.Str() + "/work'");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    for (const char* step : kSteps) {
        const std::string line = StepLine(run.output, step);
        EXPECT_NE(line.find("ErrOk (0)"), std::string::npos) << step << "\n" << run.output;
    }
    EXPECT_NE(run.output.find("demo finished"), std::string::npos);
    // The system library is really loaded by the host process, so the engine can locate it.
    EXPECT_NE(run.output.find("libKorvax.so"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("(not loaded)"), std::string::npos) << run.output;

    const auto work = dir.Path() / "work";
    const std::string log = (work / "calibration.log").string();
    EXPECT_NE(run.output.find("log: " + log), std::string::npos) << run.output;
    EXPECT_TRUE(std::filesystem::is_regular_file(work / "calib.ini"));
    EXPECT_TRUE(std::filesystem::is_regular_file(work / "host.ini"));
    EXPECT_TRUE(std::filesystem::is_directory(work / "Correct" / "demo"));
    // The exit code and the step lines are the host's own account. The log is read as well, to
    // confirm that the calls reached the engine.
    const std::string logText = testsupport::ReadFile(log);
    EXPECT_NE(logText.find("Initialized."), std::string::npos) << logText;
    EXPECT_NE(logText.find("Set size."), std::string::npos) << logText;
    EXPECT_NE(logText.find("Uninitial..."), std::string::npos) << logText;
}

TEST(DemoTest, HostIniChoosesTheProductAndTheCommandLineWins)
{
    testsupport::TempDir dir;
    // The unknown key must be reported by name without making the run fail.
    testsupport::WriteFile(dir.File("host.ini"), "[params]\n2001=12\nbogus=1\n");
    RunResult run = RunHost("demo --workdir '" + dir.Str() + "'");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(StepLine(run.output, "Initialize").find("ErrOk"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("product 12, 1024x1024"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("host.ini key 'bogus' skipped"), std::string::npos) << run.output;

    // The host.ini in this directory still says product 12, so 104 can only come from the command
    // line.
    run = RunHost("demo --product 104 --workdir '" + dir.Str() + "'");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("product 104, 1500x68"), std::string::npos) << run.output;
    // The region starts a quarter of the way in and covers half of each side: 1500 / 4 = 375, 68 /
    // 4 = 17, then 750 x 34.
    EXPECT_NE(run.output.find("region (375,17) 750x34 of 1500x68"), std::string::npos) << run.output;
}

TEST(DemoTest, UnknownProductFailsAndSkipsTheEngineSteps)
{
    testsupport::TempDir dir;
    // HostParametersTest.cpp also relies on code 2 having no entry in the product table.
    const RunResult run = RunHost("demo --product 2 --workdir '" + dir.Str() + "'");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(StepLine(run.output, "prepare work directory").find("ErrInvalidArgument (20)"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("product 2 is not in the product table"), std::string::npos) << run.output;
    // With no geometry for the product the engine steps cannot run, yet each is still listed,
    // marked as skipped.
    EXPECT_NE(StepLine(run.output, "Initialize").find("skipped"), std::string::npos) << run.output;
    // Clean-up still runs.
    EXPECT_NE(StepLine(run.output, kSteps[6]).find("ErrOk"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("demo failed"), std::string::npos);
}

TEST(DemoTest, BadCommandLineIsRefused)
{
    struct Case {
        const char* arguments;
        int exitCode;
    };
    // A refused command line exits with 2, which keeps it apart from the 1 of a failed run, and
    // asking for help is a success with 0. The product code is taken as decimal only, so 0x6 is
    // refused.
    const Case cases[] = {
        {"", 2},       {"frobnicate", 2}, {"demo --product", 2}, {"demo --product 0x6", 2}, {"demo --color", 2},
        {"--help", 0},
    };
    for (const Case& c : cases) {
        const RunResult run = RunHost(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << "\n" << run.output;
        // The usage text is due in all six cases, whether it was asked for or not.
        EXPECT_NE(run.output.find("fpdhost demo [--product CODE] [--workdir DIR]"), std::string::npos) << c.arguments;
    }
}

} // namespace
