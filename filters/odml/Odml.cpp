// OD_ML filter entry points.
#include "filters/odml/Odml.h"

int InitOdml(const OdmlParams* params, int width, int height)
{
    (void)width;
    (void)height;
    return params != nullptr && params->Disabled != 0 ? kOdmlInitDisabled : kOdmlInitRefused;
}

int ApplyOdml(uint16_t* frame, int width, int height, bool protect)
{
    (void)frame;
    (void)width;
    (void)height;
    (void)protect;
    return kOdmlNotReady;
}

void ReleaseOdml()
{
    // No set-up exists yet, so there is nothing to free.
}

OdmlGeometry OdmlSetUpGeometry()
{
    return {};
}
