/*
 * Writes light and dark defect frames as two-block template files. SaveDefectFramesPair builds a
 * file from both frames, while UpdateDefectFramesPair loads a stored file and replaces one block,
 * falling back to SaveDefectFramesPair when the file does not load or does not match. Both size
 * their blocks with FrameBytes and end in the local Save, which makes sure the directory exists
 * before it writes. No state is kept between calls, so each update reads and rewrites the whole
 * file.
 */
#include "generation/DefectFrameStore.h"

#include "EngineTypes.h"
#include "settings/Utilities.h"
#include "templates/TemplateFiles.h"

namespace generation {

namespace {

// Bytes of one 16-bit frame, 0 for an empty size; 4 x 3 gives 24. The product is formed in 64
// bits, so 65536 x 65536 gives 8589934592 instead of wrapping to 0.
uint64_t FrameBytes(int32_t width, int32_t height)
{
    return width < 1 || height < 1 ? 0 : uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height) * 2;
}

void SetHeader(CCommonTemplateFile& file, const DefectFramesHeader& header)
{
    file.SetProductCode(header.ProductCode);
    file.SetBinningMode(header.BinningMode);
    file.SetPga(header.Pga);
}

// A stored pair of this size: two blocks of exactly one frame each.
bool HoldsPair(const CCommonTemplateFile& file, int32_t width, int32_t height)
{
    const uint64_t bytes = FrameBytes(width, height);
    const auto& blocks = file.Blocks();
    // Exact block sizes matter because an update overwrites a block from offset 0 with one full
    // frame.
    return file.GetTypeName() == kTypeNameDefectFrames && file.GetWidth() == width && file.GetHeight() == height &&
           blocks.size() == 2 && blocks[0].Size() == bytes && blocks[1].Size() == bytes;
}

int32_t Save(CCommonTemplateFile& file, const std::wstring& storeDirectory, int64_t number)
{
    if (!EnsureDirectory(storeDirectory))
        return ErrFailed;
    const uint32_t saved = file.Save(DefectFramesFilePath(storeDirectory, number), true);
    return saved == 0 ? ErrOk : static_cast<int32_t>(saved);
}

} // namespace

std::wstring DefectFramesDirectory(const std::wstring& templateDirectory)
{
    return templateDirectory + L"dftframes/";
}

std::wstring DefectFramesFilePath(const std::wstring& storeDirectory, int64_t number)
{
    // No separator is added, so storeDirectory must already end in one: "dftframes/" and 3 give
    // "dftframes/3.dff".
    return storeDirectory + std::to_wstring(number) + L".dff";
}

int32_t SaveDefectFramesPair(const std::wstring& storeDirectory, int64_t number, const DefectFramesHeader& header,
                             int32_t width, int32_t height, const uint16_t* light, const uint16_t* dark)
{
    const uint64_t bytes = FrameBytes(width, height);
    // Block sizes are handed over as uint32_t, so a larger frame is refused before the narrowing
    // below.
    if (bytes == 0 || bytes > UINT32_MAX || light == nullptr || dark == nullptr)
        return ErrFailed;
    CCommonTemplateFile file(kTypeNameDefectFrames);
    SetHeader(file, header);
    const auto size = static_cast<uint32_t>(bytes);
    if (file.SetData(width, height, reinterpret_cast<const uint8_t*>(light), size,
                     reinterpret_cast<const uint8_t*>(dark), size) != 0)
        return ErrFailed;
    return Save(file, storeDirectory, number);
}

int32_t UpdateDefectFramesPair(const std::wstring& storeDirectory, int64_t number, const DefectFramesHeader& header,
                               int32_t width, int32_t height, uint32_t block, const uint16_t* frame)
{
    const uint64_t bytes = FrameBytes(width, height);
    if (bytes == 0 || bytes > UINT32_MAX || frame == nullptr || block > 1)
        return ErrFailed;
    CCommonTemplateFile file;
    // The frame goes into both blocks, so the new file is a complete pair before its other frame
    // arrives. Only this path applies header; a matching file is saved again without it.
    if (file.Load(DefectFramesFilePath(storeDirectory, number)) != 0 || !HoldsPair(file, width, height))
        return SaveDefectFramesPair(storeDirectory, number, header, width, height, frame, frame);
    if (file.UpdateBlock(block, reinterpret_cast<const uint8_t*>(frame), static_cast<uint32_t>(bytes), 0) != 0)
        return ErrFailed;
    return Save(file, storeDirectory, number);
}

} // namespace generation
