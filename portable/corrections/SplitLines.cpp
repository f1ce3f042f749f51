/*
 * Works out which rows or columns at the read-out splits are defective. One function repeats the
 * line reported by a free-sync frame across the read-out parts and lists the indices; the other
 * writes 255 into a part's map around the middle seam. They share no state, and each marks nothing
 * when the size mode, status or product does not apply.
 */
#include "portable/corrections/SplitLines.h"

#include <cstring>

#include "portable/core/ImageSizeMode.h"
#include "portable/core/PortableImageInfo.h"
#include "settings/ProductTraits.h"

namespace vexa_calib_portable {

namespace {

// Size words of the first column period of the column orientations.
constexpr int kFirstColumnPeriod = 24;
constexpr int kFirstColumnPeriodMirrored = 25;
// Free-sync statuses that report a line.
constexpr uint8_t kFreeSyncHalfLine = 2;
constexpr uint8_t kFreeSyncLine = 4;

} // namespace

void CollectSplitLineDefects(std::vector<uint32_t>& rows, std::vector<uint32_t>& columns, const FpdParams& fpd,
                             const ImageSizeMode& geometry, const PortableImageInfo& info)
{
    rows.clear();
    columns.clear();
    const uint8_t status = info.freeSyncExpStatus;
    if (geometry.GetMode() != kSizeModeFull || info.freeSyncExpLine == kNoFreeSyncLine ||
        (status != kFreeSyncHalfLine && status != kFreeSyncLine))
        return;
    const SizeParams& size = *geometry.GetSizeParams();
    const uint32_t orientation = fpd.values[FpdParams::kValue16];
    bool asColumns = false, mirrored = false;
    uint64_t first = size.words[SizeParams::kFirstRowPartHeight];
    switch (orientation) {
    case 5:
    case 6: asColumns = true, first = size.words[kFirstColumnPeriod]; break;
    case 3:
    case 7: asColumns = true, mirrored = true, first = size.words[kFirstColumnPeriodMirrored]; break;
    case 2:
    case 4: mirrored = true; break;
    default: break;
    }
    const uint64_t count = asColumns ? geometry.GetWidth() : geometry.GetHeight();
    const uint64_t period =
        asColumns ? size.words[SizeParams::kColumnPartWidth] : size.words[SizeParams::kRowPartHeight];
    std::vector<uint32_t>& out = asColumns ? columns : rows;
    // Mirroring counts from the far end: with count 300, index 10 becomes 289. The test against
    // count also keeps the subtraction from wrapping.
    auto emit = [&](uint64_t index) {
        if (index < count) // a line past the panel is skipped, the others stay
            out.push_back(static_cast<uint32_t>(mirrored ? count - index - 1 : index));
    };
    uint64_t line = info.freeSyncExpLine;
    if (first == 0) {
        if (status == kFreeSyncHalfLine)
            line /= 2;
        if (period <= line || count / period == 0)
            return;
        for (uint64_t j = 0; j < count / period; ++j)
            emit(line + j * period);
        return;
    }
    if (period <= line)
        return;
    if (line < first)
        emit(line);
    for (uint64_t p = first; p < count; p += period)
        emit(p + line);
}

void MarkSplitLineNeighbours(uint8_t* map, uint32_t width, uint32_t height, const FpdParams& fpd,
                             const ImageSizeMode& geometry)
{
    const auto product = static_cast<int32_t>(fpd.values[FpdParams::kProductNo]);
    if (map == nullptr || (!HasMiddleRowSeam(product) && !HasPortableMiddleColumnSeam(product)))
        return;
    const bool asRows = HasMiddleRowSeam(product);
    const int64_t middle = asRows ? geometry.GetBinnedFullHeight() / 2 : geometry.GetBinnedFullWidth() / 2;
    const int64_t lines = asRows ? height : width;
    int64_t firstLine = 0;
    if (geometry.GetMode() == kSizeModeRoi) {
        firstLine = asRows ? geometry.GetRoiTopBinned() : geometry.GetRoiLeftBinned();
        // The middle must lie strictly inside the ROI, so the lines on both sides of it are inside
        // too.
        if (firstLine >= middle || firstLine + lines - 1 <= middle)
            return;
    }
    const int64_t reach = geometry.GetBinningMode() == 0 ? 1 : 0;
    // A full height of 200 without binning gives rows 99 to 101; in an ROI that starts at row 90
    // these are map rows 9 to 11.
    for (int64_t l = middle - reach; l <= middle + reach; ++l) {
        const int64_t at = l - firstLine;
        if (at < 0 || at >= lines)
            continue;
        if (asRows) {
            std::memset(map + static_cast<uint64_t>(at) * width, 255, width);
        } else {
            for (uint64_t y = 0; y < height; ++y)
                map[y * width + static_cast<uint64_t>(at)] = 255;
        }
    }
}

} // namespace vexa_calib_portable
