// The one-pass chain against the stepwise steps: two engines over the same templates, one with the
// one-pass chain switched off, get the same frames and must deliver the same pixels, records,
// saturation marks and log lines. The frames have defects on the edges of the lanes' chunks and
// slices, whole bad lines across them, line pairs, clusters and bright areas whose neighbours of
// defects lie above the clipping value (a repair from clipped neighbours would differ); every
// offset mode, 14, 15 and 16 bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/calibration/CCalibration.h"
#include "tests/support/FakeHost.h"
#include "tests/support/TempDir.h"
#include "tests/support/TemplateWriter.h"

namespace {

constexpr int32_t kWidth = 300;
constexpr int32_t kHeight = 220; // 66,000 pixels: three lanes of 22,000, chunks of 32,768 (8,192 in the kernels)
constexpr int kBase = 100;
constexpr int32_t kProduct = 29;

using Plane = std::vector<uint16_t>;

size_t At(int y, int x)
{
    return static_cast<size_t>(y) * kWidth + static_cast<size_t>(x);
}

// Defects on the chunk and slice edges of three lanes, two bad rows (one across a slice edge), a
// pair of bad rows, a pair of bad columns, clusters, the frame corners and scattered pixels.
std::vector<uint8_t> DefectMap()
{
    std::vector<uint8_t> map(static_cast<size_t>(kWidth) * kHeight, 0);
    for (size_t i : {8191u, 8192u, 16383u, 16384u, 21999u, 22000u, 22001u, 30191u, 30192u, 32767u, 32768u, 43999u,
                     44000u, 52191u, 65535u, 65536u})
        map[i] = 255;
    for (int x = 0; x < kWidth; ++x) {
        map[At(73, x)] = 255; // row 73 holds pixel 22,000
        map[At(140, x)] = 255;
        map[At(141, x)] = 255;
    }
    for (int y = 0; y < kHeight; ++y) {
        map[At(y, 20)] = 255;
        map[At(y, 21)] = 255;
    }
    for (int y = 100; y < 102; ++y)
        for (int x = 150; x < 152; ++x)
            map[At(y, x)] = 255;
    for (int y = 150; y < 153; ++y)
        for (int x = 200; x < 203; ++x)
            map[At(y, x)] = 255;
    for (const auto& [y, x] : {std::pair{0, 0}, std::pair{0, kWidth - 1}, std::pair{kHeight - 1, 0},
                               std::pair{kHeight - 1, kWidth - 1}, std::pair{27, 0}, std::pair{28, kWidth - 1}})
        map[At(y, x)] = 255;
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> row(1, kHeight - 2);
    std::uniform_int_distribution<int> column(1, kWidth - 2);
    for (int k = 0; k < 150; ++k)
        map[At(row(rng), column(rng))] = 255;
    return map;
}

struct Panel {
    int bits;
    Plane offset;
    std::vector<double> k;

    explicit Panel(int bitDepth) : bits(bitDepth)
    {
        for (size_t i = 0; i < static_cast<size_t>(kWidth) * kHeight; ++i) {
            offset.push_back(static_cast<uint16_t>(200 + (i * 37) % 97));
            k.push_back((200 + static_cast<double>((i * 53) % 101)) / 250.0);
        }
    }
    int Maximum() const { return bits == 16 ? 65535 : bits == 15 ? 32767 : 16383; }
    // Exposure levels of the gain planes, and their scale in the scenes.
    double Scale() const { return bits == 16 ? 4.0 : bits == 15 ? 2.0 : 1.0; }
    std::vector<int> Flats() const
    {
        return {static_cast<int>(1000 * Scale()), static_cast<int>(2500 * Scale()), static_cast<int>(4000 * Scale())};
    }
    std::vector<Plane> GainPlanes() const
    {
        std::vector<Plane> planes;
        for (int e : Flats()) {
            Plane p(offset.size());
            for (size_t i = 0; i < p.size(); ++i)
                p[i] = static_cast<uint16_t>(std::min(k[i] * e + kBase + 0.5, 65535.0));
            planes.push_back(p);
        }
        return planes;
    }
    std::vector<uint16_t> Targets() const
    {
        std::vector<uint16_t> t;
        for (int e : Flats())
            t.push_back(static_cast<uint16_t>(e + kBase));
        return t;
    }
    // A ramp from dark to far above the clipping value along the rows, a step down the columns; the
    // defective pixels stuck high or at 0. dark: the offset alone.
    Plane Raw(const std::vector<uint8_t>& map, int frame, bool dark) const
    {
        Plane raw(offset.size());
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const size_t i = At(y, x);
                const double scene = dark ? 0.0 : Scale() * (300.0 + 55.0 * x + 7.0 * (y % 13) + 31.0 * frame);
                const double v = offset[i] + k[i] * scene + 0.5;
                raw[i] = map[i] != 0 ? static_cast<uint16_t>((i % 3) == 0 ? 0 : Maximum())
                                     : static_cast<uint16_t>(std::clamp(v, 0.0, static_cast<double>(Maximum())));
            }
        return raw;
    }
};

struct Road {
    testsupport::TempDir dir;
    testsupport::FakeHost host;
    CCalibration engine;

    Road(const Panel& panel, const std::vector<uint8_t>& map, uint32_t mask, const std::string& ini, bool band)
    {
        testsupport::WriteFile(dir.File("calib.ini"), "[offset]\nCfg_Base=" + std::to_string(kBase) +
                                                          "\n[parellel]\nCfg_AutoParellelLanesOfOffsetAndGain=0\n"
                                                          "Cfg_ParellelLanesOfOffsetAndGain=3\n" +
                                                          ini);
        testsupport::TemplateWriter files(testsupport::TemplateWriter::SubsetDirectory(dir.Path()), kWidth, kHeight,
                                          kProduct);
        files.Offset(files.OffsetName(), panel.offset);
        files.Gain(files.GainName(), panel.GainPlanes(), panel.Targets(), panel.Targets());
        files.Defect(files.DefectName(), map);
        for (const auto& [id, value] :
             {std::pair{HostParamId::ProductCode, kProduct}, std::pair{HostParamId::FactoryTemplate, 1},
              std::pair{HostParamId::BitDepth, panel.bits}, std::pair{HostParamId::FullImageWidth, kWidth},
              std::pair{HostParamId::FullImageHeight, kHeight},
              std::pair{HostParamId::FrameCorrectOption, static_cast<int32_t>(mask)}})
            host.Set(id, value);
        engine.BandRoadEnabled = band;
        EXPECT_EQ(engine.Initialize(&host, kWidth, kHeight, kWidth, kHeight, dir.WStr().c_str(), nullptr, 3), ErrOk);
        EXPECT_EQ(engine.SetSize(kWidth, kHeight, 0, 0, kWidth, kHeight), ErrOk);
        EXPECT_EQ(engine.PrepareCorrection(mask, 0, false), ErrOk);
    }
    void Push(Plane frame, uint32_t type)
    {
        ImageInfo info{};
        info.ImageType = type;
        info.FreeSyncExpStatus = 255;
        engine.PushImage(frame.data(), static_cast<uint32_t>(frame.size() * 2), &info);
    }
    // The log's lines without their time stamps and with the work directory's path as "<dir>".
    std::vector<std::string> LogLines() const
    {
        std::ifstream in(dir.File("calibration.log"));
        const std::string path = dir.Path().string();
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            line = line.size() > 24 ? line.substr(24) : line;
            for (size_t at = line.find(path); at != std::string::npos; at = line.find(path))
                line.replace(at, path.size(), "<dir>");
            lines.push_back(line);
        }
        return lines;
    }
};

struct Case {
    const char* name;
    uint32_t mask;
    std::string ini;
    bool banded; // the one-pass chain takes the frames
};

const std::string kMeans = "[else]\nCfg_EnableCalcAvgValueOfImage=1\nCfg_DefKeyAreaBeginX=7\nCfg_DefKeyAreaBeginY=60\n"
                           "Cfg_DefKeyAreaEndX=290\nCfg_DefKeyAreaEndY=150\n";
const std::string kClipping = "[clipping]\nCfg_EnableClipping=1\nCfg_ClippingValue=9000\n";

const Case kCases[] = {
    {"pre-offset, gain, defect, clipping, means", CorrectSwPreOffset | CorrectSwGain | CorrectSwDefect,
     kClipping + kMeans, true},
    {"pre-offset, gain, defect, no clipping", CorrectSwPreOffset | CorrectSwGain | CorrectSwDefect, kMeans, true},
    {"pre-offset, gain, clipping, no defect", CorrectSwPreOffset | CorrectSwGain, kClipping + kMeans, true},
    {"pre-offset, gain, defect, clipping, low clipping after", CorrectSwPreOffset | CorrectSwGain | CorrectSwDefect,
     kClipping + "Cfg_EnableLowClipping=1\nCfg_LowClippingValue=700\n" + kMeans, true},
    {"pre-offset, gain, defect, clipping, dummy fill after", CorrectSwPreOffset | CorrectSwGain | CorrectSwDefect,
     kClipping + kMeans + "Cfg_EnableFillDummy=1\n", true},
    {"paired dark, gain, defect, clipping", CorrectPairedDark | CorrectSwGain | CorrectSwDefect, kClipping + kMeans,
     true},
    {"no offset, gain, defect, clipping", CorrectSwGain | CorrectSwDefect, kClipping + kMeans, false},
};

TEST(BandRoad, GivesThePixelsMarksMeansAndLinesOfTheStepwiseSteps)
{
    const std::vector<uint8_t> map = DefectMap();
    for (int bits : {14, 15, 16}) {
        const Panel panel(bits);
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(bits) + " bits");
            Road band(panel, map, c.mask, c.ini, true);
            Road steps(panel, map, c.mask, c.ini, false);
            const bool paired = (c.mask & CorrectPairedDark) != 0;
            // The first frame clips with a limit no earlier frame set; the later ones mark at it.
            for (int frame = 0; frame < 3; ++frame) {
                for (Road* road : {&band, &steps}) {
                    if (paired) {
                        road->Push(panel.Raw(map, frame, false), ImageTypePairLight);
                        road->Push(panel.Raw(map, frame, true), 0);
                    } else {
                        road->Push(panel.Raw(map, frame, false), 0);
                    }
                }
                ASSERT_EQ(band.host.Deliveries().size(), static_cast<size_t>(frame + 1));
                ASSERT_EQ(steps.host.Deliveries().size(), static_cast<size_t>(frame + 1));
                const testsupport::FakeHost::Delivery& got = band.host.Deliveries().back();
                const testsupport::FakeHost::Delivery& want = steps.host.Deliveries().back();
                SCOPED_TRACE("frame " + std::to_string(frame));
                EXPECT_TRUE(want.ok);
                EXPECT_EQ(got.ok, want.ok);
                const auto diff =
                    std::mismatch(got.image.begin(), got.image.end(), want.image.begin(), want.image.end());
                EXPECT_TRUE(diff.first == got.image.end())
                    << "first differing pixel " << (diff.first - got.image.begin()) << ": " << *diff.first
                    << " instead of " << *diff.second;
                EXPECT_EQ(got.info.ActualCorrectOption, want.info.ActualCorrectOption);
                EXPECT_EQ(got.info.AvgVal, want.info.AvgVal);
                EXPECT_EQ(got.info.CenterAvgVal, want.info.CenterAvgVal);
                EXPECT_TRUE(band.engine.Methods->SaturationMap == steps.engine.Methods->SaturationMap);
            }
            EXPECT_EQ(band.engine.BandRoadFrames, c.banded ? 3 : 0);
            EXPECT_EQ(steps.engine.BandRoadFrames, 0);
            const std::vector<std::string> lines = band.LogLines();
            EXPECT_EQ(lines, steps.LogLines());
            // The steps' own lines are among them.
            const bool defect = (c.mask & CorrectSwDefect) != 0;
            EXPECT_EQ(std::count(lines.begin(), lines.end(), "[DEBUG] Applied defect calibration."), defect ? 3 : 0);
            EXPECT_EQ(std::count(lines.begin(), lines.end(), "[INFO ] Push image."), 3);
        }
    }
}

// The one-pass chain keeps its copy of the template's repair list from frame to frame: a defect template
// loaded again with other defects must be the one the next frame is repaired by.
TEST(BandRoad, RepairsByADefectTemplateLoadedBetweenFrames)
{
    const Panel panel(14);
    const std::vector<uint8_t> first = DefectMap();
    std::vector<uint8_t> second = first;
    for (int x = 0; x < kWidth; ++x)
        second[At(73, x)] = 0;
    for (int y = 30; y < 200; y += 7)
        second[At(y, 100 + y % 50)] = 255;
    const uint32_t mask = CorrectSwPreOffset | CorrectSwGain | CorrectSwDefect;
    Road band(panel, first, mask, kClipping + kMeans, true);
    Road steps(panel, second, mask, kClipping + kMeans, false);
    band.Push(panel.Raw(first, 0, false), 0);
    testsupport::TemplateWriter files(testsupport::TemplateWriter::SubsetDirectory(band.dir.Path()), kWidth, kHeight,
                                      kProduct);
    ASSERT_FALSE(files.Defect(files.DefectName(), second).empty());
    ASSERT_EQ(band.engine.LoadDefectTemplates(), ErrOk);
    for (int frame = 1; frame < 3; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        band.Push(panel.Raw(second, frame, false), 0);
        steps.Push(panel.Raw(second, frame, false), 0);
        const testsupport::FakeHost::Delivery& got = band.host.Deliveries().back();
        const testsupport::FakeHost::Delivery& want = steps.host.Deliveries().back();
        EXPECT_TRUE(want.ok);
        EXPECT_TRUE(got.image == want.image);
        EXPECT_EQ(got.info.AvgVal, want.info.AvgVal);
        EXPECT_EQ(got.info.CenterAvgVal, want.info.CenterAvgVal);
    }
    EXPECT_EQ(band.engine.BandRoadFrames, 3);
}

} // namespace
