// The raw frame files of the engine through ICalibration: the grid template, step images (names,
// permission, sizes) and the ghost-test recordings of the frame road (numbering, timing file).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/engine/calibration/FrameRoadRig.h"
#include "tests/support/FileSizeLimit.h"

namespace enginetest {
namespace {

namespace fs = std::filesystem;
using Frame = std::vector<uint16_t>;

// Reads back the raw 16-bit files that the engine writes below its template directory and compares
// them byte for byte with frames in memory. The grid tests go through prepare, push and generate;
// step images come from a direct SaveStepImage call or from the road during a push; ghost
// recordings come from pushed light and dark frames with chosen time ticks. Step image directories
// have to exist beforehand, as a missing one means no output. Ghost numbers come from a counter
// shared by the engines of the process, so tests read the number from the file name instead of
// expecting 1.
constexpr size_t kPixels = static_cast<size_t>(EngineRig::kWidth) * EngineRig::kHeight;

// The calibration text is written before Init so that the engine starts with it. The constructor
// uses EXPECT because GoogleTest's ASSERT macros return from the function and cannot be used in a
// constructor.
struct DumpRig : FrameRoadRig {
    explicit DumpRig(const std::string& calib = "")
    {
        Calib(calib);
        EXPECT_EQ(Init(), ErrOk);
    }
    fs::path Templates() const { return testsupport::TemplateWriter::SubsetDirectory(dir.Path()); }
    // Files of a directory of the template directory, by name.
    std::vector<std::string> Names(const std::string& sub) const
    {
        std::vector<std::string> names;
        std::error_code ec;
        // With the error code overload a missing directory gives an empty list instead of an
        // exception.
        for (const auto& e : fs::directory_iterator(Templates() / sub, ec))
            if (e.is_regular_file())
                names.push_back(e.path().filename().string());
        // Directory iteration has no fixed order, so sorting makes the result repeatable.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Values repeat after 1000 pixels, not after a row of 64, so neighbouring rows differ and a
    // shifted write shows. Ramp(700) runs from 700 at pixel 0 to 1699 at pixel 999 and is back at
    // 700 at pixel 1000.
    static Frame Ramp(uint16_t start)
    {
        Frame f(kPixels);
        for (size_t i = 0; i < f.size(); ++i)
            f[i] = static_cast<uint16_t>(start + i % 1000);
        return f;
    }
    // Takes the leading pixels of the frame, two bytes each in the machine's byte order. The count
    // must not exceed the frame's size.
    static std::string Bytes(const Frame& f, size_t pixels)
    {
        return std::string(reinterpret_cast<const char*>(f.data()), pixels * 2);
    }
};

// ---- Grid template ----------------------------------------------------------------------------

TEST(GridTemplate, TheCurrentFrameIsWrittenWholeAndTheStateBecomesGenerated)
{
    DumpRig rig;
    // Nothing is prepared yet; the second refusal below comes with a generation prepared, but for
    // the pre-offset template.
    EXPECT_EQ(rig.engine->GenerateGridTemplate(), ErrWrongState);
    ASSERT_EQ(rig.engine->PrepareGeneratePreOffsetTemplate(), ErrOk);
    EXPECT_EQ(rig.engine->GenerateGridTemplate(), ErrWrongState); // another kind
    EXPECT_NE(rig.LogText().find("Failed to generate grid template(error:5)!"), std::string::npos);

    ASSERT_EQ(rig.engine->PrepareGenerateGridTemplate(), ErrOk);
    Frame frame = DumpRig::Ramp(700);
    rig.Push(frame, FrameRoadRig::Info());
    ASSERT_EQ(rig.Delivered(), 1u);
    ASSERT_EQ(rig.engine->GenerateGridTemplate(), ErrOk);
    EXPECT_EQ(rig.engine->State, StateTemplateGenerated);
    const std::string grid = testsupport::ReadFile((rig.Templates() / "grid").string());
    // Compared with the frame the engine holds, not with the pushed ramp, since the template is
    // made from the engine's current frame.
    EXPECT_EQ(grid, DumpRig::Bytes(rig.engine->CurrentFrame, kPixels));
    EXPECT_NE(rig.LogText().find("Generated grid template."), std::string::npos);
    // The grid removal's loader reads it back.
    EXPECT_EQ(rig.engine->LoadGridTemplate(), ErrOk);
}

TEST(GridTemplate, AFailedWriteReturns3001AndKeepsThePreviousFile)
{
    DumpRig rig;
    ASSERT_EQ(rig.engine->PrepareGenerateGridTemplate(), ErrOk);
    Frame first = DumpRig::Ramp(100);
    rig.Push(first, FrameRoadRig::Info());
    ASSERT_EQ(rig.engine->GenerateGridTemplate(), ErrOk);
    const std::string path = (rig.Templates() / "grid").string();
    // Kept to prove that the failed second write leaves the first grid in place.
    const std::string before = testsupport::ReadFile(path);

    // The first generation moved the state on to generated, so a new one has to be prepared before
    // the next push.
    ASSERT_EQ(rig.engine->PrepareGenerateGridTemplate(), ErrOk);
    // Starts at 900 instead of 100, so even a partly overwritten file would differ from the saved
    // bytes.
    Frame second = DumpRig::Ramp(900);
    rig.Push(second, FrameRoadRig::Info());
    bool limited = false;
    const int result =
        testsupport::UnderFileSizeLimit(512, &limited, [&] { return rig.engine->GenerateGridTemplate(); });
    ASSERT_TRUE(limited);
    EXPECT_EQ(result, ErrFailed);
    // The state stays at prepared instead of moving to generated.
    EXPECT_EQ(rig.engine->State, StateGenerationPrepared);
    EXPECT_EQ(testsupport::ReadFile(path), before);
}

// ---- Step images ------------------------------------------------------------------------------

TEST(StepImage, WithoutTheRawPermissionOnlyAWarning)
{
    DumpRig rig;
    fs::create_directories(rig.Templates() / "stepimg");
    // Bit 0x1 is the raw permission and is missing from 0x2000. The directory exists, so the
    // permission alone stops the write.
    rig.host.Set(HostParamId::Permissions, 0x2000);
    Frame frame = DumpRig::Ramp(1);
    rig.engine->SaveStepImage(frame.data(), L"push", 0);
    EXPECT_TRUE(rig.Names("stepimg").empty());
    EXPECT_NE(rig.LogText().find("Failed to save step image without authority of RAW!"), std::string::npos);

    // A missing directory is silent; null arguments do nothing.
    rig.host.Set(HostParamId::Permissions, 0x1);
    fs::remove_all(rig.Templates() / "stepimg");
    rig.engine->SaveStepImage(frame.data(), L"push", 0);
    rig.engine->SaveStepImage(nullptr, L"push", 0);
    EXPECT_FALSE(fs::exists(rig.Templates() / "stepimg"));
}

TEST(StepImage, NamesAndSizes)
{
    // One row of the size rules: which directory exists, the image type, the step image size given
    // by the host, and the number of pixels the file must hold.
    struct Case {
        bool timeForm;
        uint16_t type;
        int32_t hostWidth, hostHeight;
        size_t pixels;
    };
    // A host size of 10x4 gives 40 pixels, or 80 bytes. 640x480 would be 307200 pixels against the
    // 3072 of the frame, so the whole frame is written instead. Types 0xAB22 and 0 ignore the host
    // size.
    const Case cases[] = {
        {false, 0x11, 10, 4, kPixels},      // 0x11 takes the host size only in the time form
        {false, 0xAB11, 10, 4, 40},         // the host's step-image size
        {false, 0xAB11, 640, 480, kPixels}, // never more than the frame holds
        {false, 0xAB22, 10, 4, kPixels},    {true, 0x11, 10, 4, 40},     {true, 0xAB11, 10, 4, 40},
        {true, 0x11, 640, 480, kPixels},    {true, 0x0, 10, 4, kPixels},
    };
    for (const Case& c : cases) {
        DumpRig rig;
        // The presence of the time subdirectory is what selects the time form. Creating it also
        // creates stepimg, so both levels exist in that case.
        fs::create_directories(rig.Templates() / (c.timeForm ? "stepimg/time" : "stepimg"));
        rig.host.Set(HostParamId::Permissions, 0x1);
        rig.host.Set(HostParamId::StepImageWidth, c.hostWidth);
        rig.host.Set(HostParamId::StepImageHeight, c.hostHeight);
        Frame frame = DumpRig::Ramp(5);
        rig.engine->SaveStepImage(frame.data(), L"offset-gain", c.type);
        const std::vector<std::string> names = rig.Names(c.timeForm ? "stepimg/time" : "stepimg");
        ASSERT_EQ(names.size(), 1u) << std::hex << c.type;
        char tail[64];
        // The type is in lower-case hex without padding, so 0xAB11 gives
        // ab11_offset-gain_64x48.raw. The name keeps the frame size even when the file holds just
        // 40 pixels; the time form puts 17 digits and an underscore in front.
        std::snprintf(tail, sizeof tail, "%x_offset-gain_64x48.raw", c.type);
        if (c.timeForm)
            EXPECT_TRUE(std::regex_match(names[0], std::regex("[0-9]{17}_" + std::string(tail)))) << names[0];
        else
            EXPECT_EQ(names[0], tail);
        const std::string dir = c.timeForm ? "stepimg/time/" : "stepimg/";
        EXPECT_EQ(testsupport::ReadFile((rig.Templates() / (dir + names[0])).string()), DumpRig::Bytes(frame, c.pixels))
            << std::hex << c.type << " time form " << c.timeForm;
    }
}

TEST(StepImage, TheRoadWritesThePushedFrameWhenEnabled)
{
    DumpRig rig("[else]\nCfg_EnableSaveStepImg=1\n");
    fs::create_directories(rig.Templates() / "stepimg");
    rig.host.Set(HostParamId::Permissions, 0x1);
    ASSERT_EQ(rig.Prepare(0), ErrOk);
    Frame frame = DumpRig::Ramp(40);
    rig.Push(frame, FrameRoadRig::Info(0x1234));
    const std::vector<std::string> names = rig.Names("stepimg");
    ASSERT_FALSE(names.empty());
    // Looked up by name and not by count, because other steps of the road may write images for the
    // same frame.
    EXPECT_NE(std::find(names.begin(), names.end(), "1234_push_64x48.raw"), names.end());
}

TEST(StepImage, TheDefectStepWritesTheRepairedFrame)
{
    DumpRig rig("[else]\nCfg_EnableSaveStepImg=1\n");
    fs::create_directories(rig.Templates() / "stepimg");
    rig.host.Set(HostParamId::Permissions, 0x1);
    auto files = rig.Files();
    // Row 10, column 10: index 10 * 64 + 10 = 650, well away from the borders.
    constexpr size_t kBad = 10 * EngineRig::kWidth + 10;
    std::vector<uint8_t> map = files.EmptyMap();
    map[kBad] = 255;
    files.Defect(files.DefectName(), map);
    ASSERT_EQ(rig.Prepare(0x100000), ErrOk);
    // Every other pixel is 1000, so a repair from neighbours gives 1000 whichever of them it uses.
    Frame frame(kPixels, 1000);
    frame[kBad] = 9000;
    rig.Push(frame, FrameRoadRig::Info(0x1234));

    const auto pixelOf = [&](const std::string& name) -> int {
        const std::string bytes = testsupport::ReadFile((rig.Templates() / "stepimg" / name).string());
        // A missing or short file gives -1, which no 16-bit pixel can equal, and the copy below
        // cannot run past the end.
        if (bytes.size() != kPixels * 2)
            return -1;
        uint16_t v = 0;
        std::memcpy(&v, bytes.data() + kBad * 2, sizeof v);
        return v;
    };
    // The push image is taken before the repair, so it still shows the bad value.
    EXPECT_EQ(pixelOf("1234_push_64x48.raw"), 9000);
    EXPECT_EQ(pixelOf("1234_defect_64x48.raw"), 1000); // the frame as the defect step left it
}

// ---- Ghost-test recordings --------------------------------------------------------------------

struct GhostRig : DumpRig {
    // The base constructor has already run Init, so these host values are set between Init and the
    // test's Prepare. 0x2001 includes the raw permission bit 0x1.
    GhostRig() : DumpRig("[else]\nCfg_EnableSaveGhostTestData=1\n")
    {
        fs::create_directories(Templates() / "testghost");
        host.Set(HostParamId::Permissions, 0x2001);
        host.Set(HostParamId::DeliverHeldLightAtOnce, 0);
    }
    // The number of the one light recording, 0 when there is none or several.
    int32_t OnlyLightNumber() const
    {
        const std::vector<std::string> names = Names("testghost");
        int32_t found = 0;
        for (const std::string& n : names) {
            int32_t k = 0;
            // The conversion succeeds on names that start with "light-" and a number: light-12.raw
            // gives 12, while dark-12.raw and time.ini are skipped.
            if (std::sscanf(n.c_str(), "light-%d.raw", &k) == 1) {
                // Zero can stand for "none yet" because recordings are numbered from 1. A second
                // light file makes the answer ambiguous and also returns 0.
                if (found != 0)
                    return 0;
                found = k;
            }
        }
        return found;
    }
    std::string Recording(const std::string& name) const
    {
        return testsupport::ReadFile((Templates() / "testghost" / name).string());
    }
    std::string TimeIni() const { return Recording("time.ini"); }
    // The tick is set by hand, so the intervals in the timing file do not depend on how fast the
    // test runs.
    void PushTicked(Frame& f, uint32_t type, uint32_t tick)
    {
        ImageInfo info = FrameRoadRig::Info(type);
        info.TimeTick = tick;
        Push(f, info);
    }
};

// The timing entry names the two recordings it spans: n = 5 gives time4~5.
std::string Key(int32_t n)
{
    return "time" + std::to_string(n - 1) + "~" + std::to_string(n);
}

TEST(GhostRecording, LightDarkPairsAreNumberedAndTimed)
{
    // Offset mode 4: a light frame, then its dark frame.
    GhostRig rig;
    ASSERT_EQ(rig.Prepare(CorrectPairedDark), ErrOk);
    Frame light = DumpRig::Ramp(3000);
    Frame dark = DumpRig::Ramp(200);
    rig.PushTicked(light, ImageTypePairLight, 1000);
    // Earlier tests in the same process may have advanced the counter, so the number is read here
    // and later names are derived from it.
    const int32_t n = rig.OnlyLightNumber();
    ASSERT_GE(n, 1);
    const std::string number = std::to_string(n);
    EXPECT_EQ(rig.Recording("light-" + number + ".raw"), DumpRig::Bytes(light, kPixels));
    // The first recording of the process writes no timing entry.
    if (n == 1) {
        EXPECT_FALSE(fs::exists(rig.Templates() / "testghost" / "time.ini"));
    }
    // The dark frame takes the number of the light frame before it.
    rig.PushTicked(dark, 0, 1500);
    EXPECT_EQ(rig.Recording("dark-" + number + ".raw"), DumpRig::Bytes(dark, kPixels));

    Frame light2 = DumpRig::Ramp(3100);
    rig.PushTicked(light2, ImageTypePairLight, 3500);
    const std::string next = std::to_string(n + 1);
    EXPECT_EQ(rig.Recording("light-" + next + ".raw"), DumpRig::Bytes(light2, kPixels));
    // The interval runs from light to light: ticks 1000 and 3500 give 2500, written as 2.500000
    // seconds. Measured from the dark frame at 1500 it would be 2.000000.
    EXPECT_NE(rig.TimeIni().find(Key(n + 1) + "=2.500000"), std::string::npos) << rig.TimeIni();
}

TEST(GhostRecording, DarkLightGroupsWriteTheDarkFrameWithTheLightFrame)
{
    GhostRig rig;
    rig.host.Set(HostParamId::ExposureMode, 0x84);
    rig.host.Set(HostParamId::GroupKindPairOrder, 1);
    ASSERT_EQ(rig.Prepare(CorrectPairedDark), ErrOk);
    // Confirms that the two host values above select the group kind in which the dark frame comes
    // first; otherwise the pushes below would test another order.
    ASSERT_EQ(rig.engine->GetImageGroupKind(0), 3);
    Frame dark = DumpRig::Ramp(150);
    Frame light = DumpRig::Ramp(2500);
    rig.PushTicked(dark, ImageTypePairDark, 100);
    EXPECT_EQ(rig.OnlyLightNumber(), 0); // a dark frame alone records nothing
    rig.PushTicked(light, ImageTypePairLight, 200);
    const int32_t n = rig.OnlyLightNumber();
    ASSERT_GE(n, 1);
    // Both files carry the same number and appear after the light push, so the dark frame has to
    // be kept until then.
    EXPECT_EQ(rig.Recording("dark-" + std::to_string(n) + ".raw"), DumpRig::Bytes(dark, kPixels));
    EXPECT_EQ(rig.Recording("light-" + std::to_string(n) + ".raw"), DumpRig::Bytes(light, kPixels));
}

TEST(GhostRecording, TwoEnginesNumberFromOneCounterAndNothingWithoutPermission)
{
    // Both engines are alive at once and record into separate directories, so b's number can
    // follow a's only through shared state.
    GhostRig a;
    GhostRig b;
    ASSERT_EQ(a.Prepare(CorrectPairedDark), ErrOk);
    ASSERT_EQ(b.Prepare(CorrectPairedDark), ErrOk);
    Frame light = DumpRig::Ramp(3000);
    a.PushTicked(light, ImageTypePairLight, 10);
    b.PushTicked(light, ImageTypePairLight, 10);
    const int32_t na = a.OnlyLightNumber();
    ASSERT_GE(na, 1);
    EXPECT_EQ(b.OnlyLightNumber(), na + 1);

    GhostRig c;
    // 0x2000 drops bit 0x1 from the rig's 0x2001; the directory and the recording key remain, so
    // the permission alone decides.
    c.host.Set(HostParamId::Permissions, 0x2000); // no raw-dump bit
    ASSERT_EQ(c.Prepare(CorrectPairedDark), ErrOk);
    c.PushTicked(light, ImageTypePairLight, 10);
    EXPECT_TRUE(c.Names("testghost").empty());
}

} // namespace
} // namespace enginetest
