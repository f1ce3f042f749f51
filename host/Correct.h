#pragma once
// `fpdhost correct`: the engine on an existing work directory corrects raw frame files, one
// delivery file per frame.
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <vector>

namespace fpdhost {

struct CorrectOptions {
    std::filesystem::path workDir;             // with host.ini (product and size) and Correct/
    std::optional<uint32_t> mask;              // correct options; default: the templates the subset holds
    std::filesystem::path outDir;              // empty: beside each frame
    std::vector<std::filesystem::path> frames; // raw little-endian u16 or 16-bit greyscale TIFF (.tif, .tiff)
    uint32_t logLevel = 2;
};

// The correct options of the templates in Correct/Default of the work directory: 0x10000 for an
// offset, 0x40000 for a gain and 0x100000 for a defect template.
uint32_t MaskOfTemplates(const std::filesystem::path& workDir);

// Reads and checks every frame file, prepares the engine and pushes each frame; each corrected
// delivery is written to <name>.corrected.raw, or <name>.corrected.tif for a TIFF frame (replaced
// only when written whole), and its result printed. 0 when every frame came back corrected; 1 when
// the work directory is missing or holds no template without --mask, a file is missing, of the wrong
// size or not a 16-bit greyscale TIFF (all before any engine work), the engine cannot be set up, or a
// frame came back refused.
int RunCorrect(const CorrectOptions& options, std::ostream& out, std::ostream& err);

} // namespace fpdhost
