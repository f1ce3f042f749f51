// Defect template files.
#include "templates/TemplateFiles.h"

using namespace template_layout;

namespace {
// Keeps a defect map and its line flags as four blocks: the map, the row flags, the column flags
// and the lower column flags. SetData or LoadChecked fills them, and Analyse works on them in
// place. BlocksFitSize guards the analysis, which trusts width and height for its memory accesses.
// Save analyses first, so the written map includes the marked lines.
constexpr size_t kDefectBlocks = 4;
}

CDefectTemplateFile::CDefectTemplateFile()
{
    Blocks().resize(kDefectBlocks);
}

CDefectTemplateFile::~CDefectTemplateFile() = default;

bool CDefectTemplateFile::BlocksFitSize() const
{
    const auto& blocks = Blocks();
    if (blocks.size() < kDefectBlocks)
        return false;
    const uint64_t width = GetWidth();
    const uint64_t height = GetHeight();
    // Larger blocks are accepted; for 100 by 50 the minimum sizes are 5000, 50, 100 and 100 bytes.
    return blocks[0].Size() >= width * height && blocks[1].Size() >= height && blocks[2].Size() >= width &&
           blocks[3].Size() >= width;
}

uint32_t CDefectTemplateFile::Save(const std::wstring& path, bool stamp)
{
    // This changes the map and flags in memory even if the writing then fails.
    const uint32_t analysed = Analyse();
    if (analysed != kTemplateOk)
        return analysed;
    return CFpdFileBase::Save(path, stamp);
}

uint32_t CDefectTemplateFile::LoadChecked(const std::wstring& path, bool analyse)
{
    // The blocks are moved out here, so a failed Load must restore them too, although it changes
    // nothing itself.
    State previous = TakeState();
    uint32_t result = CFpdFileBase::Load(path);
    if (result == kTemplateOk && (GetTypeName() != kTypeNameDefect || !BlocksFitSize()))
        result = kTemplateInvalidContent;
    if (result != kTemplateOk) {
        RestoreState(std::move(previous));
        return result;
    }
    path_ = path;
    // The result can be ignored because BlocksFitSize has just succeeded.
    if (analyse)
        Analyse();
    return kTemplateOk;
}

uint32_t CDefectTemplateFile::SetData(uint16_t width, uint16_t height, const uint8_t* map, const uint8_t* rowFlags,
                                      const uint8_t* columnFlags, const uint8_t* lowerColumnFlags)
{
    if (width == 0 || height == 0 || map == nullptr || rowFlags == nullptr || columnFlags == nullptr)
        return kTemplateInvalidArgument;
    // At most 65535 * 65535 = 4294836225, which still fits the 32-bit block size.
    const uint64_t mapBytes = uint64_t{width} * height;
    std::vector<CDataBlock> blocks;
    blocks.reserve(kDefectBlocks);
    blocks.emplace_back(map, static_cast<uint32_t>(mapBytes));
    blocks.emplace_back(rowFlags, height);
    blocks.emplace_back(columnFlags, width);
    // Without lower flags the fourth block is still created, filled with zeros, because
    // BlocksFitSize demands it.
    if (lowerColumnFlags != nullptr)
        blocks.emplace_back(lowerColumnFlags, width);
    else
        blocks.emplace_back(uint32_t{width});
    SetWidth(width);
    SetHeight(height);
    SetTypeName(kTypeNameDefect);
    SetSplitColumnFlags(lowerColumnFlags != nullptr ? 1 : 0);
    Blocks() = std::move(blocks);
    return kTemplateOk;
}

uint32_t CDefectTemplateFile::Analyse()
{
    if (!BlocksFitSize())
        return kTemplateInvalidArgument;
    auto& blocks = Blocks();
    // Lines are marked and point defects kept, so passes repeat until stable; the fourth block is
    // written only in split mode.
    AnalyseDefectMap(blocks[0].Data(), GetWidth(), GetHeight(), GetBadLinePercent(), GetSplitColumnFlags() != 0, true,
                     false, &defectPixelCount_, blocks[1].Data(), blocks[2].Data(), blocks[3].Data());
    return kTemplateOk;
}

std::wstring CDefectTemplateFile::GetSerialNumber() const
{
    return GetHeaderText(defect::SerialNumber, SerialNumberSize);
}

void CDefectTemplateFile::SetSerialNumber(const std::wstring& v)
{
    SetHeaderText(defect::SerialNumber, SerialNumberSize, v);
}
