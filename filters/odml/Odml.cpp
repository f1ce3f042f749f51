// OD_ML filter entry points.
#include "filters/odml/Odml.h"

void ReleaseOdml()
{
    // No set-up exists yet, so there is nothing to free.
}
