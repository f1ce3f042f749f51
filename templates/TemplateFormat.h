#pragma once
// Binary template file format: a 1024-byte header, then data blocks, each preceded by a 16-byte
// block header carrying its length. All numbers are little-endian; text fields are 8-bit text
// (UTF-8 here) padded with NUL bytes, without terminator when they fill the field.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

static_assert(std::endian::native == std::endian::little, "template files are read and written in host byte order");

// Result codes of the template file operations.
enum TemplateFileResult : uint32_t {
    kTemplateOk = 0,
    kTemplateCannotOpen = 11,
    kTemplateInvalidContent = 16,
    kTemplateInvalidArgument = 20,
    kTemplateWriteFailed = 37,
};

// Numbers by which the portable core names the kinds of template files.
enum class TemplateFileKind : uint32_t {
    Offset = 1,
    Gain = 2,
    Defect = 3,
    GainFrames = 4,
    DefectFrames = 5,
    Lag2 = 6,
};

// Type names stored in `TemplateHeader::TypeName`.
inline constexpr const wchar_t* kTypeNameOffset = L"offset";
inline constexpr const wchar_t* kTypeNameGain = L"gain";
inline constexpr const wchar_t* kTypeNameDefect = L"defect";
inline constexpr const wchar_t* kTypeNameGainFrames = L"gain frames";
inline constexpr const wchar_t* kTypeNameDefectFrames = L"defect frames";
inline constexpr const wchar_t* kTypeNameLag2 = L"lag2";

// Type name of a kind; nullptr for a number outside 1..6.
const wchar_t* TemplateKindTypeName(TemplateFileKind kind);

inline constexpr uint16_t kTemplateMagic = 0x4949;
inline constexpr uint32_t kTemplateHeaderSize = 1024;

struct TemplateHeader {
    uint16_t Magic;      // 0x4949
    char TimeStamp[32];  // DBTimeStamp::ToString of the last stamped save
    char TypeName[64];   // kind of file
    uint16_t Word98;     // reserved
    char Text100[32];    // reserved
    char Text132[256];   // reserved
    uint32_t HeaderSize; // 1024
    uint32_t DataSize;   // sum over blocks of (16 + block length)
    uint16_t BlockCount;
    uint16_t ProductCode;
    uint16_t Word400; // reserved
    uint16_t Width;
    uint16_t Height;
    uint8_t TypeArea[616]; // type-specific fields, see the layout offsets below
    uint16_t ScrambleFlag; // non-zero: block data stored scrambled
};
static_assert(sizeof(TemplateHeader) == 1024);
static_assert(offsetof(TemplateHeader, Magic) == 0);
static_assert(offsetof(TemplateHeader, TimeStamp) == 2);
static_assert(offsetof(TemplateHeader, TypeName) == 34);
static_assert(offsetof(TemplateHeader, Word98) == 98);
static_assert(offsetof(TemplateHeader, Text100) == 100);
static_assert(offsetof(TemplateHeader, Text132) == 132);
static_assert(offsetof(TemplateHeader, HeaderSize) == 388);
static_assert(offsetof(TemplateHeader, DataSize) == 392);
static_assert(offsetof(TemplateHeader, BlockCount) == 396);
static_assert(offsetof(TemplateHeader, ProductCode) == 398);
static_assert(offsetof(TemplateHeader, Word400) == 400);
static_assert(offsetof(TemplateHeader, Width) == 402);
static_assert(offsetof(TemplateHeader, Height) == 404);
static_assert(offsetof(TemplateHeader, TypeArea) == 406);
static_assert(offsetof(TemplateHeader, ScrambleFlag) == 1022);

// Byte offsets (into the whole header) of the type-specific fields. Multi-byte fields may sit at
// odd offsets; read and write them with the CFpdFileBase header accessors.
namespace template_layout {

// "offset", "gain frames", "defect frames", "lag2".
namespace common {
inline constexpr size_t BinningMode = 406;          // u8
inline constexpr size_t Pga = 407;                  // u8
inline constexpr size_t FrameRate = 408;            // u16
inline constexpr size_t Descriptor410 = 410;        // u8
inline constexpr size_t ZoomMode = 411;             // u8
inline constexpr size_t SequenceIntervalTime = 412; // u32
inline constexpr size_t PartIndex = 416;            // u8
inline constexpr size_t Descriptor417 = 417;        // u32
inline constexpr size_t Descriptor421 = 421;        // u8
inline constexpr size_t FactoryTemplateAtBt = 422;  // u8
inline constexpr size_t DynamicOffsetPlanes = 423;  // u8
inline constexpr size_t ExtraOffsetFrames = 424;    // u8
inline constexpr size_t SerialNumber = 952;         // char[64]
} // namespace common

// "gain".
namespace gain {
inline constexpr size_t BinningMode = 406;          // u8
inline constexpr size_t Pga = 407;                  // u8
inline constexpr size_t Base = 408;                 // u16
inline constexpr size_t PlaneCount = 410;           // u16, 1..64
inline constexpr size_t ZoomMode = 412;             // u8
inline constexpr size_t SequenceIntervalTime = 413; // u32
inline constexpr size_t PartIndex = 417;            // u8
inline constexpr size_t Descriptor418 = 418;        // u32
inline constexpr size_t PlaneValues = 422;          // u16 at 422 + 4k
inline constexpr size_t PlaneTargets = 424;         // u16 at 424 + 4k
inline constexpr size_t PlaneStride = 4;
inline constexpr size_t MaxPlanes = 64;
inline constexpr size_t FactoryTemplateAtBt = 951; // u8
inline constexpr size_t SerialNumber = 952;        // char[64]
inline constexpr size_t Descriptor1016 = 1016;     // u32
inline constexpr size_t Descriptor1020 = 1020;     // u8
inline constexpr size_t Descriptor1021 = 1021;     // u8
static_assert(PlaneTargets + PlaneStride * (MaxPlanes - 1) + 2 <= FactoryTemplateAtBt);
} // namespace gain

// "defect".
namespace defect {
inline constexpr size_t SplitColumnFlags = 406;    // u8
inline constexpr size_t BinningMode = 407;         // u8
inline constexpr size_t Pga = 408;                 // u8
inline constexpr size_t BadLinePercent = 409;      // u8, 0 means 5 %
inline constexpr size_t ZoomMode = 410;            // u8
inline constexpr size_t PartIndex = 411;           // u8
inline constexpr size_t Descriptor412 = 412;       // u32
inline constexpr size_t DefectKind = 416;          // u8
inline constexpr size_t ByGainFrames = 417;        // u8
inline constexpr size_t FactoryTemplateAtBt = 418; // u8
inline constexpr size_t SerialNumber = 952;        // char[64]
} // namespace defect

inline constexpr size_t SerialNumberSize = 64;
static_assert(common::SerialNumber + SerialNumberSize <= gain::Descriptor1016);

} // namespace template_layout

struct TemplateBlockHeader {
    uint32_t Length;      // length of the block data in bytes
    uint8_t Reserved[12]; // written as 0, ignored on reading
};
static_assert(sizeof(TemplateBlockHeader) == 16);
static_assert(offsetof(TemplateBlockHeader, Length) == 0);

// One data block in memory: owned bytes and their count. An empty block has no data and size 0.
class CDataBlock {
public:
    CDataBlock() noexcept = default;
    explicit CDataBlock(uint32_t size);          // zero-filled
    CDataBlock(const void* data, uint32_t size); // copy (zero-filled when data is null)
    CDataBlock(const CDataBlock& other);
    CDataBlock(CDataBlock&& other) noexcept;
    CDataBlock& operator=(const CDataBlock& other);
    CDataBlock& operator=(CDataBlock&& other) noexcept;
    ~CDataBlock();

    void Assign(const CDataBlock& other);
    void Release();
    // A different size reallocates zero-filled (content dropped); the same size keeps the content.
    void Resize(uint32_t size);
    // Copies min(count, Size() - offset) bytes to `offset` and returns that number;
    // 0 when data is null or offset is not inside the block.
    uint32_t Write(uint32_t offset, const void* data, uint32_t count);

    uint8_t* Data() noexcept { return data_; }
    const uint8_t* Data() const noexcept { return data_; }
    uint32_t Size() const noexcept { return size_; }
    bool Empty() const noexcept { return size_ == 0; }

private:
    uint8_t* data_ = nullptr;
    uint32_t size_ = 0;
};

// Date and time of a save; the text form does not carry the day of week.
struct DBTimeStamp {
    uint16_t year = 0;
    uint16_t month = 0;
    uint16_t dayOfWeek = 0;
    uint16_t day = 0;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t millisecond = 0;

    DBTimeStamp() = default;
    explicit DBTimeStamp(std::string_view text) { Parse(text); }

    // "YYYY-MM-DD hh:mm:ss.mmm".
    std::string ToString() const;
    // Accepts the form of ToString (more than 20 characters, separators in place); anything else
    // sets every field but the day of week to 0.
    void Parse(std::string_view text);
    // Current local time, millisecond resolution; the day of week is left 0.
    void Now();
};
static_assert(sizeof(DBTimeStamp) == 16);

// Block scramble of the template files: XOR with a keystream derived from the key and the block
// length, then a permutation of equal segments. This only obscures the data; the key is built in
// and offers no protection. `source` and `target` hold `size` bytes each; size 0 does nothing.
void TemplateScramble(std::string_view key, const uint8_t* source, uint8_t* target, uint32_t size);
void TemplateUnscramble(std::string_view key, const uint8_t* source, uint8_t* target, uint32_t size);
// The key string used by CFpdFileBase (53 printable ASCII characters).
std::string_view TemplateScrambleKey();

// One template file in memory: the header image and the ordered, owned list of blocks.
// Loads are all-or-nothing: a failed load leaves the object as it was before the call.
class CFpdFileBase {
public:
    CFpdFileBase();
    virtual ~CFpdFileBase();
    CFpdFileBase(const CFpdFileBase&) = default;
    CFpdFileBase& operator=(const CFpdFileBase&) = default;

    // Reads the layout from memory. Does not test Magic and accepts a header without blocks.
    virtual uint32_t LoadFromBuffer(const uint8_t* buffer, int32_t size);
    virtual uint32_t Load(const std::wstring& path);
    virtual uint32_t Load(const char* path);
    // Reads the header alone (block list untouched); 16 unless Magic is right and BlockCount > 0.
    virtual uint32_t ReadHeader(const std::wstring& path);
    // Writes a temporary file beside `path` and renames it over the old one, so a failed save
    // (11 cannot create, 37 write failed) leaves the previous file intact.
    virtual uint32_t Save(const std::wstring& path, bool stamp);
    virtual uint32_t Save(const char* path, bool stamp);
    virtual uint32_t Save(const std::wstring& path);
    virtual void ScrambleBlock(const uint8_t* source, uint8_t* target, uint32_t size);
    virtual void UnscrambleBlock(const uint8_t* source, uint8_t* target, uint32_t size);

    // Header fields.
    uint16_t GetMagic() const { return header_.Magic; }
    void SetMagic(uint16_t value) { header_.Magic = value; }
    DBTimeStamp GetTimeStamp() const;
    void SetTimeStamp(const DBTimeStamp& value);
    std::wstring GetTypeName() const;
    void SetTypeName(const std::wstring& value);
    std::wstring GetText100() const;
    void SetText100(const std::wstring& value);
    std::wstring GetText132() const;
    void SetText132(const std::wstring& value);
    uint16_t GetWord98() const { return header_.Word98; }
    void SetWord98(uint16_t value) { header_.Word98 = value; }
    uint32_t GetHeaderSize() const { return header_.HeaderSize; }
    void SetHeaderSize(uint32_t value) { header_.HeaderSize = value; }
    uint32_t GetDataSize() const { return header_.DataSize; }
    void SetDataSize(uint32_t value) { header_.DataSize = value; }
    uint16_t GetProductCode() const { return header_.ProductCode; }
    void SetProductCode(uint16_t value) { header_.ProductCode = value; }
    uint16_t GetWord400() const { return header_.Word400; }
    void SetWord400(uint16_t value) { header_.Word400 = value; }
    uint16_t GetWidth() const { return header_.Width; }
    void SetWidth(uint16_t value) { header_.Width = value; }
    uint16_t GetHeight() const { return header_.Height; }
    void SetHeight(uint16_t value) { header_.Height = value; }
    uint16_t GetScrambleFlag() const { return header_.ScrambleFlag; }
    void SetScrambleFlag(uint16_t value) { header_.ScrambleFlag = value; }

    // Raw header access for the type-specific area (offsets of template_layout). Reads outside
    // the header give 0, writes outside it do nothing.
    uint8_t GetHeaderU8(size_t offset) const;
    void SetHeaderU8(size_t offset, uint8_t value);
    uint16_t GetHeaderU16(size_t offset) const;
    void SetHeaderU16(size_t offset, uint16_t value);
    uint32_t GetHeaderU32(size_t offset) const;
    void SetHeaderU32(size_t offset, uint32_t value);
    // Text field of `width` bytes at `offset`: read up to the first NUL, written cleared and cut.
    std::wstring GetHeaderText(size_t offset, size_t width) const;
    void SetHeaderText(size_t offset, size_t width, const std::wstring& value);

    TemplateHeader& Header() { return header_; }
    const TemplateHeader& Header() const { return header_; }

    std::vector<CDataBlock>& Blocks() { return blocks_; }
    const std::vector<CDataBlock>& Blocks() const { return blocks_; }
    CDataBlock* SecondBlock() { return blocks_.size() >= 2 ? &blocks_[1] : nullptr; }
    CDataBlock* ThirdBlock() { return blocks_.size() >= 3 ? &blocks_[2] : nullptr; }

protected:
    // Saved state for kind loaders that must undo a base load whose content fails their checks.
    struct State {
        TemplateHeader header;
        std::vector<CDataBlock> blocks;
    };
    State TakeState();
    void RestoreState(State&& state);

private:
    TemplateHeader header_;
    std::vector<CDataBlock> blocks_;
};
