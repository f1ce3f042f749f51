// PNG pictures and 16-bit TIFF frames: what is written reads back through the libraries themselves.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <cstdio>

#include "host/PngFile.h"
#include "host/TiffFile.h"
#include "tests/host/PngCheck.h"
#include "tests/support/TempDir.h"

namespace {

using fpdhost::TiffFrame;

// Fills a frame with a fixed pattern that a test can rebuild without a seed. The index is
// multiplied first and then shifted, and the cast keeps the low 16 bits: pixel 0 is 0, and pixel 1
// is 2654435761 >> 7 = 20737779, stored as 28403. Neighbours differ widely, so swapped bytes show
// up.
TiffFrame Ramp(int32_t width, int32_t height)
{
    TiffFrame f{width, height, std::vector<uint16_t>(static_cast<size_t>(width) * static_cast<size_t>(height))};
    for (size_t i = 0; i < f.pixels.size(); ++i)
        f.pixels[i] = static_cast<uint16_t>(i * 2654435761u >> 7); // every bit pattern, both bytes
    return f;
}

// Writes a TIFF of another kind with libtiff directly.
void WriteForeignTiff(const std::string& path, uint16_t bits, uint16_t samples, uint16_t photometric)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 8u);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 4u);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // One row of 8 pixels in bytes: RGB at 16 bits needs 8 * 3 * 16 / 8 = 48, grey at 8 bits needs
    // 8. The contiguous layout keeps the samples of a pixel together, so one scanline call per row
    // covers the channels.
    std::vector<uint8_t> line(8u * samples * bits / 8, 0x5A);
    for (uint32_t y = 0; y < 4; ++y)
        TIFFWriteScanline(tiff, line.data(), y, 0);
    TIFFClose(tiff);
}

// Checks writer and reader apart: libtiff decodes the written file first, so an error that
// WriteTiff16 and ReadTiff16 share could not cancel itself out. Width and height differ, which
// exposes swapped dimensions.
TEST(TiffFile, WrittenFrameReadsBackBitIdenticalThroughLibtiff)
{
    testsupport::TempDir dir;
    const TiffFrame frame = Ramp(37, 21);
    std::string error;
    ASSERT_TRUE(fpdhost::WriteTiff16(dir.File("f.tif"), frame, &error)) << error;

    // libtiff itself, not the reader under test.
    TIFF* tiff = TIFFOpen(dir.File("f.tif").c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    // TIFFGetField is variadic and stores through the pointers unchecked, so these types must
    // match the tags: 32 bits for the sizes, 16 bits for the others.
    uint32_t w = 0, h = 0;
    uint16_t bits = 0, samples = 0, photometric = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    EXPECT_EQ(w, 37u);
    EXPECT_EQ(h, 21u);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(samples, 1);
    EXPECT_EQ(photometric, PHOTOMETRIC_MINISBLACK);
    std::vector<uint16_t> back(37u * 21u);
    for (uint32_t y = 0; y < 21; ++y)
        ASSERT_EQ(TIFFReadScanline(tiff, back.data() + y * 37u, y, 0), 1);
    TIFFClose(tiff);
    EXPECT_EQ(back, frame.pixels);

    TiffFrame read;
    ASSERT_TRUE(fpdhost::ReadTiff16(dir.File("f.tif"), &read, &error)) << error;
    EXPECT_EQ(read.width, 37);
    EXPECT_EQ(read.height, 21);
    EXPECT_EQ(read.pixels, frame.pixels);
}

// Each foreign file departs from the accepted form in a different way: sample depth, sample count
// with its colour model, or the direction of the grey scale. The message is checked too, because a
// refusal for some other reason would also return false.
TEST(TiffFile, RefusesWhatIsNotOne16BitGreySample)
{
    testsupport::TempDir dir;
    struct Case {
        const char* name;
        uint16_t bits, samples, photometric;
    };
    const Case cases[] = {
        {"grey8.tif", 8, 1, PHOTOMETRIC_MINISBLACK},
        {"rgb16.tif", 16, 3, PHOTOMETRIC_RGB},
        {"inverted16.tif", 16, 1, PHOTOMETRIC_MINISWHITE},
    };
    for (const Case& c : cases) {
        WriteForeignTiff(dir.File(c.name), c.bits, c.samples, c.photometric);
        TiffFrame frame;
        std::string error;
        EXPECT_FALSE(fpdhost::ReadTiff16(dir.File(c.name), &frame, &error)) << c.name;
        EXPECT_NE(error.find("not a 16-bit greyscale TIFF"), std::string::npos) << c.name << ": " << error;
    }
    testsupport::WriteFile(dir.File("text.tif"), "not a tiff at all");
    TiffFrame frame;
    std::string error;
    EXPECT_FALSE(fpdhost::ReadTiff16(dir.File("text.tif"), &frame, &error));
    EXPECT_NE(error.find("not a readable TIFF"), std::string::npos) << error;
}

TEST(TiffFile, TiledPagesReadTileByTileIntoTheirPlaces)
{
    // 40 x 50 in tiles of 16 x 32 (wide and short, so a transposed tile lands elsewhere), with
    // partial tiles at the right and the bottom; every pixel tells its own place.
    testsupport::TempDir dir;
    constexpr uint32_t kW = 40, kH = 50, kTileW = 16, kTileH = 32;
    // The largest value is 1000 * 49 + 39 = 49039, so it fits 16 bits and stays below the 0xFFFF
    // padding; x stays under 1000, so no two pixels share a value.
    auto value = [](uint32_t x, uint32_t y) { return static_cast<uint16_t>(1000 * y + x); };
    TIFF* tiff = TIFFOpen(dir.File("tiled.tif").c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kW);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kH);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, kTileW);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, kTileH);
    std::vector<uint16_t> tile(kTileW * kTileH);
    // Tile origins are x = 0, 16, 32 and y = 0, 32, six tiles in all. The last column of tiles
    // holds 8 real pixels across and the last row 18 down; the rest of those tiles is 0xFFFF,
    // which the reader must drop.
    for (uint32_t ty = 0; ty < kH; ty += kTileH) {
        for (uint32_t tx = 0; tx < kW; tx += kTileW) {
            for (uint32_t y = 0; y < kTileH; ++y)
                for (uint32_t x = 0; x < kTileW; ++x)
                    tile[y * kTileW + x] = tx + x < kW && ty + y < kH ? value(tx + x, ty + y) : 0xFFFF;
            ASSERT_GT(TIFFWriteTile(tiff, tile.data(), tx, ty, 0, 0), 0);
        }
    }
    TIFFClose(tiff);

    TiffFrame frame;
    std::string error;
    ASSERT_TRUE(fpdhost::ReadTiff16(dir.File("tiled.tif"), &frame, &error)) << error;
    ASSERT_EQ(frame.width, 40);
    ASSERT_EQ(frame.height, 50);
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x)
            ASSERT_EQ(frame.pixels[y * kW + x], value(x, y)) << "(" << x << "," << y << ")";
}

TEST(TiffFile, AFailedWriteLeavesTheOldFile)
{
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.File("old.tif"), "old content");
    std::string error;
    // A 4 x 4 frame needs 16 pixels and gets 15, so the write must fail without touching the file
    // already there.
    EXPECT_FALSE(fpdhost::WriteTiff16(dir.File("old.tif"), TiffFrame{4, 4, std::vector<uint16_t>(15)}, &error));
    EXPECT_EQ(testsupport::ReadFile(dir.File("old.tif")), "old content");
    EXPECT_FALSE(fpdhost::WriteTiff16(dir.File("missing/new.tif"), Ramp(4, 4), &error));
}

TEST(PngFile, GreyAndColourPicturesReadBackThroughLibpng)
{
    testsupport::TempDir dir;
    std::string error;
    std::vector<uint8_t> grey(30 * 20);
    // The cast wraps at 256, so pixel 256 is 0 again; with 30 pixels to a row, no two of the 20
    // rows are equal.
    for (size_t i = 0; i < grey.size(); ++i)
        grey[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(fpdhost::WritePng(dir.File("g.png"), 30, 20, 1, grey, &error)) << error;
    ASSERT_TRUE(fpdhost::WritePng(dir.File("c.png"), 30, 20, 3, std::vector<uint8_t>(30 * 20 * 3, 9), &error));
    const hosttest::PngPicture g = hosttest::ReadPng(dir.File("g.png"));
    ASSERT_TRUE(g.valid) << g.error;
    EXPECT_EQ(g.width, 30u);
    EXPECT_EQ(g.height, 20u);
    EXPECT_EQ(g.pixels, grey);
    const hosttest::PngPicture c = hosttest::ReadPng(dir.File("c.png"));
    ASSERT_TRUE(c.valid) << c.error;
    EXPECT_EQ(c.channels, 3);
    EXPECT_FALSE(fpdhost::WritePng(dir.File("bad.png"), 30, 20, 1, std::vector<uint8_t>(5), &error));
}

TEST(PngFile, WindowsClampAndSpreadTheRange)
{
    const std::vector<float> values = {-5, 0, 50, 100, 200};
    // Values outside 0 to 100 clamp to the ends; 50 maps to 127.5 and rounds up to 128.
    EXPECT_EQ(fpdhost::WindowTo8Bit(values, 0, 100), (std::vector<uint8_t>{0, 0, 128, 255, 255}));
    // With 1001 values from 0 to 1000, a value equals its own index, so the fractions 0.01 and
    // 0.99 of the span land exactly on 10 and 990.
    std::vector<float> ramp(1001);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float>(i);
    double low = 0, high = 0;
    fpdhost::PercentileWindow(ramp, 0.01, 0.99, &low, &high);
    EXPECT_EQ(low, 10.0);
    EXPECT_EQ(high, 990.0);
    fpdhost::PercentileWindow(std::vector<float>(10, 7.0f), 0.0, 1.0, &low, &high);
    EXPECT_EQ(high, low + 1.0); // a flat picture still gets a window
}

} // namespace
