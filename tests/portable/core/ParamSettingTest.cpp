// Typed configuration access over an INI file: the mode section first, key then alternative key.
#include <gtest/gtest.h>

#include <string>

#include "portable/core/ParamSettingBySdkIniParser.h"
#include "tests/support/TempDir.h"

namespace {

using vexa_calib_portable::ParamSettingBySdkIniParser;

class ParamSettingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::WriteFile(path_, "[gain]\nCfg_A=5\nCfg_B=7.5\nCfg_Flag=2\nCfg_Text=abc\nCfg_Neg=-1\n"
                                      "Cfg_Word=x12\n[b_dynamic]\nCfg_A=9\n");
    }
    testsupport::TempDir dir_;
    // Built from dir_, so dir_ must stay declared above it.
    std::string path_ = dir_.File("calib.ini");
};

TEST_F(ParamSettingTest, ModeSectionOverridesKeyByKey)
{
    ParamSettingBySdkIniParser s;
    ASSERT_TRUE(s.Open(path_, "b_dynamic"));
    int32_t a = 0;
    // Both sections hold Cfg_A, and the mode section's 9 wins over the 5 in the section asked for.
    EXPECT_TRUE(s.GetInt(&a, "Cfg_A", "gain", ""));
    EXPECT_EQ(a, 9);
    double b = 0;
    // [b_dynamic] has no Cfg_B, so the lookup falls back to [gain] for this key alone.
    EXPECT_TRUE(s.GetDouble(&b, "Cfg_B", "gain", ""));
    EXPECT_EQ(b, 7.5);

    ParamSettingBySdkIniParser plain;
    plain.Open(path_, "");
    EXPECT_TRUE(plain.GetInt(&a, "Cfg_A", "gain", ""));
    EXPECT_EQ(a, 5);
    // Both parsers read one file but were opened with different modes, and only the second name
    // reflects that.
    EXPECT_EQ(plain.GetFileName(), s.GetFileName());
    EXPECT_NE(plain.GetSecondName(), s.GetSecondName());
}

TEST_F(ParamSettingTest, ConversionsAndAlternativeKey)
{
    ParamSettingBySdkIniParser s;
    s.Open(path_, "");
    bool flag = false;
    // Any doubt about 2 is settled here: it reads as true, so the flag is not limited to 1.
    EXPECT_TRUE(s.GetBool(&flag, "Cfg_Flag", "gain", ""));
    EXPECT_TRUE(flag);
    uint32_t u = 0;
    // The text -1 is accepted and wraps to the largest unsigned value, not refused.
    EXPECT_TRUE(s.GetUInt(&u, "Cfg_Neg", "gain", ""));
    EXPECT_EQ(u, 0xFFFFFFFFu);
    // Starts non-zero, so the 0 below shows that the getter wrote it. Unreadable text counts as
    // found and returns true.
    int32_t i = 5;
    EXPECT_TRUE(s.GetInt(&i, "Cfg_Text", "gain", "")); // not a number: 0
    EXPECT_EQ(i, 0);
    // Digits after a leading letter are not picked up: x12 reads as 0, not 12.
    EXPECT_TRUE(s.GetInt(&i, "Cfg_Word", "gain", ""));
    EXPECT_EQ(i, 0);
    float f = 0;
    // The first key is absent, so the value comes from the alternative key Cfg_B.
    EXPECT_TRUE(s.GetFloat(&f, "Cfg_Missing", "gain", "Cfg_B"));
    EXPECT_EQ(f, 7.5f);
    std::string text;
    EXPECT_TRUE(s.GetString(&text, "", "gain", "Cfg_Text"));
    EXPECT_EQ(text, "abc");
    i = 42;
    // When no key is found the getter returns false and leaves the caller's value alone, so a
    // default set beforehand survives.
    EXPECT_FALSE(s.GetInt(&i, "Cfg_Missing", "gain", ""));
    EXPECT_EQ(i, 42);
    // The setters refuse even a key that exists; through this class the settings can only be read.
    EXPECT_FALSE(s.SetInt(1, "Cfg_A", "gain"));
    EXPECT_FALSE(s.SetString("x", "Cfg_A", "gain"));
}

TEST_F(ParamSettingTest, ClosedOrEmptySourceFailsEveryGetter)
{
    ParamSettingBySdkIniParser s;
    int32_t i = 3;
    EXPECT_FALSE(s.IsOpen());
    EXPECT_FALSE(s.GetInt(&i, "Cfg_A", "gain", ""));
    const std::string empty = dir_.File("empty.ini");
    testsupport::WriteFile(empty, "");
    // An empty file leaves the parser closed, the same state as before Open. The same object can
    // then open a filled file.
    s.Open(empty, "");
    EXPECT_FALSE(s.IsOpen());
    EXPECT_FALSE(s.GetInt(&i, "Cfg_A", "gain", ""));
    s.Open(path_, "");
    EXPECT_TRUE(s.IsOpen());
    s.Close();
    EXPECT_FALSE(s.GetInt(&i, "Cfg_A", "gain", ""));
    // Still the starting value: none of the failed reads wrote to it.
    EXPECT_EQ(i, 3);
}

} // namespace
