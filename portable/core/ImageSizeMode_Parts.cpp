// Panel seams and the column and row parts of the geometry.
#include <algorithm>

#include "portable/core/ImageSizeMode.h"
#include "settings/ProductTraits.h"

namespace vexa_calib_portable {

namespace {

using S = SizeParams;

// Regular seams lie at kSeamOffset + k x kSeamPeriod; with offset 750 and pitch 751 these are
// columns 750, 1501, 2252 and so on.
constexpr uint32_t kSeamPeriod = kTileSeamPitch;
constexpr uint32_t kSeamOffset = kFirstTileSeam;
constexpr uint32_t kSplitSeam = kSubProduct6Seam;

// Parts of a side of `size` pixels: the first of width `first`, then parts of `step`, then the last of `last`
// ending at size - 1. A side shorter than first + last is one part.
void Split(uint32_t size, uint32_t first, uint32_t last, uint32_t step, std::vector<uint32_t>& begins,
           std::vector<uint32_t>& ends)
{
    // Summed in 64 bits so that large part sizes from the record cannot wrap and pass as fitting.
    // size must be at least 1.
    if (uint64_t{first} + last > size) {
        begins.push_back(0);
        ends.push_back(size - 1);
        return;
    }
    begins.push_back(0);
    ends.push_back(first - 1);
    // Any remainder of this division would be a gap before the last part, so callers pick first
    // and last so that step divides the middle exactly.
    const uint32_t n = (size - last - first) / step;
    for (uint32_t i = 0; i < n; ++i) {
        begins.push_back(first + i * step);
        ends.push_back(first + (i + 1) * step - 1);
    }
    begins.push_back(size - last);
    ends.push_back(size - 1);
}

// Keeps the positions inside [lo, hi] and makes them relative to lo.
void Window(std::vector<uint32_t>& positions, uint32_t lo, uint32_t hi)
{
    // Erasing comes first, as subtracting lo from a smaller position would wrap.
    std::erase_if(positions, [lo, hi](uint32_t p) { return p < lo || p > hi; });
    for (uint32_t& p : positions)
        p -= lo;
}

} // namespace

// Needs the mode and window from Init. The full lists hold the seams for mode 1, and the plain
// lists hold those relative to a ROI.
void ImageSizeMode::ComputeSeams()
{
    seamColumns_.clear();
    seamRows_.clear();
    fullSeamColumns_.clear();
    fullSeamRows_.clear();
    if (!IsValid())
        return;
    const auto product = static_cast<int32_t>(params_[S::kProductNo]);
    if (HasTileSeams(product)) {
        // This sub-product has one seam at a fixed column instead of the regular pitch.
        if (params_[S::kSubProductNo] == 6) {
            if (GetFullWidth() >= kSplitSeam)
                fullSeamColumns_.push_back(kSplitSeam);
            // Kept only when the ROI contains the seam, then made relative to its left edge.
            if (mode_ == kSizeModeRoi && GetRoiX1() <= kSplitSeam && kSplitSeam <= GetRoiX2())
                seamColumns_.push_back(kSplitSeam - GetRoiX1());
        } else {
            for (uint32_t k = 0; k < width_ / kSeamPeriod; ++k)
                fullSeamColumns_.push_back(kSeamOffset + kSeamPeriod * k);
            // The start value is the first seam at or after the ROI's left edge. With RoiX1 = 800,
            // 800 % 751 is 49 and 750 - 49 is 701, which is full-image column 1501.
            if (mode_ == kSizeModeRoi) {
                // (RoiX1 / 751) x 751 - RoiX1 + 750, which never wraps.
                for (uint64_t c = kSeamOffset - GetRoiX1() % kSeamPeriod; c < width_; c += kSeamPeriod)
                    seamColumns_.push_back(static_cast<uint32_t>(c));
            }
        }
    } else if (HasMiddleRowSeam(product)) {
        fullSeamRows_.push_back(height_ / 2);
    } else if (HasPortableMiddleColumnSeam(product)) {
        fullSeamColumns_.push_back(width_ / 2);
    }
}

// Parts are first laid out on the full image and only then moved to output coordinates, so ROI,
// zoom and binned frames share the borders of the full frame.
void ImageSizeMode::SplitIntoParts()
{
    rowBegins_.clear();
    rowEnds_.clear();
    columnBegins_.clear();
    columnEnds_.clear();
    // Comb-wise and invalid geometries get no parts; their lists stay empty.
    if (mode_ < kSizeModeFull || mode_ > kSizeModeBinning)
        return;

    const uint32_t w = GetFullWidth();
    const uint32_t columnStep = params_[S::kColumnPartWidth];
    // These three widths have fixed layouts that add up exactly: 238 + 8 x 238 + 200, 200 + 8 x
    // 256 + 200 and 214 + 15 x 256 + 213. Other widths are split only when the configured step
    // divides them; otherwise the column lists stay empty.
    if (w == 2342)
        Split(w, 238, 200, 238, columnBegins_, columnEnds_);
    else if (w == 2448)
        Split(w, 200, 200, 256, columnBegins_, columnEnds_);
    else if (w == 4267)
        Split(w, 214, 213, 256, columnBegins_, columnEnds_);
    else if (columnStep != 0 && w % columnStep == 0)
        Split(w, columnStep, columnStep, columnStep, columnBegins_, columnEnds_);

    const uint32_t h = GetFullHeight();
    const uint32_t rowStep = params_[S::kRowPartHeight];
    uint32_t first = params_[S::kFirstRowPartHeight];
    // Without a special first height the step must divide the image height, or there are no row
    // parts.
    if (rowStep != 0 && (first != 0 || h % rowStep == 0)) {
        if (first == 0)
            first = rowStep;
        if (first >= h) {
            rowBegins_.push_back(0);
            rowEnds_.push_back(h - 1);
        } else {
            // The tail only once the first part is known to fit.
            const uint32_t rest = (h - first) % rowStep;
            // With h = 1000, first = 100 and a step of 256, rest is 132, giving parts of 100,
            // three of 256, and 132. A rest of 0 makes the last part a full step.
            Split(h, first, rest == 0 ? rowStep : rest, rowStep, rowBegins_, rowEnds_);
        }
    }

    if (mode_ == kSizeModeRoi || mode_ == kSizeModeZoom) {
        Window(columnBegins_, GetRoiX1(), GetRoiX2());
        Window(columnEnds_, GetRoiX1(), GetRoiX2());
        Window(rowBegins_, GetRoiY1(), GetRoiY2());
        Window(rowEnds_, GetRoiY1(), GetRoiY2());
    } else if (mode_ == kSizeModeBinning) {
        // Dividing inclusive ends keeps neighbours adjacent: at factor 2, a part ending at 511 and
        // the next starting at 512 become 255 and 256.
        const uint32_t fx = FactorX();
        const uint32_t fy = FactorY();
        for (uint32_t& p : columnBegins_)
            p /= fx;
        for (uint32_t& p : columnEnds_)
            p /= fx;
        for (uint32_t& p : rowBegins_)
            p /= fy;
        for (uint32_t& p : rowEnds_)
            p /= fy;
    }
}

} // namespace vexa_calib_portable
