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

// Reads every page (image directory) of a file, in order: a frame sequence. Every page must be a
// 16-bit greyscale image of the first page's size; false with a one-line reason naming the first
// page that is not (pages counted from 1).
bool ReadTiff16Pages(const std::string& path, std::vector<TiffFrame>* pages, std::string* error);

// Writes one uncompressed 16-bit greyscale image; the file is replaced only when written whole.
bool WriteTiff16(const std::string& path, const TiffFrame& frame, std::string* error);
// Writes the frames as the pages of one file, in order, under the same rule.
bool WriteTiff16Pages(const std::string& path, const std::vector<TiffFrame>& pages, std::string* error);

} // namespace fpdhost
