// Fuzzes the zone layouts on arbitrary defect_grid.ini content: the first bytes give the working
// size, the region origin, the grid lengths and the window margins; the rest is the file. Every
// zone read from the file (or its default grid) must tile the frame with valid cells, and the
// clipped and direct layouts must keep every cell inside its frame.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "generation/finddefect/DefectGrid.h"
#include "settings/IniParser.h"

using finddefect::DefectGridHost;
using finddefect::LayOutGridPartitions;
using finddefect::LoadDefectGridIni;
using finddefect::SetUpDefectGridRects;

namespace {

// The name is built once per process and carries the process id, so fuzz processes running side by
// side do not overwrite each other's file. An unset or empty TMPDIR falls back to /tmp.
const std::string& ScratchPath()
{
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/defect_grid_fuzz_" +
               std::to_string(::getpid()) + ".ini";
    }();
    return path;
}

bool WriteBytes(const std::string& path, const uint8_t* data, size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    // fclose stands first so that the handle is closed even after a short write, and a failed
    // flush counts as a failure.
    return std::fclose(f) == 0 && ok;
}

// Aborts instead of using assert, so the checks also hold in builds with NDEBUG.
void Require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// Every pixel of the W x H frame in exactly one valid cell.
template <class Cell>
void RequireTiling(const std::vector<Cell>& cells, int32_t W, int32_t H)
{
    std::vector<uint8_t> covered(size_t(W) * size_t(H), 0);
    for (const CGridRect& c : cells) {
        // Right and Bottom are inclusive, hence the strict comparison with W and H. This must come
        // before the loops, because the cell's coordinates index covered.
        Require(c.Valid() && c.Left >= 0 && c.Top >= 0 && c.Right < W && c.Bottom < H);
        for (int32_t y = c.Top; y <= c.Bottom; ++y) {
            for (int32_t x = c.Left; x <= c.Right; ++x) {
                Require(++covered[size_t(y) * size_t(W) + size_t(x)] == 1);
            }
        }
    }
    // Overlaps have already aborted above; what is left to find here is a gap, a pixel still at 0.
    for (uint8_t v : covered) {
        Require(v == 1);
    }
}

// Weaker than the tiling check: gaps and overlaps pass, but the counts must agree with the vectors
// and each cell must lie within the partition's Bounds.
template <class Cell>
void RequireInside(const CGridPartition& p, const std::vector<Cell>& cells, int32_t W, int32_t H)
{
    Require(int32_t(cells.size()) == p.Count && int32_t(p.PartStarts.size()) == p.PartCount);
    for (const Cell& c : cells) {
        Require(c.Valid() && c.Left >= p.Bounds.Left && c.Top >= p.Bounds.Top && c.Right <= p.Bounds.Right &&
                c.Bottom <= p.Bounds.Bottom && p.Bounds.Right < W && p.Bounds.Bottom < H);
    }
}

void RequireZones(const FindDefectConfig& cfg, int32_t W, int32_t H, bool tiling)
{
    for (const CGridPartition& p : cfg.Partitions) {
        if (tiling) {
            Require(p.Count > 0);
            if (p.HoldsPairs()) {
                RequireTiling(p.Pairs, W, H);
            } else {
                RequireTiling(p.Rects, W, H);
            }
        }
        if (p.HoldsPairs()) {
            RequireInside(p, p.Pairs, W, H);
        } else {
            RequireInside(p, p.Rects, W, H);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Ten bytes are parameters; an input of exactly ten gives an empty ini file.
    if (size < 10) {
        return 0;
    }
    const int32_t W = 1 + data[0] % 160;
    const int32_t H = 1 + data[1] % 160;
    const int32_t originX = data[2] % 4;
    const int32_t originY = data[3] % 4;
    // The lengths run from -3 to 66 (byte 0 gives -3, byte 69 gives 66), so zero and negative
    // lengths are tried too.
    const int32_t lengthX = int32_t(data[4] % 70) - 3;
    const int32_t lengthY = int32_t(data[5] % 70) - 3;
    const int32_t margin = data[6] % 40;
    const int32_t minimum = data[7] % 40;
    const int32_t threads = data[8] % 9;
    const int32_t defaultStep = data[9] % 48;
    const std::string& path = ScratchPath();
    if (!WriteBytes(path, data + 10, size - 10)) {
        return 0;
    }
    CIniParser ini;
    const bool parsed = ini.Parse(path);
    // Removed before the checks, since an abort would skip a later cleanup.
    std::remove(path.c_str());

    auto cfg = std::make_unique<FindDefectConfig>();
    cfg->SetDefaults(256, 0, 0, 0, 0);
    cfg->Width = W;
    cfg->Height = H;
    cfg->Cfg_FindDefectMaxThreads = threads;
    for (int k : {1, 3, 5}) {
        cfg->GridLengthX[k] = lengthX;
        cfg->GridLengthY[k] = lengthY;
    }
    const DefectGridHost host{W, H, defaultStep, defaultStep, margin};
    // Only a true answer promises a full tiling; after false the cells need only stay inside.
    if (LoadDefectGridIni(*cfg, host, parsed ? &ini : nullptr, originX, originY)) {
        RequireZones(*cfg, W, H, true);
    } else {
        RequireZones(*cfg, W, H, false);
    }

    auto target = std::make_unique<FindDefectConfig>();
    target->CopyFrom(*cfg);
    // The margins differ from side to side: 39 gives 39 on the left, 19 at the bottom and 13 at
    // the right edge. They can also exceed a small frame.
    for (int k : {1, 3, 5}) {
        target->DummyLeft[k] = margin;
        target->DummyBottom[k] = margin / 2;
    }
    target->Cfg_FullFieldEdgeTop[1] = margin;
    target->Cfg_FullFieldEdgeRight[1] = margin / 3;
    target->Cfg_GridMinLengthX = minimum;
    target->Cfg_GridMinLengthY = minimum;
    SetUpDefectGridRects(*cfg, *target);
    // Margins may leave pixels uncovered, so tiling is not asked for here.
    RequireZones(*target, W, H, false);
    LayOutGridPartitions(*target, host);
    RequireZones(*target, W, H, false);
    return 0;
}
