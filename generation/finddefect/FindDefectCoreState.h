#pragma once
// One run of the defect search and its stages. Internal to the find-defect library; callers use
// FindDefectCore.h.
//
// The working planes are w x h (stride w): the group's sum (group average, and in the all-frames
// search the offset-corrected frames), the gain map, and for the noise methods the sums, means and
// standard deviations of the group's light and dark frames.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "generation/finddefect/FindDefectCore.h"
#include "generation/finddefect/PartRuns.h"
#include "generation/finddefect/UniformityTests.h"
#include "settings/FindDefectConfig.h"

namespace finddefect {

// Ends the passes with a result code.
struct RunFailure {
    int32_t code;
};

// Step bases; pass 2 adds 12.
enum Step : int32_t {
    StepHardCut = 0,
    StepLightBelowDark = 1,
    StepDarkNoise = 3,
    StepLightNoise = 4,
    StepGroupAverage = 5,
    StepWeakCut4 = 6,
    StepWeakCut5 = 7,
    StepWeakCut6 = 8,
    StepMeanGain = 11,
};

struct Margins {
    int32_t left = 0, top = 0, right = 0, bottom = 0;

    bool Zero() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
};

inline uint16_t ClampU16(double v)
{
    return v <= 0.0 ? 0 : (v >= 65535.0 ? 65535 : static_cast<uint16_t>(v));
}

// Methods with the light and dark noise tests of a group.
inline bool NoiseMethod(int32_t m)
{
    return m == 0 || m == 2 || m == 4 || m == 7 || m == 9;
}
// Methods with the window tests of every frame (weak cuts 4 and 5).
inline bool WindowMethod(int32_t m)
{
    return m == 1 || m == 3 || m == 10;
}
// Methods with weak cut 6 on the dark frames.
inline bool WeakCut6Method(int32_t m)
{
    return m == 2 || m == 3 || m == 9 || m == 10;
}

class FindDefectCore {
public:
    FindDefectCore(const wchar_t* directory, FindDefectConfig& cfg) : cfg_(cfg), directory_(directory) {}

    int32_t Run();

private:
    // ---- thresholds: row 1 ... 12, set of pass r (0, 1) ----
    float WeakMin(int row, int set) const { return cfg_.WeakCutMin[row - 1][set]; }
    float WeakMax(int row, int set) const { return cfg_.WeakCutMax[row - 1][set]; }
    float WeakEdgeMin(int row, int set) const { return cfg_.WeakCutEdgeMin[row - 1][set]; }
    float WeakEdgeMax(int row, int set) const { return cfg_.WeakCutEdgeMax[row - 1][set]; }

    uint8_t* MapPlane(int k) const { return cfg_.DefectMaps + static_cast<size_t>(k) * planeBytes_; }
    uint16_t* LightFrame(int f = 0) { return light_.data() + static_cast<size_t>(f) * fullPixels_; }
    uint16_t* DarkFrame(int f = 0) { return dark_.data() + static_cast<size_t>(f) * fullPixels_; }
    uint16_t* GroupAverage(int g) { return groupAverages_.data() + static_cast<size_t>(g) * pixels_; }
    bool OverPartitions() const { return cfg_.Cfg_EnablePreGridPartition; }
    const CGridPartition& Partition(int z) const { return cfg_.Partitions[z]; }

    void AddStep(int32_t index, int64_t count, int32_t frame)
    {
        if (count <= 0) {
            return;
        }
        cfg_.StepCounts[index] += static_cast<int32_t>(count);
        if (count > w_) {
            cfg_.StepFrames[index] = frame;
        }
    }
    static void Require(bool ok)
    {
        if (!ok) {
            throw RunFailure{FindDefectFailed};
        }
    }

    // ---- frames ----
    // Frame `number` of the store into light and dark (either may be null), splice lines removed.
    void LoadFrames(uint16_t* light, uint16_t* dark, int32_t number);
    // Flat-field correction of pass 2; plane1 (or null) excludes pixels already marked.
    void FlatFieldCorrect(uint16_t* light, const uint16_t* dark, const uint8_t* plane1);
    void DumpCorrected(const uint16_t* light, int32_t number);

    // ---- tests (count newly marked; -1 refused) ----
    int64_t HardCut(uint8_t* map, const uint16_t* a, const uint16_t* b, const Margins& m, int32_t lowIn, int32_t high,
                    bool strictLow);
    int64_t UniformityOfGrid(uint8_t* map, const uint16_t* frame, int partition, FDP_Params_UniformityOfGrid_2A p);
    int64_t RobustWindows(int r, uint8_t* map, const uint16_t* frame, int partition, float low, float high,
                          int32_t edgeL, int32_t edgeR, bool doubleCorner, bool quadrants);
    int64_t WeakCut6(uint8_t* map, const uint16_t* dark);
    int64_t GroupAverageTest(uint8_t* map, const uint16_t* frame, int r, bool quadrants);
    FDP_Params_UniformityOfGrid_2A GridParams(uint8_t* map, const uint16_t* frame, const Margins& m, int32_t ww,
                                              int32_t wh, float low, float high) const;
    // Four quadrant calls of body(mapOrigin, frameOrigin, width, height) on threads; the sum.
    template <class Body>
    int64_t OverQuadrants(uint8_t* map, const uint16_t* frame, Body&& body);
    bool QuadrantsAllowed(int r) const;

    // ---- the generic pass (every method but 6 and 8) and its stages ----
    void GenericPass(int r);
    void ClearGroupPlanes();
    // F1 ... F8 on frame `number`, left loaded (and in pass 2 corrected) in LightFrame() and DarkFrame().
    void FrameTests(int r, int32_t number, bool lastGroup, bool lastFrame);
    // F9: frame f of a group of `count` frames into the gain map, the noise sums and the group's sum.
    void AccumulateFrame(int r, bool lastGroup, int32_t f, int32_t count);
    void StoreGroupAverage(int r, int32_t g, int32_t count, bool lastGroup);
    void GroupNoiseTests(int r, int32_t g, int32_t firstOfGroup, int32_t count);
    void GainMap(int32_t count);
    void Method5Sweeps(int32_t frames, bool quadrants);
    void Method5CorrectedSweep(int32_t frames, bool quadrants);
    void GroupAverageTests(int r, bool quadrants);
    void ColumnTests(int32_t frames);

    // ---- the all-frames search (methods 6 and 8) and its stages ----
    void AllFramesPass(int r);
    // The chamfer length in use (0 or less: no chamfers), written back with a valid replace area.
    int32_t ChamferLength();
    void FillChamfers(uint16_t* frame, int32_t chamfer) const;
    // The correction of pass 2: no base, no offset frame, no map test.
    void AllFramesCorrect(uint16_t* light, const uint16_t* dark) const;
    int64_t AllFramesGridTest(int r, const uint16_t* frame, int partition, float low, float high, bool exclude,
                              bool skipZeros);
    void AllFramesFirstPass(int32_t frames);
    void AllFramesSecondPass(int32_t frames);
    // Method 8: whole bad rows and columns of the dark, the corrected and the raw light frames.
    void BadLinesBySegments(int32_t frames, int32_t chamfer);

    void ThirdMapAndLineFilter();
    void EndOfRun(bool thirdMap);

    FindDefectConfig& cfg_;
    const wchar_t* directory_;
    std::wstring dir_;
    bool fromRaw_ = false;
    bool keepResized_ = false;
    int32_t method_ = 0;
    int32_t W_ = 0, H_ = 0, w_ = 0, h_ = 0;
    size_t fullPixels_ = 0, pixels_ = 0, planeBytes_ = 0;
    bool removeLines_ = false;
    bool twoPlanes_ = false; // the last frame of the last group goes into a second gain plane
    Margins passRect_[2], weakCut6Rect_, fullFieldRect_;
    int32_t windowW_[2] = {}, windowH_[2] = {}, edgeL_[2] = {}, edgeR_[2] = {};
    int32_t weakCut6WindowW_ = 0, weakCut6WindowH_ = 0;
    uint8_t* lineFlags_ = nullptr;
    std::vector<uint16_t> light_, dark_, groupAverages_;
    // Noise methods: sums, then means, of the group's light and dark frames, and their per-pixel deviations.
    std::vector<float> lightMean_, lightDeviation_, darkMean_, darkDeviation_;
    std::vector<float> groupSum_; // the group's frames summed for its average
    std::vector<float> gainMap_;  // mean light minus reference of the last group of pass 1
    double meanGain_ = 0.0;
    bool noSecondPass_ = false; // the gain area is empty or wholly marked after pass 1
};

template <class Body>
int64_t FindDefectCore::OverQuadrants(uint8_t* map, const uint16_t* frame, Body&& body)
{
    const int32_t qw = w_ / 2, qh = h_ / 2;
    const size_t origins[4] = {0, static_cast<size_t>(qw), static_cast<size_t>(qh) * w_,
                               static_cast<size_t>(qh) * w_ + qw};
    std::array<int32_t, 4> counts{};
    Require(RunOnThreads(4, [&](size_t i) { counts[i] = body(map + origins[i], frame + origins[i], qw, qh); }));
    int64_t n = 0;
    for (int32_t c : counts) {
        n += std::max(c, 0);
    }
    return n;
}

} // namespace finddefect
