// The demo command of fpdhost: one engine through its life cycle.
#include "host/Demo.h"

#include "HostParams.h"
#include "ICalibration.h"
#include "platform/DynamicLibrary.h"
#include "platform/Text.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <system_error>

namespace fpdhost {

namespace {

// Names both the subset passed to SwitchSubset and the folder under Correct/ shown to the user, so
// the two stay in step.
constexpr const char* kSubsetName = "demo";

// Goes into calib.ini only when the work directory has none, so a change here does not reach
// directories prepared earlier.
constexpr const char* kDefaultCalibIni =
    "; Engine configuration of the fpdhost demo; the values are the engine's defaults.\n"
    "[offset]\n"
    "Cfg_Base=100\n"
    "Cfg_PreOffsetTotalFrames=4\n"
    "[gain]\n"
    "Cfg_MaxGainPoints=1\n"
    "Cfg_MaxGainFramesInPoint=5\n"
    "[ghost]\n"
    "Cfg_EnableGhost=0\n"
    "[clipping]\n"
    "Cfg_EnableClipping=1\n"
    "Cfg_ClippingPreValue=13000\n"
    "Cfg_ClippingPostValue=13000\n"
    "[else]\n"
    "Cfg_EnableUpdateIni=0\n"
    "Cfg_MinIdleTimeBeforeGenTempl=0\n"
    "[non-full-field]\n"
    "[od-ml]\n"
    "Cfg_EnableOdml=0\n"
    "[parellel]\n"
    "[defect]\n";

// Holds only comments and an empty section, so a fresh directory sets neither product nor size,
// and LoadDemoParameters falls back to its defaults.
constexpr const char* kDefaultHostIni =
    "; Host parameters fpdhost serves to the engine, by numeric id.\n"
    "; Ids not given here read as the product's defaults (2001, 1003, 1004, 1006, 1009 to 1012)\n"
    "; or as 0. Values are decimal or 0x hexadecimal numbers; any other value is served as text.\n"
    "; Examples: 2050=0x81 (exposure mode), 2062=SN0001 (serial number text).\n"
    "[params]\n";

// An existing file counts as success and is left untouched, which keeps a user's edits across
// runs.
bool WriteIfMissing(const std::filesystem::path& path, const char* content, std::string* error)
{
    std::error_code ec;
    if (std::filesystem::exists(path, ec))
        return true;
    std::ofstream out(path, std::ios::binary);
    out << content;
    // Closed before the test, because buffered bytes may reach the disk only now and a full disk
    // would show up at this point.
    out.close();
    if (!out) {
        *error = "cannot write " + path.string();
        return false;
    }
    return true;
}

std::wstring Wide(const std::filesystem::path& path)
{
    return platform::Utf8ToWide(path.string());
}

std::string SizeText(int32_t width, int32_t height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

// Fills the session fields the later steps rely on: workDir, detector and callback. An empty
// workDir option gives a new temp directory for this run; a given one is made absolute and reused.
int32_t PrepareStep(DemoSession& s, std::string& detail)
{
    std::error_code ec;
    if (s.Options().workDir.empty()) {
        s.workDir = MakeFreshDirectory("fpdhost-demo");
        if (s.workDir.empty()) {
            detail = "cannot create a directory under the temp folder";
            return ErrFailed;
        }
    } else {
        s.workDir = std::filesystem::absolute(s.Options().workDir, ec);
        if (ec) {
            detail = "bad work directory " + s.Options().workDir.string();
            return ErrInvalidArgument;
        }
    }
    std::string error;
    if (!PrepareWorkDirectory(s.workDir, &error)) {
        detail = error;
        return ErrFailed;
    }
    HostParameters params;
    // Has to follow PrepareWorkDirectory, which creates the host.ini read here. On success detail
    // may still hold notes about skipped entries; they are appended to the summary below.
    const int32_t code = LoadDemoParameters(s.Options(), s.workDir, &s.detector, &params, &detail);
    if (code != ErrOk)
        return code;
    s.callback = std::make_unique<HostCallback>(std::move(params));
    std::ostringstream text;
    text << "work directory " << s.workDir.string() << " (calib.ini, host.ini, Correct/); product "
         << s.detector.productCode << ", " << SizeText(s.detector.width, s.detector.height) << ", "
         << s.detector.bitDepth << " bit";
    if (!detail.empty())
        text << "; " << detail;
    detail = text.str();
    return ErrOk;
}

// The session owns the raw pointer until DestroyEngine releases it. A null result is reported as a
// failure, which makes RunDemo skip the steps that dereference the engine.
int32_t CreateStep(DemoSession& s, std::string&)
{
    s.engine = CreateFpdCalibrationObj();
    return s.engine != nullptr ? ErrOk : ErrFailed;
}

int32_t InitializeStep(DemoSession& s, std::string& detail)
{
    const DetectorGeometry& d = s.detector;
    const std::wstring dir = Wide(s.workDir);
    // Set before the call, so the attempted setup is also shown when Initialize fails.
    detail = "full frame " + SizeText(d.width, d.height) + ", subset Default, log level " +
             std::to_string(s.Options().logLevel);
    return s.engine->Initialize(s.callback.get(), d.width, d.height, d.width, d.height, dir.c_str(), L"",
                                s.Options().logLevel);
}

int32_t SwitchSubsetStep(DemoSession& s, std::string& detail)
{
    const std::wstring subset = platform::Utf8ToWide(kSubsetName);
    detail = "templates in " + (s.workDir / "Correct" / kSubsetName).string() + "/";
    return s.engine->SwitchSubset(subset.c_str());
}

// Picks the centred half of the frame: 256x256 gives offset (64,64) and size 128x128, leaving 64
// pixels on each side. The lower bound of 1 matters for a side of one pixel, where the halving
// gives 0.
int32_t RoiStep(DemoSession& s, std::string& detail)
{
    const DetectorGeometry& d = s.detector;
    const int32_t x = d.width / 4;
    const int32_t y = d.height / 4;
    const int32_t w = std::max(d.width / 2, 1);
    const int32_t h = std::max(d.height / 2, 1);
    detail = "region (" + std::to_string(x) + "," + std::to_string(y) + ") " + SizeText(w, h) + " of " +
             SizeText(d.width, d.height);
    return s.engine->SetSize(d.width, d.height, x, y, w, h);
}

// A region at (0,0) with the full size undoes the one set by RoiStep.
int32_t FullFrameStep(DemoSession& s, std::string& detail)
{
    const DetectorGeometry& d = s.detector;
    detail = "full frame " + SizeText(d.width, d.height);
    return s.engine->SetSize(d.width, d.height, 0, 0, d.width, d.height);
}

// Runs after a failure too, so the engine may not have been created; that case counts as success
// and adds no second error.
int32_t DestroyStep(DemoSession& s, std::string& detail)
{
    if (s.engine == nullptr) {
        detail = "no engine";
        return ErrOk;
    }
    s.DestroyEngine();
    return ErrOk;
}

} // namespace

// Covers a session that ends without DestroyStep having run. The body executes before the members
// are destroyed, so the callback still exists while the engine is taken down.
DemoSession::~DemoSession()
{
    DestroyEngine();
}

// Clearing the pointer makes repeated calls harmless: DestroyStep usually comes first, and the
// destructor then finds nothing to do.
void DemoSession::DestroyEngine()
{
    if (engine != nullptr) {
        DestroyFpdCalibrationObj(engine);
        engine = nullptr;
    }
}

// mkdtemp replaces the six X characters in place and creates the directory in the same call, so
// two runs at once get different folders. It needs a writable buffer, hence the string copy. An
// empty path reports failure.
std::filesystem::path MakeFreshDirectory(const std::string& prefix)
{
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec)
        base = "/tmp";
    std::string pattern = (base / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return {};
    return pattern;
}

// Can be repeated on the same directory: existing folders and ini files are kept. Creating Correct
// also creates dir itself and any missing parents.
bool PrepareWorkDirectory(const std::filesystem::path& dir, std::string* error)
{
    std::error_code ec;
    std::filesystem::create_directories(dir / "Correct", ec);
    if (ec || !std::filesystem::is_directory(dir / "Correct")) {
        *error = "cannot create " + (dir / "Correct").string();
        return false;
    }
    // Stops at the first file that cannot be written, so error names that one.
    return WriteIfMissing(dir / "calib.ini", kDefaultCalibIni, error) &&
           WriteIfMissing(dir / "host.ini", kDefaultHostIni, error);
}

// Settles which panel is simulated. The product comes from the option, else host.ini, else the
// default; its geometry comes from the product table, with the size replaced by host.ini if given.
// On ErrOk, detail is empty or lists skipped host.ini entries; otherwise it holds the reason.
int32_t LoadDemoParameters(const DemoOptions& options, const std::filesystem::path& workDir, DetectorGeometry* detector,
                           HostParameters* params, std::string* detail)
{
    const std::filesystem::path hostIni = workDir / "host.ini";
    HostParameters fromFile;
    std::vector<RejectedEntry> rejected;
    // host.ini is read twice: here to learn product and size, which decide the defaults, and again
    // below to lay its entries over those defaults. Rejected entries are collected in this pass
    // only, so each is noted once.
    const bool haveFile = fromFile.LoadFile(hostIni, &rejected);

    int32_t product = kDefaultDemoProduct;
    if (options.productCode)
        product = *options.productCode;
    else if (fromFile.Has(HostParamId::ProductCode))
        product = fromFile.Get(HostParamId::ProductCode).value;
    const auto geometry = GeometryOfProduct(product);
    if (!geometry) {
        *detail = "product " + std::to_string(product) + " is not in the product table";
        return ErrInvalidArgument;
    }
    *detector = *geometry;
    // A host.ini that gives the full frame size describes a panel of that size.
    if (fromFile.Has(HostParamId::FullImageWidth) && fromFile.Has(HostParamId::FullImageHeight) &&
        fromFile.Get(HostParamId::FullImageWidth).value > 0 && fromFile.Get(HostParamId::FullImageHeight).value > 0) {
        // Only the size changes; the product code and bit depth remain those of the table entry.
        detector->width = fromFile.Get(HostParamId::FullImageWidth).value;
        detector->height = fromFile.Get(HostParamId::FullImageHeight).value;
    }
    *params = HostParameters::ForDetector(*detector);
    if (haveFile)
        params->LoadFile(hostIni, nullptr);
    // Must come after LoadFile: when the product was chosen by option, a different product entry
    // in host.ini would otherwise replace it, and the engine would be told another product than
    // the geometry belongs to.
    params->Put(HostParamId::ProductCode, product);

    std::string notes;
    for (const RejectedEntry& entry : rejected)
        notes += (notes.empty() ? "" : ", ") + std::string("host.ini key '") + entry.key + "' skipped (" +
                 entry.reason + ")";
    *detail = notes;
    return ErrOk;
}

// The order is a dependency chain: the directory and callback come before the engine, and the
// engine is initialized before its subset and size are changed. The true on the last entry sets
// runAfterFailure, so clean-up is attempted whatever went wrong before.
std::vector<DemoStep> DemoSteps()
{
    return {
        {"prepare work directory", PrepareStep},
        {"CreateFpdCalibrationObj", CreateStep},
        {"Initialize", InitializeStep},
        {"SwitchSubset", SwitchSubsetStep},
        {"SetSize to a region of interest", RoiStep},
        {"SetSize back to the full frame", FullFrameStep},
        {"Uninitialize and destroy (DestroyFpdCalibrationObj)", DestroyStep, true},
    };
}

// Prints a numbered line per step and returns 1 if one of them failed. After a failure the
// remaining steps are listed as skipped, except those marked runAfterFailure.
int RunDemo(const DemoOptions& options, std::ostream& out)
{
    DemoSession session(options, out);
    const std::vector<DemoStep> steps = DemoSteps();

    const std::string korvax = platform::LoadedModulePath("libKorvax.so");
    out << "fpdhost demo\n";
    out << "  system library:    " << (korvax.empty() ? std::string("(not loaded)") : korvax) << "\n";
    if (!korvax.empty()) {
        // Looked for only beside the loaded system library; the check tests that the file exists
        // and does not load it.
        const auto tessaril = std::filesystem::path(korvax).parent_path() / "libTessaril.so";
        std::error_code ec;
        out << "  algorithm library: " << tessaril.string()
            << (std::filesystem::exists(tessaril, ec) ? "" : " (absent: the engine runs without it)") << "\n";
    }

    bool failed = false;
    size_t index = 0;
    for (const DemoStep& step : steps) {
        ++index;
        out << "[" << index << "/" << steps.size() << "] " << step.title << ": ";
        if (failed && !step.runAfterFailure) {
            out << "skipped\n";
            continue;
        }
        // Flushed before the step runs, so if the process dies inside the engine, the last visible
        // line names the step.
        out.flush();
        std::string detail;
        // Starts as a failure, so a step that throws before returning a code is counted as failed.
        int32_t code = ErrFailed;
        try {
            code = step.run(session, detail);
        } catch (const std::exception& e) {
            detail = std::string("exception: ") + e.what();
        }
        out << EngineErrorName(code) << " (" << code << ")\n";
        if (!detail.empty())
            out << "      " << detail << "\n";
        out.flush();
        if (code != ErrOk)
            failed = true;
    }

    // Empty when no work directory could be made, and then there is no log to point to.
    if (!session.workDir.empty()) {
        const auto log = session.workDir / "calibration.log";
        std::error_code ec;
        out << "log: " << log.string() << (std::filesystem::exists(log, ec) ? "" : " (not written)") << "\n";
    }
    // Missing when the first step failed early. The callback outlives the engine, so these counts
    // include what the engine did while being destroyed.
    if (session.callback) {
        const HostCallback& cb = *session.callback;
        out << "host parameters: " << cb.ParameterReads() << " reads";
        const auto& written = cb.Params().Written();
        out << ", " << written.size() << " writes";
        // Keeps the last value per id, sorted by id. Writes of 5=1, 3=7 and 5=2 are reported as 3
        // writes with the last values 3=7 5=2.
        std::map<int32_t, int32_t> last;
        for (const auto& [id, value] : written)
            last[id] = value;
        bool first = true;
        for (const auto& [id, value] : last) {
            out << (first ? " (last values: " : " ") << id << "=" << value;
            first = false;
        }
        // If first is still true, no value was printed and there is no bracket to close.
        out << (first ? "\n" : ")\n");
        out << "frames handed back: " << cb.Delivered().size() << "\n";
    }
    out << (failed ? "demo failed\n" : "demo finished\n");
    return failed ? 1 : 0;
}

} // namespace fpdhost
