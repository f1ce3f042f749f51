#include "host/Progress.h"

#include <ostream>

namespace fpdhost {

void ProgressLine::Show(const std::string& label, int32_t done, int32_t needed)
{
    const std::string text = "      " + label + ": " + std::to_string(done) + " of " + std::to_string(needed);
    if (terminal_) {
        // Carriage return and erase to the end of the line.
        out_ << "\r" << text << "\x1b[K" << std::flush;
        open_ = true;
    } else {
        out_ << text << "\n";
    }
}

void ProgressLine::End()
{
    if (open_) {
        out_ << "\n" << std::flush;
        open_ = false;
    }
}

} // namespace fpdhost
