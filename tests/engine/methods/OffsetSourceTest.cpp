// The offset driver reading the raw pixels from a separate source: on every path (corrected,
// skipped, refused, through the library) the frame and the saturation map end as they would after
// copying the source into the frame and correcting in place.
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "EngineTypes.h"
#include "tests/engine/methods/DriverRig.h"

namespace drivertest {
namespace {

using vexa_calib_portable::FpdParams;

// Everything a caller can observe from one correction; the two ways of passing the raw pixels have
// to agree on all of it.
struct Outcome {
    int32_t result;
    Frame frame;
    std::vector<uint8_t> map;
    int libraryCalls;
};

// setUp gets a fresh rig on which lanes, base and clip value are already set, and it runs before
// the raw pixels are drawn.
struct Case {
    const char* name;
    bool withGain;
    bool dark; // a dark frame as the offset override
    std::function<void(Rig&)> setUp;
};

// The gain planes are changed only if a record exists, so SetGain must be called before this
// function; otherwise the planes stay constant. The spread of 400 keeps neighbouring points such
// as 3000 and 7000 in rising order.
void RandomPlanes(Rig& r, std::mt19937& rng)
{
    std::uniform_int_distribution<int> dark(0, 600);
    std::uniform_int_distribution<int> spread(-400, 400);
    r.m.PreOffsetFrame.resize(r.n());
    for (uint16_t& p : r.m.PreOffsetFrame)
        p = static_cast<uint16_t>(dark(rng));
    if (r.m.Gain)
        for (uint16_t& p : r.m.Gain->Planes)
            p = static_cast<uint16_t>(p + spread(rng));
}

// Builds the whole rig again for each run. With the fixed seed, the in-place run and the run from
// a source see the same raw pixels and templates.
Outcome Correct(const Case& c, int32_t lanes, bool fromSource)
{
    Rig r(1100, 1000, 14); // above 1,048,576 pixels: lane count 0 gives 4 lanes
    r.SetLanes(false, lanes);
    r.cfg().Base = 100;
    r.m.ClipValue = 9000;
    c.setUp(r);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pixel(0, 16000);
    Frame raw(r.n());
    for (uint16_t& p : raw)
        p = static_cast<uint16_t>(pixel(rng));
    const Frame dark(r.n(), 250);
    // 77 is neither 0 nor the mark 255, so a map that a path leaves untouched can be told from one
    // it has cleared or written.
    std::fill(r.m.SaturationMap.begin(), r.m.SaturationMap.end(), uint8_t{77});
    Outcome o{};
    if (fromSource) {
        // A path that returns without copying the source would leave 4444 in the frame and fail
        // the comparison. This matters most where nothing is corrected, as in the skipped and
        // refused cases.
        o.frame.assign(r.n(), 4444); // stale pixels of an earlier frame
        o.result = r.m.ApplyOffset(o.frame.data(), c.dark ? dark.data() : nullptr, c.withGain, 0, -1, raw.data());
    } else {
        // The reference run: the raw pixels are copied first and then corrected in place, without
        // a source argument.
        o.frame = raw;
        o.result = r.m.ApplyOffset(o.frame.data(), c.dark ? dark.data() : nullptr, c.withGain, 0, -1);
    }
    o.map = r.m.SaturationMap;
    // Counts fits and gains together, so a path that calls the library once in place must also
    // call it once from a source.
    o.libraryCalls = r.library.fitCalls + r.library.gainCalls;
    return o;
}

TEST(OffsetSource, EveryPathLeavesTheFrameAsTheInPlaceCorrectionOfACopy)
{
    const Case cases[] = {
        {"offset", false, false,
         [](Rig& r) {
             // The generator is created inside the lambda, so each run of this case starts from
             // the same seed and gets the same planes.
             std::mt19937 rng(1);
             RandomPlanes(r, rng);
         }},
        {"offset with one-point gain", true, false,
         [](Rig& r) {
             r.SetGain({7000}, {7000});
             std::mt19937 rng(2);
             RandomPlanes(r, rng);
         }},
        {"offset with three-point gain", true, false,
         [](Rig& r) {
             r.SetGain({3000, 7000, 12000}, {3000, 7000, 12000});
             std::mt19937 rng(3);
             RandomPlanes(r, rng);
         }},
        {"dark frame with three-point gain", true, true,
         [](Rig& r) {
             // The random pre-offset is loaded as well, but the dark frame of 250 is passed as the
             // override and takes its place.
             r.SetGain({3000, 7000, 12000}, {3000, 7000, 12000});
             std::mt19937 rng(4);
             RandomPlanes(r, rng);
         }},
        {"paired dark with the signed pre-offset", false, true,
         [](Rig& r) {
             // These three values select the paired-dark path, where the dark frame and the
             // pre-offset are both subtracted: a raw pixel of 1000 with pre-offset 40 gives 1000 -
             // 250 - 40 + 100 = 810.
             r.fpd.values[FpdParams::kProductNo] = 32;
             r.fpd.values[FpdParams::kTriggerMode] = 3;
             r.fpd.values[FpdParams::kPrepCapMode] = 1;
             std::mt19937 rng(5);
             RandomPlanes(r, rng);
         }},
        {"gain through the library", true, false,
         [](Rig& r) {
             r.SetGain({3000, 7000}, {3000, 7000});
             // The gain works on the frame after the offset pass, so the source must already have
             // been taken over when the library is called.
             r.cfg().SpliceGain.EnableDoMultipleGainByLibrary = true;
             r.UseLibrary();
             std::mt19937 rng(6);
             RandomPlanes(r, rng);
         }},
        {"free-sync sequence it does not serve", false, false,
         [](Rig& r) {
             // This path corrects no pixel and only clears the map, so the frame has to end as a
             // plain copy of the source.
             r.fpd.values[FpdParams::kTriggerMode] = 5;
             r.fpd.values[FpdParams::kValue17] = 2;
             r.SetPreOffset(100);
         }},
        {"no offset", false, false, [](Rig&) {}},
        {"gain asked for, none loaded", true, false, [](Rig& r) { r.SetPreOffset(100); }},
        {"dynamic offset without the library", false, false, [](Rig& r) { r.m.DynamicOffsetData.assign(64, 7); }},
        {"dynamic offset through the library", false, false,
         [](Rig& r) {
             // The library is given the frame to correct, so the raw pixels must be in it before
             // the call.
             r.m.DynamicOffsetData.assign(64, 7);
             r.UseLibrary();
         }},
    };
    for (const Case& c : cases) {
        // One lane and several are both tried, because the source has to be read at the right
        // position in each slice.
        for (int32_t lanes : {1, 7}) {
            SCOPED_TRACE(testing::Message() << c.name << ", lanes " << lanes);
            const Outcome inPlace = Correct(c, lanes, false);
            const Outcome fromSource = Correct(c, lanes, true);
            EXPECT_EQ(fromSource.result, inPlace.result);
            EXPECT_TRUE(fromSource.frame == inPlace.frame);
            EXPECT_TRUE(fromSource.map == inPlace.map);
            EXPECT_EQ(fromSource.libraryCalls, inPlace.libraryCalls);
        }
    }
}

} // namespace
} // namespace drivertest
