#include "filters/gridremoval/GridRemoval.h"

// Entry points that accept every set-up and change no frame, until the filter itself is built.

int InitGridRemoval(const GridRemovalParams&, int, int)
{
    return kGridSetupOk;
}

GridRemovalResult DetectGridOnTemplate(int, const uint16_t*, int, int)
{
    return GridRemovalResult::Done;
}

GridRemovalResult ApplyGridRemoval(uint16_t*, int, int)
{
    return GridRemovalResult::Done;
}

void ReleaseGridRemoval() noexcept {}

GridRemovalStatus GetGridRemovalStatus()
{
    return {};
}
