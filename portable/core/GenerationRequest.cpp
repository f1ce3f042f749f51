/*
 * Rewrites a generation request in place, folding the factory routines into the plain gain and
 * defect routines plus a type. Later steps read what earlier ones wrote, so their order matters.
 */
#include "portable/core/GenerationRequest.h"

#include "portable/core/TemplateKinds.h"

namespace vexa_calib_portable {

void NormaliseGenerationParams(GenerationParams* request, const FpdParams* fpd)
{
    if (request == nullptr)
        return;
    GenerationParams& r = *request;
    // Step 3 looks at the request as the host sent it; steps 1 and 2 touch other routines only.
    const bool conciseTwoFrames = r.gain_type == kGainTypePlain &&
                                  r.template_routine == kRoutineConciseOffsetGainAndDefect &&
                                  r.image_count_of_group == 2 && r.group_count_of_data == 1;
    if (r.template_routine == kRoutineFactoryGain) {
        r.template_routine = kRoutineGain;
        r.gain_type = kGainTypeFactory;
    }
    if (r.template_routine == kRoutineFactoryDefect) {
        r.template_routine = kRoutineDefect;
        r.defect_type = kDefectTypeFactory;
    }
    if (conciseTwoFrames)
        r.gain_type = kGainTypeConciseTwoFrames;
    // Comes after the two-frame step, so the flag also turns that type back to plain; factory gain
    // is left alone.
    if (r.gain_type != kGainTypeFactory && fpd != nullptr && fpd->flags[FpdParams::kFactoryAtBt] != 0)
        r.gain_type = kGainTypePlain;
    // Runs last to catch factory types set above as well as those sent by the host.
    if (r.gain_type == kGainTypeFactory || r.defect_type == kDefectTypeFactory) {
        r.offset_type = kOffsetTypeFactory;
        r.must_whole_images_every_group = 1;
    }
}

} // namespace vexa_calib_portable
