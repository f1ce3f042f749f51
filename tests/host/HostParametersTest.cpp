// Tests of the host parameter table.
#include "host/HostParameters.h"

#include <gtest/gtest.h>

#include "HostParams.h"
#include "tests/support/TempDir.h"

namespace fpdhost {
namespace {

// Follows the parameter table from its sources to its readers. ForDetector fills it from a
// product's geometry, LoadFile then lays the [params] section of host.ini over those defaults, and
// Get serves each entry as a number and a text. The file must be loaded after the defaults, since
// a later entry replaces an earlier one. Entries whose key is not a decimal id are collected for
// the caller and do not make the load fail.
TEST(HostParametersTest, ProductDefaultsComeFromTheProductTable)
{
    const auto geometry = GeometryOfProduct(24);
    ASSERT_TRUE(geometry.has_value());
    const HostParameters params = HostParameters::ForDetector(*geometry);
    EXPECT_EQ(params.Get(HostParamId::ProductCode).value, 24);
    EXPECT_EQ(params.Get(HostParamId::FullImageWidth).value, 3584);
    EXPECT_EQ(params.Get(HostParamId::FullImageHeight).value, 4352);
    EXPECT_EQ(params.Get(HostParamId::BitDepth).value, 16);
    EXPECT_EQ(params.Get(HostParamId::DummyTop).value, 26);
    EXPECT_EQ(params.Get(HostParamId::DummyBottom).value, 26);
    EXPECT_EQ(params.Get(HostParamId::DummyLeft).value, 42);
    EXPECT_EQ(params.Get(HostParamId::DummyRight).value, 42);
    EXPECT_EQ(GeometryOfProduct(1)->bitDepth, 14);
    EXPECT_FALSE(GeometryOfProduct(2).has_value());
    // A panel read out in halves says so (its defect maps carry split column flags); others do not.
    EXPECT_EQ(params.Get(HostParamId::NoDoubleBadLine).value, 0);
    EXPECT_EQ(HostParameters::ForDetector(*GeometryOfProduct(6)).Get(HostParamId::NoDoubleBadLine).value, 1);
}

TEST(HostParametersTest, UnknownIdsReadAsZeroWithEmptyText)
{
    const HostParameters params = HostParameters::ForDetector(*GeometryOfProduct(6));
    // Zero, a negative id and ids without a default all read the same way, so a caller needs no
    // check before Get.
    for (int32_t id : {0, -1, 5022, 2062, 2093, 99999}) {
        EXPECT_EQ(params.Get(id).value, 0) << id;
        EXPECT_EQ(params.Get(id).text, "") << id;
    }
}

TEST(HostParametersTest, FileEntriesOverrideDefaults)
{
    testsupport::TempDir dir;
    // The lines end in CR LF, so the texts expected below also show that the carriage return is
    // stripped from the values.
    testsupport::WriteFile(dir.File("host.ini"), "; comment\r\n"
                                                 "[other]\r\n"
                                                 "2047=9\r\n"
                                                 "[params]\r\n"
                                                 "2001=11\r\n"
                                                 "1006 = 14\r\n"
                                                 "2050=0x81\r\n"
                                                 "2062=SN-0042\r\n"
                                                 "2030=-3\r\n"
                                                 "2018=4294967296\r\n"
                                                 "5011=0xFFFFFFFF\r\n"
                                                 "abc=1\r\n"
                                                 "20x1=5\r\n"
                                                 "=7\r\n");
    HostParameters params = HostParameters::ForDetector(*GeometryOfProduct(6));
    std::vector<RejectedEntry> rejected;
    ASSERT_TRUE(params.LoadFile(dir.File("host.ini"), &rejected));

    struct Case {
        int32_t id;
        int32_t value;
        const char* text;
    };
    // A value that is no 32-bit number is still accepted as text and reads as 0. Decimal
    // 4294967296 is 2 to the 32nd and does not fit, whereas 0xFFFFFFFF fills exactly 32 bits and
    // is taken as a pattern, giving -1.
    const Case cases[] = {
        {2001, 11, "11"},     // overrides the product default
        {1006, 14, "14"},     // blanks around key and value dropped
        {2050, 0x81, "0x81"}, // hexadecimal
        {2062, 0, "SN-0042"}, // text parameter
        {2030, -3, "-3"},
        {2018, 0, "4294967296"},  // beyond 32 bits: text only
        {5011, -1, "0xFFFFFFFF"}, // hexadecimal bit pattern
        {1003, 1024, "1024"},     // default kept
        {2047, 0, ""},            // other sections are not parameters
    };
    for (const Case& c : cases) {
        EXPECT_EQ(params.Get(c.id).value, c.value) << c.id;
        EXPECT_EQ(params.Get(c.id).text, c.text) << c.id;
    }
    // Only bad keys are rejected, in file order: one with letters, one with a letter among digits
    // and an empty one. The entry under [other] is passed over without being listed.
    ASSERT_EQ(rejected.size(), 3u);
    EXPECT_EQ(rejected[0].key, "abc");
    EXPECT_EQ(rejected[1].key, "20x1");
    EXPECT_EQ(rejected[2].key, "");
}

TEST(HostParametersTest, MissingFileFailsAndEmptyFileChangesNothing)
{
    testsupport::TempDir dir;
    HostParameters params = HostParameters::ForDetector(*GeometryOfProduct(6));
    // The list of rejected entries is optional, so null is allowed here.
    EXPECT_FALSE(params.LoadFile(dir.File("absent.ini"), nullptr));
    testsupport::WriteFile(dir.File("empty.ini"), "");
    // An empty file counts as loaded, unlike a missing one, and the product default survives.
    EXPECT_TRUE(params.LoadFile(dir.File("empty.ini"), nullptr));
    EXPECT_EQ(params.Get(HostParamId::ProductCode).value, 6);
}

TEST(HostParametersTest, NumberParsing)
{
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    };
    // Decimal numbers must lie in the signed range, so 2147483648 fails by one. Hexadecimal may
    // use up to 32 bits, and 0x100000000 needs 33. Trailing characters, a bare 0x and an empty
    // text fail as well.
    const Case cases[] = {
        {"0", true, 0},
        {"-2147483648", true, INT32_MIN},
        {"2147483647", true, INT32_MAX},
        {"2147483648", false, 0},
        {"0x10", true, 16},
        {"0X7fffffff", true, INT32_MAX},
        {"0x", false, 0},
        {"0x1G", false, 0},
        {"0x100000000", false, 0},
        {"12abc", false, 0},
        {"", false, 0},
        {"1.5", false, 0},
    };
    for (const Case& c : cases) {
        // Preset to a value that no case produces, so a write on failure would be noticed.
        int32_t value = 12345;
        EXPECT_EQ(ParseParamNumber(c.text, &value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 12345) << c.text; // untouched on failure
    }
    int32_t id = 0;
    // Ids are decimal only, although the same text is valid as a value.
    EXPECT_FALSE(ParseParamId("0x10", &id));
}

} // namespace
} // namespace fpdhost
