// OD_ML filter entry points.
#include "filters/odml/Odml.h"

#include <algorithm>
#include <climits>
#include <new>

#include "filters/odml/OdmlState.h"

namespace {

template <typename T>
void Free(std::vector<T>& v)
{
    std::vector<T>().swap(v);
}

// A fresh zero-filled buffer of n entries; the previous one is freed first.
template <typename T>
void Fresh(std::vector<T>& v, size_t n)
{
    Free(v);
    v.assign(n, T{});
}

void FreeBuffers(OdmlState& st)
{
    Free(st.ColumnSums);
    Free(st.SparePlane);
    Free(st.FitRing);
    Free(st.ResidualPlane);
    Free(st.ColumnCoefSums);
    Free(st.LineMask);
    Free(st.AboveMask);
    Free(st.BelowMask);
    Free(st.ClusterMask);
    Free(st.ProtectedMask);
    Free(st.WorkFrame);
    Free(st.RowOffset);
    Free(st.ColumnIndex);
    Free(st.NextGoodRow);
    Free(st.PartRows);
    Free(st.PartBytes);
}

} // namespace

OdmlState& Odml()
{
    static OdmlState* state = new OdmlState;
    return *state;
}

std::mutex& OdmlMutex()
{
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

int InitOdml(const OdmlParams* params, int width, int height)
{
    if (params != nullptr && params->Disabled != 0) {
        return kOdmlInitDisabled;
    }
    std::lock_guard<std::mutex> lock(OdmlMutex());
    OdmlState& st = Odml();
    st.Status = kOdmlBusy;
    if (params == nullptr || width < 2 || height < 2 || (params->IsDual && width < 6)) {
        FreeBuffers(st);
        return kOdmlInitRefused;
    }
    const int64_t n = static_cast<int64_t>(width) * height;
    const int64_t paddedWidth = width + 2 * static_cast<int64_t>(width / 2);
    const int64_t paddedHeight = height + 2 * static_cast<int64_t>(height / 2);
    if (n > INT32_MAX || paddedWidth * 5 * kOdmlMaxParts > INT32_MAX || paddedHeight > INT32_MAX) {
        FreeBuffers(st);
        return kOdmlInitOutOfMemory;
    }

    SetOdmlParams(*params);
    ClampOdmlWindows(st.Params, width, height);
    st.Width = width;
    st.Height = height;
    st.HalfWidth = width / 2;
    st.HalfHeight = height / 2;
    st.PixelCount = static_cast<int32_t>(n);
    st.PaddedWidth = static_cast<int32_t>(paddedWidth);
    st.PaddedHeight = static_cast<int32_t>(paddedHeight);
    // Room for any vertical half-window a fit may have: a byte, at most H/2.
    st.FitRingRows = 2 * std::min(height / 2, 255) + 2;

    const auto pixels = static_cast<size_t>(n);
    const auto w = static_cast<size_t>(width);
    try {
        Fresh(st.ColumnSums, 2 * 2 * w);
        Fresh(st.ResidualPlane, pixels);
        Fresh(st.SparePlane, pixels);
        Fresh(st.FitRing, 2 * 2 * static_cast<size_t>(st.FitRingRows) * w);
        Fresh(st.ColumnCoefSums, 2 * w);
        Fresh(st.LineMask, pixels);
        Fresh(st.AboveMask, pixels);
        Fresh(st.BelowMask, pixels);
        Fresh(st.ClusterMask, pixels);
        Fresh(st.ProtectedMask, pixels);
        Fresh(st.WorkFrame, pixels);
        Fresh(st.RowOffset, static_cast<size_t>(paddedHeight));
        Fresh(st.ColumnIndex, static_cast<size_t>(paddedWidth));
        Fresh(st.NextGoodRow, w);
        Fresh(st.PartRows, static_cast<size_t>(paddedWidth) * 5 * kOdmlMaxParts);
        Fresh(st.PartBytes, static_cast<size_t>(paddedWidth) * 4 * kOdmlMaxParts);
    } catch (const std::bad_alloc&) {
        // Not ready; what was allocated stays held until the next set-up or release.
        return kOdmlInitOutOfMemory;
    }
    if (!FillOdmlMirror(st)) {
        FreeBuffers(st);
        return kOdmlInitRefused;
    }
    StartOdmlPool(st);
    st.ProtectedValue = 0;
    ++st.SetUpCount;
    st.Status = kOdmlReady;
    return kOdmlInitReady;
}

int ApplyOdml(uint16_t* frame, int width, int height, bool protect)
{
    std::lock_guard<std::mutex> lock(OdmlMutex());
    const OdmlState& st = Odml();
    if (st.Status != kOdmlReady) {
        return kOdmlNotReady;
    }
    if (frame == nullptr) {
        return kOdmlNullFrame;
    }
    if (width != st.Width || height != st.Height) {
        return kOdmlOtherSize;
    }
    RunOdmlPipeline(frame, protect);
    return kOdmlFiltered;
}

void ReleaseOdml()
{
    std::lock_guard<std::mutex> lock(OdmlMutex());
    OdmlState& st = Odml();
    st.Status = kOdmlBusy;
    FreeBuffers(st);
    st.Pool.reset();
}

OdmlGeometry OdmlSetUpGeometry()
{
    std::lock_guard<std::mutex> lock(OdmlMutex());
    const OdmlState& st = Odml();
    OdmlGeometry g;
    g.Ready = st.Status == kOdmlReady;
    g.Width = st.Width;
    g.Height = st.Height;
    g.SetUp = st.SetUpCount;
    return g;
}
