// Seam positions of spliced sensors for the defect search.
#include <algorithm>

#include "engine/calibration/CCalibration.h"

// Works out where the seams of a spliced sensor fall in the current image and writes them to out
// in image coordinates. The product picks one of three layouts: tile columns, a middle row or a
// middle column. The counts and the flag are zeroed first, so a product or mode that no branch
// covers reports no seams.
void CCalibration::GetSpliceBoundary(SpliceBoundary* out)
{
    if (out == nullptr)
        return;
    out->Cleared = 0;
    out->VerticalCount = 0;
    out->HorizontalFlag = 0;

    const ImageRectInfo* rect = Methods ? Methods->ImageRect() : nullptr;
    const bool roi = rect != nullptr && rect->RoiActive;
    auto addColumns = [out](int64_t first, int64_t count) {
        // Keeps the writes within VerticalColumns and turns a negative count into none.
        count = std::clamp<int64_t>(count, 0, SpliceBoundary::kMaxVerticalSeams);
        for (int64_t i = 0; i < count; ++i)
            out->VerticalColumns[i] = static_cast<int32_t>(first + kTileSeamPitch * i);
        out->VerticalCount = static_cast<int32_t>(count);
    };

    const int32_t product = GetParam(HostParamId::ProductCode, 0);
    if (HasTileSeams(product)) {
        if (GetParam(HostParamId::SubProduct, 0) == 6) {
            const int64_t x = rect != nullptr ? rect->RoiX : 0;
            // The single seam counts only when it lies within columns x to x + Width - 1 of the
            // sensor.
            if (HasSubProduct6SeamInEngine(product) && x <= kSubProduct6Seam && x + Width > kSubProduct6Seam) {
                out->VerticalCount = 1;
                out->VerticalColumns[0] = static_cast<int32_t>(kSubProduct6Seam - x);
            }
        } else if (rect != nullptr && GetParam(HostParamId::BinningMode, 0) == 0) {
            if (roi) {
                const int64_t x = rect->RoiX;
                // Shifts the seam grid into the region. If pitch and first seam were both 100,
                // RoiX 250 would give 200 - 250 + 100 = 50, and a width of 300 then (300 - 50 - 1)
                // / 100 + 1 = 3 seams, at 50, 150 and 250.
                const int64_t first = (x / kTileSeamPitch) * kTileSeamPitch - x + kFirstTileSeam;
                if (first < Width)
                    addColumns(first, (Width - first - 1) / kTileSeamPitch + 1);
            } else {
                addColumns(kFirstTileSeam, Width / kTileSeamPitch);
            }
        }
    } else if (HasMiddleRowSeam(product)) {
        if (!roi) {
            out->HorizontalFlag = 1;
            out->HorizontalRow = Height / 2;
        }
    } else if (HasMiddleColumnSeam(product)) {
        if (GetParam(HostParamId::BinningMode, 0) == 0 && !roi) {
            out->VerticalCount = 1;
            out->VerticalColumns[0] = Width / 2;
        }
    }
}
