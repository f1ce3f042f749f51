// Start-up, geometry, subset, log level and shut-down of the engine.
#include <climits>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/engine/calibration/EngineRig.h"

using enginetest::CountOf;
using enginetest::EngineRig;
namespace fs = std::filesystem;

namespace {

// One row of arguments for Initialize. A row departs from a valid 64x48 call in a single value, so
// a refusal can be put down to that value.
struct BadInit {
    const char* name;
    bool nullCallback;
    int32_t width, height, maxWidth, maxHeight;
    // Since null already stands for the valid directory, the empty string has to serve as the
    // marker for a null pointer.
    const char* workDir; // null: the rig's directory; "" : a null pointer
    uint32_t level;
};

} // namespace

TEST(Lifecycle, InitializeRefusesBadArgumentsWithoutCreatingALog)
{
    const BadInit cases[] = {
        {"null callback", true, 64, 48, 64, 48, nullptr, 2},
        {"zero width", false, 0, 48, 64, 48, nullptr, 2},
        {"negative height", false, 64, -1, 64, 48, nullptr, 2},
        {"width above maximum", false, 64, 48, 63, 48, nullptr, 2},
        {"height above maximum", false, 64, 48, 64, 47, nullptr, 2},
        {"missing directory", false, 64, 48, 64, 48, "/no/such/work/dir", 2},
        {"null directory", false, 64, 48, 64, 48, "", 2},
        {"log level 5", false, 64, 48, 64, 48, nullptr, 5},
        {"negative log level", false, 64, 48, 64, 48, nullptr, static_cast<uint32_t>(-1)},
    };
    for (const BadInit& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each row: a log or state left by one case would blur the checks of the
        // next.
        EngineRig rig;
        std::wstring dir = rig.dir.WStr();
        const wchar_t* workDir = dir.c_str();
        // Declared outside the branch because workDir may point into it until Initialize returns.
        std::wstring other;
        if (c.workDir != nullptr && c.workDir[0] == '\0') {
            workDir = nullptr;
        } else if (c.workDir != nullptr) {
            other = std::wstring(c.workDir, c.workDir + std::char_traits<char>::length(c.workDir));
            workDir = other.c_str();
        }
        EXPECT_EQ(rig.engine->Initialize(c.nullCallback ? nullptr : &rig.host, c.width, c.height, c.maxWidth,
                                         c.maxHeight, workDir, nullptr, c.level),
                  ErrInvalidArgument);
        EXPECT_FALSE(rig.HasLog());
        EXPECT_EQ(rig.engine->State, StateUninitialized);
        EXPECT_EQ(rig.engine->Callback, nullptr);
    }
}

TEST(Lifecycle, InitializeBringsTheEngineUp)
{
    EngineRig rig;
    // The bit depth has to be in the host before Init, since Is16Bit is settled by the time Init
    // returns.
    rig.host.Set(HostParamId::BitDepth, 16);
    ASSERT_EQ(rig.Init(), ErrOk);

    CCalibration& e = *rig.engine;
    EXPECT_EQ(e.State, StateReady);
    EXPECT_TRUE(e.Is16Bit);
    EXPECT_EQ(e.Width, EngineRig::kWidth);
    EXPECT_EQ(e.Height, EngineRig::kHeight);
    const size_t pixels = EngineRig::kWidth * EngineRig::kHeight;
    // Frame buffers hold one element per pixel, 64 * 48 = 3072. The ghost and lag buffers stay
    // empty because this test writes no configuration that switches them on.
    EXPECT_EQ(e.CurrentFrame.size(), pixels);
    EXPECT_EQ(e.HeldLightFrame.size(), pixels);
    EXPECT_EQ(e.ReferenceFrame.size(), pixels);
    EXPECT_TRUE(e.GhostFrame.empty());
    EXPECT_TRUE(e.LagKeyFrames.empty());
    ASSERT_NE(e.Methods, nullptr);
    EXPECT_FALSE(e.Methods->RoiActive());

    // Work directory with its separator, default subset directory, rec.ini path.
    EXPECT_EQ(e.WorkDirectory, rig.dir.WStr() + L"/");
    EXPECT_EQ(e.TemplateDirectory, rig.dir.WStr() + L"/Correct/Default/");
    EXPECT_TRUE(e.SubsetName.empty());
    EXPECT_TRUE(fs::is_directory(rig.dir.Path() / "Correct" / "Default"));
    EXPECT_EQ(e.RecIniPath, rig.dir.WStr() + L"/Correct/rec.ini");

    const std::string log = rig.LogText();
    // Together the two searches pin the longest run of # to exactly 54: a run of 54 must be found
    // and one of 55 must not.
    EXPECT_EQ(log.find(std::string(54, '#')) != std::string::npos, true);
    EXPECT_EQ(log.find(std::string(55, '#')), std::string::npos);
    EXPECT_NE(log.find("To set size (0,0)64X48 of 64X48."), std::string::npos);
    EXPECT_NE(log.find("Set size."), std::string::npos);
    EXPECT_NE(log.find("Switch subset(" + rig.dir.Str() + "/Correct/Default/)."), std::string::npos);
    EXPECT_NE(log.find("Initialized."), std::string::npos);
    // The size is set inside Initialize, so its line has to come before the closing one.
    EXPECT_LT(log.find("Set size."), log.find("Initialized."));

    // The generation progress parameters were published.
    EXPECT_TRUE(rig.host.WasWritten(HostParamId::PreOffsetFramesNeeded));
    EXPECT_EQ(rig.host.LastWritten(HostParamId::DefectFramesDone), 0);
}

// The directory is handed over with its separator and must come back unchanged, without a second
// one; InitializeBringsTheEngineUp covers the path without it.
TEST(Lifecycle, NamedSubsetAndWorkDirectoryWithSeparator)
{
    EngineRig rig;
    const std::wstring dir = rig.dir.WStr() + L"/";
    ASSERT_EQ(rig.engine->Initialize(&rig.host, 64, 48, 64, 48, dir.c_str(), L"S1", 2), ErrOk);
    EXPECT_EQ(rig.engine->WorkDirectory, dir);
    EXPECT_EQ(rig.engine->SubsetName, L"S1");
    EXPECT_EQ(rig.engine->TemplateDirectory, dir + L"Correct/S1/");
    EXPECT_TRUE(fs::is_directory(rig.dir.Path() / "Correct" / "S1"));

    // An empty name selects the default directory again.
    ASSERT_EQ(rig.engine->SwitchSubset(L""), ErrOk);
    EXPECT_EQ(rig.engine->TemplateDirectory, dir + L"Correct/Default/");
    EXPECT_TRUE(rig.engine->SubsetName.empty());
}

TEST(Lifecycle, SubsetDirectoryThatCannotBeMadeFailsInitialize)
{
    EngineRig rig;
    // The parent is made by hand so that a plain file can take the place of the subset directory,
    // which then cannot be created.
    fs::create_directories(rig.dir.Path() / "Correct");
    testsupport::WriteFile(rig.dir.File("Correct/Blocked"), "a file, not a directory");
    EXPECT_EQ(rig.Init(L"Blocked"), ErrFailed);
    EXPECT_EQ(rig.engine->State, StateUninitialized);
    const std::string log = rig.LogText();
    EXPECT_NE(log.find("Failed to switch subset...Blocked"), std::string::npos);
    EXPECT_NE(log.find("Failed to initialize while switching subset(error:3001)!"), std::string::npos);

    // After a failure only Initialize, SetSize and SwitchSubset are accepted.
    EXPECT_EQ(rig.engine->SwitchSubset(L"Other"), ErrOk);
    EXPECT_EQ(rig.engine->SetSize(64, 48, 0, 0, 64, 48), ErrOk);
    EXPECT_EQ(rig.engine->State, StateReady);
}

TEST(Lifecycle, SecondInitializeStartsAgainAndRecordsTheLastTick)
{
    EngineRig rig;
    // The idle time must not be 0, or the shut-down inside the second Init would leave rec.ini
    // alone and the value 1 written below would be read.
    rig.WriteCalib("[else]\nCfg_MinIdleTimeBeforeGenTempl=5\n");
    rig.WriteRecIni("[params]\nLastImgTimeTick=12345\n");
    ASSERT_EQ(rig.Init(), ErrOk);
    EXPECT_EQ(rig.engine->LastImgTimeTick, 12345u);

    // This puts a wrong tick in the file. The second Init first shuts the running engine down,
    // which writes 12345 over the 1, and then reads 12345 back.
    rig.WriteRecIni("[params]\nLastImgTimeTick=1\n");
    ASSERT_EQ(rig.Init(), ErrOk);
    // The first run's tick went back to rec.ini before the new run read it.
    EXPECT_EQ(rig.engine->LastImgTimeTick, 12345u);
    EXPECT_NE(rig.RecIni().find("LastImgTimeTick=12345"), std::string::npos);

    const std::string log = rig.LogText();
    EXPECT_EQ(CountOf(log, std::string(54, '#')), 2u); // the same file, appended
    EXPECT_EQ(CountOf(log, "Initialized."), 2u);
    EXPECT_GE(CountOf(log, "Uninitial..."), 1u);
}

// A tick that cannot be read becomes 0, the same value as no image yet, and is no reason for Init
// to fail. The warning in the log is what tells a failed read from a stored value.
TEST(Lifecycle, RecIniReading)
{
    struct Case {
        const char* name;
        const char* content; // null: no file
        uint32_t tick;
        bool warns;
    };
    // The last rows mark the range. 4000000000 is above the signed limit of 2147483647 but fits 32
    // unsigned bits. 4294967296 is 2^32 and would be cut to 0 without notice, so it must warn. The
    // row 12ab shows that a number followed by other characters is refused as a whole.
    const Case cases[] = {
        {"no file", nullptr, 0, true},
        {"no key", "[params]\nOther=3\n", 0, true},
        {"not a number", "[params]\nLastImgTimeTick=12ab\n", 0, true},
        {"plain", "[params]\nLastImgTimeTick=777\n", 777, false},
        {"beyond the int range", "[params]\nLastImgTimeTick=4000000000\n", 4000000000u, false},
        {"beyond 32 bits", "[params]\nLastImgTimeTick=4294967296\n", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        if (c.content != nullptr)
            rig.WriteRecIni(c.content);
        ASSERT_EQ(rig.Init(), ErrOk);
        EXPECT_EQ(rig.engine->LastImgTimeTick, c.tick);
        EXPECT_EQ(rig.LogText().find("Fail to read rec.ini(exception:") != std::string::npos, c.warns);
    }
}

TEST(Lifecycle, UninitializeRecordsTheTickOnlyWhenIdleTimeIsConfigured)
{
    {
        EngineRig rig;
        ASSERT_EQ(rig.Init(), ErrOk);
        // Set after Init, which loads the field from rec.ini. The value lies above the signed
        // range: written as a signed number it would appear as -294967295.
        rig.engine->LastImgTimeTick = 4000000001u;
        rig.engine->Uninitialize();
        EXPECT_FALSE(fs::exists(rig.dir.Path() / "Correct" / "rec.ini"));
    }
    {
        EngineRig rig;
        rig.WriteCalib("[else]\nCfg_MinIdleTimeBeforeGenTempl=3\n");
        ASSERT_EQ(rig.Init(), ErrOk);
        rig.engine->LastImgTimeTick = 4000000001u;
        rig.engine->Uninitialize();
        EXPECT_NE(rig.RecIni().find("LastImgTimeTick=4000000001"), std::string::npos);
        EXPECT_EQ(rig.engine->State, StateUninitialized);
        EXPECT_EQ(rig.engine->Callback, nullptr);
        EXPECT_EQ(rig.engine->Methods, nullptr);
        EXPECT_TRUE(rig.engine->CurrentFrame.empty());
        EXPECT_NE(rig.LogText().find("Uninitial..."), std::string::npos);

        // Nothing reaches the host any more; a second run is harmless.
        rig.host.ClearRecords();
        // With the callback gone the read gives the caller's default, as in an engine that was
        // never initialized.
        EXPECT_EQ(rig.engine->GetParam(HostParamId::ProductCode, -9), -9);
        rig.engine->Uninitialize();
        EXPECT_EQ(rig.host.CallCount(), 0);
    }
}

TEST(Lifecycle, SetLogLevel)
{
    EngineRig rig;
    EXPECT_EQ(rig.engine->SetLogLevel(2), ErrWrongState); // before Initialize
    ASSERT_EQ(rig.Init(), ErrOk);
    EXPECT_EQ(rig.engine->SetLogLevel(5), ErrInvalidArgument);
    EXPECT_EQ(rig.engine->SetLogLevel(static_cast<uint32_t>(-1)), ErrInvalidArgument);
    EXPECT_EQ(rig.engine->SetLogLevel(4), ErrOk);
    const std::string log = rig.LogText();
    // The two refused levels leave one line each, with the code of ErrInvalidArgument.
    EXPECT_EQ(CountOf(log, "Failed to set log level(error:20)!"), 2u);
    EXPECT_NE(log.find("Set log level...4."), std::string::npos);
}

// A refused region does more than fail: the engine drops to the uninitialized state and its
// buffers are released. From the second row on it starts in that state and must still refuse for
// the region itself.
TEST(Lifecycle, SetSizeRefusesARegionOutsideTheFrame)
{
    EngineRig rig;
    ASSERT_EQ(rig.Init(), ErrOk);
    struct Region {
        int32_t fullWidth, fullHeight, x, y, width, height;
    };
    // Edges are judged by position plus size: 60 + 10 = 70 exceeds the width 64, and 40 + 10 = 50
    // exceeds the height 48. In the wrapping rows INT_MAX - 5 + 100 would turn negative in 32 bits
    // and seem to fit.
    const Region bad[] = {
        {64, 48, -1, 0, 10, 10},
        {64, 48, 0, -1, 10, 10},
        {64, 48, 0, 0, 0, 10},
        {64, 48, 0, 0, 10, 0},
        {64, 48, 60, 0, 10, 10},
        {64, 48, 0, 40, 10, 10},
        // Sums that wrap in 32 bits must still be refused.
        {INT_MAX, INT_MAX, INT_MAX - 5, 0, 100, 10},
        {INT_MAX, INT_MAX, 0, INT_MAX - 5, 10, 100},
    };
    for (const Region& r : bad) {
        SCOPED_TRACE(testing::Message() << r.x << "," << r.y << " " << r.width << "x" << r.height);
        EXPECT_EQ(rig.engine->SetSize(r.fullWidth, r.fullHeight, r.x, r.y, r.width, r.height), ErrInvalidArgument);
        EXPECT_EQ(rig.engine->State, StateUninitialized);
        EXPECT_TRUE(rig.engine->CurrentFrame.empty());
    }
    // A valid region brings it back, with the region of interest recorded.
    ASSERT_EQ(rig.engine->SetSize(64, 48, 8, 4, 32, 20), ErrOk);
    EXPECT_EQ(rig.engine->State, StateReady);
    // The buffers follow the region, 32 * 20 = 640 pixels, while the full size stays 64x48 in the
    // rectangle record.
    EXPECT_EQ(rig.engine->CurrentFrame.size(), 32u * 20u);
    const ImageRectInfo& rect = *rig.engine->Methods->ImageRect();
    EXPECT_TRUE(rect.RoiActive);
    EXPECT_EQ(rect.RoiX, 8);
    EXPECT_EQ(rect.RoiY, 4);
    EXPECT_EQ(rect.FullWidth, 64);
    EXPECT_EQ(rect.FullHeight, 48);
}

// Initialize hands on the code of the SetSize step it runs. Unlike the bad arguments of the first
// test, this refusal comes after the log was opened, so it leaves a line there.
TEST(Lifecycle, SetSizeRefusesAnUnknownProduct)
{
    EngineRig rig;
    rig.host.Set(HostParamId::ProductCode, 9999);
    EXPECT_EQ(rig.Init(), ErrInvalidArgument);
    EXPECT_NE(rig.LogText().find("Failed to initialize while setting size(error:20)!"), std::string::npos);
    EXPECT_EQ(rig.engine->State, StateUninitialized);
}

// The refusal for a wrong state differs from the one for a bad region: it must leave the size, the
// directory and the prepared generation as they were, since that generation still relies on them.
TEST(Lifecycle, SetSizeAndSwitchSubsetRefuseDuringAGeneration)
{
    EngineRig rig;
    ASSERT_EQ(rig.Init(), ErrOk);
    ASSERT_EQ(rig.engine->PrepareGenerateGridTemplate(), ErrOk);
    ASSERT_EQ(rig.engine->State, StateGenerationPrepared);
    EXPECT_EQ(rig.engine->SetSize(64, 48, 0, 0, 32, 32), ErrWrongState);
    EXPECT_EQ(rig.engine->SwitchSubset(L"Other"), ErrWrongState);
    EXPECT_EQ(rig.engine->State, StateGenerationPrepared);
    EXPECT_EQ(rig.engine->Width, 64); // nothing changed
    EXPECT_EQ(rig.engine->TemplateDirectory, rig.dir.WStr() + L"/Correct/Default/");
    const std::string log = rig.LogText();
    EXPECT_NE(log.find("Failed to set size(error:5)!"), std::string::npos);
    EXPECT_NE(log.find("Failed to switch subset(error:5)!"), std::string::npos);

    // Abort returns to ready; the size can change again.
    rig.engine->AbortGeneration();
    EXPECT_EQ(rig.engine->State, StateReady);
    EXPECT_EQ(rig.engine->CurrentGenerationKind, GenerationNone);
    EXPECT_NE(rig.LogText().find("Abort."), std::string::npos);
    EXPECT_EQ(rig.engine->SetSize(64, 48, 0, 0, 32, 32), ErrOk);
}

TEST(Lifecycle, SetSizeAndSwitchSubsetRefuseWithoutACallback)
{
    EngineRig rig; // never initialised: no host to read the mode text from
    EXPECT_EQ(rig.engine->SetSize(64, 48, 0, 0, 64, 48), ErrWrongState);
    EXPECT_EQ(rig.engine->SwitchSubset(L"S"), ErrWrongState);
    EXPECT_EQ(rig.engine->State, StateUninitialized);
    EXPECT_EQ(rig.engine->Methods, nullptr);
    // The refusal must come before any directory is made.
    EXPECT_FALSE(fs::exists(rig.dir.Path() / "Correct"));
}

TEST(Lifecycle, BuffersFollowTheConfigurationInForce)
{
    EngineRig rig;
    // The key frame count of 3 gives four lag buffers, one more than configured; the count of 1
    // further down gives two. The ghost buffer holds two values per pixel.
    rig.WriteCalib("[else]\nCfg_EnableUpdateIni=1\nCfg_EnableDynLag=1\nCfg_DynLagKeyFrameCnt=3\n"
                   "[ghost]\nCfg_EnableGhost=1\n[clipping]\nCfg_ClippingMethod=3\n");
    ASSERT_EQ(rig.Init(), ErrOk);
    const size_t pixels = EngineRig::kWidth * EngineRig::kHeight;
    CCalibration& e = *rig.engine;
    EXPECT_EQ(e.GhostFrame.size(), 2 * pixels);
    EXPECT_EQ(e.RawLightFrame.size(), pixels);
    ASSERT_EQ(e.LagKeyFrames.size(), 4u);
    for (const auto& frame : e.LagKeyFrames)
        EXPECT_EQ(frame.size(), pixels);
    for (const auto& state : e.LagStateArrays)
        EXPECT_EQ(state.size(), pixels);

    // A reload with fewer key frames and no ghost resizes the buffers instead of leaving them
    // sized for the old configuration.
    rig.WriteCalib("[else]\nCfg_EnableUpdateIni=1\nCfg_EnableDynLag=1\nCfg_DynLagKeyFrameCnt=1\n");
    // The null name is accepted, and the call is used here because it reads calib.ini again and
    // fits the buffers to it without a new Initialize.
    ASSERT_EQ(e.SwitchSubset(nullptr), ErrOk);
    EXPECT_TRUE(e.GhostFrame.empty());
    EXPECT_TRUE(e.RawLightFrame.empty());
    EXPECT_EQ(e.LagKeyFrames.size(), 2u);

    // And switching a buffer on by a reload allocates it.
    rig.WriteCalib("[else]\nCfg_EnableUpdateIni=1\n[ghost]\nCfg_EnableGhost=1\n");
    ASSERT_EQ(e.SwitchSubset(nullptr), ErrOk);
    EXPECT_EQ(e.GhostFrame.size(), 2 * pixels);
    EXPECT_TRUE(e.LagKeyFrames.empty());
    e.Uninitialize();
    EXPECT_TRUE(e.GhostFrame.empty());
}

// Top and bottom margins of 2 are present in both runs, so they alone must not allocate the crop
// buffer. A left margin of 3 does, one of 0 does not.
TEST(Lifecycle, OdmlCropBufferOnlyWithASideMargin)
{
    // This is a format string for snprintf; %d takes the left margin of the run.
    const char* nff = "[non-full-field]\nCfg_NFFDummyTop=2\nCfg_NFFDummyBottom=2\n"
                      "Cfg_NFFDummyLeft=%d\nCfg_NFFDummyRight=0\nCfg_NFFInfoDummyTop=0\n"
                      "Cfg_NFFInfoDummyBottom=0\nCfg_NFFInfoDummyLeft=0\nCfg_NFFInfoDummyRight=0\n"
                      "[od-ml]\nCfg_EnableOdml=1\n";
    for (int left : {0, 3}) {
        SCOPED_TRACE(left);
        EngineRig rig;
        char text[512];
        std::snprintf(text, sizeof text, nff, left);
        rig.WriteCalib(text);
        ASSERT_EQ(rig.Init(), ErrOk);
        EXPECT_EQ(rig.engine->Config.NonFullField.NffDummyInFrame.Left, left);
        EXPECT_EQ(rig.engine->CropMargins.Left, left);
        EXPECT_EQ(rig.engine->CropMargins.Top, 2);
        EXPECT_EQ(rig.engine->OdmlCropFrame.empty(), left == 0);
    }
}

TEST(Lifecycle, SeamFollowsTheConfigurationOfTheFirstSetSize)
{
    // Product 152 has its seam in the middle row; the configuration switching splice gain on is
    // read by the same SetSize that sets the seam up.
    EngineRig rig;
    // The product has to be set before Init, whose SetSize step picks the seam by it.
    rig.host.Set(HostParamId::ProductCode, 152);
    rig.WriteCalib("[gain]\nCfg_EnableSpliceGain=1\n");
    ASSERT_EQ(rig.Init(), ErrOk);
    const CCalibrationMethods& m = *rig.engine->Methods;
    EXPECT_EQ(m.SpliceOrientation, 2);
    EXPECT_EQ(m.SpliceGap, 3);
    // Counted from 0, a height of 48 puts the seam at row 23, the last row of the upper half.
    EXPECT_EQ(m.SplicePosition, EngineRig::kHeight / 2 - 1);
    EXPECT_EQ(m.SpliceLineCount, 3);
}

// The second half destroys an engine that was never initialized, which has to work as well.
TEST(Lifecycle, DestroyIgnoresNull)
{
    DestroyFpdCalibrationObj(nullptr);
    ICalibration* engine = CreateFpdCalibrationObj();
    ASSERT_NE(engine, nullptr);
    DestroyFpdCalibrationObj(engine);
}

// No rig here: the engine comes from the factory and ends in DestroyFpdCalibrationObj. The
// directory and the host are declared first because the shut-down inside the destroy call still
// writes to the log and they must outlive it.
TEST(Lifecycle, DestroyUninitializesAnInitializedEngine)
{
    testsupport::TempDir dir;
    testsupport::FakeHost host;
    host.Set(HostParamId::ProductCode, EngineRig::kProduct);
    ICalibration* engine = CreateFpdCalibrationObj();
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->Initialize(&host, 16, 16, 16, 16, dir.WStr().c_str(), L"X", 2), ErrOk);
    DestroyFpdCalibrationObj(engine);
    const std::string log = testsupport::ReadFile(dir.File("calibration.log"));
    EXPECT_NE(log.find("Uninitial..."), std::string::npos);
}

// Init runs first so that ErrNotSupported cannot be mistaken for a refusal because of the state.
TEST(Lifecycle, NotYetAvailableOperationsRefuse)
{
    EngineRig rig;
    ASSERT_EQ(rig.Init(), ErrOk);
    ICalibration& c = *rig.engine;
    EXPECT_EQ(c.PrepareGenerateLagTemplate(), ErrNotSupported);
    EXPECT_EQ(c.SelectLastFrameForLag(0), ErrNotSupported);
    EXPECT_EQ(c.GenerateLagTemplate(), ErrNotSupported);
    EXPECT_EQ(c.GetMostGainTemplatePath(nullptr), ErrNotSupported);
    EXPECT_EQ(c.UnsupportedOperation34(1, 2, 3), ErrNotSupported);
    EXPECT_EQ(c.UnsupportedOperation46(1, 2, 3, 4), ErrNotSupported);
    c.ReservedOperation();

    // A pushed frame comes back once, with its record.
    std::vector<uint16_t> frame(64 * 48, 7);
    ImageInfo info{};
    info.FrameNumber = 42;
    // The length is given in bytes: 3072 samples of 16 bits make 6144. The delivery is looked up
    // straight after the call, with no wait in between.
    c.PushImage(frame.data(), static_cast<uint32_t>(frame.size() * 2), &info);
    ASSERT_EQ(rig.host.Deliveries().size(), 1u);
    EXPECT_TRUE(rig.host.Deliveries()[0].ok);
    EXPECT_EQ(rig.host.Deliveries()[0].info.FrameNumber, 42u);
}

TEST(Lifecycle, SubsetNamesCannotLeaveTheCorrectDirectory)
{
    EngineRig rig;
    ASSERT_EQ(rig.Init(L"base"), ErrOk);
    // Both separators are refused, the backslash too, which is an ordinary character in POSIX file
    // names. Unlike a bad region, a bad name leaves the engine ready.
    for (const wchar_t* bad : {L"..", L".", L"../escape", L"a/b", L"a\\b", L"/tmp"}) {
        EXPECT_EQ(rig.engine->SwitchSubset(bad), ErrInvalidArgument);
        EXPECT_EQ(rig.engine->State, StateReady);
    }
    // From inside Correct the name ../escape would end up beside it in the work directory, so that
    // is the place checked.
    EXPECT_FALSE(std::filesystem::exists(rig.dir.Path() / "escape"));
    EXPECT_NE(rig.LogText().find("Failed to switch subset(error:20)!"), std::string::npos);
    EXPECT_EQ(rig.engine->SwitchSubset(L"next"), ErrOk);
    EXPECT_TRUE(std::filesystem::is_directory(rig.dir.Path() / "Correct" / "next"));
}

TEST(Lifecycle, AbortOnlyLeavesAGenerationStateAndDoesNothingInStateZero)
{
    EngineRig rig;
    rig.engine->AbortOperation(); // a new engine: no state, no log, nothing to release
    EXPECT_EQ(rig.engine->State, StateUninitialized);

    ASSERT_EQ(rig.Init(), ErrOk);
    // Raised by hand as a marker: an Abort that takes effect clears it, so a flag still set shows
    // that Abort did nothing.
    rig.engine->LightFrameHeld = true;
    // A failed SetSize leaves state 0: Abort must not bring the engine back to ready.
    ASSERT_EQ(rig.engine->SetSize(64, 48, 60, 0, 10, 10), ErrInvalidArgument);
    // The count is taken before the call, so the comparisons below depend on new lines alone and
    // not on what the log already holds.
    const size_t aborts = CountOf(rig.LogText(), "Abort.");
    rig.engine->AbortGeneration();
    EXPECT_EQ(rig.engine->State, StateUninitialized);
    EXPECT_TRUE(rig.engine->LightFrameHeld);
    EXPECT_EQ(CountOf(rig.LogText(), "Abort."), aborts);

    ASSERT_EQ(rig.engine->SetSize(64, 48, 0, 0, 64, 48), ErrOk);
    // In the ready state Abort does act: it clears the marker and writes one line, and the state
    // stays ready.
    rig.engine->AbortOperation();
    EXPECT_EQ(rig.engine->State, StateReady);
    EXPECT_FALSE(rig.engine->LightFrameHeld);
    EXPECT_EQ(CountOf(rig.LogText(), "Abort."), aborts + 1);
}

// The return value separates a file without sections (ErrFailed) from a path that does not exist
// (ErrConfigMissing). Init itself still succeeds with the empty file.
TEST(Lifecycle, LoadConfigurationResults)
{
    EngineRig rig;
    rig.WriteCalib(""); // exists, but holds no section and has no backup
    ASSERT_EQ(rig.Init(), ErrOk);
    CCalibration& e = *rig.engine;
    // With a null path the engine reads its own calib.ini, as the last load of this test shows by
    // picking up the ghost setting.
    EXPECT_EQ(e.LoadConfiguration(nullptr, nullptr), ErrFailed);
    const std::string missing = rig.dir.Str() + "/no-such-calib.ini";
    EXPECT_EQ(e.LoadConfiguration(missing.c_str(), nullptr), ErrConfigMissing);

    // Outside states 0 and 1 nothing is loaded and the buffers stay as they are.
    rig.WriteCalib("[ghost]\nCfg_EnableGhost=1\n");
    // A prepared generation takes the engine out of the ready state. The file already asks for the
    // ghost buffer, so a load that went through would show in Config and GhostFrame.
    ASSERT_EQ(e.PrepareGenerateGridTemplate(), ErrOk);
    EXPECT_EQ(e.LoadConfiguration(nullptr, nullptr), ErrWrongState);
    EXPECT_FALSE(e.Config.EnableGhost);
    EXPECT_TRUE(e.GhostFrame.empty());
    // The same call on the same file now succeeds, so it was the state alone that held it back.
    // The ghost buffer then gets 2 * 64 * 48 = 6144 elements.
    e.AbortOperation();
    EXPECT_EQ(e.LoadConfiguration(nullptr, nullptr), ErrOk);
    EXPECT_TRUE(e.Config.EnableGhost);
    EXPECT_EQ(e.GhostFrame.size(), 2u * EngineRig::kWidth * EngineRig::kHeight);
}
