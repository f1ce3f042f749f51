#pragma once
// OD_ML: process-wide restoration filter for 16-bit frames. It fits a local linear model, finds
// one-row line segments, clusters and row stripes in the residual of that fit, and repairs them in
// place. There is one filter state per process: a set-up replaces the previous one, and one mutex
// serialises set-up, apply, release and the geometry query, so an engine that sets the filter up
// or releases it waits for a frame another engine is filtering.
#include <cstdint>

#include "settings/OdmlParams.h"

// Results of InitOdml.
enum OdmlInitResult : int {
    kOdmlInitReady = 0,        // set up; frames of the given size are filtered
    kOdmlInitOutOfMemory = -1, // a buffer could not be allocated (or its size passes 32 bits); not ready
    kOdmlInitRefused = -2,     // null record, or a region too small to mirror; not ready
    kOdmlInitDisabled = -4,    // the record's Disabled byte is set; the state is left as it was
};

// Results of ApplyOdml: 0 filtered, anything else skipped with the frame untouched.
enum OdmlApplyResult : int {
    kOdmlFiltered = 0,
    kOdmlNotReady = 1,  // never set up, set-up failed or refused, or released
    kOdmlNullFrame = 2, // null frame
    kOdmlOtherSize = 3, // the frame's size is not the set-up size
};

// The set-up the filter holds: Ready with the region size it filters, and a number that changes
// with every successful set-up in the process (so a caller can tell one set-up from the next).
struct OdmlGeometry {
    bool Ready = false;
    int32_t Width = 0;
    int32_t Height = 0;
    uint64_t SetUp = 0;
};

// Sets the filter up for regions of width x height pixels with the given parameters (copied; zero
// fields take the filter's defaults, windows are cut to what the region can mirror).
int InitOdml(const OdmlParams* params, int width, int height);

// The lanes a frame is filtered on: a lane pair as the engine's lane drivers take it (auto flag,
// configured count) and the pool key of the engine's correction methods (engine/kernels/Lanes.h).
// The stages are split into as many parts as the pair gives lanes (at most 32) and run on that
// key's pool; one lane, or a key that is not registered, runs them on the calling thread. The
// frame comes out the same on any lanes.
struct OdmlLanes {
    bool Auto = false;
    int32_t Lanes = 1;
    int32_t PoolKey = 0;
};

// Filters the width x height region in place, rows following each other directly, when the filter
// is ready for exactly that size; protect restores the frame's protected value afterwards. Returns
// an OdmlApplyResult. Allocates nothing once the key's pool has the frame's lane count.
int ApplyOdml(uint16_t* frame, int width, int height, bool protect, const OdmlLanes& lanes);
// The same on the calling thread.
int ApplyOdml(uint16_t* frame, int width, int height, bool protect);

// Frees every OD_ML buffer; afterwards the filter does nothing until
// the next set-up. Safe when nothing is set up.
void ReleaseOdml();

// The set-up the filter holds now; a frame whose region differs from it is skipped by ApplyOdml.
OdmlGeometry OdmlSetUpGeometry();
