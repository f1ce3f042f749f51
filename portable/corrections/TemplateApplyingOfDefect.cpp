/*
 * Corrects defective pixels part by part: Load opens one defect template per image part, checks it
 * against the detector set-up and builds a worker from its map and line flags, and Apply runs the
 * worker of the requested part on the frame. The configured method, the trigger mode and the
 * estimated size of the reference data decide the kind of worker. For a worker that takes
 * temporary lines, Apply adds those the frame reports and removes them afterwards. The load key is
 * stored only once the workers of all parts are ready, so a load that fails while building is not
 * reused.
 */
#include "portable/corrections/TemplateApplyingOfDefect.h"

#include "portable/core/ImageSizeMode.h"
#include "portable/core/InnerCacheParams.h"
#include "portable/core/PortableResult.h"
#include "portable/core/TemplateKinds.h"
#include "portable/corrections/DoDefectDataByCluster.h"
#include "portable/corrections/DoDefectDataByMark.h"
#include "portable/corrections/DoDefectDataTemporary.h"
#include "portable/corrections/ApplierParts.h"
#include "portable/corrections/SplitLines.h"
#include "portable/files/DataFileWithHeaderBySdkTemplate.h"
#include "portable/files/TemplatePath.h"
#include "templates/TemplateFormat.h"

namespace vexa_calib_portable {

namespace {

// Numbered header fields of a defect template (DataFileWithHeader ids).
constexpr uint32_t kDefectFieldProduct = 1; // u16, header 398
constexpr uint32_t kDefectFieldWidth = 3;   // u16, header 402
constexpr uint32_t kDefectFieldHeight = 4;  // u16, header 404
constexpr uint32_t kDefectFieldDual = 6;    // u8, header 406, as 0 or 1
constexpr uint32_t kDefectFieldMerged = 10; // u8, header 416

constexpr uint32_t kFactoryDefectVariant = 1;
constexpr uint32_t kUserEditDefectVariant = 2;
constexpr uint32_t kTriggerFreeSync = 5;
constexpr uint32_t kDualReadoutValue = 2; // FpdParams values[2], host parameter 1013
// As this value is above 2, it takes the cluster branch in Load, where it also sets
// oddColumnsOnly.
constexpr uint32_t kOddColumnsMethod = 1026;
// Used only to estimate the size of the reference data before the kind of worker is chosen.
constexpr uint64_t kMarkBytesPerDefect = 80;

// Reduces the parameter to 0 or 1, the form in which the template's own field is compared with it.
uint8_t DualOf(const FpdParams& fpd)
{
    return fpd.values[kDualReadoutValue] != 0 ? 1 : 0;
}

// ORs block 0 of the factory and user-edit defect templates of the part into its map (w1 x h1 bytes).
// A template that cannot be opened, does not match (w2 x h2) or does not fit is skipped.
void MergeFactoryAndUserDefectMaps(uint8_t* map, const TemplateApplyingArgs& args, uint32_t part, uint8_t dual,
                                   uint64_t w1, uint64_t h1, uint64_t w2, uint64_t h2, uint64_t roiLeft,
                                   uint64_t roiTop)
{
    // The cache's entry for the part wins; a part past the end of the cache's list falls back to
    // the single index.
    uint8_t energy = args.singleEnergyIndex;
    if (args.cache != nullptr && part < args.cache->parts.size())
        energy = args.cache->parts[part];
    for (const uint32_t variant : {kFactoryDefectVariant, kUserEditDefectVariant}) {
        std::string path;
        TemplatePathQuery query(&path, kTemplateDefect, energy, 0, 0, 0);
        query.defect_variant = variant;
        TemplatePathOfDefect naming;
        naming.BuildPath(&query, args.fpd, args.geometry, nullptr);
        DataFileWithHeaderBySdkTemplate file;
        if (!file.Create(static_cast<uint32_t>(TemplateFileKind::Defect)) || !file.Open(path))
            continue;
        // The block size is tested along with the header fields because the loops below read up to
        // w2 * h2 bytes of block 0.
        if (file.GetU16(kDefectFieldProduct) != args.fpd->values[FpdParams::kProductNo] ||
            file.GetU16(kDefectFieldWidth) != w2 || file.GetU16(kDefectFieldHeight) != h2 ||
            file.GetU8(kDefectFieldDual) != dual || file.GetBlockSize(0) < w2 * h2)
            continue;
        const uint8_t* other = file.GetBlockData(0);
        // With equal sizes the maps line up byte for byte. Otherwise the part is cut out of the
        // larger map: for w2 = 10, roiLeft = 2 and roiTop = 1, map byte 0 is joined with other
        // byte 1 * 10 + 2 = 12.
        if (w1 == w2 && h1 == h2) {
            for (uint64_t i = 0; i < w1 * h1; ++i)
                map[i] |= other[i];
        } else if (roiLeft + w1 <= w2 && roiTop + h1 <= h2) {
            for (uint64_t y = 0; y < h1; ++y)
                for (uint64_t x = 0; x < w1; ++x)
                    map[y * w1 + x] |= other[(roiTop + y) * w2 + roiLeft + x];
        }
    }
}

// Counts the non-zero map bytes of a w x h part. In a sub-view each row is found through the
// larger map's stride and offsets; otherwise the rows follow each other w bytes apart.
uint64_t CountDefects(const DoDefectData_Buffers& source, uint64_t w, uint64_t h)
{
    uint64_t n = 0;
    for (uint64_t y = 0; y < h; ++y) {
        const uint8_t* row =
            source.subView != 0 ? source.map + (source.top + y) * source.stride + source.left : source.map + y * w;
        for (uint64_t x = 0; x < w; ++x)
            n += row[x] != 0 ? 1u : 0u;
    }
    return n;
}

uint32_t Unsigned(int32_t v)
{
    return static_cast<uint32_t>(v);
}

} // namespace

TemplateApplyingOfDefect::~TemplateApplyingOfDefect()
{
    // The qualified name binds the call to this class's Release, since virtual dispatch in a
    // destructor does not reach further derived classes.
    TemplateApplyingOfDefect::Release();
}

uint32_t TemplateApplyingOfDefect::Load(const TemplateApplyingArgs* args)
{
    if (args == nullptr)
        return kPortableInvalidArgument;
    // For an equal set-up the workers and paths stay as they are and only the configuration is
    // read again, so a setting that was used to choose or initialise a worker does not change that
    // worker here.
    if (config_ != nullptr && LoadKeyMatches(args)) {
        ReadDefectApplyConfig(config_.get(), args->setting, args->fpd);
        return kPortableOk;
    }
    ApplierParts parts;
    if (!parts.Of(*args))
        return kPortableInvalidArgument;
    const FpdParams& fpd = *args->fpd;
    const ImageSizeMode& geometry = *args->geometry;
    const uint64_t W = parts.width, H = parts.height;
    const uint8_t dual = DualOf(fpd);
    const bool freeSync = fpd.values[FpdParams::kTriggerMode] == kTriggerFreeSync;

    // Arguments rejected above leave an earlier load in place; from here on it is gone. Release
    // also drops the load key, so after a failure below the next Load starts from the files again.
    Release();
    config_ = std::make_unique<DefectApplyConfig>();
    ReadDefectApplyConfig(config_.get(), args->setting, args->fpd);
    ImageRectArea margins;
    geometry.GetDummyArea(&margins);
    pixelType_ = std::make_unique<PixelTypeInfo>(fpd.values[FpdParams::kPixelType], fpd.values[FpdParams::kBitDepth]);
    workers_.resize(parts.count);
    templatePaths_.assign(parts.count, std::string());
    if (freeSync) {
        // Room for every line a frame can report, so the lists of a frame never grow.
        lineRows_.reserve(geometry.GetHeight());
        lineColumns_.reserve(geometry.GetWidth());
    }

    for (uint32_t i = 0; i < parts.count; ++i) {
        TemplatePathQuery query(&templatePaths_[i], args->templateCode, parts.EnergyOf(*args, i), 0, 0, 0);
        TemplatePathOfDefect naming;
        // The path is written straight into the member list, so GetTemplatePath can still name the
        // file when opening it fails.
        naming.BuildPath(&query, args->fpd, args->geometry, nullptr);
        DataFileWithHeaderBySdkTemplate file;
        if (!file.Create(static_cast<uint32_t>(TemplateFileKind::Defect)))
            return kPortableAdapterFailed;
        if (!file.Open(templatePaths_[i]))
            return kPortableTemplateMissing;

        if (file.GetU16(kDefectFieldProduct) != fpd.values[FpdParams::kProductNo] ||
            file.GetU8(kDefectFieldDual) != dual)
            return kPortableFileMismatch;
        const uint64_t w = file.GetU16(kDefectFieldWidth), h = file.GetU16(kDefectFieldHeight);
        const uint64_t roiLeft = geometry.GetRoiLeftBinned(), roiTop = geometry.GetRoiTopBinned();
        bool crop = false;
        // A template of another size is accepted only in ROI mode, when it covers the full binned
        // panel and the ROI lies inside it. The part is then read as a sub-view of the full map.
        if (w != W || h != H) {
            if (geometry.GetMode() != kSizeModeRoi || w != geometry.GetBinnedFullWidth() ||
                h != geometry.GetBinnedFullHeight() || roiLeft + W > w || roiTop + H > h)
                return kPortableFileMismatch;
            crop = true;
        }
        // Every block as long as the template's size says, before anything is read from it.
        if (W == 0 || H == 0 || file.GetBlockSize(0) < w * h || file.GetBlockSize(1) < h || file.GetBlockSize(2) < w ||
            (dual != 0 && file.GetBlockSize(3) < w))
            return kPortableFileMismatch;
        // A zero field means that the factory and user-edit maps are still to be joined in. This
        // has to happen before the defects are counted and the worker is initialised, as both read
        // the joined map.
        if (file.GetU8(kDefectFieldMerged) == 0) {
            // The other two templates are expected at full panel size in ROI mode and at the
            // part's size otherwise, whatever size this template has.
            const uint64_t w2 = geometry.GetMode() == kSizeModeRoi ? geometry.GetBinnedFullWidth() : W;
            const uint64_t h2 = geometry.GetMode() == kSizeModeRoi ? geometry.GetBinnedFullHeight() : H;
            MergeFactoryAndUserDefectMaps(file.GetBlockData(0), *args, i, dual, w, h, w2, h2, roiLeft, roiTop);
        }

        DefectCorrectionParams params;
        params.width = static_cast<uint32_t>(W);
        params.height = static_cast<uint32_t>(H);
        params.left = margins.x0;
        params.top = margins.y0;
        params.right = margins.x1;
        params.bottom = margins.y1;
        params.dualReadout = dual;
        params.defectMethod = Unsigned(config_->method);
        params.spliceGain = config_->enableSpliceGain ? 1 : 0;
        // A negative length becomes 0 before the cast, which would otherwise turn it into a huge
        // unsigned value.
        params.chamferLength = Unsigned(config_->chamferingLength > 0 ? config_->chamferingLength : 0);
        params.badLinePercent = static_cast<uint8_t>(config_->maxBadPointsInLinePercent);
        params.doubleLineEnable = config_->enableDoubleBadLineDefect ? 1 : 0;

        // The pointers lead into the blocks of file, which is destroyed at the end of this loop
        // pass, so they are valid for the worker's initialisation but not later.
        DoDefectData_Buffers source;
        source.map = file.GetBlockData(0);
        source.rowFlags = file.GetBlockData(1);
        source.columnFlagsTop = file.GetBlockData(2);
        source.columnFlagsBottom = dual != 0 ? file.GetBlockData(3) : nullptr;
        source.subView = crop ? 1 : 0;
        source.left = static_cast<uint32_t>(roiLeft);
        source.top = static_cast<uint32_t>(roiTop);
        // In a sub-view the template width was checked to equal the full binned width, so this is
        // the true row step: a full width of 100 with left 20 and top 10 puts the part's first
        // pixel at byte 1020.
        source.stride = geometry.GetBinnedFullWidth();

        bool ready = false;
        // Methods 0 and 1 go to the other branch. The unsigned comparison also sends a negative
        // method here.
        if (Unsigned(config_->method) >= 2) {
            auto worker = std::make_unique<DoDefectDataByCluster>();
            ClusterDefectParams cluster;
            cluster.fpdParams = args->fpd;
            cluster.imageSizeMode = args->geometry;
            cluster.windowRadius = Unsigned(config_->clusterWndRadius);
            cluster.rangeRadius = Unsigned(config_->clusterRangeRadius);
            cluster.minSize = Unsigned(config_->clusterMinSize);
            cluster.maxSize = Unsigned(config_->clusterMaxSize);
            cluster.oddColumnsOnly = config_->method == static_cast<int32_t>(kOddColumnsMethod) ? 1 : 0;
            ready = worker->InitClusters(&params, &source, &cluster);
            workers_[i] = std::move(worker);
        } else {
            // Free-sync comes first because Apply can add a frame's lines only to this kind of
            // worker. The mark worker is taken when its estimate fits the limit: 100000 defects
            // need 8000000 bytes, which the shift rounds down to 7, so a limit of 7 is enough.
            std::unique_ptr<DoDefectData> worker;
            if (freeSync)
                worker = std::make_unique<DoDefectDataTemporary>();
            else if (config_->enableMarkDefectReferences &&
                     ((CountDefects(source, W, H) * kMarkBytesPerDefect) >> 20) <= Unsigned(config_->markDefectMaxMB))
                worker = std::make_unique<DoDefectDataByMark>();
            else
                worker = std::make_unique<DoDefectData>();
            ready = worker->Init(&params, &source);
            workers_[i] = std::move(worker);
        }
        // The worker is already in its slot, so what it managed to set up is released there before
        // the load reports failure.
        if (!ready) {
            workers_[i]->Release();
            return kPortableOutOfResources;
        }
    }
    // Only the pointers are kept, and Apply reads through them for free-sync frames, so both
    // records must outlive the loaded state.
    fpd_ = args->fpd;
    geometry_ = args->geometry;
    StoreLoadKey(args);
    return kPortableOk;
}

// Dropping the key and the configuration makes the next Load build everything anew, even for equal
// arguments, and makes Apply report a missing template until then.
void TemplateApplyingOfDefect::Release()
{
    loadKey_.reset();
    config_.reset();
    pixelType_.reset();
    templatePaths_.clear();
    workers_.clear();
}

uint32_t TemplateApplyingOfDefect::Apply(void* frame, const ApplyTemplateArgs* args)
{
    const uint32_t part = args != nullptr ? args->partIndex : 0;
    // Covers a call before any load, a part number past the end, and a slot left empty by a load
    // that stopped early.
    if (config_ == nullptr || pixelType_ == nullptr || part >= workers_.size() || workers_[part] == nullptr)
        return kPortableTemplateMissing;
    DoDefectData& worker = *workers_[part];
    // The cast gives null for a worker that cannot take temporary lines; the frame's free-sync
    // report is then not looked at.
    auto* temporary = dynamic_cast<DoDefectDataTemporary*>(&worker);
    bool added = false;
    if (temporary != nullptr && args != nullptr && args->info != nullptr && fpd_ != nullptr && geometry_ != nullptr) {
        // The two member lists are cleared and refilled for each frame, which keeps their reserved
        // room in use. Because they are shared by all parts, two Apply calls on one object must
        // not overlap here.
        CollectSplitLineDefects(lineRows_, lineColumns_, *fpd_, *geometry_, *args->info);
        if (!lineRows_.empty() || !lineColumns_.empty()) {
            temporary->AddTemporaryLines(&lineRows_, &lineColumns_, true);
            added = true;
        }
    }
    worker.Apply(static_cast<uint16_t*>(frame), pixelType_.get());
    // The lines belong to this frame only; left in place, they would also be corrected in the next
    // one.
    if (added)
        temporary->ResetTemporaryLines();
    return kPortableOk;
}

// Returns a copy, which stays valid after Release; a part number past the end gives an empty
// string.
std::string TemplateApplyingOfDefect::GetTemplatePath(uint32_t part) const
{
    return part < templatePaths_.size() ? templatePaths_[part] : std::string();
}

} // namespace vexa_calib_portable
