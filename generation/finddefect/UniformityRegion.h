#pragma once
// The per-region procedures of the uniformity tests (UniformityTests.h), shared by the window and
// the cell forms. Each returns the number of entries it set; the buffers are the caller's.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "generation/finddefect/DefectMapCells.h"
#include "settings/FindDefectConfig.h"

namespace finddefect {

// Rows and columns of a GateRows record to leave alone: a byte per line (mask form) or a list of
// line numbers; each part counts only with a count above 0.
class GateLookup {
public:
    explicit GateLookup(const LineSet* gate);
    bool RowGated(int32_t row) const { return Gated(rowMask_, rows_, row); }
    bool ColumnGated(int32_t column) const { return Gated(columnMask_, columns_, column); }
    bool HasColumns() const { return columnMask_ != nullptr || !columns_.empty(); }

private:
    static bool Gated(const uint8_t* mask, const std::vector<int32_t>& list, int32_t line);

    const uint8_t* rowMask_ = nullptr;
    const uint8_t* columnMask_ = nullptr;
    std::vector<int32_t> rows_;    // sorted
    std::vector<int32_t> columns_; // sorted
};

struct RobustUniformityOptions {
    float low = 0;
    float high = 0;
    bool excludeMarked = false;
    bool repeat = false;
    bool populationDeviation = false;
};
uint32_t RobustUniformityRegion(uint8_t* map, const uint16_t* frame, size_t stride, const Region& region,
                                int cornerFactor, const RobustUniformityOptions& o, std::vector<double>& values,
                                std::vector<double>& z);

struct Uniformity2Options {
    float low = 0;
    float high = 0;
    bool excludeMarked = false;
    bool skipZeros = false;
    bool repeat = false;
    bool populationDeviation = false;
    float trim = 0;
    uint8_t varianceMode = 0;
};
uint32_t Uniformity2Region(uint8_t* map, const uint16_t* frame, size_t stride, const Region& region,
                           const Uniformity2Options& o, const GateLookup& gate, std::vector<uint16_t>& values);

} // namespace finddefect
