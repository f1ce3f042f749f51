// OD_ML filter entry points.
#include "filters/odml/Odml.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <new>
#include <thread>

#include "filters/odml/OdmlState.h"

using kernels::EnsurePoolSize;
using kernels::FindPoolSlot;
using kernels::PoolSlot;
using kernels::ResolveLaneCount;

namespace {

template <typename V>
void Free(V& v)
{
    V().swap(v);
}

// A fresh zero-filled buffer of n entries; the previous one is freed first.
template <typename V>
void Fresh(V& v, size_t n)
{
    Free(v);
    v.assign(n, typename V::value_type{});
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
    Free(st.HitPlane);
    Free(st.WorkFrame);
    Free(st.RowOffset);
    Free(st.ColumnIndex);
    Free(st.NextGoodRow);
    Free(st.LineRows);
    Free(st.PartRows);
    Free(st.PartBytes);
}

// Hands the frame's lanes to the state: the slot's pool sized as the engine's drivers size it,
// or no pool (every part on this thread) for one lane, an unknown key or a pool that cannot start.
void TakeLanes(OdmlState& st, PoolSlot* slot, int32_t count)
{
    st.Pool = nullptr;
    st.Workers = 1;
    if (slot == nullptr) {
        return;
    }
    try {
        EnsurePoolSize(*slot, count);
        st.Pool = slot->pool.get();
        st.Workers = std::min(count, kOdmlMaxWorkers);
    } catch (...) {
        // The parts run on this thread.
    }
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
    if (n > INT32_MAX || paddedWidth * kOdmlScratchRows * kOdmlMaxWorkers > INT32_MAX || paddedHeight > INT32_MAX) {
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
    // Room for any vertical half-window a fit may have (a byte, at most H/2), and column data for
    // as many parts as fit in the width again.
    st.FitRingRows = 2 * std::min(height / 2, 255) + 2;
    st.FitColumns = (2 * width + 24 + 15) / 16 * 16;

    const auto pixels = static_cast<size_t>(n);
    const auto w = static_cast<size_t>(width);
    try {
        const auto fitColumns = static_cast<size_t>(st.FitColumns);
        Fresh(st.ColumnSums, 2 * fitColumns);
        Fresh(st.ResidualPlane, pixels);
        Fresh(st.SparePlane, pixels);
        Fresh(st.FitRing, 2 * static_cast<size_t>(st.FitRingRows) * fitColumns);
        Fresh(st.ColumnCoefSums, 2 * fitColumns);
        Fresh(st.LineMask, pixels);
        Fresh(st.AboveMask, pixels);
        Fresh(st.BelowMask, pixels);
        Fresh(st.ClusterMask, pixels);
        Fresh(st.ProtectedMask, pixels);
        Fresh(st.HitPlane, pixels);
        Fresh(st.WorkFrame, pixels);
        Fresh(st.RowOffset, static_cast<size_t>(paddedHeight));
        Fresh(st.ColumnIndex, static_cast<size_t>(paddedWidth));
        Fresh(st.NextGoodRow, w);
        Fresh(st.LineRows, static_cast<size_t>(height));
        Fresh(st.PartRows, static_cast<size_t>(paddedWidth) * kOdmlScratchRows * kOdmlMaxWorkers);
        Fresh(st.PartBytes, static_cast<size_t>(paddedWidth) * kOdmlScratchRows * kOdmlMaxWorkers);
    } catch (const std::bad_alloc&) {
        // Not ready; what was allocated stays held until the next set-up or release.
        return kOdmlInitOutOfMemory;
    }
    if (!FillOdmlMirror(st)) {
        FreeBuffers(st);
        return kOdmlInitRefused;
    }
    st.ProtectedValue = 0;
    ++st.SetUpCount;
    st.Status = kOdmlReady;
    return kOdmlInitReady;
}

int ApplyOdml(uint16_t* frame, int width, int height, bool protect)
{
    return ApplyOdml(frame, width, height, protect, OdmlLanes{});
}

int ApplyOdml(uint16_t* frame, int width, int height, bool protect, const OdmlLanes& lanes)
{
    std::lock_guard<std::mutex> lock(OdmlMutex());
    OdmlState& st = Odml();
    if (st.Status != kOdmlReady) {
        return kOdmlNotReady;
    }
    if (frame == nullptr) {
        return kOdmlNullFrame;
    }
    if (width != st.Width || height != st.Height) {
        return kOdmlOtherSize;
    }
    const int32_t count = ResolveLaneCount(lanes.Auto, lanes.Lanes, st.PixelCount,
                                           static_cast<int32_t>(std::thread::hardware_concurrency()));
    const std::shared_ptr<PoolSlot> slot = count != 1 ? FindPoolSlot(lanes.PoolKey) : nullptr;
    if (slot == nullptr) {
        TakeLanes(st, nullptr, 1);
        RunOdmlPipeline(frame, protect);
        return kOdmlFiltered;
    }
    // The slot serves one driver at a time: the engine's drivers wait for this frame.
    std::lock_guard<std::mutex> use(slot->use);
    TakeLanes(st, slot.get(), count);
    RunOdmlPipeline(frame, protect);
    st.Pool = nullptr;
    return kOdmlFiltered;
}

void ReleaseOdml()
{
    std::lock_guard<std::mutex> lock(OdmlMutex());
    OdmlState& st = Odml();
    st.Status = kOdmlBusy;
    FreeBuffers(st);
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
