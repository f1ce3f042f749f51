#pragma once
// Generation progress as the engine reports it through host parameters: one line that updates in
// place on a terminal, one plain line per change otherwise.
#include <cstdint>
#include <iosfwd>
#include <string>

namespace fpdhost {

class ProgressLine {
public:
    ProgressLine(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}
    ~ProgressLine() { End(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void Show(const std::string& label, int32_t done, int32_t needed);
    // Closes an updating line so that the next output starts on a line of its own.
    void End();

private:
    std::ostream& out_;
    bool terminal_;
    bool open_ = false;
};

} // namespace fpdhost
