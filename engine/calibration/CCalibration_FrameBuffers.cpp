// The frame buffers of the current size. The buffers that depend on the configuration follow
// every configuration load, so they always match the configuration in force.
#include <algorithm>

#include "engine/calibration/CCalibration.h"

namespace {

template <class T>
void Free(std::vector<T>& buffer)
{
    buffer.clear();
    buffer.shrink_to_fit();
}

// A zeroed buffer of count elements; one of that size already there is kept as it is.
template <class T>
void Ensure(std::vector<T>& buffer, size_t count)
{
    if (buffer.size() != count) {
        Free(buffer);
        buffer.assign(count, T{});
    }
}

} // namespace

void CCalibration::AllocateFrameBuffers()
{
    const size_t pixels = PixelCount();
    CurrentFrame.assign(pixels, 0);
    HeldLightFrame.assign(pixels, 0);
    ReferenceFrame.assign(pixels, 0);
    FrameBuffersAllocated = true;
    ReconcileConfigBuffers();
}

void CCalibration::ReconcileConfigBuffers()
{
    if (!FrameBuffersAllocated)
        return;
    const size_t pixels = PixelCount();

    if (Config.EnableGhost)
        Ensure(GhostFrame, pixels * 2);
    else
        Free(GhostFrame);

    const MarginRect& nff = Config.NonFullField.NffDummyInFrame;
    if (Config.EnableOdml && (nff.Left != 0 || nff.Right != 0))
        Ensure(OdmlCropFrame, pixels);
    else
        Free(OdmlCropFrame);

    if (Config.ClippingMethod == 1 || Config.ClippingMethod == 3)
        Ensure(RawLightFrame, pixels);
    else
        Free(RawLightFrame);

    if (Config.EnableDynLag) {
        for (std::vector<double>& state : LagStateArrays)
            Ensure(state, pixels);
        const size_t keyFrames = static_cast<size_t>(std::max(Config.DynLagKeyFrameCnt, 0)) + 1;
        LagKeyFrames.resize(keyFrames);
        for (std::vector<double>& frame : LagKeyFrames)
            Ensure(frame, pixels);
    } else {
        for (std::vector<double>& state : LagStateArrays)
            Free(state);
        LagKeyFrames.clear();
        LagKeyFrames.shrink_to_fit();
    }
}

void CCalibration::FreeFrameBuffers()
{
    FrameBuffersAllocated = false;
    Free(CurrentFrame);
    Free(HeldLightFrame);
    Free(ReferenceFrame);
    Free(GhostFrame);
    Free(RawLightFrame);
    Free(OdmlCropFrame);
    for (std::vector<double>& state : LagStateArrays)
        Free(state);
    LagKeyFrames.clear();
    LagKeyFrames.shrink_to_fit();
}
