// Loading the library: where from, what it needs, and how every operation behaves without it.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/algolib/LibraryFixture.h"

namespace algolibtest {
namespace {

using vexa_calib_portable::AlgoImageDescription;
using vexa_calib_portable::AlgoParams;
using vexa_calib_portable::kAlgoInvalidParameter;
using vexa_calib_portable::kAlgoMissingEntry;
using vexa_calib_portable::kAlgoNoInstance;
namespace n = vexa_calib_portable::algo_entry;

// SetUp has already loaded the library at priority 4, which lets debug lines through, so the empty
// log shows that a successful load writes nothing. The log is read before the first operation,
// which may add lines.
TEST_F(LibraryTest, LoadsTheStandinSilently)
{
    EXPECT_TRUE(library_.IsLoaded());
    EXPECT_EQ(Log(), "");
    std::uint8_t columns[2] = {0, 0};
    std::uint16_t image[2] = {1, 2};
    EXPECT_EQ(library_.GapLineCorrect(image, 2, 1, columns), 0);
}

TEST_F(LibraryTest, DirectoryWithoutTrailingSeparatorLoadsFromThatDirectory)
{
    // Drops the final separator, so Load has to add one itself before the file name.
    const std::string dir = kFullDir.substr(0, kFullDir.size() - 1);
    ASSERT_TRUE(library_.Load(dir, log_.get()));
    std::uint8_t columns[1] = {0};
    std::uint16_t image[1] = {1};
    ASSERT_EQ(library_.GapLineCorrect(image, 1, 1, columns), 0);
    EXPECT_EQ(Standin().Calls(n::kGapLineCorrect), 1) << "the module of that directory";
}

// A path that is not absolute depends on the current directory, so Load must refuse it before
// trying to open anything. The refusal still unloads the earlier module, which keeps a caller from
// going on with the old library after a failed Load.
TEST_F(LibraryTest, RelativeOrEmptyDirectoryIsRefused)
{
    // From the stand-in's parent directory a relative path would name a loadable library.
    const std::filesystem::path full = std::filesystem::path(kFullDir).parent_path();
    // From here "name/" and its variants do lead to a real library, so a false result comes from
    // the refusal and not from a file that was not found.
    const testsupport::ScopedCurrentDirectory inside(full.parent_path());
    const std::string name = full.filename().string();
    for (const std::string& dir : {std::string(), name + "/", "./" + name, name}) {
        SCOPED_TRACE(dir);
        // Needed in every pass, because the refused Load of the pass before left nothing loaded.
        ASSERT_TRUE(library_.Load(kFullDir, log_.get()));
        // A live instance lets the check below see that the refused Load also released what the
        // earlier module held.
        ASSERT_EQ(library_.InitSpliceGain("/w/", 1), 0);
        MarkLog();
        EXPECT_FALSE(library_.Load(dir, log_.get()));
        EXPECT_FALSE(library_.IsLoaded());
        EXPECT_EQ(Standin().LiveInstances(), 0) << "the earlier module and its instances are gone";
        EXPECT_NE(LogSince().find(Line(kWarn, "Refused to load from '" + dir + "': the directory is not absolute!")),
                  std::string::npos)
            << LogSince();
    }
}

// GapLineCorrect is the entry point that Load insists on; other missing ones are reported when
// they are used.
TEST_F(LibraryTest, LibraryWithoutGapLineCorrectIsRefused)
{
    // A control of its own, because the fixture's one watches the module in kFullDir.
    standin::Control nogap(kNoGapDir);
    ASSERT_TRUE(nogap.Ok());
    nogap.Reset();
    EXPECT_FALSE(library_.Load(kNoGapDir, log_.get()));
    EXPECT_FALSE(library_.IsLoaded());
    EXPECT_EQ(library_.InitSpliceGain("/w/", 1), kAlgoMissingEntry);
    // Load looked for the entry point and gave up without calling anything in the module.
    EXPECT_EQ(nogap.TotalCalls(), 0);
}

// Loading the same directory again is still a full unload and load: the instance is released once,
// through the module that created it, and its handle is not carried over.
TEST_F(LibraryTest, ReloadReleasesTheInstancesOfTheEarlierModule)
{
    ASSERT_EQ(library_.InitSpliceGain("/w/", 1), 0);
    ASSERT_TRUE(library_.Load(kFullDir, log_.get()));
    EXPECT_EQ(Standin().Calls(n::kUinitSpliceGain), 1);
    EXPECT_EQ(Standin().LiveInstances(), 0);
    std::uint16_t image[1] = {0};
    EXPECT_EQ(library_.DoSpliceGain(image, 1, 1, 0), kAlgoNoInstance);
}

TEST_F(LibraryTest, MissingEntryPointsGive51AndTheOthersWork)
{
    Open(kPartialDir);
    std::uint16_t image[4] = {1, 2, 3, 4};
    MarkLog();
    EXPECT_EQ(library_.CmosDenoise(image, 2, 2, "/w/"), kAlgoMissingEntry);
    EXPECT_EQ(library_.DefectCorrectionInit(AlgoParams{}), kAlgoMissingEntry);
    std::string log = LogSince();
    EXPECT_NE(log.find(Line(kDebug, "Not found CMOS_Denoise.")), std::string::npos) << log;
    EXPECT_NE(log.find(Line(kDebug, "Not found VEXA_ALGO_DefectCorrection_Init.")), std::string::npos) << log;
    // The entry point for the use is there, so the answer is that no instance exists. With the
    // entry point missing too it would be kAlgoMissingEntry, which is checked first.
    EXPECT_EQ(library_.DefectCorrectionDo(image, 0, 0), kAlgoNoInstance);

    // A release entry point is missing: replacing the instance leaks it, and says so.
    ASSERT_EQ(library_.InitSpliceGain("/w/", 1), 0);
    MarkLog();
    ASSERT_EQ(library_.InitSpliceGain("/w/", 1), 0);
    log = LogSince();
    EXPECT_NE(log.find(Line(kInfo, "Not found UinitSpliceGain.")), std::string::npos) << log;
    EXPECT_NE(log.find(Line(kWarn, "Leaked an instance of InitSpliceGain(release error:51)!")), std::string::npos);
    // The leak does not stop the second init: the new instance is in place and works.
    EXPECT_EQ(library_.DoSpliceGain(image, 2, 2, 0), 0);

    // A release without result keeps the handle when its entry point is missing.
    ASSERT_EQ(library_.DynamicOffsetFitInit(AlgoParams{}), 0);
    // Nothing could be called, so the handle stays and the use below succeeds. This differs from a
    // release that was called and failed, which clears the handle for this kind.
    library_.DynamicOffsetFitUninit();
    std::uint8_t model[128] = {};
    EXPECT_EQ(library_.DynamicOffsetFitDo(image, 1, model), 0);

    // Unload meets both instances without a release entry point and must warn about each, also for
    // the kind whose release returns nothing.
    MarkLog();
    library_.Unload();
    log = LogSince();
    EXPECT_NE(log.find(Line(kWarn, "Leaked an instance of InitSpliceGain(release error:51)!")), std::string::npos);
    EXPECT_NE(log.find(Line(kWarn, "Leaked an instance of VEXA_ALGO_DynamicOffsetFit_Init(release error:51)!")),
              std::string::npos)
        << log;
}

// Without the library every operation is harmless: 51, or nothing to release.
TEST(PhysicalLibraryWithoutLibrary, EveryOperationReports51)
{
    testsupport::TempDir dir;
    const std::string logPath = dir.File("calibration.log");
    CLog log(platform::Utf8ToWide(logPath).c_str());
    // Priority 2 lets info lines through and holds back debug lines, which the checks on the log
    // at the end rely on.
    log.SetPriority(2);
    PhysicalLibrary library;
    // The directory is absolute but empty, so Load gets past the path check and fails because
    // there is no library.
    EXPECT_FALSE(library.Load(dir.Str(), &log));
    EXPECT_FALSE(library.IsLoaded());

    AlgoParams params;
    std::uint16_t image[4] = {};
    std::uint8_t map[4] = {};
    std::uint32_t lag[4] = {};
    int shift[2] = {};
    // The number in a failure message is the place in this list, starting with 0 for
    // GapLineCorrect; a new operation put in the middle shifts the ones after it. Many arguments
    // are null, which shows that the missing entry point is reported before they are used.
    const std::vector<int> results = {
        library.GapLineCorrect(image, 2, 2, map),
        library.InitSpliceGain("/w/", 1),
        library.DoSpliceGain(image, 2, 2, 0),
        library.DoSpliceGainAEC(image, 2, 2, 0, 0),
        library.AlgoGhostCorrect(nullptr, image, nullptr, 0, nullptr, 0, 0, 0, 0),
        library.GhostCorrect(image, image, 2, 2, 0),
        library.GetRegistrationMap(shift, image, image, 2, 2, 1, "/w/"),
        library.Registration(image, shift, 2, 2),
        library.Fusion(image, image, image, 2, 2, 0),
        library.CmosDenoise(image, 2, 2, "/w/"),
        library.LagMapGeneration(lag, image, image, image, image, image, image, image, image, 2, 2, "/w/"),
        library.LagCorr(image, nullptr, lag, true, 2, 2),
        library.GainGeneration(params, nullptr, nullptr, 2, 1, "/g/%d.gnf"),
        library.GenerateClassicGainByFactoryGain(params, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
        library.FindDefectApi(nullptr),
        library.LightAndDarkGenerateDefectMap(map, params, image, image),
        library.OffsetGenerateDefectMap(params, map, image, 1),
        library.ShortBadLineDetect(map, params),
        library.DefectCorrectionInit(params),
        library.DefectCorrectionUpdateAecInfo("1"),
        library.DefectCorrectionDo(image, 0, 0),
        library.DoAecAedCorrection(params, image, "", 0, 0),
        library.SpliceCorrectionInit(params),
        library.SpliceCorrectionDo(image, 0),
        library.InitBandpassFilter(params),
        library.DoBandpassFilter(image, 0),
        library.DynamicOffsetFitGeneration(params, image, {1, 2}, map),
        library.DynamicOffsetFitInit(params),
        library.DynamicOffsetFitDo(image, 0, map),
        library.SpliceGainInit(params),
        library.SpliceGainDo(image, 0),
        library.OriginalImageCorrectionInit(params, nullptr, nullptr, 0),
        library.OriginalImageCorrectionDo(image),
        library.OriginalImageCorrectionInit2(params, nullptr, nullptr, 0, ""),
        library.OriginalImageCorrectionDo2(image, nullptr),
    };
    for (std::size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i], kAlgoMissingEntry) << "operation " << i;
    // The frame count is checked before the entry point: more than 64 frames give 4, not 51.
    const AlgoImageDescription description{0, 16, 2, 2};
    // 65 is the first count refused. 64 is still accepted and gets as far as the missing entry
    // point.
    EXPECT_EQ(library.AlgoGhostCorrect(&description, image, nullptr, 0, nullptr, 0, 65, 0, 0), kAlgoInvalidParameter);
    EXPECT_EQ(library.AlgoGhostCorrect(&description, image, nullptr, 0, nullptr, 0, 64, 0, 0), kAlgoMissingEntry);
    // No instance was ever made, so a release has nothing to do and returns 0 rather than 51. The
    // releases without a result only have to return.
    EXPECT_EQ(library.UinitSpliceGain(), 0);
    EXPECT_EQ(library.DefectCorrectionUninit(), 0);
    library.SpliceCorrectionUninit();
    library.UninitBandpassFilter();
    library.DynamicOffsetFitUninit();
    library.SpliceGainUninit();
    library.OriginalImageCorrectionUninit();
    library.OriginalImageCorrectionUninit2();
    EXPECT_FALSE(library.HasSpliceCorrection());
    EXPECT_FALSE(library.HasBandpassFilter());

    // Info-level "Not found" lines are written at priority 2, the debug-level ones are not.
    const std::string text = testsupport::ReadFile(logPath);
    EXPECT_NE(text.find(Line(kInfo, "Not found InitSpliceGain.")), std::string::npos) << text;
    EXPECT_NE(text.find(Line(kInfo, "Not found FnVEXA_ALGO_GetRegistrationMap.")), std::string::npos);
    EXPECT_EQ(text.find("Not found GapLineCorrect."), std::string::npos);
    EXPECT_EQ(text.find("Not found VEXA_ALGO_DefectCorrection_Init."), std::string::npos);
    EXPECT_EQ(text.find("Not found VEXA_ALGO_SpliceCorrection_Init."), std::string::npos);
    EXPECT_EQ(text.find("Begin"), std::string::npos);
}

// Both blocks run against the same log file, but only the second library is given the logger, so
// whatever is in the file comes from the second block.
TEST(PhysicalLibraryWithoutLibrary, NothingIsLoggedWithoutALogger)
{
    testsupport::TempDir dir;
    const std::string logPath = dir.File("calibration.log");
    CLog log(platform::Utf8ToWide(logPath).c_str());
    // The most detailed level used in these tests, so silence in the first block is not due to
    // filtering.
    log.SetPriority(4);
    {
        PhysicalLibrary library;
        EXPECT_FALSE(library.Load(dir.Str(), nullptr));
        EXPECT_EQ(library.InitSpliceGain("/w/", 1), kAlgoMissingEntry);
        // Refused like other relative paths, but without a logger the warning has nowhere to go;
        // the last check looks for it.
        EXPECT_FALSE(library.Load("relative/", nullptr));
    }
    {
        PhysicalLibrary library;
        EXPECT_FALSE(library.Load(dir.Str(), &log));
        EXPECT_EQ(library.InitSpliceGain("/w/", 1), kAlgoMissingEntry);
    }
    const std::string text = testsupport::ReadFile(logPath);
    // Exactly one line, from the second block. Two would mean that the first library had found a
    // logger.
    EXPECT_EQ(Occurrences(text, "Not found InitSpliceGain."), 1) << text;
    EXPECT_EQ(text.find("Refused"), std::string::npos);
}

} // namespace
} // namespace algolibtest
