// Fuzzes the readers of stored frames with files cut from the input: byte 0 gives the length of a "count.ini"
// that follows it; the rest is one defect-frame pair file and, cut in halves, the first two gain-frame files
// (the whole rest is the third). Whatever the bytes, the loaders answer a code, never copy past a block, and
// hand the library only whole frames of the output size.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "PortableRecords.h"
#include "algolib/PhysicalLibrary.h"
#include "portable/core/ImageSizeMode.h"
#include "portable/core/InnerCacheParams.h"
#include "portable/core/ParamSettingBySdkIniParser.h"
#include "portable/core/PixelTypeInfo.h"
#include "portable/files/DefectFrameFiles.h"
#include "portable/files/GainFrameFiles.h"

namespace {

using namespace vexa_calib_portable;

constexpr uint32_t kWidth = 4;
constexpr uint32_t kHeight = 3;
constexpr uint32_t kPixels = kWidth * kHeight;
// Index files asking for more frames are skipped: each frame is a file look-up.
constexpr uint64_t kMaxListedFrames = 16;

// Reads every pixel of the frame it is given, so a short frame shows up under ASan.
class ReadingLibrary : public PhysicalLibrary {
public:
    bool IsLoaded() const override { return true; }
    int OffsetGenerateDefectMap(const AlgoParams& params, u8* map, const void* frame, u32 frameCount) override
    {
        if (params.width != kWidth || params.height != kHeight || frameCount != 1)
            std::abort();
        const auto* pixels = static_cast<const uint16_t*>(frame);
        for (uint32_t i = 0; i < kPixels; ++i)
            if (pixels[i] == 0)
                map[i] = 255;
        return 0;
    }
};

void WriteBytes(const std::string& path, const uint8_t* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

struct Detector {
    std::string dir;
    FpdParams fpd;
    SizeParams size;
    ImageSizeMode geometry;
    InnerCacheParams cache;
    PixelTypeInfo format{kPixelU16, 16};
    std::string gainDir;
    std::string defectDir;

    Detector()
    {
        std::string base =
            std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path().string();
        std::string tmpl = base + "/portable_frames_fuzz-XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr)
            std::abort();
        dir = tmpl;
        fpd.values[FpdParams::kProductNo] = 6;
        fpd.values[FpdParams::kBitDepth] = 16;
        fpd.texts[0] = dir + "/";
        size.words[SizeParams::kFullImageWidth] = kWidth;
        size.words[SizeParams::kFullImageHeight] = kHeight;
        geometry.Init(&size, true, true, true);
        cache.Init(&fpd, &geometry, false, nullptr, 0);
        cache.libraries.resize(cache.partCount);
        cache.libraries.at(0) = std::make_unique<ReadingLibrary>();
        GainFrameFileName(&gainDir, true, &fpd);
        DefectFrameFileName(&defectDir, false, &fpd);
        std::filesystem::create_directories(gainDir);
        std::filesystem::create_directories(defectDir);
    }
    ~Detector() { std::filesystem::remove_all(dir); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Detector detector;
    if (size == 0)
        return 0;
    const size_t indexBytes = std::min<size_t>(data[0], size - 1);
    const uint8_t* rest = data + 1 + indexBytes;
    const size_t restBytes = size - 1 - indexBytes;

    WriteBytes(detector.defectDir + "1.dff", rest, restBytes);
    std::vector<uint16_t> light(kPixels + 1, 7), dark(kPixels + 1, 7);
    const uint64_t blockBytes = uint64_t{kPixels} * 2;
    if (LoadDefectFrames(light.data(), dark.data(), 0, false, &detector.fpd, &detector.geometry, blockBytes) != 0 &&
        (light[0] != 7 || dark[0] != 7))
        std::abort(); // a failed load touched a destination
    if (light[kPixels] != 7 || dark[kPixels] != 7)
        std::abort();

    WriteBytes(detector.gainDir + "count.ini", data + 1, indexBytes);
    WriteBytes(detector.gainDir + "0.gnf", rest, restBytes / 2);
    WriteBytes(detector.gainDir + "1.gnf", rest + restBytes / 2, restBytes - restBytes / 2);
    WriteBytes(detector.gainDir + "2.gnf", rest, restBytes);
    ParamSettingBySdkIniParser index;
    uint32_t groups = 0;
    uint32_t perGroup = 0;
    if (index.Open(detector.gainDir + "count.ini", "")) {
        index.GetUInt(&groups, "GroupCount", "", "");
        index.GetUInt(&perGroup, "ImageCountOfGroup", "", "");
    }
    if (uint64_t{groups} * perGroup <= kMaxListedFrames) {
        std::vector<uint8_t> map(kPixels, 0);
        LoadGainFrames(map.data(), &detector.fpd, &detector.geometry, &detector.format, &detector.cache, 100.0);
    }
    return 0;
}
