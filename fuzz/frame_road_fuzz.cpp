// The frame road under hostile frames: a small prepared engine (pre-offset, gain and defect templates)
// takes, per input, an ImageInfo record, a byte count, host parameters 5022, 508 and 5011 and the frame
// bytes, through both entry operations. A delivery is either the host's buffer with its byte count
// (a refused frame) or the engine's frame with W x H x 2 bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "FuzzEngine.h"
#include "FuzzInput.h"
#include "engine/calibration/CCalibration.h"
#include "templates/TemplateFiles.h"

namespace {

class Host final : public FuzzHost {
public:
    const uint16_t* engineFrame = nullptr;

    bool AcceptsFrame(const uint16_t* image, uint32_t bytes) const override
    {
        return image == engineFrame && bytes == kFrameBytes;
    }
};

struct Engine : FuzzEngine<Host> {
    Engine()
        : FuzzEngine("frame_road_fuzz",
                     "[offset]\nCfg_Base=100\n[clipping]\nCfg_EnableClipping=1\nCfg_ClippingValue=16000\n"
                     "[else]\nCfg_JudgeExposureGridCnt=40\n[ghost]\nCfg_EnableGhost=1\n")
    {
        const size_t n = static_cast<size_t>(kWidth) * kHeight;
        std::vector<uint16_t> offset(n, 200);
        CCommonTemplateFile off(kTypeNameOffset);
        off.SetWidth(static_cast<uint16_t>(kWidth));
        off.SetHeight(static_cast<uint16_t>(kHeight));
        off.SetProductCode(49);
        off.Blocks().clear();
        off.Blocks().push_back(CDataBlock(offset.data(), static_cast<uint32_t>(n * 2)));
        off.Save((Templates() / "offset_16x12.off").wstring(), false);
        Start();
        host.params[HostParamId::FrameCorrectOption] = 0x10000;
        engine->PrepareCorrection(0x10000, 0, false);
        host.engineFrame = engine->CurrentFrame.data();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Engine e;
    ImageInfo info = Take<ImageInfo>(data, size);
    const uint16_t byteCount = Take<uint16_t>(data, size);
    const int32_t option = Take<int32_t>(data, size);
    const uint8_t hold = Take<uint8_t>(data, size);
    const uint16_t permissions = Take<uint16_t>(data, size);
    const uint8_t entry = Take<uint8_t>(data, size);
    e.host.params[HostParamId::FrameCorrectOption] = option;
    e.host.params[HostParamId::DeliverHeldLightAtOnce] = hold & 1;
    e.host.params[HostParamId::Permissions] = permissions & 0x2001;

    // The frame: the rest of the input, repeated or cut to the byte count (at most two frames).
    const uint32_t bytes = byteCount % (2 * kFrameBytes + 1);
    std::vector<uint16_t> frame((bytes + 1) / 2 + 1, 0);
    for (uint32_t i = 0; i < bytes && size > 0; ++i)
        reinterpret_cast<uint8_t*>(frame.data())[i] = data[i % size];
    e.host.pushed = frame.data();
    e.host.pushedBytes = bytes;
    if (entry & 1)
        e.engine->ProcessImage(frame.data(), bytes, &info, (entry & 2) != 0, (entry & 4) != 0);
    else
        e.engine->PushImage(frame.data(), bytes, &info);
    e.host.engineFrame = e.engine->CurrentFrame.data();
    return 0;
}
