#pragma once
// Defect worker that repairs clusters instead of single pixels: the part's defective pixels are grouped
// once into 4-connected clusters; every frame small clusters take a masked 5 x 5 mean, medium ones a
// fast-marching fill by patch matching, large long or very large ones patch matching pixel by pixel.
// The grouping and the repairs are the engine's cluster core (CClusterDefect) in cluster mode with
// option word 0, the size limits as configured and, for method 1026, odd candidate columns only.
#include <cstdint>
#include <memory>

#include "PortableRecords.h"
#include "engine/defect/ClusterDefect.h"
#include "portable/corrections/DoDefectData.h"

namespace vexa_calib_portable {

class ImageSizeMode;

struct ClusterDefectParams {
    const FpdParams* fpdParams = nullptr;         // read by the split-line marking
    const ImageSizeMode* imageSizeMode = nullptr; // read by the split-line marking
    uint32_t windowRadius = 0;                    // 1 .. 9
    uint32_t rangeRadius = 0;                     // not 0
    uint32_t minSize = 0;                         // clusters with fewer pixels are small
    uint32_t maxSize = 0;                         // clusters with more pixels are large
    uint8_t oddColumnsOnly = 0;                   // Cfg_DefectMethod 1026
};

class DoDefectDataByCluster : public DoDefectData {
public:
    DoDefectDataByCluster() = default;
    ~DoDefectDataByCluster() override = default;

    // Always false: this worker is set up only by InitClusters.
    bool Init(const DefectCorrectionParams* params, const DoDefectData_Buffers* source) override;
    void Release() override;
    // Repairs a u16 frame (pixel type 0) cluster by cluster; other pixel types are left alone.
    void Apply(uint16_t* frame, const PixelTypeInfo* type) override;
    const char* GetName() const override { return "DoDefectDataByCluster"; }
    // With splice gain the middle seam's neighbours first, then the base analysis.
    void AnalyseMap() override;

    // False for a worker set up already, missing arguments or map, a window radius outside 1..9, a range
    // radius of 0, or a part the core cannot group.
    virtual bool InitClusters(const DefectCorrectionParams* params, const DoDefectData_Buffers* source,
                              const ClusterDefectParams* clusterParams);
    virtual bool BuildClusters();

    const defect::CClusterDefect& Core() const { return core_; }
    const ClusterDefectParams* GetClusterParams() const { return clusterParams_.get(); }

private:
    std::unique_ptr<ClusterDefectParams> clusterParams_;
    defect::CClusterDefect core_;
};

} // namespace vexa_calib_portable
