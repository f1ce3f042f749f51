// Tests of the defect map analysis.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "templates/TemplateFiles.h"
#include "tests/support/TemplateTestUtil.h"

using templatetest::Bytes;

namespace {

// A map drawn as text: '.' good, '#' defect (1), 'o' the value 127, 'X' 255.
struct Map {
    int32_t w = 0, h = 0;
    Bytes px;
    explicit Map(const std::vector<std::string>& rows)
    {
        h = static_cast<int32_t>(rows.size());
        w = static_cast<int32_t>(rows[0].size());
        for (const auto& r : rows)
            for (char c : r)
                px.push_back(c == '#' ? 1 : c == 'o' ? 127 : c == 'X' ? 255 : 0);
    }
    std::vector<std::string> Text() const
    {
        std::vector<std::string> out;
        for (int32_t y = 0; y < h; ++y) {
            std::string r;
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t v = px[static_cast<size_t>(y * w + x)];
                r.push_back(v == 0 ? '.' : v == 127 ? 'o' : v == 255 ? 'X' : '#');
            }
            out.push_back(r);
        }
        return out;
    }
};

Bytes Flags(const std::string& s)
{
    Bytes b;
    for (char c : s)
        b.push_back(c == 'X' ? 255 : 0);
    return b;
}

} // namespace

TEST(AnalyseDefectMap, CleanMapGivesNoFlagsAndNoCount)
{
    Map m({"....", "....", "oooo"});
    Bytes rows(3, 9), cols(4, 9), lower(4, 9);
    uint32_t count = 99;
    AnalyseDefectMap(m.px.data(), m.w, m.h, 0, false, true, false, &count, rows.data(), cols.data(), lower.data());
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(rows, Bytes(3, 0));
    EXPECT_EQ(cols, Bytes(4, 0));
    EXPECT_EQ(lower, Bytes(4, 9)); // not split: lower flags untouched
    EXPECT_EQ(m.Text(), (std::vector<std::string>{"....", "....", "oooo"}));
}

TEST(AnalyseDefectMap, LineLimitIsStrictAndFollowsThePercent)
{
    // width 100: 5 % gives a row limit of 5, 10 % a limit of 10.
    struct Case {
        uint32_t percent;
        int defects;
        bool bad;
    };
    for (const Case& c : {Case{0, 5, false}, Case{0, 6, true}, Case{5, 6, true}, Case{10, 10, false},
                          Case{10, 11, true}, Case{200, 100, false}, Case{4000000000u, 100, false}}) {
        SCOPED_TRACE(testing::Message() << c.percent << "% " << c.defects);
        Bytes map(100 * 200, 0);
        for (int x = 0; x < c.defects; ++x)
            map[static_cast<size_t>(100 * 3 + x)] = 200;
        Bytes rows(200), cols(100);
        uint32_t count = 0;
        AnalyseDefectMap(map.data(), 100, 200, c.percent, false, false, false, &count, rows.data(), cols.data(),
                         nullptr);
        EXPECT_EQ(rows[3], c.bad ? 255 : 0);
        EXPECT_EQ(count, static_cast<uint32_t>(c.defects)); // markLines false: map unchanged
        EXPECT_EQ(cols, Bytes(100, 0));
    }
}

TEST(AnalyseDefectMap, MarkedRowsCanMakeAColumnBadInTheNextPass)
{
    // 20 x 20 at 10 %: limits 2. Rows 0 and 1 are bad; after marking them, column 5 holds 3.
    std::vector<std::string> rows(20, std::string(20, '.'));
    rows[0].replace(10, 3, "###");
    rows[1].replace(10, 3, "###");
    rows[10][5] = '#';
    Map m(rows);
    Bytes rowFlags(20), colFlags(20);
    uint32_t count = 0;
    AnalyseDefectMap(m.px.data(), 20, 20, 10, false, true, false, &count, rowFlags.data(), colFlags.data(), nullptr);
    EXPECT_EQ(count, 2u * 20 + 18);
    Bytes expectedRows(20, 0);
    expectedRows[0] = expectedRows[1] = 255;
    EXPECT_EQ(rowFlags, expectedRows);
    Bytes expectedCols(20, 0);
    expectedCols[5] = 255;
    EXPECT_EQ(colFlags, expectedCols);
    for (int y = 0; y < 20; ++y)
        EXPECT_EQ(m.px[static_cast<size_t>(y * 20 + 5)], 255) << y;
}

TEST(AnalyseDefectMap, LinesOnlyDropsPointDefects)
{
    Map m({"#....#....", "########..", "..#.......", "......o...", ".........."});
    // 10 x 5 at 20 %: row limit 2, column limit 1.
    Bytes rows(5), cols(10);
    uint32_t count = 0;
    AnalyseDefectMap(m.px.data(), m.w, m.h, 20, false, true, true, &count, rows.data(), cols.data(), nullptr);
    EXPECT_EQ(rows, Flags(".X..."));
    EXPECT_EQ(cols, Flags("X.X..X...."));
    EXPECT_EQ(m.Text(),
              (std::vector<std::string>{"X.X..X....", "XXXXXXXXXX", "X.X..X....", "X.X..X....", "X.X..X...."}));
    EXPECT_EQ(count, 10u + 4 * 3);

    // Without every flag array the map is only marked, not rebuilt.
    Map n({"#....#....", "########..", "..#.......", "......o...", ".........."});
    AnalyseDefectMap(n.px.data(), n.w, n.h, 20, false, true, true, nullptr, rows.data(), nullptr, nullptr);
    EXPECT_EQ(n.Text()[3], "X.X..Xo...");
}

TEST(AnalyseDefectMap, SplitHalvesWithOddHeight)
{
    // Height 5: upper half rows 0-1, lower half rows 2-4; both use the limit (5 / 2) x 50 % = 1.
    Map m({"#....", ".....", "..#..", "..#..", "#...."});
    Bytes rows(5), cols(5), lower(5);
    uint32_t count = 0;
    AnalyseDefectMap(m.px.data(), m.w, m.h, 50, true, true, false, &count, rows.data(), cols.data(), lower.data());
    EXPECT_EQ(cols, Flags("....."));
    EXPECT_EQ(lower, Flags("..X.."));
    EXPECT_EQ(rows, Flags("....."));
    EXPECT_EQ(m.Text(), (std::vector<std::string>{"#....", ".....", "..X..", "..X..", "#.X.."}));
    EXPECT_EQ(count, 5u);
}

TEST(AnalyseDefectMap, LinesFollowTheLimitsOfTheMapsSizeNotThePattern)
{
    // A bad row, a 3 x 3 cluster and five single defects. At 64 x 48 the 5 % limits are 3 per row and 2 per
    // column: the marked row lifts every column to 1, so the cluster's columns (4) turn bad; with them every
    // row holds 3, the rows of the singles exceed it, and six bad rows turn every column bad. At 640 x 480
    // (limits 32 and 24) only the row is a line. Both a column pair and a single pair above each other give
    // a bad column only together with the marked row.
    struct Case {
        int32_t w, h;
        bool cluster, singles;
        int badRows, badColumns;
        uint32_t count;
    };
    for (const Case& c : {Case{64, 48, true, true, 48, 64, 64 * 48}, Case{64, 48, true, false, 1, 3, 64 + 3 * 47},
                          Case{64, 48, false, false, 1, 1, 64 + 47}, Case{640, 480, true, true, 1, 0, 640 + 9 + 5},
                          Case{640, 480, false, false, 1, 0, 640 + 2}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " cluster " << c.cluster << " singles " << c.singles);
        const auto w = static_cast<size_t>(c.w);
        Bytes map(w * static_cast<size_t>(c.h), 0);
        for (size_t x = 0; x < w; ++x)
            map[20 * w + x] = 255;
        if (c.cluster) {
            for (size_t y = 35; y < 38; ++y)
                for (size_t x = 25; x < 28; ++x)
                    map[y * w + x] = 255;
        } else {
            map[35 * w + 25] = map[36 * w + 25] = 255;
        }
        if (c.singles)
            for (const auto& p : {std::pair<size_t, size_t>{3, 5}, {10, 40}, {30, 12}, {44, 60}, {7, 33}})
                map[p.first * w + p.second] = 255;
        Bytes rows(static_cast<size_t>(c.h)), cols(w);
        uint32_t count = 0;
        AnalyseDefectMap(map.data(), c.w, c.h, 0, false, true, false, &count, rows.data(), cols.data(), nullptr);
        EXPECT_EQ(std::count(rows.begin(), rows.end(), 255), c.badRows);
        EXPECT_EQ(std::count(cols.begin(), cols.end(), 255), c.badColumns);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(static_cast<uint32_t>(std::count_if(map.begin(), map.end(), [](uint8_t v) { return v != 0; })),
                  c.count);
    }
}

TEST(AnalyseDefectMap, DegenerateArguments)
{
    uint32_t count = 7;
    Bytes rows(3, 9);
    AnalyseDefectMap(nullptr, 0, 3, 0, false, true, false, &count, rows.data(), nullptr, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(rows, Bytes(3, 0));
    count = 7;
    AnalyseDefectMap(nullptr, 4, 4, 0, false, true, false, &count, nullptr, nullptr, nullptr);
    EXPECT_EQ(count, 0u);
    count = 7;
    Bytes one = {1};
    AnalyseDefectMap(one.data(), -1, -1, 0, false, true, false, &count, nullptr, nullptr, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(one[0], 1);
    AnalyseDefectMap(one.data(), 1, 1, 0, false, true, false, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(one[0], 255); // a 1 x 1 map: its row exceeds the limit 0
}
