// Allocation and release of the classic generation bookkeeping.
#include "generation/GenerationData.h"

#include <new>

#include "EngineTypes.h"

namespace generation {

int32_t ClassicGenerationData::AllocFrameSum(int32_t width, int32_t height)
{
    // The previous sum is dropped even when the new size is rejected, so a failed call cannot
    // leave an old sum that later frames would be added to.
    FrameSum.reset();
    if (width < 1 || height < 1) {
        return ErrInvalidArgument;
    }
    try {
        auto sum = std::make_unique<FrameSumBuffer>();
        // Assigning zeros matters because Accumulate adds to what is there. The count starts at 0
        // through the new object's initializer.
        sum->Sums.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
        FrameSum = std::move(sum);
    } catch (const std::bad_alloc&) {
        return ErrOutOfResources;
    } catch (const std::length_error&) {
        return ErrOutOfResources;
    }
    return ErrOk;
}

int32_t ClassicGenerationData::AccumulateFrame(const uint16_t* frame, const uint16_t* reference)
{
    // After a failed allocation or a release the pointer is null, and this turns a late frame into
    // an error code instead of a null dereference.
    if (!FrameSum || FrameSum->Sums.empty()) {
        return ErrWrongState;
    }
    return FrameSum->Accumulate(frame, reference);
}

void ClassicGenerationData::ReleaseFrameSum()
{
    FrameSum.reset();
}

int32_t ClassicGenerationData::CreateGenGainData(int32_t points, int32_t frames, int32_t width, int32_t height,
                                                 bool keepDark)
{
    DestoryGenGainData();
    return MakeGenGainFrameStore(GainStore, points, frames, width, height, keepDark);
}

void ClassicGenerationData::DestoryGenGainData()
{
    GainStore.reset();
}

void ClassicGenerationData::ReleaseDosePointFlags()
{
    DosePointFlags.clear();
    // Clearing a vector keeps its capacity; this asks the library to give the memory back as well.
    DosePointFlags.shrink_to_fit();
}

void ClassicGenerationData::Release()
{
    ReleaseFrameSum();
    DestoryGenGainData();
    ReleaseDosePointFlags();
}

} // namespace generation
