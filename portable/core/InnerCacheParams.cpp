/*
 * Turns the energy mask, or one chosen energy, into a list of image parts plus the reverse map
 * from energy to part, then brings the libraries in line with that list. Init may be called again:
 * it rebuilds the tables and reuses library objects. Both lookups accept out-of-range indices.
 */
#include "portable/core/InnerCacheParams.h"

#include <bit>

#include "portable/core/ImageSizeMode.h"

namespace vexa_calib_portable {

InnerCacheParams::~InnerCacheParams() = default;

void InnerCacheParams::Init(const FpdParams* fpd, const ImageSizeMode* geometry, bool loadLibraries, CLog* logger,
                            uint8_t singlePart)
{
    if (fpd == nullptr)
        return;
    pixelType = fpd->values[FpdParams::kPixelType];
    pixelFormat.Set(pixelType, fpd->values[FpdParams::kBitDepth]);
    pixelCount = geometry != nullptr ? uint64_t{geometry->GetHeight()} * geometry->GetWidth() : 0;
    log = logger;

    // Starting from 0 makes energies without a part resolve to part 0.
    partIndex.assign(kMaxEnergyIndex + 1, 0);
    // A single part beyond the last energy index is ignored: the mask decides.
    if (singlePart != 0 && singlePart <= kMaxEnergyIndex) {
        // The map needs no entry here, since the only part has index 0.
        partCount = 1;
        parts.assign(1, singlePart);
    } else {
        const uint32_t mask = fpd->values[FpdParams::kEnergyType];
        // A mask of 0 still yields one part, with energy index 0.
        partCount = mask == 0 ? 1 : static_cast<uint32_t>(std::popcount(mask));
        parts.assign(partCount, 0);
        uint32_t part = 0;
        for (uint32_t bit = 0; bit < kMaxEnergyIndex; ++bit) {
            if ((mask >> bit & 1u) == 0)
                continue;
            // Mask 5 has bits 0 and 2 set: parts becomes {1, 3}, partIndex[1] is 0 and
            // partIndex[3] is 1.
            parts[part] = static_cast<uint8_t>(bit + 1);
            partIndex[bit + 1] = part;
            ++part;
        }
    }

    if (!loadLibraries) {
        for (auto& library : libraries)
            library.reset();
        return;
    }
    libraries.resize(partCount);
    for (auto& library : libraries) {
        if (library == nullptr)
            library = std::make_unique<PhysicalLibrary>();
        // Reused objects may still hold a library from an earlier Init, so they are unloaded
        // before loading.
        library->Unload();
        if (!library->Load(fpd->texts[FpdParams::kDllDirPath], log))
            library.reset();
    }
}

PhysicalLibrary* InnerCacheParams::Library(uint32_t part) const
{
    return part < libraries.size() ? libraries[part].get() : nullptr;
}

uint32_t InnerCacheParams::PartOfEnergy(uint32_t energyIndex) const
{
    return energyIndex < partIndex.size() ? partIndex[energyIndex] : 0;
}

} // namespace vexa_calib_portable
