// Fuzzes the appliers with the input as the template of a small one-part detector: the bytes become its
// offset, gain, factory gain and defect templates; each applier loads them and, when it answers 0,
// corrects a frame. Whatever the bytes, a load answers a code and nothing is read or written outside a
// block or the frame.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PortableRecords.h"
#include "portable/core/ImageSizeMode.h"
#include "portable/core/InnerCacheParams.h"
#include "portable/core/ParamSettingBySdkIniParser.h"
#include "portable/core/PortableImageInfo.h"
#include "portable/core/TemplateApplyingArgs.h"
#include "portable/core/TemplateKinds.h"
#include "portable/corrections/TemplateApplyingOfDefect.h"
#include "portable/corrections/TemplateApplyingOfGain.h"
#include "portable/corrections/TemplateApplyingOfGainFactoryAndShading.h"
#include "portable/corrections/TemplateApplyingOfOffset.h"
#include "portable/files/TemplatePath.h"

namespace {

using namespace vexa_calib_portable;

constexpr uint32_t kWidth = 6;
constexpr uint32_t kHeight = 5;

struct Detector {
    std::string dir;
    FpdParams fpd;
    SizeParams size;
    ImageSizeMode geometry;
    InnerCacheParams cache;
    ParamSettingBySdkIniParser setting; // not open: every setting at its default
    std::vector<std::string> paths;

    Detector()
    {
        std::string base =
            std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path().string();
        std::string tmpl = base + "/applier_fuzz-XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr)
            std::abort();
        dir = tmpl;
        fpd.values[FpdParams::kProductNo] = 6;
        fpd.values[FpdParams::kBitDepth] = 14;
        fpd.texts[0] = dir + "/";
        size.words[SizeParams::kFullImageWidth] = kWidth;
        size.words[SizeParams::kFullImageHeight] = kHeight;
        geometry.Init(&size, true, true, true);
        cache.Init(&fpd, &geometry, false, nullptr, 0);
        auto name = [&](TemplatePath&& naming, uint32_t code) {
            std::string path;
            TemplatePathQuery query(&path, code, 0, 0, 0, 0);
            naming.BuildPath(&query, &fpd, &geometry, nullptr);
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            paths.push_back(path);
        };
        name(TemplatePathOfOffset(), kTemplateFactoryOffset);
        name(TemplatePathOfGain(), kTemplateGain);
        name(TemplatePathOfGain(), kTemplateFactoryGain);
        name(TemplatePathOfDefect(), kTemplateDefect);
    }
    ~Detector() { std::filesystem::remove_all(dir); }

    TemplateApplyingArgs Args(uint32_t code)
    {
        return TemplateApplyingArgs(code, &fpd, &geometry, &setting, &cache, 0, 0);
    }
};

void LoadAndApply(TemplateApplying& applier, const TemplateApplyingArgs& args)
{
    if (applier.Load(&args) != 0)
        return;
    std::vector<uint16_t> frame(kWidth * kHeight);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint16_t>(997 * i);
    PortableImageInfo info;
    info.freeSyncExpLine = 1;
    info.freeSyncExpStatus = 4;
    ApplyTemplateArgs apply;
    apply.info = &info;
    applier.Apply(frame.data(), &apply);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Detector detector;
    // The factory gain template gets the gain kind byte flipped, so that a shading template (kind 3)
    // meets a factory template of another kind.
    std::vector<uint8_t> factory(data, data + size);
    if (factory.size() > 1021)
        factory[1021] ^= 1;
    for (size_t k = 0; k < detector.paths.size(); ++k) {
        const uint8_t* bytes = k == 2 ? factory.data() : data;
        std::ofstream out(detector.paths[k], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    }
    // Byte 500 also picks the trigger mode, so that the temporary defect worker is reached.
    detector.fpd.values[FpdParams::kTriggerMode] = size > 500 && (data[500] & 1) != 0 ? 5 : 0;
    TemplateApplyingOfOffset offset;
    LoadAndApply(offset, detector.Args(kTemplateFactoryOffset));
    TemplateApplyingOfGain gain;
    LoadAndApply(gain, detector.Args(kTemplateGain));
    TemplateApplyingOfGainFactoryAndShading shading;
    LoadAndApply(shading, detector.Args(kTemplateFactoryGain));
    TemplateApplyingOfDefect defect;
    LoadAndApply(defect, detector.Args(kTemplateDefect));
    return 0;
}
