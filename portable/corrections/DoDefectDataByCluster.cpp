#include "portable/corrections/DoDefectDataByCluster.h"

#include "portable/corrections/SplitLines.h"

using defect::CClusterDefect;

namespace vexa_calib_portable {

bool DoDefectDataByCluster::Init(const DefectCorrectionParams*, const DoDefectData_Buffers*)
{
    return false;
}

bool DoDefectDataByCluster::InitClusters(const DefectCorrectionParams* params, const DoDefectData_Buffers* source,
                                         const ClusterDefectParams* clusterParams)
{
    if (params_ != nullptr || buffers_ != nullptr || clusterParams_ != nullptr || params == nullptr)
        return false;
    if (source == nullptr || clusterParams == nullptr || source->map == nullptr)
        return false;
    if (clusterParams->windowRadius == 0 ||
        clusterParams->windowRadius > static_cast<uint32_t>(CClusterDefect::kMaxWindowRadius) ||
        clusterParams->rangeRadius == 0)
        return false;
    params_ = std::make_unique<DefectCorrectionParams>(*params);
    clusterParams_ = std::make_unique<ClusterDefectParams>(*clusterParams);
    buffers_ = std::make_unique<DoDefectData_Buffers>();
    LoadPixelMap(source); // the line flags are not loaded
    AnalyseMap();
    core_.SetOddCandidateColumnsOnly(clusterParams_->oddColumnsOnly != 0);
    if (!BuildClusters()) {
        Release();
        return false;
    }
    return true;
}

bool DoDefectDataByCluster::BuildClusters()
{
    if (params_ == nullptr || buffers_ == nullptr || clusterParams_ == nullptr || params_->width > 65535 ||
        params_->height > 65535)
        return false;
    const auto radius = [](uint32_t r) { return static_cast<int32_t>(r < 65535 ? r : 65535); };
    return core_.Init(buffers_->map, static_cast<int32_t>(params_->width), static_cast<int32_t>(params_->height), 0,
                      radius(clusterParams_->windowRadius), radius(clusterParams_->rangeRadius));
}

void DoDefectDataByCluster::AnalyseMap()
{
    if (params_ == nullptr || buffers_ == nullptr)
        return;
    if (params_->spliceGain != 0 && clusterParams_ != nullptr && clusterParams_->fpdParams != nullptr &&
        clusterParams_->imageSizeMode != nullptr)
        MarkSplitLineNeighbours(buffers_->map, params_->width, params_->height, *clusterParams_->fpdParams,
                                *clusterParams_->imageSizeMode);
    DoDefectData::AnalyseMap();
}

void DoDefectDataByCluster::Release()
{
    core_.Clear();
    clusterParams_.reset();
    DoDefectData::Release();
}

void DoDefectDataByCluster::Apply(uint16_t* frame, const PixelTypeInfo* type)
{
    if (params_ == nullptr || clusterParams_ == nullptr || frame == nullptr || type == nullptr ||
        type->type != kPixelU16)
        return;
    core_.CorrectClusters(frame, clusterParams_->minSize, clusterParams_->maxSize);
}

} // namespace vexa_calib_portable
