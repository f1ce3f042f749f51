// PNG writing through libpng into a replace-on-success file.
#include "host/PngFile.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>

#include "platform/AtomicFile.h"

namespace fpdhost {

namespace {

// Lives in EncodePng's frame and is handed to libpng as its error pointer, so OnPngError can leave
// the message where EncodePng finds it after the jump.
struct PngErrors {
    std::string message;
};

// libpng does not allow an error handler to return, so this one stores the text first and then
// jumps to the setjmp in EncodePng.
void OnPngError(png_structp png, png_const_charp message)
{
    auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
    errors->message = message != nullptr ? message : "libpng error";
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// Runs libpng on an open stream; false with the library's message on failure.
bool EncodePng(std::FILE* file, int32_t width, int32_t height, int32_t channels, const std::vector<uint8_t>& pixels,
               std::string* message)
{
    PngErrors errors;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, OnPngError, OnPngWarning);
    if (png == nullptr) {
        *message = "libpng cannot start";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        *message = "libpng cannot start";
        return false;
    }
    // The row pointers refer straight into `pixels`, without a copy. The vector is built before
    // setjmp, so a jump back skips no destructor. With 100 RGB pixels per row, row 2 starts at
    // byte 600.
    std::vector<png_const_bytep> rows(static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y)
        rows[static_cast<size_t>(y)] =
            pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * static_cast<size_t>(channels);
    // Returns 0 when the jump point is set, and non-zero when OnPngError jumps here from one of
    // the libpng calls below.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        *message = errors.message;
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, const_cast<png_bytepp>(rows.data()));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

bool WritePng(const std::string& path, int32_t width, int32_t height, int32_t channels,
              const std::vector<uint8_t>& pixels, std::string* error)
{
    // EncodePng derives its row pointers from these numbers without checking them, so the buffer
    // must match them exactly.
    if (width < 1 || height < 1 || (channels != 1 && channels != 3) ||
        pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(channels)) {
        *error = "bad picture size";
        return false;
    }
    std::string message;
    const bool written = platform::WriteFileAtomically(
        path, [&](std::FILE* file) { return EncodePng(file, width, height, channels, pixels, &message); });
    // An empty message means the encoder reported nothing, so the reason names the path instead.
    if (!written)
        *error = message.empty() ? "cannot write " + path : message;
    return written;
}

std::vector<uint8_t> WindowTo8Bit(const std::vector<float>& values, double low, double high)
{
    std::vector<uint8_t> out(values.size());
    // The lower bound avoids a division by zero when high is not above low.
    const double span = std::max(high - low, 1e-9);
    for (size_t i = 0; i < values.size(); ++i) {
        // With a window of -8 to 8, the value 0 gives t = 0.5, and 127.5 rounds to 128, the
        // mid-grey.
        const double t = (static_cast<double>(values[i]) - low) / span;
        out[i] = static_cast<uint8_t>(std::clamp(std::lround(t * 255.0), 0l, 255l));
    }
    return out;
}

void PercentileWindow(const std::vector<float>& values, double lowFraction, double highFraction, double* low,
                      double* high)
{
    if (values.empty()) {
        *low = 0.0;
        *high = 1.0;
        return;
    }
    // nth_element reorders its input, so the picking works on a copy.
    std::vector<float> sorted(values);
    auto pick = [&](double fraction) {
        // For 1001 values, 0.005 picks index 5 and 0.995 index 995. The second pick may start from
        // the order the first one left.
        const size_t k = std::min(sorted.size() - 1, static_cast<size_t>(fraction * (sorted.size() - 1)));
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(k), sorted.end());
        return static_cast<double>(sorted[k]);
    };
    *low = pick(lowFraction);
    *high = std::max(pick(highFraction), *low + 1.0);
}

} // namespace fpdhost
