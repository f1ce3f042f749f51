// Template files for tests, written through the template file classes.
#include "tests/support/TemplateWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "templates/TemplateFiles.h"

namespace testsupport {

namespace {

CDataBlock BlockOf(const void* data, size_t bytes)
{
    return CDataBlock(data, static_cast<uint32_t>(bytes));
}

// Records a non-fatal test failure when Save returns anything but kTemplateOk; the writers turn
// false into an empty path.
bool Saved(CFpdFileBase& file, const std::string& path)
{
    const uint32_t r = file.Save(std::filesystem::path(path).wstring(), false);
    if (r != kTemplateOk)
        ADD_FAILURE() << "cannot write " << path << " (" << r << ")";
    return r == kTemplateOk;
}

} // namespace

TemplateWriter::TemplateWriter(std::filesystem::path directory, int32_t width, int32_t height, uint16_t productCode)
    : directory_(std::move(directory)), width_(width), height_(height), product_(productCode)
{
    std::error_code ec;
    // A directory that already exists is no error; a real failure is reported to the test instead
    // of thrown, and construction goes on.
    std::filesystem::create_directories(directory_, ec);
    if (ec)
        ADD_FAILURE() << "cannot create " << directory_ << ": " << ec.message();
}

std::filesystem::path TemplateWriter::SubsetDirectory(const std::filesystem::path& workDir, const std::string& subset)
{
    // Only builds the path, creating nothing: work directory "w" with an empty subset gives
    // "w/Correct/Default".
    return workDir / "Correct" / (subset.empty() ? std::string("Default") : subset);
}

std::string TemplateWriter::PathOf(const std::string& name) const
{
    return (directory_ / name).string();
}

std::string TemplateWriter::Offset(const std::string& name, const std::vector<Plane>& blocks, uint8_t dynamicPlanes,
                                   uint8_t extraFrames) const
{
    CCommonTemplateFile file(kTypeNameOffset);
    file.SetWidth(static_cast<uint16_t>(width_));
    file.SetHeight(static_cast<uint16_t>(height_));
    file.SetProductCode(product_);
    file.SetDynamicOffsetPlanes(dynamicPlanes);
    file.SetExtraOffsetFrames(extraFrames);
    // Cleared so that block i is exactly the frame at index i; each block is sized by its own
    // frame, at two bytes a pixel.
    file.Blocks().clear();
    for (const Plane& b : blocks)
        file.Blocks().push_back(BlockOf(b.data(), b.size() * 2));
    const std::string path = PathOf(name);
    return Saved(file, path) ? path : std::string();
}

std::string TemplateWriter::DynamicOffset(const std::string& name, uint8_t planes,
                                          const std::vector<Plane>& extraFrames) const
{
    // Three planes of 64 x 64 pixels give 2 x 4096 x 8 + 128 = 65664 bytes. The test for planes >=
    // 1 stops 0 - 1u from wrapping to a huge size, so 0 and 1 planes both leave just the 128
    // bytes.
    const size_t fit = (planes >= 1 ? planes - 1u : 0u) * Pixels() * 8 + 128;
    // The fit data is one repeated filler byte, so the block has the right size but no meaningful
    // coefficients.
    std::vector<uint8_t> block(fit, 0x5A);
    for (const Plane& f : extraFrames) {
        // The old end is taken before growing, and data() is asked for again after it because
        // resize may move the buffer.
        const size_t at = block.size();
        block.resize(at + f.size() * 2);
        std::memcpy(block.data() + at, f.data(), f.size() * 2);
    }
    CCommonTemplateFile file(kTypeNameOffset);
    file.SetWidth(static_cast<uint16_t>(width_));
    file.SetHeight(static_cast<uint16_t>(height_));
    file.SetProductCode(product_);
    file.SetDynamicOffsetPlanes(planes);
    // The header count is one byte, so more than 255 extra frames would not be represented.
    file.SetExtraOffsetFrames(static_cast<uint8_t>(extraFrames.size()));
    file.Blocks().clear();
    file.Blocks().push_back(BlockOf(block.data(), block.size()));
    const std::string path = PathOf(name);
    return Saved(file, path) ? path : std::string();
}

std::string TemplateWriter::Gain(const std::string& name, const std::vector<Plane>& planes,
                                 const std::vector<uint16_t>& values, const std::vector<uint16_t>& targets) const
{
    CGainTemplateFile file;
    file.SetPlaneCount(static_cast<uint16_t>(planes.size()));
    // A failure here is recorded but does not stop the function; the planes are still set and the
    // save attempted.
    if (file.Create(static_cast<uint16_t>(width_), static_cast<uint16_t>(height_), 0) != kTemplateOk)
        ADD_FAILURE() << "cannot create the gain planes";
    file.SetProductCode(product_);
    for (size_t p = 0; p < planes.size(); ++p) {
        file.SetPlane(static_cast<uint8_t>(p), planes[p].data(), static_cast<uint32_t>(planes[p].size() * 2));
        // Planes without a matching value or target get 0, and surplus entries are ignored: three
        // planes with two values leave plane 2 at value 0.
        file.SetPlaneValue(p, p < values.size() ? values[p] : 0);
        file.SetPlaneTarget(p, p < targets.size() ? targets[p] : 0);
    }
    const std::string path = PathOf(name);
    return Saved(file, path) ? path : std::string();
}

std::string TemplateWriter::Lag(const std::string& name, const std::vector<uint32_t>& entries) const
{
    CLagTemplateFile2 file;
    // Entries are passed as raw bytes in the machine's own byte order, four per entry; their
    // number is not compared with width x height here.
    file.SetData(width_, height_, reinterpret_cast<const uint8_t*>(entries.data()),
                 static_cast<uint32_t>(entries.size() * 4));
    file.SetProductCode(product_);
    const std::string path = PathOf(name);
    return Saved(file, path) ? path : std::string();
}

std::string TemplateWriter::Defect(const std::string& name, const std::vector<uint8_t>& map, bool split,
                                   uint8_t defectKind) const
{
    // Row and column flags are passed as all zero, one byte per row or column, leaving the map as
    // the only source of defects.
    const std::vector<uint8_t> rows(static_cast<size_t>(height_), 0);
    const std::vector<uint8_t> columns(static_cast<size_t>(width_), 0);
    CDefectTemplateFile file;
    // No length goes with the map, so it has to hold width x height bytes. A split map reuses the
    // zero column flags for the lower half, and a null pointer stands for no lower flags.
    file.SetData(static_cast<uint16_t>(width_), static_cast<uint16_t>(height_), map.data(), rows.data(), columns.data(),
                 split ? columns.data() : nullptr);
    file.SetProductCode(product_);
    file.SetDefectKind(defectKind);
    const std::string path = PathOf(name);
    return Saved(file, path) ? path : std::string();
}

std::string TemplateWriter::Grid(const std::string& name, const Plane& frame) const
{
    // Pixels are written in the machine's byte order; a string built with an explicit length keeps
    // zero bytes, and the frame's size is not checked.
    return Raw(name, std::string(reinterpret_cast<const char*>(frame.data()), frame.size() * 2));
}

std::string TemplateWriter::Raw(const std::string& name, const std::string& bytes) const
{
    const std::string path = PathOf(name);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // A short write counts as a failure, while empty content succeeds and leaves an empty file,
    // since 0 bytes written equals 0 asked for.
    const bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f != nullptr && std::fclose(f) != 0)
        ADD_FAILURE() << "cannot close " << path;
    if (!ok) {
        ADD_FAILURE() << "cannot write " << path;
        return std::string();
    }
    return path;
}

std::string TemplateWriter::OffsetName() const
{
    return "offset_" + std::to_string(width_) + "x" + std::to_string(height_) + ".off";
}

std::string TemplateWriter::GainName() const
{
    return "gain_" + std::to_string(width_) + "x" + std::to_string(height_) + ".gn";
}

std::string TemplateWriter::LagName() const
{
    return "lag_" + std::to_string(width_) + "x" + std::to_string(height_);
}

std::string TemplateWriter::DefectName() const
{
    return "defect_" + std::to_string(width_) + "x" + std::to_string(height_) + ".dft";
}

// The period must not be 0. With value 100 and period 7, the pixel at row 2, column 6 is 100 + 8 %
// 7 = 101; sums above 65535 wrap in the cast.
Plane TemplateWriter::Ramp(uint16_t value, int period) const
{
    Plane p(Pixels());
    for (int32_t y = 0; y < height_; ++y)
        for (int32_t x = 0; x < width_; ++x)
            p[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)] =
                static_cast<uint16_t>(value + (y + x) % period);
    return p;
}

} // namespace testsupport
