#pragma once
// 8-bit PNG pictures (greyscale or RGB) through libpng, and the windowing that turns 16-bit or signed
// values into a readable 8-bit range.
#include <cstdint>
#include <string>
#include <vector>

namespace fpdhost {

// Writes width x height pixels of `channels` bytes each (1 grey, 3 RGB), rows one after another. The
// file is replaced only when written whole; false with a reason otherwise.
bool WritePng(const std::string& path, int32_t width, int32_t height, int32_t channels,
              const std::vector<uint8_t>& pixels, std::string* error);

// Maps [low, high] linearly onto 0 .. 255, values outside clamped.
std::vector<uint8_t> WindowTo8Bit(const std::vector<float>& values, double low, double high);

// The window of the values between two fractions of their sorted order (for example 0.005 and 0.995),
// widened to at least one grey level.
void PercentileWindow(const std::vector<float>& values, double lowFraction, double highFraction, double* low,
                      double* high);

} // namespace fpdhost
