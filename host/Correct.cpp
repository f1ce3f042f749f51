/*
 * Runs frame files through a calibration engine set up on an existing work directory and writes
 * the corrected frames out. RunCorrect resolves the directory, the panel parameters and the
 * correction mask, then reads all input files into memory, so a bad file stops the run before an
 * engine exists. One engine is initialized and prepared once and then fed page by page. Results
 * come back through the callback's frame sink, which overwrites the page that was pushed. A file
 * is written after all its pages succeed; a failure there sets the exit status but lets the next
 * file run.
 */
#include "host/Correct.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>

#include "EngineTypes.h"
#include "HostParams.h"
#include "ICalibration.h"
#include "host/Demo.h"
#include "host/HostCallback.h"
#include "host/Progress.h"
#include "host/TiffFile.h"
#include "platform/AtomicFile.h"
#include "platform/Text.h"

namespace fpdhost {

namespace {

// A folder that does not exist gives the end iterator and sets ec, so the loop body does not run
// and the answer is false, the same as for a folder without a match.
bool HasFileStartingWith(const std::filesystem::path& dir, const std::string& prefix)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        // rfind with position 0 compares at the start of the name only, so "gain_a" matches
        // "gain_" and "my_gain_a" does not. Subdirectories with a matching name do not count.
        if (entry.is_regular_file(ec) && entry.path().filename().string().rfind(prefix, 0) == 0)
            return true;
    }
    return false;
}

std::string SizeMismatch(const std::string& what, int32_t width, int32_t height, const DetectorGeometry& detector)
{
    return what + " of " + std::to_string(width) + "x" + std::to_string(height) + ", the detector's frames are " +
           std::to_string(detector.width) + "x" + std::to_string(detector.height);
}

// The frames of one file, each of the detector's size: every page of a 16-bit greyscale TIFF, or one
// raw little-endian u16 frame.
bool ReadFrameFile(const std::filesystem::path& path, const DetectorGeometry& detector,
                   std::vector<std::vector<uint16_t>>* frames, std::string* problem)
{
    frames->clear();
    const size_t count = static_cast<size_t>(detector.width) * static_cast<size_t>(detector.height);
    if (IsTiffPath(path.string())) {
        std::vector<TiffFrame> pages;
        if (!ReadTiff16Pages(path.string(), &pages, problem))
            return false;
        // The pages share one size (checked by the reader), so the first tells for all.
        if (pages.front().width != detector.width || pages.front().height != detector.height) {
            *problem = SizeMismatch(pages.size() > 1 ? std::to_string(pages.size()) + " pages" : std::string("TIFF"),
                                    pages.front().width, pages.front().height, detector);
            return false;
        }
        // Moving the pixel buffers avoids a second copy of each page; pages is not used
        // afterwards.
        for (TiffFrame& page : pages)
            frames->push_back(std::move(page.pixels));
        return true;
    }
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) {
        *problem = "cannot read the frame file (" + ec.message() + ")";
        return false;
    }
    // A raw file has no header, so its length is the one check on its size. A 256x256 detector has
    // 65536 pixels and needs exactly 131072 bytes; shorter and longer files are both refused.
    if (size != count * 2) {
        *problem = std::to_string(size) + " bytes, a frame of " + std::to_string(detector.width) + "x" +
                   std::to_string(detector.height) + " has " + std::to_string(count * 2);
        return false;
    }
    std::vector<uint16_t> pixels(count);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(count * 2));
    // One test covers a failed open and a short read, because both leave the stream in a failed
    // state.
    if (!in) {
        *problem = "cannot read the frame file";
        return false;
    }
    frames->push_back(std::move(pixels));
    return true;
}

// Writes the corrected frames of one file (taking them over); false with the path and the reason.
bool WriteFrameFile(const std::filesystem::path& path, bool tiff, const DetectorGeometry& detector,
                    std::vector<std::vector<uint16_t>>&& frames, std::string* error)
{
    // A raw input holds exactly one frame (see ReadFrameFile), so writing the front element writes
    // the whole file. The frames vector must not be empty.
    if (!tiff) {
        // Cleared so that a stale errno from earlier work is not reported as the cause; if it is
        // still 0 after the failure, the text falls back to "write failed".
        errno = 0;
        if (platform::WriteFileAtomically(path.string(), frames.front().data(), frames.front().size() * 2))
            return true;
        // Copied at once, since building the message allocates and could change errno.
        const int cause = errno;
        *error = "cannot write " + path.string() + " (" + (cause != 0 ? std::strerror(cause) : "write failed") + ")";
        return false;
    }
    std::vector<TiffFrame> pages;
    pages.reserve(frames.size());
    for (std::vector<uint16_t>& pixels : frames)
        pages.push_back(TiffFrame{detector.width, detector.height, std::move(pixels)});
    return WriteTiff16Pages(path.string(), pages, error);
}

// The output folder, made as mkdir -p would; false with a one-line reason.
bool MakeOutputFolder(const std::filesystem::path& dir, std::string* problem)
{
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec))
        return true;
    // Reached only when the path is not a directory, so anything that exists here, such as a plain
    // file, blocks the folder and gets its own message.
    if (std::filesystem::exists(dir, ec)) {
        *problem = "output folder " + dir.string() + " is not a directory";
        return false;
    }
    std::filesystem::create_directories(dir, ec);
    if (ec || !std::filesystem::is_directory(dir)) {
        *problem = "cannot create the output folder " + dir.string() + " (" +
                   (ec ? ec.message() : std::string("not a directory")) + ")";
        return false;
    }
    return true;
}

// Fixed width of eight digits: a mask of 0x50000 prints as 0x00050000.
std::string Hex(uint32_t value)
{
    std::ostringstream text;
    text << "0x" << std::hex << std::setw(8) << std::setfill('0') << value;
    return text.str();
}

} // namespace

// Looks at file names only and opens no template. With offset_ and gain_ files present, the result
// is 0x10000 | 0x40000 = 0x50000. Several files of one kind set the same bit once, and 0 means
// that no template was found.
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
    // The product code is left unset in demo, so the product comes from host.ini or, without an
    // entry there, from the default. The detector size obtained here is what each input frame is
    // checked against.
    if (LoadDemoParameters(demo, workDir, &detector, &params, &detail) != ErrOk) {
        err << "fpdhost: " << detail << "\n";
        return 1;
    }
    const uint32_t mask = options.mask ? *options.mask : MaskOfTemplates(workDir);
    // Only a mask derived from the folder is refused when it is 0. A mask given by the caller is
    // taken as it is, 0 included, and the folder is then not searched.
    if (!options.mask && mask == 0) {
        err << "fpdhost: " << (workDir / "Correct" / "Default").string()
            << " holds no template (run fpdhost calibrate, or give --mask)\n";
        return 1;
    }
    const uint64_t bytes = static_cast<uint64_t>(detector.width) * static_cast<uint64_t>(detector.height) * 2;
    // Every file is read and checked before the engine touches anything.
    std::vector<std::vector<std::vector<uint16_t>>> files;
    // files ends up parallel to options.frames: entry k holds the pages of frame k. All frames
    // stay in memory together, so memory use grows with the total number of pages.
    for (const std::filesystem::path& frame : options.frames) {
        std::vector<std::vector<uint16_t>> pages;
        std::string problem;
        if (!ReadFrameFile(frame, detector, &pages, &problem)) {
            err << "fpdhost: " << frame.string() << ": " << problem << "\n";
            return 1;
        }
        files.push_back(std::move(pages));
    }
    std::string problem;
    if (!options.outDir.empty() && !MakeOutputFolder(options.outDir, &problem)) {
        err << "fpdhost: " << problem << "\n";
        return 1;
    }

    // The same mask goes to the engine twice, as a host parameter here and as the argument of
    // PrepareCorrection below. It has to be stored before params is moved into the callback.
    params.Put(HostParamId::FrameCorrectOption, static_cast<int32_t>(mask));
    HostCallback callback(std::move(params));
    // Declared after callback, so it is destroyed first and the callback pointer given to
    // Initialize stays valid for the engine's whole life.
    std::unique_ptr<ICalibration, void (*)(ICalibration*)> engine(CreateFpdCalibrationObj(), DestroyFpdCalibrationObj);
    if (!engine) {
        err << "fpdhost: no engine\n";
        return 1;
    }
    const std::wstring dir = platform::Utf8ToWide(workDir.string() + "/");
    int r = engine->Initialize(&callback, detector.width, detector.height, detector.width, detector.height, dir.c_str(),
                               L"", options.logLevel);
    // Prepared only after a successful Initialize. r keeps the code of whichever call failed, so
    // one message serves both.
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
    ProgressLine progress(out, options.terminal);
    for (size_t k = 0; k < options.frames.size(); ++k) {
        const std::filesystem::path& frame = options.frames[k];
        std::vector<std::vector<uint16_t>>& pages = files[k];
        const bool tiff = IsTiffPath(frame.string());
        // With an output folder, the name alone is kept and the input's directory dropped. Both
        // x.tif and x.tiff become x.corrected.tif, and x.raw becomes x.corrected.raw.
        const std::filesystem::path target = (options.outDir.empty() ? frame.parent_path() : options.outDir) /
                                             (frame.stem().string() + (tiff ? ".corrected.tif" : ".corrected.raw"));
        // Every page through the one prepared engine, in order; each delivery replaces its page.
        std::string failure;
        uint32_t applied = 0;
        // The first page that fails ends the loop, and since failure is then set, nothing is
        // written for that file, not even the pages already corrected.
        for (size_t page = 0; page < pages.size() && failure.empty(); ++page) {
            bool delivered = false;
            bool ok = false;
            // The sink is set anew for each page because it refers to this iteration's flags and
            // page index. The flags are read right after PushImage, so a delivery has to arrive
            // before that call returns to be counted.
            callback.SetFrameSink([&](const DeliveredFrame& d) {
                delivered = true;
                ok = d.ok && d.pixels.size() == pages[page].size();
                // Recorded for refused frames too, since the refusal message reports it. For a
                // stack, the printed value is that of the last delivered page.
                applied = d.info.ActualCorrectOption;
                if (ok)
                    pages[page] = d.pixels;
            });
            if (options.terminal && pages.size() > 1)
                progress.Show(frame.filename().string() + " page", static_cast<int32_t>(page + 1),
                              static_cast<int32_t>(pages.size()));
            ImageInfo info{};
            info.FreeSyncExpStatus = 255;
            engine->PushImage(pages[page].data(), static_cast<uint32_t>(bytes), &info);
            const std::string which =
                pages.size() > 1 ? "page " + std::to_string(page + 1) + " of " + std::to_string(pages.size()) + " "
                                 : std::string();
            // Tested before ok, because ok is also false when no delivery came.
            if (!delivered)
                failure = which + "not delivered";
            else if (!ok)
                failure = which + "refused (applied " + Hex(applied) + ")";
        }
        progress.End();
        std::string error;
        // Taken before the pages are moved into WriteFrameFile, which leaves the vector no longer
        // usable for counting.
        const size_t pageCount = pages.size();
        if (failure.empty() && !WriteFrameFile(target, tiff, detector, std::move(pages), &error))
            failure = "corrected (applied " + Hex(applied) + ") -> not written: " + error;
        const std::string what = pageCount > 1 ? std::to_string(pageCount) + " pages corrected" : "corrected";
        if (failure.empty())
            out << frame.string() << ": " << what << " (applied " << Hex(applied) << ") -> " << target.string() << "\n";
        else
            out << frame.string() << ": " << failure << "\n";
        // One failed file makes the exit code 1, but the loop goes on with the remaining files.
        if (!failure.empty())
            status = 1;
    }
    return status;
}

} // namespace fpdhost
