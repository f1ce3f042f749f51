// Common template files (one or more plain blocks under a type name) and the lag template file.
#include "templates/TemplateFiles.h"

#include <cstring>

namespace {

// Fills and edits template objects that hold their content as a list of plain blocks, with the
// image size and texts kept in header fields. SetData replaces the whole block list, while
// UpdateBlock patches bytes inside a block that exists already and never changes its size. A new
// object starts with one empty block, so a block needs its size from SetData or a load before
// UpdateBlock can store anything in it.
bool ValidSize(int32_t width, int32_t height)
{
    // The size is stored in 16 bits: 65535 passes, while 65536, which the casts in SetData would
    // turn into 0, is refused.
    return width > 0 && height > 0 && width <= 0xFFFF && height <= 0xFFFF;
}

} // namespace

CCommonTemplateFile::CCommonTemplateFile()
{
    Blocks().resize(1);
}

CCommonTemplateFile::CCommonTemplateFile(const std::wstring& typeName)
{
    SetTypeName(typeName);
    Blocks().resize(1);
}

CCommonTemplateFile::~CCommonTemplateFile() = default;

uint32_t CCommonTemplateFile::SetData(int32_t width, int32_t height, const uint8_t* data, uint32_t size)
{
    if (!ValidSize(width, height) || data == nullptr)
        return kTemplateInvalidArgument;
    // The copy is made first, so an allocation that throws leaves the size and the old blocks
    // untouched.
    std::vector<CDataBlock> blocks;
    blocks.emplace_back(data, size);
    SetWidth(static_cast<uint16_t>(width));
    SetHeight(static_cast<uint16_t>(height));
    Blocks() = std::move(blocks);
    return kTemplateOk;
}

uint32_t CCommonTemplateFile::SetData(int32_t width, int32_t height, const uint8_t* data0, uint32_t size0,
                                      const uint8_t* data1, uint32_t size1)
{
    if (!ValidSize(width, height) || data0 == nullptr || data1 == nullptr)
        return kTemplateInvalidArgument;
    std::vector<CDataBlock> blocks;
    blocks.reserve(2);
    blocks.emplace_back(data0, size0);
    blocks.emplace_back(data1, size1);
    SetWidth(static_cast<uint16_t>(width));
    SetHeight(static_cast<uint16_t>(height));
    Blocks() = std::move(blocks);
    return kTemplateOk;
}

uint32_t CCommonTemplateFile::UpdateBlock(uint32_t index, const uint8_t* data, uint32_t count, uint32_t offset)
{
    if (data == nullptr || index >= Blocks().size())
        return kTemplateInvalidArgument;
    CDataBlock& block = Blocks()[index];
    // Summed in 64 bits so that it cannot wrap: offset 0xFFFFFFFF with count 2 gives 0x100000001
    // and is refused.
    if (uint64_t{offset} + count > block.Size())
        return kTemplateInvalidArgument;
    // offset applies to both sides, so data must mirror the block from its start: offset 100 and
    // count 10 copy data[100] to data[109].
    if (count != 0)
        std::memmove(block.Data() + offset, data + offset, count);
    return kTemplateOk;
}

std::wstring CCommonTemplateFile::GetSerialNumber() const
{
    return GetHeaderText(template_layout::common::SerialNumber, template_layout::SerialNumberSize);
}

void CCommonTemplateFile::SetSerialNumber(const std::wstring& v)
{
    SetHeaderText(template_layout::common::SerialNumber, template_layout::SerialNumberSize, v);
}

CLagTemplateFile2::CLagTemplateFile2() : CCommonTemplateFile(kTypeNameLag2) {}

CLagTemplateFile2::~CLagTemplateFile2() = default;
