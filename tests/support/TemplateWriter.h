#pragma once
// Writes the template files the engine reads, for frames of one size, through the template file
// classes: offset (plain, three-plane, dynamic with extra frames), gain, lag, defect and the raw grid
// file. Each writer returns the path it wrote, or "" after recording a test failure.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

using Plane = std::vector<uint16_t>;

class TemplateWriter {
public:
    // Files go into directory (created when missing) and have width x height pixels; productCode is
    // written into each header.
    TemplateWriter(std::filesystem::path directory, int32_t width, int32_t height, uint16_t productCode = 0);

    // The template directory of a subset ("Default" when empty) of a work directory.
    static std::filesystem::path SubsetDirectory(const std::filesystem::path& workDir, const std::string& subset = "");

    // "offset": one block per frame; the header's dynamic-plane and extra-frame counts as given.
    std::string Offset(const std::string& name, const std::vector<Plane>& blocks, uint8_t dynamicPlanes = 0,
                       uint8_t extraFrames = 0) const;
    std::string Offset(const std::string& name, const Plane& frame) const
    {
        return Offset(name, std::vector<Plane>{frame});
    }
    // "offset" of a dynamic fit: block 0 holds (planes - 1) x W x H x 8 + 128 bytes of fit data followed
    // by the extra frames.
    std::string DynamicOffset(const std::string& name, uint8_t planes,
                              const std::vector<Plane>& extraFrames = {}) const;
    // "gain": one plane per entry, with its value and target level.
    std::string Gain(const std::string& name, const std::vector<Plane>& planes, const std::vector<uint16_t>& values,
                     const std::vector<uint16_t>& targets) const;
    // "lag2": W x H entries of 4 bytes.
    std::string Lag(const std::string& name, const std::vector<uint32_t>& entries) const;
    // "defect": the map (W x H bytes, non-zero defective); the flags come from the save's analysis.
    // split stores lower column flags; defectKind non-zero marks a map already merged.
    std::string Defect(const std::string& name, const std::vector<uint8_t>& map, bool split = false,
                       uint8_t defectKind = 0) const;
    // The grid template: W x H u16 values, no header.
    std::string Grid(const std::string& name, const Plane& frame) const;
    // Any bytes (crafted files).
    std::string Raw(const std::string& name, const std::string& bytes) const;

    // Standard names of a sized product: "offset_WxH.off", "gain_WxH.gn", "lag_WxH", "defect_WxH.dft".
    std::string OffsetName() const;
    std::string GainName() const;
    std::string LagName() const;
    std::string DefectName() const;

    Plane Flat(uint16_t value) const { return Plane(Pixels(), value); }
    // value + (row + column) % period, a frame whose pixels differ.
    Plane Ramp(uint16_t value, int period = 7) const;
    std::vector<uint8_t> EmptyMap() const { return std::vector<uint8_t>(Pixels(), 0); }
    size_t Pixels() const { return static_cast<size_t>(width_) * static_cast<size_t>(height_); }
    const std::filesystem::path& Directory() const { return directory_; }

private:
    std::string PathOf(const std::string& name) const;

    std::filesystem::path directory_;
    int32_t width_;
    int32_t height_;
    uint16_t product_;
};

} // namespace testsupport
