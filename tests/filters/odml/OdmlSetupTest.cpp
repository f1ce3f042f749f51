// Parameter defaults, window cuts, mirrored index tables and the refusals of the set-up.
#include <gtest/gtest.h>

#include <vector>

#include "tests/filters/odml/OdmlRig.h"

namespace {

TEST(OdmlSetup, ZeroRecordTakesEveryDefault)
{
    // The region is large enough for the default windows to fit the mirror margin of 256, so no
    // cut hides a default.
    OdmlRig rig(PlainParams(), 512, 512);
    const OdmlParams& p = rig.params();
    const uint8_t pa[4] = {0, 0, 1, 0};
    const uint8_t pb[4] = {1, 1, 0, 1};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(p.PA[k], pa[k]) << k;
        EXPECT_EQ(p.PB[k], pb[k]) << k;
        EXPECT_EQ(p.PK[k], 65535) << k;
        EXPECT_EQ(p.PF[k], 128) << k;
        EXPECT_EQ(p.PG[k], 98) << k;
    }
    EXPECT_EQ(p.PPA, 1);
    EXPECT_EQ(p.PPB, 2);
    EXPECT_EQ(p.PS, 7);
    EXPECT_EQ(p.WB, 16);
    EXPECT_EQ(p.WC, 64);
    EXPECT_EQ(p.WK, 4000);
    EXPECT_EQ(p.WL, 65535);
    EXPECT_EQ(p.WPA, 1);
    EXPECT_EQ(p.WPB, 16);
    EXPECT_EQ(p.WPK, 65535);
    EXPECT_EQ(p.WPC, 10);
    EXPECT_EQ(p.WPD, 10);
    EXPECT_EQ(p.WD, 0);
}

TEST(OdmlSetup, ReadValuesStayOrAreLimited)
{
    struct Case {
        uint8_t ps;
        uint8_t used;
    };
    // A PS that was read is limited to 3 .. 31 instead of being replaced by the default 7: 1 rises
    // to 3, 200 falls to 31 and 17 stays.
    for (const Case c : {Case{1, 3}, Case{2, 3}, Case{17, 17}, Case{200, 31}}) {
        OdmlParams p = PlainParams();
        p.PS = c.ps;
        OdmlRig rig(p, 64, 64);
        EXPECT_EQ(rig.params().PS, c.used) << int(c.ps);
    }
    OdmlParams p = PlainParams();
    // With this switch on, WPC 9 ends as 5, and WPD takes the 7 of WPD2 in place of its own 3.
    p.EnableControlTrailing = true;
    p.WPC = 9;
    p.WPD = 3;
    p.WPD2 = 7;
    p.PB[2] = 2; // PA[3] 0 with PB[3] 2 stays as read
    p.WD = 5;
    // Only 0 counts as not configured for PK, so a negative value is kept and not replaced by
    // 65535.
    p.PK[1] = -3;
    {
        OdmlRig rig(p, 64, 64);
        EXPECT_EQ(rig.params().WPC, 5);
        EXPECT_EQ(rig.params().WPD, 7);
        // PA and PB take their defaults as a pair, only when both are zero. Filling PA[2] alone
        // would give 1 here and turn the vertical fit into a two-dimensional one.
        EXPECT_EQ(rig.params().PA[2], 0);
        EXPECT_EQ(rig.params().PB[2], 2);
        EXPECT_EQ(rig.params().WD, 0);
        EXPECT_EQ(rig.params().PK[1], -3);
    }
}

TEST(OdmlSetup, MirrorKeepsParityInTheParityKeepingMode)
{
    struct Case {
        bool dual;
        int x;
        int source;
    };
    // In the dual mode even and odd columns are mirrored separately. Column 9 follows 1, 3, 5, 7
    // as position 4, which mirrors about position 3 to position 2, column 5. In the plain mode
    // column 11 mirrors about column 7 to 14 - 11 = 3.
    const Case columns[] = {{true, -1, 3},  {true, -2, 2}, {true, 8, 4},   {true, 9, 5},
                            {false, -1, 1}, {false, 8, 6}, {false, -4, 4}, {false, 11, 3}};
    for (const Case c : columns) {
        OdmlParams p = PlainParams();
        p.IsDual = c.dual;
        OdmlRig rig(p, 8, 4);
        // Negative indices are valid here: the table reaches W/2 = 4 columns beyond both edges,
        // from -4 to 11.
        EXPECT_EQ(rig.st().Columns()[c.x], c.source) << c.dual << " " << c.x;
        // RowStart gives the offset of the row's first pixel, not the row number. Rows are
        // mirrored plainly in both modes: row 4 of 4 comes from row 2.
        EXPECT_EQ(rig.st().RowStart(-1), 1 * 8);
        EXPECT_EQ(rig.st().RowStart(4), 2 * 8);
        EXPECT_EQ(rig.st().RowStart(-2), 2 * 8);
    }
}

TEST(OdmlSetup, RegionsTooSmallToMirrorAreRefused)
{
    const OdmlParams plain = PlainParams();
    OdmlParams dual = PlainParams();
    dual.IsDual = true;
    EXPECT_EQ(InitOdml(nullptr, 64, 64), kOdmlInitRefused);
    EXPECT_EQ(InitOdml(&plain, 1, 64), kOdmlInitRefused);
    EXPECT_EQ(InitOdml(&plain, 64, 1), kOdmlInitRefused);
    EXPECT_EQ(InitOdml(&plain, 0, 0), kOdmlInitRefused);
    EXPECT_EQ(InitOdml(&plain, -5, 64), kOdmlInitRefused);
    EXPECT_EQ(InitOdml(&dual, 5, 64), kOdmlInitRefused);
    EXPECT_FALSE(OdmlSetUpGeometry().Ready);
    // These are the smallest accepted regions: two rows and columns in the plain mode, six columns
    // in the dual mode.
    EXPECT_EQ(InitOdml(&dual, 6, 2), kOdmlInitReady);
    EXPECT_EQ(InitOdml(&plain, 2, 2), kOdmlInitReady);
    // A pixel count beyond 32 bits fails like an allocation.
    EXPECT_EQ(InitOdml(&plain, 70000, 70000), kOdmlInitOutOfMemory);
    // The 2 x 2 set-up from before does not survive the failed one.
    EXPECT_FALSE(OdmlSetUpGeometry().Ready);
    ReleaseOdml();
}

TEST(OdmlSetup, DisabledRecordLeavesTheStateAsItWas)
{
    const OdmlParams plain = PlainParams();
    ASSERT_EQ(InitOdml(&plain, 32, 16), kOdmlInitReady);
    const OdmlGeometry before = OdmlSetUpGeometry();
    OdmlParams off = PlainParams();
    off.Disabled = 1;
    // Unlike a refusal, a disabled record keeps the earlier set-up usable. The unchanged SetUp
    // shows that it was not rebuilt for the same size either.
    EXPECT_EQ(InitOdml(&off, 64, 64), kOdmlInitDisabled);
    const OdmlGeometry after = OdmlSetUpGeometry();
    EXPECT_TRUE(after.Ready);
    EXPECT_EQ(after.Width, 32);
    EXPECT_EQ(after.Height, 16);
    EXPECT_EQ(after.SetUp, before.SetUp);
    ReleaseOdml();
    EXPECT_FALSE(OdmlSetUpGeometry().Ready);
}

// Byte-sized windows on a narrow region are cut to the mirror margin (W/2 columns, H/2 rows).
TEST(OdmlSetup, WindowsAreCutToTheMirrorMargin)
{
    OdmlParams p = PlainParams();
    for (int k = 0; k < 4; ++k) {
        p.PA[k] = 255;
        p.PB[k] = 255;
        p.PF[k] = 255;
    }
    p.PA[2] = 200; // horizontal fit 3
    p.PB[2] = 0;
    p.PA[3] = 0; // vertical fit 4
    p.PPA = p.PPB = 255;
    p.WA = 255;
    p.WB = 0;
    p.WC = 255;
    p.WPC = p.WPD = 255;
    p.WPG = 1;
    {
        OdmlRig rig(p, 40, 20); // margin 20 columns, 10 rows
        const OdmlParams& q = rig.params();
        EXPECT_EQ(q.PA[0], 10); // two-dimensional: 2A <= 20
        EXPECT_EQ(q.PB[0], 10);
        // A fit along one direction may use the whole margin, while a two-dimensional one gets
        // half of it.
        EXPECT_EQ(q.PA[2], 20);
        EXPECT_EQ(q.PB[3], 10);
        EXPECT_EQ(q.PF[0], 41); // L/2 <= 20
        // An odd window reaches half its length, rounded down: 21 / 2 = 10 rows for PPA and 41 / 2
        // = 20 columns for PPB.
        EXPECT_EQ(q.PPA, 21);
        EXPECT_EQ(q.PPB, 41);
        EXPECT_EQ(q.WA, 10); // WB takes 16: a two-dimensional fit
        EXPECT_EQ(q.WC, 20);
        EXPECT_EQ(q.WPC, 21); // the plain closing dilates from outside: reach a - 1
        // The same reach of a - 1 applies to the rows: 11 - 1 = 10.
        EXPECT_EQ(q.WPD, 11);
    }
    p.IsDual = true;
    p.WPG = 0;
    {
        // The record p still holds the uncut 255s, because the cuts are made in the filter's own
        // copy; this set-up therefore starts from the full request.
        OdmlRig rig(p, 41, 20); // margin 20 columns, odd width
        const OdmlParams& q = rig.params();
        EXPECT_EQ(q.PF[0], 19); // L' = 18: the odd window of the last step reaches W - 1 + L' + 1
        // Columns are two apart in the dual mode, so 10 steps already span the margin of 20.
        EXPECT_EQ(q.WC, 10);
        EXPECT_EQ(q.WPC, 21); // columns two apart: 2 * (a/2) <= 20
        // Rows stay one apart, so 21 / 2 = 10 fits the row margin.
        EXPECT_EQ(q.WPD, 21);
    }
}

} // namespace
