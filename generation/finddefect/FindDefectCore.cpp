// The run of the defect search: inputs, geometry and working storage, the two passes, and the end
// of the run that merges the planes and puts the splice lines back.
#include "generation/finddefect/FindDefectCore.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "generation/finddefect/DefectFrames.h"
#include "generation/finddefect/FindDefectCoreState.h"
#include "generation/finddefect/RowColumnEdit.h"

namespace finddefect {

namespace {

// Drops margins that leave nothing to test, each axis on its own: with h 100, top 60 and bottom 40
// both become 0 and the full height is tested, while left and right stay.
Margins ZeroedWhenTooWide(Margins m, int32_t w, int32_t h)
{
    if (m.top + m.bottom >= h) {
        m.top = m.bottom = 0;
    }
    if (m.left + m.right >= w) {
        m.left = m.right = 0;
    }
    return m;
}

// The elements start as zero. Both ways a vector can refuse a size, no memory and a length past
// max_size, end in the same result code.
template <class T>
std::vector<T> Allocate(size_t n)
{
    try {
        return std::vector<T>(n);
    } catch (const std::bad_alloc&) {
        throw RunFailure{FindDefectNoStorage};
    } catch (const std::length_error&) {
        throw RunFailure{FindDefectNoStorage};
    }
}

} // namespace

// The buffers must hold a full W_ x H_ frame, because the splice lines are taken out only after
// loading; from then on the tests read w_ x h_ pixels with stride w_. A loader code other than
// FramesOk becomes the result of Run.
void FindDefectCore::LoadFrames(uint16_t* light, uint16_t* dark, int32_t number)
{
    const int32_t rc =
        LoadFindDefectFrames(light, dark, W_, H_, cfg_.FrameMargins[0], cfg_.FrameMargins[1], cfg_.FrameMargins[2],
                             cfg_.FrameMargins[3], directory_, number, fromRaw_, keepResized_);
    if (rc != FramesOk) {
        throw RunFailure{rc};
    }
    if (removeLines_) {
        const LineSet& s = cfg_.SpliceLines;
        for (uint16_t* frame : {light, dark}) {
            if (frame != nullptr) {
                Require(RemoveRowsColumns(frame, W_, H_, s.Columns, s.ColumnCount, s.Rows, s.RowCount));
            }
        }
    }
}

// Scales each pixel by the mean gain over its own gain: light 1100, reference 100, mean 2000, gain
// 1000 and base 100 give 1000 * 2000 / 1000 + 100 = 2100. Needs gainMap_ and meanGain_ from pass
// 1; dark is not read when OffsetFrame is set.
void FindDefectCore::FlatFieldCorrect(uint16_t* light, const uint16_t* dark, const uint8_t* plane1)
{
    const uint16_t* ref = cfg_.OffsetFrame != nullptr ? cfg_.OffsetFrame : dark;
    const auto mean = static_cast<float>(meanGain_);
    const auto base = static_cast<float>(cfg_.Cfg_Base);
    for (size_t i = 0; i < pixels_; ++i) {
        // The gain test also keeps the division below away from zero.
        if ((plane1 != nullptr && plane1[i] == 255) || std::fabs(gainMap_[i]) < 1e-5f) {
            light[i] = 0;
            continue;
        }
        // The subtraction is done in int, so light below the reference gives a negative value that
        // can be clamped to 0, where 16-bit arithmetic would wrap to a large one.
        const float v = std::roundf(static_cast<float>(light[i] - ref[i]) * mean / gainMap_[i] + base);
        light[i] = v < 0.1f ? 0 : (v >= 65535.1f ? 65535 : static_cast<uint16_t>(v));
    }
}

void FindDefectCore::DumpCorrected(const uint16_t* light, int32_t number)
{
    if (!cfg_.DumpGainFrames) {
        return;
    }
    // A sibling folder of the store, which relies on dir_ ending with a slash. It is not created
    // here: when it does not exist, nothing is written.
    const std::wstring folder = dir_ + L"../dftgain/";
    std::error_code ec;
    if (std::filesystem::is_directory(std::filesystem::path(folder), ec)) {
        SaveU16Buffer(light, w_ * h_, (folder + std::to_wstring(number) + L".raw").c_str());
    }
}

void FindDefectCore::EndOfRun(bool thirdMap)
{
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<uint16_t>().swap(light_);
    std::vector<uint16_t>().swap(dark_);
    std::vector<uint16_t>().swap(groupAverages_);
    for (auto* p : {&lightMean_, &lightDeviation_, &darkMean_, &darkDeviation_, &groupSum_, &gainMap_}) {
        std::vector<float>().swap(*p);
    }
    // The planes are merged while still packed to w_ x h_. When pass 2 did not start, Run has not
    // cleared plane 1, so this relies on the caller handing it over cleared.
    for (size_t i = 0; i < planeBytes_; ++i) {
        MapPlane(0)[i] |= MapPlane(1)[i];
    }
    if (thirdMap) {
        for (size_t i = 0; i < planeBytes_; ++i) {
            MapPlane(0)[i] |= MapPlane(2)[i];
        }
    }
    if (removeLines_) {
        const LineSet& s = cfg_.SpliceLines;
        // The insertion works in place, which is why a plane takes W_ x H_ bytes although the
        // passes use less. Only plane 0 gets its lines back; the other planes stay packed.
        InsertRowsColumns(MapPlane(0), W_, H_, uint8_t{255}, s.Columns, s.ColumnCount, s.Rows, s.RowCount);
        if (cfg_.GainWorkFrame != nullptr) {
            InsertRowsColumns(cfg_.GainWorkFrame, W_, H_, uint16_t{0}, s.Columns, s.ColumnCount, s.Rows, s.RowCount);
            if (twoPlanes_) {
                InsertRowsColumns(cfg_.GainWorkFrame + fullPixels_, W_, H_, uint16_t{0}, s.Columns, s.ColumnCount,
                                  s.Rows, s.RowCount);
            }
        }
    }
}

int32_t FindDefectCore::Run()
{
    method_ = cfg_.Cfg_FindMethod;
    W_ = cfg_.Width;
    H_ = cfg_.Height;
    const LineSet& s = cfg_.SpliceLines;
    if (directory_ == nullptr || cfg_.DefectMaps == nullptr || W_ < 1 || H_ < 1 || cfg_.DoseCount < 1 ||
        cfg_.DoseCount >= cfg_.MaxDoseCount || cfg_.MaxDoseCount > FindDefectConfig::kMaxDoseCount || method_ < 0 ||
        method_ > 10 || s.ColumnCount < 0 || s.RowCount < 0 || s.ColumnCount > LineSet::kMaxListEntries ||
        s.RowCount > LineSet::kMaxListEntries) {
        return FindDefectBadInput;
    }
    // Reads FramesPerDose only after the check above has bounded DoseCount. A bad input returns
    // before the maps are touched and without EndOfRun.
    for (int32_t g = 0; g < cfg_.DoseCount; ++g) {
        if (cfg_.FramesPerDose[g] < 1) {
            return FindDefectBadInput;
        }
    }
    w_ = W_ - s.ColumnCount;
    h_ = H_ - s.RowCount;
    if (w_ < 1 || h_ < 1) {
        return FindDefectBadInput;
    }
    fullPixels_ = static_cast<size_t>(W_) * static_cast<size_t>(H_);
    pixels_ = static_cast<size_t>(w_) * static_cast<size_t>(h_);
    planeBytes_ = fullPixels_;
    removeLines_ = w_ < W_ || h_ < H_;
    const int32_t lastGroupFrames = cfg_.FramesPerDose[cfg_.DoseCount - 1];
    // The last frame of the last group gets its own gain plane, so that group needs 2 frames to
    // leave one for the first plane, and the buffer needs room for two full frames.
    twoPlanes_ = cfg_.GainWorkFrame != nullptr && int64_t{cfg_.PixelCount} >= 2 * static_cast<int64_t>(fullPixels_) &&
                 lastGroupFrames >= 2;
    const bool allFrames = method_ == 6 || method_ == 8;
    const bool thirdMapMethod = WeakCut6Method(method_) && cfg_.Cfg_WeakCut6RoundNum == 3;
    // Method 5 reserves plane 2 as well, but EndOfRun does not merge it. The line flags follow the
    // planes: for 1000 x 1000 pixels they start at byte 2000000 with two planes and 3000000 with
    // three.
    const int planes = (cfg_.Cfg_WeakCut6RoundNum == 3 || method_ == 5) ? 3 : 2;
    lineFlags_ = cfg_.DefectMaps + static_cast<size_t>(planes) * planeBytes_;

    // Geometry.
    for (int r = 0; r < 2; ++r) {
        // Pass 1 (r = 0) reads entry 1 of the settings and pass 2 entry 3; weak cut 6 has entry 5.
        // The frame margins are added first, so the sum decides whether an axis is zeroed.
        passRect_[r] = ZeroedWhenTooWide(
            {cfg_.DummyLeft[1 + 2 * r] + cfg_.FrameMargins[0], cfg_.DummyTop[1 + 2 * r] + cfg_.FrameMargins[1],
             cfg_.DummyRight[1 + 2 * r] + cfg_.FrameMargins[2], cfg_.DummyBottom[1 + 2 * r] + cfg_.FrameMargins[3]},
            w_, h_);
        windowW_[r] = cfg_.GridLengthX[1 + 2 * r];
        windowH_[r] = cfg_.GridLengthY[1 + 2 * r];
        edgeL_[r] = cfg_.GridEdgeL[1 + 2 * r];
        edgeR_[r] = cfg_.GridEdgeR[1 + 2 * r];
    }
    weakCut6Rect_ =
        ZeroedWhenTooWide({cfg_.DummyLeft[5] + cfg_.FrameMargins[0], cfg_.DummyTop[5] + cfg_.FrameMargins[1],
                           cfg_.DummyRight[5] + cfg_.FrameMargins[2], cfg_.DummyBottom[5] + cfg_.FrameMargins[3]},
                          w_, h_);
    const int32_t k = cfg_.Cfg_WeakCut6GridLengthSameWith;
    // 1 borrows the window of pass 1 (entry 1), 2 that of pass 2 (entry 3); other values use entry
    // 5.
    const int entry = (k == 1 || k == 2) ? 2 * k - 1 : 5;
    weakCut6WindowW_ = cfg_.GridLengthX[entry];
    weakCut6WindowH_ = cfg_.GridLengthY[entry];
    fullFieldRect_ = {cfg_.Cfg_FullFieldEdgeLeft[1], cfg_.Cfg_FullFieldEdgeTop[1], cfg_.Cfg_FullFieldEdgeRight[1],
                      cfg_.Cfg_FullFieldEdgeBottom[1]};
    dir_ = directory_;
    std::error_code ec;
    fromRaw_ = !std::filesystem::is_directory(std::filesystem::path(dir_), ec);
    keepResized_ = std::filesystem::is_directory(std::filesystem::path(dir_ + L"newsize"), ec);

    int32_t result = FindDefectDone;
    try {
        // Methods 6 and 8 need a slot for each frame of the first group; the others reuse one
        // slot.
        const size_t stack = allFrames ? static_cast<size_t>(cfg_.FramesPerDose[0]) : 1;
        light_ = Allocate<uint16_t>(fullPixels_ * stack);
        dark_ = Allocate<uint16_t>(fullPixels_ * stack);
        groupAverages_ = Allocate<uint16_t>(pixels_ * (allFrames ? stack : static_cast<size_t>(cfg_.DoseCount)));
        groupSum_ = Allocate<float>(pixels_);
        gainMap_ = Allocate<float>(pixels_);
        if (NoiseMethod(method_)) {
            lightMean_ = Allocate<float>(pixels_);
            lightDeviation_ = Allocate<float>(pixels_);
            darkMean_ = Allocate<float>(pixels_);
            darkDeviation_ = Allocate<float>(pixels_);
        }
        if (planes == 3) {
            // Plane 2 is ORed into the result even when a failure ends the run before it is filled.
            std::memset(MapPlane(2), 0, planeBytes_);
        }
        meanGain_ = 0.0;
        noSecondPass_ = false;
        // The order is fixed: pass 2 corrects with the gain map and mean left by pass 1.
        for (int r = 0; r < 2 && !noSecondPass_; ++r) {
            std::memset(MapPlane(r), 0, planeBytes_);
            if (allFrames) {
                AllFramesPass(r);
            } else {
                GenericPass(r);
            }
        }
        if (thirdMapMethod) {
            ThirdMapAndLineFilter();
        }
    } catch (const RunFailure& failure) {
        result = failure.code;
    } catch (const std::bad_alloc&) {
        result = FindDefectNoStorage;
    } catch (...) {
        result = FindDefectFailed;
    }
    EndOfRun(thirdMapMethod);
    return result;
}

int32_t FindDefectPointsCore(const wchar_t* framesDirectory, FindDefectConfig& cfg)
{
    FindDefectCore run(framesDirectory, cfg);
    return run.Run();
}

} // namespace finddefect
