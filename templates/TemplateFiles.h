#pragma once
// The kinds of template files: each fixes the type name and block layout over CFpdFileBase.
#include <cstdint>
#include <string>

#include "templates/TemplateFormat.h"

// Kinds whose blocks are plain buffers: "offset", "gain frames", "defect frames" (and "lag2").
class CCommonTemplateFile : public CFpdFileBase {
public:
    CCommonTemplateFile(); // empty type name, one empty block
    explicit CCommonTemplateFile(const std::wstring& typeName);
    ~CCommonTemplateFile() override;

    // One block holding a copy of `size` bytes. 20 unless 0 < width, height <= 65535 and data given.
    uint32_t SetData(int32_t width, int32_t height, const uint8_t* data, uint32_t size);
    // Two blocks. 20 unless 0 < width, height <= 65535 and both data pointers given.
    uint32_t SetData(int32_t width, int32_t height, const uint8_t* data0, uint32_t size0, const uint8_t* data1,
                     uint32_t size1);
    // Copies `count` bytes from data + offset into block `index` at `offset`.
    // 20 when data is null, the block is missing or offset + count passes the block's end.
    uint32_t UpdateBlock(uint32_t index, const uint8_t* data, uint32_t count, uint32_t offset);

    // Type-specific fields (common layout).
    uint8_t GetBinningMode() const { return GetHeaderU8(template_layout::common::BinningMode); }
    void SetBinningMode(uint8_t v) { SetHeaderU8(template_layout::common::BinningMode, v); }
    uint8_t GetPga() const { return GetHeaderU8(template_layout::common::Pga); }
    void SetPga(uint8_t v) { SetHeaderU8(template_layout::common::Pga, v); }
    uint16_t GetFrameRate() const { return GetHeaderU16(template_layout::common::FrameRate); }
    void SetFrameRate(uint16_t v) { SetHeaderU16(template_layout::common::FrameRate, v); }
    uint8_t GetZoomMode() const { return GetHeaderU8(template_layout::common::ZoomMode); }
    void SetZoomMode(uint8_t v) { SetHeaderU8(template_layout::common::ZoomMode, v); }
    uint32_t GetSequenceIntervalTime() const { return GetHeaderU32(template_layout::common::SequenceIntervalTime); }
    void SetSequenceIntervalTime(uint32_t v) { SetHeaderU32(template_layout::common::SequenceIntervalTime, v); }
    uint8_t GetPartIndex() const { return GetHeaderU8(template_layout::common::PartIndex); }
    void SetPartIndex(uint8_t v) { SetHeaderU8(template_layout::common::PartIndex, v); }
    uint8_t GetFactoryTemplateAtBt() const { return GetHeaderU8(template_layout::common::FactoryTemplateAtBt); }
    void SetFactoryTemplateAtBt(uint8_t v) { SetHeaderU8(template_layout::common::FactoryTemplateAtBt, v); }
    uint8_t GetDynamicOffsetPlanes() const { return GetHeaderU8(template_layout::common::DynamicOffsetPlanes); }
    void SetDynamicOffsetPlanes(uint8_t v) { SetHeaderU8(template_layout::common::DynamicOffsetPlanes, v); }
    uint8_t GetExtraOffsetFrames() const { return GetHeaderU8(template_layout::common::ExtraOffsetFrames); }
    void SetExtraOffsetFrames(uint8_t v) { SetHeaderU8(template_layout::common::ExtraOffsetFrames, v); }
    std::wstring GetSerialNumber() const;
    void SetSerialNumber(const std::wstring& v);
};

// "lag2": block 0 holds Width x Height entries of 4 bytes.
class CLagTemplateFile2 : public CCommonTemplateFile {
public:
    CLagTemplateFile2();
    ~CLagTemplateFile2() override;
};

// "gain": block 0 holds PlaneCount planes of Width x Height u16 values, one after the other.
class CGainTemplateFile : public CFpdFileBase {
public:
    static constexpr uint16_t kMaxPlanes = static_cast<uint16_t>(template_layout::gain::MaxPlanes);

    CGainTemplateFile(); // PlaneCount 1, one empty block
    ~CGainTemplateFile() override;

    using CFpdFileBase::Load;
    // Base load, then 16 unless TypeName is "gain", PlaneCount is 1..64 and block 0 holds
    // PlaneCount planes. A failed load leaves the object unchanged. (The narrow-path Load is the
    // plain base load, without these checks.)
    uint32_t Load(const std::wstring& path) override;

    // Sets Width, Height and TypeName "gain"; block 0 = `size` zero bytes, or PlaneCount planes
    // when size is 0. 20 when width or height is 0, size is negative or the planes exceed 4 GiB.
    uint32_t Create(uint16_t width, uint16_t height, int32_t size);
    // Writes up to `count` bytes of plane `plane` (cut at the end of block 0); 20 when the plane
    // is not below PlaneCount or data is null.
    uint32_t SetPlane(uint8_t plane, const void* data, uint32_t count);

    // Type-specific fields (gain layout).
    uint16_t GetPlaneCount() const { return GetHeaderU16(template_layout::gain::PlaneCount); }
    // Values above 64 are stored as 64.
    void SetPlaneCount(uint16_t v);
    uint16_t GetPlaneValue(size_t plane) const;
    void SetPlaneValue(size_t plane, uint16_t v);
    uint16_t GetPlaneTarget(size_t plane) const;
    void SetPlaneTarget(size_t plane, uint16_t v);
    uint16_t GetBase() const { return GetHeaderU16(template_layout::gain::Base); }
    void SetBase(uint16_t v) { SetHeaderU16(template_layout::gain::Base, v); }
    uint8_t GetBinningMode() const { return GetHeaderU8(template_layout::gain::BinningMode); }
    void SetBinningMode(uint8_t v) { SetHeaderU8(template_layout::gain::BinningMode, v); }
    uint8_t GetPga() const { return GetHeaderU8(template_layout::gain::Pga); }
    void SetPga(uint8_t v) { SetHeaderU8(template_layout::gain::Pga, v); }
    uint8_t GetZoomMode() const { return GetHeaderU8(template_layout::gain::ZoomMode); }
    void SetZoomMode(uint8_t v) { SetHeaderU8(template_layout::gain::ZoomMode, v); }
    uint32_t GetSequenceIntervalTime() const { return GetHeaderU32(template_layout::gain::SequenceIntervalTime); }
    void SetSequenceIntervalTime(uint32_t v) { SetHeaderU32(template_layout::gain::SequenceIntervalTime, v); }
    uint8_t GetPartIndex() const { return GetHeaderU8(template_layout::gain::PartIndex); }
    void SetPartIndex(uint8_t v) { SetHeaderU8(template_layout::gain::PartIndex, v); }
    uint8_t GetFactoryTemplateAtBt() const { return GetHeaderU8(template_layout::gain::FactoryTemplateAtBt); }
    void SetFactoryTemplateAtBt(uint8_t v) { SetHeaderU8(template_layout::gain::FactoryTemplateAtBt, v); }
    std::wstring GetSerialNumber() const;
    void SetSerialNumber(const std::wstring& v);

    // Bytes of one plane (Width x Height x 2) and of all PlaneCount planes, in 64-bit arithmetic.
    uint64_t PlaneBytes() const;
    uint64_t AllPlanesBytes() const;
};

// "defect": block 0 the defect map (Width x Height bytes), block 1 row flags (Height bytes),
// block 2 column flags (Width bytes; upper half when SplitColumnFlags), block 3 column flags of
// the lower half (Width bytes, zero without SplitColumnFlags).
class CDefectTemplateFile : public CFpdFileBase {
public:
    // DefectKind of a merged defect template.
    static constexpr uint8_t kMergedDefectKind = 6;

    CDefectTemplateFile(); // four empty blocks
    ~CDefectTemplateFile() override;

    using CFpdFileBase::Save;
    // Analyses the map first (bad lines marked, flag blocks recomputed), then the base save.
    // 20 without writing when the blocks are too short for Width and Height.
    uint32_t Save(const std::wstring& path, bool stamp) override;
    // Keeps the path, loads, then 16 unless TypeName is "defect" and the four blocks are long
    // enough for Width and Height; optionally analyses. A failed load leaves the object unchanged.
    virtual uint32_t LoadChecked(const std::wstring& path, bool analyse);

    // 20 when width or height is 0 or map, rowFlags or columnFlags is null; lowerColumnFlags may
    // be null (block 3 zero, SplitColumnFlags 0).
    uint32_t SetData(uint16_t width, uint16_t height, const uint8_t* map, const uint8_t* rowFlags,
                     const uint8_t* columnFlags, const uint8_t* lowerColumnFlags);
    // AnalyseDefectMap over the blocks; 20 (nothing changed) when the blocks are too short.
    uint32_t Analyse();

    const std::wstring& GetPath() const { return path_; }
    uint32_t GetDefectPixelCount() const { return defectPixelCount_; }

    // Type-specific fields (defect layout).
    uint8_t GetSplitColumnFlags() const { return GetHeaderU8(template_layout::defect::SplitColumnFlags); }
    void SetSplitColumnFlags(uint8_t v) { SetHeaderU8(template_layout::defect::SplitColumnFlags, v); }
    uint8_t GetBinningMode() const { return GetHeaderU8(template_layout::defect::BinningMode); }
    void SetBinningMode(uint8_t v) { SetHeaderU8(template_layout::defect::BinningMode, v); }
    uint8_t GetPga() const { return GetHeaderU8(template_layout::defect::Pga); }
    void SetPga(uint8_t v) { SetHeaderU8(template_layout::defect::Pga, v); }
    uint8_t GetBadLinePercent() const { return GetHeaderU8(template_layout::defect::BadLinePercent); }
    void SetBadLinePercent(uint8_t v) { SetHeaderU8(template_layout::defect::BadLinePercent, v); }
    uint8_t GetZoomMode() const { return GetHeaderU8(template_layout::defect::ZoomMode); }
    void SetZoomMode(uint8_t v) { SetHeaderU8(template_layout::defect::ZoomMode, v); }
    uint8_t GetPartIndex() const { return GetHeaderU8(template_layout::defect::PartIndex); }
    void SetPartIndex(uint8_t v) { SetHeaderU8(template_layout::defect::PartIndex, v); }
    uint8_t GetDefectKind() const { return GetHeaderU8(template_layout::defect::DefectKind); }
    void SetDefectKind(uint8_t v) { SetHeaderU8(template_layout::defect::DefectKind, v); }
    uint8_t GetByGainFrames() const { return GetHeaderU8(template_layout::defect::ByGainFrames); }
    void SetByGainFrames(uint8_t v) { SetHeaderU8(template_layout::defect::ByGainFrames, v); }
    uint8_t GetFactoryTemplateAtBt() const { return GetHeaderU8(template_layout::defect::FactoryTemplateAtBt); }
    void SetFactoryTemplateAtBt(uint8_t v) { SetHeaderU8(template_layout::defect::FactoryTemplateAtBt, v); }
    std::wstring GetSerialNumber() const;
    void SetSerialNumber(const std::wstring& v);

private:
    // True when the four blocks are long enough for Width and Height.
    bool BlocksFitSize() const;

    std::wstring path_;
    uint32_t defectPixelCount_ = 0;
};

// Classifies bad rows and columns of a defect map (0 and 127 good, anything else a defect),
// optionally marks them with 255 and, with linesOnly, reduces the map to its lines. Passes repeat
// while marking adds defect pixels (unless linesOnly). Any flag array and defectCount may be null.
void AnalyseDefectMap(uint8_t* map, int32_t width, int32_t height, uint32_t percent, bool split, bool markLines,
                      bool linesOnly, uint32_t* defectCount, uint8_t* rowFlags, uint8_t* columnFlags,
                      uint8_t* lowerColumnFlags);
