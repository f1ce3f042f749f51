// Fuzzes the in-memory template reader, the kind checks on loaded content, the block scramble
// (which must invert exactly) and the defect map analysis on hostile sizes and flags.
#include <cstdint>
#include <cstring>
#include <vector>

#include "templates/TemplateFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto length = static_cast<int32_t>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size);

    CFpdFileBase base;
    base.LoadFromBuffer(data, length);

    CDefectTemplateFile defect;
    if (defect.LoadFromBuffer(data, length) == 0)
        defect.Analyse(); // refuses blocks too short for the header's size

    CGainTemplateFile gain;
    if (gain.LoadFromBuffer(data, length) == 0) {
        const uint8_t plane[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        gain.SetPlane(0, plane, sizeof plane);
        gain.SetPlane(static_cast<uint8_t>(gain.GetPlaneCount() - 1), plane, sizeof plane);
    }

    CCommonTemplateFile common;
    if (common.LoadFromBuffer(data, length) == 0 && size >= 8) {
        uint32_t offset = 0, count = 0;
        std::memcpy(&offset, data, 4);
        std::memcpy(&count, data + 4, 4);
        std::vector<uint8_t> source(size);
        std::memcpy(source.data(), data, size);
        // UpdateBlock reads data + offset: only offsets inside the source are valid arguments.
        if (uint64_t{offset} + count <= size)
            common.UpdateBlock(0, source.data(), count, offset);
    }

    // Scramble and unscramble invert each other for every length.
    if (size != 0) {
        const auto n = static_cast<uint32_t>(size);
        std::vector<uint8_t> scrambled(size), back(size);
        TemplateScramble(TemplateScrambleKey(), data, scrambled.data(), n);
        TemplateUnscramble(TemplateScrambleKey(), scrambled.data(), back.data(), n);
        if (std::memcmp(back.data(), data, size) != 0)
            __builtin_trap();
    }

    // Defect analysis: the first bytes choose width, percent and mode, the rest is the map.
    if (size >= 4) {
        const int32_t width = 1 + data[0] % 64;
        const uint32_t percent = data[1];
        const bool split = data[2] & 1, markLines = data[2] & 2, linesOnly = data[2] & 4;
        const size_t pixels = size - 4;
        const int32_t height = static_cast<int32_t>(pixels / static_cast<size_t>(width));
        std::vector<uint8_t> map(data + 4, data + 4 + static_cast<size_t>(width) * static_cast<size_t>(height));
        std::vector<uint8_t> rows(static_cast<size_t>(height)), cols(static_cast<size_t>(width)),
            lower(static_cast<size_t>(width));
        uint32_t count = 0;
        AnalyseDefectMap(map.data(), width, height, percent, split, markLines, linesOnly, &count,
                         (data[3] & 1) ? rows.data() : nullptr, (data[3] & 2) ? cols.data() : nullptr,
                         (data[3] & 4) ? lower.data() : nullptr);
        if (count > map.size())
            __builtin_trap();
    }
    return 0;
}
