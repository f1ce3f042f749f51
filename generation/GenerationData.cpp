// Release of the classic generation bookkeeping.
#include "generation/GenerationData.h"

void ClassicGenerationData::ReleaseFrameSum()
{
    FrameSum.reset();
}

void ClassicGenerationData::ReleaseDosePointFlags()
{
    DosePointFlags.clear();
    DosePointFlags.shrink_to_fit();
}

void ClassicGenerationData::Release()
{
    ReleaseFrameSum();
    ReleaseDosePointFlags();
}
