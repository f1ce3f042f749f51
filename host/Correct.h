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
    bool terminal = false; // progress per page of a TIFF stack on one updating line
};

// The correct options of the templates in Correct/Default of the work directory: 0x10000 for an
// offset, 0x40000 for a gain and 0x100000 for a defect template.
uint32_t MaskOfTemplates(const std::filesystem::path& workDir);

// Reads and checks every frame file (every page of a TIFF stack), makes the output folder when it is
// missing, prepares the engine and pushes each frame, the pages of a stack in order; the corrected
// deliveries of a file are written to <name>.corrected.raw, or <name>.corrected.tif with the same
// pages for a TIFF (replaced only when written whole), and its result printed. 0 when every frame came
// back corrected and was written; 1 when the work directory is missing or holds no template without
// --mask, a file (or a page) is missing, of the wrong size or not 16-bit greyscale, or the output
// folder cannot be made (all before any engine work), the engine cannot be set up, a frame came back
// refused or a file could not be written (named with its path and the reason).
int RunCorrect(const CorrectOptions& options, std::ostream& out, std::ostream& err);

} // namespace fpdhost
