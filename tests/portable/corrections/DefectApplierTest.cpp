// The defect applier from template files laid out byte by byte: checks, merging, the choice of worker,
// and the lines a free-sync frame reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "portable/core/PortableImageInfo.h"
#include "portable/core/PortableResult.h"
#include "portable/corrections/DoDefectDataByCluster.h"
#include "portable/corrections/DoDefectDataTemporary.h"
#include "portable/corrections/SplitLines.h"
#include "portable/corrections/TemplateApplyingOfDefect.h"
#include "tests/portable/ApplierRig.h"
#include "tests/support/TemplateFixtures.h"
#include "tests/support/TestFrame.h"

namespace appliertest {
namespace {

using templatetest::Bytes;
using templatetest::DefectTemplate;

struct DefectFixture : ::testing::Test {
    // The part is 24 wide and 20 high. Maps and frames are built as (width, height) but addressed
    // as (row, column), so Mark(8, 9) is byte 8 * 24 + 9 = 201.
    ApplierRig rig{24, 20};
    Bytes Map(const TestMap& m) { return Bytes(m.bytes.begin(), m.bytes.end()); }
    // The template is written in the part's size and as already merged unless a test asks
    // otherwise. A nonzero mapBytes changes the length of the map block while the header keeps its
    // width and height, which makes a damaged file. An empty path means the main defect template,
    // so a second call replaces the first file.
    void Write(const TestMap& map, uint8_t merged = 1, uint16_t product = kProduct, uint8_t dual = 0,
               size_t mapBytes = 0, const std::string& path = "")
    {
        Bytes bytes = Map(map);
        if (mapBytes != 0)
            bytes.resize(mapBytes);
        DefectTemplate(product, static_cast<uint16_t>(map.w), static_cast<uint16_t>(map.h), dual, merged, bytes,
                       Bytes(static_cast<size_t>(map.h)), Bytes(static_cast<size_t>(map.w)),
                       Bytes(static_cast<size_t>(map.w)))
            .Write(path.empty() ? rig.DefectPath(kTemplateDefect) : path);
    }
    // The arguments are built anew from the rig at each call, so a test changes the rig's settings
    // first and loads afterwards.
    uint32_t Load(TemplateApplyingOfDefect& applier)
    {
        const auto args = rig.Args(kTemplateDefect);
        return applier.Load(&args);
    }
};

TEST_F(DefectFixture, SingleDefectIsRepairedFromItsNeighbours)
{
    TestMap map(24, 20);
    map.Mark(8, 9);
    Write(map);
    TemplateApplyingOfDefect applier;
    ASSERT_EQ(Load(applier), kPortableOk);
    TestFrame frame(24, 20, 1000);
    frame(8, 9) = 7;
    frame(9, 10) = 1003;
    const ApplyTemplateArgs none;
    ASSERT_EQ(applier.Apply(frame.data(), &none), kPortableOk);
    // Seven neighbours read 1000 and one reads 1003, a mean of 1000.375 that is rounded up to
    // 1001. The defect's own value 7 must not enter it.
    EXPECT_EQ(frame(8, 9), 1001);
    EXPECT_STREQ(applier.Worker(0)->GetName(), "DoDefectDataByMark");
    EXPECT_EQ(applier.GetTemplatePath(0), rig.DefectPath(kTemplateDefect));
    EXPECT_EQ(applier.GetTemplatePath(1), "");
    ApplyTemplateArgs second;
    // Only part 0 was loaded. Another part has an empty path and is refused with a code, not
    // treated as a part without defects.
    second.partIndex = 1;
    EXPECT_EQ(applier.Apply(frame.data(), &second), kPortableTemplateMissing);
}

TEST_F(DefectFixture, RefusalsGiveTheirCodes)
{
    TestMap map(24, 20);
    TemplateApplyingOfDefect applier;
    // No file has been written yet. Each later step replaces the file with one that has a single
    // fault, so each code can be traced to its cause.
    EXPECT_EQ(Load(applier), kPortableTemplateMissing);
    Write(map, 1, kProduct + 1);
    EXPECT_EQ(Load(applier), kPortableFileMismatch);
    Write(map, 1, kProduct, 1);
    EXPECT_EQ(Load(applier), kPortableFileMismatch);
    Write(TestMap(24, 19));
    EXPECT_EQ(Load(applier), kPortableFileMismatch);
    Write(map, 1, kProduct, 0, 24 * 20 - 1); // block 0 one byte short
    EXPECT_EQ(Load(applier), kPortableFileMismatch);
    uint16_t frame[24 * 20] = {};
    const ApplyTemplateArgs none;
    // The failed loads leave no worker behind, so applying reports a missing template and does not
    // touch the frame with leftovers.
    EXPECT_EQ(applier.Apply(frame, &none), kPortableTemplateMissing);
    // Method 2 selects the cluster worker, whose set-up refuses a radius outside its range; -1 is
    // such a radius. The file itself is good this time, so the code comes from the refused set-up
    // and not from the template checks.
    rig.SetIni("[defect]\nCfg_DefectMethod=2\nCfg_ClusterDftWndRadius=-1\n");
    Write(map);
    EXPECT_EQ(Load(applier), kPortableOutOfResources);
}

TEST_F(DefectFixture, FactoryAndUserMapsAreMergedUnlessTheTemplateCarriesThem)
{
    TestMap own(24, 20), factory(24, 20), user(24, 20), wrong(24, 19);
    factory.Mark(4, 4);
    user.Mark(6, 6);
    wrong.Mark(8, 8);
    // The second argument of DefectPath selects the additional maps: 1 is the factory's and 2 the
    // user's. Both have the part's size, so only the merged flag decides whether they are used.
    Write(factory, 1, kProduct, 0, 0, rig.DefectPath(kTemplateDefect, 1));
    Write(user, 1, kProduct, 0, 0, rig.DefectPath(kTemplateDefect, 2));
    for (uint8_t merged : {0, 1}) {
        Write(own, merged);
        TemplateApplyingOfDefect applier;
        ASSERT_EQ(Load(applier), kPortableOk);
        const uint8_t* m = applier.Worker(0)->GetDefectMap();
        // With merged at 0 the marks of both files must appear in the worker's map, at bytes 100
        // and 150. With merged at 1 the template is taken as complete and neither file
        // contributes.
        EXPECT_EQ(m[4 * 24 + 4] != 0, merged == 0);
        EXPECT_EQ(m[6 * 24 + 6] != 0, merged == 0);
    }
    // This replaces the user file by one of 19 rows. The load still succeeds, and the factory mark
    // at byte 100 is kept: a map that does not fit is left out alone, unlike a main template of
    // the wrong size, which is refused.
    Write(wrong, 1, kProduct, 0, 0, rig.DefectPath(kTemplateDefect, 2)); // another size: skipped
    Write(own, 0);
    TemplateApplyingOfDefect applier;
    ASSERT_EQ(Load(applier), kPortableOk);
    EXPECT_EQ(applier.Worker(0)->GetDefectMap()[8 * 24 + 8], 0);
    EXPECT_NE(applier.Worker(0)->GetDefectMap()[4 * 24 + 4], 0);
}

TEST_F(DefectFixture, WorkerFollowsTheMethodTheTriggerAndTheTableSize)
{
    TestMap map(24, 20);
    map.Mark(8, 9);
    Write(map);
    struct Case {
        const char* ini;
        uint32_t trigger;
        const char* name;
    } cases[] = {
        {"", 0, "DoDefectDataByMark"},
        {"[defect]\nCfg_EnableMarkDefectReferences=0\n", 0, "DoDefectData"},
        {"[defect]\nCfg_DefectMethod=1\n", 5, "DoDefectDataTemporary"},
        {"[defect]\nCfg_DefectMethod=2\n", 5, "DoDefectDataByCluster"},
        {"[defect]\nCfg_DefectMethod=-1\n", 0, "DoDefectDataByCluster"},
        {"[defect]\nCfg_DefectMethod=1026\n", 0, "DoDefectDataByCluster"},
        {"[defect]\nCfg_DefectMethod_dynamic=3\n", 0, "DoDefectDataByMark"}, // not in a dynamic mode
    };
    for (const Case& c : cases) {
        rig.SetIni(c.ini);
        // The worker is chosen during Load, so the trigger mode has to be in place before it.
        rig.fpd.values[FpdParams::kTriggerMode] = c.trigger;
        TemplateApplyingOfDefect applier;
        ASSERT_EQ(Load(applier), kPortableOk) << c.ini;
        EXPECT_STREQ(applier.Worker(0)->GetName(), c.name) << c.ini;
    }
    rig.fpd.values[FpdParams::kTriggerMode] = 0;
    // Exposure mode 128 makes the mode dynamic, so the method is now read from the _dynamic key
    // that the last case above showed to be ignored.
    rig.fpd.values[FpdParams::kExpMode] = 128;
    rig.SetIni("[defect]\nCfg_DefectMethod_dynamic=1026\n");
    TemplateApplyingOfDefect applier;
    ASSERT_EQ(Load(applier), kPortableOk);
    auto* cluster = dynamic_cast<DoDefectDataByCluster*>(applier.Worker(0));
    ASSERT_NE(cluster, nullptr);
    // Method 1026 selects the cluster worker and also restricts it to odd columns.
    EXPECT_EQ(cluster->GetClusterParams()->oddColumnsOnly, 1);
}

TEST(DefectApplierTable, TheMarkedWorkerIsChosenWhileItsTableFitsTheLimit)
{
    ApplierRig rig(512, 512);
    // Of 262144 pixels the first map marks 409 whole rows and 308 pixels more, about 80 percent,
    // and the second about 85 percent. The choice changes somewhere between these counts, so a
    // change to the limit or to the size of a table entry can move it past one of them.
    for (auto [count, name] :
         {std::pair<size_t, const char*>{209716, "DoDefectDataByMark"}, {222823, "DoDefectData"}}) {
        Bytes map(512 * 512, 0);
        std::fill(map.begin(), map.begin() + static_cast<std::ptrdiff_t>(count), uint8_t{1});
        DefectTemplate(kProduct, 512, 512, 0, 1, map, Bytes(512), Bytes(512), Bytes(512))
            .Write(rig.DefectPath(kTemplateDefect));
        TemplateApplyingOfDefect applier;
        const auto args = rig.Args(kTemplateDefect);
        ASSERT_EQ(applier.Load(&args), kPortableOk);
        EXPECT_STREQ(applier.Worker(0)->GetName(), name) << count;
    }
}

TEST_F(DefectFixture, AFreeSyncFrameRepairsItsReportedRowsOnlyInThatFrame)
{
    rig.fpd.values[FpdParams::kTriggerMode] = 5;
    rig.size.words[SizeParams::kRowPartHeight] = 20; // one period covers the part
    // The size words were changed by hand, so the rig is set up again before the load.
    rig.Reinit();
    // The template marks nothing, so a repair below can only come from the reported line.
    Write(TestMap(24, 20));
    TemplateApplyingOfDefect applier;
    ASSERT_EQ(Load(applier), kPortableOk);
    TestFrame frame(24, 20, 1000);
    frame.Row(10, 5);
    PortableImageInfo info;
    info.freeSyncExpLine = 10;
    info.freeSyncExpStatus = 4;
    ApplyTemplateArgs a;
    a.info = &info;
    // Both calls work on copies, so the second frame has the same damaged row as the first.
    TestFrame reported = frame;
    ASSERT_EQ(applier.Apply(reported.data(), &a), kPortableOk);
    EXPECT_EQ(reported(10, 5), 1000);
    PortableImageInfo quiet; // no report: status 255
    a.info = &quiet;
    TestFrame next = frame;
    applier.Apply(next.data(), &a);
    // The row keeps its 5: the line reported for the first frame was taken back and did not stay
    // in the worker's map.
    EXPECT_EQ(next(10, 5), 5);
}

TEST(SplitLines, MirroredRowsOfAFreeSyncReport)
{
    FpdParams fpd;
    fpd.values[FpdParams::kValue16] = 2;
    SizeParams size;
    size.words[SizeParams::kFullImageWidth] = 3072;
    size.words[SizeParams::kFullImageHeight] = 3072;
    size.words[SizeParams::kRowPartHeight] = 256;
    ImageSizeMode geometry;
    geometry.Init(&size, true, true, true);
    PortableImageInfo info;
    info.freeSyncExpLine = 10;
    info.freeSyncExpStatus = 4;
    std::vector<uint32_t> rows, columns;
    CollectSplitLineDefects(rows, columns, fpd, geometry, info);
    // 3072 / 256 gives 12 periods with one line each. Value 2 in kValue16 counts the rows from the
    // bottom: 3072 - 1 - 10 = 3061, then 256 less each time, down to 3061 - 11 * 256 = 245.
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows.front(), 3061u);
    EXPECT_EQ(rows[1], 2805u);
    EXPECT_EQ(rows.back(), 245u);
    EXPECT_TRUE(columns.empty());

    // A first period: lines past the panel are skipped, the others stay.
    fpd.values[FpdParams::kValue16] = 0;
    size.words[SizeParams::kFirstRowPartHeight] = 100;
    size.words[SizeParams::kRowPartHeight] = 1000;
    // The geometry is initialised again because the size words have changed since the first call.
    geometry.Init(&size, true, true, true);
    info.freeSyncExpLine = 500;
    CollectSplitLineDefects(rows, columns, fpd, geometry, info);
    EXPECT_EQ(rows, (std::vector<uint32_t>{600, 1600, 2600}));
    info.freeSyncExpStatus = 255;
    CollectSplitLineDefects(rows, columns, fpd, geometry, info);
    EXPECT_TRUE(rows.empty());
}

TEST(SplitLines, SeamNeighboursOfProduct152)
{
    FpdParams fpd;
    fpd.values[FpdParams::kProductNo] = 152;
    SizeParams size;
    size.words[SizeParams::kFullImageWidth] = 8;
    size.words[SizeParams::kFullImageHeight] = 10;
    ImageSizeMode geometry;
    geometry.Init(&size, true, true, true);
    TestMap map(8, 10);
    MarkSplitLineNeighbours(map.bytes.data(), 8, 10, fpd, geometry);
    // 24 marks are what three whole rows of 8 pixels give. The samples below lie in rows 4, 5 and
    // 6, around the middle of the 10 rows.
    EXPECT_EQ(map.Count(), 24u);
    EXPECT_TRUE(map.IsMarked(4, 0) && map.IsMarked(5, 7) && map.IsMarked(6, 3));
}

} // namespace
} // namespace appliertest

namespace appliertest {
namespace {

TEST(DefectApplierRoi, AFullSizeTemplateIsCutAtTheRoiWithItsLineFlags)
{
    ApplierRig rig(24, 20, 14, "[defect]\nCfg_MaxBadPointsInLinePercent=100\n"); // no bad lines
    // The bounds are inclusive, first the columns and then the rows: 4 to 15 makes 12 columns and
    // 2 to 11 makes 10 rows.
    rig.SetRoi(4, 15, 2, 11);
    ASSERT_EQ(rig.geometry.GetMode(), kSizeModeRoi);
    ASSERT_EQ(rig.geometry.GetWidth(), 12u);
    ASSERT_EQ(rig.geometry.GetHeight(), 10u);
    TestMap full(24, 20);
    full.Mark(7, 9); // part (5, 5)
    full.Mark(0, 0); // outside the ROI
    Bytes rows(20, 0), columns(24, 0);
    DefectTemplate(kProduct, 24, 20, 0, 1, Bytes(full.bytes.begin(), full.bytes.end()), rows, columns, Bytes(24))
        .Write(rig.DefectPath(kTemplateDefect));
    TemplateApplyingOfDefect applier;
    const auto args = rig.Args(kTemplateDefect);
    ASSERT_EQ(applier.Load(&args), kPortableOk);
    const uint8_t* map = applier.Worker(0)->GetDefectMap();
    // The worker's map has the part's row length, 12 and not 24: the full pixel (7, 9) moves to (7
    // - 2, 9 - 4) = (5, 5).
    EXPECT_NE(map[5 * 12 + 5], 0);
    // The part has 12 * 10 = 120 pixels. Exactly one mark shows that the one outside the ROI was
    // dropped and not moved to an edge.
    EXPECT_EQ(std::count_if(map, map + 120, [](uint8_t b) { return b != 0; }), 1);
    ASSERT_NE(applier.Worker(0)->GetBuffers()->rowFlags, nullptr);
}

TEST(DefectApplierRoi, TheLineFlagsOfAFullSizeTemplateAreCutAtTheRoi)
{
    // Free sync: the temporary worker's working copy keeps the flags as loaded, before the analysis.
    ApplierRig rig(24, 20, 14, "[defect]\nCfg_MaxBadPointsInLinePercent=100\n");
    rig.fpd.values[FpdParams::kTriggerMode] = 5;
    rig.SetRoi(4, 15, 2, 11);
    ASSERT_EQ(rig.geometry.GetMode(), kSizeModeRoi);
    // Full rows 0 and 5 and full columns 1 and 10 flagged: rows 5 - 2 = 3 and column 10 - 4 = 6 of the part.
    Bytes rows(20, 0), columns(24, 0);
    // Row 0 and column 1 lie before the ROI, which starts at row 2 and column 4, so these flags
    // must vanish while the other two are shifted.
    rows[0] = rows[5] = 255;
    columns[1] = columns[10] = 255;
    DefectTemplate(kProduct, 24, 20, 0, 1, Bytes(24 * 20, 0), rows, columns, Bytes(24))
        .Write(rig.DefectPath(kTemplateDefect));
    TemplateApplyingOfDefect applier;
    const auto args = rig.Args(kTemplateDefect);
    ASSERT_EQ(applier.Load(&args), kPortableOk);
    const auto* worker = dynamic_cast<const DoDefectDataTemporary*>(applier.Worker(0));
    ASSERT_NE(worker, nullptr);
    // The working copy has to be read before any reset, which would replace it with the analysed
    // state. The analysed buffers would not do here, since the analysis clears flags that the map
    // does not bear out.
    const DoDefectData_Buffers& loaded = *worker->Working();
    std::vector<uint8_t> partRows(10, 0), partColumns(12, 0);
    partRows[3] = 255;
    partColumns[6] = 255;
    // Comparing the whole arrays also catches a flag that was cut at the wrong offset or left over
    // from outside the ROI.
    EXPECT_EQ(std::vector<uint8_t>(loaded.rowFlags, loaded.rowFlags + 10), partRows);
    EXPECT_EQ(std::vector<uint8_t>(loaded.columnFlagsTop, loaded.columnFlagsTop + 12), partColumns);
}

} // namespace
} // namespace appliertest
