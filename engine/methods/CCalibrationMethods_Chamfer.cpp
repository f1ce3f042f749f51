// Chamfer services of the correction methods: the chamfered top corners of frames, planes and maps.
#include <cstdint>

#include "engine/methods/CCalibrationMethods.h"
#include "engine/defect/Chamfer.h"

using defect::FillChamferCorners;

// Returned by value from the configuration on every call, so the fills below and the line repair
// in CorrectDefectLines work with the same margins.
MarginRect CCalibrationMethods::ConvertedMargins() const
{
    return Config_->NonFullField.NffDummyInFrame;
}

void CCalibrationMethods::FillChamfering16(uint16_t* frame, uint16_t value) const
{
    FillChamferCorners<uint16_t>(frame, Width, Height, ConvertedMargins(), Config_->ChamferingLength, value);
}

void CCalibrationMethods::FillChamfering32(uint32_t* frame, uint32_t value) const
{
    FillChamferCorners<uint32_t>(frame, Width, Height, ConvertedMargins(), Config_->ChamferingLength, value);
}

// The corners become 0, the value of an unmarked pixel in the defect maps, where marked rows hold
// 255.
void CCalibrationMethods::FillChamfering8(uint8_t* map) const
{
    FillChamferCorners<uint8_t>(map, Width, Height, ConvertedMargins(), Config_->ChamferingLength, 0);
}

void CCalibrationMethods::ClearChamfering16(uint16_t* frame) const
{
    FillChamfering16(frame, 0);
}

// Size, margins and chamfer length come from the data record, not from the current object, so the
// map must have the record's width and height.
void CCalibrationMethods::ClearChamfering(const DefectCorrectionData& data, uint8_t* map)
{
    FillChamferCorners<uint8_t>(map, data.Width, data.Height, data.KernelMargins(), data.ChamferLength, 0);
}
