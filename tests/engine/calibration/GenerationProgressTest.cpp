// The progress parameters a generation preparation reports to the host: the needed counts of every
// kind (5028, 5030, 5032) and done counts of 0.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/engine/calibration/FrameRoadRig.h"

namespace enginetest {
namespace {

// Runs one preparation per case on a rig built for a given product, then reads back what the fake
// host last received. The needed counts must follow from the calibration keys, and the done and
// reserved counters must be written as 0.
TEST(GenerationProgress, APreparationReportsTheNeededCountsAndZeroDone)
{
    struct Case {
        int32_t product;
        std::string gain; // [gain] keys
        int32_t gainNeeded;
        int32_t defectNeeded;
    };
    // Gain is points times frames: 3 x 4 = 12. Defect is 16 - 1 + 4 = 19, and with the paired
    // frames of product 58 it doubles to 38. In the last row 100000 x 100000 exceeds 32 bits, so
    // INT32_MAX is expected.
    const Case cases[] = {
        {49, "Cfg_MaxGainPoints=3\nCfg_MaxGainFramesInPoint=4\n", 12, 16 - 1 + 4},
        {58, "Cfg_MaxGainPoints=3\nCfg_MaxGainFramesInPoint=4\n", 12, (16 + 4) * 2 - 2},    // paired frames
        {49, "Cfg_MaxGainPoints=100000\nCfg_MaxGainFramesInPoint=100000\n", INT32_MAX, 19}, // no wrap
    };
    for (const Case& c : cases) {
        FrameRoadRig rig(c.product);
        rig.Calib("[offset]\nCfg_PreOffsetTotalFrames=7\n[gain]\n" + c.gain +
                  "[defect]\nCfg_DoseCount=4\nCfg_FramesOfHighestDose=16\n");
        ASSERT_EQ(rig.Prepare(0), ErrOk);
        ASSERT_EQ(rig.engine->PrepareGeneratePreOffsetTemplate(), ErrOk);
        const testsupport::FakeHost& h = rig.host;
        EXPECT_EQ(h.LastWritten(HostParamId::PreOffsetFramesNeeded), 7) << c.product;
        EXPECT_EQ(h.LastWritten(HostParamId::GainFramesNeeded), c.gainNeeded) << c.product;
        EXPECT_EQ(h.LastWritten(HostParamId::DefectFramesNeeded), c.defectNeeded) << c.product;
        for (int32_t done :
             {HostParamId::PreOffsetFramesDone, HostParamId::GainFramesDone, HostParamId::DefectFramesDone,
              HostParamId::ReservedProgress1, HostParamId::ReservedProgress2})
            EXPECT_EQ(h.LastWritten(done), 0) << done;
    }
}

} // namespace
} // namespace enginetest
