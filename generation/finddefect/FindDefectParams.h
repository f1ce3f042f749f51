#pragma once
// Run fields of the defect search, filled before every run from what the engine knows: frame size,
// configuration, working generation values and host parameters. Margins in full-detector pixels
// are converted into the frame's coordinates by the caller's conversion (margin mode).
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "settings/FindDefectConfig.h"

namespace finddefect {

// Margins left, top, right, bottom in full-detector pixels -> margins of the current frame.
using MarginConversion = std::function<std::array<int32_t, 4>(const std::array<int32_t, 4>&)>;

struct FindDefectRunInputs {
    int32_t width = 0; // the engine's frame size
    int32_t height = 0;
    int32_t base = 0;                    // Cfg_Base of the calibration configuration
    int32_t doseCount = 0;               // working dose count, 1 ... MaxDoseCount - 1
    int32_t highestDoseFrames = 0;       // working frames of the highest dose, >= 1
    bool enableFullField = false;        // Cfg_EnableFullField of the calibration configuration
    std::array<int32_t, 4> nffDummy{};   // configured Cfg_NFFDummy margins (full-detector pixels)
    std::array<int32_t, 4> nffInFrame{}; // NffDummyInFrame
    int32_t productCode = 0;             // host 2001
    uint32_t permissionBits = 0;         // host 5011
    int32_t splitFlag = 0;               // host 1013
    int32_t gateGroupHeight = 0;         // host 1016
    int32_t partialGateRows = 0;         // host 1017
    int32_t fullImageHeight = 0;         // host 1004
    int32_t binningMode = 0;             // host 2047
    int32_t zoomMode = 0;                // host 2014
    bool weakCut6FromConfig = false;     // image-group kind 3, or host 2019 = 5 and host 2070 = 3
    bool wantGainFrame = false;          // gain by defect enabled, not paired, routine or kind allows it
    bool productCode45 = false;          // two gain planes
    int32_t chamferingLength = 0;
    int32_t badLinePercent = 0;           // working bad points in line percent
    bool fullGainArea = false;            // Cfg_EnableFullGainAreaDuringFindingDefect
    std::array<int32_t, 4> gainKeyArea{}; // EffectiveGainKeyArea: left, top, right, bottom (inclusive)
    const LineSet* spliceLines = nullptr; // the splice boundary; null: none
    MarginConversion convert;             // null: margins stay as they are
};

// Lists the frame rows that lie on gate dividers into gate.Rows (mask form up to 10240 rows, else a
// list). false, nothing listed, for an unsupported mode: binning factor below 1, a zoom mode other
// than 0 and 6 ... 11 (or a height it does not allow), a frame that does not sit centred in the
// binned full height, partial gate rows, a gate-group height of 0 or not dividing the full height,
// or more rows than a list holds.
bool ListGateDividerRows(LineSet& gate, int32_t height, int32_t fullImageHeight, int32_t binningMode, int32_t zoomMode,
                         int32_t gateGroupHeight, int32_t partialGateRows);

// Fills the run fields of cfg (the gate-divider rows only when Cfg_WeakCut6KeepGateDividerGood is
// set). gainFrame becomes a new buffer of PixelCount values when a gain frame is wanted (null when
// that fails, or when none is wanted) and GainWorkFrame points to it. Returns ErrInvalidArgument,
// touching nothing, for a dose count outside 1 ... MaxDoseCount - 1, fewer than one frame of highest
// dose, or a frame size below 1; else ErrOk, with *gateRowsUnsupported (when given) telling whether
// the gate rows were refused.
int32_t PrepareFindDefectParams(FindDefectConfig& cfg, uint8_t* maps, const FindDefectRunInputs& in,
                                std::unique_ptr<uint16_t[]>& gainFrame, bool* gateRowsUnsupported);

} // namespace finddefect
