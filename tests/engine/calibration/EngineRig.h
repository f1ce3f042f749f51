/*
 * Sets up a CCalibration engine against a fake host and a temporary directory, so that tests can
 * drive it without a real one. Tests write their ini files first, call Init, then read back the
 * log and rec.ini, all under the same directory.
 */
#pragma once
// An engine driven by a recording host in a fresh work directory.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/calibration/CCalibration.h"
#include "tests/support/FakeHost.h"
#include "tests/support/TempDir.h"

namespace enginetest {

struct EngineRig {
    static constexpr int32_t kWidth = 64;
    static constexpr int32_t kHeight = 48;
    static constexpr int32_t kProduct = 6; // a product of the built-in table

    // Members are destroyed in reverse order, so the engine goes first, while the host it was
    // given and its directory still exist.
    testsupport::TempDir dir;
    testsupport::FakeHost host;
    std::unique_ptr<CCalibration> engine = std::make_unique<CCalibration>();

    EngineRig() { host.Set(HostParamId::ProductCode, kProduct); }

    int Init(const wchar_t* subset = nullptr, uint32_t level = 3)
    {
        return engine->Initialize(&host, kWidth, kHeight, kWidth, kHeight, dir.WStr().c_str(), subset, level);
    }
    std::string LogText() const { return testsupport::ReadFile(dir.File("calibration.log")); }
    bool HasLog() const { return std::filesystem::exists(dir.File("calibration.log")); }
    void WriteCalib(const std::string& text) const { testsupport::WriteFile(dir.File("calib.ini"), text); }
    std::string RecIni() const { return testsupport::ReadFile(dir.File("Correct/rec.ini")); }
    void WriteRecIni(const std::string& text) const
    {
        std::filesystem::create_directories(dir.Path() / "Correct");
        testsupport::WriteFile(dir.File("Correct/rec.ini"), text);
    }
};

// Number of times needle occurs in text.
inline size_t CountOf(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    // The search resumes one character on, so overlapping matches count: "aa" occurs twice in
    // "aaa".
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

} // namespace enginetest
