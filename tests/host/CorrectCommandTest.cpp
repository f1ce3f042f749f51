// `fpdhost correct` run as a subprocess on a prepared work directory.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/Demo.h"
#include "host/TiffFile.h"
#include "tests/host/HostProcess.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempDir.h"
#include "tests/support/TemplateWriter.h"

namespace {

// Each test sets up a CorrectRig, a temporary work directory holding host.ini and a flat offset
// template, writes raw or TIFF frames into it, and starts the host program on them. The checks
// then look at the exit code, the printed text and the files left on disk. With the template at
// 300 and a base of 100, a good pixel comes back 200 lower than it went in. WritePages and
// ReadPages use libtiff directly, so stacks are made and read back independently of the program's
// own TIFF code.
constexpr int kWidth = 2252; // product 87
constexpr int kHeight = 68;

// Wraps a path for the command line so that blanks in it do not split the argument. Nothing is
// escaped, so the text must not contain a single quote itself.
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

    // The checks here use EXPECT and not ASSERT, because a fatal assertion returns from its
    // function in a way a constructor does not allow. A failed preparation is therefore reported
    // and the test runs on.
    CorrectRig()
    {
        std::string error;
        EXPECT_TRUE(fpdhost::PrepareWorkDirectory(dir.Path(), &error)) << error;
        // Key 2001 selects the product. It has to name the one whose full frame is kWidth x
        // kHeight, or the frames written by the tests would have the wrong size.
        testsupport::WriteFile(dir.File("host.ini"), "[params]\n2001=87\n");
        testsupport::TemplateWriter files(testsupport::TemplateWriter::SubsetDirectory(dir.Path()), kWidth, kHeight,
                                          87);
        // The same offset in every pixel lets a test work out its expected image with one
        // subtraction.
        files.Offset(files.OffsetName(), files.Flat(300));
    }
    // Writes a headerless frame with the same value in every pixel and returns its full path,
    // ready for Quoted.
    std::string Frame(const std::string& name, size_t pixels, uint16_t value)
    {
        std::string bytes(pixels * 2, '\0');
        for (size_t i = 0; i < pixels; ++i) {
            // The low byte goes first: 1000 is 0x03E8 and is stored as E8 03.
            bytes[2 * i] = static_cast<char>(value & 0xFF);
            bytes[2 * i + 1] = static_cast<char>(value >> 8);
        }
        testsupport::WriteFile(dir.File(name), bytes);
        return dir.File(name);
    }
    std::string Arguments(const std::string& frames) const
    {
        // The frames are pasted in as they stand, so callers quote each path themselves and can
        // put options such as --out or --mask in front.
        return "correct --workdir " + Quoted(dir.Path().string()) + " " + frames;
    }
};

TEST(CorrectCommand, CorrectsAGoodFrameIntoItsDeliveryFile)
{
    CorrectRig rig;
    const std::string frame = rig.Frame("a.raw", kWidth * kHeight, 1000);
    const hosttest::RunResult run = hosttest::RunHost(rig.Arguments(Quoted(frame)));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // No --mask is given, so the program chooses this value itself.
    // AFailedWriteNamesThePathAndTheReason passes the same one explicitly.
    EXPECT_NE(run.output.find("correct 0x00010000"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("a.raw: corrected"), std::string::npos) << run.output;
    const std::string corrected = testsupport::ReadFile(rig.dir.File("a.corrected.raw"));
    // Two bytes per pixel: 2252 x 68 x 2 = 306272. This is fatal because the copy below reads from
    // the buffer.
    ASSERT_EQ(corrected.size(), size_t{kWidth * kHeight * 2});
    uint16_t first = 0;
    std::memcpy(&first, corrected.data(), 2);
    EXPECT_EQ(first, 1000 - 300 + 100); // the offset taken off, the base of calib.ini added
}

TEST(CorrectCommand, AWrongSizeOrMissingFrameStopsBeforeTheEngine)
{
    CorrectRig rig;
    // The good frame comes first on purpose: a program that corrected frames as it met them would
    // leave good.corrected.raw behind before it reached the short one.
    const std::string good = rig.Frame("good.raw", kWidth * kHeight, 1000);
    // One pixel too few, which makes the file two bytes short.
    const std::string shortFrame = rig.Frame("short.raw", kWidth * kHeight - 1, 1000);
    hosttest::RunResult run = hosttest::RunHost(rig.Arguments(Quoted(good) + " " + Quoted(shortFrame)));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("short.raw"), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(rig.dir.File("good.corrected.raw")));
    // The log is absent too, which shows that the sizes are checked before the engine starts.
    EXPECT_FALSE(std::filesystem::exists(rig.dir.File("calibration.log")));
    run = hosttest::RunHost(rig.Arguments(Quoted(rig.dir.File("missing.raw"))));
    EXPECT_EQ(run.exitCode, 1);
}

// Every file of the work directory with its content.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& dir)
{
    std::map<std::string, std::string> files;
    // The order of directory iteration is unspecified, but the map sorts by path, so two snapshots
    // can be compared directly. Only regular files are entered.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            files[entry.path().string()] = testsupport::ReadFile(entry.path().string());
    return files;
}

// One page of a TIFF written with libtiff itself, not the writer under test.
struct Page {
    uint32_t width;
    uint32_t height;
    // Either 8 or 16: WritePages stores two bytes per pixel for anything other than 8.
    uint16_t bits;
    std::vector<uint16_t> values; // 16-bit pages; an 8-bit page holds the low bytes
};

// Returns void because the ASSERT macros need it. A failed assertion leaves only this function,
// and the calling test carries on. Each page must bring width x height values, row by row.
void WritePages(const std::string& path, const std::vector<Page>& pages)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    for (const Page& page : pages) {
        // The tags are set anew for each page, since TIFFWriteDirectory finishes the current
        // directory and starts an empty one.
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, page.width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, page.height);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, page.bits);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        // Bytes in one row: 2252 pixels take 4504 bytes at 16 bits and 2252 bytes at 8 bits.
        std::vector<uint8_t> line(page.width * page.bits / 8);
        for (uint32_t y = 0; y < page.height; ++y) {
            for (uint32_t x = 0; x < page.width; ++x) {
                const uint16_t v = page.values[size_t{y} * page.width + x];
                if (page.bits == 8)
                    line[x] = static_cast<uint8_t>(v);
                else
                    std::memcpy(line.data() + 2 * x, &v, 2);
            }
            ASSERT_EQ(TIFFWriteScanline(tiff, line.data(), y, 0), 1);
        }
        // Closes the page, so the next round of the loop appends another instead of overwriting
        // this one.
        ASSERT_EQ(TIFFWriteDirectory(tiff), 1);
    }
    TIFFClose(tiff);
}

// Every page of a TIFF, read with libtiff itself.
std::vector<std::vector<uint16_t>> ReadPages(const std::string& path)
{
    std::vector<std::vector<uint16_t>> pages;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    // A file that cannot be opened gives no pages, so the caller's check of the page count fails.
    if (tiff == nullptr)
        return pages;
    // TIFFOpen has already read the first directory, hence the test at the end of the loop.
    // TIFFReadDirectory moves on to the next page and stops returning 1 after the last.
    do {
        uint32_t w = 0, h = 0;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
        std::vector<uint16_t> pixels(size_t{w} * h);
        for (uint32_t y = 0; y < h; ++y)
            if (TIFFReadScanline(tiff, pixels.data() + size_t{y} * w, y, 0) != 1)
                pixels.clear();
        pages.push_back(std::move(pixels));
    } while (TIFFReadDirectory(tiff) == 1);
    TIFFClose(tiff);
    return pages;
}

// Builds a repeatable pattern in which neighbours differ widely: from 500 it runs 500, 8419,
// 16338, 4257. As 7919 and 20000 share no factor, a value returns only after 20000 pixels, so
// shifted or swapped rows show up. The values span start to start + 19999, which must stay within
// 16 bits.
std::vector<uint16_t> PageValues(size_t pixels, uint16_t start)
{
    std::vector<uint16_t> values(pixels);
    for (size_t i = 0; i < pixels; ++i)
        values[i] = static_cast<uint16_t>(start + (i * 7919) % 20000);
    return values;
}

std::vector<uint16_t> FromBytes(const std::string& bytes)
{
    // Rounds down, so an odd last byte is dropped.
    std::vector<uint16_t> values(bytes.size() / 2);
    std::memcpy(values.data(), bytes.data(), values.size() * 2);
    return values;
}

TEST(CorrectCommand, EveryPageOfAStackIsCorrectedInOrderIntoAStackOfAsManyPages)
{
    CorrectRig rig;
    const size_t n = size_t{kWidth} * kHeight;
    std::vector<Page> pages;
    std::string raws;
    for (uint16_t k = 0; k < 3; ++k) {
        // The pages start at 400, 15400 and 30400, so they differ by 15000 at each pixel and a
        // change of order cannot go unnoticed. The highest value is 50399, which still fits 16
        // bits, and the lowest stays above the offset of 300.
        pages.push_back(Page{kWidth, kHeight, 16, PageValues(n, static_cast<uint16_t>(400 + 15000 * k))});
        std::string bytes(n * 2, '\0');
        // The same pixels also go out as a raw frame, so the stack can be compared with
        // single-frame runs.
        std::memcpy(bytes.data(), pages.back().values.data(), bytes.size());
        const std::string name = "page" + std::to_string(k) + ".raw";
        testsupport::WriteFile(rig.dir.File(name), bytes);
        raws.append(" ").append(Quoted(rig.dir.File(name)));
    }
    WritePages(rig.dir.File("stack.tif"), pages);
    // No blank is needed between the two parts, as raws already begins with one. All four inputs
    // go through a single run.
    const hosttest::RunResult run = hosttest::RunHost(rig.Arguments(Quoted(rig.dir.File("stack.tif")) + raws));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("stack.tif: 3 pages corrected"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find('\r'), std::string::npos) << "progress only on a terminal";

    const std::vector<std::vector<uint16_t>> back = ReadPages(rig.dir.File("stack.corrected.tif"));
    // Fatal, because the loop below indexes the pages.
    ASSERT_EQ(back.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        // The offset template is 300 and the base 100; the same frame run on its own gives the same.
        std::vector<uint16_t> expected(n);
        for (size_t i = 0; i < n; ++i)
            expected[i] = static_cast<uint16_t>(pages[k].values[i] - 200);
        EXPECT_EQ(back[k], expected) << "page " << k + 1;
        EXPECT_EQ(FromBytes(testsupport::ReadFile(rig.dir.File("page" + std::to_string(k) + ".corrected.raw"))),
                  expected)
            << "raw run " << k + 1;
    }
}

TEST(CorrectCommand, ProgressPerPageOnATerminal)
{
    // script(1) runs a command on a pseudo-terminal. Where it is not installed the test is skipped
    // and not failed.
    if (std::system("command -v script >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no script(1) to give the program a terminal";
    CorrectRig rig;
    const size_t n = size_t{kWidth} * kHeight;
    WritePages(rig.dir.File("s.tif"),
               {Page{kWidth, kHeight, 16, PageValues(n, 500)}, Page{kWidth, kHeight, 16, PageValues(n, 900)}});
    const std::string command = "'" + std::string(FPDHOST_PATH) + "' " + rig.Arguments(Quoted(rig.dir.File("s.tif")));
    // The -c option takes the whole command as one string, so double quotes enclose the
    // single-quoted paths. With -e, script passes on the exit code of the command, which the check
    // below relies on, and /dev/null takes the typescript.
    const hosttest::RunResult run = hosttest::RunShell("script -qec \"" + command + "\" /dev/null");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // The leading carriage return rewrites the progress in place on the same terminal line.
    EXPECT_NE(run.output.find("\r      s.tif page: 2 of 2"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("s.tif: 2 pages corrected"), std::string::npos) << run.output;
}

TEST(CorrectCommand, AMissingOutputFolderIsMadeOrNamedBeforeAnythingIsCorrected)
{
    CorrectRig rig;
    const std::string frame = rig.Frame("a.raw", size_t{kWidth} * kHeight, 1000);
    // Neither folder exists yet, so the program has to create the parent as well.
    const std::filesystem::path deep = rig.dir.Path() / "new" / "deeper";
    hosttest::RunResult run = hosttest::RunHost(rig.Arguments("--out " + Quoted(deep.string()) + " " + Quoted(frame)));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // Each pixel was 1000, and 1000 - 300 + 100 is 800.
    EXPECT_EQ(FromBytes(testsupport::ReadFile((deep / "a.corrected.raw").string())),
              std::vector<uint16_t>(size_t{kWidth} * kHeight, 800));

    // A folder below a regular file cannot be made, whoever runs the test.
    testsupport::WriteFile(rig.dir.File("plain"), "a file");
    const std::filesystem::path blocked = rig.dir.Path() / "plain" / "out";
    run = hosttest::RunHost(rig.Arguments("--out " + Quoted(blocked.string()) + " " + Quoted(frame)));
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("cannot create the output folder " + blocked.string() + " ("), std::string::npos)
        << run.output;
    // A single line of output means that the run ended at the folder, with no report for the
    // frame.
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    EXPECT_EQ(run.output.find("corrected"), std::string::npos) << run.output;
}

TEST(CorrectCommand, AFailedWriteNamesThePathAndTheReason)
{
    CorrectRig rig;
    const std::string frame = rig.Frame("a.raw", size_t{kWidth} * kHeight, 1000);
    const std::string target = rig.dir.File("a.corrected.raw");
    // Declared outside the block so that the result can still be checked after the size limit has
    // gone out of scope.
    hosttest::RunResult run;
    {
        // Files cannot grow past 64 KiB: the delivery (306 KB) cannot be written, even by root.
        const testsupport::FileSizeLimit limit(64 * 1024);
        ASSERT_TRUE(limit.Ok());
        run = hosttest::RunHost(rig.Arguments("--mask 0x10000 " + Quoted(frame)));
    }
    EXPECT_EQ(run.exitCode, 1) << run.output;
    // The correction and its delivery are reported separately: the frame counts as corrected, yet
    // the run exits with 1 because the file was not written.
    EXPECT_NE(run.output.find("a.raw: corrected (applied 0x00010000) -> not written: cannot write " + target + " ("),
              std::string::npos)
        << run.output;
    // The system's own text for the error EFBIG.
    EXPECT_NE(run.output.find("File too large"), std::string::npos) << run.output;
    // The part that fitted under the limit must not stay behind, where it could be taken for a
    // complete frame.
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(CorrectCommand, ATiffFrameComesBackAsATiffThatReadsBackBitIdentical)
{
    CorrectRig rig;
    fpdhost::TiffFrame frame{kWidth, kHeight, std::vector<uint16_t>(size_t{kWidth * kHeight})};
    // Values run from 400 to 40399, so taking 200 off neither drops below zero nor leaves 16 bits.
    for (size_t i = 0; i < frame.pixels.size(); ++i)
        frame.pixels[i] = static_cast<uint16_t>(400 + (i * 7919) % 40000);
    std::string error;
    ASSERT_TRUE(fpdhost::WriteTiff16(rig.dir.File("b.tiff"), frame, &error)) << error;
    std::filesystem::create_directory(rig.dir.Path() / "out");
    const hosttest::RunResult run =
        hosttest::RunHost(rig.Arguments("--out " + Quoted(rig.dir.File("out")) + " " + Quoted(rig.dir.File("b.tiff"))));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The offset template is 300 everywhere and calib.ini's base 100: each pixel comes back 200 lower.
    std::vector<uint16_t> expected(frame.pixels.size());
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i] = static_cast<uint16_t>(frame.pixels[i] - 200);

    // The input ends in .tiff, but the delivery file is named .tif.
    TIFF* tiff = TIFFOpen(rig.dir.File("out/b.corrected.tif").c_str(), "r");
    ASSERT_NE(tiff, nullptr) << run.output;
    // TIFFGetField writes through plain pointers, so each variable needs the type libtiff uses for
    // its tag: 32 bits for the sizes and 16 for the depth.
    uint32_t w = 0, h = 0;
    uint16_t bits = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    // The sizes are fatal because the rows are read below into a buffer laid out for kWidth x
    // kHeight.
    ASSERT_EQ(w, uint32_t{kWidth});
    ASSERT_EQ(h, uint32_t{kHeight});
    EXPECT_EQ(bits, 16);
    std::vector<uint16_t> back(expected.size());
    for (uint32_t y = 0; y < h; ++y)
        ASSERT_EQ(TIFFReadScanline(tiff, back.data() + size_t{y} * kWidth, y, 0), 1);
    TIFFClose(tiff);
    EXPECT_EQ(back, expected);
}

TEST(CorrectCommand, BadInputIsNamedInOneLineAndChangesNothing)
{
    CorrectRig rig;
    // The right size but the wrong depth, so only the pixel type can be the reason for refusing
    // it.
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
    // Closing also writes the directory of this single page, so no TIFFWriteDirectory is needed.
    TIFFClose(grey8);
    std::string error;
    ASSERT_TRUE(fpdhost::WriteTiff16(rig.dir.File("small.tif"),
                                     fpdhost::TiffFrame{10, 10, std::vector<uint16_t>(100, 5)}, &error));
    const size_t n = size_t{kWidth} * kHeight;
    // The odd page stands behind good ones here and in the next file, so the whole stack has to be
    // checked before its first page is corrected.
    WritePages(rig.dir.File("mixed-size.tif"),
               {Page{kWidth, kHeight, 16, PageValues(n, 500)}, Page{10, 10, 16, std::vector<uint16_t>(100, 5)},
                Page{kWidth, kHeight, 16, PageValues(n, 500)}});
    WritePages(rig.dir.File("mixed-type.tif"),
               {Page{kWidth, kHeight, 16, PageValues(n, 500)}, Page{kWidth, kHeight, 16, PageValues(n, 600)},
                Page{kWidth, kHeight, 8, std::vector<uint16_t>(n, 7)}});
    testsupport::TempDir empty;

    struct Case {
        std::string arguments;
        std::string says;
    };
    // Pages are counted from one in the messages. The last two cases pass small.tif, whose size is
    // wrong as well, so they also require the work directory to be judged before the frame.
    const Case cases[] = {
        {rig.Arguments(Quoted(rig.dir.File("grey8.tif"))), "grey8.tif: not a 16-bit greyscale TIFF"},
        {rig.Arguments(Quoted(rig.dir.File("small.tif"))), "small.tif: TIFF of 10x10"},
        {rig.Arguments(Quoted(rig.dir.File("mixed-size.tif"))),
         "mixed-size.tif: page 2 of 3: TIFF of 10x10, the first page is 2252x68"},
        {rig.Arguments(Quoted(rig.dir.File("mixed-type.tif"))),
         "mixed-type.tif: page 3 of 3: not a 16-bit greyscale TIFF (1 sample(s) of 8 bits)"},
        {"correct --workdir " + Quoted(rig.dir.File("nowhere")) + " " + Quoted(rig.dir.File("small.tif")),
         "does not exist"},
        {"correct --workdir " + Quoted(empty.Str()) + " " + Quoted(rig.dir.File("small.tif")), "holds no template"},
    };
    // Taken after all the inputs are written, so that any difference later comes from the program.
    const auto before = Snapshot(rig.dir.Path());
    for (const Case& c : cases) {
        const hosttest::RunResult run = hosttest::RunHost(c.arguments);
        EXPECT_EQ(run.exitCode, 1) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.arguments << "\n" << run.output;
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    }
    // Covers all six runs at once: no log, no delivery file and no changed input.
    EXPECT_EQ(Snapshot(rig.dir.Path()), before);
    // This directory lies outside the snapshot and needs its own check.
    EXPECT_TRUE(std::filesystem::is_empty(empty.Path()));
}

} // namespace
