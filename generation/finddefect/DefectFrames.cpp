/*
 * Loads the light and dark frame of one index into caller-owned buffers, and writes u16 buffers to
 * disk. LoadFindDefectFrames checks the arguments, then takes either one frames file holding both
 * images or a separate raw file for each. For raw files the byte size alone decides the layout:
 * full frames are read directly, inner frames are placed row by row in a zeroed frame and can be
 * dumped through SaveU16Buffer. Errors return at once, so one buffer may be filled while the other
 * is untouched.
 */
#include "generation/finddefect/DefectFrames.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/AtomicFile.h"
#include "platform/Text.h"
#include "settings/Utilities.h"
#include "templates/TemplateFiles.h"

namespace finddefect {

namespace {

// Closes the file on every return path. unique_ptr does not call it for null, so a failed fopen
// needs no special handling.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Frame size and margins in pixels. The sizes are computed in 64 bits so that large dimensions do
// not overflow before they are compared with a file size.
struct Geometry {
    int32_t width, height, left, top, right, bottom;

    int64_t FullBytes() const { return int64_t{width} * height * 2; }
    int64_t InnerWidth() const { return int64_t{width} - left - right; }
    int64_t InnerHeight() const { return int64_t{height} - top - bottom; }
    // Negative margins are refused because they would make the inner area larger than the frame
    // and place rows outside the buffer.
    bool InnerValid() const
    {
        return left >= 0 && top >= 0 && right >= 0 && bottom >= 0 && InnerWidth() >= 1 && InnerHeight() >= 1;
    }
};

// Reads one raw frame of the full or the inner size into out.
int32_t LoadRawFrame(uint16_t* out, const Geometry& g, const std::wstring& directory, const wchar_t* word,
                     int32_t index, bool dumpResized)
{
    const std::wstring number = std::to_wstring(index) + L".raw";
    File file(std::fopen(platform::WideToUtf8(directory + word + L"/" + number).c_str(), "rb"));
    if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) {
        return FramesRawFailed;
    }
    // The size is taken by seeking to the end, so the position must go back to the start before
    // any pixel is read.
    const long size = std::ftell(file.get());
    if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) {
        return FramesRawFailed;
    }
    const size_t fullPixels = static_cast<size_t>(g.width) * static_cast<size_t>(g.height);
    // The full size is tested first. With all margins zero both sizes are equal, and the frame is
    // then read in one piece and not dumped.
    if (size == g.FullBytes()) {
        return std::fread(out, 2, fullPixels, file.get()) == fullPixels ? FramesOk : FramesRawFailed;
    }
    // A 100 x 80 frame with margins of 2 left and right and 1 top and bottom has an inner size of
    // 96 x 78 x 2 = 14976 bytes, against 16000 for the full frame. Any other length is an error.
    if (!g.InnerValid() || size != g.InnerWidth() * g.InnerHeight() * 2) {
        return FramesRawFailed;
    }
    // The row reads below fill only the inner area, so without this the margins would keep
    // whatever the caller's buffer held.
    std::memset(out, 0, fullPixels * 2);
    const auto innerWidth = static_cast<size_t>(g.InnerWidth());
    for (int32_t y = g.top; y < g.height - g.bottom; ++y) {
        // In that example the first file row goes to y = 1 and starts at pixel 1 * 100 + 2 = 102.
        uint16_t* row = out + static_cast<size_t>(y) * static_cast<size_t>(g.width) + g.left;
        if (std::fread(row, 2, innerWidth, file.get()) != innerWidth) {
            return FramesRawFailed;
        }
    }
    if (dumpResized) {
        const std::wstring dump = directory + L"newsize/" + word + L"/" + number;
        SaveU16Buffer(out, g.width * g.height, dump.c_str());
    }
    return FramesOk;
}

int32_t LoadFramesFile(uint16_t* lightOut, uint16_t* darkOut, const Geometry& g, const std::wstring& directory,
                       int32_t index)
{
    CCommonTemplateFile file;
    // The order matters: size and type are looked at only after the load has succeeded.
    if (file.Load(directory + std::to_wstring(index) + L".dff") != 0 || file.GetWidth() != g.width ||
        file.GetHeight() != g.height || file.GetTypeName() != kTypeNameDefectFrames) {
        return FramesFileFailed;
    }
    const auto& blocks = file.Blocks();
    const auto bytes = static_cast<uint64_t>(g.FullBytes());
    // Both blocks must be long enough even when the caller wants just one image. Longer blocks are
    // accepted, and only the first `bytes` bytes are copied.
    if (blocks.size() < 2 || blocks[0].Size() < bytes || blocks[1].Size() < bytes) {
        return FramesFileFailed;
    }
    if (lightOut != nullptr) {
        std::memcpy(lightOut, blocks[0].Data(), bytes);
    }
    if (darkOut != nullptr) {
        std::memcpy(darkOut, blocks[1].Data(), bytes);
    }
    return FramesOk;
}

} // namespace

int32_t LoadFindDefectFrames(uint16_t* lightOut, uint16_t* darkOut, int32_t width, int32_t height, int32_t left,
                             int32_t top, int32_t right, int32_t bottom, const wchar_t* directory, int32_t index,
                             bool fromRaw, bool dumpResized)
{
    // Bad arguments report the failure code of the chosen source, so the caller sees the same code
    // as for an unreadable file.
    const int32_t failed = fromRaw ? FramesRawFailed : FramesFileFailed;
    if (directory == nullptr || width < 1 || height < 1) {
        return failed;
    }
    const Geometry g{width, height, left, top, right, bottom};
    const std::wstring dir(directory);
    if (!fromRaw) {
        return LoadFramesFile(lightOut, darkOut, g, dir, index);
    }
    // The light frame comes first, and its failure ends the call before the dark file is opened.
    if (lightOut != nullptr) {
        if (const int32_t rc = LoadRawFrame(lightOut, g, dir, L"dftlight", index, dumpResized); rc != FramesOk) {
            return rc;
        }
    }
    if (darkOut != nullptr) {
        return LoadRawFrame(darkOut, g, dir, L"dftdark", index, dumpResized);
    }
    return FramesOk;
}

bool SaveU16Buffer(const uint16_t* data, int32_t count, const wchar_t* path)
{
    if (data == nullptr || count < 1 || path == nullptr) {
        return false;
    }
    // The count is widened before doubling, so the byte length cannot overflow int32_t.
    return platform::WriteFileAtomically(platform::WideToUtf8(path), data, static_cast<size_t>(count) * 2);
}

} // namespace finddefect
