#pragma once
// A PhysicalLibrary loaded from the stand-in library, a debug-level log to read back, and the
// stand-in's call record.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "algolib/PhysicalLibrary.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "tests/standin/StandinControl.h"
#include "tests/support/TempDir.h"

namespace algolibtest {

using vexa_calib_portable::PhysicalLibrary;

inline const std::string kFullDir = STANDIN_FULL_DIR;
inline const std::string kNoGapDir = STANDIN_NOGAP_DIR;
inline const std::string kPartialDir = STANDIN_PARTIAL_DIR;

// "[DEBUG] *****libTessaril.so***** Begin Name." and the like, as the log writes them.
inline std::string Line(const char* level, const std::string& text)
{
    return std::string("[") + level + "] *****libTessaril.so***** " + text;
}
inline constexpr const char* kDebug = "DEBUG";
inline constexpr const char* kInfo = "INFO ";
inline constexpr const char* kWarn = "WARN ";

inline int Occurrences(const std::string& text, const std::string& what)
{
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

class LibraryTest : public ::testing::Test {
protected:
    // dir: the stand-in variant to load.
    void Open(const std::string& dir, int priority = 4)
    {
        library_.Unload();
        log_ = std::make_unique<CLog>(platform::Utf8ToWide(logPath_).c_str());
        log_->SetPriority(priority);
        control_ = std::make_unique<standin::Control>(dir);
        ASSERT_TRUE(control_->Ok()) << control_->Error();
        control_->Reset();
        ASSERT_TRUE(library_.Load(dir, log_.get()));
    }

    void SetUp() override { Open(kFullDir); }

    void TearDown() override
    {
        library_.Unload();
        if (control_ != nullptr)
            control_->Reset();
    }

    std::string Log() const { return testsupport::ReadFile(logPath_); }
    // Log text written from here on is what LogSince returns.
    void MarkLog() { mark_ = Log().size(); }
    std::string LogSince() const { return Log().substr(mark_); }
    const standin::Control& Standin() const { return *control_; }

    testsupport::TempDir dir_;
    std::string logPath_ = dir_.File("calibration.log");
    std::unique_ptr<CLog> log_;
    std::unique_ptr<standin::Control> control_;
    PhysicalLibrary library_;
    std::size_t mark_ = 0;
};

} // namespace algolibtest
