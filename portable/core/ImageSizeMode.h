#pragma once
// Frame geometry from one SizeParams record: the mode, the size of the delivered (output) frame, the binned full
// size, borders in output coordinates, the key area, panel seams and the column and row parts that workers process
// separately. Any record gives a valid geometry or mode 0 (kSizeModeInvalid); every size and conversion is
// computed without wrapping, and a geometry of mode 0 answers neutral values (0, empty lists).
#include <cstdint>
#include <vector>

#include "PortableRecords.h"
#include "portable/core/ImageRectArea.h"

namespace vexa_calib_portable {

enum ImageSizeModeKind : int32_t {
    kSizeModeInvalid = 0,
    kSizeModeFull = 1,
    kSizeModeRoi = 2,
    kSizeModeZoom = 3,
    kSizeModeBinning = 4,
    kSizeModeCombWise = 5,
};

// Full sizes above this are refused (mode 0): template files hold 16-bit widths and heights.
inline constexpr uint32_t kMaxFullImageSide = 65535;

class ImageSizeMode {
public:
    using Positions = std::vector<uint32_t>;

    ImageSizeMode() = default;
    virtual ~ImageSizeMode() = default;
    ImageSizeMode(const ImageSizeMode&) = default;
    ImageSizeMode& operator=(const ImageSizeMode&) = default;

    // Rebuilds everything from params (null: mode 0). convertBorders turns the two border rectangles (words 10..13
    // and 14..17) into output coordinates in place.
    virtual void Init(const SizeParams* params, bool convertBorders, bool computeSeams, bool computeParts);
    // Stores the two rectangles into words 10..13 and 14..17, then converts both to output coordinates.
    virtual void SetBorders(const ImageRectArea& dummy, const ImageRectArea& infoDummy);

    virtual const SizeParams* GetSizeParams() const { return &params_; }
    virtual int32_t GetMode() const { return mode_; }
    virtual bool IsValid() const { return mode_ != kSizeModeInvalid; }
    virtual uint32_t GetWidth() const { return width_; }
    virtual uint32_t GetHeight() const { return height_; }
    virtual uint64_t GetPixelCount() const { return uint64_t{width_} * height_; }
    virtual uint32_t GetFullWidth() const { return params_[SizeParams::kFullImageWidth]; }
    virtual uint32_t GetFullHeight() const { return params_[SizeParams::kFullImageHeight]; }
    virtual uint32_t GetBinningMode() const { return params_[SizeParams::kBinningMode]; }
    virtual uint32_t GetZoomMode() const { return params_[SizeParams::kZoomMode]; }
    virtual uint32_t GetRoiX1() const { return params_[SizeParams::kRoiX1]; }
    virtual uint32_t GetRoiY1() const { return params_[SizeParams::kRoiY1]; }
    virtual uint32_t GetRoiX2() const { return params_[SizeParams::kRoiX2]; }
    virtual uint32_t GetRoiY2() const { return params_[SizeParams::kRoiY2]; }
    // In ROI mode the ROI's left (top) edge in binned pixels; else 0.
    virtual uint32_t GetRoiLeftBinned() const;
    virtual uint32_t GetRoiTopBinned() const;
    virtual uint32_t GetBinnedFullWidth() const { return binnedWidth_; }
    virtual uint32_t GetBinnedFullHeight() const { return binnedHeight_; }
    // Words 10..13 (left, top, right, bottom).
    virtual void GetDummyArea(ImageRectArea* rect) const;
    // Field-wise maximum of words 14..17 and words 10..13.
    virtual void GetInfoDummyArea(ImageRectArea* rect) const;
    // Mode 1: the full-image seams; else the output seams.
    virtual const Positions& GetSeamColumns() const;
    virtual const Positions& GetSeamRows() const;
    virtual const Positions& GetFullSeamColumns() const { return fullSeamColumns_; }
    virtual const Positions& GetFullSeamRows() const { return fullSeamRows_; }
    virtual const Positions& GetRowPartBegins() const { return rowBegins_; }
    virtual const Positions& GetRowPartEnds() const { return rowEnds_; }
    virtual const Positions& GetColumnPartBegins() const { return columnBegins_; }
    virtual const Positions& GetColumnPartEnds() const { return columnEnds_; }

    virtual void ResolveKeyAreaValues(uint32_t& x0, uint32_t& y0, uint32_t& x1, uint32_t& y1) const;
    // The key area (full-image pixels) in output coordinates, inside the dummy border: an empty rect is the whole
    // output; all four 0xFFFFFFFF (not configured) a 100 x 100 box at the centre of the full image. The result
    // always lies inside the output frame. Nothing on an invalid geometry.
    virtual void ResolveKeyArea(ImageRectArea* rect) const;
    // Borders in full-image pixels into output pixels (cut to the window, then divided by the binning factor,
    // rounding up; 0 in comb-wise mode).
    virtual void ToOutputBorders(uint32_t& left, uint32_t& top, uint32_t& right, uint32_t& bottom) const;
    virtual void ToOutputBordersRect(ImageRectArea* rect) const;
    // axis 0: ToOutputX, 1: ToOutputY, else nothing.
    virtual void ToOutputCoordinate(uint32_t& value, int axis) const;
    virtual void ToOutputX(uint32_t& x) const;
    virtual void ToOutputY(uint32_t& y) const;
    virtual void ComputeSeams();
    virtual void SplitIntoParts();

private:
    uint32_t FactorX() const;
    uint32_t FactorY() const;
    void Invalidate();

    int32_t mode_ = kSizeModeInvalid;
    SizeParams params_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t binnedWidth_ = 0;
    uint32_t binnedHeight_ = 0;
    Positions seamColumns_;
    Positions seamRows_;
    Positions fullSeamColumns_;
    Positions fullSeamRows_;
    Positions rowBegins_;
    Positions rowEnds_;
    Positions columnBegins_;
    Positions columnEnds_;
};

} // namespace vexa_calib_portable
