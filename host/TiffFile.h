#pragma once
// 16-bit greyscale TIFF frames through libtiff, for hosts that bring their own frames.
#include <cstdint>
#include <string>
#include <vector>

namespace fpdhost {

struct TiffFrame {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint16_t> pixels; // rows one after another
};

// True for a path ending in .tif or .tiff (any letter case).
bool IsTiffPath(const std::string& path);

// Reads the first image of the file; it must be one 16-bit unsigned greyscale sample per pixel
// (black is zero). false with a one-line reason otherwise.
bool ReadTiff16(const std::string& path, TiffFrame* frame, std::string* error);

// Writes one uncompressed 16-bit greyscale image; the file is replaced only when written whole.
bool WriteTiff16(const std::string& path, const TiffFrame& frame, std::string* error);

} // namespace fpdhost
