#include "host/Correct.h"

#include <fstream>
#include <iomanip>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>

#include "EngineTypes.h"
#include "HostParams.h"
#include "ICalibration.h"
#include "host/Demo.h"
#include "host/HostCallback.h"
#include "host/TiffFile.h"
#include "platform/AtomicFile.h"
#include "platform/Text.h"

namespace fpdhost {

namespace {

bool HasFileStartingWith(const std::filesystem::path& dir, const std::string& prefix)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (entry.is_regular_file(ec) && entry.path().filename().string().rfind(prefix, 0) == 0)
            return true;
    }
    return false;
}

// One frame of the detector's size from a raw little-endian u16 file or a 16-bit greyscale TIFF.
bool ReadFrameFile(const std::filesystem::path& path, const DetectorGeometry& detector, std::vector<uint16_t>* pixels,
                   std::string* problem)
{
    const size_t count = static_cast<size_t>(detector.width) * static_cast<size_t>(detector.height);
    if (IsTiffPath(path.string())) {
        TiffFrame frame;
        if (!ReadTiff16(path.string(), &frame, problem))
            return false;
        if (frame.width != detector.width || frame.height != detector.height) {
            *problem = "TIFF of " + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                       ", the detector's frames are " + std::to_string(detector.width) + "x" +
                       std::to_string(detector.height);
            return false;
        }
        *pixels = std::move(frame.pixels);
        return true;
    }
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) {
        *problem = "cannot read the frame file";
        return false;
    }
    if (size != count * 2) {
        *problem = std::to_string(size) + " bytes, a frame of " + std::to_string(detector.width) + "x" +
                   std::to_string(detector.height) + " has " + std::to_string(count * 2);
        return false;
    }
    pixels->resize(count);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(pixels->data()), static_cast<std::streamsize>(count * 2));
    if (!in) {
        *problem = "cannot read the frame file";
        return false;
    }
    return true;
}

bool WriteFrameFile(const std::filesystem::path& path, bool tiff, const DetectorGeometry& detector,
                    const std::vector<uint16_t>& pixels)
{
    if (!tiff)
        return platform::WriteFileAtomically(path.string(), pixels.data(), pixels.size() * 2);
    TiffFrame frame{detector.width, detector.height, pixels};
    std::string error;
    return WriteTiff16(path.string(), frame, &error);
}

std::string Hex(uint32_t value)
{
    std::ostringstream text;
    text << "0x" << std::hex << std::setw(8) << std::setfill('0') << value;
    return text.str();
}

} // namespace

uint32_t MaskOfTemplates(const std::filesystem::path& workDir)
{
    const std::filesystem::path dir = workDir / "Correct" / "Default";
    uint32_t mask = 0;
    if (HasFileStartingWith(dir, "offset_"))
        mask |= CorrectSwPreOffset;
    if (HasFileStartingWith(dir, "gain_"))
        mask |= CorrectSwGain;
    if (HasFileStartingWith(dir, "defect_"))
        mask |= CorrectSwDefect;
    return mask;
}

int RunCorrect(const CorrectOptions& options, std::ostream& out, std::ostream& err)
{
    std::error_code ec;
    const std::filesystem::path workDir = std::filesystem::absolute(options.workDir, ec);
    if (ec || !std::filesystem::is_directory(workDir, ec)) {
        err << "fpdhost: work directory " << options.workDir.string() << " does not exist\n";
        return 1;
    }
    DemoOptions demo;
    demo.workDir = workDir;
    DetectorGeometry detector;
    HostParameters params;
    std::string detail;
    if (LoadDemoParameters(demo, workDir, &detector, &params, &detail) != ErrOk) {
        err << "fpdhost: " << detail << "\n";
        return 1;
    }
    const uint32_t mask = options.mask ? *options.mask : MaskOfTemplates(workDir);
    if (!options.mask && mask == 0) {
        err << "fpdhost: " << (workDir / "Correct" / "Default").string()
            << " holds no template (run fpdhost calibrate, or give --mask)\n";
        return 1;
    }
    const uint64_t bytes = static_cast<uint64_t>(detector.width) * static_cast<uint64_t>(detector.height) * 2;
    // Every file is read and checked before the engine touches anything.
    std::vector<std::vector<uint16_t>> frames;
    for (const std::filesystem::path& frame : options.frames) {
        std::vector<uint16_t> pixels;
        std::string problem;
        if (!ReadFrameFile(frame, detector, &pixels, &problem)) {
            err << "fpdhost: " << frame.string() << ": " << problem << "\n";
            return 1;
        }
        frames.push_back(std::move(pixels));
    }

    params.Put(HostParamId::FrameCorrectOption, static_cast<int32_t>(mask));
    HostCallback callback(std::move(params));
    std::unique_ptr<ICalibration, void (*)(ICalibration*)> engine(CreateFpdCalibrationObj(), DestroyFpdCalibrationObj);
    if (!engine) {
        err << "fpdhost: no engine\n";
        return 1;
    }
    const std::wstring dir = platform::Utf8ToWide(workDir.string() + "/");
    int r = engine->Initialize(&callback, detector.width, detector.height, detector.width, detector.height, dir.c_str(),
                               L"", options.logLevel);
    if (r == ErrOk)
        r = engine->PrepareCorrection(mask, 0, false);
    if (r != ErrOk) {
        err << "fpdhost: the engine refused correction " << Hex(mask) << " (" << r << " " << EngineErrorName(r)
            << ")\n";
        return 1;
    }
    out << "correct " << Hex(mask) << " on " << detector.width << "x" << detector.height << ", product "
        << detector.productCode << "\n";

    int status = 0;
    for (size_t k = 0; k < options.frames.size(); ++k) {
        const std::filesystem::path& frame = options.frames[k];
        std::vector<uint16_t>& pixels = frames[k];
        const bool tiff = IsTiffPath(frame.string());
        const std::filesystem::path target = (options.outDir.empty() ? frame.parent_path() : options.outDir) /
                                             (frame.stem().string() + (tiff ? ".corrected.tif" : ".corrected.raw"));
        bool delivered = false;
        bool ok = false;
        bool written = false;
        uint32_t applied = 0;
        callback.SetFrameSink([&](const DeliveredFrame& d) {
            delivered = true;
            ok = d.ok;
            applied = d.info.ActualCorrectOption;
            written = d.ok && WriteFrameFile(target, tiff, detector, d.pixels);
        });
        ImageInfo info{};
        info.FreeSyncExpStatus = 255;
        engine->PushImage(pixels.data(), static_cast<uint32_t>(bytes), &info);
        if (!delivered) {
            out << frame.string() << ": no delivery\n";
            status = 1;
        } else {
            out << frame.string() << ": " << (ok ? "corrected" : "refused") << " (applied " << Hex(applied) << ") -> "
                << (written ? target.string() : std::string("not written")) << "\n";
            if (!ok || !written)
                status = 1;
        }
    }
    return status;
}

} // namespace fpdhost
