// Generic generation under hostile input: per input a small engine opens a generic generation (routine,
// series and counts from the first bytes) and then runs the operations the rest of the input names:
// frames through ProcessImage with any record, byte count and flags, selections, stored-frame loads into
// buffers of any size, unselections, template generation and name queries. A delivery is either the host's
// buffer with its byte count or a frame of the core of exactly W x H x 2 bytes; every delivered byte is read.
#include <cstdint>
#include <cstdio>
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

namespace {

// The core's frames are W x H.
class Host final : public FuzzHost {
public:
    bool AcceptsFrame(const uint16_t* image, uint32_t bytes) const override
    {
        return image != nullptr && bytes == kFrameBytes;
    }
};

struct Engine : FuzzEngine<Host> {
    Engine()
        : FuzzEngine("generic_road_fuzz", "[offset]\nCfg_Base=100\n[defect]\nCfg_GenDefectTmplMinSpaceMB=0\n"
                                          "[gain]\nCfg_GenGainTmplMinSpaceMB=0\n")
    {
        Start();
    }
};

// A buffer of bytes bytes (rounded up to whole pixels) filled from the input.
std::vector<uint16_t> Frame(uint32_t bytes, const uint8_t* data, size_t size)
{
    std::vector<uint16_t> frame((bytes + 1) / 2 + 1, 0);
    for (uint32_t i = 0; i < bytes && size > 0; ++i)
        reinterpret_cast<uint8_t*>(frame.data())[i] = data[i % size];
    return frame;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Engine e;
    CCalibration& engine = *e.engine;

    static constexpr uint32_t kRoutines[] = {1, 2, 3, 4, 5, 7, 9, 6};
    vexa_calib_portable::GenerationParams request;
    const uint8_t shape = Take<uint8_t>(data, size);
    request.template_routine = kRoutines[shape % 8];
    request.image_series = Take<uint8_t>(data, size) % 6;
    request.group_has_two_half_light_and_dark = (shape >> 3) & 1;
    request.maintenance_total_frames_and_valid_frames_inside = (shape >> 4) & 1;
    request.group_count_of_data = 1 + Take<uint8_t>(data, size) % 3;
    request.image_count_of_group = 1 + Take<uint8_t>(data, size) % 4;
    request.defect_type = (shape >> 5) & 1 ? 3 : 0;
    request.dawn_image_count = Take<uint8_t>(data, size) % 3;
    if (request.group_count_of_data > 1)
        request.group_values.assign(request.group_count_of_data, 10);
    engine.PrepareGeneration(&request);

    // At most 24 operations of 12 bytes each; the rest of the input fills the frames.
    for (int op = 0; op < 24 && size >= 12; ++op) {
        const uint8_t kind = Take<uint8_t>(data, size);
        const uint8_t flags = Take<uint8_t>(data, size);
        const uint16_t count = Take<uint16_t>(data, size);
        const uint32_t a = Take<uint32_t>(data, size);
        const uint32_t b = Take<uint32_t>(data, size);
        switch (kind % 6) {
        case 0: {
            ImageInfo info{};
            info.ImageType = (flags & 3) == 1   ? ImageTypePairDark
                             : (flags & 3) == 2 ? 0xAB23
                             : (flags & 3) == 3 ? 0xABAB
                                                : 0;
            info.TftIndex = (flags >> 2) & 3;
            info.FreeSyncExpStatus = static_cast<int32_t>(a & 0x1FF);
            info.FreeSyncExpLine = static_cast<int32_t>(b);
            info.FrameIndexInGroup = count & 7;
            // Mostly whole frames, sometimes any count up to two frames.
            const uint32_t bytes = (flags & 0x40) != 0 ? count % (2 * kFrameBytes + 1) : kFrameBytes;
            std::vector<uint16_t> frame = Frame(bytes, data, size);
            e.host.pushed = frame.data();
            e.host.pushedBytes = bytes;
            engine.ProcessImage(frame.data(), bytes, &info, (flags & 0x10) != 0, (flags & 0x20) != 0);
            break;
        }
        case 1: engine.SelectLastImage(a % 16 == 15 ? a : a % 16, b % 4 == 3 ? b : b % 4); break;
        case 2: {
            const uint32_t bytes = (flags & 1) != 0 ? count % (2 * kFrameBytes + 1) : kFrameBytes;
            std::vector<uint16_t> frame = Frame(bytes, data, size);
            ImageInfo info{};
            engine.LoadExistImageFile((flags & 2) != 0 ? nullptr : frame.data(), bytes, a % 8 == 7 ? a : a % 8,
                                      (flags & 4) != 0 ? nullptr : &info);
            break;
        }
        case 3: engine.UnselectImageGroup(a, (flags & 1) != 0, (flags & 2) != 0); break;
        case 4: engine.GenerateTemplate((flags & 1) != 0 ? 0xFFFFFFFF : a % 9); break;
        default: {
            std::string text;
            vexa_calib_portable::TemplatePathQuery query(&text, a, static_cast<uint8_t>(b), flags & 1, 0, 0);
            engine.GetTemplateNameOrPath(&query, (flags & 2) != 0 ? static_cast<int32_t>(a) : 0);
            engine.GetTemporaryDataPath(&text, static_cast<int32_t>(b % 4), (flags & 4) != 0);
            break;
        }
        }
    }
    engine.AbortOperation();
    return 0;
}
