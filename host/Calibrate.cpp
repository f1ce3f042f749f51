// The calibrate command: one engine, one synthetic panel, every template generated from the panel's
// frame series, then the test images corrected and measured.
#include "host/Calibrate.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "EngineTypes.h"
#include "HostParams.h"
#include "ICalibration.h"
#include "host/Demo.h"
#include "host/Fidelity.h"
#include "host/HostCallback.h"
#include "host/Pictures.h"
#include "host/Progress.h"
#include "host/SyntheticPanel.h"
#include "platform/AtomicFile.h"
#include "platform/Text.h"
#include "settings/IniParser.h"
#include "settings/ProdManager.h"
#include "settings/ProductTraits.h"
#include "templates/TemplateFiles.h"

namespace fpdhost {

namespace {

// Serves twice: as the count written into a new calib.ini and as the value doseCount_ starts from.
constexpr int32_t kDefaultDoseCount = 4;
// Length, in wide characters, of the buffer that TemplatePath hands to the engine.
constexpr size_t kPathChars = 260;
// These come on top of the first push of each image, whose result is measured, so an image goes
// through nine times in a complete run.
constexpr int kTimedPushesPerImage = 8;
// A defect template that marks more than this share of the pixels leaves nothing to correct.
constexpr double kUnusableDefectShare = 0.5;
// Free-sync acquisition: frames carry their exposure line; the host's panel does not model it.
constexpr int32_t kFreeSyncGroupKind = 4;
// Doses of the defect frames, lowest and highest.
constexpr double kDefectLowDose = 1.5 * SyntheticPanel::kFullDose;
constexpr double kDefectHighDose = 6.0 * SyntheticPanel::kFullDose;

// One frame count feeds the offset, gain and highest-dose settings. Used only when the work
// directory has no calib.ini yet; the dose count and highest-dose frames are read back from the
// file later.
std::string CalibIniText(int32_t frames)
{
    const std::string k = std::to_string(frames);
    return "; Engine configuration of fpdhost calibrate for its synthetic panel.\n"
           "[offset]\n"
           "Cfg_Base=100\n"
           "Cfg_PreOffsetTotalFrames=" +
           k +
           "\n"
           "[gain]\n"
           "Cfg_MaxGainPoints=1\n"
           "Cfg_MaxGainFramesInPoint=" +
           k +
           "\n"
           "[ghost]\n"
           "Cfg_EnableGhost=0\n"
           "[clipping]\n"
           "Cfg_EnableClipping=0\n"
           "[else]\n"
           "Cfg_EnableUpdateIni=0\n"
           "Cfg_MinIdleTimeBeforeGenTempl=0\n"
           "[non-full-field]\n"
           "[od-ml]\n"
           "Cfg_EnableOdml=0\n"
           "[parellel]\n"
           "[defect]\n"
           "Cfg_DoseCount=" +
           std::to_string(kDefaultDoseCount) +
           "\n"
           "Cfg_FramesOfHighestDose=" +
           k + "\n";
}

// Keys are the numeric parameter ids.
std::string HostIniText(int32_t product, int32_t width, int32_t height,
                        const std::vector<std::pair<int32_t, int32_t>>& extra)
{
    std::ostringstream text;
    text << "; The synthetic panel of fpdhost calibrate: product, frame size, 16 bits, no dummy margins.\n"
         << "[params]\n"
         << HostParamId::ProductCode << "=" << product << "\n"
         << HostParamId::FullImageWidth << "=" << width << "\n"
         << HostParamId::FullImageHeight << "=" << height << "\n"
         << HostParamId::BitDepth << "=16\n"
         << HostParamId::DummyTop << "=0\n"
         << HostParamId::DummyBottom << "=0\n"
         << HostParamId::DummyLeft << "=0\n"
         << HostParamId::DummyRight << "=0\n";
    // The caller's pairs come last and are not compared with the fixed ones, so an id present in
    // both is written twice.
    for (const auto& [id, value] : extra)
        text << id << "=" << value << "\n";
    return text.str();
}

// A directory that cannot be opened yields an empty iteration and a count of 0. The number is only
// used in a printed detail line.
size_t FilesIn(const std::filesystem::path& dir)
{
    std::error_code ec;
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        count += entry.is_regular_file(ec) ? 1 : 0;
    return count;
}

// Unsupported lets the run continue without that template when gain or defect answers it, while
// Failed ends the run.
enum class StepEnd { Done, Unsupported, Failed };

// How the frame series are acquired, from the image group kind the served host parameters give the
// product (the engine asks with the flag argument false).
struct Acquisition {
    int32_t groupKind = 0;
    bool darkBeforeLight = false; // kind 3: each light frame comes after its own dark frame
};

// Worked out once, after the host parameters are loaded, so that later steps only look at the
// stored result.
Acquisition AcquisitionOf(int32_t product, int32_t triggerMode, int32_t prepCapture, int32_t exposureMode,
                          int32_t groupModeBits)
{
    Acquisition acquisition;
    acquisition.groupKind =
        ImageGroupKindOfProduct(product, triggerMode, prepCapture, false, exposureMode, groupModeBits);
    acquisition.darkBeforeLight = acquisition.groupKind == 3;
    return acquisition;
}

std::string AcquisitionText(const Acquisition& acquisition)
{
    return "image group kind " + std::to_string(acquisition.groupKind) +
           (acquisition.darkBeforeLight ? ": a dark frame before each light frame" : ": light frames on their own");
}

size_t MarkedPixels(const std::vector<uint8_t>& map)
{
    return static_cast<size_t>(std::count_if(map.begin(), map.end(), [](uint8_t v) { return v != 0; }));
}

// Everything one run shares: the panel, the engine and how each step is printed.
class CalibrateRun {
public:
    // Both references are kept, so the options and the stream must outlive the run.
    CalibrateRun(const CalibrateOptions& options, std::ostream& out)
        : options_(options), out_(out), progress_(out, options.terminal)
    {}
    // The engine was given a pointer to the callback in Initialize. Destroying it in the
    // destructor body, before the members go, keeps that pointer valid until the engine is gone.
    ~CalibrateRun()
    {
        if (engine_ != nullptr)
            DestroyFpdCalibrationObj(engine_);
    }
    // A copy would hold the same engine pointer and destroy it a second time.
    CalibrateRun(const CalibrateRun&) = delete;
    CalibrateRun& operator=(const CalibrateRun&) = delete;

    int Run();

private:
    int Steps();
    bool PrepareDirectory(std::string* detail);
    StepEnd Step(const std::string& title, int32_t code, const std::string& detail = {});
    void Detail(const std::string& line) { out_ << "      " << line << "\n"; }
    // Reads the store anew on each call, so it sees values written since the last one. That
    // matters for the frame counts, which are read after the matching prepare call.
    int32_t Param(int32_t id) const { return callback_->Params().Get(id).value; }
    // Pushes one frame of the given image type; false when the engine handed it back as failed.
    bool Push(std::vector<uint16_t> frame, uint32_t type);
    // A dark frame is the panel at dose 0.
    bool PushDark() { return Push(panel_->Frame(0.0), ImageTypePairDark); }
    // A light frame and, for dark/light groups, its dark frame before it.
    bool PushLight(std::vector<uint16_t> frame);
    std::string TemplatePath(int (ICalibration::*getter)(wchar_t*));
    void Watch(int32_t doneId, int32_t neededId, const std::string& label);

    StepEnd PreOffset();
    StepEnd Gain();
    StepEnd Defect();
    int CorrectAndMeasure(uint32_t mask, const std::string& defectPath);

    const CalibrateOptions& options_;
    std::ostream& out_;
    ProgressLine progress_;
    std::filesystem::path workDir_;
    DetectorGeometry detector_;
    std::unique_ptr<HostCallback> callback_;
    std::unique_ptr<SyntheticPanel> panel_;
    // Created in Steps and released by the destructor; null until then, which the destructor
    // allows for.
    ICalibration* engine_ = nullptr;
    int32_t doseCount_ = kDefaultDoseCount;
    int32_t framesOfHighestDose_ = kDefaultSeriesFrames;
    Acquisition acquisition_;
    std::string needsLibrary_; // the step that answered that the algorithm library is missing
    int step_ = 0;
    // Set by the frame sink and cleared by Push before each frame, so it speaks for the latest
    // Push only.
    bool refused_ = false;
    DeliveredFrame last_; // the latest frame handed back
    // Titles of steps answered with ErrNotSupported, listed again at the end of the run.
    std::vector<std::string> unsupported_;
};

// Each engine call is reported through here, which turns its code into the StepEnd the caller
// branches on. It also remembers unsupported steps and a missing library for the closing summary.
StepEnd CalibrateRun::Step(const std::string& title, int32_t code, const std::string& detail)
{
    // Closes a running progress line first, so that the step starts on a line of its own.
    progress_.End();
    out_ << "[" << ++step_ << "] " << title << ": " << EngineErrorName(code) << " (" << code << ")\n";
    if (!detail.empty())
        Detail(detail);
    // Keeps the first such step only, as later ones would hide where the trouble began.
    if (code == ErrLibraryNotLoaded && needsLibrary_.empty())
        needsLibrary_ = title;
    if (code == ErrOk)
        return StepEnd::Done;
    if (code == ErrNotSupported) {
        unsupported_.push_back(title);
        return StepEnd::Unsupported;
    }
    return StepEnd::Failed;
}

// Builds everything the steps rely on, in dependency order: directory, ini files, parameters,
// acquisition, callback, panel. On false, detail holds the reason; on true, it holds the summary
// line.
bool CalibrateRun::PrepareDirectory(std::string* detail)
{
    std::error_code ec;
    workDir_ = options_.workDir.empty() ? MakeFreshDirectory("fpdhost-calibrate")
                                        : std::filesystem::absolute(options_.workDir, ec);
    // An empty path covers a fresh directory that could not be made, and ec covers a given path
    // that could not be resolved.
    if (workDir_.empty() || ec) {
        *detail = "cannot create a work directory";
        return false;
    }
    std::filesystem::create_directories(workDir_ / "Correct", ec);
    // The result of the creation is not looked at; what counts is that the directory exists now,
    // so one left from an earlier run is accepted.
    if (!std::filesystem::is_directory(workDir_ / "Correct", ec)) {
        *detail = "cannot create " + (workDir_ / "Correct").string();
        return false;
    }
    const int32_t product = options_.productCode.value_or(kDefaultDemoProduct);
    // Unlike calib.ini, this file is written again on every run, so it follows the current
    // options.
    const std::string hostIni = HostIniText(product, options_.width, options_.height, options_.params);
    if (!platform::WriteFileAtomically((workDir_ / "host.ini").string(), hostIni.data(), hostIni.size())) {
        *detail = "cannot write " + (workDir_ / "host.ini").string();
        return false;
    }
    const std::filesystem::path calibIni = workDir_ / "calib.ini";
    std::string calibNote = "calib.ini written";
    if (std::filesystem::exists(calibIni, ec)) {
        calibNote = "calib.ini kept as found (its frame counts hold)";
    } else {
        const std::string text = CalibIniText(options_.frames);
        if (!platform::WriteFileAtomically(calibIni.string(), text.data(), text.size())) {
            *detail = "cannot write " + calibIni.string();
            return false;
        }
    }
    CIniParser ini;
    // Starts from the option and lets the file override it, because a calib.ini kept from before
    // may hold other counts. Defect compares these two numbers with the frames the engine asks
    // for.
    framesOfHighestDose_ = options_.frames;
    if (ini.Load(calibIni.string())) {
        ini.GetInt("defect", "Cfg_DoseCount", doseCount_);
        ini.GetInt("defect", "Cfg_FramesOfHighestDose", framesOfHighestDose_);
    }
    // Defect uses doseCount_ - 1 as its highest dose step, which must not become negative.
    doseCount_ = std::max(doseCount_, 1);

    DemoOptions demo;
    demo.workDir = workDir_;
    HostParameters params;
    std::string notes;
    // Also fills detector_, and the later steps take the frame size and product from there instead
    // of from the options.
    if (LoadDemoParameters(demo, workDir_, &detector_, &params, &notes) != ErrOk) {
        *detail = notes;
        return false;
    }
    // The run starts with the offset correction alone; CorrectAndMeasure replaces this with the
    // full mask once the templates exist.
    params.Put(HostParamId::FrameCorrectOption, static_cast<int32_t>(CorrectSwPreOffset));
    acquisition_ =
        AcquisitionOf(params.Get(HostParamId::ProductCode).value, params.Get(HostParamId::TriggerMode).value,
                      params.Get(HostParamId::PrepCaptureMode).value, params.Get(HostParamId::ExposureMode).value,
                      params.Get(HostParamId::GroupKindModeBits).value);
    // The parameters are moved into the callback, so from here on they are reached only through
    // callback_->Params().
    callback_ = std::make_unique<HostCallback>(std::move(params));
    // One failed frame is enough to keep refused_ set, even if a good frame is delivered after it
    // within the same push.
    callback_->SetFrameSink([this](const DeliveredFrame& frame) {
        refused_ = refused_ || !frame.ok;
        last_ = frame;
    });
    // A product without a seam gets -1, which the summary below also tests; a seam in a panel of
    // height 1000 lies at row 500.
    const int32_t seamRow = HasMiddleRowSeam(detector_.productCode) ? detector_.height / 2 : -1;
    panel_ = std::make_unique<SyntheticPanel>(detector_.width, detector_.height, options_.seed, 0xFFFF, seamRow);
    std::ostringstream text;
    text << workDir_.string() << "; product " << detector_.productCode << ", panel " << detector_.width << "x"
         << detector_.height << ", seed " << options_.seed << ", " << panel_->DefectCount() << " defect pixels planted"
         << (seamRow >= 0 ? " (a seam at the middle rows)" : "") << "; " << AcquisitionText(acquisition_) << "; "
         << calibNote;
    *detail = text.str();
    return true;
}

// Takes the frame by value, so the engine works on a private buffer and a test image passed in
// stays as it was. The answer depends on the sink being called before PushImage returns.
bool CalibrateRun::Push(std::vector<uint16_t> frame, uint32_t type)
{
    refused_ = false;
    ImageInfo info{};
    info.ImageType = type;
    info.FreeSyncExpStatus = 255;
    // The length is in bytes, two for each 16-bit pixel.
    engine_->PushImage(frame.data(), static_cast<uint32_t>(frame.size() * 2), &info);
    return !refused_;
}

// If the dark frame is refused, the light frame is not sent, as its group would be incomplete.
bool CalibrateRun::PushLight(std::vector<uint16_t> frame)
{
    if (acquisition_.darkBeforeLight && !PushDark())
        return false;
    return Push(std::move(frame), ImageTypePairLight);
}

// Takes the getter as a member pointer so that one function serves the offset, gain and defect
// paths. Returns an empty string on failure, which RepairedMap answers with an empty map.
std::string CalibrateRun::TemplatePath(int (ICalibration::*getter)(wchar_t*))
{
    wchar_t path[kPathChars] = {};
    if ((engine_->*getter)(path) != ErrOk)
        return {};
    return platform::WideToUtf8(path);
}

void CalibrateRun::Watch(int32_t doneId, int32_t neededId, const std::string& label)
{
    // The lambda outlives this call, so it holds copies of the ids and the label. It stays
    // installed until the observer is cleared or replaced, and looks up the needed count at each
    // write.
    callback_->SetWriteObserver([this, doneId, neededId, label](int32_t id, int32_t value) {
        if (id == doneId)
            progress_.Show(label, value, Param(neededId));
    });
}

// Follows the order prepare, read the count, push that many dark frames, generate. Any result but
// Done ends the run in Steps, since both other templates build on a corrected offset.
StepEnd CalibrateRun::PreOffset()
{
    // Dark/light groups: the group's dark frame comes first; products whose offset is that dark frame
    // plus a residual sum their dark series against it.
    if (acquisition_.darkBeforeLight && !PushDark())
        return Step("PushImage (dark frame of the first group)", ErrFailed);
    // An unsupported answer is turned into Failed here, because the run has no way to go on
    // without the offset template.
    if (Step("PrepareGeneratePreOffsetTemplate", engine_->PrepareGeneratePreOffsetTemplate()) != StepEnd::Done)
        return StepEnd::Failed;
    const int32_t needed = Param(HostParamId::PreOffsetFramesNeeded);
    Watch(HostParamId::PreOffsetFramesDone, HostParamId::PreOffsetFramesNeeded, "dark frames");
    for (int32_t k = 0; k < needed; ++k) {
        if (!PushDark())
            return Step("PushImage (dark frame)", ErrFailed);
    }
    // The series is complete, so writes during the generation must not bring the progress line
    // back.
    callback_->SetWriteObserver(nullptr);
    const int32_t r = engine_->GeneratePreOffsetTemplate();
    // The path is asked for only after success; otherwise the detail stays empty and Step prints
    // none.
    return Step("GeneratePreOffsetTemplate", r,
                r == ErrOk ? "wrote " + TemplatePath(&ICalibration::GetPreOffsetTemplatePath) : std::string());
}

// Returns Unsupported when the engine declines the preparation, so that Steps can carry on without
// gain. Later failures go through Step with the engine's own code where there is one.
StepEnd CalibrateRun::Gain()
{
    // The flat frames come to the gain generation offset-corrected by the new pre-offset template.
    if (Step("PrepareCorrection (pre-offset, for the flat frames)",
             engine_->PrepareCorrection(CorrectSwPreOffset, 0, false)) != StepEnd::Done)
        return StepEnd::Failed;
    const StepEnd prepared = Step("PrepareGenerateGainTemplate", engine_->PrepareGenerateGainTemplate());
    if (prepared != StepEnd::Done)
        return prepared;
    // With point -1 the call selects nothing and is used to learn the number of dose points; a
    // negative answer is an error code and is reported as such.
    const int32_t points = engine_->SelectLatelyFrameForGain(-1, 0);
    const int32_t needed = Param(HostParamId::GainFramesNeeded);
    // Fewer frames than points would make perPoint 0, and the loop below would push nothing.
    if (points < 1 || needed < points)
        return Step("SelectLatelyFrameForGain (dose points)", points < 0 ? points : ErrFailed);
    // Whole division: 10 frames for 1 point give 10 each, while 5 for 2 points give 2 each and
    // leave one over.
    const int32_t perPoint = needed / points;
    Watch(HostParamId::GainFramesDone, HostParamId::GainFramesNeeded, "flat frames selected");
    for (int32_t p = 0; p < points; ++p) {
        // Doses rise evenly up to the full dose: four points give 0.25, 0.5, 0.75 and 1 times
        // kFullDose, a single point the full dose.
        const double dose = SyntheticPanel::kFullDose * (p + 1) / points;
        for (int32_t j = 0; j < perPoint; ++j) {
            if (!PushLight(panel_->Frame(dose)))
                return Step("PushImage (flat frame)", ErrFailed);
            // Must follow its push directly, as the engine selects the frame that came last.
            const int32_t r = engine_->SelectLatelyFrameForGain(p, j);
            if (r != ErrOk)
                return Step("SelectLatelyFrameForGain", r);
        }
    }
    callback_->SetWriteObserver(nullptr);
    const int32_t r = engine_->GenerateGainTemplate();
    std::string detail;
    if (r == ErrOk)
        detail = "wrote " + TemplatePath(&ICalibration::GetGainTemplatePath) + " and " +
                 std::to_string(FilesIn(workDir_ / "Correct" / "Default" / "gainframes")) + " frame files in " +
                 (workDir_ / "Correct" / "Default" / "gainframes").string();
    return Step("GenerateGainTemplate (" + std::to_string(points) + " dose point(s) of " + std::to_string(perPoint) +
                    " flat frames)",
                r, detail);
}

// The defect template as the correction sees it: map pixels, bad rows and bad columns.
std::vector<uint8_t> RepairedMap(const std::string& path, int32_t width, int32_t height)
{
    CDefectTemplateFile file;
    // Yields an empty map when the file does not load, has another size than the panel or lacks
    // one of the three blocks read below. The size check also protects the copy of width times
    // height bytes.
    if (path.empty() || file.LoadChecked(platform::Utf8ToWide(path), false) != 0 || file.GetWidth() != width ||
        file.GetHeight() != height || file.Blocks().size() < 3)
        return {};
    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    std::vector<uint8_t> map(file.Blocks()[0].Data(), file.Blocks()[0].Data() + w * h);
    const uint8_t* rows = file.Blocks()[1].Data();
    const uint8_t* columns = file.Blocks()[2].Data();
    // The second block has an entry per row and the third one per column. A single bad row on a
    // panel 1000 wide therefore marks 1000 pixels, which are counted like those of the map itself.
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            if (rows[y] != 0 || columns[x] != 0)
                map[y * w + x] = 255;
    return map;
}

// Pushes and selects a rising dose series, generates the template, then reads it back to see
// whether it can be used. Like Gain, it passes on Unsupported from the preparation only as a
// reason to leave the template out.
StepEnd CalibrateRun::Defect()
{
    const StepEnd prepared = Step("PrepareGenerateDefectTemplate", engine_->PrepareGenerateDefectTemplate());
    if (prepared != StepEnd::Done)
        return prepared;
    const int32_t needed = Param(HostParamId::DefectFramesNeeded);
    // In paired-frame mode the light and the dark frame of each pair are two selections (even and
    // odd index): the engine then asks for twice the pairs of the dose series.
    const int32_t series = doseCount_ - 1 + framesOfHighestDose_;
    // With 4 doses and 10 frames at the highest, the series is 3 + 10 = 13. A request for 26 means
    // 13 pairs; any other number is taken as that many light selections.
    const bool paired = series > 0 && needed == 2 * series;
    const int32_t pairs = paired ? series : needed;
    Watch(HostParamId::DefectFramesDone, HostParamId::DefectFramesNeeded, "defect frames selected");
    // One frame at each lower dose, then the frames of the highest dose; the defect search takes
    // light frames well inside the range of the detector (its hard cut refuses dim or saturated ones).
    for (int32_t k = 0; k < pairs; ++k) {
        // With 4 doses, k = 0, 1, 2 take the lower steps and every later k stays at step 3, the
        // highest.
        const int32_t step = std::min(k, doseCount_ - 1);
        // A single dose goes straight to the highest, which also avoids dividing by zero. Four
        // doses give 1.5, 3, 4.5 and 6 times kFullDose.
        const double dose = doseCount_ < 2
                                ? kDefectHighDose
                                : kDefectLowDose + (kDefectHighDose - kDefectLowDose) * step / (doseCount_ - 1);
        // Pair 3 takes index 6 for its light frame and 7 for its dark one.
        const int32_t index = paired ? 2 * k : k;
        if (!PushLight(panel_->Frame(dose)))
            return Step("PushImage (defect frame)", ErrFailed);
        int32_t r = engine_->SelectLatelyFrameForDefect(index);
        // The dark frame is pushed only after the light one has been selected; pushed earlier, it
        // would be the latest frame and be taken in its place.
        if (r == ErrOk && paired) {
            if (!PushDark())
                return Step("PushImage (dark frame of a defect pair)", ErrFailed);
            r = engine_->SelectLatelyFrameForDefect(index + 1);
        }
        if (r != ErrOk)
            return Step("SelectLatelyFrameForDefect", r);
    }
    callback_->SetWriteObserver(nullptr);
    const int32_t r = engine_->GenerateDefectTemplate();
    const std::string title = "GenerateDefectTemplate (" + std::to_string(needed) + " frames" +
                              (paired ? ", light and dark frame of " + std::to_string(pairs) + " pairs" : "") + ")";
    if (r != ErrOk)
        return Step(title, r);
    const std::string path = TemplatePath(&ICalibration::GetDefectTemplatePath);
    const StepEnd end = Step(title, r,
                             "wrote " + path + " from " + std::to_string(pairs) + " frame pairs in " +
                                 (workDir_ / "Correct" / "Default" / "dftframes").string());
    // A template that marks (nearly) everything is reported, not taken as a success.
    const size_t marked = MarkedPixels(RepairedMap(path, detector_.width, detector_.height));
    // The engine can answer ErrOk for such a template, so the marks are counted separately. The
    // limit itself passes: on 1,000,000 pixels 500,000 marks are accepted and 500,001 are not.
    if (static_cast<double>(marked) > kUnusableDefectShare * static_cast<double>(panel_->Pixels())) {
        Detail("UNUSABLE: the defect template marks " + std::to_string(marked) + " of " +
               std::to_string(panel_->Pixels()) + " pixels; nothing is left to correct");
        return StepEnd::Failed;
    }
    return end;
}

// Turns on the corrections in mask, sends each test image through once for its pixels and then
// several times against the clock, and prints the measurements. The returned value is the exit
// status of the run.
int CalibrateRun::CorrectAndMeasure(uint32_t mask, const std::string& defectPath)
{
    // The host parameter is set to the same mask that PrepareCorrection receives, so the two agree
    // before any frame is pushed.
    callback_->Params().Put(HostParamId::FrameCorrectOption, static_cast<int32_t>(mask));
    std::ostringstream title;
    // Only the mask is printed in hexadecimal; std::dec resets the stream after it.
    title << "PrepareCorrection (0x" << std::hex << mask << std::dec << ": pre-offset"
          << ((mask & CorrectSwGain) != 0 ? ", gain" : "") << ((mask & CorrectSwDefect) != 0 ? ", defect" : "") << ")";
    if (Step(title.str(), engine_->PrepareCorrection(mask, 0, false)) != StepEnd::Done)
        return 1;

    // Must stay unchanged until the pictures are written, because the entries of corrected point
    // at its elements.
    std::vector<PanelImage> images = panel_->TestImages();
    std::vector<CorrectedImage> corrected;
    // The frame rate counts PushImage to its delivery only: the host's frame buffer is reused and
    // the timed deliveries are looked at in place, as a host that displays them would.
    std::vector<uint16_t> frame;
    double seconds = 0.0;
    int timed = 0;
    int pushes = 0;
    bool deliveredWhole = false;
    for (const PanelImage& image : images) {
        // Cleared first, so that a push that delivers nothing cannot pass with the frame of the
        // image before; the size check then fails.
        last_ = DeliveredFrame{};
        const bool ok = PushLight(image.raw);
        ++pushes;
        if (!ok || last_.pixels.size() != image.raw.size()) {
            Step("PushImage (" + image.name + "), OnCorrectFinished", ErrFailed);
            return 1;
        }
        corrected.push_back(CorrectedImage{&image, last_.pixels});
        // The view refers to image and deliveredWhole by reference, so it must be removed before
        // this pass of the loop ends.
        callback_->SetFrameView([&](bool delivered, const uint16_t*, size_t count, const ImageInfo&) {
            deliveredWhole = delivered && count == image.raw.size();
        });
        for (int k = 0; k < kTimedPushesPerImage; ++k) {
            if (acquisition_.darkBeforeLight && !PushDark())
                break;
            // Refilled before every push, because the engine gets a writable pointer and may have
            // changed the buffer. It happens outside the timed stretch and reuses the memory.
            frame.assign(image.raw.begin(), image.raw.end());
            ImageInfo info{};
            info.ImageType = ImageTypePairLight;
            info.FreeSyncExpStatus = 255;
            // Reset after the dark frame, whose delivery can set the flag too, so that it speaks
            // for the light frame alone.
            deliveredWhole = false;
            const auto start = std::chrono::steady_clock::now();
            // Calls the engine directly, since Push would take a copy of the frame for each call.
            engine_->PushImage(frame.data(), static_cast<uint32_t>(frame.size() * 2), &info);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            ++timed;
            // Counts the light frames only; dark frames sent ahead of them are left out of the
            // printed number.
            ++pushes;
            if (!deliveredWhole)
                break;
        }
        callback_->SetFrameView(nullptr);
        // Checked after the view is removed, so the early return leaves no lambda behind that
        // refers to dead locals.
        if (!deliveredWhole) {
            Step("PushImage (" + image.name + ", timed), OnCorrectFinished", ErrFailed);
            return 1;
        }
    }
    std::ostringstream applied;
    applied << pushes << " frames delivered through OnCorrectFinished, ActualCorrectOption 0x" << std::hex
            << last_.info.ActualCorrectOption;
    Step("PushImage (test images: phantom, wedge)", ErrOk, applied.str());

    // Without the defect correction the map stays empty, which tells the measurement and the
    // pictures that no pixels were repaired.
    const std::vector<uint8_t> map = (mask & CorrectSwDefect) != 0
                                         ? RepairedMap(defectPath, detector_.width, detector_.height)
                                         : std::vector<uint8_t>{};
    const FidelityReport report =
        MeasureFidelity(*panel_, corrected, map, (mask & CorrectSwGain) != 0, FrameTiming{timed, seconds});
    PrintFidelity(report, out_);
    std::vector<std::filesystem::path> pictures;
    std::string error;
    const bool drawn = WritePictures(workDir_, *panel_, corrected, report, map, &pictures, &error);
    out_ << "pictures:\n";
    for (const std::filesystem::path& p : pictures)
        out_ << "  " << p.string() << "\n";
    if (!drawn)
        out_ << "  FAILED: " << error << "\n";
    // The condition covers both parts: the status is 0 only when no check failed and all pictures
    // were written.
    return report.failures.empty() && drawn ? 0 : 1;
}

// Prints the closing summary whichever step ended the run, so a failure also shows what was
// unsupported and where the files are.
int CalibrateRun::Run()
{
    out_ << "fpdhost calibrate\n";
    const int status = Steps();
    progress_.End();
    for (const std::string& title : unsupported_)
        out_ << "not supported by this engine yet: " << title << " (its correction is left out)\n";
    if (!needsLibrary_.empty())
        out_ << "product " << detector_.productCode << " needs the algorithm library (libTessaril.so beside "
             << "libKorvax.so), which is not loaded: " << needsLibrary_ << " refused\n";
    // Empty when no directory could be made, and then there is nothing to point to.
    if (!workDir_.empty())
        out_ << "work directory: " << workDir_.string() << "\n";
    out_ << (status == 0 ? "calibration finished\n" : "calibration failed\n");
    return status;
}

// Runs the steps in the order the templates need: offset first, since the flat frames are
// corrected with it, then gain, then defect. Each finished template adds its bit to the mask, so
// an unsupported gain leaves offset and defect.
int CalibrateRun::Steps()
{
    std::string detail;
    if (!PrepareDirectory(&detail)) {
        Step("prepare work directory", ErrFailed, detail);
        return 1;
    }
    Step("prepare work directory", ErrOk, detail);
    // Can only be tested once the directory step has loaded the parameters, and is settled before
    // an engine is created.
    if (acquisition_.groupKind == kFreeSyncGroupKind) {
        out_ << "product " << detector_.productCode << " with trigger mode "
             << callback_->Params().Get(HostParamId::TriggerMode).value
             << " takes free-sync frames (image group kind 4), which fpdhost calibrate does not acquire\n";
        return 1;
    }
    engine_ = CreateFpdCalibrationObj();
    if (engine_ == nullptr) {
        Step("CreateFpdCalibrationObj", ErrFailed);
        return 1;
    }
    const std::wstring dir = platform::Utf8ToWide(workDir_.string() + "/");
    const int32_t w = detector_.width;
    const int32_t h = detector_.height;
    // The engine receives a plain pointer; the run keeps ownership of the callback.
    if (Step("Initialize", engine_->Initialize(callback_.get(), w, h, w, h, dir.c_str(), L"", options_.logLevel),
             "log: " + (workDir_ / "calibration.log").string()) != StepEnd::Done)
        return 1;

    if (PreOffset() != StepEnd::Done)
        return 1;
    uint32_t mask = CorrectSwPreOffset;
    const StepEnd gain = Gain();
    // Only Failed stops here. Unsupported falls through and leaves the gain bit out of the mask.
    if (gain == StepEnd::Failed)
        return 1;
    if (gain == StepEnd::Done)
        mask |= CorrectSwGain;
    const StepEnd defect = Defect();
    if (defect == StepEnd::Failed)
        return 1;
    // Stays empty unless the template was generated; CorrectAndMeasure reads it only when the
    // defect bit is set.
    std::string defectPath;
    if (defect == StepEnd::Done) {
        mask |= CorrectSwDefect;
        defectPath = TemplatePath(&ICalibration::GetDefectTemplatePath);
    }
    return CorrectAndMeasure(mask, defectPath);
}

} // namespace

int RunCalibrate(const CalibrateOptions& options, std::ostream& out, std::ostream& err)
{
    // Declared outside the try block, so after an exception the message is written before the
    // engine is destroyed.
    CalibrateRun run(options, out);
    // Starts as failure, so an exception that cuts Run short still returns 1.
    int status = 1;
    try {
        status = run.Run();
    } catch (const std::exception& e) {
        err << "fpdhost: " << e.what() << "\n";
    }
    return status;
}

} // namespace fpdhost
