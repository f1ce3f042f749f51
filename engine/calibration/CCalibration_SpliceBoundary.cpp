// Seam positions of spliced sensors for the defect search.
#include <algorithm>

#include "engine/calibration/CCalibration.h"

namespace {

constexpr int32_t kTilePitch = 751; // full-frame columns per tile of the 87/97/104/125 family
constexpr int32_t kFirstSeam = 750;
constexpr int32_t kSubProductSeam = 1512;

} // namespace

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
        count = std::clamp<int64_t>(count, 0, SpliceBoundary::kMaxVerticalSeams);
        for (int64_t i = 0; i < count; ++i)
            out->VerticalColumns[i] = static_cast<int32_t>(first + kTilePitch * i);
        out->VerticalCount = static_cast<int32_t>(count);
    };

    const int32_t product = GetParam(HostParamId::ProductCode, 0);
    switch (product) {
    case 87:
    case 97:
    case 104:
    case 125: {
        if (GetParam(HostParamId::SubProduct, 0) == 6) {
            if (product == 104)
                break;
            const int64_t x = rect != nullptr ? rect->RoiX : 0;
            if (x <= kSubProductSeam && x + Width > kSubProductSeam) {
                out->VerticalCount = 1;
                out->VerticalColumns[0] = static_cast<int32_t>(kSubProductSeam - x);
            }
            break;
        }
        if (rect == nullptr || GetParam(HostParamId::BinningMode, 0) != 0)
            break;
        if (roi) {
            const int64_t x = rect->RoiX;
            const int64_t first = (x / kTilePitch) * kTilePitch - x + kFirstSeam;
            if (first < Width)
                addColumns(first, (Width - first - 1) / kTilePitch + 1);
        } else {
            addColumns(kFirstSeam, Width / kTilePitch);
        }
        break;
    }
    case 152:
        if (!roi) {
            out->HorizontalFlag = 1;
            out->HorizontalRow = Height / 2;
        }
        break;
    case 196:
    case 249:
    case 302:
        if (GetParam(HostParamId::BinningMode, 0) == 0 && !roi) {
            out->VerticalCount = 1;
            out->VerticalColumns[0] = Width / 2;
        }
        break;
    default: break;
    }
}
