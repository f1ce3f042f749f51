// The data-file adapter over the template file classes: creation by kind, numbered header fields, blocks.
#include "portable/files/DataFileWithHeaderBySdkTemplate.h"

#include <cstddef>
#include <cstring>
#include <optional>

#include "platform/Text.h"

namespace vexa_calib_portable {

namespace {

namespace tl = template_layout;

// Header arrangement shared by one or more file kinds; field lookup goes by layout, so kinds with
// the same layout have the same numbered fields.
enum class Layout { Common, Gain, Defect };
// Part of a field's key, because ids are counted separately per width: in the Common layout id 1
// is the product code as U16 but the binning mode as U8.
enum class Width { U8, U16, U32 };
// Field access beyond the plain read and write.
enum Access : uint8_t { kPlain = 0, kSetOnly = 1, kBoolean = 2, kPlaneCount = 4 };

// One row of the field table. Width, layout and id together select it, so a new row must not
// repeat a combination already present; FindField would return the earlier one.
struct Field {
    Width width;
    uint32_t id;
    Layout layout;
    size_t offset;
    // Bit set of Access values, tested with & by the getters and setters.
    uint8_t access;
};

// Header offsets of the numbered fields by layout. Common: kinds 1, 4, 5 and 6.
constexpr Field kFields[] = {
    {Width::U16, 1, Layout::Common, offsetof(TemplateHeader, ProductCode), kPlain},
    {Width::U16, 2, Layout::Common, offsetof(TemplateHeader, Word400), kPlain},
    {Width::U16, 3, Layout::Common, offsetof(TemplateHeader, Width), kPlain},
    {Width::U16, 4, Layout::Common, offsetof(TemplateHeader, Height), kPlain},
    {Width::U16, 5, Layout::Common, tl::common::FrameRate, kPlain},
    {Width::U16, 1, Layout::Gain, offsetof(TemplateHeader, ProductCode), kPlain},
    {Width::U16, 2, Layout::Gain, offsetof(TemplateHeader, Word400), kPlain},
    {Width::U16, 3, Layout::Gain, offsetof(TemplateHeader, Width), kPlain},
    {Width::U16, 4, Layout::Gain, offsetof(TemplateHeader, Height), kPlain},
    {Width::U16, 6, Layout::Gain, tl::gain::Base, kPlain},
    {Width::U16, 7, Layout::Gain, tl::gain::PlaneCount, kPlaneCount},
    {Width::U16, 1, Layout::Defect, offsetof(TemplateHeader, ProductCode), kPlain},
    {Width::U16, 2, Layout::Defect, offsetof(TemplateHeader, Word400), kPlain},
    {Width::U16, 3, Layout::Defect, offsetof(TemplateHeader, Width), kPlain},
    {Width::U16, 4, Layout::Defect, offsetof(TemplateHeader, Height), kPlain},
    {Width::U8, 1, Layout::Common, tl::common::BinningMode, kPlain},
    {Width::U8, 2, Layout::Common, tl::common::ZoomMode, kPlain},
    {Width::U8, 3, Layout::Common, tl::common::Pga, kPlain},
    {Width::U8, 4, Layout::Common, tl::common::PartIndex, kPlain},
    {Width::U8, 5, Layout::Common, tl::common::Descriptor410, kPlain},
    {Width::U8, 12, Layout::Common, tl::common::FactoryTemplateAtBt, kPlain},
    {Width::U8, 13, Layout::Common, tl::common::Descriptor421, kPlain},
    {Width::U8, 14, Layout::Common, tl::common::DynamicOffsetPlanes, kPlain},
    {Width::U8, 15, Layout::Common, tl::common::ExtraOffsetFrames, kPlain},
    {Width::U8, 1, Layout::Gain, tl::gain::BinningMode, kPlain},
    {Width::U8, 2, Layout::Gain, tl::gain::ZoomMode, kPlain},
    {Width::U8, 3, Layout::Gain, tl::gain::Pga, kPlain},
    {Width::U8, 4, Layout::Gain, tl::gain::PartIndex, kPlain},
    {Width::U8, 8, Layout::Gain, tl::gain::Descriptor1021, kPlain},
    {Width::U8, 9, Layout::Gain, tl::gain::Descriptor1020, kPlain},
    {Width::U8, 12, Layout::Gain, tl::gain::FactoryTemplateAtBt, kPlain},
    {Width::U8, 1, Layout::Defect, tl::defect::BinningMode, kPlain},
    {Width::U8, 2, Layout::Defect, tl::defect::ZoomMode, kPlain},
    {Width::U8, 3, Layout::Defect, tl::defect::Pga, kPlain},
    {Width::U8, 4, Layout::Defect, tl::defect::PartIndex, kPlain},
    {Width::U8, 6, Layout::Defect, tl::defect::SplitColumnFlags, kBoolean},
    {Width::U8, 7, Layout::Defect, tl::defect::BadLinePercent, kPlain},
    {Width::U8, 10, Layout::Defect, tl::defect::DefectKind, kPlain},
    {Width::U8, 11, Layout::Defect, tl::defect::ByGainFrames, kPlain},
    {Width::U8, 12, Layout::Defect, tl::defect::FactoryTemplateAtBt, kPlain},
    {Width::U32, 1, Layout::Common, tl::common::SequenceIntervalTime, kPlain},
    {Width::U32, 2, Layout::Common, tl::common::Descriptor417, kPlain},
    {Width::U32, 1, Layout::Gain, tl::gain::SequenceIntervalTime, kPlain},
    {Width::U32, 2, Layout::Gain, tl::gain::Descriptor418, kPlain},
    {Width::U32, 3, Layout::Gain, tl::gain::Descriptor1016, kPlain},
    {Width::U32, 2, Layout::Defect, tl::defect::Descriptor412, kSetOnly},
};

// Gain items: u16 at 424 + 4 i.
constexpr uint32_t kGainItemField = 1;
// The one id SetString accepts.
constexpr uint32_t kHeaderTextField = 1;

// What Create needs to set up a file of one kind.
struct KindSpec {
    Layout layout;
    const wchar_t* typeName;
    // Number of empty blocks a new file starts with.
    size_t blocks;
};

// Maps a kind number to its set-up. An unknown number, including the 0 that Close leaves in kind_,
// matches no case and gives nullopt, which makes both Create and the field lookup fail.
std::optional<KindSpec> SpecOf(uint32_t kind)
{
    switch (static_cast<TemplateFileKind>(kind)) {
    case TemplateFileKind::Offset: return KindSpec{Layout::Common, kTypeNameOffset, 1};
    case TemplateFileKind::Gain: return KindSpec{Layout::Gain, kTypeNameGain, 1};
    case TemplateFileKind::Defect: return KindSpec{Layout::Defect, kTypeNameDefect, 4};
    case TemplateFileKind::GainFrames: return KindSpec{Layout::Common, kTypeNameGainFrames, 1};
    case TemplateFileKind::DefectFrames: return KindSpec{Layout::Common, kTypeNameDefectFrames, 2};
    case TemplateFileKind::Lag2: return KindSpec{Layout::Common, kTypeNameLag2, 1};
    }
    return std::nullopt;
}

// Scans the table for the layout behind kind. The result points into the constant table, so it
// stays valid; null means that this kind has no such field in this width.
const Field* FindField(uint32_t kind, Width width, uint32_t id)
{
    const std::optional<KindSpec> spec = SpecOf(kind);
    if (!spec)
        return nullptr;
    for (const Field& f : kFields)
        if (f.layout == spec->layout && f.width == width && f.id == id)
            return &f;
    return nullptr;
}

// Block 0 holds the defect map; blocks 1 to 3 hold the flags SaveAs rebuilds from it. Must agree
// with the block count SpecOf gives for Defect.
constexpr size_t kDefectBlocks = 4;

} // namespace

DataFileWithHeaderBySdkTemplate::~DataFileWithHeaderBySdkTemplate()
{
    Close();
}

// Builds the class that fits the layout and records the kind. Later casts to the gain and defect
// classes rely on kind_ and file_ being set together here. A held file is never replaced: Close
// has to come first.
bool DataFileWithHeaderBySdkTemplate::Create(uint32_t kind)
{
    const std::optional<KindSpec> spec = SpecOf(kind);
    if (file_ != nullptr || !spec)
        return false;
    switch (spec->layout) {
    case Layout::Common: file_ = std::make_unique<CCommonTemplateFile>(); break;
    case Layout::Gain: file_ = std::make_unique<CGainTemplateFile>(); break;
    case Layout::Defect: file_ = std::make_unique<CDefectTemplateFile>(); break;
    }
    SetTemplateTypeName(file_.get(), spec->typeName);
    file_->Blocks().assign(spec->blocks, CDataBlock());
    path_.clear();
    kind_ = kind;
    return true;
}

void DataFileWithHeaderBySdkTemplate::Close()
{
    file_.reset();
    kind_ = 0;
    path_.clear();
}

// Loads into the object from Create and remembers the path for Save. The kind stays the one given
// to Create.
bool DataFileWithHeaderBySdkTemplate::Open(const std::string& path)
{
    if (file_ == nullptr)
        return false;
    // Cleared before loading, so after a failed Load the object counts as new and Save cannot
    // write to the earlier path.
    path_.clear();
    if (file_->Load(path.c_str()) != kTemplateOk)
        return false;
    path_ = path;
    return true;
}

// Writes back to the opened path only. SaveAs does not change path_, so a new file saved under a
// name still has to be saved through SaveAs.
bool DataFileWithHeaderBySdkTemplate::Save(bool stamp)
{
    return file_ != nullptr && !path_.empty() && SaveAs(path_, stamp);
}

// Writes the file, for a defect template after recomputing its flag blocks. Width and height must
// be set in the header by then, because they give the block sizes.
bool DataFileWithHeaderBySdkTemplate::SaveAs(const std::string& path, bool stamp)
{
    if (file_ == nullptr)
        return false;
    if (kind_ == static_cast<uint32_t>(TemplateFileKind::Defect)) {
        auto& blocks = file_->Blocks();
        // A loaded file may hold fewer blocks than Create assigned, and the assignments below need
        // indices 1 to 3 to exist.
        if (blocks.size() < kDefectBlocks)
            blocks.resize(kDefectBlocks);
        // Fresh blocks drop whatever a caller wrote into 1 to 3. For a map 3000 wide and 2000 high
        // their sizes are 2000, 3000 and 3000; block 0 is kept as the input of Analyse.
        blocks[1] = CDataBlock(file_->GetHeight());
        blocks[2] = CDataBlock(file_->GetWidth());
        blocks[3] = CDataBlock(file_->GetWidth());
        // A map shorter than the header's size leaves the flags zero.
        static_cast<CDefectTemplateFile*>(file_.get())->Analyse();
    }
    return file_->Save(path.c_str(), stamp) == kTemplateOk;
}

bool DataFileWithHeaderBySdkTemplate::IsNew() const
{
    return file_ != nullptr && path_.empty();
}

// Gives 0 both for a stored 0 and for a failed read; a caller that must tell them apart uses the
// form with an out pointer.
uint8_t DataFileWithHeaderBySdkTemplate::GetU8(uint32_t id) const
{
    uint8_t value = 0;
    return GetU8(&value, id) ? value : 0;
}

// Leaves *out untouched on failure. The short form relies on the bool to fall back to 0.
bool DataFileWithHeaderBySdkTemplate::GetU8(uint8_t* out, uint32_t id) const
{
    const Field* f = file_ != nullptr ? FindField(kind_, Width::U8, id) : nullptr;
    if (f == nullptr || out == nullptr || (f->access & kSetOnly) != 0)
        return false;
    // A boolean field reads as 0 or 1 whatever byte is stored, so a stored 4 comes out as 1.
    const uint8_t value = file_->GetHeaderU8(f->offset);
    *out = (f->access & kBoolean) != 0 ? (value != 0 ? 1 : 0) : value;
    return true;
}

bool DataFileWithHeaderBySdkTemplate::SetU8(uint8_t value, uint32_t id)
{
    const Field* f = file_ != nullptr ? FindField(kind_, Width::U8, id) : nullptr;
    if (f == nullptr)
        return false;
    // Boolean fields are normalised on writing too: 5 is stored as 1, while a plain field stores
    // 5.
    file_->SetHeaderU8(f->offset, (f->access & kBoolean) != 0 ? (value != 0 ? 1 : 0) : value);
    return true;
}

uint16_t DataFileWithHeaderBySdkTemplate::GetU16(uint32_t id) const
{
    uint16_t value = 0;
    return GetU16(&value, id) ? value : 0;
}

bool DataFileWithHeaderBySdkTemplate::GetU16(uint16_t* out, uint32_t id) const
{
    const Field* f = file_ != nullptr ? FindField(kind_, Width::U16, id) : nullptr;
    if (f == nullptr || out == nullptr)
        return false;
    *out = file_->GetHeaderU16(f->offset);
    return true;
}

// Succeeds for each known field of the kind, even when the plane count is stored as a smaller
// value than the one passed in.
bool DataFileWithHeaderBySdkTemplate::SetU16(uint16_t value, uint32_t id)
{
    const Field* f = file_ != nullptr ? FindField(kind_, Width::U16, id) : nullptr;
    if (f == nullptr)
        return false;
    // The plane count goes through the clamping setter, so reading it back can give less than was
    // set.
    if ((f->access & kPlaneCount) != 0)
        SetGainPlaneCount(file_.get(), value);
    else
        file_->SetHeaderU16(f->offset, value);
    return true;
}

uint32_t DataFileWithHeaderBySdkTemplate::GetU32(uint32_t id) const
{
    uint32_t value = 0;
    return GetU32(&value, id) ? value : 0;
}

// Refuses set-only fields: U32 id 2 of a defect template can be written with SetU32, but reading
// it fails and the short form returns 0.
bool DataFileWithHeaderBySdkTemplate::GetU32(uint32_t* out, uint32_t id) const
{
    const Field* f = file_ != nullptr ? FindField(kind_, Width::U32, id) : nullptr;
    if (f == nullptr || out == nullptr || (f->access & kSetOnly) != 0)
        return false;
    *out = file_->GetHeaderU32(f->offset);
    return true;
}

bool DataFileWithHeaderBySdkTemplate::SetU32(uint32_t value, uint32_t id)
{
    const Field* f = file_ != nullptr ? FindField(kind_, Width::U32, id) : nullptr;
    if (f == nullptr)
        return false;
    file_->SetHeaderU32(f->offset, value);
    return true;
}

uint16_t DataFileWithHeaderBySdkTemplate::GetU16Item(uint32_t id, uint32_t index) const
{
    uint16_t value = 0;
    return GetU16Item(&value, id, index) ? value : 0;
}

// Items exist only in gain files, which is also what makes the cast below valid. By the layout
// noted above, index 3 lies at header byte 424 + 12 = 436.
bool DataFileWithHeaderBySdkTemplate::GetU16Item(uint16_t* out, uint32_t id, uint32_t index) const
{
    if (file_ == nullptr || out == nullptr || kind_ != static_cast<uint32_t>(TemplateFileKind::Gain) ||
        id != kGainItemField || index >= kGainItemCount)
        return false;
    *out = static_cast<const CGainTemplateFile*>(file_.get())->GetPlaneTarget(index);
    return true;
}

bool DataFileWithHeaderBySdkTemplate::SetU16Item(uint16_t value, uint32_t id, uint32_t index)
{
    // An index past the items writes nothing and says so.
    if (file_ == nullptr || kind_ != static_cast<uint32_t>(TemplateFileKind::Gain) || id != kGainItemField ||
        index >= kGainItemCount)
        return false;
    static_cast<CGainTemplateFile*>(file_.get())->SetPlaneTarget(index, value);
    return true;
}

// No string field can be read through this adapter, not even the text SetString has written.
std::string DataFileWithHeaderBySdkTemplate::GetString(uint32_t) const
{
    return {};
}

bool DataFileWithHeaderBySdkTemplate::GetString(std::string*, uint32_t) const
{
    return false;
}

// Changes the header in memory only; the text reaches the disk with the next Save or SaveAs.
bool DataFileWithHeaderBySdkTemplate::SetString(const std::string& text, uint32_t id)
{
    if (file_ == nullptr || id != kHeaderTextField)
        return false;
    SetHeaderText(file_.get(), text);
    return true;
}

// Size in bytes. A missing block and an empty one both give 0, so size checks against a needed
// length cover both.
uint32_t DataFileWithHeaderBySdkTemplate::GetBlockSize(uint32_t index) const
{
    return file_ != nullptr && index < file_->Blocks().size() ? file_->Blocks()[index].Size() : 0;
}

const uint8_t* DataFileWithHeaderBySdkTemplate::GetBlockData(uint32_t index) const
{
    return file_ != nullptr && index < file_->Blocks().size() ? file_->Blocks()[index].Data() : nullptr;
}

// The pointer goes straight into the block, without a copy, so resizing or closing invalidates it.
uint8_t* DataFileWithHeaderBySdkTemplate::GetBlockData(uint32_t index)
{
    return file_ != nullptr && index < file_->Blocks().size() ? file_->Blocks()[index].Data() : nullptr;
}

bool DataFileWithHeaderBySdkTemplate::WriteBlock(const void* source, uint64_t count, uint32_t index, uint64_t offset)
{
    uint8_t* data = GetBlockData(index);
    const uint64_t size = GetBlockSize(index);
    // Written as a subtraction because offset + count could wrap in 64 bits, and offset is
    // compared first so that size - offset cannot go below zero. With size 100 and offset 90, a
    // count of 10 fits and 11 is refused.
    if (data == nullptr || source == nullptr || offset > size || count > size - offset)
        return false;
    if (count != 0)
        std::memcpy(data + offset, source, static_cast<size_t>(count));
    return true;
}

// Resizes a block and optionally returns its data pointer, which replaces any pointer taken from
// that block earlier.
bool DataFileWithHeaderBySdkTemplate::ResizeBlock(uint64_t size, uint8_t** data, uint32_t index, bool create)
{
    CDataBlock* block = nullptr;
    // The size is tested first, so an oversized request neither appends a block nor gets cut by
    // the cast below, where 4294967296 would become 0.
    if (size > UINT32_MAX || !GetBlock(&block, index, create))
        return false;
    block->Resize(static_cast<uint32_t>(size));
    if (data != nullptr)
        *data = block->Data();
    return true;
}

// Looks up a block and can grow the list by exactly one. With one block present, index 1 with
// create appends and succeeds, while index 2 fails and leaves the list unchanged.
bool DataFileWithHeaderBySdkTemplate::GetBlock(CDataBlock** out, uint32_t index, bool create)
{
    if (file_ == nullptr || out == nullptr)
        return false;
    auto& blocks = file_->Blocks();
    // Appending may move the vector's elements, so block pointers obtained before this call must
    // not be used afterwards.
    if (index == blocks.size() && create)
        blocks.emplace_back();
    if (index >= blocks.size())
        return false;
    *out = &blocks[index];
    return true;
}

void SetTemplateTypeName(CFpdFileBase* file, const std::wstring& name)
{
    if (file != nullptr)
        file->SetTypeName(name);
}

// Converts the UTF-8 text to wide characters and writes it to the serial number field, bounded by
// that field's size. The offset comes from the common layout and is used for all kinds.
void SetHeaderText(CFpdFileBase* file, const std::string& text)
{
    if (file != nullptr)
        file->SetHeaderText(template_layout::common::SerialNumber, template_layout::SerialNumberSize,
                            platform::Utf8ToWide(text));
}

void SetGainHeaderWord(CFpdFileBase* file, uint16_t value)
{
    if (file != nullptr)
        file->SetHeaderU16(template_layout::gain::Base, value);
}

// Caps the count at MaxPlanes without reporting it. SetU16 goes through here, so both ways of
// setting the count obey the same limit.
void SetGainPlaneCount(CFpdFileBase* file, uint16_t value)
{
    if (file != nullptr)
        file->SetHeaderU16(template_layout::gain::PlaneCount,
                           value > template_layout::gain::MaxPlanes ? template_layout::gain::MaxPlanes : value);
}

void SetCommonHeaderDword(CFpdFileBase* file, uint32_t value)
{
    if (file != nullptr)
        file->SetHeaderU32(template_layout::common::SequenceIntervalTime, value);
}

void SetGainHeaderDword(CFpdFileBase* file, uint32_t value)
{
    if (file != nullptr)
        file->SetHeaderU32(template_layout::gain::SequenceIntervalTime, value);
}

// Hands out the file's own block list, not a copy: changes act on the file, and the pointer must
// not outlive it.
std::vector<CDataBlock>* GetDataBlocks(CFpdFileBase* file)
{
    return file != nullptr ? &file->Blocks() : nullptr;
}

} // namespace vexa_calib_portable
