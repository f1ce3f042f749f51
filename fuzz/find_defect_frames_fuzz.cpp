// Fuzzes the frame loader of the defect store: the first six bytes give the frame size and the four
// margins, the rest is written as a frames file and as the raw light and dark files of index 1.
// The loader must answer 0, 1 or -179 and never read or write outside its buffers.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "generation/finddefect/DefectFrames.h"

using finddefect::FramesFileFailed;
using finddefect::FramesOk;
using finddefect::FramesRawFailed;
using finddefect::LoadFindDefectFrames;

namespace {

// The lambda runs once per process, on the first call, so later inputs reuse the same directory
// tree. The process id in the name keeps parallel fuzzing processes from overwriting each other's
// frames.
const std::filesystem::path& ScratchDirectory()
{
    static const std::filesystem::path path = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::filesystem::path p = std::filesystem::path(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") /
                                  ("find_defect_frames_fuzz_" + std::to_string(::getpid()));
        std::filesystem::create_directories(p / "dftlight");
        std::filesystem::create_directories(p / "dftdark");
        std::filesystem::create_directories(p / "newsize" / "dftlight");
        std::filesystem::create_directories(p / "newsize" / "dftdark");
        return p;
    }();
    return path;
}

void WriteBytes(const std::filesystem::path& path, const uint8_t* data, size_t size)
{
    // Mode "wb" truncates, so a longer file from the previous input leaves no tail behind. A
    // failed open or write aborts, since the loader would otherwise run on stale files.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::abort();
    }
    if (size != 0 && std::fwrite(data, 1, size, f) != size) {
        std::abort();
    }
    std::fclose(f);
}

void Require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6) {
        return 0;
    }
    // Both sizes fall in 1 to 24, never 0: byte 24 gives 1 and byte 255 gives 16.
    const int32_t width = 1 + data[0] % 24;
    const int32_t height = 1 + data[1] % 24;
    // The byte is read as signed and the remainder keeps its sign, so margins run from -12 to 12:
    // 0xFF gives -1 and 0x80 gives -11. They are not limited by the frame size, so a margin of 12
    // can meet a width of 1.
    const auto margin = [](uint8_t b) { return static_cast<int32_t>(static_cast<int8_t>(b)) % 13; };
    const int32_t left = margin(data[2]);
    const int32_t top = margin(data[3]);
    const int32_t right = margin(data[4]);
    const int32_t bottom = margin(data[5]);
    const uint8_t* body = data + 6;
    const size_t bodySize = size - 6;

    const auto& dir = ScratchDirectory();
    WriteBytes(dir / "1.dff", body, bodySize);
    WriteBytes(dir / "dftlight" / "1.raw", body, bodySize);
    // The dark file is the second half of the body, so it differs in length from the light one;
    // with 5 bytes it starts at offset 2 and holds 3.
    WriteBytes(dir / "dftdark" / "1.raw", body + bodySize / 2, bodySize - bodySize / 2);
    const std::wstring directory = dir.wstring() + L"/";

    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Sized to exactly the frame's pixels, so a memory sanitizer can catch a write just past the
    // end.
    std::vector<uint16_t> light(pixels);
    std::vector<uint16_t> dark(pixels);
    const int32_t fromFile = LoadFindDefectFrames(light.data(), dark.data(), width, height, left, top, right, bottom,
                                                  directory.c_str(), 1, false, false);
    Require(fromFile == FramesOk || fromFile == FramesFileFailed);
    // The top bit of byte 0 also feeds the width: 0x80 gives width 9 with the last flag set, 0x08
    // gives width 9 with it clear.
    const int32_t fromRaw = LoadFindDefectFrames(light.data(), dark.data(), width, height, left, top, right, bottom,
                                                 directory.c_str(), 1, true, (data[0] & 0x80) != 0);
    Require(fromRaw == FramesOk || fromRaw == FramesRawFailed);
    return 0;
}
