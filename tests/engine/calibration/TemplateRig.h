#pragma once
// An initialised 64 x 48 engine of product 49 in subset Default, factory templates off (host 322 = 1), with the
// template writer of its template directory and the calls that bind the correction methods to it.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/calibration/CCalibration.h"
#include "platform/Text.h"
#include "tests/engine/calibration/EngineRig.h"
#include "tests/support/TemplateWriter.h"

namespace enginetest {

struct TemplateRig : EngineRig {
    int32_t product;

    explicit TemplateRig(int32_t productCode = 49) : product(productCode)
    {
        host.Set(HostParamId::ProductCode, product);
        // Host 322 at 0 would enable factory templates (the portable gain road).
        host.Set(HostParamId::FactoryTemplate, 1);
        host.Set(HostParamId::FullImageWidth, kWidth);
        host.Set(HostParamId::FullImageHeight, kHeight);
    }

    // The writer of the subset's template directory for frames of width x height.
    testsupport::TemplateWriter Files(int32_t width = kWidth, int32_t height = kHeight, const std::string& subset = "")
    {
        return testsupport::TemplateWriter(testsupport::TemplateWriter::SubsetDirectory(dir.Path(), subset), width,
                                           height, static_cast<uint16_t>(product));
    }
    testsupport::TemplateWriter DefaultMaps(int32_t fullWidth = kWidth, int32_t fullHeight = kHeight)
    {
        return Files(fullWidth, fullHeight, "Default");
    }
    // Binds the methods as a preparation does (records from the host, the prepared option).
    int Bind()
    {
        engine->InitKernelParams();
        return engine->Methods->ResolveTemplateDirectory(engine->PreparedCorrectOption, engine->Fpd.get(),
                                                         engine->Size.get(), engine->Library.get());
    }
    CCalibrationMethods& M() { return *engine->Methods; }
    // Binds the stand-in algorithm library of directory in place of the engine's own; false when it
    // does not load.
    bool UseLibrary(const char* directory)
    {
        auto library = std::make_unique<vexa_calib_portable::PhysicalLibrary>();
        if (!library->Load(directory, &engine->Log))
            return false;
        engine->Library = std::move(library);
        return true;
    }
    std::string Slot(int (CCalibration::*get)(wchar_t*), int* result)
    {
        wchar_t buffer[512] = L"unchanged";
        *result = (engine.get()->*get)(buffer);
        return platform::WideToUtf8(buffer);
    }
    std::string TemplatePath(const std::string& name) const
    {
        return (testsupport::TemplateWriter::SubsetDirectory(dir.Path()) / name).string();
    }
};

} // namespace enginetest
