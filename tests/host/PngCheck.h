/*
 * Decodes a whole PNG into memory and hands the outcome back by value, so a test can look at plain
 * fields. A failed open, a wrong signature or an error raised inside libpng leaves valid false
 * with a reason in error; valid turns true only after the last row is copied.
 */
#pragma once
// Reads a PNG file back with libpng, the check that a picture is a valid PNG.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

namespace hosttest {

struct PngPicture {
    bool valid = false;
    std::string error;
    uint32_t width = 0;
    uint32_t height = 0;
    int channels = 0;
    std::vector<uint8_t> pixels;
};

inline PngPicture ReadPng(const std::string& path)
{
    PngPicture picture;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        picture.error = "cannot open " + path;
        return picture;
    }
    png_byte signature[8] = {};
    if (std::fread(signature, 1, 8, file) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
        std::fclose(file);
        picture.error = "no PNG signature";
        return picture;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error handler given, libpng jumps back here on a fatal error, so the cleanup for the
    // calls below stands in this branch.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        picture.valid = false;
        picture.error = "libpng refused the file";
        return picture;
    }
    png_init_io(png, file);
    // The signature check has already consumed 8 bytes, and libpng must be told or it would look
    // for them again.
    png_set_sig_bytes(png, 8);
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    picture.width = png_get_image_width(png, info);
    picture.height = png_get_image_height(png, info);
    picture.channels = png_get_channels(png, info);
    png_bytepp rows = png_get_rows(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    for (uint32_t y = 0; y < picture.height; ++y)
        picture.pixels.insert(picture.pixels.end(), rows[y], rows[y] + rowBytes);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    picture.valid = true;
    return picture;
}

} // namespace hosttest
