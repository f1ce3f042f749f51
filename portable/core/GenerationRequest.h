#pragma once
// Normalisation of a generic generation request, applied by the facade to its own copy.
#include "PortableRecords.h"

namespace vexa_calib_portable {

// In this order: routine 3 becomes 2 with gain_type 1; routine 4 becomes 5 with defect_type 3; a routine-9 request
// of gain_type 0 with two frames in one group gets gain_type 4; gain_type other than 1 becomes 0 when the detector
// keeps its factory templates at bt (FpdParams flag 3); gain_type 1 or defect_type 3 sets offset_type 1 and
// must_whole_images_every_group. Nothing for a null request; a null detector counts as flag 3 clear.
void NormaliseGenerationParams(GenerationParams* request, const FpdParams* fpd);

} // namespace vexa_calib_portable
