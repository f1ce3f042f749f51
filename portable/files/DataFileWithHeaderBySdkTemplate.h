#pragma once
// DataFileWithHeader over the engine's template file classes: kind 1 "offset", 4 "gain frames", 5 "defect frames"
// and 6 "lag2" as CCommonTemplateFile, 2 "gain" as CGainTemplateFile, 3 "defect" as CDefectTemplateFile. The
// numbered header fields map onto the header offsets of templates/TemplateFormat.h; a field id the kind does not
// have is refused. Nothing is read or written outside the header or a block.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "portable/files/DataFileWithHeader.h"
#include "templates/TemplateFiles.h"

namespace vexa_calib_portable {

// Entries of the gain items (u16 item field 1).
inline constexpr uint32_t kGainItemCount = 64;
// Bytes of the header text field and of the type name.
inline constexpr uint32_t kHeaderTextBytes = 64;

class DataFileWithHeaderBySdkTemplate : public DataFileWithHeader {
public:
    DataFileWithHeaderBySdkTemplate() = default;
    ~DataFileWithHeaderBySdkTemplate() override;

    bool Create(uint32_t kind) override;
    void Close() override;
    bool Open(const std::string& path) override;
    bool Save(bool stamp) override;
    // A defect file first gets its row and column flag blocks rebuilt from the map.
    bool SaveAs(const std::string& path, bool stamp) override;
    bool IsNew() const override;

    uint8_t GetU8(uint32_t id) const override;
    bool GetU8(uint8_t* out, uint32_t id) const override;
    bool SetU8(uint8_t value, uint32_t id) override;
    uint16_t GetU16(uint32_t id) const override;
    bool GetU16(uint16_t* out, uint32_t id) const override;
    // Field 7 of a gain file (plane count) stores values above 64 as 64.
    bool SetU16(uint16_t value, uint32_t id) override;
    uint32_t GetU32(uint32_t id) const override;
    bool GetU32(uint32_t* out, uint32_t id) const override;
    bool SetU32(uint32_t value, uint32_t id) override;
    // Gain files, id 1, index below 64; anything else is refused.
    uint16_t GetU16Item(uint32_t id, uint32_t index) const override;
    bool GetU16Item(uint16_t* out, uint32_t id, uint32_t index) const override;
    bool SetU16Item(uint16_t value, uint32_t id, uint32_t index) override;
    // Texts are not read back: always false (empty).
    std::string GetString(uint32_t id) const override;
    bool GetString(std::string* out, uint32_t id) const override;
    // Id 1: the 64-byte text at header offset 952, cut at 64 bytes.
    bool SetString(const std::string& text, uint32_t id) override;

    uint32_t GetBlockSize(uint32_t index) const override;
    const uint8_t* GetBlockData(uint32_t index) const override;
    uint8_t* GetBlockData(uint32_t index) override;
    bool WriteBlock(const void* source, uint64_t count, uint32_t index, uint64_t offset) override;
    bool ResizeBlock(uint64_t size, uint8_t** data, uint32_t index, bool create) override;
    // The block at index; with create and index equal to the block count a new empty block is appended.
    bool GetBlock(CDataBlock** out, uint32_t index, bool create);

    CFpdFileBase* File() { return file_.get(); }
    uint32_t Kind() const { return kind_; }
    const std::string& Path() const { return path_; }

private:
    std::unique_ptr<CFpdFileBase> file_;
    std::string path_;
    uint32_t kind_ = 0;
};

// Header writers that work on any template file object (nothing for a null file).
// The type name at header offset 34, cut at 64 bytes.
void SetTemplateTypeName(CFpdFileBase* file, const std::wstring& name);
// The 64-byte text at header offset 952, cut at 64 bytes.
void SetHeaderText(CFpdFileBase* file, const std::string& text);
// u16 at 408 of a gain header.
void SetGainHeaderWord(CFpdFileBase* file, uint16_t value);
// u16 at 410 of a gain header, values above 64 stored as 64.
void SetGainPlaneCount(CFpdFileBase* file, uint16_t value);
// u32 at 412 of a common header; u32 at 413 of a gain header.
void SetCommonHeaderDword(CFpdFileBase* file, uint32_t value);
void SetGainHeaderDword(CFpdFileBase* file, uint32_t value);
// The file's data blocks; null for a null file.
std::vector<CDataBlock>* GetDataBlocks(CFpdFileBase* file);

} // namespace vexa_calib_portable
