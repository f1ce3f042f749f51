#include "portable/corrections/DoDefectDataTemporary.h"

#include <algorithm>
#include <cstring>

namespace vexa_calib_portable {

bool DoDefectDataTemporary::Init(const DefectCorrectionParams* params, const DoDefectData_Buffers* source)
{
    if (working_ != nullptr || !DoDefectData::Init(params, source))
        return false;
    working_ = std::make_unique<DoDefectData_Buffers>();
    // Room for every line as a pair, so a frame's lines never grow the list.
    workingPairs_.reserve(uint64_t{params_->width} + params_->height);
    ResetTemporaryLines();
    return true;
}

void DoDefectDataTemporary::Release()
{
    working_.reset();
    workingPairs_.clear();
    DoDefectData::Release();
}

void DoDefectDataTemporary::ResetTemporaryLines()
{
    if (params_ == nullptr || buffers_ == nullptr || working_ == nullptr)
        return;
    auto copy = [](std::vector<uint8_t>& to, uint8_t*& view, const uint8_t* from, uint64_t n) {
        if (from == nullptr) {
            view = nullptr;
            return;
        }
        to.resize(n);
        std::memcpy(to.data(), from, n);
        view = to.data();
    };
    const uint64_t w = params_->width, h = params_->height;
    copy(working_->mapStore, working_->map, buffers_->map, w * h);
    copy(working_->rowStore, working_->rowFlags, buffers_->rowFlags, h);
    copy(working_->topStore, working_->columnFlagsTop, buffers_->columnFlagsTop, w);
    if (params_->dualReadout != 0)
        copy(working_->bottomStore, working_->columnFlagsBottom, buffers_->columnFlagsBottom, w);
    workingPairs_.assign(pairs_.begin(), pairs_.end());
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
