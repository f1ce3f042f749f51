#pragma once
// The portable core's view of a template file: numbered header fields and data blocks. Every operation reports
// failure as false (or 0, null, empty) and leaves the object usable.
#include <cstdint>
#include <string>

namespace vexa_calib_portable {

class DataFileWithHeader {
public:
    DataFileWithHeader() = default;
    virtual ~DataFileWithHeader() = default;
    DataFileWithHeader(const DataFileWithHeader&) = delete;
    DataFileWithHeader& operator=(const DataFileWithHeader&) = delete;

    // A new file of a TemplateFileKind (1..6); false when one is held already or the kind is unknown.
    virtual bool Create(uint32_t kind) = 0;
    virtual void Close() = 0;
    // Loads path into the file made by Create; false without one or when the load fails.
    virtual bool Open(const std::string& path) = 0;
    // SaveAs the path the file was opened from; false for a new file.
    virtual bool Save(bool stamp) = 0;
    virtual bool SaveAs(const std::string& path, bool stamp) = 0;
    // A file is held and was not opened from a path.
    virtual bool IsNew() const = 0;

    virtual uint8_t GetU8(uint32_t id) const = 0;
    virtual bool GetU8(uint8_t* out, uint32_t id) const = 0;
    virtual bool SetU8(uint8_t value, uint32_t id) = 0;
    virtual uint16_t GetU16(uint32_t id) const = 0;
    virtual bool GetU16(uint16_t* out, uint32_t id) const = 0;
    virtual bool SetU16(uint16_t value, uint32_t id) = 0;
    virtual uint32_t GetU32(uint32_t id) const = 0;
    virtual bool GetU32(uint32_t* out, uint32_t id) const = 0;
    virtual bool SetU32(uint32_t value, uint32_t id) = 0;
    virtual uint16_t GetU16Item(uint32_t id, uint32_t index) const = 0;
    virtual bool GetU16Item(uint16_t* out, uint32_t id, uint32_t index) const = 0;
    virtual bool SetU16Item(uint16_t value, uint32_t id, uint32_t index) = 0;
    virtual std::string GetString(uint32_t id) const = 0;
    virtual bool GetString(std::string* out, uint32_t id) const = 0;
    virtual bool SetString(const std::string& text, uint32_t id) = 0;

    virtual uint32_t GetBlockSize(uint32_t index) const = 0;
    virtual const uint8_t* GetBlockData(uint32_t index) const = 0;
    virtual uint8_t* GetBlockData(uint32_t index) = 0;
    // Copies count bytes into block index at offset; false when the block is missing, has no data, or the bytes
    // would pass its end.
    virtual bool WriteBlock(const void* source, uint64_t count, uint32_t index, uint64_t offset) = 0;
    // Gets the block (with create, appending it when index equals the block count), resizes it zero-filled (the
    // content is dropped when the size changes) and hands out its data when asked.
    virtual bool ResizeBlock(uint64_t size, uint8_t** data, uint32_t index, bool create) = 0;
};

} // namespace vexa_calib_portable
