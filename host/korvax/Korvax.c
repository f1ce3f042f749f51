// Stand-in system library of the detector kit.
#include "host/korvax/Korvax.h"

int KorvaxSystemVersion(void)
{
    return 1;
}
