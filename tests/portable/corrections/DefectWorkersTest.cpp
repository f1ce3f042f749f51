// The defect workers on small parts: plain raster repair, recorded repairs, temporary lines, clusters.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "portable/core/PixelTypeInfo.h"
#include "portable/corrections/DoDefectData.h"
#include "portable/corrections/DoDefectDataByCluster.h"
#include "portable/corrections/DoDefectDataByMark.h"
#include "portable/corrections/DoDefectDataTemporary.h"
#include "tests/support/TestFrame.h"

namespace vexa_calib_portable {
namespace {

const PixelTypeInfo kU16(kPixelU16, 16);

DefectCorrectionParams Params(uint32_t w, uint32_t h, uint8_t percent = 100)
{
    DefectCorrectionParams p;
    p.width = w;
    p.height = h;
    p.badLinePercent = percent;
    p.doubleLineEnable = 1;
    return p;
}

// A source record over a map and (optionally) row flags, as the applier hands it over.
struct Source {
    TestMap map;
    std::vector<uint8_t> rows, columns;
    DoDefectData_Buffers record;
    Source(int w, int h) : map(w, h), rows(static_cast<size_t>(h)), columns(static_cast<size_t>(w)) {}
    const DoDefectData_Buffers* Record()
    {
        record.map = map.bytes.data();
        record.rowFlags = rows.data();
        record.columnFlagsTop = columns.data();
        return &record;
    }
};

template <class Worker>
TestFrame Repaired(const TestFrame& frame, Source& source, const DefectCorrectionParams& params)
{
    Worker worker;
    EXPECT_TRUE(worker.Init(&params, source.Record()));
    TestFrame out = frame;
    worker.Apply(out.data(), &kU16);
    return out;
}

TEST(DefectWorker, NoDefectsLeaveTheFrameUnchanged)
{
    std::mt19937 rng(3);
    TestFrame frame(12, 10);
    frame.FillRandom(rng, 0, 65535);
    Source source(12, 10);
    EXPECT_EQ(Repaired<DoDefectData>(frame, source, Params(12, 10)).pixels, frame.pixels);
    EXPECT_EQ(Repaired<DoDefectDataByMark>(frame, source, Params(12, 10)).pixels, frame.pixels);
}

TEST(DefectWorker, SingleDefectTakesTheRoundedUpMeanOfItsNeighbours)
{
    TestFrame frame(12, 10, 1000);
    frame(5, 5) = 9000;
    frame(6, 6) = 1003;
    Source source(12, 10);
    source.map.Mark(5, 5);
    EXPECT_EQ(Repaired<DoDefectData>(frame, source, Params(12, 10))(5, 5), 1001);
    EXPECT_EQ(Repaired<DoDefectDataByMark>(frame, source, Params(12, 10))(5, 5), 1001);
}

TEST(DefectWorker, PairOfBadRowsTakesThePairFormulas)
{
    TestFrame frame(12, 14, 1000);
    for (int y = 7; y < 14; ++y)
        frame.Row(y, 2000);
    frame.Row(5, 7);
    frame.Row(6, 60000);
    Source source(12, 14);
    source.map.MarkRect(5, 0, 2, 12);
    const auto params = Params(12, 14, 20); // a whole marked row is bad, two marks in a column are not
    for (const TestFrame& out :
         {Repaired<DoDefectData>(frame, source, params), Repaired<DoDefectDataByMark>(frame, source, params)}) {
        for (int x = 1; x <= 10; ++x) {
            EXPECT_EQ(out(5, x), 1300) << x;
            EXPECT_EQ(out(6, x), 1700) << x;
        }
    }
    DoDefectData worker;
    ASSERT_TRUE(worker.Init(&params, source.Record()));
    EXPECT_EQ(worker.DoubleRows(), std::vector<uint32_t>{5});
    EXPECT_TRUE(worker.DoubleColumns().empty());
}

TEST(DefectWorker, MarkedRepairEqualsThePlainOneAwayFromTheBorderColumnEnds)
{
    std::mt19937 rng(11);
    TestFrame frame(40, 30);
    frame.FillRandom(rng, 100, 16000);
    Source source(40, 30);
    std::bernoulli_distribution defect(0.08);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            if (defect(rng) && !((x == 0 || x == 39) && (y == 0 || y == 29))) {
                source.map.Mark(y, x);
            }
        }
    }
    source.map.MarkRect(0, 0, 3, 3); // the start pixel's neighbourhood and first rings
    source.map.MarkRect(3, 3, 4, 4);
    const auto params = Params(40, 30);
    const TestFrame plain = Repaired<DoDefectData>(frame, source, params);
    const TestFrame marked = Repaired<DoDefectDataByMark>(frame, source, params);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            if (!((x == 0 || x == 39) && (y == 0 || y == 29))) {
                EXPECT_EQ(marked(y, x), plain(y, x)) << y << "," << x;
            }
        }
    }
}

TEST(DefectWorker, BorderColumnEndRowsWeighTheDiagonalPixelOnceWhenMarked)
{
    TestFrame frame(8, 8, 1000);
    frame(1, 1) = 1100; // the diagonal inward pixel of (0, 0)
    Source source(8, 8);
    source.map.Mark(0, 0);
    // Plain: below 1000, diagonal twice: (1000 + 2 * 1100 + 2) / 3 = 1067; marked: (1000 + 1100 + 1) / 2.
    EXPECT_EQ(Repaired<DoDefectData>(frame, source, Params(8, 8))(0, 0), 1067);
    EXPECT_EQ(Repaired<DoDefectDataByMark>(frame, source, Params(8, 8))(0, 0), 1050);
}

TEST(DefectWorker, TinyPartsAndMarginsThatLeaveNoAreaStayInside)
{
    for (uint32_t w : {1u, 2u, 3u}) {
        for (uint32_t h : {1u, 2u, 3u}) {
            TestFrame frame(static_cast<int>(w), static_cast<int>(h), 500);
            Source source(static_cast<int>(w), static_cast<int>(h));
            source.map.MarkRect(0, 0, static_cast<int>(h), static_cast<int>(w));
            auto params = Params(w, h);
            params.chamferLength = 3;
            Repaired<DoDefectData>(frame, source, params);
            Repaired<DoDefectDataByMark>(frame, source, params);
        }
    }
    TestFrame frame(6, 6, 500);
    frame(3, 3) = 7;
    Source source(6, 6);
    source.map.Mark(3, 3);
    auto params = Params(6, 6);
    params.left = params.right = 3;
    EXPECT_EQ(Repaired<DoDefectData>(frame, source, params).pixels, frame.pixels);
}

TEST(DefectWorker, ChamferCornersOfTheMapEndAtTheRowsLastColumn)
{
    // Right margin 2, no left margin, chamfer 3, a row limit of 20 % of 12 = 2. Row 1 holds defects at
    // columns 5, 6, 10 and 11; its corners are columns 0, 1 and 10, 11, so two defects stay: a good row.
    Source source(12, 10);
    for (int x : {5, 6, 10, 11})
        source.map.Mark(1, x);
    auto params = Params(12, 10, 20);
    params.right = 2;
    params.chamferLength = 3;
    DoDefectData worker;
    ASSERT_TRUE(worker.Init(&params, source.Record()));
    const uint8_t* map = worker.GetDefectMap();
    EXPECT_EQ(worker.GetBuffers()->rowFlags[1], 0);
    EXPECT_EQ(map[1 * 12 + 5], 255);
    EXPECT_EQ(map[1 * 12 + 6], 255);
    EXPECT_EQ(map[1 * 12 + 10], 0);
    EXPECT_EQ(map[1 * 12 + 11], 0);
    EXPECT_EQ(map[1 * 12 + 9], 0);
}

TEST(DetectBadLines, PercentZeroMarksEverythingAndHundredNothing)
{
    TestMap map(10, 8);
    map.Mark(2, 3);
    std::vector<uint8_t> rows(8), columns(10);
    EXPECT_EQ(DetectBadLines(rows.data(), columns.data(), nullptr, map.bytes.data(), 10, 8, 0, false), 80u);
    TestMap other(10, 8);
    other.MarkRect(0, 0, 8, 9);
    EXPECT_EQ(DetectBadLines(rows.data(), columns.data(), nullptr, other.bytes.data(), 10, 8, 100, false), 72u);
    EXPECT_EQ(rows, std::vector<uint8_t>(8, 0));
}

TEST(DetectBadLines, DualReadoutJudgesEachHalfColumnAlone)
{
    TestMap map(6, 20);
    map.MarkRect(0, 2, 3, 1); // three defects in the top half of column 2: above half of 10 percent of 20
    std::vector<uint8_t> rows(20), top(6), bottom(6);
    DetectBadLines(rows.data(), top.data(), bottom.data(), map.bytes.data(), 6, 20, 10, true);
    EXPECT_EQ(top[2], 255);
    EXPECT_EQ(bottom[2], 0);
    EXPECT_TRUE(map.IsMarked(9, 2));
    EXPECT_FALSE(map.IsMarked(10, 2));
}

TEST(TemporaryLines, AReportedRowIsRepairedInItsFrameOnly)
{
    TestFrame frame(12, 100, 1000);
    frame.Row(10, 5);
    Source source(12, 100);
    DoDefectDataTemporary worker;
    const auto params = Params(12, 100, 5);
    ASSERT_TRUE(worker.Init(&params, source.Record()));
    const std::vector<uint32_t> rows = {10}, none;
    ASSERT_TRUE(worker.AddTemporaryLines(&rows, &none, true));
    TestFrame reported = frame;
    worker.Apply(reported.data(), &kU16);
    worker.ResetTemporaryLines();
    EXPECT_EQ(reported(10, 5), 1000);
    TestFrame next = frame;
    worker.Apply(next.data(), &kU16);
    EXPECT_EQ(next(10, 5), 5);

    const std::vector<uint32_t> outside = {100};
    EXPECT_FALSE(worker.AddTemporaryLines(&outside, &none, true));
    TestFrame after = frame;
    worker.Apply(after.data(), &kU16);
    EXPECT_EQ(after(10, 5), 5);
}

TEST(TemporaryLines, TemplatePairsTakeThePairFormulasOnlyInAFrameWithReports)
{
    // Rows 5 and 6 of the template are bad; rows 0..6 read 1000, rows 7..13 read 2000.
    TestFrame frame(12, 14, 1000);
    for (int y = 7; y < 14; ++y)
        frame.Row(y, 2000);
    Source source(12, 14);
    source.map.MarkRect(5, 0, 2, 12);
    DoDefectDataTemporary worker;
    const auto params = Params(12, 14, 20);
    ASSERT_TRUE(worker.Init(&params, source.Record()));
    EXPECT_TRUE(worker.WorkingPairs().empty());
    // Raster repair alone: row 5 from the rows above, 1000; row 6 also from row 7, walking right:
    // (6,1) = (1000 + 1000 + 3 x 2000 + 4) / 5 = 1600, (6,2) = (3 x 1000 + 1600 + 6000 + 6) / 7 = 1515,
    // (6,3) = 1503, (6,4) = 1501.
    TestFrame plain = frame;
    worker.Apply(plain.data(), &kU16);
    EXPECT_EQ(plain(5, 4), 1000);
    EXPECT_EQ(plain(6, 4), 1501);

    // A frame reporting row 5 (bad already) finds the pair and takes the pair formulas.
    const std::vector<uint32_t> rows = {5}, none;
    ASSERT_TRUE(worker.AddTemporaryLines(&rows, &none, true));
    ASSERT_EQ(worker.WorkingPairs().size(), 1u);
    TestFrame reported = frame;
    worker.Apply(reported.data(), &kU16);
    EXPECT_EQ(reported(5, 4), 1300);
    EXPECT_EQ(reported(6, 4), 1700);

    // Back to the template's state: no pairs for the next frame without reports.
    worker.ResetTemporaryLines();
    EXPECT_TRUE(worker.WorkingPairs().empty());
    TestFrame next = frame;
    worker.Apply(next.data(), &kU16);
    EXPECT_EQ(next(6, 4), 1501);
}

TEST(TemporaryLines, TheFirstFramesSeeTheMapAsLoaded)
{
    // Row 3 holds three defects of twelve: above 20 percent, so the analysis makes it a bad row.
    Source source(12, 10);
    source.map.MarkRect(3, 0, 1, 3);
    source.columns[7] = 255;
    DoDefectDataTemporary worker;
    const auto params = Params(12, 10, 20);
    ASSERT_TRUE(worker.Init(&params, source.Record()));
    ASSERT_EQ(worker.GetBuffers()->rowFlags[3], 255);
    const DoDefectData_Buffers& working = *worker.Working();
    EXPECT_EQ(working.map[3 * 12 + 2], 255);
    EXPECT_EQ(working.map[3 * 12 + 5], 0);
    EXPECT_EQ(working.rowFlags[3], 0);
    EXPECT_EQ(working.columnFlagsTop[7], 255); // the loaded flags, which the analysis clears
    EXPECT_EQ(worker.GetBuffers()->columnFlagsTop[7], 0);
    TestFrame frame(12, 10, 1000);
    frame(3, 5) = 7;
    worker.Apply(frame.data(), &kU16);
    EXPECT_EQ(frame(3, 5), 7);

    // The first reset takes the analysed map: the whole row is repaired.
    worker.ResetTemporaryLines();
    EXPECT_EQ(worker.Working()->map[3 * 12 + 5], 255);
    EXPECT_EQ(worker.Working()->columnFlagsTop[7], 0);
    worker.Apply(frame.data(), &kU16);
    EXPECT_EQ(frame(3, 5), 1000);
}

TEST(ClusterWorker, SingleDefectTakesTheMaskMean)
{
    TestFrame frame(24, 24, 1000);
    frame(10, 10) = 9000;
    frame(11, 11) = 1003;
    Source source(24, 24);
    source.map.Mark(10, 10);
    DoDefectDataByCluster worker;
    ClusterDefectParams cluster;
    cluster.windowRadius = 1;
    cluster.rangeRadius = 10;
    cluster.minSize = 5;
    cluster.maxSize = 40;
    const auto params = Params(24, 24);
    EXPECT_FALSE(worker.Init(&params, source.Record()));
    ASSERT_TRUE(worker.InitClusters(&params, source.Record(), &cluster));
    worker.Apply(frame.data(), &kU16);
    EXPECT_EQ(frame(10, 10), 1000);
    frame(10, 10) = 9000;
    const PixelTypeInfo u32(kPixelU32, 0);
    worker.Apply(frame.data(), &u32); // another pixel type is left alone
    EXPECT_EQ(frame(10, 10), 9000);
}

TEST(ClusterWorker, RadiiOutsideTheirRangeRefuseTheSetUp)
{
    Source source(24, 24);
    const auto params = Params(24, 24);
    for (auto [window, range] : {std::pair<uint32_t, uint32_t>{0, 10}, {10, 10}, {1, 0}, {0xFFFFFFFF, 10}}) {
        ClusterDefectParams cluster;
        cluster.windowRadius = window;
        cluster.rangeRadius = range;
        DoDefectDataByCluster worker;
        EXPECT_FALSE(worker.InitClusters(&params, source.Record(), &cluster)) << window << "," << range;
        EXPECT_EQ(worker.GetDefectMap(), nullptr);
    }
}

TEST(ClusterWorker, OddColumnsWithEqualRadiiLeaveOnlyTheWindowMean)
{
    // A 41-pixel column is large and elongated: pixel by pixel patch matching. With R = W no candidate
    // column lies at an odd offset, so every pixel takes the mean of its window's usable pixels.
    TestFrame frame(60, 60);
    frame.Fill([](int y, int x) { return 1000 + 3 * x + 7 * y; });
    Source source(60, 60);
    source.map.MarkRect(5, 30, 41, 1);
    ClusterDefectParams cluster;
    cluster.windowRadius = 2;
    cluster.rangeRadius = 2;
    cluster.minSize = 5;
    cluster.maxSize = 40;
    cluster.oddColumnsOnly = 1;
    DoDefectDataByCluster worker;
    const auto params = Params(60, 60);
    ASSERT_TRUE(worker.InitClusters(&params, source.Record(), &cluster));
    TestFrame out = frame;
    worker.Apply(out.data(), &kU16);
    // (10, 30): the window's usable pixels are columns 28, 29, 31, 32 of rows 8..12, and the repaired
    // pixels above it; its mean lies within the ramp's spread.
    EXPECT_NEAR(out(10, 30), frame(10, 30), 10);
    EXPECT_NE(out(10, 30), 0);
}

} // namespace
} // namespace vexa_calib_portable
