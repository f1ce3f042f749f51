// The gain template made from the gain frame of a defect search.
#include <string>

#include "engine/calibration/CCalibration.h"
#include "engine/calibration/OperationStep.h"
#include "engine/kernels/Kernels.h"
#include "generation/DynamicGainMap.h"
#include "portable/core/RaiseAboveBase.h"

using kernels::GainKernel;

using generation::DynamicGainMapConfig;
using generation::GainReferenceSettings;
using generation::PlaneReferenceValue;

namespace {

// Recorded as plane 0's value in the header; the target of that plane is measured from the frame
// instead.
constexpr uint16_t kPlaneValue = 5000;

} // namespace

// Works in place on the caller's frame, which must hold two consecutive planes of PixelCount()
// pixels when twoPlanes is set. It returns nothing: a failed step ends up only in the log, so the
// caller cannot tell from here that no template was written.
void CCalibration::GenerateGainTemplateDuringDefect(uint16_t* frame)
{
    const StepOutcome outcome = RunSteps([&] {
        if (frame == nullptr || Width < 1 || Height < 1 || Width > 0xFFFF || Height > 0xFFFF || !Methods)
            throw StepFailure(ErrFailed);
        const bool twoPlanes = IsProductCode45();
        const size_t n = PixelCount();
        // Counted in 64 bits because the size is later narrowed to int32_t. A 32768 x 32768 single
        // plane gives 2147483648 bytes, one above the limit, and is refused.
        const uint64_t bytes = uint64_t{n} * 2 * (twoPlanes ? 2 : 1);
        if (bytes > 0x7FFFFFFFu)
            throw StepFailure(ErrFailed);

        CGainTemplateFile file;
        SetHostHeaderFields(file);
        const auto base = static_cast<uint16_t>(Config.Base);
        file.SetBase(base);
        // The file has one plane even when twoPlanes is set; SetPlane then receives both halves of
        // the frame as a single block of bytes.
        file.SetPlaneCount(1);
        file.SetPlaneValue(0, kPlaneValue);
        const uint32_t created =
            file.Create(static_cast<uint16_t>(Width), static_cast<uint16_t>(Height), static_cast<int32_t>(bytes));
        if (created != 0)
            throw StepFailure(static_cast<int>(created));

        const uint8_t bitDepth = Is16Bit ? 16 : 14;
        const vexa_calib_portable::PixelTypeInfo format(vexa_calib_portable::kPixelU16, bitDepth);
        // Only the first n pixels are raised, and this comes before PlaneReferenceValue so that
        // the reference is taken from the raised pixels.
        const double floor = base;
        vexa_calib_portable::RaiseAboveBase(frame, &format, n, &floor, nullptr);

        const DynamicGainMapConfig reference = GainReferenceSettings(Config, ModeValues, Width, Height);
        const uint32_t v = PlaneReferenceValue(reference, frame);
        // Checked before the casts to uint16_t, which would otherwise cut off the upper bits.
        if (v == 0 || v > 0xFFFF)
            throw StepFailure(ErrFailed);
        file.SetPlaneTarget(0, static_cast<uint16_t>(v));
        if (twoPlanes)
            GainKernel(frame + n, frame + n, frame, static_cast<uint16_t>(v), bitDepth, base, static_cast<int32_t>(n));

        std::wstring path;
        int r = Methods->GainTemplatePath(&path, true, &TemplateDirectory);
        if (r == ErrNotBound) {
            // Not bound before any correction preparation: bound here as the pre-offset name is.
            InitKernelParams();
            r = Methods->ResolveTemplateDirectory(PreparedCorrectOption, Fpd.get(), Size.get(), Library.get());
            if (r == ErrOk)
                r = Methods->GainTemplatePath(&path, true, &TemplateDirectory);
        }
        // The order matters: nothing is saved unless the path was resolved and the plane accepted.
        if (r != ErrOk || file.SetPlane(0, frame, static_cast<uint32_t>(bytes)) != 0 || file.Save(path, true) != 0)
            throw StepFailure(ErrFailed);
        Log.info("Generated gain template while generating defect template.");
    });
    if (outcome.code == ErrOk)
        return;
    if (!outcome.what.empty())
        Log.warn("exception:%s", outcome.what.c_str());
    Log.warn("Failed to generate gain template while generating defect template(error:%d)!", outcome.code);
}
