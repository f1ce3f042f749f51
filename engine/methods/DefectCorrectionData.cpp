// Working record of the defect correction: maps, line flags and their restore.
#include "engine/methods/DefectCorrectionData.h"

#include <algorithm>
#include <cstring>

using defect::FrameArea;
using defect::LinePairEntry;
using defect::RepairGeometry;

namespace {

// Keeps a loaded defect template and its per-frame working copy side by side. Restore puts the
// template's marks back over the working copy once a frame has modified it, and BuildLinePairs
// turns row and column flags into a list of adjacent defective lines. FreeBuffers gives up the
// storage, whereas Clear keeps the array sizes and zeroes the contents. Fits tells whether the
// arrays match a frame's size.
template <class T>
void Free(std::vector<T>& v)
{
    // clear alone would keep the capacity; shrink_to_fit asks for the memory back.
    v.clear();
    v.shrink_to_fit();
}

void Zero(std::vector<uint8_t>& v)
{
    std::fill(v.begin(), v.end(), uint8_t{0});
}

void CopyOver(std::vector<uint8_t>& to, const std::vector<uint8_t>& from)
{
    // Arrays of different size are left untouched, which keeps memcpy inside both buffers; the
    // empty test avoids passing it null pointers.
    if (to.size() == from.size() && !from.empty())
        std::memcpy(to.data(), from.data(), from.size());
}

} // namespace

bool DefectCorrectionData::Fits(int32_t width, int32_t height) const
{
    if (width < 1 || height < 1 || Width != width || Height != height)
        return false;
    // Widened before multiplying, since a product such as 70000 x 70000 exceeds int32_t.
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    return TemplateMap.size() == pixels && WorkingMap.size() == pixels && TemplateRowFlags.size() == h &&
           WorkingRowFlags.size() == h && TemplateColumnFlags.size() == w && WorkingColumnFlags.size() == w &&
           (LowerColumnFlags.empty() || LowerColumnFlags.size() == w);
}

MarginRect DefectCorrectionData::KernelMargins() const
{
    return Margins != nullptr ? *Margins : MarginRect{};
}

RepairGeometry DefectCorrectionData::Geometry(int32_t chamfer) const
{
    RepairGeometry g;
    g.width = Width;
    g.height = Height;
    g.margins = KernelMargins();
    g.chamfer = chamfer;
    return g;
}

void DefectCorrectionData::FreeBuffers()
{
    Free(TemplateMap);
    Free(WorkingMap);
    Free(TemplateRowFlags);
    Free(WorkingRowFlags);
    Free(TemplateColumnFlags);
    Free(LowerColumnFlags);
    Free(WorkingColumnFlags);
    Free(LinePairs);
    Free(WorkingLinePairs);
    LinePairCount = 0;
    WorkingLinePairCount = 0;
    // Width and Height keep their values, but Fits now fails because the arrays are empty.
    MarkedClusters.reset();
    Modified = false;
}

void DefectCorrectionData::Clear()
{
    // The template map stands for the whole set here. Line-pair lists, their counts and Modified
    // are not changed by clearing.
    if (TemplateMap.empty())
        return;
    Zero(TemplateMap);
    Zero(WorkingMap);
    Zero(TemplateRowFlags);
    Zero(WorkingRowFlags);
    Zero(TemplateColumnFlags);
    Zero(LowerColumnFlags);
    Zero(WorkingColumnFlags);
}

void DefectCorrectionData::Restore()
{
    // Skips copying a whole map for an unmodified frame. Code that marks the working copies must
    // therefore set Modified, or its marks carry over into the next frame.
    if (!Modified)
        return;
    CopyOver(WorkingMap, TemplateMap);
    RestoreLineFlags();
    Modified = false;
}

void DefectCorrectionData::RestoreLineFlags()
{
    CopyOver(WorkingRowFlags, TemplateRowFlags);
    CopyOver(WorkingColumnFlags, TemplateColumnFlags);
}

uint32_t DefectCorrectionData::BuildLinePairs(const uint8_t* rowFlags, const uint8_t* columnFlags,
                                              std::vector<LinePairEntry>& list, uint32_t& count) const
{
    count = 0;
    // Entries are assigned by index, so the list must be sized beforehand; reserved capacity does
    // not count as room.
    if (list.empty() || Width < 1 || Height < 1)
        return 0;
    const FrameArea area = FrameArea::Of(Width, Height, KernelMargins());
    uint32_t total = 0;

    // One direction: lines [first, last) of the given length inside the margins.
    auto scan = [&](const uint8_t* flags, int32_t first, int32_t last, int32_t length, bool rows) {
        if (flags == nullptr)
            return;
        bool pending = false;
        for (int32_t i = first; i < last; ++i) {
            if (flags[i] == 0) {
                pending = false;
                continue;
            }
            if (!pending) {
                pending = true;
                continue;
            }
            pending = false;
            // A full list ends the scan, so further pairs are neither stored nor added to the
            // total.
            if (count >= list.size())
                return;
            list[count++] = LinePairEntry{1, static_cast<uint8_t>(rows ? 1 : 0), static_cast<uint32_t>(i - 1)};
            total += 2u * static_cast<uint32_t>(std::max(length, 0));
        }
    };
    // Both scans append through the same count, so row pairs come before column pairs. A row's
    // length is the number of columns inside the margins, and the reverse.
    scan(rowFlags, area.y0, area.y1, area.Columns(), true);
    scan(columnFlags, area.x0, area.x1, area.Rows(), false);
    return total;
}

uint32_t DefectCorrectionData::BuildTemplateLinePairs()
{
    return BuildLinePairs(TemplateRowFlags.empty() ? nullptr : TemplateRowFlags.data(),
                          TemplateColumnFlags.empty() ? nullptr : TemplateColumnFlags.data(), LinePairs, LinePairCount);
}

std::string JoinAecLines(const std::vector<uint32_t>* lines)
{
    std::string text;
    if (lines == nullptr)
        return text;
    for (size_t i = 0; i < lines->size(); ++i) {
        // The comma goes before each index but the first, so {3, 7, 12} becomes "3,7,12" with no
        // trailing separator.
        if (i != 0)
            text += ',';
        text += std::to_string((*lines)[i]);
    }
    return text;
}
