// Lines longer than the logger's own format buffer are written whole, like short ones.
#include <gtest/gtest.h>

#include <string>

#include "platform/Log.h"
#include "platform/Text.h"
#include "tests/support/TempDir.h"

TEST(LogLine, TextsAroundTheFormatBufferSizeAreWrittenWhole)
{
    testsupport::TempDir dir;
    const std::string path = dir.File("calibration.log");
    // The brackets in the format add two characters, so the text for kFormatBuffer - 1 already
    // comes to one more than kFormatBuffer; 0 and 1 give the shortest lines.
    const size_t sizes[] = {0, 1, CLog::kFormatBuffer - 1, CLog::kFormatBuffer, CLog::kFormatBuffer + 1, 20000};
    {
        CLog log(platform::Utf8ToWide(path).c_str());
        for (size_t n : sizes)
            log.info("<%s>", std::string(n, 'y').c_str());
        log.Fail("Failed to do it(error:%d,exception:%s)!", 20, std::string(5000, 'z').c_str());
    }
    const std::string text = testsupport::ReadFile(path);
    // The brackets and the line end are part of the search, so a text cut short or split over two
    // lines is not found.
    for (size_t n : sizes)
        EXPECT_NE(text.find("[INFO ] <" + std::string(n, 'y') + ">\n"), std::string::npos) << n;
    EXPECT_NE(text.find("[ALARM] Failed to do it(error:20,exception:" + std::string(5000, 'z') + ")!\n"),
              std::string::npos);
}
