#pragma once
// The engine's records of a one-part panel and a facade driven with them: preparation of a routine, frames
// pushed in place, and the stand-in library for the parts that need one.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "portable/PortableCalibration.h"
#include "portable/core/PortableImageInfo.h"
#include "portable/core/PortableResult.h"
#include "portable/generators/TemplateGeneration.h"
#include "tests/portable/ApplierRig.h"

namespace facadetest {

using namespace vexa_calib_portable;

struct FacadeRig {
    appliertest::ApplierRig rig;
    GenerationParams request;
    PortableCalibration core;

    explicit FacadeRig(uint32_t w = 4, uint32_t h = 3, const std::string& ini = "") : rig(w, h, 16, ini)
    {
        rig.fpd.flags[FpdParams::kWorkBuffer] = 1;
        request.use_portable_pipeline = 1;
        MakeTemplateDirectory();
    }
    // The template directory of the records (the writers do not create it).
    void MakeTemplateDirectory()
    {
        std::filesystem::create_directories(std::filesystem::path(rig.OffsetPath(kTemplateOffset)).parent_path());
    }
    // The generation set's cache loads the stand-in library from this directory.
    void UseLibrary(const std::string& directory) { rig.fpd.texts[FpdParams::kDllDirPath] = directory; }
    PortableResult Prepare(uint32_t routine, uint32_t groups, uint32_t images)
    {
        request.template_routine = routine;
        request.group_count_of_data = groups;
        request.image_count_of_group = images;
        return core.PrepareGeneration(&request, &rig.fpd, &rig.size, &rig.setting, nullptr);
    }
    std::vector<uint16_t> Frame(uint16_t value) const { return std::vector<uint16_t>(rig.w * rig.h, value); }
    // Pushes a frame in place; the frame as the generator left it.
    std::vector<uint16_t> Push(uint16_t value, uint32_t type = kPortableImageOrdinary, PortableResult* code = nullptr,
                               uint32_t frameIndex = 0)
    {
        std::vector<uint16_t> frame = Frame(value);
        PortableImageInfo info;
        info.imageType = type;
        info.frameIndexInGroup = frameIndex;
        const PortableResult r = core.ProcessImage(nullptr, frame.data(), Bytes(frame), nullptr, &info);
        if (code != nullptr)
            *code = r;
        else
            EXPECT_EQ(r, kPortableOk);
        return frame;
    }
    static uint32_t Bytes(const std::vector<uint16_t>& frame) { return static_cast<uint32_t>(frame.size() * 2); }
};

} // namespace facadetest
