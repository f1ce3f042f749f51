// The defect template load and the merge of the default subset's factory and user-edit maps.
#include <gtest/gtest.h>

#include <cwchar>
#include <filesystem>
#include <string>

#include "engine/defect/DefectLineByPointMatching.h"
#include "templates/TemplateFiles.h"
#include "tests/engine/calibration/TemplateRig.h"

using defect::CDefectLineByPointMatching;
using enginetest::TemplateRig;

namespace {

// Loads and merges defect templates written to disk by the tests and checks the resulting maps,
// error codes and log lines. The rig extends the template rig with a start sequence, a builder for
// maps from a few points, a pixel reader for the loaded map and a wrapper around the merge call.
// The load tests cover split flags, factory and user-edit maps, regions, seams and the repair
// list. The merge tests cover the merged file, its defect count and the region position taken from
// a file name.
struct DefectRig : TemplateRig {
    explicit DefectRig(int32_t productCode = 49) : TemplateRig(productCode) {}
    // The calibration file has to be written before Init for its settings to count. Tests that
    // need a region call Init, SetSize and Bind themselves, because the size has to be set between
    // the two.
    void Start(const std::string& calib = "")
    {
        if (!calib.empty())
            WriteCalib(calib);
        ASSERT_EQ(Init(), ErrOk);
        ASSERT_EQ(Bind(), ErrOk);
    }
    // Points are (row, column) and the map is row by row: in a map 64 wide, (10, 20) becomes index
    // 10 * 64 + 20 = 660. The index isn't checked, so a point must lie inside w x h.
    std::vector<uint8_t> MapWith(std::initializer_list<std::pair<int, int>> points, int32_t w = kWidth,
                                 int32_t h = kHeight)
    {
        std::vector<uint8_t> map(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
        for (auto [y, x] : points)
            map[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] = 255;
        return map;
    }
    // Coordinates are those of the loaded region, since the row stride is the methods' Width and
    // not the file's. A map must be loaded, as DefectData() is null otherwise.
    uint8_t Pixel(int y, int x) { return M().DefectData()->TemplateMap[static_cast<size_t>(y) * M().Width + x]; }
    // Slot 23 on path; the merged path comes back in the buffer.
    int Merge(const std::string& path, uint32_t* count, std::string* out)
    {
        wchar_t buffer[512] = {};
        const std::wstring wide = std::filesystem::path(path).wstring();
        // Copying at most 511 characters into the zeroed buffer keeps the last one as terminator;
        // a longer path would be cut.
        std::wcsncpy(buffer, wide.c_str(), 511);
        const int r = engine->MergeDefectTemplates(buffer, count);
        *out = platform::WideToUtf8(buffer);
        return r;
    }
};

} // namespace

TEST(DefectLoad, SplitFlagsMustBeTheProducts)
{
    for (const int32_t product : {6, 49}) {
        DefectRig rig(product);
        rig.Start();
        auto files = rig.Files();
        // Product 6 keeps lower column flags, product 49 does not: the opposite file is refused.
        files.Defect(files.DefectName(), files.EmptyMap(), product == 49);
        EXPECT_EQ(rig.engine->LoadDefectTemplates(), ErrFileNotMatch) << product;
        // A refused file leaves no defect data behind, and the same engine can load the matching
        // file right after.
        EXPECT_EQ(rig.M().DefectData(), nullptr);
        EXPECT_NE(rig.LogText().find("Failed to load defect template(error:15)!"), std::string::npos);
        files.Defect(files.DefectName(), files.EmptyMap(), product == 6);
        EXPECT_EQ(rig.engine->LoadDefectTemplates(), ErrOk) << product;
        EXPECT_NE(rig.M().DefectData(), nullptr);
    }
}

TEST(DefectLoad, FactoryMapIsMergedUnlessTheTemplateIsMerged)
{
    DefectRig rig;
    rig.Start();
    auto files = rig.Files();
    // No defect template has been written yet, so the load fails before any map is there to merge.
    EXPECT_EQ(rig.engine->LoadDefectTemplates(), ErrFileNotExist);
    rig.DefaultMaps().Defect("factory_defect_64x48.dft", rig.MapWith({{5, 5}}));
    files.Defect(files.DefectName(), rig.MapWith({{10, 20}}));
    ASSERT_EQ(rig.engine->LoadDefectTemplates(), ErrOk);
    EXPECT_EQ(rig.Pixel(5, 5), 255);
    EXPECT_EQ(rig.Pixel(10, 20), 255);
    EXPECT_NE(rig.LogText().find("Loaded defect/factory templates."), std::string::npos);

    // The same points, but with 6 as the last argument the file counts as merged already: the
    // factory point (5, 5) is no longer added.
    files.Defect(files.DefectName(), rig.MapWith({{10, 20}}), false, 6);
    ASSERT_EQ(rig.engine->LoadDefectTemplates(), ErrOk);
    EXPECT_EQ(rig.Pixel(5, 5), 0);
    EXPECT_EQ(rig.Pixel(10, 20), 255);
}

TEST(DefectLoad, RegionOfAFullSizeFileWithTheUserEditMap)
{
    DefectRig rig;
    ASSERT_EQ(rig.Init(), ErrOk);
    // The full frame is 64 x 48; the region starts at column 8, row 4 and is 32 wide and 16 high.
    ASSERT_EQ(rig.engine->SetSize(64, 48, 8, 4, 32, 16), ErrOk);
    ASSERT_EQ(rig.Bind(), ErrOk);
    rig.DefaultMaps().Defect("useredit_defect_64x48.dft", rig.MapWith({{6, 9}}));
    // These two are the region's corners: (4, 8) becomes (0, 0), and (19, 39) becomes (15, 31).
    rig.Files().Defect(rig.Files().DefectName(), rig.MapWith({{4, 8}, {19, 39}}));
    ASSERT_EQ(rig.engine->LoadDefectTemplates(), ErrOk);
    EXPECT_EQ(rig.Pixel(0, 0), 255);
    EXPECT_EQ(rig.Pixel(15, 31), 255);
    EXPECT_EQ(rig.Pixel(2, 1), 255); // the user-edit map at (6, 9) of the full frame
    EXPECT_NE(rig.LogText().find("Loaded defect/user-edit templates."), std::string::npos);
}

TEST(DefectLoad, SeamOfAFullSizeFileLandsOnTheRegionsColumns)
{
    // Product 196 has its seam at column 32 of the full frame: columns 23 .. 25 of a region from 8.
    DefectRig rig(196);
    rig.WriteCalib("[gain]\nCfg_EnableSpliceGain=1\n[defect]\nCfg_DefectMethod=1\n");
    ASSERT_EQ(rig.Init(), ErrOk);
    ASSERT_EQ(rig.engine->SetSize(64, 48, 8, 0, 48, 48), ErrOk);
    ASSERT_EQ(rig.Bind(), ErrOk);
    ASSERT_EQ(rig.M().SplicePosition, 23);
    // The file holds no defects, so each marked pixel below comes from the seam: full-frame
    // columns 31 to 33, less the region's start at 8.
    rig.Files().Defect(rig.Files().DefectName(), rig.MapWith({}));
    ASSERT_EQ(rig.engine->LoadDefectTemplates(), ErrOk);
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 48; ++x)
            ASSERT_EQ(rig.Pixel(y, x), x >= 23 && x <= 25 ? 255 : 0) << y << "," << x;
    }
    EXPECT_NE(rig.M().ClusterAnalyser, nullptr);
}

TEST(DefectLoad, RepairListForManyDefectsWhenAsked)
{
    DefectRig rig;
    rig.Start("[defect]\nCfg_EnableMarkDefectReferences=1\n");
    std::vector<uint8_t> map = rig.MapWith({});
    // The largest index is 149 * 19 = 2831, below the 64 * 48 = 3072 pixels, so nothing wraps and
    // 150 different pixels are marked.
    for (size_t i = 0; i < 150; ++i)
        map[i * 19 % map.size()] = 255;
    rig.Files().Defect(rig.Files().DefectName(), map);
    ASSERT_EQ(rig.engine->LoadDefectTemplates(), ErrOk);
    EXPECT_TRUE(rig.M().MarkDefects);
    EXPECT_GE(rig.M().RepairList.count, 150u);
    // Unloading has to empty the repair list together with the map it was built from.
    rig.engine->UnloadDefectTemplate();
    EXPECT_EQ(rig.M().RepairList.count, 0u);
    EXPECT_EQ(rig.M().DefectData(), nullptr);
}

TEST(DefectLoad, LineMarksWithoutLoadedDataComeFromTheFile)
{
    DefectRig rig;
    rig.Start();
    std::vector<uint8_t> map = rig.MapWith({});
    std::fill_n(map.begin() + 7 * 64, 64, uint8_t{255}); // row 7 is a bad line
    rig.Files().Defect(rig.Files().DefectName(), map);
    // Records the calls instead of marking lines, so the test sees exactly which rows or columns
    // were reported.
    struct Recorder : CDefectLineByPointMatching {
        std::vector<std::pair<bool, int32_t>> marks;
        void MarkLine(bool row, int32_t index) override { marks.emplace_back(row, index); }
    } matcher;
    // Nothing has been loaded at this point; the marks have to come from reading the file, and
    // that reading must not leave defect data behind.
    rig.M().MarkTemplateLines(&matcher, nullptr);
    EXPECT_EQ(rig.M().DefectData(), nullptr);
    // One mark for row 7 and none for columns, although every column has one bad pixel in that
    // row.
    EXPECT_EQ(matcher.marks, (std::vector<std::pair<bool, int32_t>>{{true, 7}}));
}

TEST(DefectMerge, MergedTemplateOfTheDefaultSubset)
{
    DefectRig rig;
    rig.Start();
    rig.DefaultMaps().Defect("factory_defect_64x48.dft", rig.MapWith({{5, 5}, {1, 2}}));
    // (1, 2) is in both maps and counts once, which gives 3 defects and not 4.
    const std::string source = rig.Files().Defect(rig.Files().DefectName(), rig.MapWith({{10, 20}, {1, 2}}));
    uint32_t count = 0;
    std::string merged;
    ASSERT_EQ(rig.Merge(source, &count, &merged), ErrOk);
    EXPECT_EQ(merged, rig.TemplatePath("merge_defect_64x48.dft"));
    EXPECT_EQ(count, 3u);
    EXPECT_NE(rig.LogText().find("Merged defect/factory templates to '" + merged + "'."), std::string::npos);

    // A merged template is not merged again.
    rig.DefaultMaps().Defect("factory_defect_64x48.dft", rig.MapWith({{30, 30}}));
    std::string again;
    // The factory map now holds a new point, (30, 30); merging again would take it in. The path
    // comes back unchanged instead.
    ASSERT_EQ(rig.Merge(merged, &count, &again), ErrOk);
    EXPECT_EQ(again, merged);
    EXPECT_EQ(count, 3u);
    EXPECT_NE(rig.LogText().find("Skip to merge defect template '" + merged + "'."), std::string::npos);
}

TEST(DefectMerge, RegionPositionComesFromTheFileNameOnly)
{
    DefectRig rig;
    rig.Start();
    uint32_t count = 0;
    std::string out;
    EXPECT_EQ(rig.Merge(rig.TemplatePath("missing.dft"), &count, &out), ErrFileNotExist);

    // A region outside the product's frame (product 49 is 2048 x 2048).
    auto region = rig.Files(32, 16);
    // The name puts the region at column 2040, and 2040 + 32 = 2072 runs past the 2048 columns.
    const std::string outside = region.Defect("defect_L2040T4_32x16.dft", rig.MapWith({}, 32, 16));
    EXPECT_EQ(rig.Merge(outside, &count, &out), ErrPortableOther);
    EXPECT_NE(rig.LogText().find("Failed to merge defect templates(error:2)!"), std::string::npos);

    // An 'L' in a directory does not make a region.
    testsupport::TemplateWriter odd(rig.dir.Path() / "CaseL9T9", 64, 48, 49);
    const std::string plain = odd.Defect("defect_64x48.dft", rig.MapWith({{3, 3}}));
    rig.DefaultMaps().Defect("factory_defect_64x48.dft", rig.MapWith({{5, 5}}));
    EXPECT_EQ(rig.Merge(plain, &count, &out), ErrOk);
    // (3, 3) and (5, 5): the merge went through, so the L9T9 of the directory was not read as a
    // position.
    EXPECT_EQ(count, 2u);

    CCalibration fresh;
    // The state is checked before the arguments: an engine without Init reports the wrong state
    // even for a null path, while the initialised one below reports the argument.
    EXPECT_EQ(fresh.MergeDefectTemplates(nullptr, &count), ErrWrongState);
    EXPECT_EQ(rig.engine->MergeDefectTemplates(nullptr, &count), ErrInvalidArgument);
}
