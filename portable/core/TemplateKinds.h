#pragma once
// Names of templates and of generation routines.
#include <cstdint>

namespace vexa_calib_portable {

// Bit values naming a template; the engine's log words in the comments.
enum TemplateKind : uint32_t {
    kTemplateOffset = 1,          // "offset"
    kTemplateGain = 2,            // "gain"
    kTemplateDefect = 4,          // "defect"
    kTemplateGrid = 8,            // "grid"
    kTemplateFactoryGain = 16,    // "gain(factory)"
    kTemplateFactoryDefect = 64,  // "defect(factory)"
    kTemplateFactoryOffset = 128, // the factory offset name
};

// Values of GenerationParams::template_routine; any other value is refused.
enum TemplateRoutine : uint32_t {
    kRoutineOffset = 1,
    kRoutineGain = 2,
    kRoutineFactoryGain = 3,   // rewritten to kRoutineGain with gain_type 1
    kRoutineFactoryDefect = 4, // rewritten to kRoutineDefect with defect_type 3
    kRoutineDefect = 5,
    kRoutineSequenceGainAndDefect = 7,
    kRoutineConciseOffsetGainAndDefect = 9,
};

// Values of the request's gain_type, defect_type and offset_type.
inline constexpr uint32_t kGainTypePlain = 0;
inline constexpr uint32_t kGainTypeFactory = 1;
inline constexpr uint32_t kGainTypeShading = 2;
inline constexpr uint32_t kGainTypeGainAndShading = 3;
inline constexpr uint32_t kGainTypeConciseTwoFrames = 4;
inline constexpr uint32_t kDefectTypeFactory = 3;
inline constexpr uint32_t kOffsetTypeFactory = 1;

} // namespace vexa_calib_portable
