// Entry-point operations without an instance: each reaches its entry point with the arguments in
// the library's order, logs Begin/End at its level and passes the library's result on.
#include <array>
#include <cstdint>
#include <functional>
#include <numeric>
#include <vector>

#include "tests/algolib/LibraryFixture.h"

namespace algolibtest {
namespace {

using standin::AsArg;
using vexa_calib_portable::AlgoImageDescription;
using vexa_calib_portable::AlgoParams;
using vexa_calib_portable::FindDefectApiParams;
using vexa_calib_portable::kAlgoInvalidParameter;
namespace n = vexa_calib_portable::algo_entry;

// One row of the table that the first test walks. The test runs call twice, once expecting 0 and
// once expecting a forced error code, so call must be repeatable on the same buffers.
struct PlainCase {
    const char* entry;   // exported name
    // Separate from entry because the GetRegistrationMap row spells out its own log name; the
    // other rows reuse the entry constant.
    const char* logName; // name in the log lines
    const char* level;
    std::function<int()> call;
    // Need only be a leading part: the test asks for at least this many recorded arguments and
    // compares just these. The LagMapGeneration row, for instance, lists its nine pointers and
    // leaves out width and height.
    std::vector<std::uint64_t> args; // what the library receives first, in order
    // Left null, it switches the text check off for that row.
    const char* text = nullptr;      // text argument expected, when there is one
};

// Owns the buffers whose addresses the rows of Cases() store and whose lambdas refer back to them.
// Resizing a vector between building the table and running a call would make the expected pointers
// stale.
class PlainCallsTest : public LibraryTest {
protected:
    // Unequal on purpose of the checks: an exchange of width and height shows up, as in the
    // LagCorr row, where the library takes H before W.
    static constexpr std::uint32_t W = 4, H = 3;
    // Initialised in declaration order, so a must stay first for the copies to be filled. The
    // contents are equal, but each buffer has its own address, which is what reveals swapped
    // pointers.
    std::vector<std::uint16_t> a = std::vector<std::uint16_t>(W * H, 100), b = a, c = a, d = a, e = a, f = a, g = a,
                               k = a;
    std::vector<std::uint8_t> map = std::vector<std::uint8_t>(W * H, 0), columns = std::vector<std::uint8_t>(W, 0);
    std::vector<std::uint32_t> lagMap = std::vector<std::uint32_t>(W * H, 0);
    std::array<int, 2> shift{};
    AlgoParams params;
    FindDefectApiParams defect;
    std::string work = "/tmp/work/";

    // Fills params and defect before building the rows, since the calls read these members only
    // when they are invoked later.
    std::vector<PlainCase> Cases()
    {
        auto& L = library_;
        params.width = W;
        params.height = H;
        // The FindDefectApi call passes only &defect, yet its row expects this pointer as the
        // second recorded value, so the field has to be set before the call.
        defect.maps = map.data();
        return {
            {n::kGapLineCorrect,
             n::kGapLineCorrect,
             kDebug,
             [&] { return L.GapLineCorrect(a.data(), W, H, columns.data()); },
             {AsArg(a.data()), W, H, AsArg(columns.data())}},
            {n::kGhostCorrect,
             n::kGhostCorrect,
             kDebug,
             [&] { return L.GhostCorrect(a.data(), b.data(), W, H, -3); },
             {AsArg(a.data()), AsArg(b.data()), W, H, AsArg(-3)}},
            {n::kGetRegistrationMap,
             "FnVEXA_ALGO_GetRegistrationMap",
             kInfo,
             [&] { return L.GetRegistrationMap(shift.data(), a.data(), b.data(), W, H, 2, work); },
             {AsArg(a.data()), AsArg(b.data()), W, H, AsArg(shift.data()), 2},
             "/tmp/work/"},
            {n::kRegistration,
             n::kRegistration,
             kDebug,
             [&] { return L.Registration(a.data(), shift.data(), W, H); },
             {AsArg(a.data()), AsArg(shift.data()), W, H}},
            {n::kFusion,
             n::kFusion,
             kDebug,
             [&] { return L.Fusion(c.data(), a.data(), b.data(), W, H, 40); },
             {AsArg(a.data()), AsArg(b.data()), AsArg(c.data()), W, H, 40}},
            {n::kCmosDenoise,
             n::kCmosDenoise,
             kDebug,
             [&] { return L.CmosDenoise(a.data(), W, H, work); },
             {AsArg(a.data()), W, H},
             "/tmp/work/"},
            {n::kLagMapGeneration,
             n::kLagMapGeneration,
             kInfo,
             [&] {
                 // The output map comes first in this call but ninth in the library's order, after
                 // the eight input frames.
                 return L.LagMapGeneration(lagMap.data(), a.data(), b.data(), c.data(), d.data(), e.data(), f.data(),
                                           g.data(), k.data(), W, H, work);
             },
             {AsArg(a.data()), AsArg(b.data()), AsArg(c.data()), AsArg(d.data()), AsArg(e.data()), AsArg(f.data()),
              AsArg(g.data()), AsArg(k.data()), AsArg(lagMap.data())},
             "/tmp/work/"},
            {n::kLagCorr,
             n::kLagCorr,
             kDebug,
             [&] { return L.LagCorr(a.data(), b.data(), lagMap.data(), false, W, H); },
             {AsArg(b.data()), AsArg(a.data()), AsArg(lagMap.data()), 0, H, W}},
            {n::kGainGeneration,
             n::kGainGeneration,
             kInfo,
             [&] { return L.GainGeneration(params, a.data(), b.data(), 3, 5, "/tmp/gnf/%d.gnf"); },
             {AsArg(&params)},
             "/tmp/gnf/%d.gnf"},
            {n::kFindDefectApi,
             n::kFindDefectApi,
             kInfo,
             [&] { return L.FindDefectApi(&defect); },
             {AsArg(&defect), AsArg(map.data())}},
            {n::kLightAndDarkGenerateDefectMap,
             n::kLightAndDarkGenerateDefectMap,
             kInfo,
             [&] { return L.LightAndDarkGenerateDefectMap(map.data(), params, a.data(), b.data()); },
             {AsArg(&params), AsArg(a.data()), AsArg(b.data()), AsArg(map.data())}},
            {n::kOffsetGenerateDefectMap,
             n::kOffsetGenerateDefectMap,
             kInfo,
             [&] { return L.OffsetGenerateDefectMap(params, map.data(), a.data(), 1); },
             {AsArg(&params), AsArg(a.data()), 1, AsArg(map.data())}},
            {n::kDoAecAedCorrection,
             n::kDoAecAedCorrection,
             kDebug,
             [&] { return L.DoAecAedCorrection(params, a.data(), "3,7", 12, 1); },
             {AsArg(&params), AsArg(a.data())},
             "3,7"},
        };
    }
};

// Runs every row twice: a success that checks arguments, text and both log lines, then a forced
// failure that checks the result and the End line.
TEST_F(PlainCallsTest, EachEntryPointReceivesItsArgumentsAndLogsAtItsLevel)
{
    for (const PlainCase& c : Cases()) {
        SCOPED_TRACE(c.entry);
        // Clears the record for each row, so that the count of exactly 1 below refers to this
        // row's call alone.
        Standin().Reset();
        MarkLog();
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(Standin().Calls(c.entry), 1);
        // Stops the test when too few arguments were recorded, before the loop reads by index.
        ASSERT_GE(Standin().ArgCount(c.entry), static_cast<int>(c.args.size()));
        for (std::size_t i = 0; i < c.args.size(); ++i)
            EXPECT_EQ(Standin().Arg(c.entry, static_cast<int>(i)), c.args[i]) << "argument " << i;
        if (c.text != nullptr) {
            ASSERT_NE(Standin().Text(c.entry), nullptr);
            EXPECT_STREQ(Standin().Text(c.entry), c.text);
        }
        // Read once, so that Begin and End are looked for in the same excerpt, which is also what
        // a failure prints.
        const std::string log = LogSince();
        EXPECT_NE(log.find(Line(c.level, std::string("Begin ") + c.logName + ".")), std::string::npos) << log;
        EXPECT_NE(log.find(Line(c.level, std::string("End(succeed:0) ") + c.logName + ".")), std::string::npos) << log;

        // With a forced 10007 the method must return the code unchanged, and the End line must
        // change from succeed:0 to failed:10007 at the same level.
        Standin().Force(c.entry, 10007);
        MarkLog();
        EXPECT_EQ(c.call(), 10007);
        EXPECT_NE(LogSince().find(Line(c.level, std::string("End(failed:10007) ") + c.logName + ".")),
                  std::string::npos);
    }
}

TEST_F(PlainCallsTest, GainGenerationCarriesTheRequestFields)
{
    std::vector<float> planes(2 * W * H);
    std::vector<std::uint16_t> targets(2);
    ASSERT_EQ(library_.GainGeneration(params, planes.data(), targets.data(), 3, 5, "/g/%d.gnf"), 0);
    // P, request, then the request's pattern, group count, images per group, planes, targets.
    EXPECT_EQ(Standin().Arg(n::kGainGeneration, 3), 3u);
    // Indices start with P at 0 and the request at 1, which puts the pattern at 2, the group count
    // at 3 and the images per group at 4.
    EXPECT_EQ(Standin().Arg(n::kGainGeneration, 4), 5u);
    EXPECT_EQ(Standin().Arg(n::kGainGeneration, 5), AsArg(planes.data()));
    EXPECT_EQ(Standin().Arg(n::kGainGeneration, 6), AsArg(targets.data()));
}

// Complements the LagCorr row of the table, where the flag is false and b arrives at index 0. Here
// the caller still passes b, but the flag makes the method send null in its place.
TEST_F(PlainCallsTest, LagCorrectionOfTheFirstFrameSendsNoPreviousFrame)
{
    ASSERT_EQ(library_.LagCorr(a.data(), b.data(), lagMap.data(), true, W, H), 0);
    EXPECT_EQ(Standin().Arg(n::kLagCorr, 0), 0u);
    EXPECT_EQ(Standin().Arg(n::kLagCorr, 3), 1u);
}

TEST_F(PlainCallsTest, ClassicGainReceivesTheFirstFactoryTargetAndRefusesNone)
{
    std::vector<float> plane(W * H), factory(W * H);
    std::uint16_t target = 0;
    // Two different values show which one is taken: the library must see 3210 itself, not 99 and
    // not the array's address.
    const std::uint16_t factoryTargets[2] = {3210, 99};
    ASSERT_EQ(library_.GenerateClassicGainByFactoryGain(params, plane.data(), &target, factory.data(), factoryTargets,
                                                        a.data(), nullptr),
              0);
    EXPECT_EQ(Standin().Arg(n::kGenerateClassicGainByFactoryGain, 4), 3210u);
    EXPECT_EQ(Standin().Arg(n::kGenerateClassicGainByFactoryGain, 6), 0u); // no dark frame

    // Without factory targets there is no first value to read, so the method must refuse before
    // reaching the library; the call count below therefore stays at 1.
    EXPECT_EQ(library_.GenerateClassicGainByFactoryGain(params, plane.data(), &target, factory.data(), nullptr,
                                                        a.data(), nullptr),
              kAlgoInvalidParameter);
    EXPECT_EQ(Standin().Calls(n::kGenerateClassicGainByFactoryGain), 1);
}

// Checks the table the method builds from one contiguous block of frames: a pointer per frame, the
// rest of the 64 entries null, and a refusal when the count does not fit.
TEST_F(PlainCallsTest, GhostFrameTableHoldsOnePointerPerFrameAndRefusesMoreThan64)
{
    const AlgoImageDescription image{0, 16, W, H};
    // Room for 65 frames of 12 pixels, so even the refused count of 65 describes memory that
    // exists.
    std::vector<std::uint16_t> frames(65 * W * H);
    // 3 leaves 61 entries that must be null; 64 fills the table exactly and must still be
    // accepted.
    for (std::uint32_t count : {3u, 64u}) {
        SCOPED_TRACE(count);
        // 1ull << 40 does not fit in 32 bits, so narrowing it anywhere on the way would turn it
        // into 0.
        ASSERT_EQ(library_.AlgoGhostCorrect(&image, a.data(), b.data(), 7, frames.data(), 33, count, 1ull << 40, 2), 0);
        const char* entry = n::kAlgoGhostCorrect;
        EXPECT_EQ(Standin().Arg(entry, 6), count);
        EXPECT_EQ(Standin().Arg(entry, 7), 1ull << 40);
        // The 64 table entries follow the nine arguments.
        for (std::uint32_t i = 0; i < 64; ++i)
            EXPECT_EQ(Standin().Arg(entry, 9 + static_cast<int>(i)),
                      i < count ? AsArg(frames.data() + std::size_t{i} * W * H) : 0u)
                << "entry " << i;
    }
    // Both refusals, 65 frames and a null image description, must leave the call count at the 2 of
    // the loop and write nothing to the log.
    MarkLog();
    EXPECT_EQ(library_.AlgoGhostCorrect(&image, a.data(), b.data(), 7, frames.data(), 33, 65, 0, 0),
              kAlgoInvalidParameter);
    EXPECT_EQ(library_.AlgoGhostCorrect(nullptr, a.data(), b.data(), 7, frames.data(), 33, 2, 0, 0),
              kAlgoInvalidParameter);
    EXPECT_EQ(Standin().Calls(n::kAlgoGhostCorrect), 2);
    EXPECT_EQ(LogSince(), "");
}

TEST_F(PlainCallsTest, DynamicOffsetValuesGoInATableOf256)
{
    std::vector<std::uint32_t> values(256);
    // Counting from 1 keeps 0 out of the values, so an unused table entry cannot be mistaken for a
    // copied one.
    std::iota(values.begin(), values.end(), 1u);
    // 128 + 8 * 12 * 2 = 320 bytes for the 4 x 3 frame.
    std::vector<std::uint8_t> model(128 + 8 * W * H * 2);
    const char* entry = n::kOffsetDynamicGeneration;
    for (std::size_t count : {std::size_t{3}, std::size_t{256}}) {
        SCOPED_TRACE(count);
        const std::vector<std::uint32_t> list(values.begin(), values.begin() + static_cast<long>(count));
        MarkLog();
        ASSERT_EQ(library_.DynamicOffsetFitGeneration(params, a.data(), list, model.data()), 0);
        // The count is argument 3 and the table starts at argument 5. For a count of 3, arguments
        // 5 to 7 hold 1, 2 and 3, and arguments 8 to 260 are 0.
        EXPECT_EQ(Standin().Arg(entry, 3), count);
        for (int i = 0; i < 256; ++i)
            EXPECT_EQ(Standin().Arg(entry, 5 + i), static_cast<std::size_t>(i) < count ? values[i] : 0u) << i;
        EXPECT_NE(LogSince().find(Line(kInfo, "Begin VEXA_ALGO_DynamicOffsetFit_Generation.")), std::string::npos);
    }
    // The 257th value no longer fits the table. Unlike the ghost correction's refusals, this one
    // logs a line, but it does not reach the library either.
    values.push_back(257);
    MarkLog();
    EXPECT_EQ(library_.DynamicOffsetFitGeneration(params, a.data(), values, model.data()), kAlgoInvalidParameter);
    EXPECT_EQ(Standin().Calls(entry), 2);
    EXPECT_NE(LogSince().find(Line(kInfo, "Invalid parameter value for VEXA_ALGO_DynamicOffsetFit_Generation.")),
              std::string::npos);
}

TEST_F(PlainCallsTest, ShortBadLineSkipResultsCountAsSuccess)
{
    struct Case {
        int library;
        int result;
        const char* line;
    };
    // 10009 and 10022 become 0 for the caller while the log keeps the original code as skipped.
    // 10008 stays a failure, so the neighbouring code must not be swept in with them.
    const Case cases[] = {
        {0, 0, "End(succeed:0) VEXA_ALGO_ShortBadLineDetect."},
        {10009, 0, "End(skipped:10009) VEXA_ALGO_ShortBadLineDetect."},
        {10022, 0, "End(skipped:10022) VEXA_ALGO_ShortBadLineDetect."},
        {10008, 10008, "End(failed:10008) VEXA_ALGO_ShortBadLineDetect."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        Standin().Force(n::kShortBadLineDetect, c.library);
        MarkLog();
        EXPECT_EQ(library_.ShortBadLineDetect(map.data(), params), c.result);
        EXPECT_NE(LogSince().find(Line(kInfo, c.line)), std::string::npos) << LogSince();
    }
}

TEST_F(PlainCallsTest, StandinWorksOnTheData)
{
    // Gap columns 1 and 2 between 10 and 40: linear.
    std::vector<std::uint16_t> image = {10, 0, 0, 40, 20, 0, 0, 50, 0, 0, 0, 0};
    // Nonzero marks a column to fill. Row 0 rises from 10 to 40 in three steps of 10, giving 20
    // and 30; row 1 gives 30 and 40 between 20 and 50.
    columns = {0, 1, 1, 0};
    ASSERT_EQ(library_.GapLineCorrect(image.data(), 4, 3, columns.data()), 0);
    EXPECT_EQ(image, (std::vector<std::uint16_t>{10, 20, 30, 40, 20, 30, 40, 50, 0, 0, 0, 0}));

    // A frame shifted by one column is found and moved back.
    std::vector<std::uint16_t> reference(8 * 6), moving(8 * 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            // The square makes the step between columns grow (0, 10, 40, 90 in row 0), so a
            // shifted frame cannot pass for one that is merely brighter.
            reference[y * 8 + x] = static_cast<std::uint16_t>(x * x * 10 + y * 7);
            // Column x holds the reference's column x - 1. Column 0 has no such source and gets 10
            // in row 0.
            moving[y * 8 + x] = static_cast<std::uint16_t>((x - 1) * (x - 1) * 10 + y * 7);
        }
    ASSERT_EQ(library_.GetRegistrationMap(shift.data(), reference.data(), moving.data(), 8, 6, 2, work), 0);
    EXPECT_EQ(shift, (std::array<int, 2>{1, 0}));
    ASSERT_EQ(library_.Registration(moving.data(), shift.data(), 8, 6), 0);
    // Stops before column 7, whose source would be column 8 of the moving frame, outside the
    // image.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 7; ++x)
            EXPECT_EQ(moving[y * 8 + x], reference[y * 8 + x]);

    std::vector<std::uint16_t> out(2);
    const std::uint16_t first[2] = {100, 0}, second[2] = {200, 1000};
    // The last argument weighs the second frame in percent: 0.75 * 100 + 0.25 * 200 = 125 and 0.75
    // * 0 + 0.25 * 1000 = 250.
    ASSERT_EQ(library_.Fusion(out.data(), first, second, 2, 1, 25), 0);
    EXPECT_EQ(out, (std::vector<std::uint16_t>{125, 250}));
}

} // namespace
} // namespace algolibtest
