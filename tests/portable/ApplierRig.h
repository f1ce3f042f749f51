#pragma once
// A detector set-up for the appliers: a work directory with calib.ini, the detector record, the geometry,
// the per-part cache and the configuration source, and the template names the appliers look for.
#include <cstdint>
#include <memory>
#include <string>

#include "PortableRecords.h"
#include "portable/core/ImageSizeMode.h"
#include "portable/core/InnerCacheParams.h"
#include "portable/core/ParamSettingBySdkIniParser.h"
#include "portable/core/TemplateApplyingArgs.h"
#include "portable/core/TemplateKinds.h"
#include "portable/files/TemplatePath.h"
#include "tests/support/TempDir.h"

namespace appliertest {

using namespace vexa_calib_portable;

constexpr uint16_t kProduct = 6;

struct ApplierRig {
    testsupport::TempDir dir;
    FpdParams fpd;
    SizeParams size;
    ImageSizeMode geometry;
    InnerCacheParams cache;
    ParamSettingBySdkIniParser setting;
    uint32_t w;
    uint32_t h;

    ApplierRig(uint32_t width, uint32_t height, uint32_t bitDepth = 14, const std::string& ini = "")
        : w(width), h(height)
    {
        fpd.values[FpdParams::kProductNo] = kProduct;
        fpd.values[FpdParams::kBitDepth] = bitDepth;
        fpd.values[FpdParams::kPixelType] = kPixelU16;
        fpd.texts[0] = dir.Str() + "/";
        size.words[SizeParams::kFullImageWidth] = width;
        size.words[SizeParams::kFullImageHeight] = height;
        SetIni(ini);
        Reinit();
    }

    // Rebuilds geometry and cache after a change of the records.
    void Reinit()
    {
        geometry.Init(&size, true, true, true);
        cache.Init(&fpd, &geometry, false, nullptr, 0);
    }
    // ROI mode: the region's corners in full-image pixels (inclusive), then geometry and cache rebuilt.
    void SetRoi(uint32_t x1, uint32_t x2, uint32_t y1, uint32_t y2)
    {
        size.words[SizeParams::kRoiX1] = x1;
        size.words[SizeParams::kRoiX2] = x2;
        size.words[SizeParams::kRoiY1] = y1;
        size.words[SizeParams::kRoiY2] = y2;
        Reinit();
    }
    void SetIni(const std::string& ini)
    {
        testsupport::WriteFile(dir.File("calib.ini"), "[offset]\nCfg_Base=100\n" + ini);
        setting.Open(dir.File("calib.ini"), "");
    }
    TemplateApplyingArgs Args(uint32_t code)
    {
        return TemplateApplyingArgs(code, &fpd, &geometry, &setting, &cache, 0, 0);
    }

    // Where the appliers look for a template.
    std::string GainPath(uint32_t code, uint8_t energy = 0)
    {
        std::string path;
        TemplatePathQuery q(&path, code, energy, 0, 0, 0);
        TemplatePathOfGain().BuildPath(&q, &fpd, &geometry, nullptr);
        return path;
    }
    std::string OffsetPath(uint32_t code)
    {
        std::string path;
        TemplatePathQuery q(&path, code, 0, 0, 0, 0);
        TemplatePathOfOffset().BuildPath(&q, &fpd, &geometry, nullptr);
        return path;
    }
    std::string DefectPath(uint32_t code, uint32_t variant = 0)
    {
        std::string path;
        TemplatePathQuery q(&path, code, 0, 0, 0, 0);
        q.defect_variant = variant;
        TemplatePathOfDefect().BuildPath(&q, &fpd, &geometry, nullptr);
        return path;
    }
};

} // namespace appliertest
