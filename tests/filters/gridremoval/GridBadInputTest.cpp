// gr.ini values at the ends of their ranges, 0, and floating-point values that are 0, negative,
// huge or not a number, read by the configuration reader and run through every stage: set-up
// either succeeds or refuses, and nothing reads or writes outside a buffer (ASan) or converts a
// value that is not a pixel (UBSan).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/ConfigReaders.h"
#include "tests/filters/gridremoval/GridRig.h"
#include "tests/support/TempDir.h"

using namespace gridtest;

namespace {

struct KeyValue {
    std::string key;
    std::string value;
};

std::vector<KeyValue> BadValues()
{
    const struct {
        const char* key;
        int high;
    } integers[] = {
        {"Cfg_GrMaxPeaks", 8},         {"Cfg_GrDeputyPeaks", 32},    {"Cfg_GrBorderMethod", 255},
        {"Cfg_GrRingingMethod", 255},  {"Cfg_GrNoiseMethod", 255},   {"Cfg_GrLineRange", 102400},
        {"Cfg_GrScratchLine", 100000}, {"Cfg_GrMarginZone", 100000}, {"Cfg_GrBlankUnitSize", 10000},
        {"Cfg_GrBlankUnitCnt", 1000},  {"Cfg_GrLeftSlope", 10000},   {"Cfg_GrRightSlope", 10000},
        {"Cfg_GrBufferSize", 1000},    {"Cfg_GrNoiseDepth", 1000},   {"Cfg_GrMagicNum", 1000},
        {"Cfg_GrIndependent", 1},
    };
    const char* reals[] = {"Cfg_GrDropRange",  "Cfg_GrMinRatio", "Cfg_GrNoiseRatio",
                           "Cfg_GrSlopeRatio", "Cfg_GrSlopeLow", "Cfg_GrSlopeHigh"};
    std::vector<KeyValue> v;
    for (const auto& k : integers) {
        for (const std::string& value : {std::string("-1"), std::string("0"), std::to_string(k.high)})
            v.push_back({k.key, value});
    }
    for (const char* key : reals) {
        for (const char* value : {"0", "-3.5", "1e300", "nan", "inf"})
            v.push_back({key, value});
    }
    return v;
}

} // namespace

TEST(GridBadInput, EveryKeyAtItsEndsAndEveryOddRealRunsCleanlyInEveryFilter)
{
    ReleasedAfter released;
    testsupport::TempDir dir;
    const std::string calib = dir.File("calib.ini");
    testsupport::WriteFile(calib, "[offset]\nCfg_Base=0\n");
    const TestFrame in = WithGrid(SmoothFrame(72, 64, 2), true, 0.4, 60);
    const Area area = Area::Inside(in, 4);
    const std::vector<KeyValue> values = BadValues();
    int file = 0;
    for (int mode : {0, 2, 8, 11, 13, 16}) {
        for (const KeyValue& kv : values) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << kv.key << "=" << kv.value);
            // A new file name each time: the reader keeps the files it has loaded.
            const std::string gr = dir.File("gr" + std::to_string(file++) + ".ini");
            testsupport::WriteFile(gr, "[std]\nCfg_GrBranch=" + std::to_string(mode) +
                                           (mode == 0 ? "\nCfg_GrRingingMethod=1" : "") + "\n" + kv.key + "=" +
                                           kv.value + "\n");
            CalibrationConfig config;
            config.SetDefaults(0, -1, 0, 0, 0, 0, 0, 0, 0, 0, false, 0);
            ASSERT_TRUE(ReadCalibConfig(&config, calib, gr, nullptr));
            GridRemovalParams p = config.GridLine.GridRemoval;
            p.MarginLeft = p.MarginRight = p.MarginTop = p.MarginBottom = 4;

            TestFrame f = in;
            const int setup = InitGridRemoval(p, 72, 64);
            DetectGridOnTemplate(3, f.data(), 72, 64);
            ApplyGridRemoval(f.data(), 72, 64);
            ApplyGridRemoval(f.data(), 72, 64);
            EXPECT_EQ(MarginDifferences(f, in, area), 0);
            if (setup != kGridSetupOk) {
                EXPECT_EQ(f.pixels, in.pixels);
            }
        }
    }
}
