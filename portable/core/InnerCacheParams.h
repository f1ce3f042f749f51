#pragma once
// The per-part cache shared by the appliers, the generators and the facade: pixel format, frame size, the image
// parts (one per energy of the EnergyType mask) with the map from energy index to part index, one algorithm
// library per part, and the gain data the engine lends to a generation.
#include <cstdint>
#include <memory>
#include <vector>

#include "PortableRecords.h"
#include "algolib/PhysicalLibrary.h"
#include "portable/core/PixelTypeInfo.h"

class CLog;

namespace vexa_calib_portable {

class ImageSizeMode;
class DoGainData;

// Energy indices run from 1 to this; the part-index table has one more entry (entry 0 unused).
inline constexpr uint32_t kMaxEnergyIndex = 32;

class InnerCacheParams {
public:
    InnerCacheParams() = default;
    virtual ~InnerCacheParams();
    InnerCacheParams(const InnerCacheParams&) = delete;
    InnerCacheParams& operator=(const InnerCacheParams&) = delete;

    // Parts from fpd values[12] (EnergyType), or the single part of energy singlePart (1..32; a larger value is
    // ignored and the mask is used). With loadLibraries every part's library is (re)loaded from fpd texts[6]; a
    // library that fails to load is left null. Without it every library is deleted and its entry left null.
    void Init(const FpdParams* fpd, const ImageSizeMode* geometry, bool loadLibraries, CLog* logger,
              uint8_t singlePart);

    // The library of a part; null when absent or the part is out of range.
    PhysicalLibrary* Library(uint32_t part) const;
    // The part that holds an energy index; 0 for an energy not present or out of range.
    uint32_t PartOfEnergy(uint32_t energyIndex) const;

    uint32_t pixelType = kPixelU16;
    PixelTypeInfo pixelFormat;
    uint64_t pixelCount = 0;
    uint32_t partCount = 0;
    std::vector<uint8_t> parts;      // energy index of each part, ascending bit order; [0] for a mask of 0
    std::vector<uint32_t> partIndex; // 33 entries: entry e = part that holds energy e
    std::vector<std::unique_ptr<PhysicalLibrary>> libraries; // one per part, null when not loaded
    DoGainData* gainData = nullptr;                          // not owned; lent by the engine for a generation
    uint8_t gainDataFlag = 0;
    CLog* log = nullptr; // not owned
};

} // namespace vexa_calib_portable
