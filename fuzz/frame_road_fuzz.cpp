// The frame road under hostile set-ups and frames. Per input a new engine of 16 x 12 gets the product (49 of
// 16 bits or 25 of 14 bits, host parameter 1006 to match) and the templates and keys the input chooses and
// fills: an offset (pre-offset template or paired dark frames), a one- or multi-point gain, a defect map, the
// clipping keys, offset with gain or not, the extra line pass. An input whose Initialize or PrepareCorrection
// fails is rejected. Then up to eight frames go through both entry operations, each with its own record, byte
// count and host parameters 5022, 508 and 5011, and every push is checked against the road's rules:
//  - deliveries: exactly one, except none for an AEC record, a ghost dark frame of the right size, and a light
//    frame held for its dark frame (offset from paired dark frames, 508 clear);
//  - a delivery is either the host's buffer with its byte count, refused, or an engine frame of W x H x 2 bytes;
//  - an engine frame carries no applied bit that was not prepared (a light frame delivered before its dark
//    frame carries the unpaired offset bit of a paired preparation);
//  - an engine frame that went through the offset or gain kernels holds no pixel above the bit-depth maximum
//    (nor above the stage clipping value, which the stage clipping writes), and after a successful gain with
//    clipping on none above the clipping limit.
// A broken rule aborts.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzEngine.h"
#include "FuzzInput.h"
#include "engine/calibration/CCalibration.h"

namespace {

constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;
constexpr uint32_t kAppliedBits = AppliedOffsetUnpaired | AppliedOffsetPaired | AppliedGain | AppliedDefect;
constexpr uint32_t kBase = 100;

[[noreturn]] void Broken()
{
    __builtin_trap();
}

// What the set-up made of the input, which the checks of a delivery need.
struct Road {
    uint32_t prepared = 0;
    uint16_t maximum = 0x3FFF;
    bool clipping = false;
    uint16_t preValue = 0;  // clipping value of the pre-offset mode
    uint16_t postValue = 0; // clipping value of the other modes, written by the stage clipping
};

class Host final : public FuzzHost {
public:
    Road road;
    uint32_t deliveries = 0;
    uint32_t held = 0;

    bool AcceptsFrame(const uint16_t* image, uint32_t bytes) const override
    {
        return image != nullptr && image != pushed && bytes == kFrameBytes;
    }

    void OnCorrectFinished(bool ok, uint16_t* image, uint32_t bytes, ImageInfo* info, int32_t context) override
    {
        FuzzHost::OnCorrectFinished(ok, image, bytes, info, context);
        ++deliveries;
        if (image == pushed && bytes == pushedBytes) {
            if (ok) // the host's own buffer comes back only refused
                Broken();
            return;
        }
        CheckEngineFrame(ok, image, *info);
    }
    void OnImageHeld(uint32_t, int32_t) override { ++held; }

private:
    void CheckEngineFrame(bool ok, const uint16_t* frame, const ImageInfo& info) const
    {
        uint32_t allowed = road.prepared & kAppliedBits;
        if ((road.prepared & CorrectPairedDark) != 0)
            allowed |= AppliedOffsetUnpaired;
        const uint32_t applied = info.ActualCorrectOption & ~0xFFFFu;
        if ((applied & ~allowed) != 0)
            Broken();
        if ((applied & (AppliedOffsetUnpaired | AppliedOffsetPaired | AppliedGain)) == 0)
            return; // no limiting kernel ran: the host's pixels may stand
        uint32_t ceiling = road.maximum;
        if (road.clipping)
            ceiling = std::max<uint32_t>(ceiling, road.postValue);
        const uint16_t clip = (road.prepared & CorrectSwPreOffset) != 0 ? road.preValue : road.postValue;
        if (ok && road.clipping && (applied & AppliedGain) != 0 && clip >= 1)
            ceiling = std::min<uint32_t>(road.maximum, clip);
        for (size_t i = 0; i < kPixels; ++i)
            if (frame[i] > ceiling)
                Broken();
    }
};

struct Rig : FuzzEngine<Host> {
    Rig() : FuzzEngine("frame_road_fuzz", "") {}
};

// A plane of kPixels values level + (a hash of the pixel and the seed) % (spread + 1).
std::vector<uint16_t> Plane(uint32_t level, uint32_t spread, uint32_t seed)
{
    std::vector<uint16_t> plane(kPixels);
    uint32_t h = seed * 2654435761u + 1;
    for (auto& v : plane) {
        h = h * 1664525u + 1013904223u;
        v = static_cast<uint16_t>(std::min<uint32_t>(level + (h >> 16) % (spread + 1), 0xFFFF));
    }
    return plane;
}

// Reads the set-up from the input and writes the calib.ini and the templates; answers the correction option
// to prepare, or false when a file cannot be written.
bool WriteSetUp(Rig& rig, const uint8_t*& data, size_t& size, uint32_t& option)
{
    const uint8_t kinds = Take<uint8_t>(data, size);
    const uint8_t more = Take<uint8_t>(data, size);
    Road& road = rig.host.road;
    road = Road{};
    const bool wide = (kinds & 0x20) != 0;
    const uint16_t product = wide ? 49 : 25;
    road.maximum = wide ? 0xFFFF : 0x3FFF;
    road.clipping = (kinds & 0x40) != 0;
    road.preValue = Take<uint16_t>(data, size);
    road.postValue = Take<uint16_t>(data, size);
    const int method = (kinds & 0x80) != 0 ? 3 : 1;
    const std::string ini =
        "[offset]\nCfg_Base=" + std::to_string(kBase) +
        "\n[clipping]\nCfg_EnableClipping=" + (road.clipping ? "1" : "0") +
        "\nCfg_ClippingMethod=" + std::to_string(method) + "\nCfg_ClippingPreValue=" + std::to_string(road.preValue) +
        "\nCfg_ClippingPostValue=" + std::to_string(road.postValue) +
        "\nCfg_EnableLowClipping=0\n[ghost]\nCfg_EnableGhost=0\n[else]\nCfg_EnableDoOffsetWithGain=" +
        ((more & 8) != 0 ? "0" : "1") + "\n[defect]\nCfg_ExtraLineDftMethod=" + ((more & 0x10) != 0 ? "1" : "0") + "\n";
    if (!rig.WriteCalibIni(ini))
        return false;
    rig.host.params[HostParamId::ProductCode] = product;
    rig.host.params[HostParamId::BitDepth] = wide ? 16 : 14;

    const std::filesystem::path dir = rig.Templates();
    std::error_code ec;
    for (const auto& path :
         {fuzz_templates::OffsetPath(dir), fuzz_templates::GainPath(dir), fuzz_templates::DefectPath(dir)})
        std::filesystem::remove(path, ec);

    // Offset: 0 none, 1 the pre-offset template, 2 paired dark frames, 3 both written, the template prepared.
    const int offset = kinds & 3;
    const uint16_t darkLevel = Take<uint16_t>(data, size);
    const uint8_t darkSpread = Take<uint8_t>(data, size);
    if (offset == 1 || offset == 3 || (more & 1) != 0) {
        if (!fuzz_templates::WriteOffset(dir, Plane(darkLevel % 2048, darkSpread, 1), product))
            return false;
    }
    option = offset == 1 || offset == 3 ? CorrectSwPreOffset : offset == 2 ? CorrectPairedDark : 0;

    // Gain: 0 none, 1 one point, 2 and 3 two and three points.
    const int points = (kinds >> 2) & 3;
    if (points != 0) {
        std::vector<uint16_t> planes;
        std::vector<uint16_t> values;
        std::vector<uint16_t> targets;
        for (int k = 0; k < points; ++k) {
            const uint16_t level = Take<uint16_t>(data, size);
            const uint8_t spread = Take<uint8_t>(data, size);
            const uint16_t target = Take<uint16_t>(data, size);
            const auto plane = Plane(level, spread * 4u, static_cast<uint32_t>(k) + 2);
            planes.insert(planes.end(), plane.begin(), plane.end());
            values.push_back(target);
            targets.push_back(target);
        }
        if (!fuzz_templates::WriteGain(dir, planes, values, targets, product))
            return false;
        if ((more & 2) == 0)
            option |= CorrectSwGain;
    }

    // Defect: up to 31 pixels (byte positions; a run of neighbours makes clusters and lines).
    if ((kinds & 0x10) != 0) {
        std::vector<uint8_t> map(kPixels, 0);
        const uint8_t count = Take<uint8_t>(data, size) % 32;
        for (uint8_t i = 0; i < count; ++i)
            map[Take<uint8_t>(data, size) % kPixels] = 255;
        if (!fuzz_templates::WriteDefect(dir, map, product))
            return false;
        if ((more & 4) == 0)
            option |= CorrectSwDefect;
    }
    return true;
}

// One frame: its record, byte count, host parameters and entry from the input, its pixels from the rest of
// the input; the deliveries it makes are checked against the rules above.
void Push(Rig& rig, const uint8_t*& data, size_t& size, bool& lightHeld)
{
    Host& host = rig.host;
    static constexpr uint32_t kTypes[] = {0,
                                          ImageTypePairLight,
                                          ImageTypePairDark,
                                          ImageTypeGhostDark,
                                          ImageTypeSequenceGain,
                                          ImageTypePreExposure,
                                          ImageTypeLightBeforeDark,
                                          0x1234};
    const uint8_t flags = Take<uint8_t>(data, size);
    const uint8_t kind = Take<uint8_t>(data, size);
    const uint32_t option = Take<uint32_t>(data, size);
    const uint16_t byteCount = Take<uint16_t>(data, size);

    ImageInfo info{};
    info.ImageType = kTypes[kind & 7];
    info.InfoKind = (kind >> 3) % 8 == 1 ? InfoKindAecLineMask : (kind >> 3) % 8 == 2 ? InfoKindClearAecLines : 0;
    info.HostTag = kind;
    info.FrameIndexInGroup = kind >> 6;
    // Mostly the prepared option as the frame's option (the defect points then run), sometimes any value.
    host.params[HostParamId::FrameCorrectOption] =
        static_cast<int32_t>((flags & 0x10) != 0 ? option : host.road.prepared | (option & 0xFFFF));
    host.params[HostParamId::DeliverHeldLightAtOnce] = (flags >> 5) & 1;
    host.params[HostParamId::Permissions] = (flags & 0x40) != 0 ? 0x2001 : 0;

    // Mostly a whole frame, sometimes any count up to two frames; the pixels repeat the rest of the input.
    const uint32_t bytes = (flags & 0x80) != 0 ? byteCount % (2 * kFrameBytes + 1) : kFrameBytes;
    std::vector<uint16_t> frame((bytes + 1) / 2 + 1, 0);
    for (uint32_t i = 0; i < bytes && size > 0; ++i)
        reinterpret_cast<uint8_t*>(frame.data())[i] = data[i % size];
    const size_t used = std::min<size_t>(size, kFrameBytes);
    data += used;
    size -= used;

    // The deliveries the road owes this frame.
    const bool aec = info.InfoKind == InfoKindAecLineMask || info.InfoKind == InfoKindClearAecLines;
    const bool paired = (host.road.prepared & (CorrectSwPreOffset | CorrectPairedDark)) == CorrectPairedDark;
    uint32_t deliveries = 1;
    uint32_t held = 0;
    if (aec)
        deliveries = 0;
    else if (bytes != kFrameBytes)
        deliveries = 1;
    else if (info.ImageType == ImageTypeGhostDark)
        deliveries = 0;
    else if (paired && !lightHeld) {
        held = 1;
        deliveries = (flags & 0x20) != 0 ? 1 : 0;
        lightHeld = true;
    } else if (paired)
        lightHeld = false;

    host.pushed = frame.data();
    host.pushedBytes = bytes;
    host.deliveries = 0;
    host.held = 0;
    if (flags & 1)
        rig.engine->ProcessImage(frame.data(), bytes, &info, (flags & 2) != 0, (flags & 4) != 0);
    else
        rig.engine->PushImage(frame.data(), bytes, &info);
    if (host.deliveries != deliveries || host.held != held)
        Broken();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Rig rig;
    uint32_t option = 0;
    if (!WriteSetUp(rig, data, size, option))
        return -1;
    rig.host.road.prepared = option;
    rig.host.pushed = nullptr;
    if (rig.Restart() != ErrOk || rig.engine->PrepareCorrection(option, 0, false) != ErrOk)
        return -1;

    bool lightHeld = false;
    for (int n = 0; n < 8 && size >= 8; ++n)
        Push(rig, data, size, lightHeld);
    return 0;
}
