// Geometry from the size record: mode, output and binned sizes, border and coordinate conversions, key area.
#include "portable/core/ImageSizeMode.h"

#include <algorithm>

#include "settings/ProductTraits.h"

namespace vexa_calib_portable {

namespace {

using S = SizeParams;

struct ZoomWindow {
    uint32_t width;
    uint32_t height;
};
// Output windows of ZoomMode 6..16.
constexpr ZoomWindow kZoomWindows[] = {{512, 512}, {256, 256}, {3072, 3072}, {2048, 2048}, {1536, 1536}, {1024, 1024},
                                       {3072, 16}, {3072, 32}, {3072, 48},   {3072, 72},   {3072, 144}};
// Subtracted from the ZoomMode word to index kZoomWindows, so the two must change together.
constexpr uint32_t kFirstZoomMode = 6;

// Ceiling of value / factor without wrapping.
uint32_t DivideUp(uint64_t value, uint64_t factor)
{
    // A border of 5 at factor 2 gives (5 + 1) / 2 = 3: a binned pixel that the border covers only
    // partly still counts as border.
    return static_cast<uint32_t>((value + factor - 1) / factor);
}

} // namespace

void ImageSizeMode::Invalidate()
{
    // Each refusal in Init ends here, before the seam and part steps, so the lists cleared at its
    // start stay empty.
    mode_ = kSizeModeInvalid;
}

uint32_t ImageSizeMode::FactorX() const
{
    // The factor is recovered from the sizes, not stored: 3072 / 1536 gives 2, and so does 3072 /
    // 1535 after the one-column reduction in Init. Without binning both widths are equal and the
    // result is 1.
    return binnedWidth_ != 0 ? GetFullWidth() / binnedWidth_ : 1;
}

uint32_t ImageSizeMode::FactorY() const
{
    return binnedHeight_ != 0 ? GetFullHeight() / binnedHeight_ : 1;
}

// The steps build on each other: binning fixes the factors, the ROI or zoom window is cut in those
// factors, and comb-wise is tried only when neither has chosen a mode. Borders, seams and parts
// come last because they branch on mode_ and read the final window.
void ImageSizeMode::Init(const SizeParams* params, bool convertBorders, bool computeSeams, bool computeParts)
{
    params_ = params != nullptr ? *params : SizeParams{};
    mode_ = kSizeModeInvalid;
    for (Positions* list : {&seamColumns_, &seamRows_, &fullSeamColumns_, &fullSeamRows_, &rowBegins_, &rowEnds_,
                            &columnBegins_, &columnEnds_})
        list->clear();
    const uint32_t fullW = params_[S::kFullImageWidth];
    const uint32_t fullH = params_[S::kFullImageHeight];
    // Until a mode says otherwise, the output and the binned frame are both the full image.
    width_ = binnedWidth_ = fullW;
    height_ = binnedHeight_ = fullH;
    if (params == nullptr || fullW == 0 || fullH == 0 || fullW > kMaxFullImageSide || fullH > kMaxFullImageSide)
        return Invalidate();

    // Binning; factors in 64 bits so that a binning word of 0xFFFFFFFF cannot wrap to 0.
    uint64_t fx = 1;
    uint64_t fy = 1;
    int32_t mode = kSizeModeInvalid;
    if (const uint32_t binning = params_[S::kBinningMode]; binning != 0) {
        // Value 129 halves the rows only. Any other non-zero value v bins v + 1 in both
        // directions, so 1 gives 2 x 2 and 3 gives 4 x 4.
        if (binning == 129) {
            fy = 2;
        } else {
            fx = fy = uint64_t{binning} + 1;
        }
        // A factor larger than the side would leave no binned pixel.
        if (fx > fullW || fy > fullH)
            return Invalidate();
        width_ = static_cast<uint32_t>(fullW / fx);
        height_ = static_cast<uint32_t>(fullH / fy);
        if (ReducesBinnedWidth(static_cast<int32_t>(params_[S::kProductNo])))
            width_ -= 1;
        // Only the product reduction can bring the width to 0 here, when binning left a single
        // column.
        if (width_ == 0)
            return Invalidate();
        binnedWidth_ = width_;
        binnedHeight_ = height_;
        mode = kSizeModeBinning;
    }

    // Region of interest, cut down to whole binned pixels.
    uint32_t& x1 = params_[S::kRoiX1];
    // These are references into params_, so the trimmed ROI and the zoom window below are written
    // back to the record. The getters and all conversions then read the final window from there.
    uint32_t& x2 = params_[S::kRoiX2];
    uint32_t& y1 = params_[S::kRoiY1];
    uint32_t& y2 = params_[S::kRoiY2];
    // Four zeros mean that no ROI is set, which is also the only case where the zoom word is
    // looked at.
    const bool roiGiven = x1 != 0 || x2 != 0 || y1 != 0 || y2 != 0;
    if (roiGiven) {
        // The ends are inclusive, so the largest valid x2 is fullW - 1.
        if (x2 < x1 || x2 >= fullW || y2 < y1 || y2 >= fullH)
            return Invalidate();
        // A ROI over the whole image is no ROI: the mode stays binning, or is left open for
        // comb-wise or full.
        if (!(x1 == 0 && y1 == 0 && x2 == fullW - 1 && y2 == fullH - 1)) {
            // With x1 = 100, x2 = 204 and fx = 2, the 105 columns hold 52 whole binned pixels, and
            // x2 moves back to 100 + 104 - 1 = 203.
            const uint64_t w = (uint64_t{x2} - x1 + 1) / fx;
            const uint64_t h = (uint64_t{y2} - y1 + 1) / fy;
            if (w == 0 || h == 0)
                return Invalidate();
            width_ = static_cast<uint32_t>(w);
            height_ = static_cast<uint32_t>(h);
            x2 = static_cast<uint32_t>(uint64_t{x1} + w * fx - 1);
            y2 = static_cast<uint32_t>(uint64_t{y1} + h * fy - 1);
            mode = kSizeModeRoi;
        }
    } else if (const uint32_t zoom = params_[S::kZoomMode];
               zoom >= kFirstZoomMode && zoom < kFirstZoomMode + std::size(kZoomWindows)) {
        // ZoomMode 8 picks entry 2, the 3072 x 3072 window. Table sizes are in output pixels, so
        // they are compared with the binned frame. A window that is too large, or equal to that
        // frame, is refused.
        const ZoomWindow z = kZoomWindows[zoom - kFirstZoomMode];
        if (z.width > binnedWidth_ || z.height > binnedHeight_ ||
            (z.width == binnedWidth_ && z.height == binnedHeight_))
            return Invalidate();
        // Back to full-image pixels, centred. For a full width of 4096, fx = 2 and a window of
        // 1024, the span is 2048, x1 is 1024 and x2 is 3071. The fit check above keeps the span
        // within the image, so the subtraction cannot wrap.
        const uint64_t spanX = z.width * fx;
        const uint64_t spanY = z.height * fy;
        x1 = static_cast<uint32_t>((fullW - spanX) / 2);
        x2 = static_cast<uint32_t>(x1 + spanX - 1);
        y1 = static_cast<uint32_t>((fullH - spanY) / 2);
        y2 = static_cast<uint32_t>(y1 + spanY - 1);
        width_ = z.width;
        height_ = z.height;
        mode = kSizeModeZoom;
    }

    // Comb-wise subsampling; a dummy border makes it invalid.
    const uint32_t combX = params_[S::kCombWiseTypeX];
    const uint32_t combY = params_[S::kCombWiseTypeY];
    // The mode is still open only if binning, ROI and zoom all left it alone.
    if (mode == kSizeModeInvalid && (combX != 0 || combY != 0)) {
        if (params_[S::kDummyLeft] != 0 || params_[S::kDummyTop] != 0 || params_[S::kDummyRight] != 0 ||
            params_[S::kDummyBottom] != 0)
            return Invalidate();
        const uint64_t n = uint64_t{combY} + 1;
        // m is the smallest even multiple of n, so rows are counted in whole groups of m, each
        // giving m / n output rows. With combY = 2 and 3073 rows, n is 3, m is 6, (3072 + 6) / 6
        // is 513 and the height is 513 x 2 = 1026.
        const uint64_t m = n % 2 == 0 ? n : 2 * n;
        const uint64_t w = fullW / (uint64_t{combX} + 1);
        const uint64_t h = ((uint64_t{fullH} - 1 + m) / m) * (m / n);
        if (w == 0 || h == 0)
            return Invalidate();
        width_ = static_cast<uint32_t>(w);
        height_ = static_cast<uint32_t>(h);
        mode = kSizeModeCombWise;
    }
    // Has to be set before the steps below, since ToOutputBorders, ComputeSeams and SplitIntoParts
    // do nothing in mode 0.
    mode_ = mode == kSizeModeInvalid ? kSizeModeFull : mode;

    // The conversion overwrites the border words, so it may run only once on the same values; a
    // second pass would cut and divide them again.
    if (convertBorders) {
        ToOutputBorders(params_[S::kDummyLeft], params_[S::kDummyTop], params_[S::kDummyRight],
                        params_[S::kDummyBottom]);
        ToOutputBorders(params_[S::kInfoDummyLeft], params_[S::kInfoDummyTop], params_[S::kInfoDummyRight],
                        params_[S::kInfoDummyBottom]);
    }
    if (computeSeams)
        ComputeSeams();
    if (computeParts)
        SplitIntoParts();
}

// Takes full-image pixels and needs the mode and window from an earlier Init. Storing both
// rectangles afresh first means that repeated calls never convert values already converted.
void ImageSizeMode::SetBorders(const ImageRectArea& dummy, const ImageRectArea& infoDummy)
{
    params_[S::kDummyLeft] = dummy.x0;
    params_[S::kDummyTop] = dummy.y0;
    params_[S::kDummyRight] = dummy.x1;
    params_[S::kDummyBottom] = dummy.y1;
    params_[S::kInfoDummyLeft] = infoDummy.x0;
    params_[S::kInfoDummyTop] = infoDummy.y0;
    params_[S::kInfoDummyRight] = infoDummy.x1;
    params_[S::kInfoDummyBottom] = infoDummy.y1;
    ToOutputBorders(params_[S::kDummyLeft], params_[S::kDummyTop], params_[S::kDummyRight], params_[S::kDummyBottom]);
    ToOutputBorders(params_[S::kInfoDummyLeft], params_[S::kInfoDummyTop], params_[S::kInfoDummyRight],
                    params_[S::kInfoDummyBottom]);
}

uint32_t ImageSizeMode::GetRoiLeftBinned() const
{
    // Rounds down: a ROI starting at column 101 with factor 2 gives 50.
    return mode_ == kSizeModeRoi ? GetRoiX1() / FactorX() : 0;
}

uint32_t ImageSizeMode::GetRoiTopBinned() const
{
    return mode_ == kSizeModeRoi ? GetRoiY1() / FactorY() : 0;
}

void ImageSizeMode::GetDummyArea(ImageRectArea* rect) const
{
    if (rect != nullptr)
        rect->Set(params_[S::kDummyLeft], params_[S::kDummyTop], params_[S::kDummyRight], params_[S::kDummyBottom]);
}

void ImageSizeMode::GetInfoDummyArea(ImageRectArea* rect) const
{
    if (rect == nullptr)
        return;
    rect->Set(params_[S::kInfoDummyLeft], params_[S::kInfoDummyTop], params_[S::kInfoDummyRight],
              params_[S::kInfoDummyBottom]);
    ImageRectArea dummy;
    GetDummyArea(&dummy);
    // The info border is thus never narrower than the dummy border on any side.
    rect->MaxWith(dummy);
}

const ImageSizeMode::Positions& ImageSizeMode::GetSeamColumns() const
{
    // ComputeSeams fills seamColumns_ only for a ROI, so zoom, binning and comb-wise frames get an
    // empty list.
    return mode_ == kSizeModeFull ? fullSeamColumns_ : seamColumns_;
}

const ImageSizeMode::Positions& ImageSizeMode::GetSeamRows() const
{
    return mode_ == kSizeModeFull ? fullSeamRows_ : seamRows_;
}

void ImageSizeMode::ResolveKeyAreaValues(uint32_t& x0, uint32_t& y0, uint32_t& x1, uint32_t& y1) const
{
    ImageRectArea rect(x0, y0, x1, y1);
    ResolveKeyArea(&rect);
    rect.Get(&x0, &y0, &x1, &y1);
}

// Brings the area to output pixels, clamps it to the frame, then clamps it again inside the dummy
// border. The border words must already be in output coordinates.
void ImageSizeMode::ResolveKeyArea(ImageRectArea* rect) const
{
    if (rect == nullptr || !IsValid())
        return;
    const uint32_t fullW = GetFullWidth();
    const uint32_t fullH = GetFullHeight();
    if (rect->IsEmpty()) {
        // Already in output pixels, so this branch skips the scaling; the border clamp at the end
        // still applies.
        rect->Set(0, 0, width_ - 1, height_ - 1);
    } else {
        if (rect->x0 == 0xFFFFFFFF && rect->y0 == 0xFFFFFFFF && rect->x1 == 0xFFFFFFFF && rect->y1 == 0xFFFFFFFF) {
            // A full width of 3072 gives columns 1486 to 1585. For small images the begin stops at
            // 0 and the later clamp trims the end.
            const uint32_t x0 = fullW / 2 > 50 ? fullW / 2 - 50 : 0;
            const uint32_t y0 = fullH / 2 > 50 ? fullH / 2 - 50 : 0;
            rect->Set(x0, y0, x0 + 99, y0 + 99);
        }
        // Scales by output size over full size without subtracting the window origin, so the area
        // keeps its relative place: with a ROI 1000 wide in an image of 2000, column 500 becomes
        // 250.
        if (mode_ != kSizeModeFull) {
            const auto scale = [](uint32_t v, uint32_t out, uint32_t full) {
                return static_cast<uint32_t>(uint64_t{v} * out / full);
            };
            rect->Set(scale(rect->x0, width_, fullW), scale(rect->y0, height_, fullH), scale(rect->x1, width_, fullW),
                      scale(rect->y1, height_, fullH));
        }
        rect->Clamp(0, 0, width_ - 1, height_ - 1);
    }
    // Inside the dummy border; a border at or past the frame keeps one pixel inside the frame.
    const auto bounds = [](uint32_t size, uint32_t before, uint32_t after, uint32_t& lo, uint32_t& hi) {
        // For size 100 with borders 10 and 20, lo is 10 and hi is 79. With a first border of 150,
        // lo is 99 and hi is raised to 99. The signed 64-bit value lets an oversized end border go
        // negative instead of wrapping.
        lo = std::min(before, size - 1);
        const int64_t last = int64_t{size} - after - 1;
        hi = last > int64_t{lo} ? static_cast<uint32_t>(last) : lo;
    };
    uint32_t minX = 0, maxX = 0, minY = 0, maxY = 0;
    bounds(width_, params_[S::kDummyLeft], params_[S::kDummyRight], minX, maxX);
    bounds(height_, params_[S::kDummyTop], params_[S::kDummyBottom], minY, maxY);
    rect->Clamp(minX, minY, maxX, maxY);
}

void ImageSizeMode::ToOutputBorders(uint32_t& left, uint32_t& top, uint32_t& right, uint32_t& bottom) const
{
    if (mode_ == kSizeModeInvalid || mode_ == kSizeModeFull)
        return;
    // Init refuses comb-wise mode with a dummy border, so this mainly clears the info border and
    // whatever SetBorders stored.
    if (mode_ == kSizeModeCombWise) {
        left = top = right = bottom = 0;
        return;
    }
    if (mode_ == kSizeModeRoi || mode_ == kSizeModeZoom) {
        // The borders cut to the window, in 64 bits.
        const auto cutEnd = [](uint32_t end, uint32_t border, uint32_t full) {
            // With the window ending at column 2999, a border of 100 and a full width of 3072, the
            // sum is 3100, so 28 border columns lie inside the window.
            const uint64_t sum = uint64_t{end} + 1 + border;
            return sum > full ? static_cast<uint32_t>(sum - full) : 0u;
        };
        // A left border of 100 and a window starting at 40 leave 60 columns to cover.
        left = left > GetRoiX1() ? left - GetRoiX1() : 0;
        top = top > GetRoiY1() ? top - GetRoiY1() : 0;
        right = cutEnd(GetRoiX2(), right, GetFullWidth());
        bottom = cutEnd(GetRoiY2(), bottom, GetFullHeight());
    }
    // Division comes after the cut, because border and window are both in full-image pixels up to
    // here.
    const uint32_t fx = FactorX();
    const uint32_t fy = FactorY();
    left = DivideUp(left, fx);
    right = DivideUp(right, fx);
    top = DivideUp(top, fy);
    bottom = DivideUp(bottom, fy);
}

void ImageSizeMode::ToOutputBordersRect(ImageRectArea* rect) const
{
    if (rect != nullptr)
        ToOutputBorders(rect->x0, rect->y0, rect->x1, rect->y1);
}

void ImageSizeMode::ToOutputCoordinate(uint32_t& value, int axis) const
{
    if (axis == 0)
        ToOutputX(value);
    else if (axis == 1)
        ToOutputY(value);
}

// In ROI and zoom mode x must not be less than RoiX1, as the subtraction is unsigned.
void ImageSizeMode::ToOutputX(uint32_t& x) const
{
    if (mode_ == kSizeModeRoi || mode_ == kSizeModeZoom)
        x -= GetRoiX1();
    // Uses the binned full width, since width_ is only the window here. With RoiX1 = 100 and 3072
    // columns binned to 1536, x = 300 becomes 200 and then 100.
    if (mode_ == kSizeModeRoi || mode_ == kSizeModeZoom || mode_ == kSizeModeBinning)
        x = static_cast<uint32_t>(uint64_t{x} * binnedWidth_ / GetFullWidth());
    else if (mode_ == kSizeModeCombWise)
        x = static_cast<uint32_t>(uint64_t{x} * width_ / GetFullWidth());
}

void ImageSizeMode::ToOutputY(uint32_t& y) const
{
    // As for columns, y must not be less than RoiY1 in these modes.
    if (mode_ == kSizeModeRoi || mode_ == kSizeModeZoom)
        y -= GetRoiY1();
    if (mode_ == kSizeModeRoi || mode_ == kSizeModeZoom || mode_ == kSizeModeBinning)
        y = static_cast<uint32_t>(uint64_t{y} * binnedHeight_ / GetFullHeight());
}

} // namespace vexa_calib_portable
