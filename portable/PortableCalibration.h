#pragma once
// Facade of the portable calibration core: generic template generation and image calibration.
namespace vexa_calib_portable {

class PortableCalibration {
public:
    PortableCalibration() = default;
    // Ends an open generation and releases the image-calibration set.
    virtual ~PortableCalibration();
    PortableCalibration(const PortableCalibration&) = delete;
    PortableCalibration& operator=(const PortableCalibration&) = delete;

    // Deletes the generator and the generation's parameter set; safe when nothing is open.
    virtual void EndGeneration();
};

} // namespace vexa_calib_portable
