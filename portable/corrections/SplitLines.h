#pragma once
// Lines at the read-out splits of a panel: the rows or columns that a free-sync frame reports as bad,
// and the neighbours of the middle seam that splice-gain products mark as defective.
#include <cstdint>
#include <vector>

#include "PortableRecords.h"

namespace vexa_calib_portable {

class ImageSizeMode;
struct PortableImageInfo;

// Turns the frame's free-sync exposure line into line indices of the whole panel (rows or columns by
// FpdParams values[16], mirrored where the orientation says so); only in full-image mode and for the
// statuses 2 and 4. Indices outside the panel are skipped. Both lists are cleared first.
void CollectSplitLineDefects(std::vector<uint32_t>& rows, std::vector<uint32_t>& columns, const FpdParams& fpd,
                             const ImageSizeMode& geometry, const PortableImageInfo& info);

// Marks the middle rows (product 152) or columns (product 196) of the part's width x height map with
// 255: three lines without binning, one with; in ROI mode relative to the ROI, and nothing when the ROI
// does not contain the middle. Other products are left alone.
void MarkSplitLineNeighbours(uint8_t* map, uint32_t width, uint32_t height, const FpdParams& fpd,
                             const ImageSizeMode& geometry);

} // namespace vexa_calib_portable
