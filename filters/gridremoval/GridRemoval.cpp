// Grid removal entry points.
#include "filters/gridremoval/GridRemoval.h"

void ReleaseGridRemoval()
{
    // No set-up exists yet, so there is nothing to free.
}
