// The roads of ApplyDefect: the library, defect method 0 (map and lines), the cluster repairs of
// methods 1 and 2 with their once-per-load grouping, line repair and line matching.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "algolib/PhysicalLibrary.h"
#include "engine/methods/CCalibrationMethods.h"
#include "engine/defect/ClusterDefect.h"
#include "engine/defect/DefectClusterAnalyser.h"
#include "PortableRecords.h"
#include "tests/engine/methods/DefectDriverRig.h"
#include "tests/engine/methods/RecordingMatcher.h"

using defect::CClusterDefect;
using defect_rig::MaxError;
using defect_rig::Rig;
using defect_rig::Smooth;
using defect_rig::Truth;

namespace {

constexpr uint16_t kHot = 60000;

// Library that says it is loaded and records the defect calls.
class FakeLibrary : public vexa_calib_portable::PhysicalLibrary {
public:
    // Calls are kept as text in the order they arrive, so one comparison covers which calls were
    // made, their order and their arguments. DefectCorrectionUninit() is left out of the list, so
    // a release does not disturb it.
    std::vector<std::string> calls;
    int aecResult = 0;
    int doResult = 0;
    int aedResult = 0;
    uint32_t aedWidth = 0;

    bool IsLoaded() const override { return true; }
    int DefectCorrectionUninit() override { return 0; }
    int DefectCorrectionUpdateAecInfo(const std::string& text) override
    {
        calls.push_back("aec " + text);
        return aecResult;
    }
    // The frame pointer is ignored here and in the next method. Whatever changes in a frame during
    // a library test was therefore done by the engine itself.
    int DefectCorrectionDo(u16*, int line, int status) override
    {
        calls.push_back("do " + std::to_string(line) + " " + std::to_string(status));
        return doResult;
    }
    int DoAecAedCorrection(const vexa_calib_portable::AlgoParams& params, u16*, const std::string& text, int line,
                           int status) override
    {
        aedWidth = params.width;
        calls.push_back("aed " + text + " " + std::to_string(line) + " " + std::to_string(status));
        return aedResult;
    }
};

// All other fields keep their defaults, which leave points, lines and refresh off and the exposure
// line and status at -1. The request only points to the frame, so the frame must outlive it.
DefectApplyRequest Request(TestFrame& f)
{
    DefectApplyRequest q;
    q.Frame = f.data();
    return q;
}

// Frame of smooth content with the template's defects (map bytes) set to kHot.
TestFrame Damaged(Rig& rig)
{
    TestFrame f = Smooth(rig.w, rig.h);
    const DefectCorrectionData& d = rig.Data();
    for (size_t i = 0; i < d.TemplateMap.size(); ++i)
        if (d.TemplateMap[i] != 0)
            f.pixels[i] = kHot;
    return f;
}

// ---- Library road ------------------------------------------------------------------------------

struct LibraryRig {
    FakeLibrary library; // outlives the methods object, which releases through it
    Rig rig{24, 20};

    LibraryRig()
    {
        rig->Library = &library;
        rig->Config_->Defect.EnableDoDefectByLibrary = true;
        rig.Data().TemplateRowFlags[9] = 255;
        rig.Commit();
    }
};

TEST(ApplyDefectLibraryTest, OnlyLinesAskedRunsOnlyTheEngineLineRepair)
{
    LibraryRig l;
    TestFrame f = Smooth(24, 20);
    f.Row(9, kHot);
    f.Row(3, kHot);
    DefectApplyRequest q = Request(f);
    q.DoLines = 1;
    q.Refresh = 1;
    const std::vector<uint32_t> aec = {3};
    q.AecLines = &aec;

    EXPECT_EQ(l.rig->ApplyDefect(&q), 0);

    // The template row and the AEC row are repaired by the line kernel.
    EXPECT_TRUE(l.library.calls.empty());
    EXPECT_LE(MaxError(f), 12);
    l.rig.ExpectRestored();
}

TEST(ApplyDefectLibraryTest, LibraryCorrectsThenTheEngineRepairsLines)
{
    LibraryRig l;
    TestFrame f = Smooth(24, 20);
    f.Row(9, kHot);
    DefectApplyRequest q = Request(f);
    q.DoPoints = 1;
    q.DoLines = 1;
    q.Refresh = 1;
    q.ExposureLine = 3;
    q.ExposureStatus = 4;
    // 300 is beyond the 20 rows of the frame and still appears in the text for the library: the
    // list is joined with commas without dropping lines.
    const std::vector<uint32_t> aec = {5, 17, 300};
    q.AecLines = &aec;

    EXPECT_EQ(l.rig->ApplyDefect(&q), 0);

    EXPECT_EQ(l.library.calls, (std::vector<std::string>{"aec 5,17,300", "do 3 4", "aed 5,17,300 3 4"}));
    EXPECT_EQ(l.library.aedWidth, 24u);
    EXPECT_LE(std::abs(f(9, 10) - Truth(9, 10)), 12);
}

TEST(ApplyDefectLibraryTest, AecCorrectionOnlyWithLinesOrAnExposure)
{
    LibraryRig l;
    TestFrame f = Smooth(24, 20);
    DefectApplyRequest q = Request(f);
    q.DoPoints = 1;
    q.Refresh = 1; // no AEC text: no AEC update
    EXPECT_EQ(l.rig->ApplyDefect(&q), 0);
    q.ExposureLine = 3; // status still -1
    // A line without a status reaches the library in the main call, but the AEC/AED call stays
    // out: with no AEC lines, an exposure line alone is not enough to start it.
    EXPECT_EQ(l.rig->ApplyDefect(&q), 0);
    EXPECT_EQ(l.library.calls, (std::vector<std::string>{"do -1 -1", "do 3 -1"}));
}

TEST(ApplyDefectLibraryTest, LibraryCodesAreTranslated)
{
    struct Case {
        int aec, doIt, aed, expected;
    };
    // In each case one step fails and the others return 0, so the result can be traced to that
    // step: 2 from the AEC update becomes 5, 51 from the main call becomes 7 and 10 from the
    // AEC/AED call becomes 14.
    for (const Case c : {Case{2, 0, 0, 5}, Case{0, 51, 0, 7}, Case{0, 0, 10, 14}}) {
        LibraryRig l;
        l.library.aecResult = c.aec;
        l.library.doResult = c.doIt;
        l.library.aedResult = c.aed;
        TestFrame f = Smooth(24, 20);
        DefectApplyRequest q = Request(f);
        q.UseLineMatching = 1;
        q.Refresh = 1;
        const std::vector<uint32_t> aec = {1};
        q.AecLines = &aec;
        EXPECT_EQ(l.rig->ApplyDefect(&q), c.expected);
    }
}

TEST(ApplyDefectLibraryTest, NoRequestOrFrame)
{
    LibraryRig l;
    DefectApplyRequest q;
    EXPECT_EQ(l.rig->ApplyDefect(nullptr), ErrInvalidArgument);
    EXPECT_EQ(l.rig->ApplyDefect(&q), ErrInvalidArgument);
    EXPECT_TRUE(l.library.calls.empty());
}

TEST(FillLibraryParamsTest, RecordFromTheObjectAndTheDetector)
{
    Rig rig(24, 20);
    vexa_calib_portable::FpdParams fpd;
    fpd.texts[0] = "/work/";
    fpd.values[0] = 51;
    fpd.values[1] = 2;
    fpd.values[2] = 9;
    fpd.values[7] = 4;
    fpd.values[11] = 300;
    fpd.values[16] = 6;
    rig->Fpd = &fpd;
    rig->ImageRect_.FullWidth = 100;
    rig->ImageRect_.FullHeight = 80;
    // Wider than the 16 bits that reach the record: only the low ones are kept, so 0x12345 arrives
    // as 0x2345.
    rig->ClipValue = 0x12345;
    rig->Config_->Base = 250;

    // The record is packed: fields are read as values (unary plus), never bound by reference.
    vexa_calib_portable::AlgoParams p{};
    rig->FillLibraryParams(&p);
    EXPECT_STREQ(p.workDirectory, "/work/");
    EXPECT_EQ(+p.extraText, nullptr);
    EXPECT_EQ(+p.width, 24u);
    EXPECT_EQ(+p.height, 20u);
    EXPECT_EQ(+p.fixedOne, 1u);
    EXPECT_EQ(+p.productNo, 51u);
    EXPECT_EQ(+p.subProductNo, 2u);
    EXPECT_EQ(+p.fpdValue2Set, 1);
    EXPECT_EQ(+p.offsetBase, 250);
    EXPECT_EQ(+p.rectBeginX, 0);
    EXPECT_EQ(+p.rectBeginY, 0);
    // The rectangle's end is the last pixel inside it, 100 - 1 and 80 - 1. It comes from the
    // detector's full size, while width and height above are those of the object, 24 by 20.
    EXPECT_EQ(+p.rectEndX, 99);
    EXPECT_EQ(+p.rectEndY, 79);
    EXPECT_EQ(+p.fpdValue16, 6u);
    EXPECT_EQ(+p.pga, 4u);
    EXPECT_EQ(+p.sequenceIntervalTime, 300u);
    EXPECT_EQ(+p.clipValue, 0x2345);

    // A key area counts from the centre of the full frame.
    rig->Config_->KeyAreas.GainKeyArea = KeyArea{-10, -5, 10, 5};
    rig->FillLibraryParams(&p);
    // The centre of 100 by 80 is (50, 40), so x runs from 50 - 10 = 40 to 50 + 10 = 60 and y from
    // 40 - 5 = 35 to 40 + 5 = 45. Here the end is not reduced by one.
    EXPECT_EQ(+p.rectBeginX, 40);
    EXPECT_EQ(+p.rectBeginY, 35);
    EXPECT_EQ(+p.rectEndX, 60);
    EXPECT_EQ(+p.rectEndY, 45);
}

// ---- Defect method 0 ---------------------------------------------------------------------------

struct MapRig : Rig {
    MapRig() : Rig(24, 20)
    {
        Pixel(5, 5);
        Pixel(14, 17);
        BadRow(9);
        Commit();
    }
};

TEST(ApplyDefectMapTest, RefreshWithoutPointsRepairsOnlyTheLines)
{
    MapRig rig;
    TestFrame f = Damaged(rig);
    DefectApplyRequest q = Request(f);
    q.Refresh = 1;

    EXPECT_EQ(rig->ApplyDefect(&q), 0);

    // Points were not asked for: they keep their values; the flagged row is repaired.
    EXPECT_EQ(f(5, 5), kHot);
    EXPECT_EQ(f(14, 17), kHot);
    f(5, 5) = Truth(5, 5);
    f(14, 17) = Truth(14, 17);
    EXPECT_LE(MaxError(f), 8);
    rig.ExpectRestored();

    // The next frame corrects as on a fresh object.
    MapRig fresh;
    // Both objects get the same input. rig has already corrected one frame and fresh none, so
    // equal pixels show that the first call left nothing behind that changes the second.
    TestFrame a = Damaged(rig);
    TestFrame b = a;
    DefectApplyRequest qa = Request(a);
    qa.DoPoints = 1;
    DefectApplyRequest qb = Request(b);
    qb.DoPoints = 1;
    EXPECT_EQ(rig->ApplyDefect(&qa), 0);
    EXPECT_EQ(fresh->ApplyDefect(&qb), 0);
    EXPECT_EQ(a.pixels, b.pixels);
}

TEST(ApplyDefectMapTest, RefreshWithoutDataMakesAndFreesDataForTheCall)
{
    CCalibrationMethods m(nullptr);
    m.Width = 24;
    m.Height = 20;
    m.BitDepth = 16;
    m.RowPeriod = 10;
    m.FirstRowPeriod = 0;
    // Exposure line 3 with status 4 (rows 3 and 13) and AEC row 7: all hot, repaired with data
    // made for the call.
    TestFrame f = Smooth(24, 20);
    for (const int y : {3, 7, 13})
        f.Row(y, kHot);
    const std::vector<uint32_t> aec = {7};
    DefectApplyRequest q = Request(f);
    q.Refresh = 1;
    q.DoLines = 1;
    q.ExposureLine = 3;
    q.ExposureStatus = 4;
    q.AecLines = &aec;

    EXPECT_EQ(m.ApplyDefect(&q), 0);
    EXPECT_LE(MaxError(f), 12);
    EXPECT_EQ(m.Defect, nullptr);
}

TEST(ApplyDefectMapTest, AecRowsAndColumnsAreRepairedAndOutOfRangeOnesSkipped)
{
    for (const int32_t mode : {0, 3}) {
        MapRig rig;
        rig->OrientationMode = mode;
        TestFrame f = Damaged(rig);
        const bool columns = mode == 3;
        if (columns)
            f.Column(11, kHot);
        else
            f.Row(4, kHot);
        DefectApplyRequest q = Request(f);
        q.DoPoints = 1;
        // 24 is out of range in both directions; 20 is past the last row but still a valid column,
        // so with mode 3 it is one more column to repair. 0xFFFFFFFF would turn into -1 if it were
        // converted to a signed 32-bit index.
        const std::vector<uint32_t> aec = {columns ? 11u : 4u, 20, 24, 100000, 0xFFFFFFFFu};
        q.AecLines = &aec;

        EXPECT_EQ(rig->ApplyDefect(&q), 0) << mode;

        EXPECT_LE(MaxError(f), 12) << mode;
        rig.ExpectRestored();
    }
}

TEST(ApplyDefectMapTest, DifferentAecLinesFrameAfterFrame)
{
    auto correct = [](Rig& rig, uint32_t line) {
        TestFrame f(24, 20);
        // The added pattern makes pixels differ from their neighbours, so a row that is repaired
        // without need changes visibly. On plain smooth content a leftover mark could go
        // unnoticed.
        f.Fill([](int y, int x) { return Truth(y, x) + (x * 7 + y * 13) % 50; });
        DefectApplyRequest q = Request(f);
        q.DoPoints = 1;
        q.DoLines = 1;
        q.Refresh = 1;
        q.ExposureLine = 2;
        q.ExposureStatus = 4;
        const std::vector<uint32_t> aec = {line};
        q.AecLines = &aec;
        EXPECT_EQ(rig->ApplyDefect(&q), 0);
        return f;
    };
    MapRig used;
    used->RowPeriod = 8;
    used->FirstRowPeriod = 0;
    correct(used, 4);
    const TestFrame second = correct(used, 15);

    MapRig fresh;
    fresh->RowPeriod = 8;
    fresh->FirstRowPeriod = 0;
    EXPECT_EQ(correct(fresh, 15).pixels, second.pixels);
    used.ExpectRestored();
}

// ---- Cluster repairs ---------------------------------------------------------------------------

struct ClusterRig : Rig {
    // Holds a single pixel, a 3 by 3 block and a pair side by side, 12 bad pixels in three groups,
    // and no bad line. SetUpDefectClusters() comes last, when the pixels are in the template, and
    // it needs the method set first: 1 makes the analyser, 2 the classifier.
    explicit ClusterRig(int32_t method) : Rig(48, 40)
    {
        m->DefectMethod = method;
        m->RowPeriod = 16;
        m->FirstRowPeriod = 0;
        DefectConfig& c = m->Config_->Defect;
        c.ClusterDftWndRadius = -1;
        c.ClusterDftRangeRadius = -1;
        c.ClusterDftMinSize = -1;
        c.ClusterDftMaxSize = -1;
        Pixel(5, 6);
        for (int y = 20; y < 23; ++y)
            for (int x = 30; x < 33; ++x)
                Pixel(y, x);
        Pixel(33, 12);
        Pixel(33, 13);
        Commit();
        EXPECT_TRUE(m->SetUpDefectClusters());
    }
};

TEST(ApplyDefectClusterTest, AnalyserAndClassifierRepairClustersCloseToTheTruth)
{
    for (const int32_t method : {1, 2}) {
        ClusterRig rig(method);
        EXPECT_EQ(method == 1, rig->ClusterAnalyser != nullptr);
        EXPECT_EQ(method == 2, rig->ClusterClassifier != nullptr);
        TestFrame f = Damaged(rig);
        DefectApplyRequest q = Request(f);
        q.DoPoints = 1;
        q.DoLines = 1; // the template has no lines

        EXPECT_EQ(rig->ApplyDefect(&q), 0) << method;

        EXPECT_LE(MaxError(f), 40) << method;
        rig.ExpectRestored();
    }
}

TEST(ApplyDefectClusterTest, FrameLinesRegroupOnlyOnRefreshAndKeepTheTemplateGrouping)
{
    ClusterRig rig(2);
    // The rig owns this object. The plain pointer is kept to check later that the classifier made
    // from the template is still the same one, neither replaced nor regrouped.
    CClusterDefect* loaded = rig->ClusterClassifier.get();
    const size_t loadedClusters = loaded->Clusters().size();

    // Exposure line 4 with period 16: rows 4, 20, 36.
    auto frameWithLines = [&] {
        TestFrame f = Damaged(rig);
        for (const int y : {4, 20, 36})
            f.Row(y, kHot);
        return f;
    };
    TestFrame f = frameWithLines();
    DefectApplyRequest q = Request(f);
    q.DoPoints = 1;
    q.Refresh = 1;
    q.ExposureLine = 4;
    q.ExposureStatus = 4;
    EXPECT_EQ(rig->ApplyDefect(&q), 0);
    EXPECT_LE(MaxError(f), 12);
    ASSERT_NE(rig.Data().MarkedClusters, nullptr);
    // The frame's lines go into a second classifier in the defect data, which is used in place of
    // the loaded one. The loaded one keeps its cluster count, so it can be taken up again without
    // grouping anew.
    EXPECT_EQ(rig->ActiveClusterClassifier(), rig.Data().MarkedClusters.get());
    EXPECT_EQ(rig->ClusterClassifier.get(), loaded);
    EXPECT_EQ(loaded->Clusters().size(), loadedClusters);
    rig.ExpectRestored();

    // Same exposure state, no refresh: the grouping with the lines stays in force.
    TestFrame g = frameWithLines();
    // This request names no exposure line. The rows are repaired only because the marked grouping
    // of the call before is still active.
    DefectApplyRequest same = Request(g);
    same.DoPoints = 1;
    EXPECT_EQ(rig->ApplyDefect(&same), 0);
    EXPECT_LE(MaxError(g), 12);

    // A refresh without lines goes back to the template's grouping.
    TestFrame h = Damaged(rig);
    // A value that survives only if row 4 is no longer marked; a repair would replace it with one
    // made from its neighbours.
    h.Row(4, 1234);
    DefectApplyRequest none = Request(h);
    none.DoPoints = 1;
    none.Refresh = 1;
    EXPECT_EQ(rig->ApplyDefect(&none), 0);
    EXPECT_EQ(rig.Data().MarkedClusters, nullptr);
    EXPECT_EQ(rig->ActiveClusterClassifier(), loaded);
    EXPECT_EQ(h(4, 10), 1234);
}

TEST(ApplyDefectClusterTest, DifferentFrameLinesFrameAfterFrameMatchAFreshObject)
{
    auto correct = [](ClusterRig& rig, int32_t line, uint32_t aecLine) {
        TestFrame f(48, 40);
        f.Fill([](int y, int x) { return Truth(y, x) + (x * 7 + y * 13) % 50; });
        DefectApplyRequest q = Request(f);
        q.DoPoints = 1;
        q.Refresh = 1;
        q.ExposureLine = line;
        q.ExposureStatus = 4;
        // 40 is the first row past the end. The exposure line repeats every 16 rows: 4 gives 4, 20
        // and 36, and 7 gives 7, 23 and 39, the last row.
        const std::vector<uint32_t> aec = {aecLine, 40, 0xFFFFFFFFu};
        q.AecLines = &aec;
        EXPECT_EQ(rig->ApplyDefect(&q), 0);
        return f;
    };
    ClusterRig used(2);
    correct(used, 4, 10);
    const TestFrame second = correct(used, 7, 27);
    ClusterRig fresh(2);
    EXPECT_EQ(correct(fresh, 7, 27).pixels, second.pixels);
}

TEST(ApplyDefectClusterTest, WithoutRefreshAndLinesTheLineDetectorRuns)
{
    ClusterRig rig(2);
    rig.BadRow(25);
    rig.Commit();
    rig->Config_->Defect.ExtraLineDftMaxDelta = 77;
    defect_rig::RecordingMatcher* matcher = defect_rig::InstallRecordingMatcher(*rig);
    TestFrame f = Damaged(rig);
    DefectApplyRequest q = Request(f);
    q.MarkTemplateLines = 1;
    q.ExposureLine = 3;
    q.ExposureStatus = 4;
    const std::vector<uint32_t> aec = {8, 0xFFFFFFFFu};
    q.AecLines = &aec;

    EXPECT_EQ(rig->ApplyDefect(&q), 0);

    // Exposure rows 3, 19, 35; AEC row 8; template row 25 (points not asked, template lines asked).
    EXPECT_EQ(matcher->clears, 1);
    // The order is exposure rows, AEC rows, template rows. 0xFFFFFFFF is no row of the frame and
    // does not appear.
    EXPECT_EQ(matcher->Rows(), (std::vector<int32_t>{3, 19, 35, 8, 25}));
    EXPECT_EQ(matcher->runs, 1);
    EXPECT_EQ(matcher->lastDelta, 77);

    // With points asked the template's lines are not handed over; with a refresh of the
    // classifier nothing after the cluster repair runs.
    q.DoPoints = 1;
    EXPECT_EQ(rig->ApplyDefect(&q), 0);
    EXPECT_EQ(matcher->Rows(), (std::vector<int32_t>{3, 19, 35, 8}));
    q.Refresh = 1;
    EXPECT_EQ(rig->ApplyDefect(&q), 0);
    // Still 2 after three calls: the refreshing call regrouped with the lines and did not reach
    // the line matching.
    EXPECT_EQ(matcher->runs, 2);
}

TEST(ApplyDefectClusterTest, TemporaryLineDetectorRepairsTheExposureRows)
{
    ClusterRig rig(2);
    rig->ClusterClassifier.reset(); // no cluster repair: only the line matching
    rig->Config_->Defect.ExtraLineDftWndRadius = -1;
    rig->Config_->Defect.ExtraLineDftRangeRadius = -1;
    TestFrame f = Smooth(48, 40);
    for (const int y : {5, 21, 37})
        f.Row(y, kHot);
    const int before = MaxError(f);
    DefectApplyRequest q = Request(f);
    q.ExposureLine = 5;
    q.ExposureStatus = 4;
    const std::vector<uint32_t> aec = {1000000};
    q.AecLines = &aec;

    EXPECT_EQ(rig->ApplyDefect(&q), 0);

    EXPECT_LT(MaxError(f), before / 100);
    EXPECT_EQ(rig->LineDetector, nullptr);
}

TEST(ApplyDefectClusterTest, TemporaryLineDetectorThatCannotBeSetUp)
{
    Rig rig(2, 2);
    rig->DefectMethod = 2;
    rig.Commit();
    TestFrame f = Smooth(2, 2);
    DefectApplyRequest q = Request(f);
    // The request names no lines, yet the call still tries to set up a detector, and the failure
    // to do so for this 2 by 2 frame becomes the return value.
    EXPECT_EQ(rig->ApplyDefect(&q), ErrPortableOther);
}

TEST(ApplyDefectClusterTest, LineRepairDoesNotCarryLinesToTheNextFrame)
{
    ClusterRig rig(2);
    rig.Data().TemplateRowFlags[25] = 255;
    rig.Commit();
    TestFrame f = Smooth(48, 40);
    // Rows 3, 19 and 35 come from the exposure line, 8 from the AEC list and 25 from the template,
    // so all three sources must be repaired for the error limit to hold.
    for (const int y : {3, 19, 35, 8, 25})
        f.Row(y, kHot);
    DefectApplyRequest q = Request(f);
    q.DoLines = 1;
    q.ExposureLine = 3;
    q.ExposureStatus = 4;
    const std::vector<uint32_t> aec = {8, 40, 0xFFFFFFFFu};
    q.AecLines = &aec;

    EXPECT_EQ(rig->ApplyDefect(&q), 0);

    EXPECT_LE(MaxError(f), 12);
    rig.ExpectRestored();

    // The engine then switches to defect method 0: the next frame is corrected as on a fresh
    // object (no row of the frame before is repaired again).
    auto next = [](Rig& r) {
        TestFrame g(48, 40);
        g.Fill([](int y, int x) { return Truth(y, x) + (x * 7 + y * 13) % 50; });
        EXPECT_EQ(r->CorrectDefects(g.data(), 5, 4, true, true, false), 0);
        return g;
    };
    rig->DefectMethod = 0;
    rig->ClusterClassifier.reset();
    // Built as a cluster rig and then switched in the same way, so that both objects have the same
    // template and differ only in the frame that rig has already corrected.
    ClusterRig fresh(2);
    fresh->DefectMethod = 0;
    fresh->ClusterClassifier.reset();
    fresh.Data().TemplateRowFlags[25] = 255;
    fresh.Commit();
    EXPECT_EQ(next(rig).pixels, next(fresh).pixels);
}

TEST(ApplyDefectClusterTest, SetUpFailsWithoutDataAndLineDetectorFollowsTheKey)
{
    CCalibrationMethods m(nullptr);
    m.Width = 16;
    m.Height = 16;
    m.DefectMethod = 2;
    // Method 2 has to group the template's bad pixels and this object has no defect data; method 0
    // uses no clusters, so it succeeds without any.
    EXPECT_FALSE(m.SetUpDefectClusters());
    m.DefectMethod = 0;
    EXPECT_TRUE(m.SetUpDefectClusters());

    EXPECT_TRUE(m.SetUpLineDetector());
    // Success does not mean that a detector exists: with the default method setting none is made,
    // so code that uses the pointer has to check it.
    EXPECT_EQ(m.LineDetector, nullptr);
    m.Config_->Defect.ExtraLineDftMethod = 1;
    m.Config_->Defect.ExtraLineDftWndRadius = -1;
    m.Config_->Defect.ExtraLineDftRangeRadius = -1;
    EXPECT_TRUE(m.SetUpLineDetector());
    EXPECT_NE(m.LineDetector, nullptr);
}

} // namespace
