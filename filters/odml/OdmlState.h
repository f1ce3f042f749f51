#pragma once
// The process-wide OD_ML state and the stages that work on it. Internal to the filter and its
// tests; the engine uses Odml.h only.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "engine/kernels/Lanes.h"
#include "settings/OdmlParams.h"

enum OdmlStatus : int32_t {
    kOdmlNeverSetUp = 0,
    kOdmlBusy = 1, // set-up running, failed or refused, or released
    kOdmlReady = -1,
};

// Scratch of the stage fan-outs: the most workers a frame runs on (a frame on more lanes leaves the
// other threads idle), the most parts a stage is cut into, and the parts per worker, so that a
// worker that is held up leaves its parts to the others.
inline constexpr int32_t kOdmlMaxWorkers = 32;
inline constexpr int32_t kOdmlMaxParts = 256;
inline constexpr int32_t kOdmlPartsPerWorker = 4;
// Padded scratch rows per worker, of doubles and of bytes.
inline constexpr int32_t kOdmlScratchRows = 6;
// Column-split fits walk whole columns down the frame: wider parts fetch their rows better.
inline constexpr int32_t kOdmlColumnPartsPerWorker = 2;

// Allocates whole cache lines, a plane of 2 MiB or more in huge pages where the system has them:
// a plane starts on a line, so parts whose bounds are multiples of a line of its entries never
// write one line together, and the column walks that touch a new row of a plane at every step
// miss the address cache far less.
void* AllocateOdmlPlane(size_t bytes);
void FreeOdmlPlane(void* p, size_t bytes) noexcept;
template <typename T>
struct OdmlLineAllocator {
    using value_type = T;
    OdmlLineAllocator() = default;
    template <typename U>
    OdmlLineAllocator(const OdmlLineAllocator<U>&) noexcept
    {}
    T* allocate(size_t n) { return static_cast<T*>(AllocateOdmlPlane(n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept { FreeOdmlPlane(p, n * sizeof(T)); }
    template <typename U>
    bool operator==(const OdmlLineAllocator<U>&) const noexcept
    {
        return true;
    }
};
template <typename T>
using OdmlPlane = std::vector<T, OdmlLineAllocator<T>>;

struct OdmlState {
    int32_t Status = kOdmlNeverSetUp;
    // Region W x H; the mirror margin is W/2 columns and H/2 rows on each side.
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t HalfWidth = 0;
    int32_t HalfHeight = 0;
    int32_t PixelCount = 0;
    int32_t PaddedWidth = 0;  // W + 2 * (W/2)
    int32_t PaddedHeight = 0; // H + 2 * (H/2)
    // The parameters after the defaults and the window cuts of the set-up; the stages read only these.
    OdmlParams Params{};

    // Mirrored border: pixel (y, x), y in [-H/2, H + H/2) and x in [-W/2, W + W/2), is
    // src[RowOffset[y + H/2] + ColumnIndex[x + W/2]]. RowOffset holds the flat offset of the source
    // row, ColumnIndex the source column (the parity-keeping rule with IsDual).
    std::vector<int32_t> RowOffset;
    std::vector<int32_t> ColumnIndex;

    // One byte per pixel, 0 or 1.
    OdmlPlane<uint8_t> LineMask;
    OdmlPlane<uint8_t> AboveMask;
    OdmlPlane<uint8_t> BelowMask;
    OdmlPlane<uint8_t> ClusterMask;
    OdmlPlane<uint8_t> ProtectedMask;
    // Line hits (0 or 1) of a fit whose residual no later stage reads, for the detection after it.
    OdmlPlane<uint8_t> HitPlane;
    // Residual r of the local fit, one double per pixel, and a spare plane of the same size that
    // the in-place fit writes before the two change places.
    OdmlPlane<double> ResidualPlane;
    OdmlPlane<double> SparePlane;
    // Running window sums of the column-split fits, in each part's own column data (FitColumns
    // entries per sum): S1 and S2 of the columns a part reads (its own and up to 2A beyond each
    // side), SA and SB of its own columns. Sums of 16-bit taps are integers below 2^53, so the
    // doubles hold them exactly.
    OdmlPlane<double> ColumnSums;
    OdmlPlane<double> ColumnCoefSums;
    // The slope a and offset b of the last FitRingRows rows of a column-split fit (the 2B + 2 rows
    // its windows still read) over the columns a part reads; FitRingRows serves any B a fit can
    // have.
    OdmlPlane<double> FitRing;
    int32_t FitRingRows = 0;
    // Entries per row of ColumnSums and FitRing (2W + 24, on 128 bytes). Part p of a fit whose
    // parts read up to s columns beyond their own keeps its column data from entry first + p * s
    // on, rounded up to 128 bytes, so the parts never share an entry nor a line; a fit has at most
    // (FitColumns - W) / s parts.
    int32_t FitColumns = 0;
    // The frame with its line pixels filled by vertical interpolation.
    OdmlPlane<uint16_t> WorkFrame;
    uint16_t ProtectedValue = 0; // protected value of the current frame, 0 for none

    // Scratch: the next unmasked row below each column (line copy), and per worker
    // kOdmlScratchRows padded rows of doubles and as many padded rows of bytes.
    std::vector<int32_t> NextGoodRow;
    std::vector<uint8_t> LineRows; // per row 1 when it holds a LineMask pixel (line copy)
    std::vector<double> PartRows;
    std::vector<uint8_t> PartBytes;

    // The lanes of the frame being filtered: the engine's pool (null: every part on the calling
    // thread) and the number of workers (the calling thread and Workers - 1 pool tasks).
    kernels::WorkerPool* Pool = nullptr;
    int32_t Workers = 1;
    uint64_t SetUpCount = 0; // successful set-ups in the process

    // Flat offset of pixel (y, x) of the mirrored frame.
    int32_t Offset(int32_t y, int32_t x) const { return RowOffset[y + HalfHeight] + ColumnIndex[x + HalfWidth]; }
    // Flat offset of the source row of row y of the mirrored frame.
    int32_t RowStart(int32_t y) const { return RowOffset[y + HalfHeight]; }
    // Source columns, indexable by x in [-W/2, W + W/2).
    const int32_t* Columns() const { return ColumnIndex.data() + HalfWidth; }
    double* PartRow(int32_t worker, int32_t k)
    {
        return PartRows.data() + (kOdmlScratchRows * worker + k) * static_cast<size_t>(PaddedWidth);
    }
    uint8_t* PartByteRow(int32_t worker, int32_t k = 0)
    {
        return PartBytes.data() + (kOdmlScratchRows * worker + k) * static_cast<size_t>(PaddedWidth);
    }
};

// The one state of the process (never destroyed, so an engine released at exit still finds it).
OdmlState& Odml();
// Serialises set-up, apply, release and the geometry query.
std::mutex& OdmlMutex();

// ---- Set-up ----

// Copies the block into the state's parameters and applies the filter's defaults.
void SetOdmlParams(const OdmlParams& params);
// Cuts every half-window and offset of p whose reach passes the mirror margin of a W x H region to
// the largest that fits.
void ClampOdmlWindows(OdmlParams& p, int32_t width, int32_t height);
// Fills RowOffset and ColumnIndex for the state's geometry and Params.IsDual; false when an entry
// would fall outside the region.
bool FillOdmlMirror(OdmlState& st);

// ---- Fan-out ----

// One part of a stage: the rows or columns [first, last), its index among the stage's parts, and
// the worker that runs it (the index of its scratch).
struct OdmlPart {
    int32_t worker;
    int32_t index;
    int32_t first;
    int32_t last;
};

// Part bodies run in two builds, for the x86-64 baseline and for AVX2 (the same operations in the
// same order, without fused multiply-adds, so the same values); the processor picks one per
// process. The stage code that a body calls is marked to be inlined into it, so that it is built
// for the body's target.
#define ODML_INLINE [[gnu::always_inline]] inline
#define ODML_LAMBDA __attribute__((always_inline))
#if defined(__x86_64__)
#define ODML_AVX2 __attribute__((target("avx2")))
#else
#define ODML_AVX2
#endif
// True when the part bodies run their AVX2 build.
bool OdmlUseAvx2();

// A non-owning reference to a part body: body(part) or body(worker, first, last). The callable must
// outlive the call.
class OdmlPartBody {
public:
    template <typename F>
    OdmlPartBody(F& body) noexcept : object_(&body), invoke_(OdmlUseAvx2() ? &InvokeAvx2<F> : &Invoke<F>)
    {}
    void operator()(const OdmlPart& p) const { invoke_(object_, p); }

private:
    template <typename F>
    ODML_INLINE static void Call(void* o, const OdmlPart& p)
    {
        if constexpr (std::is_invocable_v<F&, const OdmlPart&>) {
            (*static_cast<F*>(o))(p);
        } else {
            (*static_cast<F*>(o))(p.worker, p.first, p.last);
        }
    }
    template <typename F>
    static void Invoke(void* o, const OdmlPart& p)
    {
        Call<F>(o, p);
    }
    template <typename F>
    ODML_AVX2 static void InvokeAvx2(void* o, const OdmlPart& p)
    {
        Call<F>(o, p);
    }

    void* object_;
    void (*invoke_)(void*, const OdmlPart&);
};

// Runs body over parts of [0, n) (n / parts each, the last takes the remainder) and returns when
// every part is done: at most maxParts parts, none empty, kOdmlPartsPerWorker per worker of the
// frame's lanes, claimed one after the other by the calling thread and the pool's tasks; one part
// on the calling thread when the frame has one worker. Every stage's result is independent of the
// split.
void RunOdmlParts(int32_t n, int32_t maxParts, OdmlPartBody body);
// The same over the W columns, every bound between two parts a multiple of 8 (a cache line of a
// row of doubles), for the column-split stages, so that no two parts write one line of a plane.
// The parts are claimed spread out (every q-th first, q parts per worker): parts side by side that
// walk down the rows at the same time share the lines at their bounds at every row, which moves
// those lines between their cores.
void RunOdmlColumnParts(int32_t maxParts, OdmlPartBody body);
template <typename F>
void RunOdmlColumnParts(int32_t maxParts, F&& body)
{
    RunOdmlColumnParts(maxParts, OdmlPartBody(body));
}
template <typename F>
void RunOdmlParts(int32_t n, F&& body)
{
    RunOdmlParts(n, kOdmlMaxParts, OdmlPartBody(body));
}
template <typename F>
void RunOdmlParts(int32_t n, int32_t maxParts, F&& body)
{
    RunOdmlParts(n, maxParts, OdmlPartBody(body));
}

// ---- Stages ----

// One fit as the pipeline calls it: half-windows A (columns) and B (rows), regularisation K, mode 0
// (ResidualPlane) or threshold mode against T.
struct OdmlFit {
    unsigned A;
    unsigned B;
    int K;
    int mode;
    double T;
};
// A fit with rows in its window splits by columns; its parts then read only their own columns when
// A is 0.
bool IsColumnFit(const OdmlFit& fit);
// The most parts a column-split fit is cut into.
int32_t ColumnFitParts(const OdmlFit& fit);
// The fit of one part of its split (columns or rows, as RunLocalResidual cuts it), residual mode
// into `plane`; for stages that fuse it with work of their own on the same part.
void RunLocalResidualPart(const uint16_t* src, const OdmlFit& fit, double* plane, const OdmlPart& part);
// The fit of a column-split shape (IsColumnFit) that keeps no residual: HitPlane gets the line hits
// of the residual against T, for a detection that would read nothing else of ResidualPlane. On the
// frame or WorkFrame, on one part of the split, and on ResidualPlane (which stays as it is).
void RunLocalHits(const uint16_t* src, const OdmlFit& fit, double T);
void RunLocalHitsPart(const uint16_t* src, const OdmlFit& fit, double T, const OdmlPart& part);
void RunLocalHitsF64(const OdmlFit& fit, double T);
// Two fits of the same source (the second in residual mode into ResidualPlane), in one pass over the
// parts when both split by columns, else one after the other.
void RunLocalResidualPair(const uint16_t* src, const OdmlFit& first, const OdmlFit& second);

// Local residual fit of a W x H source with half-windows A (columns) and B (rows) and regularisation
// K: mode 0 writes ResidualPlane, any other mode AboveMask (r > T) and BelowMask (r < T).
void RunLocalResidual(const uint16_t* src, unsigned A, unsigned B, int K, int mode, double T);
// The same fit of ResidualPlane, in place, residual mode.
void RunLocalResidualF64(unsigned A, unsigned B, int K);

// Row-stripe removal: smooths ResidualPlane along each row and subtracts it from the frame.
void RunResidualStats(uint16_t* frame, unsigned WC, unsigned WD, int WL, unsigned WP, bool dual);
// Stores a corrected value that already carries the +0.5 of round-half-up: 0 below 1e-7, 65535
// above 65534.9999999, else truncated; a value that is not finite keeps the old pixel.
uint16_t StoreCorrectedValue(double v, uint16_t old);

// A line hit: the residual of a pixel against those of the pixels above and below it.
ODML_INLINE bool LineHit(double up, double own, double down, double T)
{
    return 2.0 * std::fabs(own) - std::fabs(up) - std::fabs(down) > T;
}
// Line windows of L columns with at least G hits set LineMask (clear 1 clears it first). The hits
// are those of ResidualPlane against T, or with `hits` the plane's rows.
void RunLineDetect(unsigned L, unsigned G, int clear, bool dual, double T, const uint8_t* hits = nullptr);
// The same over the rows of one part, for stages that fuse it with work of their own.
void LineDetectRows(unsigned L, unsigned G, int clear, bool dual, double T, const OdmlPart& part,
                    const uint8_t* hits = nullptr);
// Copies frame into work (skipped for a null frame) and fills the LineMask pixels of work.
void CopyWithLineMask(uint16_t* work, const uint16_t* frame);
// The same for the columns [c0, c1) only (columns are independent).
void CopyWithLineMaskColumns(uint16_t* work, const uint16_t* frame, int32_t c0, int32_t c1);
// Stage 3: closes LineMask with a PPA x PPB block seeded by line pixels no stage-3 window covers.
void RunLineBlockDetect(unsigned L, unsigned G, unsigned PPA, unsigned PPB, bool dual, double T,
                        const uint8_t* hits = nullptr);
// Corrects the LineMask pixels of frame by a sliding median of PS differences along the row.
void RepairMaskedPixels(uint16_t* frame, const uint16_t* work, unsigned PS, bool dual);

// ClusterMask from AboveMask/BelowMask with an a x b window; optional closing and pairing.
void RunClusterDetect(unsigned a, unsigned b, bool close, bool pair, bool dual);

// Protected value of the frame and the mask of pixels at or above it; restore puts it back.
void MaskProtectedValues(const uint16_t* frame);
void RestoreProtectedValues(uint16_t* frame);

// The stages of one frame in the order the parameters select; the state is ready.
void RunOdmlPipeline(uint16_t* frame, bool protect);

namespace odml_testing {
// Runs the part bodies in their baseline build whatever the processor has.
void SetBaselineOnly(bool on);
// Keeps the residual of every fit in ResidualPlane and detects on it, also where a later fit
// replaces it unread (the form without the fused hits).
void SetKeepEveryResidual(bool on);
} // namespace odml_testing
