// Progress output: one line updated in place on a terminal, plain lines otherwise.
#include <gtest/gtest.h>

#include <sstream>

#include "host/Progress.h"

namespace {

TEST(ProgressLine, UpdatesOneLineOnATerminalAndPrintsLinesOtherwise)
{
    std::ostringstream terminal;
    {
        fpdhost::ProgressLine line(terminal, true);
        line.Show("dark frames", 1, 2);
        line.Show("dark frames", 2, 2);
        line.End();
        line.End(); // closing twice adds nothing
    }
    EXPECT_EQ(terminal.str(), "\r      dark frames: 1 of 2\x1b[K\r      dark frames: 2 of 2\x1b[K\n");

    std::ostringstream plain;
    {
        fpdhost::ProgressLine line(plain, false);
        line.Show("flat frames selected", 1, 2);
        line.Show("flat frames selected", 2, 2);
    }
    EXPECT_EQ(plain.str(), "      flat frames selected: 1 of 2\n      flat frames selected: 2 of 2\n");

    std::ostringstream open;
    {
        fpdhost::ProgressLine line(open, true);
        line.Show("x", 1, 1);
    } // the destructor ends the open line
    EXPECT_EQ(open.str().back(), '\n');
}

} // namespace
