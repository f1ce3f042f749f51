// Common template file: header, blocks, reading and replace-on-success writing.
#include "templates/TemplateFormat.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/AtomicFile.h"
#include "platform/Text.h"

namespace {

// Reads and writes template files: a fixed header followed by blocks, where a block is a small
// header with its length and then its bytes. Blocks are plain in memory and are scrambled or
// unscrambled on the way to or from the file when ScrambleFlag is set. Loading builds a new header
// and block list and installs them only once everything has been read, so a failed load leaves the
// object unchanged. Saving likewise works on a copy of the header. The accessors reach header
// fields by name or by byte offset.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens a regular file for binary reading and reports its size; null when it cannot be opened.
FilePtr OpenForReading(const char* path, uint64_t& size)
{
    // An empty path is refused before the file system is asked.
    if (path == nullptr || *path == '\0')
        return nullptr;
    FilePtr file(std::fopen(path, "rb"));
    if (!file)
        return nullptr;
    // The open handle is examined rather than the path, so type and size belong to the very file
    // being read. A directory, which fopen may open for reading, is refused here.
    struct stat st {};
    if (::fstat(::fileno(file.get()), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)
        return nullptr;
    size = static_cast<uint64_t>(st.st_size);
    return file;
}

// A short read counts as a failure; a size of 0 succeeds without touching the file.
bool ReadExactly(std::FILE* file, void* data, size_t size)
{
    return size == 0 || std::fread(data, 1, size, file) == size;
}

// Opens a template file and reads its header: kTemplateOk with the file left after the header
// when the header is a template's (its magic, at least one block), else the code of the failure.
uint32_t OpenTemplate(const char* path, FilePtr& file, uint64_t& total, TemplateHeader& header)
{
    file = OpenForReading(path, total);
    if (!file)
        return kTemplateCannotOpen;
    // Tested before reading so that a file too short for a header is reported as bad content.
    if (total < kTemplateHeaderSize)
        return kTemplateInvalidContent;
    if (!ReadExactly(file.get(), &header, sizeof header))
        return kTemplateInvalidContent;
    if (header.Magic != kTemplateMagic || header.BlockCount == 0)
        return kTemplateInvalidContent;
    return kTemplateOk;
}

std::wstring FieldText(const char* field, size_t width)
{
    // A text may fill its field completely and then has no terminator, so the search stops at
    // width.
    return platform::Utf8ToWide(std::string_view(field, ::strnlen(field, width)));
}

void StoreFieldText(char* field, size_t width, std::string_view text)
{
    // Clearing first removes the rest of a longer old text: "AB" stored over "WXYZ" leaves no "YZ"
    // behind. Text beyond width bytes is dropped, and a text that fills the field gets no
    // terminator.
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), std::min(width, text.size()));
}

template <typename T>
T ReadAt(const TemplateHeader& header, size_t offset)
{
    T value{};
    // The remaining space is compared instead of adding offset and size, which could wrap for a
    // huge offset. A value that would cross the end of the header reads as 0: four bytes starting
    // three before the end are refused. memcpy allows any alignment.
    if (offset <= sizeof(TemplateHeader) && sizeof(T) <= sizeof(TemplateHeader) - offset)
        std::memcpy(&value, reinterpret_cast<const uint8_t*>(&header) + offset, sizeof(T));
    return value;
}

template <typename T>
void WriteAt(TemplateHeader& header, size_t offset, T value)
{
    // The same bounds as in ReadAt; a write that does not fit is ignored.
    if (offset <= sizeof(TemplateHeader) && sizeof(T) <= sizeof(TemplateHeader) - offset)
        std::memcpy(reinterpret_cast<uint8_t*>(&header) + offset, &value, sizeof(T));
}

} // namespace

const wchar_t* TemplateKindTypeName(TemplateFileKind kind)
{
    switch (kind) {
    case TemplateFileKind::Offset: return kTypeNameOffset;
    case TemplateFileKind::Gain: return kTypeNameGain;
    case TemplateFileKind::Defect: return kTypeNameDefect;
    case TemplateFileKind::GainFrames: return kTypeNameGainFrames;
    case TemplateFileKind::DefectFrames: return kTypeNameDefectFrames;
    case TemplateFileKind::Lag2: return kTypeNameLag2;
    }
    // Reached for a kind outside the enumerators above, so callers must expect null.
    return nullptr;
}

CFpdFileBase::CFpdFileBase() : header_{}
{
    // The rest of the header starts as zero, which means empty texts and unscrambled blocks.
    header_.Magic = kTemplateMagic;
    header_.HeaderSize = kTemplateHeaderSize;
}

CFpdFileBase::~CFpdFileBase() = default;

uint32_t CFpdFileBase::LoadFromBuffer(const uint8_t* buffer, int32_t size)
{
    // The cast keeps the comparison signed, so a negative size fails here. This test precedes the
    // null test: a null buffer with a short size is reported as bad content.
    if (size < static_cast<int32_t>(kTemplateHeaderSize))
        return kTemplateInvalidContent;
    if (buffer == nullptr)
        return kTemplateInvalidArgument;
    const auto total = static_cast<uint64_t>(size);
    TemplateHeader header;
    std::memcpy(&header, buffer, sizeof header);
    if (total < kTemplateHeaderSize + uint64_t{header.DataSize})
        return kTemplateInvalidContent;

    std::vector<CDataBlock> blocks;
    // p is the offset of the next unread byte. Being 64-bit, it cannot wrap when a 32-bit length
    // from the buffer is added.
    uint64_t p = kTemplateHeaderSize;
    for (uint32_t k = 0; k < header.BlockCount; ++k) {
        // Checked per block as well, because the lengths inside the data need not agree with
        // DataSize.
        if (p + sizeof(TemplateBlockHeader) > total)
            return kTemplateInvalidContent;
        uint32_t n = 0;
        std::memcpy(&n, buffer + p, sizeof n);
        p += sizeof(TemplateBlockHeader);
        // The length is checked before Resize, so a false one cannot cause a huge allocation.
        if (p + n > total)
            return kTemplateInvalidContent;
        CDataBlock& block = blocks.emplace_back();
        if (n > 0) {
            block.Resize(n);
            if (header.ScrambleFlag != 0)
                UnscrambleBlock(buffer + p, block.Data(), n);
            else
                std::memcpy(block.Data(), buffer + p, n);
        }
        p += n;
    }
    // The commit comes last, after all returns for bad content; bytes behind the last block are
    // ignored.
    header_ = header;
    blocks_ = std::move(blocks);
    return kTemplateOk;
}

uint32_t CFpdFileBase::Load(const std::wstring& path)
{
    return Load(platform::WideToUtf8(path).c_str());
}

uint32_t CFpdFileBase::Load(const char* path)
{
    FilePtr file;
    uint64_t total = 0;
    TemplateHeader header;
    // OpenTemplate fills header and leaves the file at the first block header.
    if (const uint32_t opened = OpenTemplate(path, file, total, header); opened != kTemplateOk)
        return opened;
    if (total < kTemplateHeaderSize + uint64_t{header.DataSize})
        return kTemplateInvalidContent;

    std::vector<CDataBlock> blocks;
    // Shared by the scrambled blocks to avoid a new buffer for each.
    std::vector<uint8_t> scratch;
    uint64_t p = kTemplateHeaderSize;
    for (uint32_t k = 0; k < header.BlockCount; ++k) {
        TemplateBlockHeader blockHeader;
        if (p + sizeof blockHeader > total || !ReadExactly(file.get(), &blockHeader, sizeof blockHeader))
            return kTemplateInvalidContent;
        const uint32_t n = blockHeader.Length;
        // Checked against the file size before any allocation.
        if (p + sizeof blockHeader + n > total)
            return kTemplateInvalidContent;
        CDataBlock& block = blocks.emplace_back();
        if (n > 0) {
            block.Resize(n);
            if (header.ScrambleFlag != 0) {
                // Reading into a separate buffer spares the extra copy that unscrambling makes
                // when source and target overlap.
                scratch.resize(n);
                if (!ReadExactly(file.get(), scratch.data(), n))
                    return kTemplateInvalidContent;
                UnscrambleBlock(scratch.data(), block.Data(), n);
            } else if (!ReadExactly(file.get(), block.Data(), n)) {
                return kTemplateInvalidContent;
            }
        }
        // p follows the file position, which the reads have already advanced by the same amount.
        p += sizeof blockHeader + n;
    }
    header_ = header;
    blocks_ = std::move(blocks);
    return kTemplateOk;
}

uint32_t CFpdFileBase::ReadHeader(const std::wstring& path)
{
    FilePtr file;
    uint64_t total = 0;
    TemplateHeader header;
    if (const uint32_t opened = OpenTemplate(platform::WideToUtf8(path).c_str(), file, total, header);
        opened != kTemplateOk)
        return opened;
    // blocks_ stays as it was, so the header may now describe other blocks than those held. Save
    // computes the block count and data size afresh.
    header_ = header;
    return kTemplateOk;
}

uint32_t CFpdFileBase::Save(const std::wstring& path, bool stamp)
{
    return Save(platform::WideToUtf8(path).c_str(), stamp);
}

uint32_t CFpdFileBase::Save(const char* path, bool stamp)
{
    if (path == nullptr || *path == '\0')
        return kTemplateCannotOpen;
    struct stat st {};
    // A directory is refused up front; a path that does not exist yet passes.
    if (::stat(path, &st) == 0 && S_ISDIR(st.st_mode))
        return kTemplateCannotOpen;
    // Counts the header cannot represent would give a file that reads back differently.
    if (blocks_.size() > 0xFFFF)
        return kTemplateInvalidArgument;
    uint64_t dataSize = 0;
    // DataSize covers the block headers too: blocks of 100 and 0 bytes give 100 plus twice the
    // block header size.
    for (const CDataBlock& block : blocks_)
        dataSize += sizeof(TemplateBlockHeader) + uint64_t{block.Size()};
    if (dataSize > 0xFFFFFFFFull)
        return kTemplateInvalidArgument;

    // Changes go to a copy, so a failed save leaves header_ with its old time stamp and counts.
    TemplateHeader header = header_;
    header.HeaderSize = kTemplateHeaderSize;
    header.BlockCount = static_cast<uint16_t>(blocks_.size());
    if (stamp) {
        DBTimeStamp now;
        now.Now();
        StoreFieldText(header.TimeStamp, sizeof header.TimeStamp, now.ToString());
    }
    header.DataSize = static_cast<uint32_t>(dataSize);

    // Set once the callback runs, it separates a target that could not be opened from one that
    // could not be written completely.
    bool opened = false;
    std::vector<uint8_t> scratch;
    const bool written = platform::WriteFileAtomically(path, [&](std::FILE* f) {
        opened = true;
        if (std::fwrite(&header, 1, sizeof header, f) != sizeof header)
            return false;
        for (const CDataBlock& block : blocks_) {
            // Zeroed so that no indeterminate bytes reach the file.
            TemplateBlockHeader blockHeader{};
            blockHeader.Length = block.Size();
            if (std::fwrite(&blockHeader, 1, sizeof blockHeader, f) != sizeof blockHeader)
                return false;
            // An empty block is stored as its header alone, which keeps the block count and order
            // on loading.
            if (block.Size() == 0)
                continue;
            const uint8_t* data = block.Data();
            // Scrambling goes into scratch, so the block in memory stays plain and can be used or
            // saved again.
            if (header.ScrambleFlag != 0) {
                scratch.resize(block.Size());
                ScrambleBlock(block.Data(), scratch.data(), block.Size());
                data = scratch.data();
            }
            if (std::fwrite(data, 1, block.Size(), f) != block.Size())
                return false;
        }
        return true;
    });
    if (!written)
        return opened ? kTemplateWriteFailed : kTemplateCannotOpen;
    // Adopted only after success, so the object then matches the file.
    header_ = header;
    return kTemplateOk;
}

uint32_t CFpdFileBase::Save(const std::wstring& path)
{
    // Keeps the time stamp already in the header.
    return Save(path, false);
}

void CFpdFileBase::ScrambleBlock(const uint8_t* source, uint8_t* target, uint32_t size)
{
    // The block must be passed whole, because its size shapes both keystream and segment order.
    // With the 53-byte key, 10 bytes give 53 % 10 = 3 segments of 3 bytes that change places, and
    // the last byte is only XOR-ed; 53 bytes give no segments.
    TemplateScramble(TemplateScrambleKey(), source, target, size);
}

void CFpdFileBase::UnscrambleBlock(const uint8_t* source, uint8_t* target, uint32_t size)
{
    // size must be the one used for scrambling, else keystream and segment order differ.
    TemplateUnscramble(TemplateScrambleKey(), source, target, size);
}

DBTimeStamp CFpdFileBase::GetTimeStamp() const
{
    // The length is bounded by the field, which may lack a terminator.
    return DBTimeStamp(std::string_view(header_.TimeStamp, ::strnlen(header_.TimeStamp, sizeof header_.TimeStamp)));
}

void CFpdFileBase::SetTimeStamp(const DBTimeStamp& value)
{
    StoreFieldText(header_.TimeStamp, sizeof header_.TimeStamp, value.ToString());
}

std::wstring CFpdFileBase::GetTypeName() const
{
    return FieldText(header_.TypeName, sizeof header_.TypeName);
}

void CFpdFileBase::SetTypeName(const std::wstring& value)
{
    StoreFieldText(header_.TypeName, sizeof header_.TypeName, platform::WideToUtf8(value));
}

std::wstring CFpdFileBase::GetText100() const
{
    return FieldText(header_.Text100, sizeof header_.Text100);
}

void CFpdFileBase::SetText100(const std::wstring& value)
{
    StoreFieldText(header_.Text100, sizeof header_.Text100, platform::WideToUtf8(value));
}

std::wstring CFpdFileBase::GetText132() const
{
    return FieldText(header_.Text132, sizeof header_.Text132);
}

void CFpdFileBase::SetText132(const std::wstring& value)
{
    StoreFieldText(header_.Text132, sizeof header_.Text132, platform::WideToUtf8(value));
}

uint8_t CFpdFileBase::GetHeaderU8(size_t offset) const
{
    return ReadAt<uint8_t>(header_, offset);
}
void CFpdFileBase::SetHeaderU8(size_t offset, uint8_t value)
{
    WriteAt(header_, offset, value);
}
uint16_t CFpdFileBase::GetHeaderU16(size_t offset) const
{
    return ReadAt<uint16_t>(header_, offset);
}
void CFpdFileBase::SetHeaderU16(size_t offset, uint16_t value)
{
    WriteAt(header_, offset, value);
}
uint32_t CFpdFileBase::GetHeaderU32(size_t offset) const
{
    return ReadAt<uint32_t>(header_, offset);
}
void CFpdFileBase::SetHeaderU32(size_t offset, uint32_t value)
{
    WriteAt(header_, offset, value);
}

std::wstring CFpdFileBase::GetHeaderText(size_t offset, size_t width) const
{
    // The first test keeps the subtraction in the second from wrapping; a range outside the header
    // yields an empty text.
    if (offset > sizeof header_ || width > sizeof header_ - offset)
        return {};
    return FieldText(reinterpret_cast<const char*>(&header_) + offset, width);
}

void CFpdFileBase::SetHeaderText(size_t offset, size_t width, const std::wstring& value)
{
    if (offset > sizeof header_ || width > sizeof header_ - offset)
        return;
    // The width counts UTF-8 bytes, so it holds fewer characters when the text is not plain ASCII.
    StoreFieldText(reinterpret_cast<char*>(&header_) + offset, width, platform::WideToUtf8(value));
}

CFpdFileBase::State CFpdFileBase::TakeState()
{
    // The header is copied and stays in place, while the blocks are moved out without copying
    // their bytes.
    State state{header_, std::move(blocks_)};
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    blocks_.clear();
    return state;
}

void CFpdFileBase::RestoreState(State&& state)
{
    // Replaces whatever a load has installed since TakeState; the blocks are moved, so a state can
    // be restored only once.
    header_ = state.header;
    blocks_ = std::move(state.blocks);
}
