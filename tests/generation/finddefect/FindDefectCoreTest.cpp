// The defect search over a synthetic store: what each method marks, the passes, splice lines,
// the gain frame, failures and the all-frames path.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "generation/finddefect/DefectFrames.h"
#include "generation/finddefect/DefectGrid.h"
#include "generation/finddefect/FindDefectCore.h"
#include "templates/TemplateFiles.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFrame.h"

using finddefect::DefectGridHost;
using finddefect::FindDefectBadInput;
using finddefect::FindDefectDone;
using finddefect::FindDefectPointsCore;
using finddefect::FramesFileFailed;
using finddefect::LayOutGridPartitions;

namespace {

using Pixel = std::pair<int, int>; // row, column

// Row and column of the planted pixels, in a panel whose light frames lie near 20000 and dark
// frames near 6000. Hot is bright in each light frame, dead is dim at 3000, below-dark has a dark
// value of 30000 above its light value, and noisy swings by 3000 in the first six frames. They lie
// apart in the default 32 x 24 frame, so one cannot pass for a neighbour's mark.
constexpr Pixel kHot{3, 5};
constexpr Pixel kDead{10, 20};
constexpr Pixel kBelowDark{15, 8};
constexpr Pixel kNoisy{18, 25};

// A store of numbered light and dark frame pairs in a temporary directory, with a configuration
// set up to search the whole frame. Store writes the frames, Run searches them, and At and Marked
// read the outcome from the first plane of maps. cfg points into maps by raw address, so maps must
// not be reallocated; the constructor sizes it once.
struct CoreRig {
    testsupport::TempDir dir;
    int W;
    int H;
    std::unique_ptr<FindDefectConfig> cfg = std::make_unique<FindDefectConfig>();
    std::vector<uint8_t> maps;

    CoreRig(int width = 32, int height = 24) : W(width), H(height)
    {
        // Three planes of W x H bytes, then the line flags, with the row flags right after the
        // third plane. The first plane is the result, the third the extra map of some runs.
        maps.assign(static_cast<size_t>(W) * H * 3 + static_cast<size_t>(W + H) * 3, 0);
        FindDefectConfig& c = *cfg;
        c.SetDefaults(256, 0, 0, 0, 0);
        c.Cfg_FindMethod = 2;
        c.DefectMaps = maps.data();
        c.Width = W;
        c.Height = H;
        c.Cfg_Base = c.Base2 = 100;
        c.DoseCount = 2;
        c.FramesPerDose[0] = 4;
        c.FramesPerDose[1] = 4;
        c.PixelCount = W * H;
        // The gain area is left, top, right, bottom with both ends included, hence width and
        // height less one.
        c.GainArea[2] = W - 1;
        c.GainArea[3] = H - 1;
        // Windows of 16 x 12 split the default 32 x 24 frame into four, and zero margins leave no
        // border out of the search.
        for (int e : {1, 3, 5}) {
            c.GridLengthX[e] = 16;
            c.GridLengthY[e] = 12;
            c.DummyLeft[e] = c.DummyTop[e] = c.DummyRight[e] = c.DummyBottom[e] = 0;
        }
        c.Cfg_GridMinLengthX = c.Cfg_GridMinLengthY = 8;
        for (int set = 0; set < 2; ++set) {
            c.WeakCutMin[3][set] = c.WeakCutMax[3][set] = 20.0f; // column medians: far bounds
        }
    }
    std::wstring Dir() const { return dir.WStr() + L"/"; }
    uint8_t At(const Pixel& p) const { return maps[static_cast<size_t>(p.first) * W + p.second]; }

    // Writes the light frame as the first block and the dark frame as the second, the order the
    // hard cut test relies on when it edits Blocks()[1]. A failed ASSERT leaves just this helper,
    // not the calling test.
    void Save(int number, const TestFrame& light, const TestFrame& dark) const
    {
        CCommonTemplateFile file(kTypeNameDefectFrames);
        const auto bytes = static_cast<uint32_t>(light.pixels.size() * 2);
        ASSERT_EQ(file.SetData(W, H, reinterpret_cast<const uint8_t*>(light.pixels.data()), bytes,
                               reinterpret_cast<const uint8_t*>(dark.pixels.data()), bytes),
                  0u);
        ASSERT_EQ(file.Save(Dir() + std::to_wstring(number) + L".dff", false), 0u);
    }

    // Eight pairs (two groups of 4) of a flat panel with small uniform noise and planted defects;
    // the noisy pixel averages out within each group.
    void Store(bool planted = true, const std::function<void(TestFrame&, TestFrame&)>& more = {})
    {
        // The fixed seed gives rigs of one size the same frames, which the tests that compare two
        // runs need.
        std::mt19937 rng(7);
        // Frames 1 to 4 sum to 0, and so do 5 to 8, so the mean of a group stays at 20000 while
        // single frames read 23000 or 17000.
        const int noisy[8] = {3000, -3000, 3000, -3000, 3000, -3000, 0, 0};
        for (int n = 1; n <= 8; ++n) {
            TestFrame light(W, H);
            TestFrame dark(W, H);
            light.FillRandom(rng, 19970, 20030);
            dark.FillRandom(rng, 5970, 6030);
            if (planted) {
                light(kHot.first, kHot.second) = 65500;
                light(kDead.first, kDead.second) = 3000;
                dark(kBelowDark.first, kBelowDark.second) = 30000;
                light(kNoisy.first, kNoisy.second) = static_cast<uint16_t>(20000 + noisy[n - 1]);
            }
            // Runs after the planted pixels, so a hook can override them.
            if (more) {
                more(light, dark);
            }
            Save(n, light, dark);
        }
    }

    int32_t Run() { return FindDefectPointsCore(Dir().c_str(), *cfg); }

    std::set<Pixel> Marked() const
    {
        std::set<Pixel> marked;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                if (At({y, x}) != 0) {
                    marked.insert({y, x});
                }
            }
        }
        return marked;
    }
};

// The methods expected to find kNoisy, whose defect shows in single frames but not in the group
// mean.
bool NoiseMethod(int m)
{
    return m == 0 || m == 2 || m == 4 || m == 7 || m == 9;
}

} // namespace

TEST(FindDefectPointsCore, EveryMethodFindsThePlantedPixelsAndNoCleanOne)
{
    for (int method = 0; method <= 10; ++method) {
        CoreRig rig;
        rig.Store();
        rig.cfg->Cfg_FindMethod = method;
        if (method == 6 || method == 8) {
            // Frame tests by deviation: the ratio presets of rows 1 and 2 would mark half the frame.
            for (int set = 0; set < 2; ++set) {
                rig.cfg->WeakCutMin[0][set] = rig.cfg->WeakCutMin[1][set] = 6.0f;
            }
        }
        ASSERT_EQ(rig.Run(), FindDefectDone) << method;
        const std::set<Pixel> marked = rig.Marked();
        for (const Pixel& p : {kHot, kDead, kBelowDark}) {
            EXPECT_TRUE(marked.count(p)) << "method " << method << " pixel " << p.first << "," << p.second;
        }
        if (NoiseMethod(method)) {
            EXPECT_TRUE(marked.count(kNoisy)) << method;
            EXPECT_GT(rig.cfg->StepCounts[4], 0) << method;
        }
        std::set<Pixel> extra = marked;
        // kNoisy is taken out for the other methods too: they may mark it or miss it, and the test
        // judges neither.
        for (const Pixel& p : {kHot, kDead, kBelowDark, kNoisy}) {
            extra.erase(p);
        }
        std::string steps;
        for (int i = 0; i < 24; ++i) {
            steps += std::to_string(rig.cfg->StepCounts[i]) + " ";
        }
        EXPECT_TRUE(extra.empty()) << steps << "method " << method << " marks " << extra.size()
                                   << " clean pixels, first " << (extra.empty() ? 0 : extra.begin()->first) << ","
                                   << (extra.empty() ? 0 : extra.begin()->second);
        // Hard cut: the hot and the dead pixel in frame 1 of pass 1; light below dark.
        EXPECT_EQ(rig.cfg->StepCounts[0], 2) << method;
        // The dead pixel also has its light, 3000, below its dark of about 6000, yet the count is
        // 1: it is counted under the hard cut, which leaves kBelowDark here.
        EXPECT_EQ(rig.cfg->StepCounts[1], 1) << method;
        EXPECT_EQ(rig.cfg->StepFrames[0], 0) << method; // never more than a frame width
    }
}

TEST(FindDefectPointsCore, AllFramesWeakCut6TakesATrimBelowATenthAsNoClipping)
{
    struct Outcome {
        int32_t count;
        std::set<Pixel> marked;
    };
    // One full run per trim value, each over an identical store, so a difference in the outcome
    // comes from the trim alone.
    const auto run = [](float trim) {
        CoreRig rig;
        rig.Store();
        rig.cfg->Cfg_FindMethod = 6;
        for (int set = 0; set < 2; ++set)
            rig.cfg->WeakCutMin[0][set] = rig.cfg->WeakCutMin[1][set] = 6.0f;
        rig.cfg->WeakCutTrim[5][0] = trim;
        // EXPECT rather than ASSERT, because a lambda that returns a value cannot leave through
        // the bare return inside ASSERT.
        EXPECT_EQ(rig.Run(), FindDefectDone);
        return Outcome{rig.cfg->StepCounts[8], rig.Marked()};
    };
    const Outcome unclipped = run(1e30f);
    for (const float trim : {0.0f, 0.05f}) {
        const Outcome o = run(trim);
        EXPECT_EQ(o.count, unclipped.count) << trim;
        EXPECT_EQ(o.marked, unclipped.marked) << trim;
    }
    // A trim of 1 clips the dark noise (+-30) to the median, so the deviation shrinks and more stand out.
    EXPECT_GT(run(1.0f).count, unclipped.count);
}

TEST(FindDefectPointsCore, RefusesBadInputAndEndsTheRunAfterAFailedLoad)
{
    CoreRig rig;
    rig.Store();
    // Starts from a fresh working configuration with one change but reads the complete store of
    // rig, so a refusal cannot come from absent frames.
    const auto refused = [&](auto&& change) {
        CoreRig r;
        change(*r.cfg);
        return FindDefectPointsCore(rig.Dir().c_str(), *r.cfg);
    };
    EXPECT_EQ(FindDefectPointsCore(nullptr, *rig.cfg), FindDefectBadInput);
    EXPECT_EQ(refused([](FindDefectConfig& c) { c.DefectMaps = nullptr; }), FindDefectBadInput);
    EXPECT_EQ(refused([](FindDefectConfig& c) { c.DoseCount = 0; }), FindDefectBadInput);
    EXPECT_EQ(refused([](FindDefectConfig& c) { c.DoseCount = 16; }), FindDefectBadInput);
    EXPECT_EQ(refused([](FindDefectConfig& c) { c.FramesPerDose[1] = 0; }), FindDefectBadInput);
    EXPECT_EQ(refused([](FindDefectConfig& c) { c.Cfg_FindMethod = 11; }), FindDefectBadInput);
    EXPECT_EQ(refused([](FindDefectConfig& c) { c.Width = 0; }), FindDefectBadInput);
    // As many splice columns as the frame is wide would leave no pixels to search.
    EXPECT_EQ(refused([](FindDefectConfig& c) { c.SpliceLines.ColumnCount = 32; }), FindDefectBadInput);

    // Frame 6 is missing: the loader's code, and the map keeps what pass 1 found before it, with the
    // splice column put back.
    std::filesystem::remove(rig.dir.File("6.dff"));
    // Column 30 lies to the right of kHot, so taking it out does not move that pixel. Column 29 is
    // checked below to show that the fill does not spread to the neighbour.
    rig.cfg->SpliceLines.ColumnCount = 1;
    rig.cfg->SpliceLines.Columns[0] = 30;
    EXPECT_EQ(rig.Run(), FramesFileFailed);
    EXPECT_EQ(rig.At(kHot), 255);
    EXPECT_EQ(rig.At({0, 30}), 255);
    EXPECT_EQ(rig.At({0, 29}), 0);
    EXPECT_EQ(rig.cfg->StepCounts[12], 0); // no second pass
}

TEST(FindDefectPointsCore, SpliceLinesComeBackAsDefectsAndAsZeroInBothGainPlanes)
{
    CoreRig rig;
    rig.Store();
    LineSet& s = rig.cfg->SpliceLines;
    s.ColumnCount = 1;
    s.Columns[0] = 7;
    s.RowCount = 1;
    s.Rows[0] = 4;
    // Two planes prefilled with 1, so a 0 can come from the run alone. PixelCount is raised below
    // to cover both planes, as it does when a gain frame is prepared.
    std::vector<uint16_t> gain(static_cast<size_t>(rig.W) * rig.H * 2, 1);
    rig.cfg->GainWorkFrame = gain.data();
    rig.cfg->PixelCount = static_cast<int32_t>(gain.size());
    ASSERT_EQ(rig.Run(), FindDefectDone);
    const auto plane = [&](int k, int y, int x) {
        return gain[static_cast<size_t>(k) * rig.W * rig.H + y * rig.W + x];
    };
    for (int x = 0; x < rig.W; ++x) {
        EXPECT_EQ(rig.At({4, x}), 255);
        EXPECT_EQ(plane(0, 4, x), 0);
        EXPECT_EQ(plane(1, 4, x), 0);
    }
    for (int y = 0; y < rig.H; ++y) {
        EXPECT_EQ(rig.At({y, 7}), 255);
        EXPECT_EQ(plane(0, y, 7), 0);
        EXPECT_EQ(plane(1, y, 7), 0);
    }
    // The mean of the first three differences plus Base2, and the last difference plus Cfg_Base; the
    // planted pixels keep their place beside the removed lines.
    EXPECT_NEAR(plane(0, 0, 0), 14100, 60);
    // The expected 14100 is 20000 - 6000 + 100. Light and dark noise of up to 30 each can move a
    // difference by 60, which is the tolerance.
    EXPECT_NEAR(plane(1, rig.H - 1, rig.W - 1), 14100, 60);
    EXPECT_EQ(rig.At(kHot), 255);
    EXPECT_EQ(rig.At({kHot.first, kHot.second + 1}), 0);
}

TEST(FindDefectPointsCore, AOneFrameLastGroupKeepsOneGainPlane)
{
    CoreRig rig;
    rig.Store();
    rig.cfg->FramesPerDose[1] = 1; // frame 5 alone
    std::vector<uint16_t> gain(static_cast<size_t>(rig.W) * rig.H * 2, 1);
    rig.cfg->GainWorkFrame = gain.data();
    rig.cfg->PixelCount = static_cast<int32_t>(gain.size());
    ASSERT_EQ(rig.Run(), FindDefectDone);
    EXPECT_NEAR(gain[0], 14100, 60);
    EXPECT_EQ(gain[static_cast<size_t>(rig.W) * rig.H], 1); // second plane untouched
}

TEST(FindDefectPointsCore, HardCutLowEndPerMethod)
{
    // Puts one dark pixel exactly on the lower bound. Method 0 counts it as a defect and method 5
    // does not, for a bound of 100 and for 0 alike.
    for (int low : {100, 0}) {
        for (int method : {0, 5}) {
            CoreRig rig;
            rig.Store(false);
            // Dark frame 1 holds one pixel at the low value.
            CCommonTemplateFile file;
            ASSERT_EQ(file.Load(rig.Dir() + L"1.dff"), 0u);
            // Index 40 is row 1, column 8 of the 32 wide frame, in the second block, the dark one.
            reinterpret_cast<uint16_t*>(file.Blocks()[1].Data())[40] = static_cast<uint16_t>(low);
            ASSERT_EQ(file.Save(rig.Dir() + L"1.dff", false), 0u);
            rig.cfg->HardCutMin[0][0] = rig.cfg->HardCutMin[0][1] = low;
            rig.cfg->Cfg_FindMethod = method;
            ASSERT_EQ(rig.Run(), FindDefectDone);
            EXPECT_EQ(rig.cfg->StepCounts[0], method == 0 ? 1 : 0) << "low " << low << " method " << method;
        }
    }
}

TEST(FindDefectPointsCore, AnEmptyOrFullyMarkedGainAreaEndsTheRunAfterPassOne)
{
    // One area outside the 32 x 24 frame, one whose top, 10, lies below its bottom, 9, and one
    // that holds kHot alone, which pass 1 has marked. Each leaves no usable pixel for a mean gain.
    const int32_t areas[][4] = {{40, 30, 60, 50}, {0, 10, 31, 9}, {kHot.second, kHot.first, kHot.second, kHot.first}};
    for (const auto& area : areas) {
        CoreRig rig;
        rig.Store();
        std::copy(area, area + 4, rig.cfg->GainArea);
        ASSERT_EQ(rig.Run(), FindDefectDone);
        // The step counts hold twelve entries per pass, so 12 to 23 belong to pass 2.
        int pass2 = 0;
        for (int i = 12; i < 24; ++i) {
            pass2 += rig.cfg->StepCounts[i];
        }
        EXPECT_EQ(pass2, 0) << area[0];
        EXPECT_EQ(rig.At(kHot), 255);
    }
}

TEST(FindDefectPointsCore, PassTwoCorrectsWithTheGainMapAndDumpsTheFrames)
{
    CoreRig rig(8, 6);
    // The dumps are read from dftgain, a sibling of the frame directory, under the number of the
    // frame.
    const std::filesystem::path store = rig.dir.Path() / "dftframes";
    std::filesystem::create_directories(store);
    std::filesystem::create_directories(rig.dir.Path() / "dftgain");
    const std::wstring dir = store.wstring() + L"/";
    for (int n = 1; n <= 2; ++n) {
        TestFrame light(8, 6, 1200);
        TestFrame dark(8, 6, 200);
        light(2, 3) = n == 1 ? 200 : 1200; // differences 0 and 1000: gain 500
        CCommonTemplateFile file(kTypeNameDefectFrames);
        ASSERT_EQ(file.SetData(8, 6, reinterpret_cast<const uint8_t*>(light.data()), 96,
                               reinterpret_cast<const uint8_t*>(dark.data()), 96),
                  0u);
        ASSERT_EQ(file.Save(dir + std::to_wstring(n) + L".dff", false), 0u);
    }
    FindDefectConfig& c = *rig.cfg;
    c.DoseCount = 1;
    c.FramesPerDose[0] = 2;
    // A lower bound of 0 keeps the values of 200 clear of the hard cut.
    c.HardCutMin[0][0] = c.HardCutMin[0][1] = 0;
    // Columns 5 to 7 leave out the odd pixel in column 3. Over the full frame the mean would be
    // 47500 / 48, about 990, and the corrected values below would be off.
    c.GainArea[0] = 5; // mean gain 1000 from the flat part
    c.DumpGainFrames = true;
    c.Cfg_FindMethod = 0; // no pass-2 test before the second frame
    ASSERT_EQ(FindDefectPointsCore(dir.c_str(), c), FindDefectDone);
    const std::string dump = testsupport::ReadFile((rig.dir.Path() / "dftgain" / "2.raw").string());
    ASSERT_EQ(dump.size(), 96u);
    const auto* corrected = reinterpret_cast<const uint16_t*>(dump.data());
    EXPECT_EQ(corrected[2 * 8 + 3], 2100); // 1000 x 1000 / 500 + 100
    // 1000 x 1000 / 1000 + 100: a flat pixel comes out at the mean gain plus the base.
    EXPECT_EQ(corrected[0], 1100);
}

TEST(FindDefectPointsCore, ChamfersOfTheAllFramesSearchAreWrittenBack)
{
    CoreRig rig(8, 100);
    rig.Store(false);
    FindDefectConfig& c = *rig.cfg;
    c.Cfg_FindMethod = 6;
    // The configuration is output as well as input here: the run replaces the 5 with 3 and fills
    // in the four replace areas.
    c.Cfg_ChamferingLength = 5;
    for (int set = 0; set < 2; ++set) {
        c.WeakCutMin[0][set] = c.WeakCutMin[1][set] = 6.0f;
    }
    ASSERT_EQ(rig.Run(), FindDefectDone);
    EXPECT_EQ(c.Cfg_ChamferingLength, 3);
    EXPECT_EQ(c.Cfg_ChamferingReplaceAreaLeft, 3);
    EXPECT_EQ(c.Cfg_ChamferingReplaceAreaRight, 4);
    EXPECT_EQ(c.Cfg_ChamferingReplaceAreaTop, 0);
    EXPECT_EQ(c.Cfg_ChamferingReplaceAreaBottom, 3);
    // This slot holds a scaled mean instead of a count: 20000 - 6000 = 14000, times 10000. The
    // tolerance of 200000 lets the mean be off by 20.
    EXPECT_NEAR(c.StepCounts[11], 140000000, 200000); // mean gain 14000 x 10000
}

TEST(FindDefectPointsCore, GridPartsGiveTheMapOfOnePart)
{
    for (int method : {2, 5}) {
        std::vector<uint8_t> maps[2];
        std::vector<int32_t> steps[2];
        // One thread and four threads must give the same result, down to the step counts. The test
        // threads == 4 picks slot 0 or 1.
        for (int threads : {1, 4}) {
            CoreRig rig;
            rig.Store();
            FindDefectConfig& c = *rig.cfg;
            c.Cfg_FindMethod = method;
            c.Cfg_EnablePreGridPartition = true;
            c.Cfg_FindDefectMaxThreads = threads;
            // Windows of 8 x 6 make 16 in the frame instead of 4, which gives the partitioner
            // something to split. They match the sizes in host and are set before the layout is
            // made.
            for (int e : {1, 3, 5}) {
                c.GridLengthX[e] = 8;
                c.GridLengthY[e] = 6;
            }
            DefectGridHost host{rig.W, rig.H, 8, 6, 0};
            ASSERT_TRUE(LayOutGridPartitions(c, host));
            ASSERT_EQ(rig.Run(), FindDefectDone);
            maps[threads == 4] = std::vector<uint8_t>(rig.maps.begin(), rig.maps.begin() + rig.W * rig.H);
            steps[threads == 4] = std::vector<int32_t>(c.StepCounts, c.StepCounts + 24);
            EXPECT_EQ(rig.At(kHot), 255);
        }
        EXPECT_EQ(maps[0], maps[1]) << method;
        EXPECT_EQ(steps[0], steps[1]) << method;
    }
}

TEST(FindDefectPointsCore, ThirdMapFindsBadDarkRowsAndTheFilterClearsAStepBelowABrightRow)
{
    // Dark rows 5 (bright) and 6 (a step below row 4): both bad lines of the third map; with the
    // filter, row 6 is taken for the shadow of row 5 and cleared.
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> noise(-30, 30);
    // Applied on top of the flat panel, whose other dark rows lie near 6000: row 5 stands 2000
    // above them and row 6 lies 1000 below.
    const auto rows = [&](TestFrame&, TestFrame& dark) {
        for (int x = 0; x < dark.w; ++x) {
            dark(5, x) = static_cast<uint16_t>(8000 + noise(rng));
            dark(6, x) = static_cast<uint16_t>(5000 + noise(rng));
        }
    };
    std::vector<uint8_t> results[4];
    std::vector<int32_t> steps[4];
    for (bool filter : {false, true}) {
        // Methods 9 and 10 must repeat the results of 2 and 3, so 2 and 3 have to come first and
        // leave theirs in slots 0 and 1.
        for (int method : {2, 3, 9, 10}) {
            CoreRig rig;
            rng.seed(11); // the same store for every method
            rig.Store(false, rows);
            FindDefectConfig& c = *rig.cfg;
            c.Cfg_FindMethod = method;
            c.Cfg_WeakCut6RoundNum = 3;
            c.Cfg_FilterBadLinesByRound2 = filter;
            c.HardCutMin[0][0] = c.HardCutMin[0][1] = 1000;
            c.WeakCutMin[5][0] = c.WeakCutMax[5][0] = 1.0f;
            ASSERT_EQ(rig.Run(), FindDefectDone) << method;
            // Skips the three planes to reach the row flags. Both rows stay flagged with the
            // filter on: it clears row 6 in the result map, not here.
            const uint8_t* rowFlags = rig.maps.data() + static_cast<size_t>(rig.W) * rig.H * 3;
            EXPECT_TRUE(rowFlags[5] && rowFlags[6]) << method;
            EXPECT_GT(c.StepCounts[8], 0) << method;
            int row5 = 0, row6 = 0;
            for (int x = 0; x < rig.W; ++x) {
                row5 += rig.At({5, x}) != 0;
                row6 += rig.At({6, x}) != 0;
            }
            EXPECT_EQ(row5, rig.W) << method;
            EXPECT_EQ(row6, filter ? 0 : rig.W) << method << " filter " << filter;
            const int slot = (method == 2 || method == 9) ? 0 : 1;
            if (method >= 9) {
                EXPECT_EQ(std::vector<uint8_t>(rig.maps.begin(), rig.maps.begin() + rig.W * rig.H), results[slot])
                    << method;
                EXPECT_EQ(std::vector<int32_t>(c.StepCounts, c.StepCounts + 24), steps[slot]) << method;
            } else {
                results[slot].assign(rig.maps.begin(), rig.maps.begin() + rig.W * rig.H);
                steps[slot].assign(c.StepCounts, c.StepCounts + 24);
            }
        }
    }
}

TEST(FindDefectConfig, CopyFromCopiesThePartitions)
{
    CoreRig rig;
    DefectGridHost host{rig.W, rig.H, 8, 6, 0};
    // Several threads, so that the layout has more than one part. The last check of the test
    // confirms this, as copying a single part would prove little.
    rig.cfg->Cfg_FindDefectMaxThreads = 4;
    ASSERT_TRUE(LayOutGridPartitions(*rig.cfg, host));
    auto copy = std::make_unique<FindDefectConfig>();
    copy->CopyFrom(*rig.cfg);
    for (int z = 0; z < FindDefectConfig::kZoneCount; ++z) {
        const CGridPartition& a = rig.cfg->Partitions[z];
        const CGridPartition& b = copy->Partitions[z];
        EXPECT_EQ(a.Count, b.Count) << z;
        EXPECT_EQ(a.PartStarts, b.PartStarts) << z;
        EXPECT_EQ(a.Rects.size(), b.Rects.size()) << z;
        EXPECT_EQ(a.Pairs.size(), b.Pairs.size()) << z;
        if (!a.Rects.empty()) {
            EXPECT_NE(a.Rects.data(), b.Rects.data()) << z; // cells copied, not shared
        }
    }
    EXPECT_GT(copy->Partitions[0].Count, 1);
}

TEST(FindDefectPointsCore, MethodFiveQuadrantsGiveTheWholeFrameResult)
{
    // Edge windows as wide as a window keep the tiling and turn the quadrants off.
    for (bool fullField : {false, true}) {
        std::vector<uint8_t> maps[2];
        std::vector<int32_t> steps[2];
        // Edge 0 lets method 5 work by quadrants, while 16, the window width, makes it take the
        // frame as a whole; slots 0 and 1 hold the two results.
        for (int edge : {0, 16}) {
            CoreRig rig;
            rig.Store();
            FindDefectConfig& c = *rig.cfg;
            c.Cfg_FindMethod = 5;
            c.Cfg_EnableFullField = fullField;
            c.GridEdgeL[1] = c.GridEdgeL[3] = edge;
            ASSERT_EQ(rig.Run(), FindDefectDone);
            maps[edge != 0].assign(rig.maps.begin(), rig.maps.begin() + rig.W * rig.H);
            steps[edge != 0].assign(c.StepCounts, c.StepCounts + 24);
            EXPECT_EQ(rig.At(kHot), 255);
        }
        EXPECT_EQ(maps[0], maps[1]) << fullField;
        EXPECT_EQ(steps[0], steps[1]) << fullField;
    }
}

TEST(FindDefectPointsCore, AFailureBeforeTheThirdMapAddsNothingOfAStalePlane)
{
    CoreRig rig;
    rig.Store();
    // Pass 1 gets through frame 1 and stops at frame 2, so kHot is found but the third map is not
    // built.
    std::filesystem::remove(rig.dir.File("2.dff"));
    rig.cfg->Cfg_WeakCut6RoundNum = 3;
    const size_t plane = static_cast<size_t>(rig.W) * rig.H;
    // The buffer belongs to the caller and may hold old marks in its third plane. Merging that
    // plane after the failure would mark pixel 0,0 along with the rest of the frame.
    std::fill(rig.maps.begin() + 2 * plane, rig.maps.begin() + 3 * plane, 255); // left from an earlier run
    EXPECT_EQ(rig.Run(), FramesFileFailed);
    EXPECT_EQ(rig.At(kHot), 255);
    EXPECT_EQ(rig.At({0, 0}), 0);
}
