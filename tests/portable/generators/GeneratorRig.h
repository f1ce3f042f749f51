#pragma once
// A one-part panel for driving the generators directly with the records the engine builds: the applier rig's
// detector, geometry, cache and calib.ini, a generation request, and frames of one value.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "portable/core/PortableImageInfo.h"
#include "portable/generators/TemplateGeneration.h"
#include "tests/portable/ApplierRig.h"

namespace generatortest {

using namespace vexa_calib_portable;

struct GeneratorRig {
    appliertest::ApplierRig rig;
    GenerationParams request;

    explicit GeneratorRig(uint32_t w = 4, uint32_t h = 3, const std::string& ini = "") : rig(w, h, 16, ini)
    {
        request.use_portable_pipeline = 1;
        std::string path;
        TemplatePathQuery query(&path, kTemplateOffset, 0, 0, 0, 0);
        TemplatePathOfOffset().BuildPath(&query, &rig.fpd, &rig.geometry, nullptr);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    }
    uint32_t Init(TemplateGeneration& generator)
    {
        return generator.Init(&rig.fpd, &rig.geometry, &rig.setting, &request, &rig.cache);
    }
    std::vector<uint16_t> Frame(uint16_t value) const { return std::vector<uint16_t>(rig.w * rig.h, value); }
    // Pushes a frame of one value with an image type; the frame as the generator left it.
    std::vector<uint16_t> Push(TemplateGeneration& generator, uint16_t value, uint32_t type = kPortableImageOrdinary,
                               PortableImageResult* result = nullptr, uint32_t* code = nullptr)
    {
        std::vector<uint16_t> frame = Frame(value);
        PortableImageInfo info;
        info.imageType = type;
        const uint32_t r =
            generator.ProcessImage(frame.data(), static_cast<uint32_t>(frame.size() * 2), result, &info, nullptr);
        if (code != nullptr)
            *code = r;
        return frame;
    }
};

} // namespace generatortest
