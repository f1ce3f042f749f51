#include "portable/corrections/DoDefectDataByMark.h"

#include <new>

using defect::ApplyDefectRepairListWithMaximum;
using defect::BuildDefectLists;
using defect::BuildLinePairEntries;
using defect::kDefectListSpareEntries;
using defect::LinePairEntry;

namespace vexa_calib_portable {

void DoDefectDataByMark::Release()
{
    marks_.Clear();
    DoDefectData::Release();
}

void DoDefectDataByMark::AnalyseMap()
{
    DoDefectData::AnalyseMap();
    BuildPixelMarks();
    BuildDoubleLineMarks();
}

void DoDefectDataByMark::BuildPixelMarks()
{
    marks_.Clear();
    if (params_ == nullptr || buffers_ == nullptr || buffers_->map == nullptr)
        return;
    // Room for one record per defective pixel and cut-corner pixel, and for the pair records.
    const uint64_t w = params_->width, h = params_->height, c = params_->chamferLength;
    uint64_t room = kDefectListSpareEntries + (c < w ? c * (c + 1) : w * w);
    for (uint64_t i = 0; i < w * h; ++i)
        room += buffers_->map[i] != 0 ? 1u : 0u;
    for (const LinePairEntry& e : pairs_)
        room += 2 * (e.orientation != 0 ? w : h);
    if (room > kMaxDefectMarks)
        throw std::bad_alloc();
    marks_.capacity = static_cast<uint32_t>(room);
    if (!BuildDefectLists(marks_, buffers_->map, nullptr, 0, Geometry(), kMarkWalk))
        throw std::bad_alloc();
}

void DoDefectDataByMark::BuildDoubleLineMarks()
{
    if (params_ == nullptr || pairs_.empty())
        return;
    if (!BuildLinePairEntries(marks_, pairs_.data(), static_cast<uint32_t>(pairs_.size()), Geometry()))
        throw std::bad_alloc();
}

void DoDefectDataByMark::Apply(uint16_t* frame, const PixelTypeInfo* type)
{
    if (params_ == nullptr || frame == nullptr || type == nullptr || type->type != kPixelU16)
        return;
    ApplyDefectRepairListWithMaximum(frame, params_->width * params_->height, marks_, MaximumOf(*type));
}

} // namespace vexa_calib_portable
