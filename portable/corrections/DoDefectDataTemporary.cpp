#include "portable/corrections/DoDefectDataTemporary.h"

#include <algorithm>
#include <cstring>

namespace vexa_calib_portable {

namespace {

// The working array becomes a copy of n bytes of from (none without from).
void CopyInto(std::vector<uint8_t>& store, uint8_t*& view, const uint8_t* from, uint64_t n)
{
    if (from == nullptr) {
        view = nullptr;
        return;
    }
    store.resize(n);
    std::memcpy(store.data(), from, n);
    view = store.data();
}

} // namespace

bool DoDefectDataTemporary::Init(const DefectCorrectionParams* params, const DoDefectData_Buffers* source)
{
    if (working_ != nullptr)
        return false;
    // Created first: the loaders below copy the map and flags as loaded into it, before the analysis.
    working_ = std::make_unique<DoDefectData_Buffers>();
    if (!DoDefectData::Init(params, source)) {
        working_.reset();
        return false;
    }
    // Room for every line as a pair, so a frame's lines never grow the list.
    workingPairs_.reserve(uint64_t{params_->width} + params_->height);
    workingPairs_.clear();
    return true;
}

void DoDefectDataTemporary::Release()
{
    working_.reset();
    workingPairs_.clear();
    DoDefectData::Release();
}

void DoDefectDataTemporary::LoadPixelMap(const DoDefectData_Buffers* source)
{
    DoDefectData::LoadPixelMap(source);
    if (params_ == nullptr || buffers_ == nullptr || working_ == nullptr)
        return;
    CopyInto(working_->mapStore, working_->map, buffers_->map, uint64_t{params_->width} * params_->height);
}

void DoDefectDataTemporary::LoadLineFlags(const DoDefectData_Buffers* source)
{
    DoDefectData::LoadLineFlags(source);
    if (params_ == nullptr || buffers_ == nullptr || working_ == nullptr)
        return;
    CopyInto(working_->rowStore, working_->rowFlags, buffers_->rowFlags, params_->height);
    CopyInto(working_->topStore, working_->columnFlagsTop, buffers_->columnFlagsTop, params_->width);
    if (params_->dualReadout != 0)
        CopyInto(working_->bottomStore, working_->columnFlagsBottom, buffers_->columnFlagsBottom, params_->width);
}

void DoDefectDataTemporary::ResetTemporaryLines()
{
    if (params_ == nullptr || buffers_ == nullptr || working_ == nullptr)
        return;
    const uint64_t w = params_->width, h = params_->height;
    CopyInto(working_->mapStore, working_->map, buffers_->map, w * h);
    CopyInto(working_->rowStore, working_->rowFlags, buffers_->rowFlags, h);
    CopyInto(working_->topStore, working_->columnFlagsTop, buffers_->columnFlagsTop, w);
    if (params_->dualReadout != 0)
        CopyInto(working_->bottomStore, working_->columnFlagsBottom, buffers_->columnFlagsBottom, w);
    // Pairs only right after AddTemporaryLines: a frame without reports gets none, the template's included.
    workingPairs_.clear();
}

bool DoDefectDataTemporary::AddTemporaryLines(const std::vector<uint32_t>* rows, const std::vector<uint32_t>* columns,
                                              bool fillLines)
{
    if (params_ == nullptr || working_ == nullptr || working_->map == nullptr)
        return false;
    ResetTemporaryLines();
    const uint64_t w = params_->width, h = params_->height;
    DoDefectData_Buffers& b = *working_;
    if (rows != nullptr) {
        for (uint32_t r : *rows) {
            if (r >= h) {
                ResetTemporaryLines();
                return false;
            }
            if (b.rowFlags != nullptr)
                b.rowFlags[r] = 255;
            if (fillLines)
                std::memset(b.map + r * w, 255, w);
        }
    }
    if (columns != nullptr) {
        for (uint32_t c : *columns) {
            if (c >= w) {
                ResetTemporaryLines();
                return false;
            }
            if (b.columnFlagsTop != nullptr)
                b.columnFlagsTop[c] = 255;
            if (fillLines)
                for (uint64_t y = 0; y < h; ++y)
                    b.map[y * w + c] = 255;
        }
    }
    FindLinePairs(b.rowFlags, b.columnFlagsTop, workingPairs_);
    return true;
}

void DoDefectDataTemporary::Apply(uint16_t* frame, const PixelTypeInfo* type)
{
    if (params_ == nullptr || working_ == nullptr || frame == nullptr || type == nullptr || type->type != kPixelU16)
        return;
    CorrectDefectPixels(frame, working_->map, workingPairs_, MaximumOf(*type));
}

} // namespace vexa_calib_portable
