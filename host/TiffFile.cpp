// TIFF reading and writing through libtiff; the library's messages are kept for the caller.
#include "host/TiffFile.h"

#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/AtomicFile.h"

namespace fpdhost {

namespace {

// The libtiff error handler receives no pointer of the caller's, so the text passes through this
// variable, one per thread. It is cleared before each open, so that an earlier failure is not
// given as the reason for a new one.
thread_local std::string lastTiffMessage;

// Each message replaces the one before, so the last error is the one reported. Text beyond 511
// characters is cut off.
void KeepTiffMessage(const char* module, const char* format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    lastTiffMessage = (module != nullptr ? std::string(module) + ": " : std::string()) + text;
}

void DropTiffWarning(const char*, const char*, va_list) {}

// libtiff prints to standard error unless told otherwise; its errors become the reasons given here.
void QuietTiff()
{
    // These handlers apply to the whole process, not to one file. Setting them before each open
    // puts them back if other code has changed them.
    TIFFSetErrorHandler(KeepTiffMessage);
    TIFFSetWarningHandler(DropTiffWarning);
}

// Lets TiffHandle close the file on every return path; unique_ptr does not call it for a null
// handle.
struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// Expects ReadPage to have checked the 16-bit single-sample layout, set the sizes and allocated
// `pixels`.
bool ReadStrips(TIFF* tiff, TiffFrame* frame)
{
    // The scanline size is in bytes. A row of 1000 pixels has 2000 bytes and gets 1001 values; the
    // extra one covers an odd byte count.
    std::vector<uint16_t> line(static_cast<size_t>(TIFFScanlineSize(tiff) / 2 + 1));
    for (int32_t y = 0; y < frame->height; ++y) {
        if (TIFFReadScanline(tiff, line.data(), static_cast<uint32_t>(y), 0) < 0)
            return false;
        std::copy(line.begin(), line.begin() + frame->width,
                  frame->pixels.begin() + static_cast<std::ptrdiff_t>(y) * frame->width);
    }
    return true;
}

// Has the same preconditions as ReadStrips, but copies block by block, since a tiled file cannot
// be read by scanline.
bool ReadTiles(TIFF* tiff, TiffFrame* frame)
{
    uint32_t tileWidth = 0;
    uint32_t tileHeight = 0;
    // A tile size of zero would keep the loops below from ever advancing.
    if (TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth) != 1 ||
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight) != 1 || tileWidth == 0 || tileHeight == 0)
        return false;
    // libtiff delivers whole tiles, even where they reach past the image, so the buffer has the
    // full tile size.
    std::vector<uint16_t> tile(static_cast<size_t>(tileWidth) * tileHeight);
    const auto width = static_cast<uint32_t>(frame->width);
    const auto height = static_cast<uint32_t>(frame->height);
    for (uint32_t ty = 0; ty < height; ty += tileHeight) {
        for (uint32_t tx = 0; tx < width; tx += tileWidth) {
            if (TIFFReadTile(tiff, tile.data(), tx, ty, 0, 0) < 0)
                return false;
            // Cuts off the part of a tile beyond the right and bottom edges. In an image 1000 wide
            // with tiles of 256, the last tile starts at 768 and gives 232 columns.
            for (uint32_t y = ty; y < std::min(ty + tileHeight, height); ++y)
                for (uint32_t x = tx; x < std::min(tx + tileWidth, width); ++x)
                    frame->pixels[static_cast<size_t>(y) * width + x] =
                        tile[static_cast<size_t>(y - ty) * tileWidth + (x - tx)];
        }
    }
    return true;
}

// A growing in-memory file for libtiff's client interface.
struct MemoryFile {
    // The file's contents, which WriteTiff16Pages stores on disk once libtiff has closed its
    // handle.
    std::vector<unsigned char> bytes;
    uint64_t position = 0;

    // The handle is the address given to TIFFClientOpen, so the MemoryFile must stay in place
    // until TIFFClose.
    static MemoryFile& Of(thandle_t handle) { return *static_cast<MemoryFile*>(handle); }
    static tmsize_t Read(thandle_t handle, void* data, tmsize_t size)
    {
        MemoryFile& f = Of(handle);
        if (size <= 0 || f.position >= f.bytes.size())
            return 0;
        // Near the end only the remaining bytes are delivered, and the smaller count tells libtiff
        // so.
        const auto n = std::min<uint64_t>(static_cast<uint64_t>(size), f.bytes.size() - f.position);
        std::memcpy(data, f.bytes.data() + f.position, n);
        f.position += n;
        return static_cast<tmsize_t>(n);
    }
    static tmsize_t Write(thandle_t handle, void* data, tmsize_t size)
    {
        MemoryFile& f = Of(handle);
        if (size <= 0)
            return 0;
        // Writing inside the existing bytes overwrites them and keeps the size, as happens when
        // libtiff goes back to link pages. Only a write past the end grows the file: 20 bytes at
        // position 90 of 100 make it 110. A gap left by a seek is filled with zeros.
        const uint64_t end = f.position + static_cast<uint64_t>(size);
        if (end > f.bytes.size())
            f.bytes.resize(end);
        std::memcpy(f.bytes.data() + f.position, data, static_cast<size_t>(size));
        f.position = end;
        return size;
    }
    static toff_t Seek(thandle_t handle, toff_t offset, int whence)
    {
        MemoryFile& f = Of(handle);
        // The offset is unsigned, so a negative one arrives as a huge number, and the wrapping
        // addition still ends at the right place. Seeking alone does not grow the file.
        const uint64_t base = whence == SEEK_CUR ? f.position : whence == SEEK_END ? f.bytes.size() : 0;
        f.position = base + offset;
        return f.position;
    }
    // Nothing is released here, because the bytes are still needed after TIFFClose.
    static int Close(thandle_t) { return 0; }
    static toff_t Size(thandle_t handle) { return Of(handle).bytes.size(); }
    // Returning 0 declines memory mapping, so libtiff goes through Read instead.
    static int Map(thandle_t, void**, toff_t*) { return 0; }
    static void Unmap(thandle_t, void*, toff_t) {}
};

} // namespace

// Judges by the name alone, without opening the file: "scan.TIF" passes, and a name without a dot
// does not.
bool IsTiffPath(const std::string& path)
{
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos)
        return false;
    std::string extension = path.substr(dot + 1);
    // The lambda takes unsigned char because tolower is undefined for negative values, which plain
    // char can hold.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == "tif" || extension == "tiff";
}

namespace {

// The current page of an open file: checks its layout and reads its pixels.
bool ReadPage(TIFF* tiff, TiffFrame* frame, std::string* error)
{
    // A missing size tag leaves its 0 in place, and the size check below then rejects the page.
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bits = 0;
    uint16_t samples = 1;
    uint16_t format = SAMPLEFORMAT_UINT;
    uint16_t photometric = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    // The defaulted calls supply the standard's value for a missing tag, so a file that does not
    // state its sample format counts as unsigned. Photometric has no such default, hence the
    // separate presence flag.
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    const bool havePhotometric = TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) == 1;
    // Pixels are passed on unconverted, so only layouts that need no conversion are taken. A page
    // where 0 means white is refused, as its values would read inverted.
    if (bits != 16 || samples != 1 || format != SAMPLEFORMAT_UINT || !havePhotometric ||
        photometric != PHOTOMETRIC_MINISBLACK) {
        *error = "not a 16-bit greyscale TIFF (" + std::to_string(samples) + " sample(s) of " + std::to_string(bits) +
                 " bits)";
        return false;
    }
    // The limit also keeps both sizes within int32_t for the casts below.
    if (width == 0 || height == 0 || width > 65535 || height > 65535) {
        *error = "TIFF of " + std::to_string(width) + "x" + std::to_string(height) + " pixels";
        return false;
    }
    // From here on the frame is being changed, so a failed read leaves it with the new size and
    // only part of the pixels.
    frame->width = static_cast<int32_t>(width);
    frame->height = static_cast<int32_t>(height);
    frame->pixels.assign(static_cast<size_t>(width) * height, 0);
    const bool read = TIFFIsTiled(tiff) ? ReadTiles(tiff, frame) : ReadStrips(tiff, frame);
    if (!read) {
        *error =
            "cannot read the TIFF pixels" + (lastTiffMessage.empty() ? std::string() : " (" + lastTiffMessage + ")");
        return false;
    }
    return true;
}

// Returns an empty handle with `error` set when the file does not open; otherwise the first page
// is current.
TiffHandle OpenForReading(const std::string& path, std::string* error)
{
    QuietTiff();
    lastTiffMessage.clear();
    TiffHandle tiff(TIFFOpen(path.c_str(), "r"));
    if (!tiff)
        *error = "not a readable TIFF file" + (lastTiffMessage.empty() ? std::string() : " (" + lastTiffMessage + ")");
    return tiff;
}

// One page of an open file being written.
bool WritePage(TIFF* tiff, const TiffFrame& frame, size_t page, size_t pages)
{
    // The tags describing the layout must be set before the first scanline is written.
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(frame.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(frame.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // The default strip size is worked out from the row size, so width, bits and samples have to
    // be set before this.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    // A single-page file carries no page tags. Page numbers count from 0, so three pages are
    // numbered 0 to 2.
    if (pages > 1) {
        TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tiff, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(page), static_cast<uint16_t>(pages));
    }
    bool ok = true;
    // TIFFWriteScanline takes a non-const buffer and may alter it, so each row goes through a copy
    // and the caller's frame stays as it was.
    std::vector<uint16_t> line(static_cast<size_t>(frame.width));
    for (int32_t y = 0; y < frame.height && ok; ++y) {
        std::copy_n(frame.pixels.begin() + static_cast<std::ptrdiff_t>(y) * frame.width, frame.width, line.begin());
        ok = TIFFWriteScanline(tiff, line.data(), static_cast<uint32_t>(y), 0) == 1;
    }
    // Writing the directory completes this page and lets the next call begin a new one. It is
    // skipped when a row has failed.
    return ok && TIFFWriteDirectory(tiff) == 1;
}

} // namespace

// Reads the first page only; further pages are ignored without an error.
bool ReadTiff16(const std::string& path, TiffFrame* frame, std::string* error)
{
    TiffHandle tiff = OpenForReading(path, error);
    return tiff && ReadPage(tiff.get(), frame, error);
}

bool ReadTiff16Pages(const std::string& path, std::vector<TiffFrame>* pages, std::string* error)
{
    pages->clear();
    TiffHandle tiff = OpenForReading(path, error);
    if (!tiff)
        return false;
    const size_t count = TIFFNumberOfDirectories(tiff.get());
    // Opening has already loaded the first page, so the body runs once before TIFFReadDirectory
    // moves on.
    do {
        TiffFrame frame;
        std::string problem;
        // The prefix, such as "page 2 of 5: ", appears only for files with several pages.
        const std::string page =
            count > 1 ? "page " + std::to_string(pages->size() + 1) + " of " + std::to_string(count) + ": "
                      : std::string();
        if (!ReadPage(tiff.get(), &frame, &problem)) {
            *error = page + problem;
            // Pages read before the failing one stay in `pages`, so the caller must go by the
            // return value.
            return false;
        }
        // All pages must have the size of the first; the first page itself has nothing to be
        // compared with.
        if (!pages->empty() && (frame.width != pages->front().width || frame.height != pages->front().height)) {
            *error = page + "TIFF of " + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                     ", the first page is " + std::to_string(pages->front().width) + "x" +
                     std::to_string(pages->front().height);
            return false;
        }
        pages->push_back(std::move(frame));
    } while (TIFFReadDirectory(tiff.get()) == 1);
    return true;
}

bool WriteTiff16(const std::string& path, const TiffFrame& frame, std::string* error)
{
    return WriteTiff16Pages(path, std::vector<TiffFrame>{frame}, error);
}

bool WriteTiff16Pages(const std::string& path, const std::vector<TiffFrame>& pages, std::string* error)
{
    // WritePage copies rows without checking bounds, so every frame is checked before anything is
    // written.
    for (const TiffFrame& frame : pages) {
        if (frame.width < 1 || frame.height < 1 ||
            frame.pixels.size() != static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height)) {
            *error = "bad frame size";
            return false;
        }
    }
    // The page number tag holds 16-bit values, which sets the upper limit.
    if (pages.empty() || pages.size() > 65535) {
        *error = "a TIFF file holds 1 to 65535 pages, not " + std::to_string(pages.size());
        return false;
    }
    QuietTiff();
    lastTiffMessage.clear();
    // libtiff reads back what it wrote to link the pages, so the file is made in memory first.
    MemoryFile memory;
    // The path serves here only as a name for messages; all data goes to `memory` through the
    // callbacks.
    TIFF* tiff = TIFFClientOpen(path.c_str(), "w", &memory, MemoryFile::Read, MemoryFile::Write, MemoryFile::Seek,
                                MemoryFile::Close, MemoryFile::Size, MemoryFile::Map, MemoryFile::Unmap);
    if (tiff == nullptr) {
        *error = "cannot write " + path + (lastTiffMessage.empty() ? std::string() : " (" + lastTiffMessage + ")");
        return false;
    }
    bool made = true;
    for (size_t k = 0; k < pages.size() && made; ++k)
        made = WritePage(tiff, pages[k], k, pages.size());
    // The flush stands first in the expression so that it runs even after a failed page. TIFFClose
    // returns no result, so a late write error has to be caught here. The handle is closed before
    // `memory` is used, as closing can still write.
    made = TIFFFlush(tiff) == 1 && made;
    TIFFClose(tiff);
    if (!made) {
        *error = "cannot write " + path + (lastTiffMessage.empty() ? std::string() : " (" + lastTiffMessage + ")");
        return false;
    }
    // Cleared so that a non-zero value afterwards comes from this write and not from an earlier
    // call.
    errno = 0;
    const bool written = platform::WriteFileAtomically(path, memory.bytes.data(), memory.bytes.size());
    if (!written) {
        // Saved at once, because building the message could change errno. A libtiff message takes
        // precedence over the system's reason, and without either only the path is named.
        const int cause = errno;
        *error = "cannot write " + path +
                 (!lastTiffMessage.empty() ? " (" + lastTiffMessage + ")"
                  : cause != 0             ? " (" + std::string(std::strerror(cause)) + ")"
                                           : std::string());
    }
    return written;
}

} // namespace fpdhost
