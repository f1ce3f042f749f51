// Set-up of the correction methods: geometry, product data, binning and the seam.
#include "engine/methods/CCalibrationMethods.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "PortableRecords.h"
#include "engine/defect/DefectLineByPointMatching.h"
#include "engine/kernels/Lanes.h"
#include "portable/corrections/TemplateApplyingOfGainFactoryAndShading.h"
#include "settings/ProdManager.h"
#include "settings/ProductTraits.h"

using kernels::RegisterPool;
using kernels::UnregisterPool;

namespace {

// Binning divisors of a binning mode: mode + 1 in both directions, mode 0x81 halves the rows only.
void BinningDivisors(int32_t mode, int64_t& dx, int64_t& dy)
{
    // Tested before the general rule, which would turn 0x81 into a divisor of 130. By that rule
    // mode 0 gives 1 and mode 1 gives 2 in both directions.
    if (mode == 0x81) {
        dx = 1;
        dy = 2;
        return;
    }
    // Widened before the addition, so the largest int32 mode cannot overflow.
    dx = dy = static_cast<int64_t>(mode) + 1;
    // A host value that gives no positive divisor leaves the coordinates unscaled.
    if (dx < 1)
        dx = dy = 1;
}

int32_t ToI32(int64_t v)
{
    // Values outside the int32 range stop at its ends instead of wrapping.
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

} // namespace

// A passed configuration is used through its pointer, not copied, so it must outlive this object.
// With null the object creates a default one and owns it.
CCalibrationMethods::CCalibrationMethods(CalibrationConfig* config) : Config_(config), OwnsConfig(config == nullptr)
{
    if (OwnsConfig) {
        ownedConfig_ = std::make_unique<CalibrationConfig>();
        Config_ = ownedConfig_.get();
    }
    // The key goes along with every lane run of this object and is given back in the destructor.
    PoolKey = RegisterPool();
}

CCalibrationMethods::~CCalibrationMethods()
{
    UnregisterPool(PoolKey);
    // The releases run while the members still exist, because three of them call into Library.
    ReleasePreOffsetData();
    ReleaseGainData();
    ReleaseLagData();
    ReleaseDefectData();
    SaturationMap.clear();
}

int32_t CCalibrationMethods::InitCalibrationMethods(int32_t x, int32_t y, int32_t width, int32_t height,
                                                    int32_t fullWidth, int32_t fullHeight, int32_t productCode,
                                                    int32_t /*subProduct*/, const std::wstring& /*workDir*/,
                                                    int32_t binningMode, char /*gosMark*/, int32_t orientationMode,
                                                    void* /*out*/)
{
    // 64-bit sums: huge host values must not wrap into an accepted region.
    if (x < 0 || y < 0 || width < 1 || height < 1 ||
        static_cast<int64_t>(fullWidth) < static_cast<int64_t>(x) + width ||
        static_cast<int64_t>(fullHeight) < static_cast<int64_t>(y) + height)
        return ErrInvalidArgument;

    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Compares with the previous Width and Height, so it must come before they are overwritten
    // below. An equal pixel count keeps the map: going from 100 x 200 to 200 x 100 changes nothing
    // here. Negative old sizes count as 0 so that the cast cannot produce a huge number.
    if (SaturationMap.empty() ||
        pixels != static_cast<size_t>(std::max(Width, 0)) * static_cast<size_t>(std::max(Height, 0))) {
        SaturationMap.clear();
        // Gives up the old buffer first, so that the old and the new map need not be in memory
        // together.
        SaturationMap.shrink_to_fit();
        SaturationMap.assign(pixels, 0);
    }

    // Comparing sizes is enough: a region as wide and high as the full frame passes the check
    // above only with x and y at 0.
    ImageRect_.RoiActive = width != fullWidth || height != fullHeight;
    ImageRect_.RoiX = x;
    ImageRect_.RoiY = y;
    ImageRect_.FullWidth = fullWidth;
    ImageRect_.FullHeight = fullHeight;
    BinningMode = binningMode;
    Width = width;
    Height = height;
    OrientationMode = orientationMode;
    productCode_ = productCode;

    const CFpdProdManager products;
    const ProdInfo* info = products.FindProduct(productCode);
    // An unknown product returns after the new region is stored, while the product fields and the
    // seam keep their earlier values.
    if (info == nullptr)
        return ErrPortableOther;
    SplitColumns = info->HalfSplit != 0;
    ProductWidth = static_cast<int32_t>(info->Width);
    ProductHeight = static_cast<int32_t>(info->Height);
    // DepthArg hands this to the kernels, and the 3N-line compensation takes its maximum from it.
    BitDepth = static_cast<int32_t>(info->BitDepth);
    RowPeriod = static_cast<int32_t>(info->RowPeriod);
    FirstRowPeriod = static_cast<int32_t>(info->FirstRowPeriod);
    Extra32 = static_cast<int32_t>(info->AltFirstRowPeriod);
    ColumnPeriod = static_cast<int32_t>(info->ColumnPeriod);
    FirstColumnPeriod = static_cast<int32_t>(info->FirstColumnPeriod);
    FirstColumnPeriodMirrored = static_cast<int32_t>(info->FirstColumnPeriodMirrored);
    DummyLeft = static_cast<int32_t>(info->DummyLeft);
    DummyTop = static_cast<int32_t>(info->DummyTop);
    DummyRight = static_cast<int32_t>(info->DummyRight);
    DummyBottom = static_cast<int32_t>(info->DummyBottom);

    // Has to come last, as the seam is worked out from the region, binning mode and product code
    // stored above.
    ApplyConfiguration();
    return 0;
}

void CCalibrationMethods::ApplyConfiguration()
{
    const CalibrationConfig& c = *Config_;
    DefectMethod = c.Modes.DynamicActive ? c.Defect.DefectMethod_dynamic : c.Defect.DefectMethod;

    // Reset first, so a seam from an earlier region does not survive when the new one has none.
    SpliceOrientation = 0;
    SplicePosition = -1;
    SpliceGap = 0;
    if (!c.SpliceGain.EnableSpliceGain || Width < 1 || Height < 1)
        return;

    // A seam in the middle of the full frame, when the region holds it.
    auto seam = [this](int32_t orientation, int32_t full, int32_t origin, int32_t extent) {
        const int32_t half = full / 2;
        // Both comparisons are strict, so a middle that falls on the region's first line does not
        // count as a seam inside it.
        if (origin < half && static_cast<int64_t>(half) < static_cast<int64_t>(origin) + extent) {
            SpliceOrientation = orientation;
            SpliceGap = BinningMode == 0 ? 3 : 0;
            // The position is relative to the region. Unbinned with a full extent of 3072 and
            // origin 1000: 1536 - 1 - 1000 = 535. With binning the gap is 0, so nothing is taken
            // off for it.
            SplicePosition = half - SpliceGap / 2 - origin;
            SpliceLineCount = BinningMode == 0 ? 3 : 1;
        }
    };
    if (HasMiddleRowSeam(productCode_))
        seam(2, ImageRect_.FullHeight, ImageRect_.RoiY, Height);
    else if (HasMiddleColumnSeam(productCode_))
        seam(1, ImageRect_.FullWidth, ImageRect_.RoiX, Width);
}

// Converts either margin widths (margins true) or a rectangle given relative to the image centre.
// The work is done in 64 bits and narrowed at the end, so extreme inputs do not wrap.
void CCalibrationMethods::ConvertRect(int32_t* outLeft, int32_t* outTop, int32_t* outRight, int32_t* outBottom,
                                      int32_t left, int32_t top, int32_t right, int32_t bottom, bool margins) const
{
    int64_t dx = 1;
    int64_t dy = 1;
    BinningDivisors(BinningMode, dx, dy);
    const int64_t w = Width;
    const int64_t h = Height;
    const MarginRect& m = Config_->NonFullField.NffDummyInFrame;

    int64_t l = left;
    int64_t t = top;
    int64_t r = right;
    int64_t b = bottom;
    // All zeros means nothing was set: a rectangle becomes the whole image inside the dummy
    // margins, while margins stay 0.
    if (left == 0 && top == 0 && right == 0 && bottom == 0) {
        if (!margins) {
            l = m.Left;
            t = m.Top;
            // Right and bottom are inclusive indices: width 1000 with a right margin of 10 gives
            // 989.
            r = w - m.Right - 1;
            b = h - m.Bottom - 1;
        }
    } else if (margins) {
        // Margins round up, so a partly covered binned pixel belongs to the margin: 5 with divisor
        // 2 gives (5 - 1 + 2) / 2 = 3.
        l = (l - 1 + dx) / dx;
        r = (r - 1 + dx) / dx;
        t = (t - 1 + dy) / dy;
        b = (b - 1 + dy) / dy;
        if (ImageRect_.RoiActive) {
            const int64_t x = ImageRect_.RoiX;
            const int64_t y = ImageRect_.RoiY;
            // The region already cuts off x columns on the left, so only the rest of the margin
            // remains: 10 with x = 4 leaves 6.
            l = l > x ? l - x : 0;
            t = t > y ? t - y : 0;
            // Takes off what the region cuts on the far side: full width 1000, x = 100 and w = 850
            // cut 50 columns, so a margin of 60 leaves 10.
            r = std::max<int64_t>(r + x + w - ImageRect_.FullWidth, 0);
            b = std::max<int64_t>(b + y + h - ImageRect_.FullHeight, 0);
        }
    } else {
        // Scaled first, then moved from the centre to the top-left origin: -100 with divisor 2 in
        // a width of 1000 gives -50 + 500 = 450.
        l = l / dx + w / 2;
        r = r / dx + w / 2;
        t = t / dy + h / 2;
        b = b / dy + h / 2;
        auto limit = [](int64_t v, int64_t low, int64_t high) {
            // When the margins leave no room and low exceeds high, the upper limit wins;
            // std::clamp is undefined for such bounds.
            v = std::max(v, low);
            return std::min(v, high);
        };
        l = limit(l, m.Left, w - m.Right - 1);
        r = limit(r, m.Left, w - m.Right - 1);
        t = limit(t, m.Top, h - m.Bottom - 1);
        b = limit(b, m.Top, h - m.Bottom - 1);
    }
    *outLeft = ToI32(l);
    *outTop = ToI32(t);
    *outRight = ToI32(r);
    *outBottom = ToI32(b);
}

void CCalibrationMethods::ConvertRectRecord(int32_t* out, const int32_t* in, bool margins) const
{
    // Both records are ordered left, top, right, bottom. The inputs are passed by value, so in and
    // out may be the same record.
    ConvertRect(&out[0], &out[1], &out[2], &out[3], in[0], in[1], in[2], in[3], margins);
}

uint16_t* CCalibrationMethods::PreOffsetData()
{
    return PreOffsetFrame.empty() ? nullptr : PreOffsetFrame.data();
}

void* CCalibrationMethods::OffsetData()
{
    // The pre-offset takes precedence over the dynamic data. The untyped pointer does not tell
    // which one it is, and it becomes invalid on ReleasePreOffsetData.
    if (!PreOffsetFrame.empty())
        return PreOffsetFrame.data();
    if (!DynamicOffsetData.empty())
        return DynamicOffsetData.data();
    return nullptr;
}

bool CCalibrationMethods::FactoryTemplatesEnabled() const
{
    // This flag decides throughout the gain code whether PortableGain or Gain counts.
    return Fpd != nullptr && Fpd->flags[vexa_calib_portable::FpdParams::kFactoryTemplate] != 0;
}

GainRecord* CCalibrationMethods::GainData()
{
    return FactoryTemplatesEnabled() ? nullptr : Gain.get();
}

bool CCalibrationMethods::HasGainData() const
{
    // Tells only that a gain is loaded; HasUsableGain also checks a gain record against the pixel
    // count.
    return FactoryTemplatesEnabled() ? PortableGain != nullptr : Gain != nullptr;
}

uint32_t* CCalibrationMethods::LagData()
{
    return Lag.empty() ? nullptr : Lag.data();
}

void CCalibrationMethods::ReleasePreOffsetData()
{
    PreOffsetFrame.clear();
    PreOffsetFrame.shrink_to_fit();
    // The library's fit is ended before the data used for it is freed.
    if (Library != nullptr && Library->IsLoaded())
        Library->DynamicOffsetFitUninit();
    DynamicOffsetData.clear();
    DynamicOffsetData.shrink_to_fit();
    OffsetFrameSet.clear();
    OffsetFrameSet.shrink_to_fit();
    OffsetFrameCount = 0;
}

void CCalibrationMethods::ReleaseGainData()
{
    if (Library != nullptr && Library->IsLoaded())
        Library->OriginalImageCorrectionUninit();
    // Both kinds of gain are dropped, whichever one the factory flag currently selects.
    PortableGain.reset();
    Gain.reset();
}

void CCalibrationMethods::ReleaseLagData()
{
    Lag.clear();
    Lag.shrink_to_fit();
}

void CCalibrationMethods::NoteRepairListChange()
{
    // The counter is shared by all objects, so two of them do not get the same stamp. Relaxed
    // order is enough because only the uniqueness of the number matters. Stamps start at 1.
    static std::atomic<uint64_t> stamps{0};
    RepairListStamp = stamps.fetch_add(1, std::memory_order_relaxed) + 1;
}

void CCalibrationMethods::ReleaseDefectData()
{
    if (Library != nullptr && Library->IsLoaded())
        Library->DefectCorrectionUninit();
    Defect.reset();
    RepairList.Clear();
    // Clearing the list is a change too, so it needs a new stamp; otherwise the old one would
    // still stand for the emptied list.
    NoteRepairListChange();
    ClusterAnalyser.reset();
    ClusterClassifier.reset();
    LineDetector.reset();
}
