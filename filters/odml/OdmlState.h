#pragma once
// The process-wide OD_ML state and the stages that work on it. Internal to the filter and its
// tests; the engine uses Odml.h only.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/kernels/Lanes.h"
#include "settings/OdmlParams.h"

enum OdmlStatus : int32_t {
    kOdmlNeverSetUp = 0,
    kOdmlBusy = 1, // set-up running, failed or refused, or released
    kOdmlReady = -1,
};

// The most parts a stage splits a frame into, and the filter's pool size.
inline constexpr int32_t kOdmlMaxParts = 6;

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
    std::vector<uint8_t> LineMask;
    std::vector<uint8_t> AboveMask;
    std::vector<uint8_t> BelowMask;
    std::vector<uint8_t> ClusterMask;
    std::vector<uint8_t> ProtectedMask;
    // Residual r of the local fit, one double per pixel, and a spare plane of the same size that
    // the in-place fit writes before the two change places.
    std::vector<double> ResidualPlane;
    std::vector<double> SparePlane;
    // Running window sums of the column-split fits: per part S1 and S2 (W each), and SA and SB (W
    // each, shared: the parts' columns are disjoint). Sums of 16-bit taps are integers below 2^53,
    // so the doubles hold them exactly.
    std::vector<double> ColumnSums;
    std::vector<double> ColumnCoefSums;
    // Per part the slope a and offset b of the last FitRingRows rows of a column-split fit (the
    // 2B + 2 rows its windows still read), full width; FitRingRows serves any B a fit can have.
    std::vector<double> FitRing;
    int32_t FitRingRows = 0;
    // The frame with its line pixels filled by vertical interpolation.
    std::vector<uint16_t> WorkFrame;
    uint16_t ProtectedValue = 0; // protected value of the current frame, 0 for none

    // Scratch: the next unmasked row below each column (line copy), and per stage part five padded
    // rows of doubles and four padded rows of bytes.
    std::vector<int32_t> NextGoodRow;
    std::vector<double> PartRows;
    std::vector<uint8_t> PartBytes;

    // Workers of the stage fan-outs; null when they could not start (the parts then run on the
    // calling thread).
    std::unique_ptr<WorkerPool> Pool;
    uint64_t SetUpCount = 0; // successful set-ups in the process

    // Flat offset of pixel (y, x) of the mirrored frame.
    int32_t Offset(int32_t y, int32_t x) const { return RowOffset[y + HalfHeight] + ColumnIndex[x + HalfWidth]; }
    // Flat offset of the source row of row y of the mirrored frame.
    int32_t RowStart(int32_t y) const { return RowOffset[y + HalfHeight]; }
    // Source columns, indexable by x in [-W/2, W + W/2).
    const int32_t* Columns() const { return ColumnIndex.data() + HalfWidth; }
    double* PartRow(int32_t part, int32_t k)
    {
        return PartRows.data() + (5 * part + k) * static_cast<size_t>(PaddedWidth);
    }
    uint8_t* PartByteRow(int32_t part, int32_t k = 0)
    {
        return PartBytes.data() + (4 * part + k) * static_cast<size_t>(PaddedWidth);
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

// A non-owning reference to body(part, first, last); the callable must outlive the call.
class OdmlPartBody {
public:
    template <typename F>
    OdmlPartBody(F& body) noexcept
        : object_(&body),
          invoke_([](void* o, int32_t part, int32_t first, int32_t last) { (*static_cast<F*>(o))(part, first, last); })
    {}
    void operator()(int32_t part, int32_t first, int32_t last) const { invoke_(object_, part, first, last); }

private:
    void* object_;
    void (*invoke_)(void*, int32_t, int32_t, int32_t);
};

// Runs body over `parts` slices of [0, n) (n / parts each, the last takes the remainder) on the
// filter's pool and returns when every part is done; on the calling thread when there is no pool.
void RunOdmlParts(int32_t n, int32_t parts, OdmlPartBody body);
template <typename F>
void RunOdmlParts(int32_t n, int32_t parts, F&& body)
{
    RunOdmlParts(n, parts, OdmlPartBody(body));
}

// Starts the pool of the state when it has none; a pool that cannot start leaves it null.
void StartOdmlPool(OdmlState& st);

// ---- Stages ----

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

// Line windows of L columns with at least G hits set LineMask (clear 1 clears it first).
void RunLineDetect(unsigned L, unsigned G, int clear, bool dual, double T);
// Copies frame into work (skipped for a null frame) and fills the LineMask pixels of work.
void CopyWithLineMask(uint16_t* work, const uint16_t* frame);
// Stage 3: closes LineMask with a PPA x PPB block seeded by line pixels no stage-3 window covers.
void RunLineBlockDetect(unsigned L, unsigned G, unsigned PPA, unsigned PPB, bool dual, double T);
// Corrects the LineMask pixels of frame by a sliding median of PS differences along the row.
void RepairMaskedPixels(uint16_t* frame, const uint16_t* work, unsigned PS, bool dual);

// ClusterMask from AboveMask/BelowMask with an a x b window; optional closing and pairing.
void RunClusterDetect(unsigned a, unsigned b, bool close, bool pair, bool dual);

// Protected value of the frame and the mask of pixels at or above it; restore puts it back.
void MaskProtectedValues(const uint16_t* frame);
void RestoreProtectedValues(uint16_t* frame);

// The stages of one frame in the order the parameters select; the state is ready.
void RunOdmlPipeline(uint16_t* frame, bool protect);

// Test and benchmark switches.
namespace odml_testing {
// Runs every part on the calling thread, pool or not.
void SetCallingThreadOnly(bool on);
// Makes the pool of later set-ups fail to start.
void SetPoolStartFailure(bool on);
} // namespace odml_testing
