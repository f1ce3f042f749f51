#include "host/korvax/Korvax.h"

int KorvaxSystemVersion(void)
{
    return 1;
}
