#pragma once
// `fpdhost demo`: drives one engine through its life cycle on a work directory of its own, one
// numbered step after another, printing each step's result code.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/HostCallback.h"
#include "host/HostParameters.h"

class ICalibration;

namespace fpdhost {

// Product the demo uses when neither the command line nor host.ini names one.
inline constexpr int32_t kDefaultDemoProduct = 6;

struct DemoOptions {
    std::optional<int32_t> productCode; // wins over host.ini's 2001
    std::filesystem::path workDir;      // empty: a fresh directory under the system temp folder
    uint32_t logLevel = 3;
};

// What the steps share: the work directory, the detector, the host callback and the engine.
class DemoSession {
public:
    DemoSession(DemoOptions options, std::ostream& out) : options_(std::move(options)), out_(out) {}
    ~DemoSession();
    DemoSession(const DemoSession&) = delete;
    DemoSession& operator=(const DemoSession&) = delete;

    const DemoOptions& Options() const { return options_; }
    std::ostream& Out() { return out_; }

    std::filesystem::path workDir;
    DetectorGeometry detector;
    std::unique_ptr<HostCallback> callback;
    ICalibration* engine = nullptr;

    // Destroys the engine (which uninitialises it) when one exists.
    void DestroyEngine();

private:
    DemoOptions options_;
    std::ostream& out_;
};

// One step: runs and returns an engine result code; `detail` may carry a line printed below it.
struct DemoStep {
    std::string title;
    std::function<int32_t(DemoSession&, std::string& detail)> run;
    bool runAfterFailure = false; // clean-up steps run even when an earlier step failed
};

// The demo's steps in order.
std::vector<DemoStep> DemoSteps();

// Runs every step, prints the summary; 0 when every step returned 0.
int RunDemo(const DemoOptions& options, std::ostream& out);

// A new directory <prefix>-XXXXXX under the system temp folder; empty on failure.
std::filesystem::path MakeFreshDirectory(const std::string& prefix);

// Writes calib.ini and host.ini when missing and creates Correct/; false with a reason on failure.
bool PrepareWorkDirectory(const std::filesystem::path& dir, std::string* error);

// The host parameters for the demo: the product's defaults, then host.ini of the work directory,
// then the product code of the command line. Sets `detector` to the product's geometry.
// ErrInvalidArgument for a product that is not in the product table.
int32_t LoadDemoParameters(const DemoOptions& options, const std::filesystem::path& workDir, DetectorGeometry* detector,
                           HostParameters* params, std::string* detail);

} // namespace fpdhost
