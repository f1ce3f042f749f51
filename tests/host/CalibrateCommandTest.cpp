// `fpdhost calibrate` end to end, run as a subprocess on a small panel.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "tests/host/HostProcess.h"
#include "tests/host/PngCheck.h"
#include "templates/TemplateFiles.h"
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

// The median of one block of a stored defect frame pair; -1 when the file is no pair.
double BlockMedian(const std::filesystem::path& file, size_t block)
{
    CCommonTemplateFile pair;
    if (pair.Load(file.wstring()) != 0 || pair.Blocks().size() != 2)
        return -1.0;
    const size_t n = static_cast<size_t>(pair.GetWidth()) * static_cast<size_t>(pair.GetHeight());
    if (n == 0 || pair.Blocks()[block].Size() != n * 2)
        return -1.0;
    std::vector<uint16_t> pixels(n);
    std::memcpy(pixels.data(), pair.Blocks()[block].Data(), n * 2);
    std::nth_element(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(n / 2), pixels.end());
    return pixels[n / 2];
}

TEST(CalibrateCommand, ProductsCalibrateAsTheirGroupKindAndPairingAcquireThem)
{
    struct Case {
        const char* arguments;
        const char* acquisition;
        const char* defectStep;
        bool paired;
    };
    const Case cases[] = {
        // Plain frames.
        {"--product 6", "image group kind 0: light frames on their own", "GenerateDefectTemplate (11 frames)", false},
        // Group kind 2, and a seam at its middle rows, which the defect template marks.
        {"--product 152 --size 256x256", "image group kind 2: light frames on their own",
         "GenerateDefectTemplate (11 frames)", false},
        // Prep acquisition: a dark frame before each light frame; product 37 takes its offset as that
        // dark frame plus the residual of the pre-offset template, product 24 from the template alone.
        {"--product 37 --param 2019=3 --param 2032=1", "image group kind 3: a dark frame before each light frame",
         "GenerateDefectTemplate (11 frames)", false},
        {"--product 24 --param 2019=3 --param 2032=1", "image group kind 3: a dark frame before each light frame",
         "GenerateDefectTemplate (11 frames)", false},
        // Paired defect frames: product 58 always, product 150 with exposure mode 0x81.
        {"--product 58", "image group kind 0", "GenerateDefectTemplate (22 frames, light and dark frame of 11 pairs)",
         true},
        {"--product 150 --param 2050=0x81", "image group kind 2",
         "GenerateDefectTemplate (22 frames, light and dark frame of 11 pairs)", true},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        const RunResult run =
            RunHost("calibrate --workdir " + Quoted(dir.Str()) + " --size 128x128 " + std::string(c.arguments));
        // (A later --size wins: the seam of product 152 needs rows enough around it.)
        EXPECT_EQ(run.exitCode, 0) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(c.acquisition), std::string::npos) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(std::string(c.defectStep) + ": ErrOk (0)"), std::string::npos) << c.arguments << "\n"
                                                                                                 << run.output;
        EXPECT_NE(run.output.find(", 0 missed, "), std::string::npos) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find("thresholds:      passed"), std::string::npos) << c.arguments << "\n" << run.output;
        // The dark block of a stored pair holds a dark level: the panel's pedestal of 6000 plus its ramp
        // of 0 to 80 across the columns (the pre-offset template, the group's dark frame or, paired,
        // a dark frame of its own); the light block of the lowest defect dose (9000 at the mean gain
        // of about 0.85) lies well above it.
        const std::filesystem::path first = dir.Path() / "Correct" / "Default" / "dftframes" / "1.dff";
        const double light = BlockMedian(first, 0);
        const double dark = BlockMedian(first, 1);
        EXPECT_NEAR(dark, 6040, 30) << c.arguments;
        EXPECT_GT(light, dark + 6000) << c.arguments;
    }
}

TEST(CalibrateCommand, ADefectTemplateThatMarksEverythingIsNamedUnusable)
{
    // A hard cut above every light level: the search marks every pixel, and the engine says ErrOk.
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.File("calib.ini"), "[offset]\nCfg_Base=100\nCfg_PreOffsetTotalFrames=4\n"
                                                  "[gain]\nCfg_MaxGainPoints=1\nCfg_MaxGainFramesInPoint=4\n"
                                                  "[else]\nCfg_MinIdleTimeBeforeGenTempl=0\n"
                                                  "[defect]\nCfg_DoseCount=4\nCfg_FramesOfHighestDose=4\n"
                                                  "Cfg_StdHardCut1Min=64000\nCfg_StdHardCut1Min2=64000\n");
    const RunResult run = RunHost("calibrate --workdir " + Quoted(dir.Str()) + " --size 128x128");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("GenerateDefectTemplate (7 frames): ErrOk (0)\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("      UNUSABLE: the defect template marks 16384 of 16384 pixels; nothing is left to "
                              "correct\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("PrepareCorrection (0x150000"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("calibration failed"), std::string::npos) << run.output;
}

TEST(CalibrateCommand, FreeSyncFramesAreRefusedInOneLine)
{
    testsupport::TempDir dir;
    const RunResult run =
        RunHost("calibrate --workdir " + Quoted(dir.Str()) + " --size 128x128 --product 1 --param 2019=5");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("with trigger mode 5 takes free-sync frames (image group kind 4), which fpdhost "
                              "calibrate does not acquire\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("Initialize"), std::string::npos) << run.output;
}

TEST(CalibrateCommand, TheFrameRateIsGivenInMillisecondsPerFrameAndFramesPerSecond)
{
    testsupport::TempDir dir;
    const RunResult run = RunHost("calibrate --workdir " + Quoted(dir.Str()) + " --size 128x128 --frames 4");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto at = run.output.find("  correction:      ");
    ASSERT_NE(at, std::string::npos) << run.output;
    double ms = 0.0;
    double fps = 0.0;
    int pushes = 0;
    ASSERT_EQ(std::sscanf(run.output.c_str() + at, "  correction: %lf ms per frame (%lf frames/s over %d timed pushes)",
                          &ms, &fps, &pushes),
              3)
        << run.output;
    // Eight timed pushes of each of the two test images; both figures describe the same time.
    EXPECT_EQ(pushes, 16);
    ASSERT_GT(ms, 0.0);
    EXPECT_NEAR(ms * fps, 1000.0, 1000.0 * 0.01 / ms + 0.05 * fps + 1.0) << run.output;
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
        {"calibrate --param 2019", "--param needs ID=VALUE"},
        {"calibrate --param x=3", "not 'x=3'"},
        {"calibrate --param 2019=three", "not '2019=three'"},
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
