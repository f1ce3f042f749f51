// `fpdhost correct` run as a subprocess on a prepared work directory.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/Demo.h"
#include "host/TiffFile.h"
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

// Every file of the work directory with its content.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            files[entry.path().string()] = testsupport::ReadFile(entry.path().string());
    return files;
}

TEST(CorrectCommand, ATiffFrameComesBackAsATiffThatReadsBackBitIdentical)
{
    CorrectRig rig;
    fpdhost::TiffFrame frame{kWidth, kHeight, std::vector<uint16_t>(size_t{kWidth * kHeight})};
    for (size_t i = 0; i < frame.pixels.size(); ++i)
        frame.pixels[i] = static_cast<uint16_t>(400 + (i * 7919) % 40000);
    std::string error;
    ASSERT_TRUE(fpdhost::WriteTiff16(rig.dir.File("b.tiff"), frame, &error)) << error;
    // The same frame as a raw file: its delivery is what the TIFF must hold.
    std::string raw(frame.pixels.size() * 2, '\0');
    std::memcpy(raw.data(), frame.pixels.data(), raw.size());
    testsupport::WriteFile(rig.dir.File("b.raw"), raw);
    std::filesystem::create_directory(rig.dir.Path() / "out");
    const hosttest::RunResult run =
        hosttest::RunHost(rig.Arguments("--out " + Quoted(rig.dir.File("out")) + " " + Quoted(rig.dir.File("b.tiff")) +
                                        " " + Quoted(rig.dir.File("b.raw"))));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string expected = testsupport::ReadFile(rig.dir.File("out/b.corrected.raw"));

    TIFF* tiff = TIFFOpen(rig.dir.File("out/b.corrected.tif").c_str(), "r");
    ASSERT_NE(tiff, nullptr) << run.output;
    uint32_t w = 0, h = 0;
    uint16_t bits = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    ASSERT_EQ(w, uint32_t{kWidth});
    ASSERT_EQ(h, uint32_t{kHeight});
    EXPECT_EQ(bits, 16);
    std::string back(expected.size(), '\0');
    for (uint32_t y = 0; y < h; ++y)
        ASSERT_EQ(TIFFReadScanline(tiff, back.data() + size_t{y} * kWidth * 2, y, 0), 1);
    TIFFClose(tiff);
    EXPECT_EQ(back, expected);
    EXPECT_NE(back, raw); // the offset was applied
}

TEST(CorrectCommand, BadInputIsNamedInOneLineAndChangesNothing)
{
    CorrectRig rig;
    TIFF* grey8 = TIFFOpen(rig.dir.File("grey8.tif").c_str(), "w");
    ASSERT_NE(grey8, nullptr);
    TIFFSetField(grey8, TIFFTAG_IMAGEWIDTH, uint32_t{kWidth});
    TIFFSetField(grey8, TIFFTAG_IMAGELENGTH, uint32_t{kHeight});
    TIFFSetField(grey8, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(grey8, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(grey8, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    std::vector<uint8_t> line(kWidth, 7);
    for (uint32_t y = 0; y < kHeight; ++y)
        TIFFWriteScanline(grey8, line.data(), y, 0);
    TIFFClose(grey8);
    std::string error;
    ASSERT_TRUE(fpdhost::WriteTiff16(rig.dir.File("small.tif"),
                                     fpdhost::TiffFrame{10, 10, std::vector<uint16_t>(100, 5)}, &error));
    testsupport::TempDir empty;

    struct Case {
        std::string arguments;
        std::string says;
    };
    const Case cases[] = {
        {rig.Arguments(Quoted(rig.dir.File("grey8.tif"))), "grey8.tif: not a 16-bit greyscale TIFF"},
        {rig.Arguments(Quoted(rig.dir.File("small.tif"))), "small.tif: TIFF of 10x10"},
        {"correct --workdir " + Quoted(rig.dir.File("nowhere")) + " " + Quoted(rig.dir.File("small.tif")),
         "does not exist"},
        {"correct --workdir " + Quoted(empty.Str()) + " " + Quoted(rig.dir.File("small.tif")), "holds no template"},
    };
    const auto before = Snapshot(rig.dir.Path());
    for (const Case& c : cases) {
        const hosttest::RunResult run = hosttest::RunHost(c.arguments);
        EXPECT_EQ(run.exitCode, 1) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.arguments << "\n" << run.output;
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    }
    EXPECT_EQ(Snapshot(rig.dir.Path()), before);
    EXPECT_TRUE(std::filesystem::is_empty(empty.Path()));
}

} // namespace
