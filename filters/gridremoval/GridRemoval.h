#pragma once
// Grid removal: process-wide suppression of the periodic line pattern that an anti-scatter grid
// leaves in u16 frames.
//
// The filter finds the grid frequency and its direction in the mean magnitude spectra of the rows
// and of the columns of a frame, then damps that frequency along the lines in which it was found.
// Its state belongs to the process, not to an engine: one mutex serialises set-up, detection,
// suppression and release. The lines of a frame are spread over the lanes given at set-up (the
// engine's worker pool); every entry point returns when all are done. Set-up makes every transform
// plan and buffer; a frame allocates nothing, makes no plan and starts no thread. No exception
// leaves an entry point.
//
// A frame is always the whole frame of width x height pixels, rows following each other; only the
// processed area (the frame less the four margin words of the parameter record) changes.
#include <array>
#include <cstdint>

#include "settings/GridRemovalParams.h"

// Where the grid frequency was found. Rows: in the row spectra (the pattern varies along each row,
// so the filters work along rows). Columns: in the column spectra (the filters work along columns).
// None: no decision, and no suppression.
enum class GridDirection : int8_t { None = 0, Rows = 1, Columns = 2 };

// The lanes that a frame's lines are spread over: a lane pair as the engine's lane drivers take it
// (resolved for the frame's pixel count, so the pool keeps the size those drivers give it) and the
// key of the worker pool in the engine's pool registry. The default runs on the calling thread.
struct GridLanes {
    bool AutoLanes = false;
    int32_t Lanes = 1;
    int32_t PoolKey = 0;
};

// Results of InitGridRemoval.
inline constexpr int kGridSetupOk = 0;
inline constexpr int kGridSetupNoWindows = -1;  // the detection windows could not be allocated
inline constexpr int kGridSetupNoArea = 1;      // no frame, a negative margin, or no processed area left
inline constexpr int kGridSetupNoResources = 2; // a line buffer, table or transform plan could not be made

// Results of DetectGridOnTemplate and ApplyGridRemoval.
enum class GridRemovalResult : int {
    Done = 0,      // the detection of the mode (ApplyGridRemoval: and its suppression) ran
    NotReady = 1,  // not set up, no frame, or frame kind 0: nothing happened
    OtherSize = 2, // the frame's size is not the set-up's: nothing happened
};

// Sets the filter up for frames of frameWidth x frameHeight: releases any previous set-up, copies
// the record (its margin words included), completes LineRange and BufferSize, and makes every
// buffer and plan the mode needs, with one set of work buffers per lane. kGridSetupOk on success;
// on any failure everything is released and the filter stays not ready.
int InitGridRemoval(const GridRemovalParams& params, int frameWidth, int frameHeight, const GridLanes& lanes = {});

// Completes the defaults of the mode and runs its detection on the frame, without suppression. The
// engine passes kind 3 for the grid template; kind 0 does nothing; any other kind behaves alike.
GridRemovalResult DetectGridOnTemplate(int frameKind, const uint16_t* frame, int frameWidth, int frameHeight);

// Completes the defaults, runs the detection of the mode (kind 1) and then its suppression on the
// frame in place.
GridRemovalResult ApplyGridRemoval(uint16_t* frame, int frameWidth, int frameHeight);

// Destroys every plan, frees every buffer and clears the ready and detection-done flags; the last
// direction and peaks are kept. Harmless before any set-up and when called again.
void ReleaseGridRemoval() noexcept;

// A copy of the filter's state, for the engine's messages and for read-back.
struct GridRemovalStatus {
    bool Ready = false;
    bool DetectionDone = false;
    GridDirection Direction = GridDirection::None;
    std::array<float, 6> Peaks{-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f}; // cycles per pixel; -1 empty
    GridRemovalParams Params{}; // the set-up's copy, with the defaults completed so far
    int32_t FrameWidth = 0;
    int32_t FrameHeight = 0;
    int32_t AreaLeft = 0;
    int32_t AreaTop = 0;
    int32_t AreaWidth = 0;
    int32_t AreaHeight = 0;
    int32_t PaddedWidth = 0;     // AreaWidth, extended at both ends by the notch border
    int32_t PaddedHeight = 0;    // AreaHeight likewise
    int32_t FilterLength = 0;    // notch transform length
    int32_t DetectionLength = 0; // detection transform length
    int32_t WindowWidth = 0;     // detection window size
    int32_t WindowHeight = 0;
    int32_t LaneCount = 0; // lanes a frame's lines are spread over
};

GridRemovalStatus GetGridRemovalStatus();
