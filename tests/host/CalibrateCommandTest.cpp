// `fpdhost calibrate` end to end, run as a subprocess on a small panel.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "tests/host/HostProcess.h"
#include "tests/host/PngCheck.h"
#include "tests/support/TempDir.h"

namespace {

using hosttest::RunHost;
using hosttest::RunResult;

std::string Quoted(const std::string& text)
{
    return "'" + text + "'";
}

// The lines after "pictures:", up to the next line that does not start with two blanks.
std::vector<std::string> PicturePaths(const std::string& output)
{
    std::vector<std::string> paths;
    auto at = output.find("pictures:\n");
    if (at == std::string::npos)
        return paths;
    at += 10;
    while (at < output.size() && output.compare(at, 2, "  ") == 0) {
        const auto end = output.find('\n', at);
        const std::string line = output.substr(at + 2, end - at - 2);
        if (line.rfind("FAILED", 0) != 0)
            paths.push_back(line);
        at = end + 1;
    }
    return paths;
}

std::map<std::string, std::string> TemplateFiles(const std::filesystem::path& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "Correct" / "Default"))
        if (entry.is_regular_file())
            files[entry.path().filename().string()] = testsupport::ReadFile(entry.path().string());
    return files;
}

TEST(CalibrateCommand, SmallPanelPassesItsThresholdsAndEveryPictureIsAPng)
{
    testsupport::TempDir dir;
    const RunResult run = RunHost("calibrate --workdir " + Quoted(dir.Str()) + " --size 128x128 --seed 5");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("[2] Initialize: ErrOk (0)"), std::string::npos) << run.output;
    for (const char* step : {"GeneratePreOffsetTemplate: ErrOk (0)", "GenerateGainTemplate (1 dose point(s) of 8",
                             "GenerateDefectTemplate (11 frames): ErrOk (0)",
                             "PrepareCorrection (0x150000: pre-offset, gain, defect): ErrOk (0)"})
        EXPECT_NE(run.output.find(step), std::string::npos) << step << "\n" << run.output;
    EXPECT_NE(run.output.find("15 of 15 planted found, 0 missed"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("thresholds:      passed"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("calibration finished"), std::string::npos) << run.output;
    // Progress as plain lines when the output is not a terminal.
    EXPECT_NE(run.output.find("      dark frames: 8 of 8\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find('\r'), std::string::npos);

    const std::vector<std::string> pictures = PicturePaths(run.output);
    EXPECT_EQ(pictures.size(), 7u) << run.output;
    for (const std::string& path : pictures) {
        const hosttest::PngPicture png = hosttest::ReadPng(path);
        EXPECT_TRUE(png.valid) << path << ": " << png.error;
        EXPECT_EQ(png.width, 128u) << path;
        EXPECT_EQ(png.height, 128u) << path;
        EXPECT_EQ(std::filesystem::path(path).parent_path(), dir.Path()) << path;
    }
    EXPECT_FALSE(TemplateFiles(dir.Path()).empty());
}

TEST(CalibrateCommand, AFailingWriteLeavesTheEarlierTemplatesIntact)
{
    testsupport::TempDir dir;
    const std::string workdir = " --workdir " + Quoted(dir.Str()) + " --size 128x128 --frames 4";
    ASSERT_EQ(RunHost("calibrate" + workdir + " --seed 1").exitCode, 0);
    const auto before = TemplateFiles(dir.Path());
    ASSERT_FALSE(before.empty());
    // Files are limited to 8 KiB: the first template of the second run cannot be written. The
    // limit's signal is ignored so that the write fails instead of ending the program.
    const std::string limited = "sh -c \"trap '' XFSZ; ulimit -f 16; exec '" + std::string(FPDHOST_PATH) +
                                "' calibrate" + workdir + " --seed 2\" 2>&1";
    FILE* pipe = ::popen(limited.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    const int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 1) << output;
    EXPECT_NE(output.find("calibration failed"), std::string::npos) << output;
    EXPECT_EQ(TemplateFiles(dir.Path()), before) << output;
}

TEST(CalibrateCommand, BadArgumentsAreNamedWithExitTwo)
{
    struct Case {
        const char* arguments;
        const char* named;
    };
    const Case cases[] = {
        {"calibrate --size 128", "--size needs WxH"},
        {"calibrate --size 8x8", "not '8x8'"},
        {"calibrate --size 128x128x2", "not '128x128x2'"},
        {"calibrate --size 64x128", "not '64x128'"},
        {"calibrate --frames 1", "--frames needs a count"},
        {"calibrate --frames many", "not 'many'"},
        {"calibrate --seed -3", "--seed needs a whole number"},
        {"calibrate --product six", "--product needs a decimal product code"},
        {"calibrate --colour red", "unknown or incomplete option '--colour'"},
        {"calibrate --workdir", "unknown or incomplete option '--workdir'"},
    };
    for (const Case& c : cases) {
        const RunResult run = RunHost(c.arguments);
        EXPECT_EQ(run.exitCode, 2) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(c.named), std::string::npos) << c.arguments << "\n" << run.output;
    }
}

TEST(CalibrateCommand, HelpOfEachCommandExitsZero)
{
    const std::map<std::string, std::string> cases = {
        {"--help", "fpdhost COMMAND --help"},
        {"calibrate --help", "--frames K"},
        {"correct --help", "16-bit"},
        {"demo --help", "--product CODE"},
    };
    for (const auto& [arguments, text] : cases) {
        const RunResult run = RunHost(arguments);
        EXPECT_EQ(run.exitCode, 0) << arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(text), std::string::npos) << arguments << "\n" << run.output;
    }
}

TEST(CalibrateCommand, UnknownProductFailsWithExitOne)
{
    testsupport::TempDir dir;
    const RunResult run = RunHost("calibrate --workdir " + Quoted(dir.Str()) + " --product 2");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("product 2 is not in the product table"), std::string::npos) << run.output;
}

} // namespace
