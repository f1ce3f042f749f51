// Template and temporary-file names through the facade or without one, and the applier arguments taken from the
// facade's current set.
#include <memory>
#include <stdexcept>

#include "portable/PortableCalibration.h"
#include "portable/core/ImageSizeMode.h"
#include "portable/core/TemplateApplyingArgs.h"
#include "portable/core/TemplateKinds.h"
#include "portable/files/DefectFrameFiles.h"
#include "portable/files/GainFrameFiles.h"
#include "portable/files/TemplatePath.h"

namespace vexa_calib_portable {

namespace {

// The path object of a template kind; null for any other kind.
std::unique_ptr<TemplatePath> MakeTemplatePath(uint32_t kind)
{
    // Two kinds share each of the gain and defect path classes. The callers pass the query on to
    // BuildPath, so the kind itself is still known there.
    switch (kind) {
    case 1: return std::make_unique<TemplatePathOfOffset>();
    case 2:
    case 16: return std::make_unique<TemplatePathOfGain>();
    case 4:
    case 64: return std::make_unique<TemplatePathOfDefect>();
    default: return nullptr;
    }
}

} // namespace

// Arguments are checked before readiness, but the kind comes last: an unknown kind without
// detector parameters answers kPortableNotReady, not kPortableInvalidArgument.
PortableResult PortableCalibration::GetTemplatePath(TemplatePathQuery* query, const uint32_t* override)
{
    // Without a result text no name can be written: refused rather than reported as written.
    if (query == nullptr || query->result == nullptr)
        return kPortableInvalidArgument;
    if (GetFpdParams() == nullptr || GetImageSizeMode() == nullptr)
        return kPortableNotReady;
    try {
        std::unique_ptr<TemplatePath> path = MakeTemplatePath(query->kind);
        if (path == nullptr)
            return kPortableInvalidArgument;
        path->BuildPath(query, GetFpdParams(), GetImageSizeMode(), override);
        return kPortableOk;
    } catch (const std::exception& e) {
        // Any standard exception leaves as a std::runtime_error with the same text, so a caller
        // can no longer tell a failed allocation from another error by its type.
        throw std::runtime_error(e.what());
    }
}

// Readiness is tested first here, so a null out without detector parameters answers
// kPortableNotReady. The image size must be present although the file name is built from the
// detector parameters alone.
PortableResult PortableCalibration::GetTemporaryDataPath(std::string* out, uint32_t mode, bool factory)
{
    if (GetFpdParams() == nullptr || GetImageSizeMode() == nullptr)
        return kPortableNotReady;
    if (out == nullptr || (mode != 1 && mode != 2))
        return kPortableInvalidArgument;
    try {
        // Mode 1 names the gain frame file and mode 2 the defect frame file; the check above has
        // ruled out other values.
        if (mode == 1)
            GainFrameFileName(out, factory, GetFpdParams());
        else
            DefectFrameFileName(out, factory, GetFpdParams());
        return kPortableOk;
    } catch (const std::exception& e) {
        throw std::runtime_error(e.what());
    }
}

// The variant without a facade: it builds a temporary geometry from size and passes no override.
// Unlike the member function it does not convert exceptions, so they reach the caller with their
// own type.
PortableResult QueryTemplatePath(TemplatePathQuery* query, const FpdParams* fpd, const SizeParams* size)
{
    if (query == nullptr || query->result == nullptr || fpd == nullptr || size == nullptr)
        return kPortableInvalidArgument;
    ImageSizeMode geometry;
    geometry.Init(size, false, false, false);
    std::unique_ptr<TemplatePath> path = MakeTemplatePath(query->kind);
    // Init is not checked by itself; a size it could not use shows up here as an invalid geometry,
    // before BuildPath relies on it.
    if (!geometry.IsValid() || path == nullptr)
        return kPortableInvalidArgument;
    path->BuildPath(query, fpd, &geometry, nullptr);
    return kPortableOk;
}

// Takes the four objects from the facade once, at construction; they are not fetched again if the
// facade later moves to another set. With a null facade only the code and the energy index are
// set.
TemplateApplyingArgs::TemplateApplyingArgs(PortableCalibration* facade, uint32_t code, uint8_t singleEnergy)
    : templateCode(code), singleEnergyIndex(singleEnergy)
{
    if (facade == nullptr)
        return;
    fpd = facade->GetFpdParams();
    geometry = facade->GetImageSizeMode();
    setting = facade->GetParamSetting();
    cache = facade->GetInnerCacheParams();
}

} // namespace vexa_calib_portable
