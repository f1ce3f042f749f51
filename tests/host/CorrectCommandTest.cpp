// `fpdhost correct` run as a subprocess on a prepared work directory.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/Demo.h"
#include "tests/host/HostProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TemplateWriter.h"

namespace {

constexpr int kWidth = 2252; // product 87
constexpr int kHeight = 68;

std::string Quoted(const std::string& text)
{
    std::string q;
    q.reserve(text.size() + 2);
    q.push_back('\'');
    q.append(text);
    q.push_back('\'');
    return q;
}

struct CorrectRig {
    testsupport::TempDir dir;

    CorrectRig()
    {
        std::string error;
        EXPECT_TRUE(fpdhost::PrepareWorkDirectory(dir.Path(), &error)) << error;
        testsupport::WriteFile(dir.File("host.ini"), "[params]\n2001=87\n");
        testsupport::TemplateWriter files(testsupport::TemplateWriter::SubsetDirectory(dir.Path()), kWidth, kHeight,
                                          87);
        files.Offset(files.OffsetName(), files.Flat(300));
    }
    std::string Frame(const std::string& name, size_t pixels, uint16_t value)
    {
        std::string bytes(pixels * 2, '\0');
        for (size_t i = 0; i < pixels; ++i) {
            bytes[2 * i] = static_cast<char>(value & 0xFF);
            bytes[2 * i + 1] = static_cast<char>(value >> 8);
        }
        testsupport::WriteFile(dir.File(name), bytes);
        return dir.File(name);
    }
    std::string Arguments(const std::string& frames) const
    {
        return "correct --workdir " + Quoted(dir.Path().string()) + " " + frames;
    }
};

TEST(CorrectCommand, CorrectsAGoodFrameIntoItsDeliveryFile)
{
    CorrectRig rig;
    const std::string frame = rig.Frame("a.raw", kWidth * kHeight, 1000);
    const hosttest::RunResult run = hosttest::RunHost(rig.Arguments(Quoted(frame)));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("correct 0x00010000"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("a.raw: corrected"), std::string::npos) << run.output;
    const std::string corrected = testsupport::ReadFile(rig.dir.File("a.corrected.raw"));
    ASSERT_EQ(corrected.size(), size_t{kWidth * kHeight * 2});
    uint16_t first = 0;
    std::memcpy(&first, corrected.data(), 2);
    EXPECT_EQ(first, 1000 - 300 + 100); // the offset taken off, the base of calib.ini added
}

TEST(CorrectCommand, AWrongSizeOrMissingFrameStopsBeforeTheEngine)
{
    CorrectRig rig;
    const std::string good = rig.Frame("good.raw", kWidth * kHeight, 1000);
    const std::string shortFrame = rig.Frame("short.raw", kWidth * kHeight - 1, 1000);
    hosttest::RunResult run = hosttest::RunHost(rig.Arguments(Quoted(good) + " " + Quoted(shortFrame)));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("short.raw"), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(rig.dir.File("good.corrected.raw")));
    EXPECT_FALSE(std::filesystem::exists(rig.dir.File("calibration.log")));
    run = hosttest::RunHost(rig.Arguments(Quoted(rig.dir.File("missing.raw"))));
    EXPECT_EQ(run.exitCode, 1);
}

} // namespace
