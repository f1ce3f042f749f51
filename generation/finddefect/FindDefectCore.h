#pragma once
// The defect search over the frames of a store: two passes of tests chosen by Cfg_FindMethod (0 ...
// 10) mark defective pixels with 255 in the planes of cfg.DefectMaps; the result (plane 0) is the
// OR of the passes (and for some methods of a third map), with the lines of SpliceLines put back as
// defective. Pass 1 tests the raw frames and builds a per-pixel gain map; pass 2 tests light frames
// flat-field corrected with it. The methods 6 and 8 hold every frame of the first group in memory.
//
// Map layout (F = Width x Height bytes per plane): plane 0 (pass 1 and the result), plane 1 (pass
// 2), plane 2 (third map, when Cfg_WeakCut6RoundNum is 3 or the method is 5), then the line flags
// (rows A h, columns A w, lower-half columns w with SplitHalves, rows B h and rows C h with
// Cfg_FilterBadLinesByRound2), w x h being the frame less the splice lines. Planes 0 and 1 arrive
// cleared. Every test adds what it newly marked to StepCounts[base + 12 x pass] and, past a frame
// width, records the 1-based frame (or group) in StepFrames.
#include <cstdint>

#include "settings/FindDefectConfig.h"

namespace finddefect {

enum FindDefectCoreResult : int32_t {
    FindDefectDone = 0,
    FindDefectFailed = 1,    // a failure inside the run (a thread that cannot start, bad line lists)
    FindDefectBadInput = 2,  // null directory or map, sizes, dose groups or method out of range
    FindDefectNoStorage = 3, // working storage cannot be allocated
    // any other value: the frame loader's code for a frame that cannot be read
};

// framesDirectory: the store, ending with '/'; when it is no directory the raw dftlight/dftdark
// files are read, and a "newsize" folder in it asks for copies of resized raw frames. After a
// failure the map still holds everything marked up to it, lines put back.
int32_t FindDefectPointsCore(const wchar_t* framesDirectory, FindDefectConfig& cfg);

} // namespace finddefect
