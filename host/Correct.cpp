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
    const uint64_t bytes = static_cast<uint64_t>(detector.width) * static_cast<uint64_t>(detector.height) * 2;
    // Every file is checked before the engine touches anything.
    for (const std::filesystem::path& frame : options.frames) {
        const uintmax_t size = std::filesystem::file_size(frame, ec);
        if (ec) {
            err << "fpdhost: " << frame.string() << ": cannot read the frame file\n";
            return 1;
        }
        if (size != bytes) {
            err << "fpdhost: " << frame.string() << ": " << size << " bytes, a frame of " << detector.width << "x"
                << detector.height << " has " << bytes << "\n";
            return 1;
        }
    }

    const uint32_t mask = options.mask ? *options.mask : MaskOfTemplates(workDir);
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
    std::vector<uint16_t> pixels(static_cast<size_t>(bytes / 2));
    for (const std::filesystem::path& frame : options.frames) {
        std::ifstream in(frame, std::ios::binary);
        in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(bytes));
        if (!in) {
            err << "fpdhost: " << frame.string() << ": cannot read the frame file\n";
            return 1;
        }
        const std::filesystem::path target = (options.outDir.empty() ? frame.parent_path() : options.outDir) /
                                             (frame.stem().string() + ".corrected.raw");
        bool delivered = false;
        bool ok = false;
        bool written = false;
        uint32_t applied = 0;
        callback.SetFrameSink([&](const DeliveredFrame& d) {
            delivered = true;
            ok = d.ok;
            applied = d.info.ActualCorrectOption;
            written = platform::WriteFileAtomically(target.string(), d.pixels.data(), d.pixels.size() * 2);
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
